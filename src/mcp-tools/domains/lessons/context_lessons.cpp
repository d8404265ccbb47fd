/*
 * Turns preference items, lessons and matched skills into the text sections of a context pack.
 * Lesson warnings reach one renderer by two routes: items are parsed as text (title first, then
 * prevention section or body lines, then severity), while typed lessons are copied field by field;
 * both become LessonWarning values for render_lessons_warning. Preferences and skill items are
 * rendered straight from their value and score. The skill_entry functions each read one JSON entry
 * and fall back to fixed words or a default priority when a field is missing or of the wrong kind.
 * Input order is kept, so the caller's ordering decides what survives the caps.
 */
#include "mcp-tools/domains/lessons/context_lessons.hpp"

#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_set>

#include "mcp-client/records/context_nested.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

// Caps preferences and lesson warnings; render_matched_skills has no such count limit, only a
// score floor.
constexpr std::size_t kLessonEntriesShown = 5;
constexpr std::size_t kLessonTextChars = 500;
constexpr std::size_t kCompactSkillChars = 300;
constexpr std::size_t kSkillSummaryChars = 300;
// Scores from this bound up to kSkillMustRunScore are labelled as recommended, and from that
// second bound on as must-run.
constexpr float kSkillShownScore = 0.7F;
constexpr float kSkillMustRunScore = 0.85F;
constexpr std::int64_t kDefaultSkillPriority = 50;
constexpr std::int64_t kHighSkillPriority = 80;

// Two decimals are for display only: a skill score of 0.848 prints as "0.85" but is still labelled
// as recommended, because the bounds are compared with the raw score. Output beyond 63 characters
// is cut by snprintf, which still ends the buffer with a null.
std::string lesson_score_text(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  return buffer;
}

// Bytes outside a to z stay as they are, so multi-byte UTF-8 characters come through whole.
std::string lesson_ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// ASCII lowercasing keeps the byte count, so unequal lengths settle the answer before either text
// is lowercased.
bool same_skill_words(std::string_view a, std::string_view b) {
  return a.size() == b.size() && types::ascii_lowercase(a) == types::ascii_lowercase(b);
}

// Each line of `text` in turn; a final line feed ends the last line.
template <class Visit>
void for_each_lesson_line(std::string_view text, Visit visit) {
  // The visitor returns false to stop early. The text "a\n\nb\n" gives "a", "" and "b", with no
  // extra empty line at the end. A '\r' before the line feed stays in the line, which is why the
  // visitors trim.
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    if (!visit(text.substr(start, end - start))) return;
    if (nl == std::string_view::npos) return;
    start = nl + 1;
  }
}

// No space is needed after the marks, and a line made only of '#' gives an empty view. The result
// points into `line`.
std::string_view without_heading_marks(std::string_view line) {
  const std::size_t first = line.find_first_not_of('#');
  return types::trim_white_space(first == std::string_view::npos ? std::string_view()
                                                                  : line.substr(first));
}

// A blank severity counts as a missing one. Letter case is left alone here, since the two render
// forms want different cases.
std::string severity_word(const std::optional<std::string>& severity) {
  const std::string_view trimmed =
      severity ? types::trim_white_space(*severity) : std::string_view();
  return trimmed.empty() ? std::string("unspecified") : std::string(trimmed);
}

// Strings, floats such as 80.0 and integers above the signed 64-bit maximum all give nullopt,
// leaving the fallback to the caller.
std::optional<std::int64_t> skill_signed_integer(const nlohmann::json& entry,
                                                  std::string_view key) {
  const nlohmann::json* value = types::json_member(entry, key);
  if (value == nullptr) return std::nullopt;
  // The library reports is_number_integer as true for unsigned values too, and parses a plain 7 as
  // unsigned. Those are kept out of this branch so that the range check below sees them.
  if (value->is_number_integer() && !value->is_number_unsigned()) {
    return value->get<std::int64_t>();
  }
  if (value->is_number_unsigned()) {
    const auto u = value->get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(u);
    }
  }
  return std::nullopt;
}

// Missing, non-text and blank members all read as empty. The view points into `entry`, which must
// outlive it.
std::string_view skill_trimmed_text(const nlohmann::json& entry, std::string_view key) {
  const std::string* text = types::json_string_member(entry, key);
  return text == nullptr ? std::string_view() : types::trim_white_space(*text);
}

}  // namespace

// Compact entries begin with a line feed and full ones end with one, so compact output can follow
// directly on other text. Without items the compact form is empty, but the full form still writes
// its header.
std::string render_preferences(ContextItemRefs items, bool compact) {
  std::string out;
  if (!compact) out += "\xF0\x9F\x93\x8C [PREFERENCES] User preferences (High precedence \xE2\x80\x94 MUST FOLLOW):\n";
  std::size_t number = 0;
  for (const client::SmartContextItem& item : items) {
    if (number == kLessonEntriesShown) break;
    ++number;
    // Line feeds inside the value are kept, unlike in lesson_line.
    const std::string text = types::take_first_chars(item.value, kLessonTextChars);
    const std::string score = lesson_score_text(item.score);
    if (compact) {
      out += "\n[PREFERENCE] score=" + score + " " + text;
    } else {
      out += std::to_string(number) + ". [PREFERENCE] " + text + " (score: " + score + ")\n";
    }
  }
  if (!compact) out += "\n";
  return out;
}

// Flattens one warning to a line: title "Check types", body "Run it\nfirst" and id 7 give "Check
// types: Run it first id=7". Only the body is cut and flattened; the title is used as given.
std::string lesson_line(const LessonWarning& warning) {
  std::string line = warning.title;
  std::string body = types::take_first_chars(warning.body, kLessonTextChars);
  for (char& c : body) {
    if (c == '\n') c = ' ';
  }
  const std::string_view shown = types::trim_white_space(body);
  // A lesson that consists of its title alone gets that same text as its body from
  // lesson_warnings_from_items; this test keeps it from being printed twice.
  if (!shown.empty() && shown != types::trim_white_space(warning.title)) {
    line += ": ";
    line += shown;
  }
  if (warning.id) line += " id=" + *warning.id;
  if (warning.superseded) line += " [superseded]";
  return line;
}

std::string render_lessons_warning(std::span<const LessonWarning> warnings, bool compact) {
  if (warnings.empty()) return {};
  std::string out;
  if (!compact) {
    out += "\xF0\x9F\x9A\xA8 [LESSONS_WARNING] Apply these lessons before proceeding; keep them "
           "active for this task.\n";
  }
  std::size_t number = 0;
  for (const LessonWarning& warning : warnings) {
    if (number == kLessonEntriesShown) break;
    ++number;
    const std::string severity = severity_word(warning.severity);
    if (compact) {
      // The relevance field stands on every compact line, with "n/a" when unknown, so the lines
      // keep one shape; the full form leaves it out instead.
      out += "\n[LESSONS_WARNING] severity=" + types::ascii_lowercase(severity) + " relevance=" +
             (warning.relevance ? lesson_score_text(*warning.relevance) : std::string("n/a")) + " " +
             lesson_line(warning);
    } else {
      out += std::to_string(number) + ". [" + lesson_ascii_upper(severity) + "] " +
             lesson_line(warning);
      if (warning.relevance) out += " (relevance: " + lesson_score_text(*warning.relevance) + ")";
      out += "\n";
    }
  }
  if (!compact) out += "\n";
  return out;
}

std::string lesson_warnings_from_items(ContextItemRefs items, bool compact) {
  std::vector<LessonWarning> warnings;
  warnings.reserve(items.size());
  for (const client::SmartContextItem& item : items) {
    LessonWarning warning;
    // Must be set before the body, because lesson_body_lines compares against it to drop the
    // heading line.
    warning.title = lesson_title(item.value);
    if (auto prevention = lesson_prevention_section(item.value)) {
      warning.body = std::move(*prevention);
    } else if (const auto lines = lesson_body_lines(item.value, warning.title); !lines.empty()) {
      for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) warning.body += ' ';
        warning.body += lines[i];
      }
    } else {
      // Reached when the text holds nothing besides its title and severity lines, or is blank.
      warning.body = std::string(types::trim_white_space(item.value));
    }
    warning.severity = lesson_severity(item.value);
    if (item.item_id) warning.id = item.item_id->to_string();
    warning.relevance = item.score;
    warnings.push_back(std::move(warning));
  }
  return render_lessons_warning(warnings, compact);
}

// These warnings carry no id and no relevance. A prevention that is present wins even when blank;
// the trigger stands in only when it is absent.
std::vector<LessonWarning> lesson_warnings_from_lessons(std::span<const client::Lesson> lessons) {
  std::vector<LessonWarning> warnings;
  warnings.reserve(lessons.size());
  for (const client::Lesson& lesson : lessons) {
    LessonWarning warning;
    warning.title = lesson.title.value_or("Untitled");
    warning.body = lesson.prevention ? *lesson.prevention : lesson.trigger.value_or("");
    warning.severity = lesson.severity;
    warnings.push_back(std::move(warning));
  }
  return warnings;
}

std::vector<client::Lesson> keep_high_severity_lessons(std::span<const client::Lesson> lessons) {
  std::vector<client::Lesson> kept;
  for (const client::Lesson& lesson : lessons) {
    if (lesson.severity && (*lesson.severity == "high" || *lesson.severity == "critical")) {
      kept.push_back(lesson);
    }
  }
  return kept;
}

std::string lesson_title(std::string_view text) {
  // The optional tells a text without any non-blank line, which gets the default, from a first
  // line of bare '#' marks, which gives an empty title.
  std::optional<std::string> title;
  for_each_lesson_line(text, [&](std::string_view line) {
    if (types::trim_white_space(line).empty()) return true;
    title = std::string(without_heading_marks(types::trim_white_space(line)));
    return false;
  });
  return title ? *title : std::string("Untitled lesson");
}

// The views point into `text`, which must outlive them. `title` should be what lesson_title
// returned for the same text, since the comparison is exact.
std::vector<std::string_view> lesson_body_lines(std::string_view text, std::string_view title) {
  std::vector<std::string_view> lines;
  for_each_lesson_line(text, [&](std::string_view raw) {
    const std::string_view line = types::trim_white_space(raw);
    if (line.empty()) return true;
    if (types::ascii_lowercase(line).starts_with("**severity")) return true;
    // Applies only until a line has been kept, so a later repetition of the title stays in the
    // body.
    if (lines.empty() && without_heading_marks(line) == title) return true;
    lines.push_back(line);
    return true;
  });
  return lines;
}

// For "**Severity:** High" the search ends after "severity", the loop skips ":** " and the word
// read is "high". Only the first occurrence counts: "severity is unclear" yields "is" and so
// nullopt, whatever follows later.
std::optional<std::string> lesson_severity(std::string_view text) {
  const std::string lowered = types::ascii_lowercase(text);
  std::size_t at = lowered.find("severity");
  if (at == std::string::npos) return std::nullopt;
  at += std::string_view("severity").size();
  while (at < lowered.size() && std::string_view("*: =").find(lowered[at]) != std::string_view::npos) {
    ++at;
  }
  std::size_t end = at;
  while (end < lowered.size() && lowered[end] >= 'a' && lowered[end] <= 'z') ++end;
  // The whole run of letters must match, so "highest" is not taken for "high".
  const std::string word = lowered.substr(at, end - at);
  if (word == "low" || word == "medium" || word == "high" || word == "critical") return word;
  return std::nullopt;
}

std::optional<std::string> lesson_prevention_section(std::string_view text) {
  constexpr std::string_view kHeading = "### Prevention";
  const std::size_t at = text.find(kHeading);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + kHeading.size());
  // The leading line feed and the space after three marks matter: a "#### " subheading stays
  // inside the section, and so does a "## " heading.
  if (const std::size_t next = rest.find("\n### "); next != std::string_view::npos) {
    rest = rest.substr(0, next);
  }
  const std::string_view section = types::trim_white_space(rest);
  // A heading with nothing under it counts as no section, so callers go on to their next source.
  if (section.empty()) return std::nullopt;
  return std::string(section);
}

// "[SKILL: deploy ] steps" gives "deploy". Only the first marker is tried; if it is unclosed or
// blank the item counts as unnamed.
std::optional<std::string> skill_name(std::string_view text) {
  constexpr std::string_view kOpen = "[SKILL:";
  const std::size_t open = text.find(kOpen);
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t start = open + kOpen.size();
  const std::size_t close = text.find(']', start);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view name = types::trim_white_space(text.substr(start, close - start));
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

std::string render_matched_skills(ContextItemRefs items, bool compact) {
  std::unordered_set<std::string> taken;
  // Entries are gathered first and the header is added last, so filtering out every item gives an
  // empty text instead of a lone header.
  std::string entries;
  std::size_t number = 0;
  for (const client::SmartContextItem& item : items) {
    // Tested before the name is recorded, so a copy with too low a score cannot claim the name and
    // hide a better one.
    if (item.score < kSkillShownScore) continue;
    const std::optional<std::string> name = skill_name(item.value);
    // The first copy of a name wins, which is the best one when items arrive best first. Unnamed
    // items are never treated as duplicates.
    if (name && !taken.insert(*name).second) continue;
    ++number;
    const std::string label = item.score >= kSkillMustRunScore ? "\xE2\x9A\xA1 MUST RUN"
                                                                : "\xE2\x96\xB6 RECOMMENDED";
    const std::string run_hint =
        name ? " \xE2\x86\x92 skill(action=\"run\", name=\"" + *name + "\")" : std::string();
    if (compact) {
      entries += "\n " + label + " " + types::take_first_chars(item.value, kCompactSkillChars) +
                 run_hint;
    } else {
      entries += std::to_string(number) + ". [" + label + "] " +
                 types::take_first_chars(item.value, kLessonTextChars) +
                 " (score: " + lesson_score_text(item.score) + ")" + run_hint + "\n";
    }
  }
  if (number == 0) return {};
  if (compact) return "\n[MATCHED_SKILLS][SKILL]" + entries;
  return "\xF0\x9F\x94\xA7 [SKILLS] Matched skill context:\n" + entries + "\n";
}

std::string skill_entry_run_name(const nlohmann::json& entry) {
  const std::string* name = types::json_string_member(entry, "name");
  return name != nullptr ? *name : std::string("unnamed");
}

// Title "Ship it" with name "deploy" gives "Ship it (deploy)", while title "Deploy" gives just
// "Deploy", as the two differ only in case.
std::string skill_entry_name(const nlohmann::json& entry) {
  if (!entry.is_object()) return "unnamed";
  const std::string name = skill_entry_run_name(entry);
  const std::string_view title = skill_trimmed_text(entry, "title");
  if (title.empty()) return name;
  if (same_skill_words(title, name)) return std::string(title);
  return std::string(title) + " (" + name + ")";
}

// Tries the description, then the first line of the instruction body that is neither blank nor a
// heading, then the priority, then a fixed phrase.
std::string skill_entry_summary(const nlohmann::json& entry) {
  if (!entry.is_object()) return "matched skill";
  if (const std::string_view description = skill_trimmed_text(entry, "description");
      !description.empty()) {
    return types::take_first_chars(description, kSkillSummaryChars);
  }
  if (const std::string* body = types::json_string_member(entry, "instruction_body")) {
    std::optional<std::string> first;
    for_each_lesson_line(*body, [&](std::string_view raw) {
      const std::string_view line = types::trim_white_space(raw);
      if (line.empty() || line.starts_with('#')) return true;
      first = types::take_first_chars(line, kSkillSummaryChars);
      return false;
    });
    if (first) return *first;
  }
  // An absent priority is not replaced by the default here, so the summary never shows a priority
  // the entry does not hold.
  if (const auto priority = skill_signed_integer(entry, "priority")) {
    return "priority " + std::to_string(*priority);
  }
  return "matched skill";
}

std::int64_t skill_entry_priority(const nlohmann::json& entry) {
  const nlohmann::json* value = types::json_member(entry, "priority");
  if (value == nullptr) return kDefaultSkillPriority;
  // Has to come before the is_number_integer test, which is also true for unsigned values and
  // would skip the saturation.
  if (value->is_number_unsigned()) {
    const auto u = value->get<std::uint64_t>();
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(u > kMax ? kMax : u);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return kDefaultSkillPriority;
}

bool any_high_priority_entry(std::span<const types::JsonValue> entries) {
  for (const types::JsonValue& entry : entries) {
    // An unsigned priority of 9223372036854775808 is out of range and counts as 50 here, though
    // skill_entry_priority saturates it to the signed maximum.
    const std::int64_t priority =
        skill_signed_integer(*entry, "priority").value_or(kDefaultSkillPriority);
    if (priority >= kHighSkillPriority) return true;
  }
  return false;
}

}  // namespace qx::tools
