#include "mcp-server/hook_handlers/search_changed_files.hpp"

#include "mcp-server/hook_handlers/drain_submission.hpp"

namespace qx::server::hooks {

std::optional<std::string> HookChangedFileReader::resolve_path_within_root(
    const std::string& root, const std::string& absolute_path, bool exists) const {
  // A deleted file has no final link left to follow.
  return hooks::resolve_path_within_root(root, absolute_path, exists);
}

std::optional<tools::PreparedChange> HookChangedFileReader::prepare_changed_file_for_ingest(
    const std::string& root, const std::string& path) const {
  ChangedFile prepared = hooks::prepare_changed_file_for_ingest(root, path);
  if (auto* upload = std::get_if<ChangedFileUpload>(&prepared)) {
    return tools::PreparedChange{tools::PreparedUpload{std::move(upload->entry)}};
  }
  if (auto* missing = std::get_if<ChangedFileMissing>(&prepared)) {
    return tools::PreparedChange{tools::PreparedRemoval{std::move(missing->path)}};
  }
  // A path outside the checkout is no change of it at all.
  if (std::get<ChangedFileSkip>(prepared) == ChangedFileSkip::OutsideRoot) return std::nullopt;
  return tools::PreparedChange{tools::PreparedRefusal{}};
}

}  // namespace qx::server::hooks
