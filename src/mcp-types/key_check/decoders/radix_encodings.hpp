// The encodings that write bytes in a wider alphabet than base64 or in
// another unit: base32 and base32hex, the base85 family (ascii85, RFC
// 1924's and git's alphabet with git's binary patches, Z85), uuencode,
// MIME encoded-words, URL-safe base64 and ASCII text in UTF-16. One row of
// the key scan's decoders each (row.hpp).
#pragma once

#include <span>

#include "mcp-types/key_check/decoders/row.hpp"

namespace qx::types::decoders {

std::span<const Decoder> radix_encoding_decoders();

}  // namespace qx::types::decoders
