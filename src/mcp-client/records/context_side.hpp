// Side records of the smart-context reply, the member names of the reply
// itself, and the enumerations that the service sends as words.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/records/common.hpp"
#include "mcp-types/agents/client_identity.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_reader.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"

namespace qx::client {

// ---- enumerations: the enumerator's value is the word's index ----

// Which agent, editor or chat surface a harness is: the kinds of the client
// identity, whose JSON form is their canonical id.
using types::ClientKind;

enum class ReadinessStage : std::uint8_t {
  Configured,
  Taught,
  Loaded,
  Connected,
  Grounded,
  Practicing,
};
enum class ReadinessSource : std::uint8_t {
  ManagedMcpConfig,
  ManagedRules,
  InstructionsLoadedHook,
  McpProtocolRequest,
  InitTool,
  ContextTool,
  ComplianceCheck,
  RuntimeBehavior,
};
enum class ReadinessStatus : std::uint8_t {
  Verified,
  Inferred,
  Pending,
  NotObservable,
  Stale,
  Failed,
};
// Where a session's account context came from.
enum class AccountContextSource : std::uint8_t { Unknown, Api, AuthMe, Heuristic };

const types::json::Enumeration& describe(const ReadinessStage*);
const types::json::Enumeration& describe(const ReadinessSource*);
const types::json::Enumeration& describe(const ReadinessStatus*);
const types::json::Enumeration& describe(const AccountContextSource*);

// Exact, case-sensitive; an unknown word gives the unknown-variant error
// listing every word in order.
Decoded<ClientKind> identify_client_kind(std::string_view word);
Decoded<ReadinessStage> identify_readiness_stage(std::string_view word);
Decoded<ReadinessSource> identify_readiness_source(std::string_view word);
Decoded<ReadinessStatus> identify_readiness_status(std::string_view word);
Decoded<AccountContextSource> identify_account_context_source(std::string_view word);

// ---- side records ----

// Budget accounting of the smart-context reply. Object form only.
struct ContextManifest {
  std::uint64_t budget = 0;
  std::uint64_t used = 0;
  std::uint64_t included_count = 0;
  std::uint64_t dropped_count = 0;
  std::vector<std::string> degraded_subsystems;
  types::JsonMap extra;

  friend bool operator==(const ContextManifest&, const ContextManifest&) = default;
};
const types::json::Record& describe(const ContextManifest*);

// The team context surfaced for the current turn.
struct TeamContextSurface {
  std::string mode;
  types::Uuid workspace_id;
  std::string workspace_name;
  std::optional<types::Uuid> project_id;
  float confidence = 0;
  std::string reason;

  friend bool operator==(const TeamContextSurface&, const TeamContextSurface&) = default;
};
const types::json::Record& describe(const TeamContextSurface*);

// One governance cue of the team.
struct TeamGovernanceCue {
  std::string kind;
  std::string id;  // any text, not necessarily a UUID
  std::optional<std::string> scope;
  std::optional<std::string> visibility;
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
  std::optional<types::Uuid> owner_user_id;

  friend bool operator==(const TeamGovernanceCue&, const TeamGovernanceCue&) = default;
};
const types::json::Record& describe(const TeamGovernanceCue*);

// ---- member-name matchers ----
// Each gives the main JSON name of the field that a member fills, or nullopt:
// skipped for a closed record, kept in `extra` under its own name for an
// open one. Exact and case-sensitive.

std::optional<std::string_view> identify_context_manifest_field(std::string_view name);
std::optional<std::string_view> identify_team_context_surface_field(std::string_view name);
std::optional<std::string_view> identify_team_governance_cue_field(std::string_view name);

}  // namespace qx::client
