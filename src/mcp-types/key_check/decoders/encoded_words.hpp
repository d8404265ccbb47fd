// MIME encoded-words ("=?charset?B?...?=", "=?charset?Q?...?="), as mail
// headers carry a long value: one row of the key scan's decoders (row.hpp).
#pragma once

#include "mcp-types/key_check/decoders/row.hpp"

namespace qx::types::decoders {

// Row "encoded-word".
const Decoder& encoded_word_decoder();

}  // namespace qx::types::decoders
