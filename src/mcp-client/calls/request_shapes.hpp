// Request shapes that several tool families share: the graph call-path,
// skill import and capsule primer bodies, the share-token resolution, the
// feed domain's wording of service errors and the check whether the API
// runs on this machine.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/client.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/settings/client_config.hpp"

namespace qx::client {

struct CallPathRequestBody {
  std::string source_type{};
  std::string source_id{};
  std::optional<std::string> target_type{};
  std::optional<std::string> target_id{};
  std::optional<types::Uuid> workspace_id{};
  std::optional<types::Uuid> project_id{};
  std::optional<std::int64_t> max_depth{};  // null when unset
};

struct SkillImportRequestBody {
  std::string content{};
  std::optional<std::string> format{};
  std::optional<std::string> source_tool{};
  std::optional<std::string> source_file{};
  std::optional<std::string> scope{};
  std::optional<types::Uuid> workspace_id{};
};
const types::json::Record& describe(const SkillImportRequestBody*);

struct CapsulePrimerRequestBody {
  std::optional<std::string> folder_path{};
  std::optional<std::string> title{};
  std::optional<types::Uuid> workspace_id{};
  std::optional<types::Uuid> project_id{};
};
const types::json::Record& describe(const CapsulePrimerRequestBody*);

// POST /graph/call-paths. Every member present; `target` null when neither
// its type nor its id is set; workspace and project each fall back to their
// configured default on their own.
OutgoingBody call_path_request_body(const CallPathRequestBody& request,
                                    const types::ClientConfig& config);
// POST /skills/import, sent by name: members unset are left out; the
// workspace falls back to the caller's default.
OutgoingBody skill_import_body(SkillImportRequestBody request, const types::ClientConfig& config);
// POST /capsules/primer, sent by name: members only when they have a
// value; workspace and project each fall back to their configured default.
OutgoingBody capsule_primer_body(CapsulePrimerRequestBody request,
                                 const types::ClientConfig& config);

// The share id a token, URL or path names; Validation otherwise.
Result<std::string, types::ClientError> resolve_share_token(std::string_view text);

// A 404 or a rate limit of a feed call in the feed domain's words, `label`
// naming what was looked up ("Feed", "Feed item", ...); other errors as
// they are.
types::ClientError map_feeds_api_error(types::ClientError error, std::string_view label);

// True when the flag says so ("1", "yes", "true", "TRUE" after trimming) or
// the address's host is localhost, an IPv4 127.x.x.x or the IPv6 ::1.
bool parse_local_flag(std::string_view base_url, const std::optional<std::string>& flag);

}  // namespace qx::client
