// Input that the program echoes back: cut short in error texts, so that a
// huge argument is not sent back whole, and escaped in log lines, so that
// it cannot start a line of its own or steer the terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qx::types {

inline constexpr std::size_t kEchoedInputLimit = 256;

// `text` whole when it has at most `max_bytes` bytes; otherwise its longest
// prefix of at most `max_bytes` bytes that ends on a UTF-8 boundary,
// followed by "…".
std::string cut_echoed_input(std::string_view text, std::size_t max_bytes = kEchoedInputLimit);

// `text` with control characters (C0, DEL, C1), the line and paragraph
// separators and the bidirectional formatting characters written as \n,
// \r, \t or \uXXXX, and bytes outside well-formed UTF-8 as \xXX. Everything
// else, backslashes included, is kept as it is.
std::string escape_for_log(std::string_view text);

}  // namespace qx::types
