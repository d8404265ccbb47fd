/*
 * Finds, judges, replaces and stamps the managed block inside a rules text, working on strings
 * alone. A merge locates the block, refuses one that is unclosed or not recognised as ours, and
 * splices the new block between the untouched text before and after it. For Cursor rules the merge
 * runs on the part behind the front matter. Inserting a hash marker does not look for an old one,
 * so stripping has to come first.
 */
#include "mcp-server/setup/rules/rules_blocks.hpp"

#include <algorithm>

#include "mcp-types/teaching/rules_hash.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::setup {

namespace {

// Holds no hash value, so a block stamped with another fingerprint is still recognised as ours.
constexpr std::string_view kRulesHashProbe = "<!-- quorvelantrix-rules-hash:";
constexpr std::string_view kUnclosedRulesMessage =
    "Refusing to modify rules with an opening Quorvelantrix marker but no closing marker";
constexpr std::string_view kForeignRulesMessage =
    "Refusing to modify a <quorvelantrix> rules block without a recognized Quorvelantrix "
    "ownership marker";

bool block_text_has(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Some line of the block, leading white space removed, starts with `head`.
bool some_line_starts_with(std::string_view block, std::string_view head) {
  std::size_t at = 0;
  // The bound includes the size, so an empty last line is tested too; find and substr both accept
  // that offset.
  while (at <= block.size()) {
    std::size_t nl = block.find('\n', at);
    std::string_view line = block.substr(at, nl == std::string_view::npos ? block.npos : nl - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (types::trim_white_space_start(line).starts_with(head)) return true;
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return false;
}

// Searches back from the character before pos, so a newline at pos itself is not taken as the
// start. With the only newline at offset 2, position 4 gives 3.
std::size_t rules_line_start(std::string_view text, std::size_t pos) {
  const std::size_t nl = text.rfind('\n', pos == 0 ? 0 : pos - 1);
  return (pos == 0 || nl == std::string_view::npos) ? 0 : nl + 1;
}

// A marker's line prefix that may stay in front of it: blanks, or one "#"
// (how a block inside YAML comments keeps every line a comment).
bool is_marker_line_prefix(std::string_view prefix) {
  const std::string_view trimmed = types::trim_white_space(prefix);
  return trimmed.empty() || trimmed == "#";
}

void drop_rules_leading_break(std::string_view& text) {
  if (text.starts_with("\r\n")) {
    text.remove_prefix(2);
  } else if (text.starts_with('\n') || text.starts_with('\r')) {
    text.remove_prefix(1);
  }
}

void drop_rules_trailing_break(std::string_view& text) {
  if (text.ends_with("\r\n")) {
    text.remove_suffix(2);
  } else if (text.ends_with('\n') || text.ends_with('\r')) {
    text.remove_suffix(1);
  }
}

bool is_rules_line_break(char c) { return c == '\n' || c == '\r'; }

}  // namespace

// Looks at the first opening marker of either style. An opening marker at offset 2 and its
// 16-character closing marker at offset 20 give the range 2 to 36.
std::optional<BlockRange> find_managed_block(std::string_view text) {
  const std::size_t current = text.find(kRulesOpenMarker);
  const std::size_t legacy = text.find(kLegacyRulesOpenMarker);
  if (current == std::string_view::npos && legacy == std::string_view::npos) return std::nullopt;
  // npos is the largest value of its type, so this one comparison also covers the case where one
  // style is missing.
  const bool current_first = current < legacy;
  const std::size_t start = current_first ? current : legacy;
  const std::size_t from =
      start + (current_first ? kRulesOpenMarker.size() : kLegacyRulesOpenMarker.size());
  const std::string_view same = current_first ? kRulesCloseMarker : kLegacyRulesCloseMarker;
  const std::string_view other = current_first ? kLegacyRulesCloseMarker : kRulesCloseMarker;
  if (std::size_t at = text.find(same, from); at != std::string_view::npos) {
    return BlockRange{start, at + same.size()};
  }
  // The other style's closing marker counts only when the matching one does not occur in the rest
  // of the text.
  if (std::size_t at = text.find(other, from); at != std::string_view::npos) {
    return BlockRange{start, at + other.size()};
  }
  // Without a closing marker the range runs to the end and may take in the user's own text, so a
  // caller has to test block_is_closed before replacing it.
  return BlockRange{start, text.size()};
}

// One hash or legacy marker is enough. Without them all four older signs must be present, because
// a single heading could be the user's own.
bool is_owned_rules_block(std::string_view block) {
  if (block_text_has(block, kRulesHashProbe) || block_text_has(block, kLegacyRulesOpenMarker) ||
      block_text_has(block, kLegacyRulesCloseMarker)) {
    return true;
  }
  // Blocks written before any of those markers existed.
  return block_text_has(block, "# Quorvelantrix Rules") &&
         block_text_has(block, "MANDATORY STARTUP:") &&
         some_line_starts_with(block, "# Workspace: ") &&
         some_line_starts_with(block, "# Workspace ID: ");
}

bool block_is_closed(std::string_view block) {
  return block_text_has(block, kRulesCloseMarker) || block_text_has(block, kLegacyRulesCloseMarker);
}

bool has_owned_managed_block(std::string_view text) {
  auto range = find_managed_block(text);
  if (!range) return false;
  const std::string_view block = text.substr(range->start, range->end - range->start);
  return block_is_closed(block) && is_owned_rules_block(block);
}

// An empty text becomes the block alone, and a text without a block gets the new one in front,
// followed by a blank line. Otherwise the old block is replaced where it stands.
Result<std::string, std::string> merge_managed_block(std::string_view existing,
                                                     std::string_view block) {
  if (existing.empty()) return std::string(block);
  auto range = find_managed_block(existing);
  if (!range) {
    std::string out(block);
    out += "\n\n";
    out += existing;
    return out;
  }
  const std::string_view old = existing.substr(range->start, range->end - range->start);
  // Replacing an unclosed block would delete whatever the user wrote after the opening marker.
  if (!block_is_closed(old)) return err(std::string(kUnclosedRulesMessage));
  if (!is_owned_rules_block(old)) return err(std::string(kForeignRulesMessage));

  const std::string_view before = existing.substr(0, range->start);
  const std::string_view after = existing.substr(range->end);
  std::string_view fresh = block;
  // The lead-in (a Windsurf trigger front matter, the "# " of the Aider
  // fragment) is kept once however often the file is rewritten.
  if (std::size_t open = fresh.find(kRulesOpenMarker); open != 0 && open != fresh.npos) {
    const std::string_view lead_in = fresh.substr(0, open);
    // When the text before the old block already ends in "# " and the new block starts with "# ",
    // the new one loses its copy; otherwise the line would grow to "# # " on a rewrite.
    if (before.ends_with(lead_in)) fresh.remove_prefix(open);
  }
  // The old range stops at the markers, so the breaks around it stay in the user's text. Dropping
  // one break of the new block at each such seam keeps repeated merges from adding empty lines.
  if (!before.empty() && is_rules_line_break(before.back())) drop_rules_leading_break(fresh);
  if (!after.empty() && is_rules_line_break(after.front())) drop_rules_trailing_break(fresh);
  std::string out;
  out.reserve(before.size() + fresh.size() + after.size());
  out.append(before).append(fresh).append(after);
  return out;
}

// Both parts are views into the given text, which must outlive them. With "---" lines at offsets 0
// and 9 and two newlines after the second, the front matter is the first 14 bytes.
std::optional<FrontMatterSplit> split_frontmatter(std::string_view text) {
  auto line_at = [&](std::size_t at) {
    const std::size_t nl = text.find('\n', at);
    return std::pair{text.substr(at, nl == text.npos ? text.npos : nl - at),
                     nl == text.npos ? text.size() : nl + 1};
  };
  auto [first, next] = line_at(0);
  // White space is forgiven at the end of the line, which covers CR LF files, but not in front of
  // the dashes.
  if (types::trim_white_space_end(first) != "---") return std::nullopt;
  std::size_t at = next;
  while (at < text.size()) {
    auto [line, after] = line_at(at);
    if (types::trim_white_space_end(line) == "---") {
      std::size_t end = at + line.size();
      while (end < text.size() && is_rules_line_break(text[end])) ++end;
      return FrontMatterSplit{text.substr(0, end), text.substr(end)};
    }
    at = after;
  }
  // Front matter that is opened and not closed counts as none.
  return std::nullopt;
}

// A file named just ".mdc" does not count, because std::filesystem sees no extension in it.
bool is_cursor_rule_path(const std::filesystem::path& path) {
  return types::ascii_lowercase(path.filename().extension().string()) == ".mdc";
}

Result<std::string, std::string> merge_rules_for_path(const std::filesystem::path& path,
                                                      std::string_view existing,
                                                      std::string_view block) {
  if (!is_cursor_rule_path(path)) return merge_managed_block(existing, block);
  // Merging the body alone places a new block behind the front matter, which has to stay at the
  // top of the file.
  if (auto split = split_frontmatter(existing)) {
    auto merged = merge_managed_block(split->body, block);
    if (!merged) return merged;
    return std::string(split->front_matter) + *merged;
  }
  auto merged = merge_managed_block(existing, block);
  if (!merged) return merged;
  return std::string(kCursorFrontMatter) + *merged;
}

// Handles the first marker found. A text with no marker, or with one that is not closed, comes
// back unchanged.
std::string strip_rules_hash_marker(std::string_view block) {
  const std::size_t at = block.find(types::RULES_HASH_MARKER_OPEN);
  if (at == std::string_view::npos) return std::string(block);
  const std::size_t close =
      block.find(types::RULES_HASH_MARKER_CLOSE, at + types::RULES_HASH_MARKER_OPEN.size());
  if (close == std::string_view::npos) return std::string(block);
  const std::size_t marker_end = close + types::RULES_HASH_MARKER_CLOSE.size();
  const std::size_t line_start = rules_line_start(block, at);
  const std::size_t nl = block.find('\n', marker_end);
  const std::size_t line_end = nl == std::string_view::npos ? block.size() : nl;
  const bool alone =
      is_marker_line_prefix(block.substr(line_start, at - line_start)) &&
      types::trim_white_space(block.substr(marker_end, line_end - marker_end)).empty();
  std::string out(block);
  // On a line of its own the marker goes together with its prefix and newline, so no blank or bare
  // "#" line is left; otherwise the rest of the line stays.
  if (alone) {
    out.erase(line_start, (nl == std::string_view::npos ? block.size() : nl + 1) - line_start);
  } else {
    out.erase(at, marker_end - at);
  }
  return out;
}

// Puts the marker on the line after the opening marker and repeats that line's prefix. With "# "
// in front, the opening marker starts at 2 and ends at 17, the text is split after the newline at
// 18, and the new line starts with "# " as well.
std::string insert_rules_hash_marker(std::string_view block, std::string_view fingerprint) {
  const std::size_t open = block.find(kRulesOpenMarker);
  if (open == std::string_view::npos) return std::string(block);
  std::string_view prefix =
      block.substr(rules_line_start(block, open), open - rules_line_start(block, open));
  if (!is_marker_line_prefix(prefix)) prefix = {};
  std::size_t split = open + kRulesOpenMarker.size();
  const bool broken = split < block.size() && block[split] == '\n';
  if (broken) ++split;
  std::string out(block.substr(0, split));
  if (!broken) out.push_back('\n');
  out.append(prefix)
      .append(types::format_rules_hash_marker(fingerprint))
      .append(block.substr(split));
  return out;
}

}  // namespace qx::server::setup
