/*
 * Turns one answer, whether the current caller is remote, into a refusal, a reason or a filtered
 * folder; that answer is asked for anew on each call and not kept here.
 */
#include "mcp-tools/local_path_guard.hpp"

#include "mcp-client/request_context.hpp"

namespace qx::tools {

std::string local_files_refusal_text(std::string_view action) {
  return std::string(action) + ": local files are not read for a remote caller";
}

std::optional<types::ClientError> refuse_local_files_for_remote_caller(std::string_view action) {
  if (local_folders_serve_caller()) return std::nullopt;
  return types::ClientError(types::ClientError::Validation{local_files_refusal_text(action)});
}

std::optional<std::string> named_file_refusal_reason(bool gateway_mode) {
  // Tested before the mode, so a remote caller in gateway mode gets the remote wording, not the
  // gateway one.
  if (!local_folders_serve_caller()) return "local files are not read for a remote caller";
  if (gateway_mode) return "local files are not read for a caller of the HTTP gateway";
  return std::nullopt;
}

bool local_folders_serve_caller() { return !client::current_caller_is_remote(); }

std::optional<std::string> folder_on_this_disk(const std::optional<std::string>& folder) {
  if (!local_folders_serve_caller()) return std::nullopt;
  return folder;
}

}  // namespace qx::tools
