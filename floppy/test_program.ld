/* TESTPROG.EXE: a 32-byte MZ header with one relocation (the word at self_segment), then the
   code and data, addressed from offset 0 of the load segment; the stack, 1 KB, past them. */
ENTRY(test_start)
SECTIONS
{
  .header 0 : AT(0) {
    SHORT(0x5A4D)                       /* "MZ" */
    SHORT(test_file_bytes % 512)        /* bytes in the last page */
    SHORT((test_file_bytes + 511) / 512)
    SHORT(1)                            /* relocations */
    SHORT(2)                            /* header paragraphs */
    SHORT(0x40)                         /* extra paragraphs, at least and at most */
    SHORT(0x40)
    SHORT(test_image_bytes / 16)        /* SS */
    SHORT(0x400)                        /* SP */
    SHORT(0)
    SHORT(test_start)                   /* IP */
    SHORT(0)                            /* CS */
    SHORT(0x1C)                         /* the relocation table */
    SHORT(0)
    SHORT(self_segment)                 /* the relocation: offset, segment */
    SHORT(0)
  }
  .text 0 : AT(32) {
    *(.text)
    . = ALIGN(16);
  }
  test_image_bytes = SIZEOF(.text);
  test_file_bytes = 32 + test_image_bytes;
  /DISCARD/ : { *(.note*) *(.comment) }
}
ASSERT(SIZEOF(.header) == 32, "the MZ header is not 32 bytes")
