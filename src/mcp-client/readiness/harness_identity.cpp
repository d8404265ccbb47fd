/*
 * Decides which installation readiness evidence belongs to, builds the evidence for each kind of
 * observation and passes the hook recorders' evidence to the ledger. The hook recorders find the
 * identity in the stored installation state, while resolve_managed_installation_identity starts
 * from the process settings and checks them against the stored id. connection_evidence and
 * runtime_tool_evidence only build a record and store nothing. current_harness_evidence works on
 * records already read and compares copies of them with what is expected now.
 */
#include "mcp-client/readiness/harness_identity.hpp"

#include "mcp-client/readiness/activation.hpp"
#include "mcp-types/settings/client_config.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/teaching/teaching.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {

namespace {

// Fills in this build's own teaching version, which connection_evidence later replaces with the
// one it was given. The observation time is left alone because it is set when the record is
// merged.
HarnessReadinessEvidence evidence_of(ClientKind harness, ReadinessStage stage,
                                     ReadinessStatus status, ReadinessSource source) {
  HarnessReadinessEvidence e;
  e.harness_id = harness;
  e.stage = stage;
  e.status = status;
  e.source = source;
  e.teaching_version = std::string(types::TEACHING_VERSION);
  return e;
}

// An identity error is passed on, while an empty identity ends in Skipped before the ledger is
// touched.
IoResult<ReadinessRecordOutcome> record_under(const IdentityAnswer& identity,
                                              HarnessReadinessEvidence evidence) {
  if (!identity) return err(identity.error());
  if (!*identity) return ReadinessRecordOutcome::Skipped;
  return record_harness_readiness_evidence(harness_readiness_path(), (*identity)->installation_id,
                                           std::move(evidence), types::Timestamp::now());
}

}  // namespace

IdentityAnswer resolve_managed_installation_identity(ClientKind expected) {
  const types::Settings& settings = types::current_settings();
  const auto& text = settings.installation_id;
  if (!text) return std::optional<ManagedInstallationIdentity>();
  // A blank value counts as unset, but text that remains after trimming and does not parse is an
  // error, even when the client setting names another harness.
  const std::string_view trimmed = types::trim_white_space(*text);
  if (trimmed.empty()) return std::optional<ManagedInstallationIdentity>();
  auto parsed = types::Uuid::parse(trimmed);
  if (!parsed) return err(IoError::invalid_data("Managed runtime installation id is not a UUID"));
  auto stored = read_installation_id();
  if (!stored) return err(std::move(stored).error());
  // The setting alone is not enough: an id that differs from the stored one, or has no stored one
  // to match, gives no identity rather than an error.
  if (!*stored || **stored != *parsed) return std::optional<ManagedInstallationIdentity>();
  const auto& client = settings.client;
  if (!client) return std::optional<ManagedInstallationIdentity>();
  const auto kind = types::client_kind_from_name(*client);
  if (!kind || *kind != expected) return std::optional<ManagedInstallationIdentity>();
  return std::optional<ManagedInstallationIdentity>({*parsed, expected});
}

IdentityAnswer configured_installation_identity(ClientKind kind) {
  auto state = read_installation_state(installation_state_path());
  if (!state) return err(std::move(state).error());
  if (!*state) return std::optional<ManagedInstallationIdentity>();
  for (const auto& id : (*state)->configured_clients) {
    if (types::client_kind_from_name(id) == kind) {
      return std::optional<ManagedInstallationIdentity>({(*state)->installation_id, kind});
    }
  }
  return std::optional<ManagedInstallationIdentity>();
}

IoResult<ReadinessRecordOutcome> record_compliance_readiness(ClientKind kind) {
  return record_under(configured_installation_identity(kind),
                      evidence_of(kind, ReadinessStage::Practicing, ReadinessStatus::Verified,
                                  ReadinessSource::ComplianceCheck));
}

IoResult<ReadinessRecordOutcome> record_instructions_loaded_readiness(std::string_view rules_hash) {
  // The ledger accepts Loaded evidence for Claude alone and only as Verified, so both are fixed
  // here.
  HarnessReadinessEvidence e =
      evidence_of(ClientKind::Claude, ReadinessStage::Loaded, ReadinessStatus::Verified,
                  ReadinessSource::InstructionsLoadedHook);
  e.rules_hash = std::string(rules_hash);
  return record_under(configured_installation_identity(ClientKind::Claude), std::move(e));
}

HarnessReadinessEvidence connection_evidence(ClientKind harness,
                                             std::optional<std::string> teaching_version,
                                             std::optional<std::string> managed_config_version) {
  HarnessReadinessEvidence e =
      evidence_of(harness, ReadinessStage::Connected, ReadinessStatus::Verified,
                  ReadinessSource::McpProtocolRequest);
  // A bad version is dropped because validate_readiness_evidence would refuse the whole record
  // over it. For example "1.2 beta" holds a space and is cleared, and the record stays valid,
  // since Connected evidence needs no version.
  const auto usable = [](std::optional<std::string>& v) {
    if (v && !is_valid_readiness_version_text(*v)) v.reset();
  };
  usable(teaching_version);
  usable(managed_config_version);
  // Assigned even when empty, which clears the version evidence_of put in; otherwise an unknown
  // version would pass for the current one.
  e.teaching_version = std::move(teaching_version);
  e.managed_config_version = std::move(managed_config_version);
  return e;
}

std::optional<HarnessReadinessEvidence> runtime_tool_evidence(std::string_view tool_name,
                                                              ClientKind harness) {
  if (tool_name == "init") {
    return evidence_of(harness, ReadinessStage::Grounded, ReadinessStatus::Verified,
                       ReadinessSource::InitTool);
  }
  if (tool_name == "context") {
    return evidence_of(harness, ReadinessStage::Grounded, ReadinessStatus::Verified,
                       ReadinessSource::ContextTool);
  }
  // Inferred and not Verified, because the ledger refuses RuntimeBehavior evidence that is marked
  // verified.
  if (tool_name == "search") {
    return evidence_of(harness, ReadinessStage::Practicing, ReadinessStatus::Inferred,
                       ReadinessSource::RuntimeBehavior);
  }
  return std::nullopt;
}

std::vector<HarnessReadinessEvidence> current_harness_evidence(
    std::span<const HarnessReadinessEvidence> evidence, ClientKind kind,
    const ReadinessExpectations& expected) {
  std::vector<HarnessReadinessEvidence> out;
  for (const auto& record : evidence) {
    if (record.harness_id != kind) continue;
    HarnessReadinessEvidence copy = record;
    const bool ready =
        copy.status == ReadinessStatus::Verified || copy.status == ReadinessStatus::Inferred;
    if (ready) {
      bool stale = false;
      const auto& tv = copy.teaching_version;
      switch (copy.stage) {
        case ReadinessStage::Taught:
        case ReadinessStage::Loaded:
        case ReadinessStage::Grounded:
        case ReadinessStage::Practicing:
          stale = !tv || *tv != expected.teaching_version;
          break;
        // Unlike the stages above, these accept a missing teaching version. With "7" expected, a
        // Connected record without a version stays ready and one with "6" turns stale, whereas a
        // Grounded record is stale in both cases.
        case ReadinessStage::Configured:
        case ReadinessStage::Connected:
          stale = tv && *tv != expected.teaching_version;
          break;
      }
      // Compared only when a config version is expected. Configured evidence must then carry it,
      // while Connected evidence may lack it, as connection_evidence drops unusable versions.
      if (const auto& want = expected.managed_config_version) {
        const auto& have = copy.managed_config_version;
        if (copy.stage == ReadinessStage::Configured) stale = stale || !have || *have != *want;
        if (copy.stage == ReadinessStage::Connected) stale = stale || (have && *have != *want);
      }
      if (const auto& want = expected.rules_hash) {
        if (copy.stage == ReadinessStage::Taught || copy.stage == ReadinessStage::Loaded) {
          stale = stale || !copy.rules_hash || *copy.rules_hash != *want;
        }
      }
      // Changes the copy only. A Loaded record lowered this way would be refused by
      // validate_readiness_evidence, so the result is for viewing and not for writing back.
      if (stale) copy.status = ReadinessStatus::Stale;
    }
    out.push_back(std::move(copy));
  }
  return out;
}

}  // namespace qx::client
