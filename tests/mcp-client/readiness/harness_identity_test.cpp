/*
 * Checks when a managed process may claim the stored installation, which readiness records get
 * written, and how stored evidence is judged against current expectations. The ManagedIdentity
 * tests work through environment variables and the files of a state home, so they first set up an
 * installation where one is needed. The remaining tests build evidence in memory and check it
 * directly.
 */
#include "mcp-client/readiness/harness_identity.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mcp-client/readiness/activation.hpp"
#include "mcp-client/state_home.hpp"

namespace qx::client {
namespace {

namespace fs = std::filesystem;
using types::Uuid;

class ManagedIdentity : public testing::StateHome {
 protected:
  // An installation state whose setup configured these clients.
  Uuid install(const std::vector<std::string>& clients = {}) {
    // Recording the configured clients also creates the installation state, even for an empty
    // list, so the id can be read right after. The first value() means the read worked, the second
    // that an id is stored.
    EXPECT_TRUE(record_configured_clients(clients));
    return read_installation_id().value().value();
  }
};

// Both variables must match: the installation id must equal the stored one, and the client must
// name the expected harness.
TEST_F(ManagedIdentity, ResolvesOnlyForTheStoredInstallationAndTheExpectedHarness) {
  const Uuid stored = install();
  const std::string id = stored.to_string();
  struct Case {
    const char* name;
    std::optional<std::string> installation;
    std::optional<std::string> client;
    bool identity;
  };
  // Each row without an identity breaks one condition. The matching row shows that blanks around
  // both texts and the case of the client name are ignored, and that a blank id counts as unset.
  const Case cases[] = {
      {"no installation variable", std::nullopt, "cursor", false},
      {"blank installation variable", "   ", "cursor", false},
      {"stored id with blanks, client in capitals", "  " + id + "\t", " Cursor ", true},
      {"another harness", id, "claude", false},
      {"no client variable", id, std::nullopt, false},
      {"another installation", "99999999-9999-4999-8999-999999999999", "cursor", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An absent value removes the variable, so that a row does not inherit what the row before it
    // has set.
    c.installation ? set_env("QUORVELANTRIX_INSTALLATION_ID", *c.installation)
                   : unset_env("QUORVELANTRIX_INSTALLATION_ID");
    c.client ? set_env("QUORVELANTRIX_CLIENT", *c.client) : unset_env("QUORVELANTRIX_CLIENT");
    auto identity = resolve_managed_installation_identity(ClientKind::Cursor);
    // A mismatch is a success without an identity. Callers must tell it apart from an error, which
    // the next test covers.
    ASSERT_TRUE(identity) << identity.error().message;
    EXPECT_EQ(identity->has_value(), c.identity);
    if (c.identity) {
      EXPECT_EQ(identity->value().installation_id, stored);
      EXPECT_EQ(identity->value().harness, ClientKind::Cursor);
    }
  }
}

// A text that is neither blank nor a UUID is reported as invalid data, not treated as a mismatch.
TEST_F(ManagedIdentity, ATextThatIsNoUuidIsAnError) {
  install();
  set_env("QUORVELANTRIX_INSTALLATION_ID", "not-a-uuid");
  set_env("QUORVELANTRIX_CLIENT", "cursor");
  auto identity = resolve_managed_installation_identity(ClientKind::Cursor);
  ASSERT_FALSE(identity);
  EXPECT_EQ(identity.error().kind, IoErrorKind::InvalidData);
  EXPECT_EQ(identity.error().message, "Managed runtime installation id is not a UUID");
}

// The variables alone prove nothing: without a stored id there is no identity, even for a
// well-formed one.
TEST_F(ManagedIdentity, NoStoredInstallationMeansNoIdentity) {
  set_env("QUORVELANTRIX_INSTALLATION_ID", "11111111-1111-4111-8111-111111111111");
  set_env("QUORVELANTRIX_CLIENT", "cursor");
  auto identity = resolve_managed_installation_identity(ClientKind::Cursor);
  ASSERT_TRUE(identity);
  EXPECT_FALSE(*identity);
  // Looking up the identity is a pure read and must not create the state folder.
  EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(ManagedIdentity, ComplianceForAnUnconfiguredHarnessIsSkipped) {
  // Only claude is configured, so the same call is skipped for Cursor and creates a record for
  // Claude.
  install({"claude"});
  auto outcome = record_compliance_readiness(ClientKind::Cursor);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, ReadinessRecordOutcome::Skipped);
  // Skipping must leave no file behind; otherwise the record made next would not be the first one.
  EXPECT_FALSE(fs::exists(harness_readiness_path()));

  outcome = record_compliance_readiness(ClientKind::Claude);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(*outcome, ReadinessRecordOutcome::Created);
}

TEST_F(ManagedIdentity, InstructionsLoadedRecordsClaudesHashOnce) {
  const Uuid stored = install({"cursor", "claude"});
  const std::string hash(64, 'c');
  // The call takes no harness. The evidence is filed under Claude although Cursor is configured as
  // well.
  auto outcome = record_instructions_loaded_readiness(hash);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(*outcome, ReadinessRecordOutcome::Created);
  // The same hash again changes nothing and adds no second entry, so the hook may run repeatedly.
  outcome = record_instructions_loaded_readiness(hash);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, ReadinessRecordOutcome::Unchanged);

  // The outer value() stands for a readable file, the inner one for a ledger being present in it.
  const auto ledger = read_harness_readiness_state(harness_readiness_path()).value().value().ledger;
  EXPECT_EQ(ledger.installation_id, stored);
  ASSERT_EQ(ledger.evidence.size(), 1u);
  const auto& e = ledger.evidence[0];
  EXPECT_EQ(e.harness_id, ClientKind::Claude);
  EXPECT_EQ(e.stage, ReadinessStage::Loaded);
  EXPECT_EQ(e.status, ReadinessStatus::Verified);
  EXPECT_EQ(e.rules_hash, hash);
  EXPECT_EQ(e.teaching_version, "harness_teaching_v4");

  // A malformed hash is an error that names the ledger's path, unlike the unconfigured harness,
  // which is skipped quietly.
  auto refused = record_instructions_loaded_readiness("not hex");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Refusing invalid rules hash in harness readiness state at " +
                                         harness_readiness_path().string());
}

TEST(ProducerEvidence, ToolNamesCompareExactly) {
  struct Case {
    const char* tool;
    std::optional<ReadinessSource> source;
  };
  // "search" gives evidence and "Search" does not, as the case counts. "memory" is spelled right
  // but proves no stage, so it yields none either.
  const Case cases[] = {{"init", ReadinessSource::InitTool},
                        {"context", ReadinessSource::ContextTool},
                        {"search", ReadinessSource::RuntimeBehavior},
                        {"Search", std::nullopt},
                        {"memory", std::nullopt}};
  for (const auto& c : cases) {
    auto e = runtime_tool_evidence(c.tool, ClientKind::Codex);
    ASSERT_EQ(e.has_value(), c.source.has_value()) << c.tool;
    // Rows without evidence end here, before the optional is read.
    if (!e) continue;
    EXPECT_EQ(e->source, *c.source);
    EXPECT_EQ(e->harness_id, ClientKind::Codex);
    // What the producer builds must also pass the check applied to evidence, or it could not be
    // recorded.
    EXPECT_TRUE(validate_readiness_evidence(*e, "ledger")) << c.tool;
  }
  // An ordinary search is weaker proof, so its evidence is marked as inferred and not as verified.
  EXPECT_EQ(runtime_tool_evidence("search", ClientKind::Codex)->status, ReadinessStatus::Inferred);
}

TEST(ProducerEvidence, ConnectionDropsVersionsThatBreakTheTextRule) {
  // The first text is too long with 65 characters and the second contains a blank. Both are
  // dropped, but the connection evidence itself is still produced.
  auto e = connection_evidence(ClientKind::Cursor, std::string(65, 'v'), "has space");
  EXPECT_FALSE(e.teaching_version);
  EXPECT_FALSE(e.managed_config_version);
  e = connection_evidence(ClientKind::Cursor, "t1", "2");
  EXPECT_EQ(e.teaching_version, "t1");
  EXPECT_EQ(e.managed_config_version, "2");
  EXPECT_EQ(e.stage, ReadinessStage::Connected);
  EXPECT_EQ(e.source, ReadinessSource::McpProtocolRequest);
}

TEST(DoctorView, ReadyEvidenceGoesStaleWhenItMissesAnExpectation) {
  // Sets the fields the judgement depends on and leaves harness_id at its default, which the test
  // counts on being Claude.
  const auto make = [](ReadinessStage stage, ReadinessSource source, ReadinessStatus status,
                       std::optional<std::string> teaching,
                       std::optional<std::string> config = std::nullopt,
                       std::optional<std::string> hash = std::nullopt) {
    HarnessReadinessEvidence e;
    e.stage = stage;
    e.source = source;
    e.status = status;
    e.teaching_version = std::move(teaching);
    e.managed_config_version = std::move(config);
    e.rules_hash = std::move(hash);
    return e;
  };
  using S = ReadinessStage;
  using So = ReadinessSource;
  using St = ReadinessStatus;
  struct Case {
    const char* name;
    HarnessReadinessEvidence e;
    ReadinessExpectations expected;
    ReadinessStatus status;
  };
  // The members are, in order, the teaching version, the config version and the rules hash; an
  // empty one expects nothing.
  const ReadinessExpectations v4{"harness_teaching_v4", std::nullopt, std::nullopt};
  const ReadinessExpectations v4_config2{"harness_teaching_v4", "2", std::nullopt};
  const ReadinessExpectations v4_hash{"harness_teaching_v4", std::nullopt, "aa"};
  // What a missing version means depends on the stage: connected evidence without a config version
  // stays verified, while configured evidence goes stale. Inferred evidence can go stale too, but
  // pending evidence is left alone. Hashes compare exactly, so "AA" misses "aa", and practicing
  // evidence is not held to the hash at all.
  const Case cases[] = {
      {"taught with an older teaching version",
       make(S::Taught, So::ManagedRules, St::Verified, "harness_teaching_v3", {}, "aa"), v4,
       St::Stale},
      {"pending taught keeps its status",
       make(S::Taught, So::ManagedRules, St::Pending, "harness_teaching_v3"), v4, St::Pending},
      {"connected without config version",
       make(S::Connected, So::McpProtocolRequest, St::Verified, std::nullopt), v4_config2,
       St::Verified},
      {"connected with another config version",
       make(S::Connected, So::McpProtocolRequest, St::Verified, std::nullopt, "1"), v4_config2,
       St::Stale},
      {"configured without teaching version, none expected",
       make(S::Configured, So::ManagedMcpConfig, St::Verified, std::nullopt, "1"), v4,
       St::Verified},
      {"configured without config version while one is expected",
       make(S::Configured, So::ManagedMcpConfig, St::Inferred, std::nullopt), v4_config2,
       St::Stale},
      {"grounded without teaching version",
       make(S::Grounded, So::InitTool, St::Verified, std::nullopt), v4, St::Stale},
      {"loaded with another rules hash",
       make(S::Loaded, So::InstructionsLoadedHook, St::Verified, "harness_teaching_v4", {}, "AA"),
       v4_hash, St::Stale},
      {"practicing matches",
       make(S::Practicing, So::ComplianceCheck, St::Verified, "harness_teaching_v4"), v4_hash,
       St::Verified},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<HarnessReadinessEvidence> list = {c.e};
    // A copy for another harness, which the view for Claude must filter out; hence the expected
    // size of 1.
    auto other = c.e;
    other.harness_id = ClientKind::Cursor;
    list.push_back(other);
    const auto view = current_harness_evidence(list, ClientKind::Claude, c.expected);
    ASSERT_EQ(view.size(), 1u);
    EXPECT_EQ(view[0].status, c.status);
    // The stale mark appears in the returned view alone, and the stored list keeps its status.
    EXPECT_EQ(list[0].status, c.e.status);
  }
}

}  // namespace
}  // namespace qx::client
