/*
 * Runs one skill on the service and turns the reply into both text and structured content.
 * run_skill_action resolves the skill id, fills the request from the input, the session and the
 * detected harness capabilities, and sends it with a bounded timeout. The renderer reads the reply
 * through small typed lookups that return null on a missing or mistyped member, so an incomplete
 * report still renders with placeholders.
 */
#include "mcp-tools/domains/skill/run.hpp"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "mcp-client/calls/skills.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/skill/harness.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace {

constexpr std::chrono::seconds kSkillRunDefaultTimeout{120};
constexpr std::uint64_t kSkillRunMinSeconds = 10;
constexpr std::uint64_t kSkillRunMaxSeconds = 600;

// Returns a pointer into `object`, valid only while that value lives and is not changed.
const std::string* skill_run_text(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

// Compares the exact JSON type, so a null or a value of another kind counts as absent.
const nlohmann::json* skill_run_member(const nlohmann::json& object, std::string_view key,
                                       nlohmann::json::value_t type) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  if (it == object.end() || it->type() != type) return nullptr;
  return &*it;
}

// Falls back to 0 for a missing index, a fraction or a value beyond the signed 64-bit range. The
// library reports unsigned values as integers too, so they are told apart first and range-checked
// before the cast.
std::int64_t skill_run_step_index(const nlohmann::json& step) {
  if (!step.is_object()) return 0;
  const auto it = step.find("step_index");
  if (it == step.end()) return 0;
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(value);
    }
  }
  return 0;
}

// The session handle may be null; the request then goes out without a session id.
std::optional<std::string> skill_run_session_id(const SkillCall& call) {
  if (!call.handles.sessions) return std::nullopt;
  return call.handles.sessions->snapshot_state().session_id;
}

}  // namespace

std::chrono::seconds skill_run_timeout(const std::optional<std::string>& setting) {
  if (!setting) return kSkillRunDefaultTimeout;
  // The settings snapshot warns at start about a text this refuses.
  auto value = types::env_parse::count(types::trim_white_space(*setting));
  if (!value) return kSkillRunDefaultTimeout;
  // A readable number outside the range moves to the nearest bound and does not fall back to the
  // default: "5" gives 10 seconds and "900" gives 600, while "abc" has already returned 120.
  if (*value < kSkillRunMinSeconds) value = kSkillRunMinSeconds;
  if (*value > kSkillRunMaxSeconds) value = kSkillRunMaxSeconds;
  return std::chrono::seconds(*value);
}

std::chrono::seconds skill_run_timeout() {
  return skill_run_timeout(types::current_settings().skill_run_timeout_secs);
}

// A reply that is not an object still gives a line: "Execution: unknown (id: dry-run)". The id
// reads "dry-run" whenever execution_id is missing, whatever the request asked for.
std::string render_skill_run_reply(const nlohmann::json& reply) {
  using Type = nlohmann::json::value_t;
  const std::string* status = skill_run_text(reply, "status");
  const std::string* execution = skill_run_text(reply, "execution_id");
  std::string out = "Execution: ";
  out += status != nullptr ? *status : "unknown";
  out += " (id: ";
  out += execution != nullptr ? *execution : "dry-run";
  out += ")\n";

  if (const auto* negotiation = skill_run_member(reply, "negotiation", Type::object);
      negotiation != nullptr && !negotiation->empty()) {
    if (const auto* mode = skill_run_text(*negotiation, "resolved_mode")) {
      out += "Negotiation: " + *mode + "\n";
    }
    if (const auto* summary = skill_run_text(*negotiation, "summary")) {
      out += "Summary: " + *summary + "\n";
    }
    if (const auto* missing = skill_run_member(*negotiation, "missing_required", Type::array);
        missing != nullptr && !missing->empty()) {
      out += "Missing required: ";
      // A flag and not the position decides on the comma, because entries that are not strings are
      // skipped: ["git", 3, "node"] becomes "git, node".
      bool first = true;
      for (const auto& name : *missing) {
        if (!name.is_string()) continue;
        if (!first) out += ", ";
        out += name.get_ref<const std::string&>();
        first = false;
      }
      out += "\n";
    }
  }

  if (const auto* steps = skill_run_member(reply, "steps", Type::array); steps != nullptr) {
    for (const auto& step : *steps) {
      // A step that is not an object is still listed, as "  Step 0: ? [?]", so the number of lines
      // matches the number of steps.
      const std::string* action = skill_run_text(step, "action_type");
      const std::string* step_status = skill_run_text(step, "status");
      out += "  Step " + std::to_string(skill_run_step_index(step)) + ": ";
      out += action != nullptr ? *action : "?";
      out += " [";
      out += step_status != nullptr ? *step_status : "?";
      out += "]";
      // Only the steps that hand text to the agent show it; a tool's output
      // stays in the structured content.
      if (action != nullptr && (*action == "prompt_inject" || *action == "instruction")) {
        if (const auto* output = skill_run_member(step, "output", Type::object);
            output != nullptr && !output->empty()) {
          if (const auto* text = skill_run_text(*output, "text")) out += "\n    " + *text;
        }
      }
      // Shown for each step that has a reason, whatever its action type.
      if (const auto* reason = skill_run_text(step, "reason")) out += "\n    " + *reason;
      out += "\n";
    }
  }
  return out;
}

ToolOutcome run_skill_action(const SkillCall& call, const SkillInput& input) {
  auto skill_id = resolve_skill_id(call, input, "run");
  // An id that cannot be resolved ends the call here, before anything is sent to the service.
  if (!skill_id) return qx::err(std::move(skill_id).error());

  client::SkillRunRequest request;
  request.params = input.params;
  request.session_id = skill_run_session_id(call);
  request.harness_capabilities = types::JsonValue(detect_harness_capabilities());
  request.repair_policy = input.repair_policy;
  request.dry_run = input.dry_run;

  auto reply = client::run_skill(call.handles.client, *skill_id, request, skill_run_timeout());
  if (!reply) return qx::err(std::move(reply).error());
  nlohmann::json value = std::move(reply).value().take();
  // The text must be rendered before `value` is moved into the result on the next line.
  std::string text = render_skill_run_reply(value);
  return tool_result_from_text_and_json(std::move(text), std::move(value));
}

}  // namespace qx::tools
