// base32 (RFC 4648) and base32hex, either case, as `base32` and `basenc`
// write them: one row of the key scan's decoders (row.hpp).
#pragma once

#include "mcp-types/key_check/decoders/row.hpp"

namespace qx::types::decoders {

// Row "base32".
const Decoder& base32_decoder();

}  // namespace qx::types::decoders
