/* The boot sector: 512 bytes, addressed from 0000:7C00. */
ENTRY(boot_start)
SECTIONS
{
  .text 0x7C00 : { *(.text) }
  /DISCARD/ : { *(.note*) *(.comment) }
}
ASSERT(SIZEOF(.text) == 512, "the boot sector is not 512 bytes")
