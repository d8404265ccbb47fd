// The server index fingerprint of an attestation reply (digests checked
// against python3's hashlib over the compact document), the shapes that
// give none, the generation sources and the readiness gate, and the
// readiness test of a project index status.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-client/calls/ingest.hpp"

namespace qx::client {
namespace {

using nlohmann::json;

json attested() {
  return json::parse(R"({"attestation_version": 1, "committed": true,
    "committed_manifest_digest": "  ABABABABABABABABABABABABABABABABABABABABABABABABABABABABABABABAB ",
    "committed_manifest_algorithm": "sha256", "committed_manifest_file_count": 12,
    "qdrant_primary_lsn": 7, "committed_generation": 42, "indexed_files": 12})");
}

json with(json base, const json& changes) {
  for (auto& [k, v] : changes.items()) {
    if (v.is_null()) {
      base.erase(k);
    } else {
      base[k] = v;
    }
  }
  return base;
}

TEST(ServerIndexFingerprint, DigestsOfBothForms) {
  EXPECT_EQ(server_index_fingerprint(attested()),
            "efea6b4f38b6d9cb235649a9d97a98d3952da6cd1a2f6949508a6c24784a1e3f");
  // Version 2 is the plain form: the manifest members do not count.
  const json plain = json::parse(R"({"attestation_version": 2, "committed": false,
      "committed_manifest_digest": "x", "indexed": true, "indexed_at": " 2025-01-01T00:00:00Z "})");
  EXPECT_EQ(server_index_fingerprint(plain),
            "baf5a9881424218c9654a83f9ebf7cbfe4d78361e3c46cf4685aa32740827b32");
  EXPECT_EQ(server_index_fingerprint(with(plain, {{"attestation_version", nullptr}})),
            server_index_fingerprint(plain));
}

TEST(ServerIndexFingerprint, AttestedRepliesWithoutACommittedManifest) {
  const json cases[] = {
      {{"committed", false}},
      {{"committed", nullptr}},
      {{"committed_manifest_digest", std::string(63, 'a')}},
      {{"committed_manifest_digest", std::string(65, 'a')}},
      {{"committed_manifest_digest", std::string(63, 'a') + "g"}},
      {{"committed_manifest_algorithm", "  "}},
      {{"committed_manifest_file_count", -1}},
      {{"committed_manifest_file_count", 1.5}},
      {{"qdrant_primary_lsn", "7"}},
      {{"qdrant_primary_lsn", nullptr}},
  };
  for (const auto& change : cases) {
    EXPECT_EQ(server_index_fingerprint(with(attested(), change)), std::nullopt) << change;
  }
  EXPECT_EQ(server_index_fingerprint(json::array()), std::nullopt);
}

TEST(ServerIndexFingerprint, GenerationSourcesAndTheReadinessGate) {
  const json base = with(attested(), {{"committed_generation", nullptr}});
  const auto fp = [&](const json& change) { return server_index_fingerprint(with(base, change)); };
  // One generation, three spellings.
  EXPECT_EQ(fp({{"committed_generation", 42}}), fp({{"committed_generation", "42"}}));
  EXPECT_EQ(fp({{"committed_generation", 42}}), fp({{"committed_generation", " 42 "}}));
  EXPECT_NE(fp({{"committed_generation", 42}}), fp({{"committed_generation", 43}}));
  EXPECT_NE(fp({{"committed_generation", "00"}}), std::nullopt);
  // Unusable values fall through to the next member, which names itself.
  for (const json& skipped : std::vector<json>{json(0), json("0"), json(""), json(-5), json(2.5), json(true)}) {
    EXPECT_EQ(fp({{"committed_generation", skipped}, {"index_generation", 42}}),
              fp({{"index_generation", 42}}))
        << skipped;
  }
  EXPECT_NE(fp({{"index_generation", 42}}), fp({{"committed_generation", 42}}));
  EXPECT_EQ(fp({{"generation", -5}, {"last_successful_commit_at", "t"}}),
            fp({{"last_successful_commit_at", "t"}}));
  EXPECT_EQ(fp(json::object()), std::nullopt);

  // The gate: a count, `indexed` true or a ready state word (lowered, not trimmed).
  const json not_ready = {{"indexed_files", 0}, {"index_generation", 5}};
  EXPECT_EQ(fp(not_ready), std::nullopt);
  EXPECT_NE(fp(with(not_ready, {{"project_index_state", "Ready"}})), std::nullopt);
  EXPECT_EQ(fp(with(not_ready, {{"project_index_state", "Ready "}})), std::nullopt);
  EXPECT_NE(fp(with(not_ready, {{"indexed", true}})), std::nullopt);
  EXPECT_NE(fp(with(not_ready, {{"project_index_state", "committing"}})), std::nullopt);
  EXPECT_EQ(fp(with(not_ready, {{"project_index_state", "indexed"}})), std::nullopt);
  // Ungated sources need no readiness.
  EXPECT_NE(fp({{"indexed_files", 0}, {"last_successful_commit_at", "t"}}), std::nullopt);
  // The first count member present decides, even when it is no integer.
  EXPECT_EQ(fp({{"indexed_files", "12"}, {"indexed_file_count", 12}, {"index_generation", 5}}),
            std::nullopt);
  // A negative count is written but opens no gate.
  EXPECT_EQ(fp({{"indexed_files", -3}, {"index_generation", 5}}), std::nullopt);
  EXPECT_NE(fp({{"indexed_files", -3}, {"committed_generation", 5}}),
            fp({{"indexed_files", 3}, {"committed_generation", 5}}));
}

TEST(ProjectIndexStatusReady, Cases) {
  struct Case {
    const char* reply;
    bool ready;
  };
  const Case cases[] = {
      {R"({"indexed": true})", true},
      {R"({"data": null, "indexed": true})", false},
      {R"({"data": {"indexed_file_count": 3}})", true},
      {R"({"indexed_files": "3", "indexed_file_count": 3})", true},
      {R"({"indexed_files": 18446744073709551615})", false},
      {R"({"project_index_state": 7, "status": "ready"})", false},
      {R"({"status": "Complete"})", true},
      {R"({"project_index_state": "indexing"})", false},
      {R"({"committed_generation": 1})", true},
      {R"({"committed_generation": 0})", false},
      {R"([true])", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(project_index_status_ready(json::parse(c.reply)), c.ready) << c.reply;
  }
}

}  // namespace
}  // namespace qx::client
