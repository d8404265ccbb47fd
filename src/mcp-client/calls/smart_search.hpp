// The shape the smart-search renderer reads: top-level `results` and
// `total`, and a `title` and a `type` on every hit, whether the reply came
// from the smart-search endpoint or was put together from a memory search
// (`memory_results`, `memory_total`). Also the trimmed-text member reader.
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

namespace qx::client {

// Fills only what is missing: `results` from `memory_results`, `total`
// from `memory_total` or the length of `results`; per object hit a title
// (title, name, summary, content_preview, else the first 80 characters of
// the trimmed content) and a type (type, node_type, event_type,
// result_type). Nothing is removed. Non-objects come back unchanged.
nlohmann::json normalize_smart_search_response(nlohmann::json value);

// The member trimmed, when it is a string that is not blank.
std::optional<std::string> json_trimmed_string_field(const nlohmann::json& object,
                                                     std::string_view name);

struct SmartSearchRequest {
  std::string query{};
  std::optional<bool> include_related{};
  std::optional<bool> include_decisions{};
  std::optional<std::int64_t> limit{};
  std::optional<types::Uuid> workspace_id{};
  std::optional<types::Uuid> project_id{};
};

// A query that names one kind of memory goes to the memory search filtered
// to that kind (its reply extended with the memory members); any other to
// POST /session/smart-search. Either reply comes back completed. The scope:
// the given workspace with only the given project, else both defaults.
Result<nlohmann::json, types::ClientError> smart_search(const McpClient& client,
                                                        const SmartSearchRequest& request);

}  // namespace qx::client
