/*
 * Builds the short text blocks a context turn adds about team, rules and cache, and decides which
 * suggested rules and messages deserve attention. The renderers return finished text, or none when
 * there is nothing to say, so a caller can append the result as it is. Suggested rules go through
 * is_noise_suggested_rule inside select_suggested_rules, while suggested_rules_are_strong judges
 * whatever list it is given. rules_drift_notice reads the rules files in the folder; the other
 * public functions work from their arguments alone and keep no state between calls.
 */
#include "mcp-tools/domains/context/context_team.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>

#include "mcp-client/records/context_nested.hpp"
#include "mcp-client/records/context_side.hpp"
#include "mcp-client/state_file.hpp"
#include "mcp-types/teaching/rules_hash.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

constexpr std::size_t kTeamLinesShown = 5;
constexpr std::size_t kSuggestedRulesShown = 3;
constexpr std::size_t kHashCharsShown = 8;
// Noise starts above this count: 1000 occurrences still pass, 1001 do not.
constexpr std::int32_t kNoiseOccurrences = 1000;
// Longest instruction, in bytes after trimming, that is still treated as noise: 19 is dropped, 20
// is kept.
constexpr std::size_t kShortestRuleInstruction = 19;

constexpr std::string_view kRulesSetupCommand =
    "quorvelantrix-mcp setup --yes --editors <editor> --project-path <folder>";
constexpr std::string_view kRulesUpdateCommand = "quorvelantrix-mcp update";

// Searched for in the lower-cased instruction, so each phrase has to be written in lower case. The
// array size must match the number of phrases, since a larger one would leave empty phrases at the
// end.
constexpr std::array<std::string_view, 18> kNoiseRulePhrases = {
    "hardcode",
    "secret",
    "credential",
    "password",
    "environment variable",
    "secure vault",
    "version control",
    "dom id",
    "validate dom",
    "split assets by user role",
    "review this pattern",
    "review this practice",
    "prevent common mistakes",
    "follow best practices",
    "maintain consistency",
    "improve code quality",
    "be mindful of",
    "consider the implications",
};

constexpr std::array<std::string_view, 6> kDiagramWords = {
    "mermaid", "flowchart", "sequence diagram", "erd", "entity relationship", "mindmap",
};
// These count only together with the word "diagram"; one of the diagram words above is enough
// alone.
constexpr std::array<std::string_view, 8> kDiagramVerbs = {
    "create", "draw", "generate", "show", "save", "make", "need", "want",
};

// Gives 0.8 as "0.80", where std::to_string would give "0.800000". An extremely large value is cut
// to the buffer rather than written past it.
std::string team_two_decimals(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  return buffer;
}

// A command of nothing but white space counts as absent. The returned view points into one of the
// two arguments, so both must outlive its use; the callers here append it at once.
std::string_view rules_command_or(const std::optional<std::string>& command,
                            std::string_view fallback) {
  const std::string_view trimmed =
      command ? types::trim_white_space(*command) : std::string_view();
  return trimmed.empty() ? fallback : trimmed;
}

// The marker's hash of one rules file; none when the file is missing, not a
// regular file, over the size cap, not text, or without a marker.
std::optional<std::string> rules_file_marker(const std::filesystem::path& path) {
  constexpr client::BoundedReadMessages kMessages{
      "rules file is not a regular file", "rules file is too large",
      "rules file is not a regular file or too large"};
  auto read = client::read_bounded_state_file(path, kMessages, client::Links::Follow,
                                              kMaxRulesFileBytes);
  // A failed read and a successful read without content are separate cases, and both must be ruled
  // out before the text is dereferenced.
  if (!read || !read.value() || !types::valid_utf8(*read.value())) return std::nullopt;
  return types::parse_rules_hash_marker(*read.value());
}

}  // namespace

// Up to three sections share one block, and the first section present writes the heading. With no
// surface, two recommendations and one cue, the heading is "Team-aware guidance" and the cue
// follows under it without a heading of its own.
std::optional<std::string> render_team_context(
    const std::optional<client::TeamContextSurface>& surface,
    std::span<const client::TeamRecommendation> recommendations,
    std::span<const client::TeamGovernanceCue> cues) {
  std::string out;
  constexpr std::string_view kTeamIcon = "\xF0\x9F\x91\xA5";
  if (surface) {
    out += kTeamIcon;
    out += " [TEAM_CONTEXT] Team-aware context:\n";
    out += "- mode=" + surface->mode + " workspace=" + surface->workspace_name + " (" +
           surface->workspace_id.to_string() + ") confidence=" +
           team_two_decimals(surface->confidence) + "\n";
    if (surface->project_id) out += "- project_id=" + surface->project_id->to_string() + "\n";
    out += "- reason=" + surface->reason + "\n";
  }
  if (!recommendations.empty()) {
    // Empty output means that the surface section was not written, so the heading is still due.
    if (out.empty()) {
      out += kTeamIcon;
      out += " [TEAM_CONTEXT] Team-aware guidance:\n";
    }
    out += "Team recommendations:\n";
    // Keeps the caller's order and shows at most five, numbered from 1; the priority is printed
    // but not used for sorting.
    for (std::size_t i = 0; i < recommendations.size() && i < kTeamLinesShown; ++i) {
      const auto& r = recommendations[i];
      out += std::to_string(i + 1) + ". " + r.title + " (priority " + std::to_string(r.priority) +
             ")\n   action: " + r.action + "\n   why: " + r.rationale + "\n";
    }
  }
  if (!cues.empty()) {
    if (out.empty()) {
      out += kTeamIcon;
      out += " [TEAM_CONTEXT] Team governance cues:\n";
    }
    out += "Governance cues:\n";
    for (std::size_t i = 0; i < cues.size() && i < kTeamLinesShown; ++i) {
      const auto& c = cues[i];
      // Missing optional parts appear as "?", so each line keeps the same fields in the same
      // places.
      out += "- " + c.kind + " " + c.id + " scope=" + c.scope.value_or("?") +
             " visibility=" + c.visibility.value_or("?") +
             " workspace=" + (c.workspace_id ? c.workspace_id->to_string() : std::string("?")) +
             "\n";
    }
  }
  // Checked before the closing blank line is added, otherwise an empty block would come out as a
  // lone line break instead of none.
  if (out.empty()) return std::nullopt;
  out += "\n";
  return out;
}

// The caller's command wins unless it is absent or blank; the fallback here is the full setup
// command, whereas an outdated installation falls back to the update command.
std::string rules_missing_notice(const std::optional<std::string>& update_command) {
  std::string out = "[RULES_NOTICE] Rules missing. Run `";
  out += rules_command_or(update_command, kRulesSetupCommand);
  out +=
      "` in a terminal to install them; help(action=\"editor_rules\") previews the content "
      "without writing files.";
  return out;
}

std::string rules_outdated_notice(std::string_view current, std::string_view latest,
                                  const std::optional<std::string>& update_command) {
  std::string out = "[RULES_NOTICE] Rules ";
  out += current;
  out += " \xE2\x86\x92 ";
  out += latest;
  out += ". Run `";
  out += rules_command_or(update_command, kRulesUpdateCommand);
  out +=
      "` in a terminal to refresh installed rules; help(action=\"editor_rules\") previews the "
      "content.";
  return out;
}

// Supplies the current rules hash to the overload below, which takes it as a parameter and does
// the comparison.
std::optional<std::string> rules_drift_notice(const std::optional<std::string>& folder) {
  return rules_drift_notice(folder, types::current_rules_hash());
}

std::optional<std::string> rules_drift_notice(const std::optional<std::string>& folder,
                                              const std::optional<std::string>& current_hash) {
  if (!folder || !current_hash) return std::nullopt;
  const std::filesystem::path root(*folder);
  for (const std::string_view name : types::RULES_FILE_NAMES) {
    const std::optional<std::string> found = rules_file_marker(root / name);
    // Files without a readable marker are passed over, and the first file with one decides alone.
    // If the first name has no marker and the second matches, the answer is none and a third file
    // is never opened.
    if (!found) continue;
    if (*found == *current_hash) return std::nullopt;
    std::string out = "[RULES_NOTICE] Rules content drifted (";
    // Only the display is shortened to eight characters; the comparison above used the whole
    // hashes.
    out += types::take_first_chars(*found, kHashCharsShown);
    out += " \xE2\x86\x92 ";
    out += types::take_first_chars(*current_hash, kHashCharsShown);
    out +=
        "). Run `quorvelantrix-mcp update` in a terminal to refresh installed rules; "
        "help(action=\"editor_rules\") previews the content.";
    return out;
  }
  return std::nullopt;
}

// Tests for presence, not for a non-zero value: an age of 0 still prints "(age 0ms)", and only a
// missing age drops the bracket.
std::string warm_cache_line(std::optional<std::uint64_t> age_ms) {
  if (!age_ms) return "[WARM_CACHE] context served from acceleration cache\n";
  return "[WARM_CACHE] context served from acceleration cache (age " + std::to_string(*age_ms) +
         "ms)\n";
}

// A rule is noise as soon as one test holds: no category or "general" in any letter case, too many
// occurrences, too short an instruction, or a stock phrase in it.
bool is_noise_suggested_rule(const client::SuggestedRule& rule) {
  const std::string_view category =
      rule.category ? types::trim_white_space(*rule.category) : std::string_view();
  if (category.empty() || types::ascii_lowercase(category) == "general") return true;
  if (rule.occurrence_count > kNoiseOccurrences) return true;
  if (types::trim_white_space(rule.instruction).size() <= kShortestRuleInstruction) return true;
  return types::contains_any(types::ascii_lowercase(rule.instruction), kNoiseRulePhrases);
}

std::vector<client::SuggestedRule> select_suggested_rules(
    std::span<const client::SuggestedRule> rules) {
  std::vector<client::SuggestedRule> selected;
  for (const auto& rule : rules) {
    // The limit is checked before the next rule is examined. Of five rules where only the first is
    // noise, the second, third and fourth are returned, in input order and as copies.
    if (selected.size() == kSuggestedRulesShown) break;
    if (!is_noise_suggested_rule(rule)) selected.push_back(rule);
  }
  return selected;
}

// One rule seen three times is enough. Otherwise two rules are needed that were each seen twice or
// have a confidence of at least 0.8, so a single rule with confidence 0.9 seen once is not strong,
// and an empty list never is.
bool suggested_rules_are_strong(std::span<const client::SuggestedRule> rules) {
  std::size_t backed = 0;
  for (const auto& rule : rules) {
    if (rule.occurrence_count >= 3) return true;
    if (rule.occurrence_count > 1 || rule.confidence >= 0.8) ++backed;
  }
  return backed >= 2;
}

// Spaces around both text and word make the match work at the very start and end too: "fix" is
// found in "fix it" but not in "prefix it". Letter case counts, and only spaces separate words.
bool contains_any_word(std::span<const std::string_view> words, std::string_view text) {
  std::string padded;
  padded.reserve(text.size() + 2);
  padded.append(" ").append(text).append(" ");
  return std::any_of(words.begin(), words.end(), [&](std::string_view word) {
    std::string needle;
    needle.reserve(word.size() + 2);
    needle.append(" ").append(word).append(" ");
    return padded.find(needle) != std::string::npos;
  });
}

// Trimmed and lower-cased first, so " High " counts and "medium" does not.
bool is_high_pressure_level(std::string_view level) {
  const std::string lowered = types::ascii_lowercase(types::trim_white_space(level));
  return lowered == "critical" || lowered == "high";
}

// "Draw a diagram" qualifies through verb and noun, "explain this diagram" does not for want of a
// listed verb, and "Mermaid" qualifies alone. The message is lower-cased because both word lists
// are.
bool wants_diagram(std::string_view message) {
  const std::string lowered = types::ascii_lowercase(message);
  if (types::contains_any(lowered, kDiagramWords)) return true;
  return lowered.find("diagram") != std::string::npos && types::contains_any(lowered, kDiagramVerbs);
}

}  // namespace qx::tools
