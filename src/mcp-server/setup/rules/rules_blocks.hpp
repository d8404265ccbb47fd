// The text layer under every rules writer, remover and checker: the one
// delimited region of a user's rules file that the system owns (the managed
// block), whether a block found there is ours, merging a new block in while
// keeping every other byte of the user's text, the front matter of Cursor
// rules, and the rules-hash marker line inside a block. Pure; no files.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "mcp-types/result.hpp"

namespace qx::server::setup {

inline constexpr std::string_view kRulesOpenMarker = "<quorvelantrix>";
inline constexpr std::string_view kRulesCloseMarker = "</quorvelantrix>";
// Written by earlier versions; still found, replaced and removed.
inline constexpr std::string_view kLegacyRulesOpenMarker = "<!-- BEGIN Quorvelantrix -->";
inline constexpr std::string_view kLegacyRulesCloseMarker = "<!-- END Quorvelantrix -->";

// Put in front of a Cursor .mdc rule that has no front matter of its own.
inline constexpr std::string_view kCursorFrontMatter =
    "---\ndescription: Quorvelantrix - persistent memory, plans, tasks, lessons, docs, media, and "
    "code search. Always on.\nalwaysApply: true\n---\n\n";

// Offsets into a text: the opening marker, and just past the closing marker
// (the text's length for an unclosed block).
struct BlockRange {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const BlockRange&, const BlockRange&) = default;
};

std::optional<BlockRange> find_managed_block(std::string_view text);
bool is_owned_rules_block(std::string_view block);
// A closed block of ours (not: no block, an unclosed one, a foreign one).
bool has_owned_managed_block(std::string_view text);
// Whether a block's text holds a closing marker of either style.
bool block_is_closed(std::string_view block);

Result<std::string, std::string> merge_managed_block(std::string_view existing,
                                                     std::string_view block);

struct FrontMatterSplit {
  std::string_view front_matter;  // with the line breaks that follow it
  std::string_view body;
};
std::optional<FrontMatterSplit> split_frontmatter(std::string_view text);

// True for a file name whose extension is "mdc" in any letter case.
bool is_cursor_rule_path(const std::filesystem::path& path);

// merge_managed_block, with a Cursor rule's front matter kept (or, when it
// has none, ours put in front).
Result<std::string, std::string> merge_rules_for_path(const std::filesystem::path& path,
                                                      std::string_view existing,
                                                      std::string_view block);

std::string strip_rules_hash_marker(std::string_view block);
std::string insert_rules_hash_marker(std::string_view block, std::string_view fingerprint);

}  // namespace qx::server::setup
