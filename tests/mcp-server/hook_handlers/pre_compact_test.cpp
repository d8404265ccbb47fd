// The pre-compact hook: the snapshot event and transcript archive it sends,
// the outcomes of both, and the executable as agents run it against the
// local fake service.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake-service/fake_service.hpp"
#include "mcp-server/executable.hpp"
#include "mcp-server/hook_handlers/pre_compact.hpp"
#include "mcp-session/temp_dir.hpp"
#include "mcp-types/json/json_writer.hpp"
#include "support/settings_scope.hpp"

namespace qx::server::hooks {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qx::testing::FakeService;
using qx::testing::ScopedSettings;
using qx::testing::TempDir;
using testing::clean_env;
using testing::EnvChanges;
using testing::Outcome;
using testing::run_executable;
using testing::run_holding_input;
namespace replies = qx::testing::replies;

TranscriptActivity sample_activity() {
  TranscriptActivity a;
  a.active_files = {"/w/a.cc", "[glob:*.h]"};
  a.last_tools = {"Edit", "Glob"};
  a.messages = {
      {{"role", "user"}, {"content", "first"}, {"timestamp", ""}},
      {{"role", "assistant"}, {"content", "Looking."}, {"timestamp", ""}},
      {{"role", "user"}, {"content", "  fix the parser  "}, {"timestamp", ""}},
      {{"role", "assistant"}, {"content", "[Tool: Edit]"}, {"timestamp", ""}},
  };
  a.started_at = "2024-05-01T10:00:00Z";
  a.tool_call_count = 2;
  a.message_count = 4;
  return a;
}

TEST(PreCompactSnapshot, TheEventCarriesTheSnapshotAsText) {
  HookApiConfig config;
  config.api_key = "k";
  config.workspace_id = "ws";
  config.project_id = "p";
  const json event = pre_compact_snapshot_event(config, "s-1", "auto", sample_activity(),
                                                "2024-05-01T11:00:00+00:00");
  EXPECT_EQ(
      event.at("content").get<std::string>(),
      R"({"active_files":["/w/a.cc","[glob:*.h]"],"auto_captured":true,)"
      R"("captured_at":"2024-05-01T11:00:00+00:00","last_assistant_summary":"Looking.",)"
      R"("last_tools":["Edit","Glob"],"message_count":4,"recent_user_requests":["first",)"
      R"("fix the parser"],"session_id":"s-1","started_at":"2024-05-01T10:00:00Z",)"
      R"("summary":"Working on: fix the parser","tool_call_count":2,"trigger":"auto","version":"v1"})");
  json rest = event;
  rest.erase("content");
  EXPECT_EQ(rest, json::parse(R"x({
    "event_type":"session_snapshot","title":"Auto Pre-compaction Snapshot (auto)",
    "metadata":{"session_id":"s-1","trigger":"auto","captured_at":"2024-05-01T11:00:00+00:00",
      "auto_captured":true,"source_hook":"pre_compact","summary":"Working on: fix the parser",
      "project_id":"p","active_files":["/w/a.cc","[glob:*.h]"],"last_tools":["Edit","Glob"],
      "tool_call_count":2,"message_count":4},
    "importance":"high","tags":["session_snapshot","pre_compaction","auto_captured"],
    "source_type":"hook","workspace_id":"ws","project_id":"p"})x"));
  EXPECT_EQ(types::json::dump(rest),
            R"({"event_type":"session_snapshot","importance":"high","metadata":{)"
            R"("active_files":["/w/a.cc","[glob:*.h]"],"auto_captured":true,)"
            R"("captured_at":"2024-05-01T11:00:00+00:00","last_tools":["Edit","Glob"],)"
            R"("message_count":4,"project_id":"p","session_id":"s-1","source_hook":"pre_compact",)"
            R"("summary":"Working on: fix the parser","tool_call_count":2,"trigger":"auto"},)"
            R"("project_id":"p","source_type":"hook",)"
            R"("tags":["session_snapshot","pre_compaction","auto_captured"],)"
            R"x("title":"Auto Pre-compaction Snapshot (auto)","workspace_id":"ws"})x");
}

TEST(PreCompactSnapshot, SummaryAndLastReplyFallBacks) {
  HookApiConfig config;
  TranscriptActivity only_tools;
  only_tools.messages = {{{"role", "assistant"}, {"content", std::string(500, 'x')}},
                         {{"role", "assistant"}, {"content", "[Tool: Read]"}},
                         {{"role", "tool"}, {"content", "r"}}};
  json event = pre_compact_snapshot_event(config, "s", "manual", only_tools, "t");
  json snapshot = json::parse(event.at("content").get<std::string>());
  EXPECT_EQ(snapshot.at("summary"), "Recent session snapshot captured (manual)");
  EXPECT_EQ(snapshot.at("recent_user_requests"), json::array());
  EXPECT_EQ(snapshot.at("last_assistant_summary"), std::string(400, 'x') + "...");
  // Without a project the metadata says null and the body has none.
  EXPECT_TRUE(event.at("metadata").at("project_id").is_null());
  EXPECT_FALSE(event.contains("project_id"));
  EXPECT_FALSE(event.contains("workspace_id"));

  event = pre_compact_snapshot_event(config, "s", "manual", TranscriptActivity{}, "t");
  snapshot = json::parse(event.at("content").get<std::string>());
  EXPECT_EQ(snapshot.at("last_assistant_summary"), "");
  EXPECT_EQ(snapshot.at("started_at"), "");
}

TEST(PreCompactSnapshot, OutcomesOfBothRequests) {
  const ScopedSettings settings;
  FakeService fake;
  fake.route("POST", "/api/v1/memory/events",
             std::vector<qx::testing::Reply>{replies::json("{}", 201), replies::error(500, "x"),
                                             replies::dropped()});
  fake.route("POST", "/api/v1/transcripts",
             std::vector<qx::testing::Reply>{replies::no_content(), replies::error(429, "slow")});
  HookApiConfig config;
  config.api_key = "k";
  config.api_url = fake.base_url();
  const TranscriptActivity a = sample_activity();

  EXPECT_EQ(save_pre_compact_snapshot(config, "s", "auto", a),
            (SaveOutcome{"Snapshot saved (2 files, 2 recent requests)", true}));
  EXPECT_EQ(save_pre_compact_snapshot(config, "s", "auto", a),
            (SaveOutcome{"API error: 500 Internal Server Error", false}));
  const SaveOutcome dropped = save_pre_compact_snapshot(config, "s", "auto", a);
  EXPECT_FALSE(dropped.ok);
  EXPECT_FALSE(dropped.message.empty());
  EXPECT_EQ(archive_pre_compact_transcript(config, "s", "auto", a),
            (SaveOutcome{"Transcript saved (4 messages)", true}));
  EXPECT_EQ(archive_pre_compact_transcript(config, "s", "auto", a),
            (SaveOutcome{"API error: 429 Too Many Requests", false}));

  fake.clear_requests();
  EXPECT_EQ(archive_pre_compact_transcript(config, "s", "auto", TranscriptActivity{}),
            (SaveOutcome{"No messages to save", false}));
  config.api_key.clear();
  EXPECT_EQ(save_pre_compact_snapshot(config, "s", "auto", a),
            (SaveOutcome{"No API key configured", false}));
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST(PreCompactSnapshot, StatusLineNamesWhatFailed) {
  const SaveOutcome snap_ok{"Snapshot saved (0 files, 0 recent requests)", true};
  const SaveOutcome snap_bad{"API error: 500 Internal Server Error", false};
  const SaveOutcome arch_ok{"Transcript saved (3 messages)", true};
  const SaveOutcome arch_bad{"No messages to save", false};
  EXPECT_EQ(pre_compact_status_line(snap_ok, arch_ok),
            "\n[Quorvelantrix: Snapshot saved (0 files, 0 recent requests) | Transcript saved (3 "
            "messages)]");
  EXPECT_EQ(pre_compact_status_line(snap_ok, arch_bad),
            "\n[Quorvelantrix: Snapshot saved (0 files, 0 recent requests) | Transcript archival "
            "failed: No messages to save]");
  EXPECT_EQ(pre_compact_status_line(snap_bad, arch_ok),
            "\n[Quorvelantrix: Transcript archived but snapshot save failed: API error: 500 "
            "Internal Server Error]");
  EXPECT_EQ(pre_compact_status_line(snap_bad, arch_bad),
            "\n[Quorvelantrix: Auto-save failed - snapshot: API error: 500 Internal Server Error; "
            "transcript: No messages to save]");
}

class PreCompactHook : public ::testing::Test {
 protected:
  PreCompactHook() {
    fake_.route("POST", "/api/v1/memory/events", replies::json("{}", 201));
    fake_.route("POST", "/api/v1/transcripts", replies::json("{}", 201));
    TempDir::write(transcript_,
                   R"({"type":"user","content":"fix it","timestamp":"T0"})"
                   "\n"
                   R"({"type":"tool_use","name":"Edit","input":{"file_path":"/w/a"}})");
  }

  EnvChanges env(EnvChanges extra = {}) const {
    EnvChanges base = {{"HOME", home_.path().string()},
                       {"QUORVELANTRIX_API_KEY", "key-1"},
                       {"QUORVELANTRIX_API_URL", fake_.base_url()},
                       {"QUORVELANTRIX_PRECOMPACT_ENABLED", std::nullopt},
                       {"QUORVELANTRIX_PRECOMPACT_AUTO_SAVE", std::nullopt},
                       {"QUORVELANTRIX_HOOK_TRANSCRIPTS_ENABLED", std::nullopt},
                       {"QUORVELANTRIX_TRANSCRIPTS_ENABLED", std::nullopt},
                       {"QUORVELANTRIX_WORKSPACE_ID", std::nullopt},
                       {"QUORVELANTRIX_PROJECT_ID", std::nullopt}};
    for (auto& [k, v] : extra) base[k] = v;
    return clean_env(std::move(base));
  }

  std::vector<qx::testing::RecordedRequest> run(json payload, EnvChanges extra = {}) {
    fake_.clear_requests();
    if (payload.is_object() && !payload.contains("cwd")) payload["cwd"] = home_.path().string();
    const Outcome o =
        run_executable({"hook", "pre-compact"}, env(std::move(extra)), payload.dump());
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "{}\n");
    EXPECT_EQ(o.err, "");
    return fake_.requests();
  }

  FakeService fake_;
  TempDir home_;
  const std::string transcript_ = (home_.path() / "t.jsonl").string();
};

TEST_F(PreCompactHook, SnapshotThenArchive) {
  const auto requests =
      run({{"session_id", "s-1"},
           {"trigger", "auto"},
           {"transcript_path", transcript_},
           {"hook_event_name", "PreCompact"},
           {"custom_instructions", ""}},
          {{"QUORVELANTRIX_WORKSPACE_ID", "ws"}, {"QUORVELANTRIX_PROJECT_ID", "p"}});
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/api/v1/memory/events");
  const json event = json::parse(requests[0].body);
  EXPECT_EQ(event.at("title"), "Auto Pre-compaction Snapshot (auto)");
  EXPECT_EQ(event.at("metadata").at("active_files"), json::array({"/w/a"}));
  EXPECT_EQ(requests[1].path, "/api/v1/transcripts");
  EXPECT_EQ(requests[1].header("X-API-Key"), "key-1");
  EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
  EXPECT_EQ(
      requests[1].body,
      R"({"messages":[{"content":"fix it","role":"user","timestamp":"T0"},)"
      R"({"content":"[Tool: Edit]","role":"assistant","timestamp":"",)"
      R"("tool_calls":{"input":{"file_path":"/w/a"},"name":"Edit"}}],)"
      R"("metadata":{"active_files":["/w/a"],"tool_call_count":1,"trigger":"auto"},)"
      R"("project_id":"p","session_id":"s-1","source_type":"pre_compact","started_at":"T0",)"
      R"x("tags":["pre_compaction","auto"],"title":"Pre-compaction save (auto)","workspace_id":"ws"})x");
}

TEST_F(PreCompactHook, WhetherAnythingIsSaved) {
  struct Case {
    const char* label;
    json payload;
    EnvChanges env;
    std::size_t requests;
  };
  const json base = {{"transcript_path", transcript_}};
  const auto with = [&](json extra) {
    json p = base;
    p.update(extra);
    return p;
  };
  const Case cases[] = {
      {"saves by default", base, {}, 2},
      {"the payload's false wins",
       with({{"transcripts_enabled", false}, {"auto_save", true}}),
       {{"QUORVELANTRIX_PRECOMPACT_AUTO_SAVE", "true"}},
       0},
      {"a string is no boolean",
       with({{"transcripts_enabled", "true"}, {"auto_save", false}}),
       {},
       0},
      {"auto_save over the setting",
       with({{"auto_save", true}}),
       {{"QUORVELANTRIX_PRECOMPACT_AUTO_SAVE", "off"}},
       2},
      {"the setting", base, {{"QUORVELANTRIX_PRECOMPACT_AUTO_SAVE", "off"}}, 0},
      {"the first recognised setting",
       base,
       {{"QUORVELANTRIX_PRECOMPACT_AUTO_SAVE", "later"},
        {"QUORVELANTRIX_TRANSCRIPTS_ENABLED", "0"}},
       0},
      {"no key", base, {{"QUORVELANTRIX_API_KEY", std::nullopt}}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.payload, c.env).size(), c.requests) << c.label;
  }
}

TEST_F(PreCompactHook, WithoutATranscriptOnlyTheSnapshotGoes) {
  for (const json& payload :
       {json::object(), json{{"transcript_path", home_.path() / "missing"}}}) {
    const auto requests = run(payload);
    ASSERT_EQ(requests.size(), 1u) << payload;
    const json event = json::parse(requests[0].body);
    EXPECT_EQ(event.at("title"), "Auto Pre-compaction Snapshot (unknown)");
    const json snapshot = json::parse(event.at("content").get<std::string>());
    EXPECT_EQ(snapshot.at("session_id"), "unknown");
    EXPECT_EQ(snapshot.at("active_files"), json::array());
    EXPECT_EQ(snapshot.at("recent_user_requests"), json::array());
    EXPECT_EQ(snapshot.at("started_at"), "");
  }
}

TEST_F(PreCompactHook, AFailedSnapshotDoesNotStopTheArchive) {
  fake_.route("POST", "/api/v1/memory/events", replies::error(500, "boom"));
  const auto requests = run({{"transcript_path", transcript_}});
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].path, "/api/v1/transcripts");
  EXPECT_EQ(json::parse(requests[1].body).at("title"), "Pre-compaction save (unknown)");
}

TEST_F(PreCompactHook, OnlyTheExactWordFalseSwitchesItOff) {
  const Outcome off = run_holding_input({"hook", "pre-compact"},
                                        env({{"QUORVELANTRIX_PRECOMPACT_ENABLED", "false"}}), "{}",
                                        "never printed");
  EXPECT_EQ(off.status, 0);
  EXPECT_EQ(off.out, "{}\n");
  EXPECT_EQ(off.err, "");
  EXPECT_EQ(fake_.request_count(), 0u);
  EXPECT_EQ(run({{"transcript_path", transcript_}}, {{"QUORVELANTRIX_PRECOMPACT_ENABLED", "FALSE"}})
                .size(),
            2u);
}

}  // namespace
}  // namespace qx::server::hooks
