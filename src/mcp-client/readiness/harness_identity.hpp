// Which installation and harness readiness evidence is recorded under, the
// evidence each producer records, and the doctor's view that marks ready
// evidence stale once it no longer matches what setup installs today.
// Having no identity is a normal answer: this process is not a managed
// runtime of that harness, and the producers then record nothing.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/readiness/harness_readiness.hpp"

namespace qx::client {

struct ManagedInstallationIdentity {
  types::Uuid installation_id;
  ClientKind harness = ClientKind::Claude;

  friend bool operator==(const ManagedInstallationIdentity&,
                         const ManagedInstallationIdentity&) = default;
};

using IdentityAnswer = IoResult<std::optional<ManagedInstallationIdentity>>;

// A managed runtime: QUORVELANTRIX_INSTALLATION_ID names the stored
// installation and QUORVELANTRIX_CLIENT names the expected harness. A set,
// non-blank variable that is no UUID fails with "Managed runtime
// installation id is not a UUID".
IdentityAnswer resolve_managed_installation_identity(ClientKind expected);

// The stored installation, when setup configured the harness.
IdentityAnswer configured_installation_identity(ClientKind kind);

// Hook recorders; Skipped when there is no identity.
IoResult<ReadinessRecordOutcome> record_compliance_readiness(ClientKind kind);
IoResult<ReadinessRecordOutcome> record_instructions_loaded_readiness(std::string_view rules_hash);

// The evidence of an MCP initialize for the connecting harness; a version
// that fails the version-text rule is left out.
HarnessReadinessEvidence connection_evidence(ClientKind harness,
                                             std::optional<std::string> teaching_version,
                                             std::optional<std::string> managed_config_version);

// What a successful tool call proves: "init" and "context" ground the
// harness, "search" shows it practising. None for any other name (exact).
std::optional<HarnessReadinessEvidence> runtime_tool_evidence(std::string_view tool_name,
                                                              ClientKind harness);

struct ReadinessExpectations {
  std::string teaching_version;
  std::optional<std::string> managed_config_version;
  std::optional<std::string> rules_hash;
};

// The harness's records in ledger order, ready ones lowered to stale when
// they miss an expectation. Changes nothing on disk.
std::vector<HarnessReadinessEvidence> current_harness_evidence(
    std::span<const HarnessReadinessEvidence> evidence, ClientKind kind,
    const ReadinessExpectations& expected);

}  // namespace qx::client
