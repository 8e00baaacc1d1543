// The one set-up of Zydis for 32-bit x86 code: a decoder, and a formatter
// in the style its readers expect.
#pragma once
#include <Zydis/Zydis.h>

enum class x86_style {
  // AT&T syntax, as the project's assembly is written, with lower-case hex
  // numbers as short as they are (image offsets, small immediates).
  att_short_numbers,
  // Intel syntax with Zydis's own numbers (addresses padded to their width).
  intel,
};

struct x86_decoder {
  ZydisDecoder decoder;
  ZydisFormatter formatter;
};

// Made once for each style.
const x86_decoder& x86_decoder_for(x86_style style);
