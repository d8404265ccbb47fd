/*
 * Carries a JSON configuration from disk to an edited file through a ConfigEditRecord, which holds
 * the text as read, its parsed root and the path its links led to. Reading resolves the path,
 * takes a dry run's planned content in place of the disk where there is some, and parses strictly
 * before tolerating comments. Writing resolves the path again, refuses if it leads elsewhere, and
 * hands the recorded text to the safe editor as the expected pre-image. The record must therefore
 * pass from read to write unchanged, with edits made on a separate root.
 */
#include "mcp-server/setup/text_edit/config_edit.hpp"

#include <algorithm>
#include <system_error>

#include "mcp-server/setup/text_edit/jsonc_edit.hpp"
#include "mcp-server/shared/dry_run.hpp"
#include "mcp-server/shared/safe_edit.hpp"
#include "mcp-types/files/guarded_read.hpp"
#include "mcp-types/json/json_reader.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::setup {

namespace fs = std::filesystem;

namespace {

// The name is checked as UTF-8 before the backup-name test sees it; a name that is not valid UTF-8
// counts as an ordinary file.
bool path_names_recovery_backup(const fs::path& path) {
  const std::string name = path.filename().string();
  return types::valid_utf8(name) && names_recovery_backup(name);
}

// Stands for a file that is not there: `exists` stays false and the root an empty object, so a
// later write expects to find no file.
ConfigEditRecord empty_record(fs::path path) {
  ConfigEditRecord record;
  record.path = std::move(path);
  return record;
}

}  // namespace

Result<ConfigEditRecord, std::string> parse_config_for_modification(std::string_view display_path,
                                                                    std::string text,
                                                                    bool comments_allowed,
                                                                    const fs::path& path) {
  ConfigEditRecord record;
  record.path = path;
  record.exists = true;
  // A blank file is edited as an empty object, yet `exists` and its white space are kept, because
  // the write compares against those exact bytes.
  if (types::trim_white_space(text).empty()) {
    record.text = std::move(text);
    return record;
  }
  // The mark is cut off for the parsers only; `record.text` keeps it. `rest` points into `text`,
  // so `text` may be moved from only after parsing.
  const bool marked = std::string_view(text).starts_with(kByteOrderMark);
  const std::string_view rest =
      marked ? std::string_view(text).substr(kByteOrderMark.size()) : std::string_view(text);
  auto strict = types::parse_json(rest);
  const bool plain = static_cast<bool>(strict);
  Result<nlohmann::json, std::string> root =
      plain ? Result<nlohmann::json, std::string>(std::move(strict).value())
            : parse_json_like(rest);
  if (!root) {
    return qx::err("Refusing to modify " + std::string(display_path) +
                   ": it is not valid JSON or contains duplicate object keys (" + root.error() +
                   "). Fix or move the file, then re-run.");
  }
  if (!root->is_object()) {
    return qx::err("Refusing to modify " + std::string(display_path) +
                   std::string(kNotAnObjectRefusal));
  }
  record.root = std::move(*root);
  // With comments not allowed, `{"a":1,}` sets this, since only the tolerant parser takes it; with
  // comments allowed it stays false, even for a file with a mark.
  record.not_plain_json = (marked || !plain) && !comments_allowed;
  record.text = std::move(text);
  return record;
}

Result<ConfigEditRecord, std::string> read_config_for_edit(const fs::path& path,
                                                           bool comments_allowed) {
  // A recovery backup is read at the path given, without link resolution or the dry run's plan.
  if (path_names_recovery_backup(path)) {
    auto text = read_file_stable(path);
    if (!text) return qx::err(std::move(text.error()));
    if (!*text) return empty_record(path);
    return parse_config_for_modification(path.string(), std::move(**text), comments_allowed, path);
  }
  auto resolved = resolve_config_path(path);
  if (!resolved) return qx::err(std::move(resolved.error()));
  // A dry run reads what its earlier steps would have left.
  if (auto planned = is_dry_run() ? planned_content(resolved->string()) : std::nullopt) {
    // The outer optional says an earlier step planned this file, the inner one whether it would
    // leave any content; without content the file counts as missing.
    if (!*planned) return empty_record(std::move(*resolved));
    return parse_config_for_modification(resolved->string(), std::move(**planned), comments_allowed,
                                         *resolved);
  }
  std::error_code ec;
  const bool exists = fs::exists(*resolved, ec);
  // A failed lookup must not pass for a missing file, or the edit would start from an empty
  // object.
  if (ec) {
    return qx::err("Could not determine whether " + resolved->string() +
                   " exists: " + ec.message());
  }
  if (!exists) return empty_record(std::move(*resolved));
  auto text = types::read_guarded(*resolved, {.limit = kUserFileLimit});
  // Invalid UTF-8 is reported like a failed read, with the system's own message for EILSEQ.
  if (!text || !types::valid_utf8(*text)) {
    const std::string cause = text ? std::error_code(EILSEQ, std::system_category()).message()
                                   : types::describe(text.error(), kUserFileLimit);
    return qx::err("Could not read " + resolved->string() + ": " + cause);
  }
  return parse_config_for_modification(resolved->string(), std::move(*text), comments_allowed,
                                       *resolved);
}

Result<bool, std::string> write_edited_config(const fs::path& path, std::string_view new_text,
                                              const ConfigEditRecord& record, bool owner_only,
                                              bool make_backup,
                                              const std::optional<fs::path>& within) {
  auto resolved = resolve_config_path(path);
  if (!resolved) return qx::err(std::move(resolved.error()));
  // The record's text came from the old target, so it says nothing about a new one.
  if (*resolved != record.path) {
    return qx::err("Refusing to modify " + path.string() +
                   " because its symlink target changed after Quorvelantrix read it. Re-run the "
                   "command.");
  }
  // A file missing at read time is expected to be missing still; otherwise the expected content is
  // the text as read, mark included.
  const PreImage pre_image =
      record.exists ? PreImage::expected(record.text) : PreImage::expected(std::nullopt);
  return write_file_safely(path, new_text, pre_image,
                           {.make_backup = make_backup,
                            .owner_only = owner_only,
                            .mode = std::nullopt,
                            .within = within});
}

Result<bool, std::string> write_config_file_within_root(const fs::path& root, const fs::path& path,
                                                        std::string_view new_text,
                                                        const ConfigEditRecord& record,
                                                        bool owner_only, bool make_backup) {
  return write_edited_config(path, new_text, record, owner_only, make_backup, root);
}

Result<std::string, std::string> render_json_config(const ConfigEditRecord& record,
                                                   const nlohmann::json& new_root,
                                                   std::span<const std::string> removed_keys) {
  if (types::trim_white_space(record.text).empty()) return to_pretty_json_line(new_root);
  // `record.root` serves as the old side of the comparison. A caller that edited it instead of a
  // copy would make the changes look like no change.
  return replace_top_level_json_keys(record.text, record.root, new_root, removed_keys);
}

Result<bool, std::string> write_json_config(const fs::path& path, const ConfigEditRecord& record,
                                            const nlohmann::json& new_root,
                                            std::span<const std::string> removed_keys) {
  // Rendering comes first, so a refused edit returns before any file is written.
  auto text = render_json_config(record, new_root, removed_keys);
  if (!text) return qx::err(std::move(text.error()));
  return write_edited_config(path, *text, record, false, true);
}

}  // namespace qx::server::setup
