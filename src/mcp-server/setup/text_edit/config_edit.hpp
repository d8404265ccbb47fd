// The edit cycle of a JSON configuration: read and parse it, let the
// caller edit the parsed document (the comment-keeping text edit turns that
// back into text), then write the text against exactly what was read.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/result.hpp"

namespace qx::server::setup {

// What a JSON configuration held when it was read for an edit; its text is
// the pre-image the edit is written against.
struct ConfigEditRecord {
  std::string text;  // as read, byte-order mark included; empty when missing
  std::filesystem::path path;
  nlohmann::json root = nlohmann::json::object();
  bool exists = false;
  // A mark or comments/trailing commas in a file not declared to allow them.
  bool not_plain_json = false;
};

// How the reader's refusal of a top level that is not an object ends.
inline constexpr std::string_view kNotAnObjectRefusal = ": expected a JSON object at the top level.";

Result<ConfigEditRecord, std::string> read_config_for_edit(const std::filesystem::path& path,
                                                           bool comments_allowed);
Result<ConfigEditRecord, std::string> parse_config_for_modification(
    std::string_view display_path, std::string text, bool comments_allowed,
    const std::filesystem::path& path);
// Writes `new_text` against the record's text, refusing when the link the
// record was read through now leads elsewhere.
Result<bool, std::string> write_edited_config(
    const std::filesystem::path& path, std::string_view new_text, const ConfigEditRecord& record,
    bool owner_only, bool make_backup,
    const std::optional<std::filesystem::path>& within = std::nullopt);

// write_edited_config for a file that must stay inside `root` (a project's
// files, the user's state folder): the target is judged where its links,
// the file's own and its folders', lead, so a cloned checkout whose CLAUDE.md
// points at ~/.bashrc cannot make setup edit that. The judgement is the
// safe editor's, made on the folders the write then happens in.
Result<bool, std::string> write_config_file_within_root(const std::filesystem::path& root,
                                                        const std::filesystem::path& path,
                                                        std::string_view new_text,
                                                        const ConfigEditRecord& record,
                                                        bool owner_only, bool make_backup);

// The text write_json_config would write for `new_root`, without writing.
Result<std::string, std::string> render_json_config(const ConfigEditRecord& record,
                                                   const nlohmann::json& new_root,
                                                   std::span<const std::string> removed_keys = {});

// An edited root back into the file: blank text is written afresh, else
// only the top-level values that changed are replaced in the text as read
// (and the `removed_keys` deleted), with the recovery backup kept.
Result<bool, std::string> write_json_config(const std::filesystem::path& path,
                                            const ConfigEditRecord& record,
                                            const nlohmann::json& new_root,
                                            std::span<const std::string> removed_keys = {});

}  // namespace qx::server::setup
