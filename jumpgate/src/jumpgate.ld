/* Layout of libjumpgate.so: headers and dynamic symbol tables first, the
 * stubs' code section at image offset 0x400 (file offset = address), then
 * the dynamic section and the two data objects on the next page. */
SECTIONS
{
  . = SIZEOF_HEADERS;
  .hash     : { *(.hash) }
  .gnu.hash : { *(.gnu.hash) }
  .dynsym   : { *(.dynsym) }
  .dynstr   : { *(.dynstr) }
  ASSERT(. <= 0x400, "headers and symbol tables overrun image offset 0x400")
  . = 0x400;
  .text     : { *(.text) }
  . = ALIGN(0x1000) + (. & 0xfff);
  .dynamic  : { *(.dynamic) }
  .bss      : { *(.bss) }
  /DISCARD/ : { *(.note.gnu.property) *(.comment) *(.eh_frame) }
}
