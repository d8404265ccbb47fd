#include "mcp-server/setup/text_edit/json_layout.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace qx::server::setup {

namespace {

bool line_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// The spaces and tabs before `at` when nothing else stands before it on
// its line; none when something does.
std::optional<std::string> own_line_indentation(std::string_view text, std::size_t at) {
  std::size_t start = at;
  while (start > 0 && line_blank(text[start - 1])) --start;
  if (start > 0 && text[start - 1] != '\n') return std::nullopt;
  return std::string(text.substr(start, at - start));
}

// The line break the file uses and the indentation of its top-level
// members, which is one level's.
JsonLayout file_layout(std::string_view text) {
  JsonLayout layout;
  const std::size_t line_feed = text.find('\n');
  if (line_feed != std::string_view::npos && line_feed > 0 && text[line_feed - 1] == '\r') {
    layout.line_break = "\r\n";
  }
  auto scan = scan_jsonc_top_level(text);
  if (!scan) return layout;
  for (const TopLevelEntry& entry : scan->entries) {
    auto indentation = own_line_indentation(text, entry.key_start);
    if (indentation && !indentation->empty()) {
      layout.unit = std::move(*indentation);
      break;
    }
  }
  return layout;
}

// `value` over several lines, its first line to follow text already on a
// line, the rest starting at `indentation`, each level one unit deeper.
Result<std::string, std::string> block_text(const nlohmann::json& value,
                                            std::string_view indentation,
                                            const JsonLayout& layout) {
  auto pretty = to_pretty_json_line(value);
  if (!pretty) return pretty;
  pretty->pop_back();
  std::string out;
  out.reserve(pretty->size());
  std::size_t start = 0;
  while (start <= pretty->size()) {
    const std::size_t line_feed = pretty->find('\n', start);
    std::string_view line = std::string_view(*pretty).substr(
        start, line_feed == std::string::npos ? std::string::npos : line_feed - start);
    if (start > 0) {
      out += layout.line_break;
      out += indentation;
      // The pretty text indents by two spaces a level; strings hold no
      // raw line break, so every leading space is indentation.
      std::size_t spaces = 0;
      while (spaces < line.size() && line[spaces] == ' ') ++spaces;
      for (std::size_t level = 0; level < spaces / 2; ++level) out += layout.unit;
      line.remove_prefix(spaces);
    }
    out += line;
    if (line_feed == std::string::npos) break;
    start = line_feed + 1;
  }
  return out;
}

namespace {

// `value` on one line, its members and elements parted by `comma` and
// keys by `colon`.
Result<std::string, std::string> inline_text(const nlohmann::json& value, std::string_view colon,
                                             std::string_view comma) {
  if (!value.is_structured() || value.empty()) {
    auto line = to_pretty_json_line(value);
    if (line) line->pop_back();
    return line;
  }
  std::string out(1, value.is_object() ? '{' : '[');
  bool first = true;
  for (const auto& [key, element] : value.items()) {
    if (!first) out += comma;
    first = false;
    if (value.is_object()) {
      auto quoted = inline_text(nlohmann::json(key), colon, comma);
      if (!quoted) return quoted;
      out += *quoted;
      out += colon;
    }
    auto text = inline_text(element, colon, comma);
    if (!text) return text;
    out += *text;
  }
  out += value.is_object() ? '}' : ']';
  return out;
}

// What parts the member's key from its value, when it is plain.
std::string colon_of(std::string_view text, const TopLevelEntry& entry) {
  auto key_end = string_literal_end(text, entry.key_start);
  if (!key_end || *key_end > entry.value_start) return ": ";
  const std::string_view between = text.substr(*key_end, entry.value_start - *key_end);
  const bool plain = std::all_of(between.begin(), between.end(),
                                 [](char c) { return c == ':' || line_blank(c); }) &&
                     std::count(between.begin(), between.end(), ':') == 1;
  return plain ? std::string(between) : std::string(": ");
}

// The layout after the sibling that starts at `last_start`, one of
// `count`, whose members part keys from values by `colon`.
SiblingLayout sibling_layout(std::string_view text, std::size_t last_start, std::size_t count,
                             std::string colon) {
  SiblingLayout sibling;
  sibling.indentation = own_line_indentation(text, last_start);
  std::size_t gap_start = last_start;
  while (gap_start > 0 && line_blank(text[gap_start - 1])) --gap_start;
  sibling.gap = std::string(text.substr(gap_start, last_start - gap_start));
  // A lone sibling tight against its bracket shows no gap of its own; its
  // colon tells whether the file spaces what it parts.
  if (count == 1 && sibling.gap.empty()) sibling.gap = colon.ends_with(' ') ? " " : "";
  sibling.colon = std::move(colon);
  return sibling;
}

}  // namespace

SiblingLayout element_layout(std::string_view text, std::size_t last_start, std::size_t last_end,
                             std::size_t count) {
  // An object element shows the file's colon in its own members; any
  // other shows none, and the common one is taken.
  std::string colon = ": ";
  const std::string_view element = text.substr(last_start, last_end - last_start);
  if (element.starts_with('{')) {
    auto scan = scan_jsonc_top_level(element);
    if (scan && !scan->entries.empty()) colon = colon_of(element, scan->entries.back());
  }
  return sibling_layout(text, last_start, count, std::move(colon));
}

std::string sibling_lead(const SiblingLayout& sibling, const JsonLayout& layout) {
  return sibling.indentation ? layout.line_break + *sibling.indentation : sibling.gap;
}

Result<std::string, std::string> sibling_value_text(const nlohmann::json& value,
                                                    const SiblingLayout& sibling,
                                                    const JsonLayout& layout) {
  if (sibling.indentation) return block_text(value, *sibling.indentation, layout);
  return inline_text(value, sibling.colon, "," + sibling.gap);
}

// Where `key` is new, it goes after the last member in that member's
// layout: on a line of its own at its indentation, or on its line when
// the members share one; the comma after it as the last member's was, the
// closing brace where it stood.
Result<std::string, std::string> insert_member(const std::string& text, const TopLevelScan& scan,
                                               const std::string& key, const nlohmann::json& value,
                                               const JsonLayout& layout) {
  const std::string quoted = nlohmann::json(key).dump();
  std::size_t line_start = scan.close_brace;
  while (line_start > 0 && line_blank(text[line_start - 1])) --line_start;
  const bool brace_alone = line_start > 0 && text[line_start - 1] == '\n';

  if (scan.entries.empty()) {
    auto block = block_text(value, layout.unit, layout);
    if (!block) return block;
    const std::size_t at = brace_alone ? line_start : scan.close_brace;
    std::string out = text.substr(0, at);
    if (!brace_alone) out += layout.line_break;
    out += layout.unit + quoted + ": " + *block + layout.line_break;
    out.append(text, at);
    return out;
  }

  const TopLevelEntry& last = scan.entries.back();
  auto after_last = skip_jsonc_trivia(text, last.value_end);
  if (!after_last) return qx::err(std::move(after_last.error()));
  const bool trailing_comma = *after_last < text.size() && text[*after_last] == ',';
  const std::string comma_before = trailing_comma ? "" : ",";
  const std::string comma_after = trailing_comma ? "," : "";
  const SiblingLayout sibling =
      sibling_layout(text, last.key_start, scan.entries.size(), colon_of(text, last));
  auto value_text = sibling_value_text(value, sibling, layout);
  if (!value_text) return value_text;

  std::size_t at = trailing_comma ? *after_last + 1 : last.value_end;
  std::string member = quoted + sibling.colon + *value_text + comma_after;
  if (sibling.indentation && brace_alone) {
    at = line_start;
    member = *sibling.indentation + member + layout.line_break;
  } else {
    member = sibling_lead(sibling, layout) + member;
  }
  // Without a trailing comma the one added goes right after the last
  // value, ahead of whatever space or comment follows it.
  std::string out = text.substr(0, last.value_end) + comma_before;
  out.append(text, last.value_end, at - last.value_end);
  out += member;
  out.append(text, at);
  return out;
}

}  // namespace qx::server::setup
