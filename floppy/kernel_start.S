// The kernel's entry from the boot sector, its interrupt entries (int 20h, int 21h, int 2Fh,
// int 23h) and the step into a program and back.
//
// The kernel is one segment (CS = DS = ES = SS), loaded at offset 0 of it; its C++ code is
// -m16 code, which calls with 32-bit return addresses (calll/retl) and addresses the stack
// through all of ESP, so ESP's high half is kept clear.
        .code16
        .section .text.start, "ax"
        .globl kernel_entry
kernel_entry:
        .byte   0xEB, 0x04              // a short jump over the signature the boot sector checks
        .ascii  "DRWK"
        cli
        movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ax, %ss
        movl    $kernel_stack_top, %esp
        sti
        cld
        movb    %dl, %bl                // the boot drive, kept past the clearing of .bss
        movw    $__bss_start, %di
        movw    $__bss_end, %cx
        subw    %di, %cx
        xorb    %al, %al
        rep stosb
        movzbl  %bl, %eax
        pushl   %eax
        calll   kernel_main             // never returns
1:      hlt
        jmp     1b

        .section .text.interrupts, "ax"

// int 21h. The caller's registers are pushed on the kernel's stack (below the frame that
// started the program) as a Registers record, dos_service answers from and into it, and the
// carry it leaves in dos_result_carry goes into the flags that IRET takes back.
        .globl int21_entry
int21_entry:
        movw    %ss, %cs:caller_ss
        movl    %esp, %cs:caller_esp
        pushw   %cs
        popw    %ss                     // SS = CS; the next instruction is never interrupted
        movl    %cs:program_esp, %esp
        sti
        pushw   %ds
        pushw   %es
        pushal
        movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %es
        cld
        movl    %esp, %eax
        pushl   %eax
        calll   dos_service
        addl    $4, %esp
        popal
        popw    %es
        popw    %ds
        cli
        movw    %cs:caller_ss, %ss
        movl    %cs:caller_esp, %esp
        pushw   %bp
        movw    %sp, %bp
        andw    $0xFFFE, 6(%bp)         // the caller's FLAGS: IP, CS, FLAGS above BP
        testb   $1, %cs:dos_result_carry
        jz      2f
        orw     $1, 6(%bp)
2:      popw    %bp
        iretw

// int 20h: the end of the program, status 0, as int 21h AH=4Ch AL=00h.
        .globl int20_entry
int20_entry:
        movw    $0x4C00, %ax
        jmp     int21_entry

// int 2Fh, the multiplex call: no service of this DOS answers it, and every register comes
// back as it went in. int 23h (Ctrl-C) while no program has its own: go on.
        .globl iret_entry
iret_entry:
        iretw

// uint16_t program_launch(uint32_t cs_ip, uint32_t ss_sp, uint32_t psp):
// starts the program at CS:IP with SS:SP and DS = ES = the prefix's segment, and returns the
// status it ends with (through kernel_end_program).
        .section .text
        .globl program_launch
program_launch:
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movl    %esp, %cs:program_esp
        movl    20(%esp), %eax          // CS:IP
        movl    24(%esp), %ecx          // SS:SP
        movl    28(%esp), %edx          // the prefix's segment
        cli
        movl    %ecx, %ebx
        shrl    $16, %ebx
        movw    %bx, %ss
        movzwl  %cx, %esp
        sti
        movl    %eax, %ebx
        shrl    $16, %ebx
        pushw   %bx                     // CS
        pushw   %ax                     // IP
        movw    %dx, %ds
        movw    %dx, %es
        xorl    %eax, %eax
        xorl    %ebx, %ebx
        xorl    %ecx, %ecx
        xorl    %esi, %esi
        xorl    %edi, %edi
        xorl    %ebp, %ebp
        movw    %ds, %dx
        lretw

// [[noreturn]] void kernel_end_program(uint16_t status): back to program_launch's caller,
// from within dos_service (on the kernel's stack, below the launch frame).
        .globl kernel_end_program
kernel_end_program:
        movzwl  4(%esp), %eax
        cli
        movw    %cs, %dx
        movw    %dx, %ss
        movw    %dx, %ds
        movw    %dx, %es
        movl    %cs:program_esp, %esp
        sti
        cld
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        retl

        .section .bss.kernel_start, "aw", @nobits
        .balign 4
program_esp:    .skip   4
caller_esp:     .skip   4
caller_ss:      .skip   2
        .globl dos_result_carry
dos_result_carry:
        .skip   1

        .section .note.GNU-stack, "", @progbits
