// One debug line when a tool sends its request to the cloud API and one
// when the reply is in, so that an operator with debug logging on can follow
// which scope each call ran in and whether it held. Nothing reaches the
// agent; with debug off nothing is even formatted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-types/digest/uuid.hpp"

namespace qx::tools {

// Written before the message of every debug event of the scope helpers, as
// the other components' debug events carry their target.
inline constexpr std::string_view kScopeLogTarget = R"(target="mcp_tools::domains::scope")";

// "[MCP_REQUEST] tool={} route={} workspace_id={} project_id={} query=\"{}\"";
// an absent id is "none", the query goes as it is.
std::string mcp_request_event_text(std::string_view tool, std::string_view route,
                                   const std::optional<types::Uuid>& workspace_id,
                                   const std::optional<types::Uuid>& project_id,
                                   std::string_view query);
// "[MCP_RESPONSE] tool={} scope_valid={} fallback_reason={} result_count={}";
// absent values are "none".
std::string mcp_response_event_text(std::string_view tool, std::optional<bool> scope_valid,
                                    const std::optional<std::string>& fallback_reason,
                                    std::uint64_t result_count);

void log_mcp_request_event(std::string_view tool, std::string_view route,
                           const std::optional<types::Uuid>& workspace_id,
                           const std::optional<types::Uuid>& project_id, std::string_view query);
void log_mcp_response_event(std::string_view tool, std::optional<bool> scope_valid,
                            const std::optional<std::string>& fallback_reason,
                            std::uint64_t result_count);

}  // namespace qx::tools
