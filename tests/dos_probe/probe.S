// A small DOS program for the tests of the emulator host: a load module (no MZ header; the
// tests put one in front) whose first word of its command tail picks what it does. CS = DS =
// SS at its start, as the tests' header sets them; it sets DS itself.
        .code16
        .text
        .globl start
start:
        movw    %ds, %ax                // the PSP, for the tail
        movw    %ax, %es
        movw    %cs, %ax
        movw    %ax, %ds
        movw    $0x81, %si              // skip the tail's spaces
1:      movb    %es:(%si), %al
        cmpb    $' ', %al
        jne     2f
        incw    %si
        jmp     1b
2:      movw    $table, %bx
3:      movb    (%bx), %ah
        cmpb    $0, %ah
        je      unknown
        cmpb    %al, %ah
        je      4f
        addw    $3, %bx
        jmp     3b
4:      incw    %si                     // ES:SI past the command's letter
        jmp     *1(%bx)

table:  .byte 'h'
        .word hello
        .byte 'c'
        .word tail
        .byte 'f'
        .word file
        .byte 'k'
        .word keys
        .byte 'v'
        .word video
        .byte 'p'
        .word ports
        .byte 'b'
        .word bios
        .byte 'w'
        .word write
        .byte 'r'
        .word far_read
        .byte 's'
        .word long_text
        .byte 'u'
        .word refused
        .byte 'l'
        .word forever
        .byte 'i'
        .word unanswered_int
        .byte 'd'
        .word unanswered_dos
        .byte 'z'
        .word divide
        .byte 'j'
        .word jump_away
        .byte 'x'
        .word vectors
        .byte 'e'
        .word end_unbegun
        .byte 'g'
        .word begin_twice
        .byte 'o'
        .word end_in_write
        .byte 0

unknown:
        movw    $0x4C09, %ax
        int     $0x21

// h: "hello" and CR LF on handle 1, status 0.
hello:
        movw    $0x4000, %ax
        movw    $1, %bx
        movw    $7, %cx
        movw    $hello_text, %dx
        int     $0x21
        movw    $0x4C00, %ax
        int     $0x21
hello_text:
        .ascii  "hello\r\n"

// c: the tail as the PSP holds it, from its length byte to its CR.
tail:
        movb    %es:0x80, %cl
        xorb    %ch, %ch
        addw    $2, %cx
        pushw   %ds
        pushw   %es
        popw    %ds
        movw    $0x80, %dx
        movw    $1, %bx
        movw    $0x4000, %ax
        int     $0x21
        popw    %ds
        movw    $0x4C00, %ax
        int     $0x21

// f NAME: the file's first 64 bytes on the screen; status 0, or the DOS error of the open.
file:
        incw    %si                     // the space before the name
        movw    $name, %di
5:      movb    %es:(%si), %al
        cmpb    $'\r', %al
        je      6f
        movb    %al, (%di)
        incw    %si
        incw    %di
        jmp     5b
6:      movb    $0, (%di)
        movw    $0x3D00, %ax
        movw    $name, %dx
        int     $0x21
        jc      7f
        movw    %ax, %bx
        movw    $0x3F00, %ax
        movw    $64, %cx
        movw    $buffer, %dx
        int     $0x21
        movw    %ax, %cx
        pushw   %bx
        movw    $1, %bx
        movw    $0x4000, %ax
        int     $0x21
        popw    %bx
        movw    $0x3E00, %ax
        int     $0x21
        movw    $0x4C00, %ax
        int     $0x21
7:      movb    $0x4C, %ah
        int     $0x21

// k: two keys through int 16h AH=00h, each shown as its AL and AH bytes.
keys:
        movw    $2, %bp
8:      xorw    %ax, %ax
        int     $0x16
        movw    %ax, buffer
        movw    $0x4000, %ax
        movw    $1, %bx
        movw    $2, %cx
        movw    $buffer, %dx
        int     $0x21
        decw    %bp
        jnz     8b
        movw    $0x4C00, %ax
        int     $0x21

// v: the screen cleared as the program clears it: the mode, then that mode set.
video:
        movw    $0x0F00, %ax
        int     $0x10
        andb    $0x7F, %al
        xorb    %ah, %ah
        int     $0x10
        movw    $0x4C00, %ax
        int     $0x21

// p: out32 0CF8 80003000, in32 0CFC, out16 E458 1234, in16 E402, out8 E454 56, in8 E444; the
// three values read on the screen (4, 2 and 1 bytes); status 0.
ports:
        movw    $0x0CF8, %dx
        movl    $0x80003000, %eax
        outl    %eax, %dx
        movw    $0x0CFC, %dx
        inl     %dx, %eax
        movl    %eax, buffer
        movw    $0xE458, %dx
        movw    $0x1234, %ax
        outw    %ax, %dx
        movw    $0xE402, %dx
        inw     %dx, %ax
        movw    %ax, buffer + 4
        movw    $0xE454, %dx
        movb    $0x56, %al
        outb    %al, %dx
        movw    $0xE444, %dx
        inb     %dx, %al
        movb    %al, buffer + 6
        movw    $0x4000, %ax
        movw    $1, %bx
        movw    $7, %cx
        movw    $buffer, %dx
        int     $0x21
        movw    $0x4C00, %ax
        int     $0x21

// b: int 1Ah B10Ah for bus 0, device 6 function 0, register 8: ECX on the screen; status the
// carry flag.
bios:
        movw    $0xB10A, %ax
        movw    $0x0030, %bx
        movw    $8, %di
        int     $0x1A
        movl    %ecx, buffer
        setc    %al
        movb    %al, buffer + 4
        movw    $0x4000, %ax
        movw    $1, %bx
        movw    $4, %cx
        movw    $buffer, %dx
        int     $0x21
        movb    buffer + 4, %al
        movb    $0x4C, %ah
        int     $0x21

// w: the private call: presence (the BX it gives on the screen), begin_write with the 32 KB at
// DS:8000h (its first byte AAh), end_write, a pause of 1234 passes, a wait for the refresh bit
// high with a limit of 100 reads; status the wait's AL.
write:
        movw    $0xD700, %ax
        xorw    %bx, %bx
        int     $0x2F
        movb    %al, buffer
        movw    %bx, buffer + 1
        movw    $0x4000, %ax
        movw    $1, %bx
        movw    $3, %cx
        movw    $buffer, %dx
        int     $0x21
        movb    $0xAA, 0x8000
        movw    $0xD701, %ax
        movw    $0x8000, %si
        int     $0x2F
        movw    $0xD702, %ax
        int     $0x2F
        movw    $0xD703, %ax
        movl    $1234, %ecx
        int     $0x2F
        movw    $0xD704, %ax
        movb    $1, %bl
        movl    $100, %ecx
        int     $0x2F
        movb    $0x4C, %ah
        int     $0x21

// r: a read of DS:18000h through a 32-bit offset: past its segment's 64 KB.
far_read:
        movl    $0x18000, %ebx
        movb    (%ebx), %al
        movw    $0x4C00, %ax
        int     $0x21

// s: int 21h AH=40h with 32 bytes from DS:FFF0h: the text crosses the segment's end.
long_text:
        movw    $0x4000, %ax
        movw    $1, %bx
        movw    $32, %cx
        movw    $0xFFF0, %dx
        int     $0x21
        movw    $0x4C00, %ax
        int     $0x21

// u: an instruction no processor has (UD2).
refused:
        ud2

// l: a loop with no end, no port and no call.
forever:
        jmp     forever

// i: int 99h, which nothing answers.
unanswered_int:
        int     $0x99

// d: int 21h AH=99h, which DOS does not have here.
unanswered_dos:
        movw    $0x9900, %ax
        int     $0x21

// z: a division by zero.
divide:
        xorw    %cx, %cx
        movw    $1, %ax
        divw    %cx

// j: a far jump to 0000:0400, below the program's memory.
jump_away:
        ljmp    $0x0000, $0x0400

// x: int 23h's vector set to 1234:5678 and read back into the screen; status 0.
vectors:
        pushw   %ds
        movw    $0x1234, %ax
        movw    %ax, %ds
        movw    $0x5678, %dx
        movw    $0x2523, %ax
        int     $0x21
        popw    %ds
        movw    $0x3523, %ax
        int     $0x21
        movw    %bx, buffer
        movw    %es, buffer + 2
        movw    $0x4000, %ax
        movw    $1, %bx
        movw    $4, %cx
        movw    $buffer, %dx
        int     $0x21
        movw    $0x4C00, %ax
        int     $0x21

// e: end_write with no write begun.
end_unbegun:
        movw    $0xD702, %ax
        int     $0x2F
        movw    $0x4C00, %ax
        int     $0x21

// g: begin_write twice, DS:8000h each time.
begin_twice:
        movw    $0x8000, %si
        movw    $0xD701, %ax
        int     $0x2F
        movw    $0xD701, %ax
        int     $0x2F
        movw    $0x4C00, %ax
        int     $0x21

// o: begin_write, then the end of the program with the write under way.
end_in_write:
        movw    $0x8000, %si
        movw    $0xD701, %ax
        int     $0x2F
        movw    $0x4C00, %ax
        int     $0x21

name:   .skip   128
buffer: .skip   64
