// The base85 family: ascii85 (Adobe's, with its delimiters, and bare),
// RFC 1924's and git's alphabet with git's binary patches, and Z85. One row
// of the key scan's decoders (row.hpp), which reads each form a value fits.
#pragma once

#include "mcp-types/key_check/decoders/row.hpp"

namespace qx::types::decoders {

// Row "base85".
const Decoder& base85_decoder();

}  // namespace qx::types::decoders
