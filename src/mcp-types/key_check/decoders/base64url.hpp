// URL-safe base64, padded or not, as JWTs, JWKs and `basenc --base64url`
// write it: one row of the key scan's decoders (row.hpp).
#pragma once

#include "mcp-types/key_check/decoders/row.hpp"

namespace qx::types::decoders {

// Row "base64url".
const Decoder& base64url_decoder();

}  // namespace qx::types::decoders
