// TESTPROG.EXE, the boot floppy's test program: an MZ executable with one relocation that
// reports through int 21h what the floppy's DOS gave it, for the QEMU test to read:
//   "relocation right" when the word the relocation names holds the code's segment,
//   "tail [...]"       the command tail from the prefix,
//   "multiplex quiet"  when int 2Fh AX=D700h comes back with AL and BX as they went in,
//   the text of HELLO.TXT, opened as "hello.txt" and read in two parts,
//   "closed: error 6" for a read from the handle after closing it,
//   "missing: error 2" for an open of a file that is not there.
// With the tail " 20" it ends through int 20h, otherwise through int 21h AH=4Ch. Its MZ header
// is written by test_program.ld.
        .code16
        .section .text
        .globl test_start, self_segment
test_start:
        movw    %cs, %ax
        movw    %ax, %ds                        // DS: the program's own; ES stays the prefix
        cmpw    %ax, self_segment
        jne     1f
        movw    $msg_reloc_right, %dx
        jmp     2f
1:      movw    $msg_reloc_wrong, %dx
2:      call    print_z

        movw    $msg_tail, %dx
        call    print_z
        movzbw  %es:0x80, %cx
        pushw   %ds
        pushw   %es
        popw    %ds
        movw    $0x81, %dx
        movw    $1, %bx
        movb    $0x40, %ah
        int     $0x21
        popw    %ds
        movw    $msg_tail_end, %dx
        call    print_z

        movw    $0xD700, %ax
        xorw    %bx, %bx
        int     $0x2F
        cmpw    $0xD700, %ax
        jne     3f
        testw   %bx, %bx
        jne     3f
        movw    $msg_mux_quiet, %dx
        jmp     4f
3:      movw    $msg_mux_answered, %dx
4:      call    print_z

        movw    $name_hello, %dx
        movw    $0x3D00, %ax
        int     $0x21
        jc      open_failed
        movw    %ax, %bx
        movw    $5, %cx                         // five bytes, then the rest of the line
        movw    $buffer, %dx
        movb    $0x3F, %ah
        int     $0x21
        jc      read_failed
        movw    %ax, %si
        movw    $200, %cx
        leaw    buffer(%si), %dx
        movb    $0x3F, %ah
        int     $0x21
        jc      read_failed
        addw    %ax, %si
        movw    %si, %cx
        pushw   %bx
        movw    $buffer, %dx
        movw    $1, %bx
        movb    $0x40, %ah
        int     $0x21
        popw    %bx
        movb    $0x3E, %ah
        int     $0x21
        movw    $1, %cx
        movw    $buffer, %dx
        movb    $0x3F, %ah
        int     $0x21
        jnc     5f
        addb    $'0', %al
        movb    %al, msg_closed_code
5:      movw    $msg_closed, %dx
        call    print_z

        movw    $name_missing, %dx
        movw    $0x3D00, %ax
        int     $0x21
        jnc     6f
        addb    $'0', %al
        movb    %al, msg_missing_code
6:      movw    $msg_missing, %dx
        call    print_z

        cmpb    $'2', %es:0x82
        jne     7f
        cmpb    $'0', %es:0x83
        jne     7f
        movw    $msg_int20, %dx
        call    print_z
        int     $0x20
7:      movw    $0x4C00, %ax
        int     $0x21

open_failed:
        movw    $msg_open_failed, %dx
        call    print_z
        movw    $0x4C01, %ax
        int     $0x21
read_failed:
        movw    $msg_read_failed, %dx
        call    print_z
        movw    $0x4C01, %ax
        int     $0x21

// Writes the NUL-ended text at DS:DX to standard output.
print_z:
        pushw   %bx
        movw    %dx, %bx
        xorw    %cx, %cx
1:      cmpb    $0, (%bx)
        je      2f
        incw    %bx
        incw    %cx
        jmp     1b
2:      movw    $1, %bx
        movb    $0x40, %ah
        int     $0x21
        popw    %bx
        ret

self_segment:   .word   0
msg_reloc_right:        .asciz  "TESTPROG: relocation right\r\n"
msg_reloc_wrong:        .asciz  "TESTPROG: relocation wrong\r\n"
msg_tail:               .asciz  "TESTPROG: tail ["
msg_tail_end:           .asciz  "]\r\n"
msg_mux_quiet:          .asciz  "TESTPROG: multiplex quiet\r\n"
msg_mux_answered:       .asciz  "TESTPROG: multiplex answered\r\n"
msg_open_failed:        .asciz  "TESTPROG: hello.txt cannot be opened\r\n"
msg_read_failed:        .asciz  "TESTPROG: hello.txt cannot be read\r\n"
msg_closed:             .ascii  "TESTPROG: closed: error "
msg_closed_code:        .asciz  "-\r\n"
msg_missing:            .ascii  "TESTPROG: missing: error "
msg_missing_code:       .asciz  "-\r\n"
msg_int20:              .asciz  "TESTPROG: ending through int 20h\r\n"
name_hello:             .asciz  "hello.txt"
name_missing:           .asciz  "A:\\MISSING.TXT"
buffer:                 .space  256
