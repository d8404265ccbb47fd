// One plain sentence for a failed index run: the user sees what went wrong
// and what to do, never a transport library's internals.
#pragma once

#include <string>
#include <string_view>

#include "mcp-types/client_error.hpp"

namespace qx::server {

// The error's display text without addresses, URLs and transport-internal
// words; may be empty.
std::string summarize_connect_error(std::string_view text);

// Classifies on the display text; never empty.
std::string describe_index_failure(std::string_view error_text);
std::string describe_index_failure(const types::ClientError& error);

}  // namespace qx::server
