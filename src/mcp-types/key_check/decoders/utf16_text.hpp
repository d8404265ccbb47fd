// ASCII text in UTF-16 inside other bytes (a file read as bytes, a string
// whose "\u0000" escapes were undone): one row of the key scan's decoders
// (row.hpp), the one met in bytes that are no text.
#pragma once

#include "mcp-types/key_check/decoders/row.hpp"

namespace qx::types::decoders {

// Row "utf16".
const Decoder& utf16_text_decoder();

}  // namespace qx::types::decoders
