// The six-step working discipline every agent is taught, with the exact tool
// calls of each step, rendered for the calling agent and the surface the
// text goes to, and measured against that surface's size budget.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/agents/client_identity.hpp"

namespace qx::types {

inline constexpr std::string_view TEACHING_VERSION = "harness_teaching_v4";
inline constexpr std::uint16_t TEACHING_SCHEMA_VERSION = 3;

// The tool-name prefix under which Claude Code sees our tools.
inline constexpr std::string_view CLAUDE_TOOL_PREFIX = "mcp__quorvelantrix__";

enum class TeachingDelivery : std::uint8_t {
  static_rules,
  lifecycle_instructions,
  help_workflow,
  hook_reminder,
  stateless_discovery,
};

enum class TeachingStepId : std::uint8_t {
  initialize_once,
  ground_every_turn,
  search_before_local_discovery,
  consult_durable_knowledge,
  persist_durable_work,
  create_canonical_handoff,
};

enum class RulesFormat : std::uint8_t { none, markdown, cursor_mdc, aider_yaml };
enum class McpToolTransport : std::uint8_t { none, local_only, remote_only, local_and_remote };
enum class TeachingLoadEvidence : std::uint8_t {
  direct_hook,
  behavioral_inference,
  not_observable,
};

std::string_view to_string(TeachingDelivery v) noexcept;
std::string_view to_string(TeachingStepId v) noexcept;
std::string_view to_string(RulesFormat v) noexcept;
std::string_view to_string(McpToolTransport v) noexcept;
std::string_view to_string(TeachingLoadEvidence v) noexcept;

struct HarnessHookSupport {
  bool session_start = false;
  bool user_prompt_submit = false;
  bool pre_tool_use = false;
  bool post_tool_use = false;
  bool instructions_loaded = false;
};

// What the system assumes the agent offers.
struct HarnessCapabilities {
  bool installable = false;
  bool static_rules = false;
  bool rules_auto_loaded = false;
  RulesFormat rules_format = RulesFormat::none;
  bool mcp_tools = false;
  McpToolTransport mcp_transport = McpToolTransport::none;
  bool lifecycle_hooks = false;
  HarnessHookSupport hooks;
  bool hard_first_call_enforcement = false;
  bool dynamic_guidance = false;
  TeachingLoadEvidence teaching_load_evidence = TeachingLoadEvidence::not_observable;
};

struct TeachingStep {
  TeachingStepId id;
  std::string title;
  std::string requirement;
  std::vector<std::string> canonical_calls;  // at least one
};

struct TeachingBudget {
  std::uint64_t max_chars = 0;
  std::uint64_t max_lines = 0;
  std::uint64_t max_estimated_tokens = 0;
  std::uint64_t chars = 0;  // Unicode scalar values
  std::uint64_t lines = 0;
  std::uint64_t estimated_tokens = 0;  // chars / 4, rounded up
  bool within_budget = false;
};

struct WorkflowTeaching {
  std::uint16_t schema_version = TEACHING_SCHEMA_VERSION;
  std::string teaching_version;
  std::optional<ClientKind> harness_id;  // absent for an unknown client
  std::string harness_name;
  bool recognized_harness = false;
  TeachingDelivery delivery = TeachingDelivery::static_rules;
  HarnessCapabilities capabilities;
  // Only for clients that cannot run the calls natively.
  std::optional<std::string> delivery_notice;
  std::vector<TeachingStep> steps;
  std::string rendered_guidance;
  TeachingBudget budget;
};

// Builds the teaching for a client (absent: unknown) and a surface. Pure.
WorkflowTeaching workflow_teaching_text(std::optional<ClientKind> client,
                                        TeachingDelivery delivery);

// The markdown form: version marker, heading, optional notice, one line per
// step; lines joined by a line feed, none after the last.
std::string render_teaching_markdown(std::string_view heading_title,
                                     std::span<const TeachingStep> steps,
                                     const std::optional<std::string>& delivery_notice);

// The JSON object of the record; absent optional members are left out.
nlohmann::json teaching_to_json(const WorkflowTeaching& teaching);

}  // namespace qx::types
