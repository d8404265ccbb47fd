/*
 * Reworks the service's context text line by line and returns a new string. shape_context_text
 * filters the entries against the user's message first, then takes out the sections named by its
 * flags, and rewrites the search hint last. distill_context_text is a separate path that reduces a
 * text to its marked lines. The helpers hand each other string_views into their input, so that
 * input must stay alive and unchanged until join_text_parts has copied the pieces. Nothing is kept
 * between calls.
 */
#include "mcp-tools/domains/context/context_text.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

#include "mcp-client/records/context_response.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

// Texts of fewer than 7 segments or fewer than 4 entries pass through unfiltered. Beyond that the
// filter keeps at most 10 entries, unless more than 10 are protected, and at least 2.
constexpr std::size_t kMinSegmentsToFilter = 7;
constexpr std::size_t kMinEntriesToFilter = 4;
constexpr std::size_t kMaxEntriesKept = 10;
constexpr std::size_t kMinEntriesKept = 2;
constexpr std::size_t kInsertionSortLimit = 20;

constexpr std::array<std::string_view, 22> kKeywordStopWords = {
    "the",  "and",  "for",  "how",   "why",   "fix",   "with",  "that",
    "this", "from", "into", "when",  "what",  "help",  "task",  "code",
    "where", "debug", "issue", "error", "please", "problem",
};

// Lower-case, so that they match the lower-cased entry: ASCII case folding
// maps the upper-case words one to one.
constexpr std::array<std::string_view, 10> kProtectedEntryWords = {
    "critical", "high",          "always",        "important", "remember",
    "do not forget", "add to memory", "skill", "decision",  "preference",
};

// Compared as case-sensitive prefixes of a trimmed line. An open form covers a family: "[LESSONS"
// accepts "[LESSONS]" and "[LESSONS_WARNING]". A closed one does not, so "[VERSION_NOTICE]" needs
// its own entry beside "[VERSION]".
constexpr std::array<std::string_view, 14> kDistilledMarkers = {
    "[LESSONS",   "[LESSON]",       "[PREF",          "[PREFERENCE]",
    "[VCS]",      "[SKILL]",        "[SNAPSHOT]",     "[GROUNDING]",
    "[PROJECT_ROUTING]", "[RULES_NOTICE]", "[VERSION]", "[VERSION_NOTICE]",
    "[CTX_TIMEOUT]", "[SELF_HEAL]",
};

bool keyword_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Splits at line feeds and nowhere else, so joining the segments with "\n" restores the text byte
// for byte. "a\n" gives "a" and an empty segment, and an empty text gives one empty segment.
std::vector<std::string_view> text_segments(std::string_view text) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      segments.push_back(text.substr(start));
      return segments;
    }
    segments.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

// Lines as the reminder clean-up and the digest see them: a final line feed
// ends the last line, and a carriage return before a line feed goes.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      // A last line without a line feed keeps its carriage return, if it has one.
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = nl + 1;
  }
  return lines;
}

std::string join_text_parts(const std::vector<std::string_view>& parts, std::string_view separator) {
  std::size_t size = 0;
  for (const auto part : parts) size += part.size() + separator.size();
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(separator);
    out.append(parts[i]);
  }
  return out;
}

// The distinct search words of the message, in order of first appearance. "Fix the Auth auth bug
// in v2" gives "auth" and "bug": "fix" and "the" are stop words, the second "auth" is a repeat,
// and "in" and "v2" are shorter than three characters. A byte outside ASCII letters and digits
// ends a word.
std::vector<std::string> message_keywords(std::string_view message) {
  std::vector<std::string> keywords;
  std::unordered_set<std::string> seen;
  std::size_t i = 0;
  while (i < message.size()) {
    if (!keyword_char(message[i])) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < message.size() && keyword_char(message[i])) ++i;
    if (i - start < 3) continue;
    std::string word = types::ascii_lowercase(message.substr(start, i - start));
    if (std::find(kKeywordStopWords.begin(), kKeywordStopWords.end(), word) != kKeywordStopWords.end()) continue;
    // The insert copies the word, so moving it into the list afterwards leaves the set intact.
    if (seen.insert(word).second) keywords.push_back(std::move(word));
  }
  return keywords;
}

bool is_context_entry(std::string_view segment) {
  const std::string_view rest = types::trim_white_space_start(segment);
  return rest.starts_with("M:") || rest.starts_with("C:");
}

struct ScoredContextEntry {
  std::size_t segment;
  std::size_t score;
};

// Best score first, and the earlier segment first among equal scores. Segment indexes are unique,
// so the order is total and both branches give the same result although std::sort is not stable.
void sort_scored_entries(std::vector<ScoredContextEntry>& scored) {
  const auto before = [](const ScoredContextEntry& a, const ScoredContextEntry& b) {
    return a.score != b.score ? a.score > b.score : a.segment < b.segment;
  };
  if (scored.size() <= kInsertionSortLimit) {
    for (std::size_t i = 1; i < scored.size(); ++i) {
      const ScoredContextEntry moving = scored[i];
      std::size_t j = i;
      for (; j > 0 && before(moving, scored[j - 1]); --j) scored[j] = scored[j - 1];
      scored[j] = moving;
    }
  } else {
    std::sort(scored.begin(), scored.end(), before);
  }
}

// Drops entries that share no word with the message, or that exceed the cap, and appends a line
// with their number. Lines that are not entries stay where they are. The text comes back unchanged
// when it is too short, when the message gives no keywords, or when nothing would be dropped.
std::string filter_context_entries(std::string_view text, std::string_view user_message) {
  const std::vector<std::string_view> segments = text_segments(text);
  if (segments.size() < kMinSegmentsToFilter) return std::string(text);
  const std::vector<std::string> keywords = message_keywords(user_message);
  if (keywords.empty()) return std::string(text);

  std::vector<std::size_t> entries;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (is_context_entry(segments[i])) entries.push_back(i);
  }
  if (entries.size() < kMinEntriesToFilter) return std::string(text);

  std::unordered_set<std::size_t> kept;
  std::vector<ScoredContextEntry> scored;
  for (const std::size_t segment : entries) {
    const std::string lowered = types::ascii_lowercase(segments[segment]);
    const bool is_protected =
        std::any_of(kProtectedEntryWords.begin(), kProtectedEntryWords.end(),
                    [&](std::string_view word) { return lowered.find(word) != std::string::npos; });
    // Protected entries are kept without a score, and may alone exceed the cap.
    if (is_protected) {
      kept.insert(segment);
      continue;
    }
    // Counts how many different keywords occur, not how often. The match is by substring, so
    // "auth" also scores in "author".
    std::size_t score = 0;
    for (const auto& keyword : keywords) {
      if (lowered.find(keyword) != std::string::npos) ++score;
    }
    scored.push_back({segment, score});
  }
  sort_scored_entries(scored);

  // Protected entries use up the cap first. With 14 entries, 3 of them protected, the cap is 10
  // and 7 places remain for scored ones; with 12 protected the budget is 0, where a plain
  // subtraction would wrap around.
  const std::size_t cap = std::min(entries.size(), kMaxEntriesKept);
  std::size_t budget = cap > kept.size() ? cap - kept.size() : 0;
  for (const auto& entry : scored) {
    if (budget == 0) break;
    if (entry.score == 0) continue;
    kept.insert(entry.segment);
    --budget;
  }
  // Fills up to the minimum, even with entries that scored 0. An entry chosen above may come round
  // again; inserting it changes nothing, so the size of the set is tested and not the number of
  // passes.
  for (const auto& entry : scored) {
    if (kept.size() >= kMinEntriesKept) break;
    kept.insert(entry.segment);
  }

  // Cannot wrap around, because `kept` holds only indexes taken from `entries`.
  const std::size_t suppressed = entries.size() - kept.size();
  if (suppressed == 0) return std::string(text);
  std::vector<std::string_view> out;
  out.reserve(segments.size() - suppressed);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (!is_context_entry(segments[i]) || kept.contains(i)) out.push_back(segments[i]);
  }
  std::string result = join_text_parts(out, "\n");
  result += "\n[CTX_FILTER] Suppressed ";
  result += std::to_string(suppressed);
  result += " low-relevance context entries.";
  return result;
}

bool starts_with_upper_ascii(std::string_view text, std::string_view upper_prefix) {
  if (text.size() < upper_prefix.size()) return false;
  for (std::size_t i = 0; i < upper_prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper_prefix[i]) return false;
  }
  return true;
}

// Works in one pass over the lines, with at most one reminder open at a time. A nested opening tag
// and a closing tag without an opening one are dropped. The section prefixes are matched without
// regard to ASCII case.
std::string remove_rendered_sections(std::string_view text, bool drop_preference_lines,
                                     bool drop_lessons_warning) {
  std::vector<std::string_view> kept;
  bool reminder_open = false;
  std::size_t opened_at = 0;
  for (const std::string_view line : text_lines(text)) {
    const std::string_view trimmed = types::trim_white_space(line);
    if (trimmed == "<system-reminder>") {
      if (reminder_open) continue;
      reminder_open = true;
      opened_at = kept.size();
      kept.push_back(line);
      continue;
    }
    if (trimmed == "</system-reminder>") {
      if (!reminder_open) continue;
      reminder_open = false;
      // Lines dropped by the flags never reached `kept`, so a wrapper that held nothing else
      // counts as empty here and goes too. `opened_at` is still valid, because `kept` only grows
      // while a reminder is open.
      const bool empty_inside =
          std::all_of(kept.begin() + static_cast<std::ptrdiff_t>(opened_at) + 1, kept.end(),
                      [](std::string_view l) { return types::trim_white_space(l).empty(); });
      if (empty_inside) {
        kept.resize(opened_at);
      } else {
        kept.push_back(line);
      }
      continue;
    }
    if ((drop_preference_lines && starts_with_upper_ascii(trimmed, "[PREFERENCE]")) ||
        (drop_lessons_warning && starts_with_upper_ascii(trimmed, "[LESSONS_WARNING]"))) {
      continue;
    }
    kept.push_back(line);
  }
  // The reminder was never closed: its opening tag goes and its content stays.
  if (reminder_open) kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(opened_at));
  return join_text_parts(kept, "\n");
}

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, since an empty one would match without end.
void replace_every(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string shape_context_text(std::string_view text, std::string_view user_message,
                               bool drop_preference_lines, bool drop_lessons_warning) {
  std::string shaped = filter_context_entries(text, user_message);
  // With neither flag set the reminder clean-up is skipped as well, and the text keeps its
  // carriage returns.
  if (drop_preference_lines || drop_lessons_warning) {
    shaped = remove_rendered_sections(shaped, drop_preference_lines, drop_lessons_warning);
  }
  replace_every(shaped, R"(mcp__quorvelantrix__search(mode="hybrid"))",
              R"(mcp__quorvelantrix__search(mode="auto"))");
  replace_every(shaped, R"(search(mode="hybrid"))", R"(search(mode="auto"))");
  return shaped;
}

std::string distill_context_text(std::string_view text) {
  std::vector<std::string_view> kept;
  bool in_block = false;
  for (const std::string_view line : text_lines(text)) {
    const std::string_view trimmed = types::trim_white_space(line);
    if (trimmed.empty()) continue;
    if (trimmed == "[CTX]" || trimmed == "[/CTX]") {
      in_block = trimmed == "[CTX]";
      kept.push_back(trimmed);
      continue;
    }
    // Inside the block only the W:, P: and M: lines count, and a marker line there is dropped.
    // Outside it only the markers count. The block tags themselves are kept, and must stand alone
    // on their line to be recognised.
    const bool keep =
        in_block ? trimmed.starts_with("W:") || trimmed.starts_with("P:") ||
                       trimmed.starts_with("M:")
                 : std::any_of(kDistilledMarkers.begin(), kDistilledMarkers.end(),
                               [&](std::string_view m) { return trimmed.starts_with(m); });
    if (keep) kept.push_back(trimmed);
  }
  if (kept.empty()) return "Context loaded.";
  return join_text_parts(kept, "\n");
}

bool has_project_routing_notice(const client::ContextResponse& response) {
  // Looked for anywhere in either text, not just at the start of a line; an absent text counts as
  // having none.
  constexpr std::string_view kMarker = "[PROJECT_ROUTING]";
  return (response.context && response.context->find(kMarker) != std::string::npos) ||
         (response.summary && response.summary->find(kMarker) != std::string::npos);
}

}  // namespace qx::tools
