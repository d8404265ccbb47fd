// Writes the managed rules block into an editor's rules files, in the
// user's home folder or in a checkout: the editor's text stamped with the
// rules-bundle fingerprint, merged into each file around the user's own
// text, written through the guarded writer (only recorded in a dry run).
// A successful installation leaves readiness evidence that the editor was
// taught its rules.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "mcp-server/setup/editors/editors.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::setup {

// A secondary target is only kept current where it already exists (or is a
// rules folder); a primary one is created. `project` is the folder a
// project-scope file must stay inside. True when written.
Result<bool, std::string> write_rules_target(const std::filesystem::path& path,
                                             std::string_view block, bool primary,
                                             const std::optional<std::filesystem::path>& project);

// One refresh of several editors' rules. Some files are targets of more
// than one editor (`.clinerules`, `AGENTS.md`), each with its own text: the
// first editor that writes such a file in the run keeps it, so that a
// second run finds every file current instead of rewriting it once per
// editor. Scopes do not nest; the innermost one counts.
class RulesRunScope {
 public:
  RulesRunScope();
  ~RulesRunScope();
  RulesRunScope(const RulesRunScope&) = delete;
  RulesRunScope& operator=(const RulesRunScope&) = delete;

 private:
  RulesRunScope* outer_;
  std::set<std::filesystem::path> claimed_;
  friend Result<bool, std::string> write_rules_target(const std::filesystem::path&,
                                                      std::string_view, bool,
                                                      const std::optional<std::filesystem::path>&);
};

// User scope.
Result<void, std::string> install_rules_files(Editor editor,
                                              const std::optional<std::string>& workspace_id,
                                              const std::optional<std::string>& workspace_name);

// Project scope.
Result<void, std::string> write_rules_file_for_editor(
    Editor editor, const std::filesystem::path& project,
    const std::optional<std::string>& workspace_id,
    const std::optional<std::string>& workspace_name,
    const std::optional<std::string>& project_name);

// Never fails: a ledger that cannot take the evidence only warns.
void record_rules_readiness(Editor editor);

}  // namespace qx::server::setup
