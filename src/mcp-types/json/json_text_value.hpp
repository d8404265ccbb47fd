// A JSON value kept as its text until it is first read: a tool can hand on
// the structured copy of a large reply that, on most roads, nobody reads,
// without building the tree and tearing it down again.
#pragma once

#include <string>
#include <string_view>

#include "mcp-types/json/json_reader.hpp"
#include "mcp-types/json/json_value.hpp"

namespace qx::types {

// A box holding `head` followed by `tail`, which together must be a text
// parse_json accepts; `head` is taken over as it is, without a copy. The
// first read through the box (get, take, a copy's read, comparison) parses
// the text in place, and a text that does not parse reads as null. That
// first read changes the box even through a const reference, so it must not
// race another read of the same box.
JsonValue json_value_of_text(std::string head, std::string_view tail = {});

// A box holding the object `body` (as read_reply_object found it) with
// `members` written after its own: name-value pairs joined by commas, none
// leading; no members leave the object as it was.
JsonValue json_value_with_members(std::string body, const ReplyObjectEnd& end,
                                  std::string_view members);

}  // namespace qx::types
