// A JSON value kept as its text until it is first read: a tool can hand on
// the structured copy of a large reply that, on most roads, nobody reads,
// without building the tree and tearing it down again.
#pragma once

#include <initializer_list>
#include <string_view>

#include "mcp-types/json_value.hpp"

namespace qx::types {

// A box holding the parts' concatenation, which must be a text parse_json
// accepts; the first read through the box (get, take, a copy's read,
// comparison) parses it in place, and a text that does not parse reads as
// null. That first read changes the box even through a const reference, so
// it must not race another read of the same box.
JsonValue json_value_of_text(std::initializer_list<std::string_view> parts);

}  // namespace qx::types
