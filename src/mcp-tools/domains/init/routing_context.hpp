// The scope confirmation shown when the service's routing verdict for a
// folder needs the agent to confirm the project, and the process-wide
// memory that keeps one notice from being shown over and over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/records/routing.hpp"
#include "mcp-types/digest/uuid.hpp"

namespace qx::tools {

// The confirmation text, or none when the verdict needs none or a settled
// scope silences it. `concise` chooses the one-line form.
std::optional<std::string> project_scope_confirmation(
    const std::optional<client::ProjectRoutingContext>& routing, bool concise,
    bool scope_settled);

// Compact JSON of [user scope, workspace, project, folder]; without a
// user scope a fresh "unscoped:{uuid}" key that is never seen twice.
std::string routing_notice_key(const std::optional<types::Uuid>& workspace,
                               const std::optional<types::Uuid>& project,
                               const std::optional<std::string>& folder);

// Last notice hash per key; emptied whole once it holds more than 256 keys.
class RoutingNoticeMemory {
 public:
  static constexpr std::size_t kMaxKeys = 256;
  // True when the notice must be shown: forced, a new key, or a changed
  // text under the key.
  bool remember(const std::string& key, std::string_view notice, bool force);
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::uint64_t, std::less<>> hashes_;
};

// The process's one memory.
RoutingNoticeMemory& routing_notice_memory();
bool remember_routing_notice(const std::string& key, std::string_view notice, bool force);

// Init's step on its decoded session-init reply: the confirmation of the
// reply's `project_routing` (dropped silently when it does not decode),
// recorded with force under the scope's key. `scope_source` is the init's
// scope source label; anything but "unresolved" counts as settled.
std::optional<std::string> init_scope_confirmation(const nlohmann::json& reply, bool concise,
                                                   std::string_view scope_source,
                                                   const std::optional<types::Uuid>& workspace,
                                                   const std::optional<types::Uuid>& project,
                                                   const std::optional<std::string>& folder);

}  // namespace qx::tools
