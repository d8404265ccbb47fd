// The `project` tool's read-only views of what the service knows about a
// project: its overview (kept 300 s per caller and project), its counters,
// and a page of its indexed files, told apart as this exact checkout or the
// project's canonical listing.
#pragma once

#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "mcp-client/calls/project_index_status.hpp"
#include "mcp-tools/domains/project/call.hpp"
#include "mcp-types/digest/uuid.hpp"

namespace qx::tools {

// How long an overview is served without asking the service again.
inline constexpr std::chrono::seconds kProjectOverviewLifetime{300};

// "/projects/{p}/files" with the paging, filter and sort arguments of the
// input and, when given, the checkout; page and page size below 1 count as
// 1, and the offset stops at the largest signed 64-bit value.
std::string project_files_request_path(const types::Uuid& project_id, const ProjectInput& input,
                                       const std::optional<client::CheckoutStatusScope>& checkout);

// "Found {} indexed files." (or the on-this-page form with the total), and
// the not-confirmed note when the reply was asked for a checkout the
// service did not match.
std::string files_reply_text(const nlohmann::json& reply);

}  // namespace qx::tools
