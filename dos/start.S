// The executable's entry. DOS has loaded the code segment first and the data segment right
// after it, and set SS:SP from the header to the data segment and its stack top (so no segment
// needs a relocation); DS and ES hold the program segment prefix. This clears the high half of
// ESP (-m16 code addresses the stack through all of ESP), zeroes .bss, copies the command tail
// out of the prefix, makes DS = ES = SS (the compiler's near pointers all address that one
// segment) and calls dos_main, which ends the process through int 21h AH=4Ch.
        .code16
        .section .text.start, "ax"
        .globl dos_start
dos_start:
        cld
        movl    $dos_stack_top, %esp
        movw    %ss, %ax
        movw    %ax, %es
        movw    $__bss_start, %di       // .bss is not in the file and DOS does not clear it
        movw    $__bss_end, %cx
        subw    %di, %cx
        xorb    %al, %al
        rep stosb
        movw    $0x80, %si              // DS:80h, the tail's length byte and its 127 characters
        movw    $dos_command_tail, %di
        movw    $128, %cx
        rep movsb
        movw    %ds, %bx
        movw    %ss, %ax
        movw    %ax, %ds
        movw    %bx, dos_psp_segment
        calll   dos_main
dos_halt:                               // dos_main never returns; should it, end with status 3
        movw    $0x4C03, %ax
        int     $0x21
        jmp     dos_halt

// Stands in for the Ctrl-C (int 23h) and Ctrl-Break (int 1Bh) handlers while they are held: DOS
// takes an IRET from int 23h as "go on", and the BIOS's int 1Bh then leaves DOS's break flag alone.
        .globl dos_break_ignore
dos_break_ignore:
        iretw

        .section .bss.command_tail, "aw", @nobits
        .globl dos_command_tail
dos_command_tail:
        .skip   128
        .globl dos_psp_segment
        .balign 2
dos_psp_segment:
        .skip   2

        .section .note.GNU-stack, "", @progbits
