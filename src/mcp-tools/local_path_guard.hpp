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

// Why a file named by the current caller is not read, for the actions that
// send a named file's bytes away (`skill` import, `media` index): no role
// reads one for a remote caller, and the HTTP gateway's role reads none for
// any of its callers, one on this machine included. None when the file may
// be read.
std::optional<std::string> named_file_refusal_reason(bool gateway_mode);

// The refusal (a Validation error) when the current caller is remote; none
// for a caller on this machine, the stdio server and commands included.
std::optional<types::ClientError> refuse_local_files_for_remote_caller(std::string_view action);

// Whether a folder of this disk may serve the current caller at all: false
// for a remote caller, for whom no folder the operator registered or bound
// is looked up either.
bool local_folders_serve_caller();

// The folder a caller named, or its session holds, as a folder of this
// disk: what may be resolved here, looked up in the index registry, made
// into a checkout locator or kept in the session. None for a remote
// caller, whose folder stays a name it may send to the service: the same
// text on this disk names one of the operator's folders, not the caller's.
std::optional<std::string> folder_on_this_disk(const std::optional<std::string>& folder);

}  // namespace qx::tools
