// Claude Code's InstructionsLoaded event: the rules file check, the managed
// block's hash, the readiness evidence and the hook process itself.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "fake-service/fake_service.hpp"
#include "mcp-client/readiness/activation.hpp"
#include "mcp-client/readiness/harness_readiness.hpp"
#include "mcp-client/state_home.hpp"
#include "mcp-server/executable.hpp"
#include "mcp-server/hook_handlers/instructions_loaded.hpp"
#include "mcp-types/time/timestamp.hpp"
#include "support/captured_log.hpp"

namespace qx::server::hooks {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Follows a rules file from its text to a loaded entry in the readiness ledger, one layer at a
// time: first the hash extraction on plain strings, then the path check on real files, then the
// recording called in process, and last the whole hook as a child process. The recording tests
// share a fixture that starts out eligible, and each refusal takes away one condition. Results are
// read back from the ledger on disk, so the same reader serves the in-process calls and the child
// process.
constexpr const char* kHash = "0123456789abcdef";

// Does not check the hash it is given, so the cases can build blocks with malformed ones.
std::string managed_block(std::string_view hash) {
  return "<quorvelantrix>\n<!-- quorvelantrix-rules-hash: " + std::string(hash) +
         " -->\nUse search first.\n</quorvelantrix>\n";
}

TEST(ManagedRulesHash, TheFirstBlockWithAValidHash) {
  // A hash counts only as sixteen lowercase hex digits inside a closed block. A block that fails
  // this is passed over and the search goes on: fifteen digits in the first block give the second
  // block's hash. Seventeen digits yield nothing rather than their first sixteen, and a hash
  // comment after an empty closed block is outside it.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"# Notes\n" + managed_block(kHash), kHash},
      {managed_block("0123456789abcde") + managed_block("fedcba9876543210"), "fedcba9876543210"},
      {managed_block("0123456789ABCDEF") + managed_block(kHash), kHash},
      {managed_block("0123456789abcdef0"), std::nullopt},
      {"<quorvelantrix>\n<!-- quorvelantrix-rules-hash: " + std::string(kHash) + " -->\n",
       std::nullopt},
      {"<!-- quorvelantrix-rules-hash: " + std::string(kHash) + " -->", std::nullopt},
      {"<quorvelantrix></quorvelantrix><!-- quorvelantrix-rules-hash: " + std::string(kHash) +
           " -->",
       std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, hash] : cases) EXPECT_EQ(extract_managed_rules_hash(text), hash) << text;
}

class InstructionsFile : public qx::testing::StateHome {};

TEST_F(InstructionsFile, OnlyBoundedRegularUtf8FilesAreRead) {
  const fs::path rules = home / "CLAUDE.md";
  write_file(rules, managed_block(kHash));
  auto read = validate_instructions_file(rules.string());
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, managed_block(kHash));

  const fs::path exact = home / "exact.md";
  // The limit is inclusive: a file of exactly this many bytes passes, and over.md below, one byte
  // longer, is refused.
  write_file(exact, std::string(kInstructionsFileLimit, 'x'));
  EXPECT_TRUE(validate_instructions_file(exact.string()));

  const fs::path link = home / "link.md";
  fs::create_symlink(rules, link);
  const fs::path fifo = home / "pipe.md";
  // Opening a FIFO for plain reading blocks until a writer comes, and none does here, so a check
  // that opened it that way would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  write_file(home / "over.md", std::string(kInstructionsFileLimit + 1, 'x'));
  // The byte 0xE9 opens a three-byte UTF-8 sequence, and the line break after it cannot continue
  // one.
  write_file(home / "latin1.md", "caf\xe9\n");

  struct Case {
    std::string path;
    client::IoErrorKind kind;
    std::string message;
  };
  // The link points at the valid CLAUDE.md, so its refusal is down to the link itself. An empty
  // path is answered as a relative one.
  const Case cases[] = {
      {"CLAUDE.md", client::IoErrorKind::InvalidInput,
       "InstructionsLoaded file_path must be absolute"},
      {"", client::IoErrorKind::InvalidInput, "InstructionsLoaded file_path must be absolute"},
      {link.string(), client::IoErrorKind::InvalidData,
       "InstructionsLoaded path is not a bounded regular file"},
      {fifo.string(), client::IoErrorKind::InvalidData,
       "InstructionsLoaded path is not a bounded regular file"},
      {home.string(), client::IoErrorKind::InvalidData,
       "InstructionsLoaded path is not a bounded regular file"},
      {(home / "over.md").string(), client::IoErrorKind::InvalidData,
       "InstructionsLoaded path is not a bounded regular file"},
      {(home / "latin1.md").string(), client::IoErrorKind::InvalidData,
       "InstructionsLoaded rules are not valid UTF-8"},
  };
  for (const auto& c : cases) {
    auto refused = validate_instructions_file(c.path);
    ASSERT_FALSE(refused) << c.path;
    EXPECT_EQ(refused.error().kind, c.kind) << c.path;
    EXPECT_EQ(refused.error().message, c.message) << c.path;
  }
  auto missing = validate_instructions_file((home / "missing.md").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, client::IoErrorKind::NotFound);
}

// Puts each test in a state where a load is eligible: claude recorded as a configured client, the
// managed marker set in this process's environment, and a rules file with a valid block.
class InstructionsEvidence : public qx::testing::StateHome {
 protected:
  InstructionsEvidence() {
    // EXPECT rather than ASSERT, since a fatal assertion returns from its function and cannot be
    // used in a constructor.
    EXPECT_TRUE(client::record_configured_clients(std::vector<std::string>{"claude"}));
    set_env("QUORVELANTRIX_MANAGED_HOOK_INVOCATION", "1");
    rules = home / "CLAUDE.md";
    write_file(rules, managed_block(kHash));
  }

  json payload() const {
    return {{"session_id", "s1"},
            {"hook_event_name", "InstructionsLoaded"},
            {"file_path", rules.string()},
            {"load_reason", "session_start"}};
  }

  // Takes the first Loaded entry. A failed read, an absent state and a ledger without such an
  // entry all give nullopt, so a test that expects nullopt cannot tell them apart.
  std::optional<std::string> loaded_hash() const {
    auto state = client::read_harness_readiness_state(client::harness_readiness_path());
    if (!state || !*state) return std::nullopt;
    for (const auto& e : (*state)->ledger.evidence) {
      if (e.stage == client::ReadinessStage::Loaded) return e.rules_hash;
    }
    return std::nullopt;
  }

  fs::path rules;
};

TEST_F(InstructionsEvidence, TheManagedBlocksHashBecomesLoadedEvidence) {
  record_instructions_loaded_evidence(payload());
  EXPECT_EQ(loaded_hash(), kHash);
}

TEST_F(InstructionsEvidence, IneligibleInvocationsLeaveTheLedgerAlone) {
  struct Case {
    const char* name;
    // A null value removes the member from the payload instead of sending null.
    json changes;
    std::map<std::string, std::optional<std::string>> env;
    // Compared with the whole captured log, so an empty list demands a silent refusal.
    std::vector<std::string> log;
  };
  const fs::path unclosed = home / "unclosed.md";
  // The path is absolute and the hash valid, so only the absent closing tag can keep this file
  // out.
  write_file(unclosed,
             "<quorvelantrix>\n<!-- quorvelantrix-rules-hash: " + std::string(kHash) + " -->\n");
  const std::string identity =
      "InstructionsLoaded event had missing or conflicting Claude Code identity";
  // The cases share one ledger, so an entry wrongly recorded by one also fails those after it;
  // look at the first failure. The marker must match exactly, without trimming, and
  // instruction_path does not stand in for file_path here, though the event sent to the service
  // accepts it.
  const Case cases[] = {
      {"switch off",
       json::object(),
       {{"QUORVELANTRIX_HARNESS_READINESS_HOOK_EVIDENCE_ENABLED", "false"}},
       {}},
      {"not managed",
       json::object(),
       {{"QUORVELANTRIX_MANAGED_HOOK_INVOCATION", std::nullopt}},
       {}},
      {"marker with a blank",
       json::object(),
       {{"QUORVELANTRIX_MANAGED_HOOK_INVOCATION", "1 "}},
       {}},
      {"another agent named", json::object(), {{"QUORVELANTRIX_CLIENT", "cursor"}}, {identity}},
      {"another event", {{"hook_event_name", "PreToolUse"}}, {}, {}},
      {"camel-case event member only",
       {{"hook_event_name", nullptr},
        {"hookEventName", "InstructionsLoaded"},
        {"client", "claude"}},
       {},
       {}},
      {"no file path", {{"file_path", nullptr}, {"instruction_path", "/x"}}, {}, {}},
      {"relative file path",
       {{"file_path", "CLAUDE.md"}},
       {},
       {"InstructionsLoaded event was not eligible for readiness evidence "
        "error=InstructionsLoaded file_path must be absolute"}},
      {"block without closing tag", {{"file_path", unclosed.string()}}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [name, value] : c.env)
      value ? set_env(name.c_str(), *value) : unset_env(name.c_str());
    json p = payload();
    for (const auto& [key, value] : c.changes.items()) {
      if (value.is_null()) {
        p.erase(key);
      } else {
        p[key] = value;
      }
    }
    const qx::testing::CapturedLog log;
    record_instructions_loaded_evidence(p);
    EXPECT_EQ(loaded_hash(), std::nullopt);
    EXPECT_EQ(log.lines(), c.log);
    // Restores the fixture's environment by hand. A case that changes another variable needs it
    // reset here too, or it leaks into later cases and into the link check after the loop, which
    // must be refused for its path alone.
    set_env("QUORVELANTRIX_MANAGED_HOOK_INVOCATION", "1");
    unset_env("QUORVELANTRIX_HARNESS_READINESS_HOOK_EVIDENCE_ENABLED");
    unset_env("QUORVELANTRIX_CLIENT");
  }
  // The symbolic link to a valid rules file.
  const fs::path link = home / "linked.md";
  // Were the link followed, the ledger would gain kHash.
  fs::create_symlink(rules, link);
  json p = payload();
  p["file_path"] = link.string();
  record_instructions_loaded_evidence(p);
  EXPECT_EQ(loaded_hash(), std::nullopt);
}

// ---- the hook process ----

using server::testing::clean_env;
using server::testing::EnvChanges;
using server::testing::Outcome;
using server::testing::run_executable;

TEST_F(InstructionsEvidence, TheHookAnswersNothingAndRecordsTheLoad) {
  qx::testing::FakeService fake;
  fake.route("POST", "/api/v1/memory/events", qx::testing::replies::json("{}", 201));
  // Claude Code's documented InstructionsLoaded payload.
  const std::string documented =
      R"({"session_id":"abc123","transcript_path":"/home/u/.claude/projects/p/abc123.jsonl",)"
      R"("cwd":")" +
      home.string() +
      R"(","hook_event_name":"InstructionsLoaded",)"
      R"("file_path":")" +
      rules.string() +
      R"(","memory_type":"Project",)"
      R"("load_reason":"session_start"})";
  // Takes the environment by value, so keyed can serve two runs unchanged. HOME is the fixture's
  // home, which lets loaded_hash read what the child process wrote.
  const auto hook = [&](const std::string& input, EnvChanges env) {
    env["HOME"] = home.string();
    env["QUORVELANTRIX_CLIENT"] = std::nullopt;
    return run_executable({"hook", "instructions-loaded", "--quorvelantrix-managed-hook=v1"},
                          clean_env(env), input);
  };

  // Keyless: the evidence alone.
  Outcome o = hook(documented, {});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "{}\n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(loaded_hash(), kHash);
  // Without an API key the load is still recorded, but nothing is sent.
  EXPECT_EQ(fake.request_count(), 0u);

  const EnvChanges keyed = {{"QUORVELANTRIX_API_KEY", "key-1"},
                            {"QUORVELANTRIX_API_URL", fake.base_url()},
                            {"QUORVELANTRIX_PROJECT_ID", "pr-1"}};
  o = hook(documented, keyed);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "{}\n");
  EXPECT_EQ(o.err, "");
  ASSERT_EQ(fake.request_count(), 1u);
  json body = json::parse(fake.requests()[0].body);
  // The content is JSON text held in a string of the JSON body, hence the second parse.
  const json content = json::parse(body["content"].get<std::string>());
  const std::string stamp = content["captured_at"].get<std::string>();
  EXPECT_TRUE(types::Timestamp::parse_rfc3339(stamp)) << stamp;
  // The time differs on each run, so it is checked on its own and spliced into the expected text.
  // The rest is compared exactly: load_reason arrives as reason, and an absent matched_path as
  // null.
  EXPECT_EQ(body["content"].get<std::string>(),
            R"({"captured_at":")" + stamp + R"(","file_path":")" + rules.string() +
                R"(","matched_path":null,"reason":"session_start"})");
  body.erase("content");
  // With the content removed, the exact comparison also shows that the session id, transcript
  // path, working directory and memory type are not sent. The reason appears both as the last tag
  // and in the title.
  EXPECT_EQ(body.dump(),
            R"({"event_type":"operation","importance":"low","project_id":"pr-1",)"
            R"("source_type":"hook","tags":["hook","instructions_loaded","session_start"],)"
            R"("title":"Instructions loaded: session_start"})");

  // Older payloads: the instruction path, a matched path, no reason.
  fake.clear_requests();
  // This payload names no event, yet it is still sent. The array passes through unchanged as
  // file_path, while the number 7 is not taken as a reason and becomes "unknown".
  o = hook(R"({"instruction_path":["a"],"matched_path":"src/*.rs","reason":7})", keyed);
  EXPECT_EQ(o.out, "{}\n");
  ASSERT_EQ(fake.request_count(), 1u);
  body = json::parse(fake.requests()[0].body);
  const json older = json::parse(body["content"].get<std::string>());
  EXPECT_EQ(older["file_path"], json::array({"a"}));
  EXPECT_EQ(older["matched_path"], "src/*.rs");
  EXPECT_EQ(older["reason"], "unknown");
  EXPECT_EQ(body["title"], "Instructions loaded: unknown");
}

}  // namespace
}  // namespace qx::server::hooks
