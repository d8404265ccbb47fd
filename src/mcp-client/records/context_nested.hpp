// Records nested in the smart-context reply that only that reply carries.
// The routing, checkout-scope, manifest and team-surface records it shares
// with other replies live in routing.hpp and context_side.hpp.
//
// An optional member without a default (std::optional declared with
// json::field) must still have its element in the positional form; only
// defaulted members may be cut off the end of an array.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"

namespace qx::client {

// A lesson to apply to the current task.
struct Lesson {
  std::optional<std::string> title;
  std::optional<std::string> trigger;     // what caused the problem
  std::optional<std::string> prevention;  // how to avoid it next time
  std::optional<std::string> severity;

  friend bool operator==(const Lesson&, const Lesson&) = default;
};
const types::json::Record& describe(const Lesson*);

struct RememberItem {
  std::optional<std::string> content;
  std::optional<std::string> importance;

  friend bool operator==(const RememberItem&, const RememberItem&) = default;
};
const types::json::Record& describe(const RememberItem*);

// The installed agent rule files as the service judges them.
struct RulesNotice {
  std::string status;
  std::optional<std::string> current;  // version installed
  std::string latest;                  // version the service expects
  std::optional<std::vector<std::string>> files_checked;
  std::optional<std::string> update_command;

  friend bool operator==(const RulesNotice&, const RulesNotice&) = default;
};
const types::json::Record& describe(const RulesNotice*);

// Whether this companion is older than the latest release.
struct VersionNotice {
  bool behind = false;
  std::optional<std::string> current;
  std::optional<std::string> latest;
  std::optional<std::string> upgrade_command;

  friend bool operator==(const VersionNotice&, const VersionNotice&) = default;
};
const types::json::Record& describe(const VersionNotice*);

// The service's reading of the turn's user message.
struct SemanticIntent {
  std::string intent_type;
  std::string risk_level;
  double confidence = 0.0;
  bool decision_detected = false;
  bool capture_worthy = false;
  std::optional<std::string> suggested_capture_type;
  std::optional<std::string> suggested_capture_title;
  std::optional<std::vector<std::string>> extracted_entities;
  std::optional<std::string> explanation;

  friend bool operator==(const SemanticIntent&, const SemanticIntent&) = default;
};
const types::json::Record& describe(const SemanticIntent*);

// Pressure on the agent's context window.
struct ContextPressure {
  std::string level;
  std::optional<std::int64_t> tokens;     // cumulative for the session
  std::optional<std::int64_t> threshold;  // what `tokens` is measured against

  friend bool operator==(const ContextPressure&, const ContextPressure&) = default;
};
const types::json::Record& describe(const ContextPressure*);

// A rule proposed from recurring patterns; accepted or rejected by its id.
struct SuggestedRule {
  types::Uuid id;
  std::vector<std::string> keywords;
  std::string instruction;
  std::optional<std::string> category;
  double confidence = 0.0;
  std::int32_t occurrence_count = 0;

  friend bool operator==(const SuggestedRule&, const SuggestedRule&) = default;
};
const types::json::Record& describe(const SuggestedRule*);

// One scored context item. "VC" items come from version control, "TN"
// items are transcript snapshots.
struct SmartContextItem {
  std::string typ;  // the key is "typ"; a "type" member is not this one
  std::string value;
  float score = 0;
  std::optional<types::Uuid> item_id;    // the stored item it comes from
  std::optional<std::string> item_type;  // that item's type

  friend bool operator==(const SmartContextItem&, const SmartContextItem&) = default;
};
const types::json::Record& describe(const SmartContextItem*);

// A skill matched to the turn.
struct MatchedSkillSummary {
  types::Uuid id;
  std::string name;  // what the agent runs it by
  std::string title;
  bool has_actions = false;
  std::int32_t priority = 0;
  std::optional<std::string> scope;
  std::optional<std::string> visibility;
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;

  friend bool operator==(const MatchedSkillSummary&, const MatchedSkillSummary&) = default;
};
const types::json::Record& describe(const MatchedSkillSummary*);

struct TeamRecommendation {
  std::string title;
  std::string action;
  std::string rationale;
  std::int32_t priority = 0;

  friend bool operator==(const TeamRecommendation&, const TeamRecommendation&) = default;
};
const types::json::Record& describe(const TeamRecommendation*);

struct TeamPrioritySignal {
  std::string kind;
  std::string id;  // any text, not necessarily a UUID
  std::string signal;
  float score = 0;

  friend bool operator==(const TeamPrioritySignal&, const TeamPrioritySignal&) = default;
};
const types::json::Record& describe(const TeamPrioritySignal*);

// Version-control activity around the project, each list as sent.
struct VcsContext {
  std::vector<types::JsonValue> repos;
  std::vector<types::JsonValue> open_pulls;
  std::vector<types::JsonValue> recent_activity;
  std::vector<types::JsonValue> notifications;
  std::vector<types::JsonValue> open_issues;

  friend bool operator==(const VcsContext&, const VcsContext&) = default;
};
const types::json::Record& describe(const VcsContext*);

}  // namespace qx::client
