#include "x86_decoder.h"

namespace {

x86_decoder made(x86_style style) {
  x86_decoder d;
  ZydisDecoderInit(&d.decoder, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32);
  if (style == x86_style::intel) {
    ZydisFormatterInit(&d.formatter, ZYDIS_FORMATTER_STYLE_INTEL);
    return d;
  }
  ZydisFormatterInit(&d.formatter, ZYDIS_FORMATTER_STYLE_ATT);
  ZydisFormatterSetProperty(&d.formatter, ZYDIS_FORMATTER_PROP_ADDR_PADDING_ABSOLUTE,
                            ZYDIS_PADDING_DISABLED);
  ZydisFormatterSetProperty(&d.formatter, ZYDIS_FORMATTER_PROP_IMM_PADDING, ZYDIS_PADDING_DISABLED);
  ZydisFormatterSetProperty(&d.formatter, ZYDIS_FORMATTER_PROP_DISP_PADDING,
                            ZYDIS_PADDING_DISABLED);
  ZydisFormatterSetProperty(&d.formatter, ZYDIS_FORMATTER_PROP_HEX_UPPERCASE, ZYAN_FALSE);
  return d;
}

}  // namespace

const x86_decoder& x86_decoder_for(x86_style style) {
  static const x86_decoder att = made(x86_style::att_short_numbers);
  static const x86_decoder intel = made(x86_style::intel);
  return style == x86_style::intel ? intel : att;
}
