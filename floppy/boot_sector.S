// The floppy's boot sector. The BIOS loads it at 0000:7C00 with the boot drive in DL. It reads
// the kernel from the reserved sectors that follow it (sectors 1 to reserved - 1, as the BPB
// below says) to 0800:0000, checks the kernel's signature and jumps to it with the drive in DL.
// mformat writes the BPB's fields when it makes the file system; the code after them is kept.
// The kernel is at most 63 sectors, so it ends below the 64 KB boundary at linear 10000h and no
// read crosses it; each read stays within one track, as every BIOS allows.
        .code16
        .section .text
        .globl boot_start
boot_start:
        jmp     boot_code
        nop
bpb_oem:                .ascii  "ROMWRITE"
bpb_bytes_per_sector:   .word   512
bpb_sectors_per_cluster:.byte   1
bpb_reserved:           .word   32
bpb_fats:               .byte   2
bpb_root_entries:       .word   224
bpb_total_sectors:      .word   2880
bpb_media:              .byte   0xF0
bpb_sectors_per_fat:    .word   9
bpb_sectors_per_track:  .word   18
bpb_heads:              .word   2
bpb_hidden:             .long   0
bpb_total_sectors_32:   .long   0
bpb_drive:              .byte   0
                        .byte   0
bpb_signature:          .byte   0x29
bpb_serial:             .long   0x52574453
bpb_label:              .ascii  "ROMWRITE   "
bpb_fs_type:            .ascii  "FAT12   "

        .set    kernel_segment, 0x0800
        .set    kernel_max_sectors, 63

boot_code:
        cli
        xorw    %ax, %ax
        movw    %ax, %ds
        movw    %ax, %ss
        movw    $0x7C00, %sp
        sti
        cld
        ljmp    $0, $boot_flat
boot_flat:
        movb    %dl, boot_drive
        movw    bpb_reserved, %cx
        decw    %cx                     // kernel sectors: the reserved ones after this one
        jz      boot_no_kernel
        cmpw    $kernel_max_sectors, %cx
        ja      boot_no_kernel
        cmpw    $0, bpb_sectors_per_track
        je      boot_no_kernel
        cmpw    $0, bpb_heads
        je      boot_no_kernel
        movw    $kernel_segment, %ax
        movw    %ax, %es
        movw    $1, %si                 // SI: the next sector's number from the disk's start
boot_next:
        // Sector number SI as cylinder, head and sector; AL: what is left of this track.
        movw    %si, %ax
        xorw    %dx, %dx
        divw    bpb_sectors_per_track   // AX = track, DX = sector within it
        movw    bpb_sectors_per_track, %bx
        subw    %dx, %bx                // sectors left on this track
        cmpw    %cx, %bx
        jbe     1f
        movw    %cx, %bx
1:      movw    %bx, read_count
        incw    %dx
        movb    %dl, read_sector
        xorw    %dx, %dx
        divw    bpb_heads               // AX = cylinder, DX = head
        movb    %dl, read_head
        movb    %al, read_cylinder
        shlb    $6, %ah                 // cylinder bits 8-9 into CL's top two bits
        orb     %ah, read_sector
        movb    $3, read_tries
boot_try:
        pushw   %cx                     // the sectors still to read
        movb    $0x02, %ah
        movb    read_count, %al
        movb    read_cylinder, %ch
        movb    read_sector, %cl
        movb    read_head, %dh
        movb    boot_drive, %dl
        xorw    %bx, %bx
        int     $0x13
        popw    %cx
        jnc     boot_read_done
        xorb    %ah, %ah                // reset the controller and try again
        movb    boot_drive, %dl
        int     $0x13
        decb    read_tries
        jnz     boot_try
        movw    $msg_disk_error, %si
        jmp     boot_fail
boot_read_done:
        movw    read_count, %ax
        addw    %ax, %si
        subw    %ax, %cx
        shlw    $5, %ax                 // sectors to paragraphs
        movw    %es, %bx
        addw    %ax, %bx
        movw    %bx, %es
        testw   %cx, %cx
        jnz     boot_next

        movw    $kernel_segment, %ax
        movw    %ax, %es
        cmpl    $0x4B575244, %es:2      // "DRWK" at offset 2, after the kernel's first jump
        jne     boot_no_kernel
        movb    boot_drive, %dl
        ljmp    $kernel_segment, $0

boot_no_kernel:
        movw    $msg_no_kernel, %si
boot_fail:
        lodsb
        testb   %al, %al
        jz      boot_wait
        movb    $0x0E, %ah
        movw    $0x0007, %bx
        int     $0x10
        jmp     boot_fail
boot_wait:
        xorb    %ah, %ah                // a key, then the BIOS's next boot device
        int     $0x16
        int     $0x19

msg_disk_error: .asciz  "Disk read error. Press a key to restart.\r\n"
msg_no_kernel:  .asciz  "This floppy holds no ROMWRITE kernel. Press a key to restart.\r\n"

boot_drive:     .byte   0
read_count:     .word   0
read_sector:    .byte   0
read_head:      .byte   0
read_cylinder:  .byte   0
read_tries:     .byte   0

        .org    510
        .word   0xAA55
