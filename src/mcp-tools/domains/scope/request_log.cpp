/*
 * Builds one text line for a scoped request and one for its reply, and writes each through spdlog
 * at debug level. The text builders return plain strings and touch no logger; the two log
 * functions check the level first and only then call them. No state is kept between the two, so a
 * request line and its reply line share nothing but the tool name.
 */
#include "mcp-tools/domains/scope/request_log.hpp"

#include <spdlog/spdlog.h>

namespace qx::tools {
namespace {

std::string request_log_uuid_text(const std::optional<types::Uuid>& id) {
  return id ? id->to_string() : std::string("none");
}

}  // namespace

std::string mcp_request_event_text(std::string_view tool, std::string_view route,
                                   const std::optional<types::Uuid>& workspace_id,
                                   const std::optional<types::Uuid>& project_id,
                                   std::string_view query) {
  std::string line = "[MCP_REQUEST] tool=";
  line.append(tool).append(" route=").append(route);
  line.append(" workspace_id=").append(request_log_uuid_text(workspace_id));
  line.append(" project_id=").append(request_log_uuid_text(project_id));
  line.append(" query=\"").append(query).append("\"");
  return line;
}

std::string mcp_response_event_text(std::string_view tool, std::optional<bool> scope_valid,
                                    const std::optional<std::string>& fallback_reason,
                                    std::uint64_t result_count) {
  std::string line = "[MCP_RESPONSE] tool=";
  line.append(tool).append(" scope_valid=");
  // An optional bool has three states, and each gets its own word: unset is "none", set is "true"
  // or "false". Testing the optional alone would print a check that failed as "true".
  line.append(scope_valid ? (*scope_valid ? "true" : "false") : "none");
  line.append(" fallback_reason=").append(fallback_reason ? *fallback_reason : "none");
  line.append(" result_count=").append(std::to_string(result_count));
  return line;
}

void log_mcp_request_event(std::string_view tool, std::string_view route,
                           const std::optional<types::Uuid>& workspace_id,
                           const std::optional<types::Uuid>& project_id, std::string_view query) {
  // spdlog would drop the line by itself, but the arguments of the call below are built before it
  // could. Leaving here saves that string work when debug is off.
  if (!spdlog::should_log(spdlog::level::debug)) return;
  spdlog::debug("{} {}", kScopeLogTarget,
                mcp_request_event_text(tool, route, workspace_id, project_id, query));
}

void log_mcp_response_event(std::string_view tool, std::optional<bool> scope_valid,
                            const std::optional<std::string>& fallback_reason,
                            std::uint64_t result_count) {
  if (!spdlog::should_log(spdlog::level::debug)) return;
  spdlog::debug("{} {}", kScopeLogTarget,
                mcp_response_event_text(tool, scope_valid, fallback_reason, result_count));
}

}  // namespace qx::tools
