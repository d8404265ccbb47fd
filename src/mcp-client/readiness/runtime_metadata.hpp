// The facts about this installation and this process that the service
// receives with cloud requests and with activation and readiness events.
// Built once per process, on first use, and read by copying.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "mcp-client/http.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-types/digest/uuid.hpp"

namespace qx::client {

struct RuntimeMetadata {
  types::Uuid installation_id;
  std::vector<std::string> configured_clients;
  std::optional<std::string> client;  // QUORVELANTRIX_CLIENT, normalised
  std::string mcp_version;
  std::string os_family;
  std::string os_version;  // "unknown" when it cannot be told
  std::string arch;
  std::string onboarding_version;
};

inline constexpr std::string_view kOnboardingVersion = "starter_mcp_v1";

// Builds the record on first use; later calls copy it.
RuntimeMetadata runtime_metadata_snapshot();

// The installation a request made for the caller with `context` names as
// the runtime's own (its header, an activation event): this machine's for
// this machine's callers; for a remote caller none of this machine, only
// the installation it announced itself, when it did.
std::optional<types::Uuid> runtime_installation_for_caller(
    const RuntimeMetadata& metadata, const std::optional<RequestContext>& context);

// The request headers of the record, in sending order, as a request made
// for the caller with `context` carries them (the installation's is left
// out where runtime_installation_for_caller names none); empty when
// QUORVELANTRIX_ACTIVATION_SCHEMA_VERSION is "0".
HttpHeaders runtime_metadata_headers(const std::optional<RequestContext>& context);
// The same for the running request's caller.
HttpHeaders runtime_metadata_headers();

// Replaces the configured clients of a built record; does not build one.
void set_runtime_configured_clients(std::vector<std::string> clients);

// QUORVELANTRIX_ACTIVATION_SCHEMA_VERSION, trimmed, is exactly "0".
bool activation_reporting_disabled();

// Forgets the record so that the next use builds it again. Tests only:
// the process never rebuilds it.
void reset_runtime_metadata_for_tests();

}  // namespace qx::client
