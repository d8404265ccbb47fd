// The one question every action that reads, walks, indexes or runs a
// program in a local path asks before it touches the file system: may this
// caller make this process do that? A caller that is not on this machine
// (the HTTP gateway's peer is not on the loopback address) never may,
// whatever its credential: the files are the operator's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mcp-types/client_error.hpp"

namespace qx::tools {

// "{action}: local files are not read for a remote caller"
std::string local_files_refusal_text(std::string_view action);

// The refusal (a Validation error) when the current caller is remote; none
// for a caller on this machine, the stdio server and commands included.
std::optional<types::ClientError> refuse_local_files_for_remote_caller(std::string_view action);

}  // namespace qx::tools
