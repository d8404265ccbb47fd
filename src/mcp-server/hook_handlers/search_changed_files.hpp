// The search's reader of changed files, over the hooks' scan rules: the
// preflight and the background repairs prepare uploads exactly as the
// edit hooks' drain does.
#pragma once

#include "mcp-tools/domains/search/index_repair/preflight_ingest.hpp"

namespace qx::server::hooks {

class HookChangedFileReader final : public tools::ChangedFileReader {
 public:
  std::optional<std::string> resolve_path_within_root(const std::string& root,
                                                      const std::string& absolute_path,
                                                      bool exists) const override;
  std::optional<tools::PreparedChange> prepare_changed_file_for_ingest(
      const std::string& root, const std::string& path) const override;
};

}  // namespace qx::server::hooks
