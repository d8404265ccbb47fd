// Candidate projects for a folder, as the service scores them, and the
// service's view of the checkout the agent works in.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/records/common.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_reader.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"

namespace qx::client {

struct ProjectRoutingCandidate {
  std::optional<types::Uuid> project_id;
  std::optional<types::Uuid> workspace_id;
  std::optional<std::string> workspace_name;
  std::optional<std::string> project_name;
  std::optional<std::string> path;
  std::optional<std::string> repository_url;
  float score = 0;                         // as the service scores the match
  std::vector<std::string> match_reasons;  // in the order given

  friend bool operator==(const ProjectRoutingCandidate&, const ProjectRoutingCandidate&) = default;
};
const types::json::Record& describe(const ProjectRoutingCandidate*);

// The service's routing verdict for a folder, as the session-init and
// smart-context replies carry it under `project_routing`.
struct ProjectRoutingContext {
  std::optional<std::string> status;
  std::optional<std::string> reason;
  std::optional<types::Uuid> current_workspace_id;
  std::optional<types::Uuid> current_project_id;
  std::optional<std::string> current_project_name;
  std::optional<std::string> folder_path;
  bool project_switch_signal = false;  // null is refused, not taken as false
  std::optional<std::string> suggested_action;
  std::vector<ProjectRoutingCandidate> candidates;

  friend bool operator==(const ProjectRoutingContext&, const ProjectRoutingContext&) = default;
};
const types::json::Record& describe(const ProjectRoutingContext*);

// Object form only; members of other names are kept in `extra`.
struct CheckoutScopeStatus {
  std::optional<types::Uuid> installation_id;
  std::optional<std::string> checkout_locator;
  bool matched = false;  // matched to an indexed scope
  std::optional<std::string> status;
  std::optional<std::int64_t> canonical_generation;
  std::optional<std::int64_t> overlay_generation;
  std::optional<std::string> indexed_at;
  types::JsonMap extra;

  friend bool operator==(const CheckoutScopeStatus&, const CheckoutScopeStatus&) = default;
};
const types::json::Record& describe(const CheckoutScopeStatus*);

// The main name of the field a member fills, or nullopt for a member kept in
// `extra`.
std::optional<std::string_view> identify_checkout_scope_status_field(std::string_view name);

// The "checkout_scope" member of a reply being written as compact text: a
// comma unless it is the object's first member (`first` is then cleared),
// the key, and the status's object, or null for none.
void write_checkout_scope_status(std::string& out, bool& first,
                                 const std::optional<CheckoutScopeStatus>& status);
// The same member inserted into an object value.
void checkout_scope_status_to_value(nlohmann::json& object,
                                    const std::optional<CheckoutScopeStatus>& status);
// A deep copy, `extra` included.
CheckoutScopeStatus clone_checkout_scope_status(const CheckoutScopeStatus& status);

}  // namespace qx::client
