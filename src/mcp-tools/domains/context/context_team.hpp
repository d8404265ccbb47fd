// Small renderers and predicates of the context pack: the team block, the
// rules notices (the service's and the local drift check), the warm-cache
// line, the choice of suggested rules, and a few text tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qx::client {
struct TeamContextSurface;
struct TeamRecommendation;
struct TeamGovernanceCue;
struct SuggestedRule;
}  // namespace qx::client

namespace qx::tools {

// None when there is neither a surface, nor a recommendation, nor a cue.
std::optional<std::string> render_team_context(
    const std::optional<client::TeamContextSurface>& surface,
    std::span<const client::TeamRecommendation> recommendations,
    std::span<const client::TeamGovernanceCue> cues);

std::string rules_missing_notice(const std::optional<std::string>& update_command);
std::string rules_outdated_notice(std::string_view current, std::string_view latest,
                                  const std::optional<std::string>& update_command);

// The drift notice for the rules files in `folder`, against the process's
// current rules hash; none without a folder or without a current hash.
std::optional<std::string> rules_drift_notice(const std::optional<std::string>& folder);
std::optional<std::string> rules_drift_notice(const std::optional<std::string>& folder,
                                              const std::optional<std::string>& current_hash);

// Rules files are read only when they are regular files of at most this
// size; the folder comes from the agent.
inline constexpr std::size_t kMaxRulesFileBytes = 1 << 20;

std::string warm_cache_line(std::optional<std::uint64_t> age_ms);

bool is_noise_suggested_rule(const client::SuggestedRule& rule);
// The first three rules, in reply order, that are not noise.
std::vector<client::SuggestedRule> select_suggested_rules(
    std::span<const client::SuggestedRule> rules);
bool suggested_rules_are_strong(std::span<const client::SuggestedRule> rules);

// " {text} " contains " {word} " for some word.
bool contains_any_word(std::span<const std::string_view> words, std::string_view text);
// "critical" or "high" after trimming and ASCII lower-casing.
bool is_high_pressure_level(std::string_view level);
bool wants_diagram(std::string_view message);
}  // namespace qx::tools
