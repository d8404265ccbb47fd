// The notations that write a key's bytes one number at a time: hex as code
// and the dump tools keep bytes (C arrays of 0x2d, xxd, hexdump and od
// dumps, runs of hex digits), lists of decimal bytes, a string's byte
// escapes (\x2d, \055) and the notations of code points (U+002D, \u{2d},
// \U0000002D, \x{2d}, CSS's \2d, %u002D). Each row places every byte it
// decodes at the digits or the escape it was read from, so that a mark
// takes the key's numbers and leaves the code around them.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "mcp-types/key_check/decoders/row.hpp"

namespace qx::types::decoders {

// Rows "hex", "decimal", "byte escapes", "code points".
std::span<const Decoder> numeric_notation_decoders();

// Whether text[from, to) holds a byte escape ("\x30", "\060") after what
// ends a label (a blank, ':' or '=') among the plain characters since the
// escape before it, its backslash no escaped one: where the byte escapes
// row reads a string's bare view on from the label and the string from
// its quote as one literal, apart.
bool byte_escape_after_a_label_end(std::string_view text, std::size_t from, std::size_t to);

}  // namespace qx::types::decoders
