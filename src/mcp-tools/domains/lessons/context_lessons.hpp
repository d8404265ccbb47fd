// The pack's lesson, preference and skill sections, from the reply's typed
// items or, for older replies, from its `lessons` list and JSON skill
// entries. Every renderer has a compact form (one marker line per entry)
// and a full one (numbered, with an emoji header).
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/json/json_value.hpp"

namespace qx::client {
struct SmartContextItem;
struct Lesson;
}  // namespace qx::client

namespace qx::tools {

// Items of one kind, best first, as the kind selection hands them over.
using ContextItemRefs = std::span<const std::reference_wrapper<const client::SmartContextItem>>;

struct LessonWarning {
  std::string title;
  std::string body;                    // what to do
  std::optional<std::string> severity;  // the service's word, as given
  std::optional<std::string> id;
  std::optional<float> relevance;
  bool superseded = false;
};

// At most five preference items: the first 500 characters and the score.
std::string render_preferences(ContextItemRefs items, bool compact);

// At most five warnings; the empty list gives the empty text.
std::string render_lessons_warning(std::span<const LessonWarning> warnings, bool compact);
std::string lesson_line(const LessonWarning& warning);

std::string lesson_warnings_from_items(ContextItemRefs items, bool compact);
std::vector<LessonWarning> lesson_warnings_from_lessons(std::span<const client::Lesson> lessons);
// Severity exactly "high" or "critical", as given.
std::vector<client::Lesson> keep_high_severity_lessons(std::span<const client::Lesson> lessons);

// The first line with text, its leading '#' removed; "Untitled lesson".
std::string lesson_title(std::string_view text);
// The trimmed lines with text, without severity lines and without a
// leading copy of the title.
std::vector<std::string_view> lesson_body_lines(std::string_view text, std::string_view title);
// "low", "medium", "high" or "critical" after the first "severity".
std::optional<std::string> lesson_severity(std::string_view text);
// The trimmed text under "### Prevention" up to the next "### " heading.
std::optional<std::string> lesson_prevention_section(std::string_view text);

// Skill items of score 0.7 or more, each named skill once.
std::string render_matched_skills(ContextItemRefs items, bool compact);
// The trimmed name inside the first "[SKILL:…]".
std::optional<std::string> skill_name(std::string_view text);

// Readers of one JSON skill entry of the reply's `matched_skills`.
std::string skill_entry_name(const nlohmann::json& entry);
std::string skill_entry_summary(const nlohmann::json& entry);
// The name the run hint uses: "name", else "unnamed".
std::string skill_entry_run_name(const nlohmann::json& entry);
// An integer "priority" (any non-negative one, or a negative 64-bit one);
// 50 otherwise. Non-negative values beyond the signed range saturate.
std::int64_t skill_entry_priority(const nlohmann::json& entry);
// Some entry has a priority of 80 or more; only integers within the signed
// 64-bit range count, everything else reads as 50.
bool any_high_priority_entry(std::span<const types::JsonValue> entries);

}  // namespace qx::tools
