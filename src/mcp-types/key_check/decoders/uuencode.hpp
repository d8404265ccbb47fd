// uuencode as sharutils writes it, with its begin and end lines or its data
// lines alone: one row of the key scan's decoders (row.hpp).
#pragma once

#include "mcp-types/key_check/decoders/row.hpp"

namespace qx::types::decoders {

// Row "uuencode".
const Decoder& uuencode_decoder();

}  // namespace qx::types::decoders
