// Editors keep their settings in JSON that people edit by hand: comments,
// trailing commas, a byte-order mark, a layout they care about. This reads
// such text leniently and changes its top-level members in place, so an
// edit touches only the bytes of the members it changes; an edit that would
// have to destroy a comment is refused rather than made.
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/result.hpp"

namespace qx::server::setup {

inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The text of a JSON file written afresh: two spaces a level, members in
// byte order, only the escapes JSON requires, one final line feed.
Result<std::string, std::string> to_pretty_json_line(const nlohmann::json& value);

// Strict JSON first; else comments and trailing commas are dropped and the
// rest read strictly. A leading byte-order mark is ignored.
Result<nlohmann::json, std::string> parse_json_like(std::string_view text);

// Why a strict reader refuses the text (a comment, a trailing comma: what
// parse_json_like forgives), or none where it is strict JSON. A leading
// byte-order mark is ignored, as parse_json_like ignores it.
std::optional<std::string> strict_json_fault(std::string_view text);

// The text without its comments, line breaks kept so that positions in
// later errors still name the user's lines.
Result<std::string, std::string> strip_json_comments(std::string_view text);

// The first offset at or after `offset` that is neither white space nor
// inside a comment; the text's length when none is left.
Result<std::size_t, std::string> skip_jsonc_trivia(std::string_view text, std::size_t offset);

// Offset just past the string literal whose opening quote is at `open`.
Result<std::size_t, std::string> string_literal_end(std::string_view text, std::size_t open);

// Whether a comment begins in [start, end) outside string literals.
Result<bool, std::string> span_has_comment(std::string_view text, std::size_t start,
                                           std::size_t end);

struct TopLevelEntry {
  std::string key;
  std::size_t key_start = 0;    // the key's opening quote
  std::size_t value_start = 0;  // first byte of the value
  std::size_t value_end = 0;    // just past its last byte
};

struct TopLevelScan {
  std::vector<TopLevelEntry> entries;  // in text order
  std::size_t close_brace = 0;
};

Result<TopLevelScan, std::string> scan_jsonc_top_level(std::string_view text);

// `text` as read, `old_root` what parse_json_like made of it, `new_root` the
// caller's edited copy. Members whose value is unchanged are left as they
// are written; a changed object or array that has members before and after
// is edited in place, so that whatever stays inside it, at any depth, keeps
// its bytes (array elements kept are found by value, in order); a member
// `new_root` lacks goes only when it is listed in `removable_keys`. What is
// added looks like what stands beside it: a new member takes the last
// member's indentation, line and comma style, the closing brace stays where
// it was, and a value over several lines is indented one step of the
// file's own (its top-level members' indentation) a level, with the file's
// line break.
Result<std::string, std::string> replace_top_level_json_keys(
    std::string_view text, const nlohmann::json& old_root, const nlohmann::json& new_root,
    std::span<const std::string> removable_keys = {});

}  // namespace qx::server::setup
