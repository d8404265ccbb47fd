/*
 * Writes the managed rules for an editor, either for the user or for one project, and records that
 * the editor was taught. Both entry points compose a block, pass it target by target through
 * write_rules_target, and clear the places used earlier once the new files are written. That
 * function stamps the block with the bundle hash and merges it into the text already there. A
 * thread-local run scope remembers the files written, so editors that share a file do not write it
 * twice in one run.
 */
#include "mcp-server/setup/rules/rules_install.hpp"

#include <spdlog/spdlog.h>

#include <system_error>

#include "mcp-client/readiness/activation.hpp"
#include "mcp-client/readiness/harness_readiness.hpp"
#include "mcp-client/state_file.hpp"
#include "mcp-server/setup/editors/rules_targets.hpp"
#include "mcp-server/setup/rules/copilot_skill.hpp"
#include "mcp-server/setup/rules/rules.hpp"
#include "mcp-server/setup/rules/rules_blocks.hpp"
#include "mcp-server/setup/rules/rules_removal.hpp"
#include "mcp-server/setup/rules/rules_text.hpp"
#include "mcp-server/shared/dry_run.hpp"
#include "mcp-server/shared/safe_edit.hpp"
#include "mcp-types/teaching/teaching.hpp"

namespace qx::server::setup {

namespace fs = std::filesystem;

namespace {

Result<void, std::string> no_rules_path(Editor editor) {
  return err("Could not determine rules path for " + std::string(editor_display_name(editor)));
}

// Windsurf reads AGENTS.md too: a checkout whose Windsurf rules are already
// ours must not carry the same rules twice. The Windsurf file that holds
// them, or none.
Result<std::optional<fs::path>, std::string> managed_windsurf_rules(const fs::path& project) {
  for (const fs::path& target : rules_file_targets(Editor::Windsurf, project)) {
    const fs::path resolved = resolve_rules_file_path(target);
    // In a dry run, what the run's Windsurf step would have written by now.
    auto text = read_file_if_exists(resolved);
    // An unreadable file is an error and not "none", since a wrong "none" would put the same rules
    // into AGENTS.md as well.
    if (!text) {
      return err("Could not read Windsurf rules file " + resolved.string() +
                 " before deciding whether to update AGENTS.md: " + text.error());
    }
    if (*text && has_owned_managed_block(**text)) return std::optional<fs::path>(resolved);
  }
  return std::optional<fs::path>();
}

// The first target is the primary one and may be created; later ones are in general updated only
// where they exist. The first error ends the loop, and targets written before it stay written.
Result<void, std::string> write_rules_targets_in_order(const std::vector<fs::path>& targets,
                                                       std::string_view block,
                                                       const std::optional<fs::path>& project) {
  for (std::size_t i = 0; i < targets.size(); ++i) {
    auto written = write_rules_target(targets[i], block, i == 0, project);
    if (!written) return err(std::move(written.error()));
  }
  return {};
}

// The innermost run scope of this thread, or null outside a run, in which case no file is skipped
// as already written.
thread_local RulesRunScope* current_rules_run = nullptr;

}  // namespace

RulesRunScope::RulesRunScope() : outer_(current_rules_run) { current_rules_run = this; }
// Scopes must end in reverse order and on the thread that opened them, or the pointer would be
// left at the wrong scope.
RulesRunScope::~RulesRunScope() { current_rules_run = outer_; }

Result<bool, std::string> write_rules_target(const fs::path& path, std::string_view block,
                                             bool primary, const std::optional<fs::path>& project) {
  const fs::path resolved = resolve_rules_file_path(path);
  // A secondary target may also be created when its path resolves to a different one.
  const bool may_create = primary || resolved != path;
  if (!may_create) {
    std::error_code ec;
    const bool exists = fs::exists(resolved, ec);
    if (ec) {
      return err("Could not determine whether " + resolved.string() + " exists: " + ec.message());
    }
    if (!exists) return false;
  }
  // The first writer of a file in a run wins; a later editor that resolves to the same path gets
  // false, which is not an error.
  if (current_rules_run != nullptr && current_rules_run->claimed_.contains(resolved)) return false;
  auto existing = read_file_if_exists(resolved);
  if (!existing) return err(std::move(existing.error()));
  // The file may have gone between the existence check and the read, and a secondary target must
  // not be created then.
  if (!*existing && !may_create) return false;
  // Stripping first keeps a block that already carries a marker from ending up with two.
  const std::string stamped =
      insert_rules_hash_marker(strip_rules_hash_marker(block), rules_bundle_hash());
  auto merged = merge_rules_for_path(resolved, existing->value_or(std::string()), stamped);
  if (!merged) return err(std::move(merged.error()));
  auto written = write_rules_file_text(resolved, *merged, *existing, project);
  if (!written) return err(std::move(written.error()));
  // Claimed only after a successful write, so a target that failed can be tried again in the same
  // run.
  if (current_rules_run != nullptr) current_rules_run->claimed_.insert(resolved);
  return true;
}

// The check for an empty target list comes before the first write, so an editor without a rules
// path leaves nothing behind.
Result<void, std::string> install_rules_files(Editor editor,
                                              const std::optional<std::string>& workspace_id,
                                              const std::optional<std::string>& workspace_name) {
  const std::vector<fs::path> targets = rules_file_targets(editor, std::nullopt);
  if (targets.empty()) return no_rules_path(editor);
  const std::string block =
      editor == Editor::Aider
          ? aider_read_list_fragment(kSharedUserRulesReadPath)
          : compose_rules_text(editor, workspace_id, workspace_name, editor_rules_variant(editor));
  if (auto done = write_rules_targets_in_order(targets, block, std::nullopt); !done) return done;
  if (editor == Editor::Aider) {
    // The read list written above names a shared file, so its text is written as well. When no
    // home path is found, this step is passed over without an error.
    if (auto shared = path_under_home({".quorvelantrix", "rules.md"})) {
      auto written = write_rules_target(
          *shared, compose_shared_rules_text(workspace_id, workspace_name, std::nullopt), true,
          std::nullopt);
      if (!written) return err(std::move(written.error()));
    }
  }
  // The rules now live where the agent reads them; the copy at the place
  // earlier versions used goes.
  for (const fs::path& former : legacy_rules_paths(editor, std::nullopt)) {
    std::error_code ec;
    // A failed check also yields false, so a former path that cannot be examined is skipped rather
    // than reported.
    if (!fs::exists(former, ec)) continue;
    auto removed = remove_rules_block_from_file(former, std::nullopt);
    if (!removed) return err(std::move(removed.error()));
  }
  record_rules_readiness(editor);
  return {};
}

Result<void, std::string> write_rules_file_for_editor(
    Editor editor, const fs::path& project, const std::optional<std::string>& workspace_id,
    const std::optional<std::string>& workspace_name,
    const std::optional<std::string>& project_name) {
  if (editor == Editor::Codex || editor == Editor::Opencode) {
    // The answer depends on what Windsurf's files hold at this moment, so Windsurf has to be
    // handled before these editors for its new rules to be seen.
    auto windsurf = managed_windsurf_rules(project);
    if (!windsurf) return err(std::move(windsurf.error()));
    if (*windsurf) {
      auto removed = remove_rules_for_editor(editor, project);
      if (!removed) return err(std::move(removed.error()));
      if (*removed) spdlog::debug("Removed stale Quorvelantrix block from AGENTS.md before skip");
      spdlog::debug("Skipping AGENTS.md rules — Windsurf already has Quorvelantrix rules at {}",
                    (*windsurf)->string());
      // This skip counts as success, but no readiness evidence is recorded for the editor, as that
      // step lies further down.
      return {};
    }
  }
  const std::vector<fs::path> targets = rules_file_targets(editor, project);
  if (targets.empty()) return no_rules_path(editor);
  if (editor == Editor::Aider || editor == Editor::Antigravity) {
    // The shared file comes before the editor's own targets, so a failure here leaves those
    // targets untouched.
    auto written = write_rules_target(
        project / kSharedProjectRulesPath,
        compose_shared_rules_text(workspace_id, workspace_name, project_name), true, project);
    if (!written) return err(std::move(written.error()));
  }
  const std::string block =
      compose_project_rules_text(editor, workspace_id, workspace_name, project_name);
  if (auto done = write_rules_targets_in_order(targets, block, project); !done) return done;
  if (editor == Editor::Copilot) {
    // A skill file that is the user's own makes this fail after the instructions are written; the
    // legacy files then stay and no evidence is recorded.
    auto skill = install_copilot_skill(project);
    if (!skill) return err(std::move(skill.error()));
  }
  // Old copies go last, so an error in an earlier step does not leave the project without rules.
  for (const fs::path& legacy : legacy_rules_paths(editor, project)) {
    std::error_code ec;
    if (!fs::exists(legacy, ec)) continue;
    auto removed = remove_rules_block_from_file(legacy, project);
    if (!removed) return err(std::move(removed.error()));
  }
  record_rules_readiness(editor);
  return {};
}

namespace {

// Used for the dry run and the real record alike, so both describe the same evidence. The hash is
// the one stamped into the rules files.
client::HarnessReadinessEvidence taught_evidence(Editor editor) {
  client::HarnessReadinessEvidence evidence;
  evidence.harness_id = editor;
  evidence.stage = client::ReadinessStage::Taught;
  evidence.status = client::ReadinessStatus::Verified;
  evidence.source = client::ReadinessSource::ManagedRules;
  evidence.rules_hash = rules_bundle_hash();
  evidence.teaching_version = std::string(types::TEACHING_VERSION);
  return evidence;
}

}  // namespace

void record_rules_readiness(Editor editor) {
  if (is_dry_run()) {
    // What the run would write beside the rules: this installation's id,
    // when it has none yet, and the evidence that the editor was taught,
    // unless the ledger holds it already, each under the lock file beside it.
    record_planned_readiness(taught_evidence(editor), "  (the evidence that " +
                                                         std::string(editor_display_name(editor)) +
                                                         " was taught)\n");
    return;
  }
  // Failures from here on are logged and not returned, because the rules files are already written
  // and the installation itself has succeeded.
  auto warn = [&](const std::string& error) {
    spdlog::warn(
        "Rules were written, but harness readiness evidence could not be recorded editor={} "
        "error={}",
        editor_id(editor), error);
  };
  // The evidence is recorded under this id, so without one there is nothing to file it under and
  // the function stops with a warning.
  auto installation = client::load_or_create_installation_id();
  if (!installation) return warn(installation.error().message);
  auto recorded =
      client::record_harness_readiness_evidence(client::harness_readiness_path(), *installation,
                                                taught_evidence(editor), types::Timestamp::now());
  if (!recorded) warn(recorded.error().message);
}

}  // namespace qx::server::setup
