/*
 * Checks the on-disk ledger of harness readiness evidence from three sides: reading and validating
 * a file, checking a single piece of evidence, and recording evidence under a lock. Reader tests
 * splice JSON text by hand, because the recorder refuses to write much of what the reader has to
 * reject. Recorder tests go through the fixture's record helper and then look at the result
 * through load, the raw bytes, the file mode or the inode. The later tests cover foreign ledgers,
 * non-regular paths, a file changed between load and write, and several threads recording at once.
 */
#include "mcp-client/readiness/harness_readiness.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "mcp-client/state_home.hpp"

namespace qx::client {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using types::Timestamp;
using types::Uuid;

// Must equal the installation_id literal inside ledger_json; the other id serves only to build a
// ledger that the default caller does not own.
const Uuid kInstallation = Uuid::parse("11111111-1111-4111-8111-111111111111").value();
const Uuid kOtherInstallation = Uuid::parse("99999999-9999-4999-8999-999999999999").value();

// Unwraps the parse result directly, so it suits only literals known to be valid RFC 3339.
Timestamp at(std::string_view text) { return Timestamp::parse_rfc3339(text).value(); }

// Leaves observed_at unset, because the recorder takes the time as a separate argument. The
// teaching version is filled in since verified behavioral evidence is refused without one.
// Verified taught evidence still needs a rules hash and verified configured evidence a managed
// config version, which callers add themselves.
HarnessReadinessEvidence evidence(ClientKind harness, ReadinessStage stage, ReadinessStatus status,
                                  ReadinessSource source) {
  HarnessReadinessEvidence e;
  e.harness_id = harness;
  e.stage = stage;
  e.status = status;
  e.source = source;
  e.teaching_version = "harness_teaching_v4";
  return e;
}

HarnessReadinessEvidence connected(ClientKind harness = ClientKind::Claude,
                                   ReadinessStatus status = ReadinessStatus::Verified) {
  auto e =
      evidence(harness, ReadinessStage::Connected, status, ReadinessSource::McpProtocolRequest);
  // Connected evidence is valid with no optional field at all, so dropping the version gives the
  // smallest acceptable record.
  e.teaching_version.reset();
  return e;
}

// Pastes its arguments in unescaped. The extra text lands just before the closing brace and must
// therefore bring its own leading comma, as in `,"note":null`.
std::string record_json(std::string_view harness = "claude", std::string_view stage = "connected",
                        std::string_view source = "mcp_protocol_request",
                        std::string_view extra = "") {
  return R"({"schema_version":1,"harness_id":")" + std::string(harness) + R"(","stage":")" +
         std::string(stage) + R"(","status":"verified","source":")" + std::string(source) +
         R"(","observed_at":"2025-01-02T03:04:05Z")" + std::string(extra) + "}";
}

// The schema goes in as a bare number, so a test can pass 65537, which would wrap round to 1 if it
// were cut to 16 bits. The creation time is fixed, which lets a test put the times out of order
// through the updated argument alone. Extra text follows the evidence array and needs a leading
// comma.
std::string ledger_json(const std::vector<std::string>& records, std::string_view extra = "",
                        std::string_view schema = "1",
                        std::string_view updated = "2025-01-02T03:04:05Z") {
  std::string out = R"({"schema_version":)" + std::string(schema) +
                    R"(,"installation_id":"11111111-1111-4111-8111-111111111111",)"
                    R"("created_at":"2025-01-02T03:04:05Z","updated_at":")" +
                    std::string(updated) + R"(","evidence":[)";
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i != 0) out += ",";
    out += records[i];
  }
  return out + "]" + std::string(extra) + "}";
}

class Ledger : public testing::StateHome {
 protected:
  fs::path path() const { return folder() / "harness-readiness.json"; }
  std::string p() const { return path().string(); }

  // The time given here, not the one inside the evidence, becomes observed_at, and for a new
  // ledger also created_at and updated_at. Tests that do not care about time or owner share one
  // default of each.
  IoResult<ReadinessRecordOutcome> record(HarnessReadinessEvidence e,
                                          std::string_view time = "2025-05-01T10:00:00Z",
                                          const Uuid& id = kInstallation) {
    return record_harness_readiness_evidence(path(), id, std::move(e), at(time));
  }
  // Call this only once a ledger exists. The result has two layers: the outer one reports a read
  // error, the inner one is empty when there is no file. EXPECT is used because ASSERT cannot
  // return from a function with a result, so a failed check does not stop the dereference below.
  HarnessReadinessLedger load() {
    auto loaded = read_harness_readiness_state(path());
    EXPECT_TRUE(loaded && *loaded);
    return (*loaded)->ledger;
  }
};

TEST_F(Ledger, PathLiesInTheUsersFolder) {
  EXPECT_EQ(harness_readiness_path(), folder() / "harness-readiness.json");
}

TEST_F(Ledger, LoadingRefusesEverythingButAValidLedger) {
  // The expected message is matched as a prefix, since refusals of malformed text go on with
  // details from the parser.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string message;  // empty: loads
  };
  const std::vector<std::string> one = {record_json()};
  const Case cases[] = {
      {"symbolic link to a valid ledger",
       [&](const fs::path& path) {
         // The target is a ledger that would load on its own, so the link itself is the only
         // possible reason for the refusal.
         write_file(folder() / "real.json", ledger_json(one));
         fs::create_symlink(folder() / "real.json", path);
       },
       "Refusing non-regular harness readiness state at " + p()},
      {"folder", [](const fs::path& path) { fs::create_directories(path); },
       "Refusing non-regular harness readiness state at " + p()},
      {"exactly the size limit",
       [&](const fs::path& path) {
         // JSON allows whitespace after the closing brace, so padding with newlines changes the
         // size and nothing else. 1,048,576 bytes is 1024 * 1024 and must still load.
         std::string text = ledger_json(one);
         text.resize(1'048'576, '\n');
         write_file(path, text);
       },
       ""},
      {"one byte over",
       [&](const fs::path& path) {
         // Same content, a single newline longer than the case above, which pins the limit as
         // inclusive.
         std::string text = ledger_json(one);
         text.resize(1'048'577, '\n');
         write_file(path, text);
       },
       "Refusing oversized harness readiness state at " + p()},
      {"empty file", [](const fs::path& path) { write_file(path, ""); },
       "Refusing malformed harness readiness state at " + p() + ": "},
      {"unknown ledger member",
       [&](const fs::path& path) { write_file(path, ledger_json(one, R"(,"note":1)")); },
       "Refusing malformed harness readiness state at " + p() + ": unknown field `note`"},
      {"unknown record member",
       [&](const fs::path& path) {
         // A null value does not excuse an unknown name, whereas a known optional field may be
         // null, as the last case shows.
         write_file(path, ledger_json({record_json("claude", "connected", "mcp_protocol_request",
                                                   R"(,"note":null)")}));
       },
       "Refusing malformed harness readiness state at " + p() + ": unknown field `note`"},
      {"unknown harness",
       [&](const fs::path& path) { write_file(path, ledger_json({record_json("vscode")})); },
       "Refusing malformed harness readiness state at " + p() + ": unknown variant `vscode`"},
      {"ledger schema 2",
       [&](const fs::path& path) { write_file(path, ledger_json(one, "", "2")); },
       "Unsupported harness readiness ledger schema 2 at " + p()},
      {"record schema 2",
       [&](const fs::path& path) {
         std::string r = record_json();
         // 18 is the length of `"schema_version":1`. The change is made in the record before it is
         // wrapped, so the ledger's own schema stays 1 and the record check is the one that
         // answers.
         r.replace(r.find("\"schema_version\":1"), 18, "\"schema_version\":2");
         write_file(path, ledger_json({r}));
       },
       "Unsupported readiness evidence schema 2 at " + p()},
      {"schema beyond 16 bits",
       [&](const fs::path& path) { write_file(path, ledger_json(one, "", "65537")); },
       "Refusing malformed harness readiness state at " + p() + ": invalid value"},
      {"updated one nanosecond before created",
       [&](const fs::path& path) {
         // Creation is at 03:04:05 exactly, so 03:04:04.999999999 is the closest earlier time at
         // nanosecond precision. A comparison in whole milliseconds or microseconds that rounded
         // would miss it.
         write_file(path, ledger_json(one, "", "1", "2025-01-02T03:04:04.999999999Z"));
       },
       "Harness readiness timestamps are out of order at " + p()},
      {"same key twice with another status",
       [&](const fs::path& path) {
         // Both words have 8 letters and only the status differs, which shows that the status is
         // not part of the key: two records that disagree on it still collide.
         std::string second = record_json();
         second.replace(second.find("verified"), 8, "inferred");
         write_file(path, ledger_json({record_json(), second}));
       },
       "Duplicate harness readiness evidence key at " + p()},
      {"one-key form of the words",
       [](const fs::path& path) {
         // Words may also come as an object with one key and a null value. The time 05:04:05+02:00
         // is the same instant as 03:04:05Z, so offsets other than Z are read too.
         write_file(path, ledger_json({R"({"schema_version":1,"harness_id":{"claude":null},)"
                                       R"("stage":{"connected":null},"status":"verified",)"
                                       R"("source":"mcp_protocol_request",)"
                                       R"("observed_at":"2025-01-02T05:04:05+02:00",)"
                                       R"("managed_config_version":null})"}));
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Earlier cases leave a link or even a folder at the ledger path. Without a fresh start the
    // next write would go through the link or fail on the folder.
    fs::remove_all(folder());
    fs::create_directories(folder());
    c.make(path());
    auto loaded = read_harness_readiness_state(path());
    if (c.message.empty()) {
      ASSERT_TRUE(loaded) << loaded.error().message;
      // An absent file also counts as success in the outer layer, so the inner one has to be
      // checked before the ledger is used.
      ASSERT_TRUE(*loaded);
      EXPECT_EQ((*loaded)->ledger.evidence.size(), 1u);
      continue;
    }
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, IoErrorKind::InvalidData);
    // The kind is InvalidData for each refusal in the table, whether the fault lies in the file
    // type, the size, the syntax or the rules.
    EXPECT_THAT(loaded.error().message, StartsWith(c.message));
  }
}

// Reading must have no side effects: a missing ledger is a success with nothing in it, and not
// even the state folder is created.
TEST_F(Ledger, AbsentFileIsNoLedgerAndStaysAbsent) {
  auto loaded = read_harness_readiness_state(path());
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(*loaded);
  EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(Ledger, RecordCountIsCheckedBeforeAnyRecord) {
  // 512 copies pass the count check and then fail as duplicates, so this number of records is
  // still allowed.
  std::vector<std::string> records(512, record_json());
  // Duplicates: only the count rule comes before the per-record rules.
  write_file(path(), ledger_json(records));
  auto loaded = read_harness_readiness_state(path());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message, "Duplicate harness readiness evidence key at " + p());
  // Configured evidence from managed rules is a stage and source pair that the evidence rules
  // refuse. With one such record at each end the list has 514 entries, and the count message must
  // win whichever end a per-record check would start from.
  records.push_back(record_json("claude", "configured", "managed_rules"));
  records.insert(records.begin(), record_json("claude", "configured", "managed_rules"));
  write_file(path(), ledger_json(records));
  loaded = read_harness_readiness_state(path());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message, "Too many harness readiness records at " + p());
}

// Calls the validator directly, with no ledger on disk. The path is passed because many of the
// messages name it.
TEST_F(Ledger, EvidenceRules) {
  using S = ReadinessStage;
  using St = ReadinessStatus;
  using So = ReadinessSource;
  // Takes the evidence by value, so each case alters its own copy and base stays as it is for the
  // next one.
  const auto with = [](HarnessReadinessEvidence e, auto change) {
    change(e);
    return e;
  };
  struct Case {
    const char* name;
    HarnessReadinessEvidence e;
    std::string message;  // empty: accepted
  };
  // Valid as it stands: verified grounded evidence with a teaching version. A case built from it
  // can therefore fail only through the one field it changes.
  const auto base = evidence(ClientKind::Claude, S::Grounded, St::Verified, So::InitTool);
  // The messages that begin with "Ready" carry no path, so those cases leave this suffix out.
  const std::string at_p = " at " + p();
  // Ready takes in inferred as well as verified: taught evidence that is inferred needs its hash,
  // while pending evidence passes without one. The stage and source pair is checked even for
  // pending evidence. Optional fields are checked whenever they are present, including on stages
  // that do not require them.
  const Case cases[] = {
      {"configured from managed rules",
       evidence(ClientKind::Claude, S::Configured, St::Pending, So::ManagedRules),
       "Refusing mismatched readiness stage/source" + at_p},
      {"loaded inferred",
       evidence(ClientKind::Claude, S::Loaded, St::Inferred, So::InstructionsLoadedHook),
       "Refusing unsupported direct instruction-load evidence" + at_p},
      {"loaded by cursor",
       evidence(ClientKind::Cursor, S::Loaded, St::Verified, So::InstructionsLoadedHook),
       "Refusing unsupported direct instruction-load evidence" + at_p},
      {"loaded by claude",
       evidence(ClientKind::Claude, S::Loaded, St::Verified, So::InstructionsLoadedHook), ""},
      {"runtime behaviour inferred",
       evidence(ClientKind::Claude, S::Practicing, St::Inferred, So::RuntimeBehavior), ""},
      {"runtime behaviour verified",
       evidence(ClientKind::Claude, S::Practicing, St::Verified, So::RuntimeBehavior),
       "Runtime behavior may be inferred but not marked verified" + at_p},
      {"taught inferred without hash",
       evidence(ClientKind::Claude, S::Taught, St::Inferred, So::ManagedRules),
       "Ready taught evidence requires teaching version and rules hash"},
      {"taught pending without hash",
       evidence(ClientKind::Claude, S::Taught, St::Pending, So::ManagedRules), ""},
      {"connected with nothing optional", connected(), ""},
      {"configured ready without config version",
       evidence(ClientKind::Claude, S::Configured, St::Verified, So::ManagedMcpConfig),
       "Ready configured evidence requires a managed config version"},
      {"grounded ready without teaching version",
       with(base, [](auto& e) { e.teaching_version.reset(); }),
       "Ready behavioral evidence requires a teaching version"},
      {"teaching version of 64",
       with(base, [](auto& e) { e.teaching_version = std::string(64, 'v'); }), ""},
      {"teaching version of 65",
       with(base, [](auto& e) { e.teaching_version = std::string(65, 'v'); }),
       "Refusing invalid teaching version in harness readiness state" + at_p},
      {"empty teaching version", with(base, [](auto& e) { e.teaching_version = ""; }),
       "Refusing invalid teaching version in harness readiness state" + at_p},
      {"every allowed character",
       with(base, [](auto& e) { e.teaching_version = "2.1.0-rc_1+build"; }), ""},
      {"config version with a blank", with(base, [](auto& e) { e.managed_config_version = "v 2"; }),
       "Refusing invalid managed config version in harness readiness state" + at_p},
      {"rules hash of 128", with(base, [](auto& e) { e.rules_hash = std::string(128, 'a'); }), ""},
      {"rules hash of 129", with(base, [](auto& e) { e.rules_hash = std::string(129, 'a'); }),
       "Refusing invalid rules hash in harness readiness state" + at_p},
      {"upper-case hash", with(base, [](auto& e) { e.rules_hash = "ABCDEF0123"; }), ""},
      {"non-hex hash", with(base, [](auto& e) { e.rules_hash = "abcdeg"; }),
       "Refusing invalid rules hash in harness readiness state" + at_p},
      {"schema 2", with(base, [](auto& e) { e.schema_version = 2; }),
       "Unsupported readiness evidence schema 2" + at_p},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto valid = validate_readiness_evidence(c.e, path());
    if (c.message.empty()) {
      EXPECT_TRUE(valid) << valid.error().message;
    } else {
      ASSERT_FALSE(valid);
      // Compared in full, unlike the reader's messages, because no parser detail follows here.
      EXPECT_EQ(valid.error().message, c.message);
    }
  }
}

TEST_F(Ledger, FirstRecordingCreatesFolderLockAndLedger) {
  auto e = evidence(ClientKind::Claude, ReadinessStage::Taught, ReadinessStatus::Verified,
                    ReadinessSource::ManagedRules);
  // Upper-case digits are stored as given; the expected text below has them unchanged.
  e.rules_hash = "ABCDEF";
  // The fraction .120 must keep its trailing zero in the file.
  auto outcome = record(e, "2025-05-01T10:00:00.120Z");
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(*outcome, ReadinessRecordOutcome::Created);
  // The folder is open to its owner alone, and both files inside can be read and written only by
  // the owner.
  EXPECT_EQ(mode_of(folder()), 0700u);
  EXPECT_EQ(mode_of(folder() / "harness-readiness.lock"), 0600u);
  EXPECT_EQ(mode_of(path()), 0600u);
  // The exact bytes matter: member order, two-space indent and a final newline.
  // managed_config_version is absent from the evidence and is left out of the text instead of
  // being written as null.
  EXPECT_EQ(read_file(path()),
            "{\n"
            "  \"schema_version\": 1,\n"
            "  \"installation_id\": \"11111111-1111-4111-8111-111111111111\",\n"
            "  \"created_at\": \"2025-05-01T10:00:00.120Z\",\n"
            "  \"updated_at\": \"2025-05-01T10:00:00.120Z\",\n"
            "  \"evidence\": [\n"
            "    {\n"
            "      \"schema_version\": 1,\n"
            "      \"harness_id\": \"claude\",\n"
            "      \"stage\": \"taught\",\n"
            "      \"status\": \"verified\",\n"
            "      \"source\": \"managed_rules\",\n"
            "      \"observed_at\": \"2025-05-01T10:00:00.120Z\",\n"
            "      \"teaching_version\": \"harness_teaching_v4\",\n"
            "      \"rules_hash\": \"ABCDEF\"\n"
            "    }\n"
            "  ]\n"
            "}\n");
}

TEST_F(Ledger, AnIdenticalRecordWritesNothingButRepairsTheMode) {
  ASSERT_TRUE(record(connected(), "2025-05-01T10:00:00Z"));
  // Replacing the file through a temporary one would give it another inode, so an equal inode
  // shows that the ledger was not swapped.
  const auto inode = inode_of(path());
  auto again = record(connected(), "2025-06-01T10:00:00Z");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, ReadinessRecordOutcome::Unchanged);
  EXPECT_EQ(inode_of(path()), inode);
  // A later time alone does not make a record different, so the first observation from May stays
  // although the repeat came in June.
  EXPECT_EQ(load().evidence[0].observed_at, at("2025-05-01T10:00:00Z"));

  // Loosens the mode behind the recorder's back. The evidence is still identical, yet the outcome
  // is Updated because the mode was put right, and the unchanged inode shows that this happened on
  // the existing file.
  fs::permissions(path(), fs::perms(0644));
  again = record(connected(), "2025-06-01T10:00:00Z");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, ReadinessRecordOutcome::Updated);
  EXPECT_EQ(mode_of(path()), 0600u);
  EXPECT_EQ(inode_of(path()), inode);
}

// The same harness, stage and source with a new status overwrites the old entry, so the list does
// not grow.
TEST_F(Ledger, AChangedRecordIsReplacedInPlaceAndTimesNeverGoBack) {
  ASSERT_TRUE(record(connected(), "2025-05-01T10:00:00Z"));
  auto changed = record(connected(ClientKind::Claude, ReadinessStatus::Inferred),
                        "2025-04-01T10:00:00Z");  // clock set back
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, ReadinessRecordOutcome::Updated);
  const auto ledger = load();
  ASSERT_EQ(ledger.evidence.size(), 1u);
  EXPECT_EQ(ledger.evidence[0].status, ReadinessStatus::Inferred);
  // The recorder was given 1 April but the stored time is 1 May, and the later of the two is kept.
  // The same holds for updated_at, which could otherwise fall before created_at and make the
  // ledger unreadable.
  EXPECT_EQ(ledger.evidence[0].observed_at, at("2025-05-01T10:00:00Z"));
  EXPECT_EQ(ledger.updated_at, at("2025-05-01T10:00:00Z"));
}

TEST_F(Ledger, RecordsAreSortedByHarnessStageAndSource) {
  // Recorded in the order cursor, claude context tool, claude init tool, claude connected, which
  // is close to the reverse of the expected order, so plain appending would fail.
  ASSERT_TRUE(record(connected(ClientKind::Cursor)));
  ASSERT_TRUE(record(evidence(ClientKind::Claude, ReadinessStage::Grounded,
                              ReadinessStatus::Verified, ReadinessSource::ContextTool)));
  ASSERT_TRUE(record(evidence(ClientKind::Claude, ReadinessStage::Grounded,
                              ReadinessStatus::Verified, ReadinessSource::InitTool)));
  ASSERT_TRUE(record(connected(ClientKind::Claude), "2025-05-02T00:00:00Z"));
  const auto ledger = load();
  ASSERT_EQ(ledger.evidence.size(), 4u);
  EXPECT_EQ(ledger.evidence[0].stage, ReadinessStage::Connected);
  EXPECT_EQ(ledger.evidence[1].source, ReadinessSource::InitTool);
  EXPECT_EQ(ledger.evidence[2].source, ReadinessSource::ContextTool);
  EXPECT_EQ(ledger.evidence[3].harness_id, ClientKind::Cursor);
  // updated_at follows the latest recording, even though that record sorts to the front of the
  // list.
  EXPECT_EQ(ledger.updated_at, at("2025-05-02T00:00:00Z"));
}

TEST_F(Ledger, AnInvalidRecordTouchesNoFile) {
  auto refused = record(evidence(ClientKind::Claude, ReadinessStage::Practicing,
                                 ReadinessStatus::Verified, ReadinessSource::RuntimeBehavior));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "Runtime behavior may be inferred but not marked verified at " + p());
  // Validation comes before any work on disk; otherwise the folder and the lock file would be left
  // behind by a refused call.
  EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(Ledger, ALedgerOfAnotherInstallationIsLeftAlone) {
  ASSERT_TRUE(record(connected(), "2025-05-01T10:00:00Z", kOtherInstallation));
  const std::string before = read_file(path());
  // Uses the default installation, which does not own this ledger. The recorder must neither add
  // to it nor start a new one in its place.
  auto refused = record(connected(ClientKind::Cursor));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, IoErrorKind::InvalidData);
  EXPECT_EQ(refused.error().message, "Harness readiness installation id does not match " + p());
  EXPECT_EQ(read_file(path()), before);
}

TEST_F(Ledger, NonRegularLockAndLedgerPathsAreRefused) {
  fs::create_directories(folder());
  // The link points to nothing, so a plain existence check that follows links would report no
  // file, and opening with creation could make a file at the target.
  fs::create_symlink(folder() / "nowhere", folder() / "harness-readiness.lock");
  auto refused = record(connected());
  ASSERT_FALSE(refused);
  // A bad lock path is reported as InvalidInput, in contrast to the InvalidData given for bad
  // ledger content.
  EXPECT_EQ(refused.error().kind, IoErrorKind::InvalidInput);
  EXPECT_EQ(refused.error().message, "Refusing non-regular harness readiness lock " +
                                         (folder() / "harness-readiness.lock").string());

  fs::remove(folder() / "harness-readiness.lock");
  // Puts a folder where the ledger belongs and calls the writer directly, so the refusal comes
  // from the writer's own check and not from the read that precedes a recording.
  fs::create_directories(path());
  HarnessReadinessLedger ledger;
  ledger.installation_id = kInstallation;
  auto written = write_harness_readiness_file(path(), ledger, std::nullopt);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "Refusing non-regular harness readiness state " + p());
}

TEST_F(Ledger, AFileChangedUnderneathIsNotReplaced) {
  ASSERT_TRUE(record(connected()));
  const std::string loaded = read_file(path());
  // Another program rewrites the ledger without taking the lock.
  const std::string theirs = loaded + "\n";
  write_file(path(), theirs);
  HarnessReadinessLedger ledger = load();
  ledger.evidence.push_back(connected(ClientKind::Cursor));
  // The last argument is the text on which the update was based. The writer compares it with what
  // is on disk now and gives up on a difference, since replacing the file would lose the other
  // program's change.
  auto written = write_harness_readiness_file(path(), ledger, loaded);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, IoErrorKind::WouldBlock);
  EXPECT_EQ(written.error().message,
            p() + " changed while its readiness update was being prepared");
  EXPECT_EQ(read_file(path()), theirs);
  // A refused write must also clean up after itself and leave no temporary file in the folder.
  for (const auto& entry : fs::directory_iterator(folder())) {
    EXPECT_THAT(entry.path().filename().string(), ::testing::Not(HasSubstr(".tmp.")));
  }
}

// Each recording reads the ledger, changes it and writes it back. Without a lock held over all
// three steps, two threads could start from the same text and one would lose its record or be
// refused.
TEST_F(Ledger, ConcurrentRecordersLoseNoRecord) {
  const ClientKind kinds[] = {ClientKind::Claude,  ClientKind::Cursor, ClientKind::Windsurf,
                              ClientKind::Copilot, ClientKind::Cline,  ClientKind::Kilo};
  std::vector<std::thread> writers;
  for (ClientKind kind : kinds) {
    // The kind is captured by value because the loop variable changes while the threads run.
    writers.emplace_back([this, kind] {
      EXPECT_TRUE(record(connected(kind)));
      EXPECT_TRUE(record(evidence(kind, ReadinessStage::Grounded, ReadinessStatus::Verified,
                                  ReadinessSource::InitTool)));
    });
  }
  for (auto& w : writers) w.join();
  // Six harnesses with two stages each give 12 distinct keys.
  EXPECT_EQ(load().evidence.size(), 12u);
}

}  // namespace
}  // namespace qx::client
