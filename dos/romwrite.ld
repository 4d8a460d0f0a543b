/* ROMWRITE.EXE: an MZ header, the code segment, the data segment.
 *
 * Code and data are each addressed from offset 0 of a segment of their own: CS from the start of
 * the code, DS = ES = SS from the start of the data, which follows the code at a paragraph
 * boundary. The header's initial CS and SS are relative to the load segment, so DOS sets both and
 * the file needs no relocation. The data segment is the whole 64 KB: initialised data from the
 * file, then .bss, the heap and, at its top, the stack. */
ENTRY(dos_start)

dos_header_bytes = 32;
dos_stack_bytes = 0x4000;
dos_stack_top = 0xFFF0;
dos_heap_end = 0x10000 - dos_stack_bytes;

SECTIONS
{
  /* The MZ header, 32 bytes (two paragraphs), no relocations. DOS gives the program the code
     and the data segment's 64 KB past the file's data (min = max allocation). */
  .header 0 : AT(0) {
    SHORT(0x5A4D)                                           /* "MZ" */
    SHORT(dos_file_bytes % 512)                             /* bytes in the last page */
    SHORT((dos_file_bytes + 511) / 512)                     /* 512-byte pages in the file */
    SHORT(0)                                                /* relocations */
    SHORT(dos_header_bytes / 16)                            /* header paragraphs */
    SHORT(0x1000 - dos_data_file_bytes / 16)                /* minimum extra paragraphs */
    SHORT(0x1000 - dos_data_file_bytes / 16)                /* maximum extra paragraphs */
    SHORT(dos_code_paragraphs)                              /* SS, from the load segment */
    SHORT(dos_stack_top)                                    /* SP */
    SHORT(0)                                                /* checksum (not used) */
    SHORT(dos_start)                                        /* IP */
    SHORT(0)                                                /* CS, from the load segment */
    SHORT(0x1C)                                             /* offset of the relocation table */
    SHORT(0)                                                /* overlay number */
    LONG(0)
  }

  .text 0 : AT(dos_header_bytes) {
    *(.text.start)
    *(.text .text.*)
    . = ALIGN(16);
  }
  dos_code_bytes = SIZEOF(.text);
  dos_code_paragraphs = dos_code_bytes / 16;

  .data 0 : AT(dos_header_bytes + dos_code_bytes) {
    *(.rodata .rodata.*)
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
    *(.data .data.*)
    . = ALIGN(16);
  }
  dos_data_file_bytes = SIZEOF(.data);
  dos_file_bytes = dos_header_bytes + dos_code_bytes + dos_data_file_bytes;

  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(16);
    __bss_end = .;
  }
  __heap_start = .;

  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.gcc_except_table*) *(.fini_array*) }
}

ASSERT(dos_code_bytes <= 0x10000, "the code does not fit its 64 KB segment")
ASSERT(__heap_start + 0x8400 <= dos_heap_end, "no room for the 32 KB image on the heap")
ASSERT(SIZEOF(.header) == dos_header_bytes, "the MZ header is not 32 bytes")
