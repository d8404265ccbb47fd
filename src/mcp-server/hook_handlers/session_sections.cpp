#include "mcp-server/hook_handlers/session_sections.hpp"

#include <spdlog/spdlog.h>

#include <array>
#include <chrono>
#include <nlohmann/json.hpp>
#include <vector>

#include "mcp-client/percent_encoding.hpp"
#include "mcp-server/hook_handlers/common.hpp"
#include "mcp-tools/domains/scope/conflict_notes.hpp"
#include "mcp-types/json/json_reader.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::hooks {

namespace {

using nlohmann::json;

constexpr std::chrono::milliseconds kSessionRequestLimit{5000};
constexpr std::size_t kLessonsShown = 3;
constexpr std::size_t kPlansShown = 3;
constexpr std::size_t kTasksShown = 5;
constexpr std::size_t kDecisionsShown = 3;

constexpr std::string_view kContextPath =
    "/api/v1/context?include_rules=true&include_lessons=true&include_decisions=true"
    "&include_plans=true&limit=5";

constexpr std::string_view kWorkflowReminder =
    "\n---\nOn the first message in a new session call `mcp__quorvelantrix__init(...)` then "
    "`mcp__quorvelantrix__context(user_message=\"...\")`. After that, call "
    "`mcp__quorvelantrix__context(user_message=\"...\")` on every message.";

constexpr std::array<std::string_view, 8> kPlaceholderPhrases = {
    "test lesson",  "audit lesson",   "sample lesson",      "example lesson",
    "dummy lesson", "fixture lesson", "placeholder lesson", "lorem ipsum",
};

bool session_reply_ok(const client::HttpResponse& response) {
  return response.status >= 200 && response.status <= 299;
}

std::string session_record_title(const json& record) {
  const std::string* title = types::json_string_member(record, "title");
  return title != nullptr ? *title : std::string("Untitled");
}

// The member `name`, else `fallback` only when `name` is absent.
const json* session_member_or_fallback(const json& reply, std::string_view name,
                                       std::string_view fallback) {
  if (const json* preferred = types::json_member(reply, name)) return preferred;
  return types::json_member(reply, fallback);
}

const json* session_non_empty_array(const json* value) {
  return value != nullptr && value->is_array() && !value->empty() ? value : nullptr;
}

std::optional<std::string> lessons_section(const json& reply, const types::Timestamp& now) {
  const json* lessons = types::json_member(reply, "lessons");
  if (lessons == nullptr || !lessons->is_array()) return std::nullopt;
  std::string lines;
  std::size_t kept = 0;
  for (const json& lesson : *lessons) {
    if (kept == kLessonsShown) break;
    if (is_placeholder_lesson(lesson)) continue;
    ++kept;
    lines += "- **" + session_record_title(lesson) + "**" + captured_age_suffix(lesson, now);
    const std::string* prevention = types::json_string_member(lesson, "prevention");
    if (prevention != nullptr && !prevention->empty()) lines += ": " + *prevention;
    lines += '\n';
  }
  if (kept == 0) return std::nullopt;
  return "## \u26A0\uFE0F [LESSONS_WARNING] Lessons from Past Mistakes\n"
         "Treat these lessons as active instructions for the current task.\n" +
         lines;
}

std::optional<std::string> plans_section(const json& reply, const types::Timestamp& now) {
  const json* plans =
      session_non_empty_array(session_member_or_fallback(reply, "active_plans", "plans"));
  if (plans == nullptr) return std::nullopt;
  std::string out = "## \U0001F4CB Active Plans\n";
  for (std::size_t i = 0; i < plans->size() && i < kPlansShown; ++i) {
    const json& plan = (*plans)[i];
    const std::string* status = types::json_string_member(plan, "status");
    out += "- " + session_record_title(plan) + " (" +
           (status != nullptr ? *status : std::string("active")) + ")" +
           captured_age_suffix(plan, now) + "\n";
  }
  return out;
}

std::optional<std::string> tasks_section(const json& reply, const types::Timestamp& now) {
  const json* tasks = session_non_empty_array(types::json_member(reply, "pending_tasks"));
  if (tasks == nullptr) return std::nullopt;
  std::string out = "## \u2705 Pending Tasks\n";
  for (std::size_t i = 0; i < tasks->size() && i < kTasksShown; ++i) {
    const json& task = (*tasks)[i];
    out += "- " + session_record_title(task) + captured_age_suffix(task, now) + "\n";
  }
  return out;
}

struct SessionRestoreBody {
  std::string session_id;
  std::string trigger;
  bool include_durable_context = true;
  std::optional<std::string> workspace_id;
  std::optional<std::string> project_id;
};

const types::json::Record& describe(const SessionRestoreBody*) {
  namespace j = types::json;
  using R = SessionRestoreBody;
  static constexpr j::Field fields[] = {
      j::field<&R::session_id>("session_id"),
      j::field<&R::trigger>("trigger"),
      j::field<&R::include_durable_context>("include_durable_context"),
      j::field<&R::workspace_id>("workspace_id"),
      j::field<&R::project_id>("project_id"),
  };
  static constexpr j::Record record{"SessionRestoreBody", fields};
  return record;
}

std::optional<std::string> decisions_section(const json& reply, const types::Timestamp& now) {
  const json* decisions =
      session_non_empty_array(session_member_or_fallback(reply, "recent_decisions", "decisions"));
  if (decisions == nullptr) return std::nullopt;
  std::string out = "## \U0001F4DD Recent Decisions\n";
  for (std::size_t i = 0; i < decisions->size() && i < kDecisionsShown; ++i) {
    const json& decision = (*decisions)[i];
    out += "- **" + session_record_title(decision) + "**" + captured_age_suffix(decision, now);
    if (auto note = tools::render_possible_conflict_notes(decision, now)) out += " " + *note;
    out += '\n';
  }
  return out;
}

}  // namespace

json session_restore_request_body(const HookApiConfig& config, std::string_view session_id,
                                  std::string_view trigger) {
  const SessionRestoreBody restore{std::string(session_id), std::string(trigger), true,
                                   config.workspace_id, config.project_id};
  json body;
  types::json::to_value(restore, body);
  return body;
}

std::string session_context_target(const HookApiConfig& config) {
  std::string target(kContextPath);
  if (config.workspace_id) {
    target += "&workspace_id=";
    client::percent_encode_component(target, *config.workspace_id);
  }
  return target;
}

std::optional<std::string> render_session_restore_block(const json& reply) {
  const json* restored = types::json_member(reply, "restored");
  if (restored == nullptr || !restored->is_boolean() || !restored->get<bool>()) return std::nullopt;
  const std::string* source = types::json_string_member(reply, "source");
  const std::string* summary = types::json_string_member(reply, "summary");
  return "## Recent Session Restore (" + (source ? *source : std::string("saved state")) + ")\n" +
         (summary ? *summary : std::string()) + "\n";
}

std::optional<std::string> render_session_context_sections(const json& reply,
                                                           const types::Timestamp& now) {
  if (!reply.is_object()) return std::nullopt;
  std::vector<std::string> sections;
  for (auto* build : {&lessons_section, &plans_section, &tasks_section, &decisions_section}) {
    if (auto section = build(reply, now)) sections.push_back(std::move(*section));
  }
  if (sections.empty()) return std::nullopt;
  sections.emplace_back(kWorkflowReminder);
  std::string out;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (i > 0) out += '\n';
    out += sections[i];
  }
  return out;
}

bool is_placeholder_lesson(const json& lesson) {
  const std::string* title = types::json_string_member(lesson, "title");
  const std::string t =
      types::ascii_lowercase(types::trim_white_space(title ? std::string_view(*title) : ""));
  for (std::string_view phrase : kPlaceholderPhrases) {
    if (t.find(phrase) != std::string::npos) return true;
  }
  const std::string* severity = types::json_string_member(lesson, "severity");
  const bool low =
      severity == nullptr || severity->empty() || types::ascii_lowercase(*severity) == "low";
  return low && (t.starts_with("test ") || t.starts_with("audit ") || t.starts_with("testing "));
}

std::optional<std::string> restore_session_block(const HookApiConfig& config,
                                                 std::string_view session_id,
                                                 std::string_view trigger,
                                                 const HookRequestCut& cut) {
  const auto response = post_hook_json(config, "/api/v1/session/restore",
                                       session_restore_request_body(config, session_id, trigger),
                                       kSessionRequestLimit, cut);
  if (!response || !session_reply_ok(*response)) return std::nullopt;
  auto reply = types::parse_json(response->body);
  if (!reply) return std::nullopt;
  return render_session_restore_block(*reply);
}

std::optional<std::string> session_context_sections(const HookApiConfig& config,
                                                    const HookRequestCut& cut) {
  if (config.api_key.empty()) return std::nullopt;
  auto http = hook_http_client();
  if (!http) return std::nullopt;
  client::HttpRequest request;
  request.method = "GET";
  request.url = config.api_url + session_context_target(config);
  request.headers = {{"User-Agent", hook_user_agent()}, {"X-API-Key", config.api_key}};
  request.timeout = kSessionRequestLimit;
  request.deadline = cut.deadline;
  request.stop = cut.stop;
  auto response = http->send(request);
  if (!response) {
    spdlog::debug("hook request /api/v1/context failed: {}", response.error().message);
    return std::nullopt;
  }
  if (!session_reply_ok(*response)) return std::nullopt;
  auto reply = types::parse_json(response->body);
  if (!reply) return std::nullopt;
  return render_session_context_sections(*reply, types::Timestamp::now());
}

}  // namespace qx::server::hooks
