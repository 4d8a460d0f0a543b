/* The kernel: one segment addressed from offset 0, the file its code and data; .bss and the
   stack follow in the same 64 KB. The boot sector loads at most 63 sectors. */
ENTRY(kernel_entry)
/* The stack: the prompt's frames, a DOS call's below them, and what the BIOS's services and the
   hardware interrupts take of it while they run. */
kernel_stack_bytes = 0x2000;

SECTIONS
{
  .text 0 : {
    *(.text.start)
    *(.text .text.*)
  }
  .data : {
    *(.rodata .rodata.*)
    *(.data .data.*)
    . = ALIGN(16);
  }
  kernel_file_bytes = .;
  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(16);
    __bss_end = .;
  }
  . = ALIGN(16);
  . += kernel_stack_bytes;
  kernel_stack_top = .;

  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.init_array*) *(.fini_array*) }
}

ASSERT(kernel_file_bytes <= 63 * 512, "the kernel does not fit the 63 sectors the boot sector loads")
ASSERT(kernel_stack_top <= 0xFFF0, "the kernel's data and stack do not fit its 64 KB segment")
