/*
 * Turns a capsule into one Markdown document meant to be read as a prompt, and builds the one-line
 * header that describes it. The document runs in a fixed order: title, summary, recommended first
 * actions, full sections, then a short index of reference sections. Sections with neither items
 * nor chunks are left out, and the rest go to exactly one of the two groups by their id. Text
 * passes through BootstrapLines, which owns the line breaks, while per-section limits keep long
 * lists and long entries short. The header counts sections with the same test as the document, so
 * the two agree.
 */
#include "mcp-tools/domains/capsule/text_bootstrap.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "mcp-tools/domains/capsule/text_helpers.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

// How many entries of a section are written, and how many characters the text of one entry may
// take.
struct BootstrapSectionLimits {
  std::size_t items;
  std::size_t chars;
};

// These lists steer both grouping and size. The reference ids decide which sections are only
// indexed; the long and medium ids decide the limits. An id in none of them is still written in
// full form, with the smallest limits.
constexpr std::array<std::string_view, 6> kBootstrapLongSections = {
    "docs", "plans", "skills", "lessons", "diagrams", "decisions"};
constexpr std::array<std::string_view, 6> kBootstrapMediumSections = {
    "tasks", "todos", "reminders", "preferences", "memory_events", "session_snapshots"};
constexpr std::array<std::string_view, 4> kBootstrapReferenceSections = {
    "file_catalog", "code_chunks", "graph", "vexal"};
// The order is the priority: the first key with usable text wins, so an item with both "name" and
// "title" is labelled by its title.
constexpr std::array<std::string_view, 6> kBootstrapLabelKeys = {
    "title", "name", "summary", "headline", "objective", "question"};
constexpr std::array<std::string_view, 8> kBootstrapTextKeys = {
    "content", "details", "description", "instruction", "body", "answer", "rationale", "preview"};
constexpr std::size_t kBootstrapLabelChars = 200;

template <std::size_t N>
bool bootstrap_is_one_of(std::string_view id, const std::array<std::string_view, N>& ids) {
  for (const std::string_view candidate : ids) {
    if (candidate == id) return true;
  }
  return false;
}

// For example, "docs" gets 25 entries of 600 characters, "tasks" 12 of 350, and an unlisted id 6
// of 250.
BootstrapSectionLimits bootstrap_limits_of(std::string_view id) {
  if (bootstrap_is_one_of(id, kBootstrapLongSections)) return {25, 600};
  if (bootstrap_is_one_of(id, kBootstrapMediumSections)) return {12, 350};
  return {6, 250};
}

// An absent item count is taken as zero, so a section with chunk ids but no count still has
// content.
bool bootstrap_has_content(const client::SablecrateSection& section) {
  return section.item_count.value_or(0) > 0 || !section.chunk_ids.empty();
}

bool bootstrap_is_main(const client::SablecrateSection& section) {
  return bootstrap_has_content(section) &&
         !bootstrap_is_one_of(section.id, kBootstrapReferenceSections);
}

bool bootstrap_is_reference(const client::SablecrateSection& section) {
  return bootstrap_has_content(section) &&
         bootstrap_is_one_of(section.id, kBootstrapReferenceSections);
}

// The view points into the section, which must outlive it. A blank title falls back to the id.
std::string_view bootstrap_title_of(const client::SablecrateSection& section) {
  const std::string_view title = types::trim_white_space(section.title);
  return title.empty() ? std::string_view(section.id) : title;
}

// The first of `keys` whose value is a string that is not blank.
template <std::size_t N>
const std::string* bootstrap_first_text(const nlohmann::json& item,
                                        const std::array<std::string_view, N>& keys) {
  for (const std::string_view key : keys) {
    const std::string* text = types::json_string_member(item, key);
    if (text != nullptr && !types::trim_white_space(*text).empty()) return text;
  }
  return nullptr;
}

struct BootstrapEntry {
  std::optional<std::string> label;
  std::optional<std::string> text;
};

// Label and text are looked up independently, so an entry may have either or both. Only when both
// are missing is the whole item written as JSON, so an entry is never empty of both.
BootstrapEntry bootstrap_entry_of(const nlohmann::json& item, std::size_t char_limit) {
  BootstrapEntry entry;
  if (const std::string* label = bootstrap_first_text(item, kBootstrapLabelKeys)) {
    // One character past the limit tells whether the label must be cut.
    std::string words = types::collapse_whitespace_prefix(*label, kBootstrapLabelChars + 1);
    // With the limit at 200, up to 201 characters are collected. A count of 201 means there is
    // more, so 199 are kept and the ellipsis makes 200; a label of exactly 200 is left whole.
    if (types::count_scalar_values(words) > kBootstrapLabelChars) {
      words = types::take_first_chars(words, kBootstrapLabelChars - 1);
      words += "\u2026";
    }
    entry.label = std::move(words);
  }
  if (const std::string* text = bootstrap_first_text(item, kBootstrapTextKeys)) {
    entry.text = shorten_text(*text, char_limit);
  }
  if (!entry.label && !entry.text) {
    // The replace handler matters: by default dump throws on invalid UTF-8, and one bad string
    // would then lose the whole document.
    entry.text = shorten_text(item.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                              char_limit);
  }
  return entry;
}

// The section's `items` array, else its `preview` array, inside a `data`
// object with members.
const nlohmann::json* bootstrap_items_of(const client::SablecrateSection& section) {
  if (!section.data) return nullptr;
  const nlohmann::json& data = section.data->get();
  if (!data.is_object() || data.empty()) return nullptr;
  for (const std::string_view key : {std::string_view("items"), std::string_view("preview")}) {
    const nlohmann::json* list = types::json_member(data, key);
    // An array is taken even when it is empty, so an empty "items" is not replaced by "preview". A
    // value of another type is passed over.
    if (list != nullptr && list->is_array()) return list;
  }
  return nullptr;
}

// Collects lines and writes the break before each line except the first, so a caller never adds
// one itself. Adding "# A", a blank and "B" gives "# A", an empty line and "B".
class BootstrapLines {
 public:
  void add(std::string_view line) {
    if (!first_) out_ += '\n';
    first_ = false;
    out_ += line;
  }
  void blank() { add({}); }
  // Blocks end with a blank line, so the trailing white space is cut and a single newline put
  // back. It can be called only on an rvalue because it moves the text out and leaves the object
  // spent.
  std::string finish() && {
    out_.resize(types::trim_white_space_end(out_).size());
    out_ += '\n';
    return std::move(out_);
  }

 private:
  std::string out_;
  // Kept apart from out_ because an empty first line would leave out_ empty too.
  bool first_ = true;
};

// Writes the heading, then whatever exists of the summary, the counts and the entries, each
// followed by a blank line. A section without a usable item list ends after its counts.
void bootstrap_add_section(BootstrapLines& lines, const client::SablecrateSection& section) {
  lines.add("### " + std::string(bootstrap_title_of(section)));
  lines.blank();
  if (const std::string_view summary = types::trim_white_space(section.summary); !summary.empty()) {
    lines.add(summary);
    lines.blank();
  }
  std::string counts;
  if (section.item_count) counts = "Items: " + std::to_string(*section.item_count);
  if (!section.chunk_ids.empty()) {
    if (!counts.empty()) counts += "  \u00b7  ";
    counts += "Chunks: " + std::to_string(section.chunk_ids.size());
  }
  if (!counts.empty()) {
    lines.add(counts);
    lines.blank();
  }
  const nlohmann::json* items = bootstrap_items_of(section);
  if (items == nullptr) return;
  const BootstrapSectionLimits limits = bootstrap_limits_of(section.id);
  std::size_t entries = 0;
  for (const nlohmann::json& item : *items) {
    if (entries == limits.items) break;
    // Items that are not objects are skipped without using up the limit, so the limit counts
    // entries written, not array positions.
    if (!item.is_object()) continue;
    const BootstrapEntry entry = bootstrap_entry_of(item, limits.chars);
    ++entries;
    if (entry.label) {
      lines.add("#### " + *entry.label);
      lines.blank();
    }
    if (entry.text) {
      lines.add(*entry.text);
      lines.blank();
    }
  }
  // The remainder is taken from the declared count, not the array length: a "docs" section that
  // declares 40 items and shows 25 says 15 more. With no entries written the note is omitted, as
  // the counts line already gives the total.
  if (entries > 0 && section.item_count && *section.item_count > entries) {
    lines.add("_\u2026" + std::to_string(*section.item_count - entries) +
              " more \u2014 fetch the full capsule via the share link or curl to see all items._");
    lines.blank();
  }
}

}  // namespace

// The title is the capsule's name, or its id when the name is missing or blank. The views and JSON
// pointers used below refer into the capsule, so it must stay unchanged throughout.
std::string render_bootstrap_prompt(const client::SablecrateResponse& capsule) {
  BootstrapLines lines;
  const std::string_view name =
      capsule.name ? types::trim_white_space(*capsule.name) : std::string_view();
  lines.add("# " + std::string(name.empty() ? std::string_view(capsule.capsule_id) : name));
  lines.blank();

  const nlohmann::json* top = nullptr;
  const nlohmann::json* overview = nullptr;
  if (capsule.bootstrap && capsule.bootstrap->get().is_object() &&
      !capsule.bootstrap->get().empty()) {
    top = &capsule.bootstrap->get();
    overview = types::json_member(*top, "llm_overview");
    if (overview != nullptr && !overview->is_object()) overview = nullptr;
  }
  // Looks in llm_overview first and then in the bootstrap object itself. The type test is part of
  // the search, so a member of the wrong type in the overview does not hide a good one at the top.
  const auto pick = [&](std::string_view key, auto wanted) -> const nlohmann::json* {
    for (const nlohmann::json* source : {overview, top}) {
      if (source == nullptr) continue;
      const nlohmann::json* m = types::json_member(*source, key);
      if (m != nullptr && wanted(*m)) return m;
    }
    return nullptr;
  };

  if (const nlohmann::json* summary =
          pick("summary", [](const nlohmann::json& m) { return m.is_string(); })) {
    const std::string_view text = types::trim_white_space(summary->get_ref<const std::string&>());
    // The search accepts any string, so a blank summary in the overview is the one picked; the
    // block is then omitted rather than taken from the top level.
    if (!text.empty()) {
      lines.add("## Summary");
      lines.blank();
      lines.add(text);
      lines.blank();
    }
  }

  if (const nlohmann::json* actions =
          pick("recommended_first_actions", [](const nlohmann::json& m) { return m.is_array(); })) {
    std::size_t number = 0;
    for (const nlohmann::json& action : *actions) {
      if (!action.is_string()) continue;
      const std::string_view text = types::trim_white_space(action.get_ref<const std::string&>());
      if (text.empty()) continue;
      // The heading waits for the first usable action, so a list with none leaves no bare heading.
      // Numbers count only the kept actions: "a", 5, " " and "b" come out as 1. a and 2. b.
      if (number == 0) {
        lines.add("## Recommended First Actions");
        lines.blank();
      }
      lines.add(std::to_string(++number) + ". " + std::string(text));
    }
    if (number > 0) lines.blank();
  }

  // Main and reference sections take two passes over the same list, which puts all full sections
  // before the index while keeping the capsule's order within each group.
  bool any_main = false;
  for (const auto& section : capsule.sections) {
    if (!bootstrap_is_main(section)) continue;
    if (!any_main) {
      lines.add("## Sections");
      lines.blank();
      any_main = true;
    }
    bootstrap_add_section(lines, section);
  }

  bool any_reference = false;
  for (const auto& section : capsule.sections) {
    if (!bootstrap_is_reference(section)) continue;
    if (!any_reference) {
      lines.add("## Index summary");
      lines.blank();
      any_reference = true;
    }
    std::string line = "- **" + std::string(bootstrap_title_of(section)) + "** \u2014 ";
    bool first = true;
    // The content test guarantees at least one of the two counts, so the dash is always followed
    // by something, such as "12 items, 3 chunks".
    if (section.item_count.value_or(0) > 0) {
      line += std::to_string(*section.item_count) + " items";
      first = false;
    }
    if (!section.chunk_ids.empty()) {
      if (!first) line += ", ";
      line += std::to_string(section.chunk_ids.size()) + " chunks";
    }
    lines.add(line);
  }
  if (any_reference) lines.blank();

  return std::move(lines).finish();
}

// Takes the finished document so that its size can be measured. Reference sections are not in the
// section count.
std::string render_bootstrap_header(const client::SablecrateResponse& capsule,
                                    std::string_view document) {
  std::size_t main_sections = 0;
  for (const auto& section : capsule.sections) {
    if (bootstrap_is_main(section)) ++main_sections;
  }
  // Counts Unicode scalar values, not bytes, so accented text is not overstated. The token figure
  // is a rough quarter of it, rounded down: 1003 characters give ~250 tokens.
  const std::size_t chars = types::count_scalar_values(document);
  std::string out = "\u2713 bootstrap prompt";
  if (!capsule.capsule_id.empty()) out += " \u00b7 id=" + capsule.capsule_id;
  out += " \u00b7 " + std::to_string(main_sections) + " sections";
  out += " \u00b7 ~" + std::to_string(chars / 4) + " tokens";
  out += " \u00b7 " + std::to_string(chars) + " chars";
  return out;
}

}  // namespace qx::tools
