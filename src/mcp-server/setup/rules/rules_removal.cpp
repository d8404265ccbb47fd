/*
 * Cuts a managed rules block back out of a file, or undoes the merge that put it there. Each
 * target goes through the same steps: find the block, check that it is closed, ours and inside the
 * project, then replay the merge on the recovery backup. If the replay gives the current text, the
 * backup is restored; otherwise the block is cut out and the rest written back, or the file is
 * deleted when only white space remains. The checks come before the first write, so a refusal
 * leaves that file as it was.
 */
#include "mcp-server/setup/rules/rules_removal.hpp"

#include <array>
#include <system_error>

#include "mcp-server/setup/editors/rules_targets.hpp"
#include "mcp-server/setup/rules/copilot_skill.hpp"
#include "mcp-server/setup/rules/rules_blocks.hpp"
#include "mcp-server/setup/rules/rules_text.hpp"
#include "mcp-server/setup/text_edit/config_edit.hpp"
#include "mcp-server/shared/dry_run.hpp"
#include "mcp-server/shared/safe_edit.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::setup {

namespace fs = std::filesystem;

namespace {

// Front matters that we ourselves put at the head of a rules file.
constexpr std::array<std::string_view, 2> kOwnRulesFrontMatters = {kWindsurfFrontMatter,
                                                                   kCursorFrontMatter};

// A cut at this offset splits no UTF-8 character: continuation bytes have the form 10xxxxxx. The
// end of the text counts as a boundary.
bool at_rules_char_boundary(std::string_view text, std::size_t at) {
  return at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// Counts bytes, not lines: "\r\n\r\n" gives 4.
std::size_t count_leading_breaks(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && (text[n] == '\n' || text[n] == '\r')) ++n;
  return n;
}

// The backup holds what the file was before we first wrote it; when the
// file is still exactly that text with our block merged in, it goes back.
std::optional<std::size_t> block_end_reproducing(const fs::path& path, std::string_view current,
                                                 const BlockRange& range, std::string_view backup) {
  const std::string_view rest = current.substr(range.end);
  const std::size_t run = rest.size() - types::trim_white_space_start(rest).size();
  // The merged block may have ended in white space that the range leaves out, so each end within
  // the run behind it is tried, shortest first. Two newlines there make three tries.
  for (std::size_t end = range.end; end <= range.end + run; ++end) {
    // A white space character can take several bytes, as U+3000 does, and a cut inside it would
    // leave broken UTF-8.
    if (!at_rules_char_boundary(current, end)) continue;
    auto merged =
        merge_rules_for_path(path, backup, current.substr(range.start, end - range.start));
    if (merged && *merged == current) return end;
  }
  return std::nullopt;
}

struct CutRules {
  std::string text;
  // True when anything in front of the block survives the cut, even white space alone; it decides
  // how an emptied file is deleted.
  bool kept_before = false;
};

CutRules cut_rules_block(const fs::path& path, std::string_view current, const BlockRange& range,
                         const std::optional<std::string>& backup) {
  std::string_view before = current.substr(0, range.start);
  std::string_view after = current.substr(range.end);
  // The "# " lead-in of the Aider fragment goes with its block.
  const std::size_t nl = before.rfind('\n');
  const std::string_view line_prefix =
      nl == std::string_view::npos ? before : before.substr(nl + 1);
  if (line_prefix == "# ") before.remove_suffix(2);
  // Our front matter goes only when nothing but white space stands between it and the block. If
  // the backup already began with it, it belongs to the user and stays.
  for (std::string_view own : kOwnRulesFrontMatters) {
    if (current.starts_with(own) &&
        types::trim_white_space_end(before) == types::trim_white_space_end(own) &&
        (!backup || !std::string_view(*backup).starts_with(own))) {
      before = {};
      break;
    }
  }
  // With nothing left above the block, these breaks would become blank lines at the head of the
  // file.
  if (before.empty() && !backup) after.remove_prefix(count_leading_breaks(after));
  if (backup) {
    std::string_view body = *backup;
    // Front matter stands at the head of the file, so only the body can turn up again after the
    // block.
    if (is_cursor_rule_path(path)) {
      if (auto split = split_frontmatter(body)) body = split->body;
    }
    // Undo the blank line the writer put between its block and the
    // user's text.
    const std::size_t breaks = count_leading_breaks(after);
    // The smallest skip that lines up with the user's text wins, so breaks that text starts with
    // are kept. With "Hi\n" in the backup and "\n\nHi\n" after the block, k is 2. If the start of
    // the text was edited since, no k fits and the breaks stay.
    for (std::size_t k = 0; k <= breaks; ++k) {
      if (after.substr(k).starts_with(body)) {
        after.remove_prefix(k);
        break;
      }
    }
  }
  CutRules out;
  out.kept_before = !before.empty();
  out.text.reserve(before.size() + after.size());
  out.text.append(before).append(after);
  return out;
}

}  // namespace

Result<bool, std::string> remove_rules_for_editor(Editor editor,
                                                  const std::optional<fs::path>& project) {
  bool removed = false;
  for (const fs::path& path : collect_rules_targets(editor, project)) {
    std::error_code ec;
    const bool exists = fs::exists(path, ec);
    if (ec) return err("Could not determine whether " + path.string() + " exists: " + ec.message());
    if (!exists) continue;
    // The first error ends the loop; files handled before it stay changed.
    auto done = remove_rules_block_from_file(path, project);
    if (!done) return done;
    removed = *done || removed;
  }
  if (editor == Editor::Copilot && project) {
    auto done = remove_copilot_skill(*project);
    if (!done) return done;
    removed = *done || removed;
  }
  return removed;
}

Result<bool, std::string> remove_rules_block_from_file(const fs::path& path,
                                                       const std::optional<fs::path>& project) {
  const fs::path resolved = resolve_rules_file_path(path);
  auto read = read_file_if_exists(resolved);
  if (!read) return err(std::move(read.error()));
  if (!*read || (*read)->empty()) return false;
  const std::string& current = **read;
  auto range = find_managed_block(current);
  if (!range) return false;
  const std::string_view block =
      std::string_view(current).substr(range->start, range->end - range->start);
  // Tested before ownership, so an unclosed block is an error even when it is not ours.
  if (!block_is_closed(block)) {
    return err("Refusing to remove rules from " + path.string() +
               ": an opening Quorvelantrix marker has no closing marker");
  }
  if (!is_owned_rules_block(block)) return false;
  // Comes after the block was found: a file outside the folder that holds no block of ours gives
  // false, not an error.
  if (project) {
    if (auto inside = refuse_outside_folder(*project, resolved); !inside) {
      return err(inside.error());
    }
  }

  auto backup_path = recovery_backup_path(resolved);
  if (!backup_path) return err(std::move(backup_path.error()));
  auto backup_read = read_file_stable(*backup_path);
  if (!backup_read) return err(std::move(backup_read.error()));
  // A backup that itself holds a block is not the user's text from before.
  std::optional<std::string> backup;
  if (*backup_read && !find_managed_block(**backup_read)) backup = std::move(**backup_read);

  // Only whether some end fits matters here; the offset itself is not used.
  if (backup && block_end_reproducing(resolved, current, *range, *backup)) {
    auto restored = restore_config_backup(resolved, current, *backup, project);
    if (!restored) return err(std::move(restored.error()));
    return true;
  }

  const CutRules cut = cut_rules_block(resolved, current, *range, backup);
  if (!types::trim_white_space(cut.text).empty()) {
    auto written = write_rules_file_text(resolved, cut.text, current, project);
    if (!written) return err(std::move(written.error()));
    return true;
  }
  // No earlier text is on record and nothing stood in front of the block, so the file is treated
  // as wholly ours.
  if (!backup && !cut.kept_before) {
    auto removed = remove_managed_file(resolved, current, project);
    if (!removed) return err(std::move(removed.error()));
    return true;
  }
  // Reached when there is a backup, or when white space was kept in front of the block.
  auto deleted = delete_file_keeping_backup(resolved, current, project);
  if (!deleted) return err(std::move(deleted.error()));
  return true;
}

}  // namespace qx::server::setup
