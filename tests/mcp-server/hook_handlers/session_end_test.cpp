// The session-end hook as agents run it, against the local fake service:
// the empty answer always, and the transcript upload and end event as sent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "fake-service/fake_service.hpp"
#include "mcp-server/executable.hpp"
#include "mcp-session/temp_dir.hpp"
#include "mcp-types/time/timestamp.hpp"
#include "support/keys_in_texts.hpp"

namespace qx::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qx::testing::FakeService;
using qx::testing::TempDir;
using testing::clean_env;
using testing::EnvChanges;
using testing::Outcome;
using testing::run_executable;
using testing::run_holding_input;
namespace replies = qx::testing::replies;

// Seconds between an RFC 3339 text and now.
// The hook stamped `text` while it ran: between `since` and now, however
// slowly a loaded machine ran it.
bool stamped_since(const json& text, std::int64_t since) {
  // A value that is no string becomes the empty text, which does not parse, so the helper reports
  // a failure instead of throwing.
  const auto at = types::Timestamp::parse_rfc3339(text.is_string() ? text.get<std::string>() : "");
  EXPECT_TRUE(at) << text;
  // Both bounds are inclusive because the comparison is in whole seconds: a stamp made in the same
  // second as `since` must pass.
  return at && at->seconds >= since && at->seconds <= types::Timestamp::now().seconds;
}

// Runs the hook as a child process against a fake service in this process. GoogleTest builds a
// fresh fixture for each test, so routes, recorded requests and both directories start clean. The
// child learns the service's address, its key and its home directory only through the environment
// that env() puts together.
class SessionEndHook : public ::testing::Test {
 protected:
  SessionEndHook() {
    fake_.route("POST", "/api/v1/transcripts", replies::json("{}", 201));
    fake_.route("POST", "/api/v1/memory/events", replies::json("{}", 201));
  }

  // The switches and ids are listed without a value so that settings of the machine running the
  // tests cannot decide a case. HOME points to an empty directory for the same reason.
  EnvChanges env(EnvChanges extra = {}) const {
    EnvChanges base = {{"HOME", home_.path().string()},
                       {"QUORVELANTRIX_API_KEY", "key-1"},
                       {"QUORVELANTRIX_API_URL", fake_.base_url()},
                       {"QUORVELANTRIX_SESSION_END_SAVE_TRANSCRIPT", std::nullopt},
                       {"QUORVELANTRIX_HOOK_TRANSCRIPTS_ENABLED", std::nullopt},
                       {"QUORVELANTRIX_TRANSCRIPTS_ENABLED", std::nullopt},
                       {"QUORVELANTRIX_SESSION_END_ENABLED", std::nullopt},
                       {"QUORVELANTRIX_WORKSPACE_ID", std::nullopt},
                       {"QUORVELANTRIX_PROJECT_ID", std::nullopt}};
    // Applied last, so a test's own values replace the defaults above, including the key and the
    // address.
    for (auto& [k, v] : extra) base[k] = v;
    return clean_env(std::move(base));
  }

  // Runs the hook, expects the empty answer, and gives the requests sent.
  std::vector<qx::testing::RecordedRequest> run(const json& payload, EnvChanges extra = {}) {
    // Tests call this several times; clearing first makes the result hold the requests of this run
    // alone.
    fake_.clear_requests();
    const Outcome o =
        run_executable({"hook", "session-end"}, env(std::move(extra)), payload.dump());
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "{}\n");
    EXPECT_EQ(o.err, "");
    return fake_.requests();
  }

  // The result points into the vector passed in and is null when no request has that path. Callers
  // keep the vector in a variable for as long as they use the pointer.
  static const qx::testing::RecordedRequest* find(
      const std::vector<qx::testing::RecordedRequest>& requests, std::string_view path) {
    for (const auto& r : requests) {
      if (r.path == path) return &r;
    }
    return nullptr;
  }
  // The event's content is itself JSON text inside a JSON string, so it is parsed twice. Without
  // an event the failure is recorded and a null value returned, on which a later at() throws and
  // ends the test.
  static json end_summary(const std::vector<qx::testing::RecordedRequest>& requests) {
    const auto* event = find(requests, "/api/v1/memory/events");
    if (event == nullptr) {
      ADD_FAILURE() << "no end event";
      return {};
    }
    return json::parse(json::parse(event->body).at("content").get<std::string>());
  }

  // The file name is the same on each call, so a second transcript in one test replaces the first,
  // and a path handed out earlier then names the new text.
  std::string transcript(const std::string& text) const {
    const fs::path file = work_.path() / "t.jsonl";
    TempDir::write(file, text);
    return file.string();
  }

  FakeService fake_;
  TempDir home_;
  TempDir work_;
};

TEST_F(SessionEndHook, UploadsTheTranscriptThenRecordsTheEnd) {
  // The first and last stamps are 10:00:00 and 10:02:30, which gives the 150 seconds expected
  // below. The last line has no line feed and must still be read.
  const std::string path = transcript(
      R"({"type":"user","content":"fix it","timestamp":"2024-05-01T10:00:00Z"})"
      "\n"
      R"({"type":"tool_use","name":"Edit","input":{"file_path":"/w/a.cc"},"timestamp":"2024-05-01T10:01:00Z"})"
      "\n"
      R"({"type":"assistant","content":"fixed","timestamp":"2024-05-01T10:02:30Z"})");
  // The binding file and the environment both name a workspace, and the environment's wins. The
  // project id is taken from this file.
  TempDir::write(work_.path() / ".quorvelantrix" / "config.json",
                 R"({"workspace_id":"ws-file","project_id":"p-file"})");
  // Taken before the child starts, so the hook's stamp cannot be earlier.
  const std::int64_t since = types::Timestamp::now().seconds;
  const auto requests = run({{"session_id", "s-1"},
                             {"reason", "clear"},
                             {"transcript_path", path},
                             {"cwd", work_.path().string()},
                             {"hook_event_name", "SessionEnd"}},
                            {{"QUORVELANTRIX_TRANSCRIPTS_ENABLED", "yes"},
                             {"QUORVELANTRIX_WORKSPACE_ID", "ws-env"},
                             // Never read by this hook: the project id comes from the binding.
                             {"QUORVELANTRIX_PROJECT_ID", "p-env"}});
  // Also guards the indexing below; the two requests must come in this order.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/api/v1/transcripts");
  EXPECT_EQ(requests[0].header("X-API-Key"), "key-1");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  // Compared as text, so member order counts as well. The tool_use line turns into an assistant
  // message "[Tool: Edit]" with the call beside it, and its file_path is what fills
  // files_modified. started_at is the first message's timestamp. The last piece uses a longer
  // raw-string delimiter because its text holds a parenthesis followed by a quote.
  EXPECT_EQ(
      requests[0].body,
      R"({"messages":[{"content":"fix it","role":"user","timestamp":"2024-05-01T10:00:00Z"},)"
      R"({"content":"[Tool: Edit]","role":"assistant","timestamp":"2024-05-01T10:01:00Z",)"
      R"("tool_calls":{"input":{"file_path":"/w/a.cc"},"name":"Edit"}},)"
      R"({"content":"fixed","role":"assistant","timestamp":"2024-05-01T10:02:30Z"}],)"
      R"("metadata":{"duration_seconds":150,"files_modified":["/w/a.cc"],"reason":"clear",)"
      R"("tool_call_count":1},"project_id":"p-file","session_id":"s-1","source_type":"session_end",)"
      R"("started_at":"2024-05-01T10:00:00Z","tags":["session_end","clear"],)"
      R"x("title":"Session transcript (clear)","workspace_id":"ws-env"})x");

  EXPECT_EQ(requests[1].path, "/api/v1/memory/events");
  json event = json::parse(requests[1].body);
  json summary = json::parse(event.at("content").get<std::string>());
  EXPECT_TRUE(stamped_since(summary.at("ended_at"), since)) << summary.at("ended_at");
  // The hook writes UTC as a numeric offset, not as "Z".
  EXPECT_TRUE(summary.at("ended_at").get<std::string>().ends_with("+00:00"));
  // Written compact with its members in byte order.
  EXPECT_EQ(event.at("content").get<std::string>(), summary.dump());
  // The end time differs from run to run. Once checked it is removed, so that the remaining
  // members can be compared exactly.
  summary.erase("ended_at");
  EXPECT_EQ(summary,
            json::parse(R"({"files_modified":["/w/a.cc"],"reason":"clear","session_id":"s-1",
      "stats":{"duration_seconds":150,"files_modified":1,"messages":3,"tool_calls":1}})"));
  event.erase("content");
  // The end event carries the workspace but no project id, although the upload of the same run has
  // one.
  EXPECT_EQ(event,
            json::parse(R"({"event_type":"uncategorized","importance":"low","source_type":"hook",
      "tags":["session","end","clear"],"title":"Session Ended: clear","workspace_id":"ws-env"})"));
}

// A transcript the agent repeated a key in is read without the check a
// file sent on its own passes; what leaves of it holds the key's mark.
TEST_F(SessionEndHook, AKeyInTheTranscriptLeavesAsItsMark) {
  for (const qx::testing::KeyInText& form : qx::testing::keys_in_texts()) {
    // Names the form of key in each failure inside the loop.
    SCOPED_TRACE(form.form);
    // dump() escapes line feeds, so even a text of several lines stays one line of the transcript.
    const json lines[] = {
        {{"type", "user"}, {"content", "show me the deploy key"}},
        {{"type", "assistant"}, {"content", qx::testing::text_repeating(form)}},
    };
    const auto requests =
        run({{"session_id", "s-1"},
             {"transcript_path", transcript(lines[0].dump() + "\n" + lines[1].dump() + "\n")}},
            {{"QUORVELANTRIX_TRANSCRIPTS_ENABLED", "true"}});
    const auto* upload = find(requests, "/api/v1/transcripts");
    ASSERT_NE(upload, nullptr);
    // The whole body is searched, so the key may not turn up outside the messages either.
    EXPECT_EQ(upload->body.find(form.telltale), std::string::npos);
    const json messages = json::parse(upload->body).at("messages");
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].at("content"), "show me the deploy key");
    EXPECT_TRUE(qx::testing::marked_in_place(messages[1].at("content").get<std::string>(), form));
    // Replacing the key changes the text of a message, not the number of messages counted.
    EXPECT_EQ(end_summary(requests).at("stats").at("messages"), 2);
  }
}

// A tool's output is kept to its first 2,000 bytes, which can end inside a
// key it printed: the key's start leaves as its mark.
TEST_F(SessionEndHook, AKeyCutOffWithAToolsOutputLeavesAsItsMark) {
  const std::string rsa = qx::testing::rsa_private_key(23);
  // The dots and the line feed take 1,001 bytes, so 999 of the 2,000 kept bytes are left for the
  // key and its closing line falls outside them. The mark must not depend on finding that end.
  const std::string before(1000, '.');
  const json line = {
      {"type", "tool_result"}, {"name", "Bash"}, {"content", before + "\n" + rsa}};
  const auto requests = run({{"session_id", "s-1"}, {"transcript_path", transcript(line.dump())}},
                            {{"QUORVELANTRIX_TRANSCRIPTS_ENABLED", "true"}});
  const auto* upload = find(requests, "/api/v1/transcripts");
  ASSERT_NE(upload, nullptr);
  const json messages = json::parse(upload->body).at("messages");
  ASSERT_EQ(messages.size(), 1u);
  const std::string content = messages[0].at("content");
  // Only the beginning is compared: the text in front of the key has to survive unchanged,
  // directly followed by the mark.
  EXPECT_TRUE(content.starts_with(before + "\n[private key removed: an RSA private key]"))
      << content;
  // The line right after the key's header is inside the kept part, so its absence shows that key
  // material was removed and not just the header.
  EXPECT_EQ(upload->body.find(qx::testing::key_line_after(rsa, "-----BEGIN")), std::string::npos);
}

TEST_F(SessionEndHook, IdsAndReasonsFromEachAgentsMembers) {
  struct Case {
    const char* label;
    json payload;
    std::string session_id;
    std::string reason;
  };
  // A session_id that is no string is passed over, so 5 yields to execution_id, while an empty
  // string counts as given and is kept. The reason is looked for in `reason`, then in
  // `agent_action_name`, and ends as "user_exit". An array payload behaves like an empty object.
  const Case cases[] = {
      {"windsurf",
       {{"trajectory_id", "t-1"}, {"agent_action_name", "post_cascade_response"}},
       "t-1",
       "post_cascade_response"},
      {"execution id", {{"execution_id", "e-1"}, {"session_id", 5}}, "e-1", "user_exit"},
      {"session id first",
       {{"session_id", ""},
        {"trajectory_id", "t"},
        {"reason", "logout"},
        {"agent_action_name", "x"}},
       "",
       "logout"},
      {"nothing", json::object(), "unknown", "user_exit"},
      {"not an object", json::array({1}), "unknown", "user_exit"},
  };
  for (const auto& c : cases) {
    const auto requests = run(c.payload);
    // Saving transcripts is off by default, so the end event is the sole request and may be read
    // as requests[0] below.
    ASSERT_EQ(requests.size(), 1u) << c.label;
    const json summary = end_summary(requests);
    EXPECT_EQ(summary.at("session_id"), c.session_id) << c.label;
    EXPECT_EQ(summary.at("reason"), c.reason) << c.label;
    EXPECT_EQ(json::parse(requests[0].body).at("title"), "Session Ended: " + c.reason) << c.label;
  }
}

TEST_F(SessionEndHook, WhenTheTranscriptIsUploaded) {
  const std::string path = transcript(R"({"type":"user","content":"hi"})");
  const std::string empty = (work_.path() / "empty.jsonl").string();
  TempDir::write(empty, "");
  struct Case {
    const char* label;
    json payload;
    EnvChanges env;
    bool uploaded;
  };
  // The switches form a chain: the payload's transcripts_enabled, its save_transcript, then the
  // environment from the session-end variable to the general one. A value that cannot be read,
  // such as "maybe" or the string "false" in the payload, passes the decision on; a readable "off"
  // stops the chain, so the later "1" has no say.
  const Case cases[] = {
      {"saving is off by default", {{"transcript_path", path}}, {}, false},
      {"an unknown word passes to the next switch",
       {{"transcript_path", path}},
       {{"QUORVELANTRIX_SESSION_END_SAVE_TRANSCRIPT", "maybe"},
        {"QUORVELANTRIX_HOOK_TRANSCRIPTS_ENABLED", "on"}},
       true},
      {"the first recognised switch decides",
       {{"transcript_path", path}},
       {{"QUORVELANTRIX_SESSION_END_SAVE_TRANSCRIPT", "off"},
        {"QUORVELANTRIX_TRANSCRIPTS_ENABLED", "1"}},
       false},
      {"the payload's own switch wins",
       {{"transcript_path", path}, {"transcripts_enabled", false}, {"save_transcript", true}},
       {{"QUORVELANTRIX_SESSION_END_SAVE_TRANSCRIPT", "true"}},
       false},
      {"save_transcript when transcripts_enabled is no boolean",
       {{"transcript_path", path}, {"transcripts_enabled", "false"}, {"save_transcript", true}},
       {},
       true},
      {"windsurf's transcript",
       {{"tool_info", {{"transcript_path", path}}}},
       {{"QUORVELANTRIX_TRANSCRIPTS_ENABLED", "true"}},
       true},
      {"nothing to upload",
       {{"transcript_path", empty}},
       {{"QUORVELANTRIX_TRANSCRIPTS_ENABLED", "true"}},
       false},
  };
  for (const auto& c : cases) {
    const auto requests = run(c.payload, c.env);
    // The path is looked up instead of counting requests, as the end event is sent in all rows.
    EXPECT_EQ(find(requests, "/api/v1/transcripts") != nullptr, c.uploaded) << c.label;
    // An ASSERT, because back() on an empty vector is undefined.
    ASSERT_NE(find(requests, "/api/v1/memory/events"), nullptr) << c.label;
    // The end event comes last.
    EXPECT_EQ(requests.back().path, "/api/v1/memory/events") << c.label;
  }
  // With nothing to upload the end event still counts no messages.
  const auto requests =
      run({{"transcript_path", empty}}, {{"QUORVELANTRIX_TRANSCRIPTS_ENABLED", "true"}});
  EXPECT_EQ(end_summary(requests).at("stats").at("messages"), 0);
}

TEST_F(SessionEndHook, TheLastAssistantMessageStandsInForAMissingTranscript) {
  const std::int64_t since = types::Timestamp::now().seconds;
  // There is no transcript path at all here; the message is also trimmed of the blanks and the
  // line feed around it.
  const auto requests = run({{"last_assistant_message", "  All done.\n"}},
                            {{"QUORVELANTRIX_TRANSCRIPTS_ENABLED", "true"}});
  const auto* upload = find(requests, "/api/v1/transcripts");
  ASSERT_NE(upload, nullptr);
  const json body = json::parse(upload->body);
  ASSERT_EQ(body.at("messages").size(), 1u);
  EXPECT_EQ(body.at("messages")[0].at("role"), "assistant");
  EXPECT_EQ(body.at("messages")[0].at("content"), "All done.");
  EXPECT_TRUE(stamped_since(body.at("messages")[0].at("timestamp"), since))
      << body.at("messages")[0].at("timestamp");
  EXPECT_EQ(body.at("started_at"), "");
  EXPECT_EQ(end_summary(requests).at("stats").at("messages"), 1);

  // A transcript with messages is never extended; a blank text is none.
  const std::string path = transcript(R"({"type":"user","content":"hi"})");
  const auto with_transcript =
      run({{"transcript_path", path}, {"last_assistant_message", "ignored"}},
          {{"QUORVELANTRIX_TRANSCRIPTS_ENABLED", "true"}});
  ASSERT_NE(find(with_transcript, "/api/v1/transcripts"), nullptr);
  // The one message is the transcript's own; the assistant text was not appended.
  EXPECT_EQ(json::parse(find(with_transcript, "/api/v1/transcripts")->body).at("messages").size(),
            1u);
  const auto blank =
      run({{"last_assistant_message", " \n "}}, {{"QUORVELANTRIX_TRANSCRIPTS_ENABLED", "true"}});
  // Blank text gives no message, and with no messages there is no upload even though saving is on.
  EXPECT_EQ(find(blank, "/api/v1/transcripts"), nullptr);
}

TEST_F(SessionEndHook, AtMostTwentyModifiedFilesAreListed) {
  std::string text;
  // Twenty-five different paths, five more than the list may hold, so the list and the count must
  // differ.
  for (int i = 0; i < 25; ++i) {
    text += json{{"type", "tool_use"},
                 {"name", "Write"},
                 {"input", {{"file_path", "/w/f" + std::to_string(i)}}}}
                .dump() +
            "\n";
  }
  const auto requests =
      run({{"transcript_path", transcript(text)}}, {{"QUORVELANTRIX_TRANSCRIPTS_ENABLED", "true"}});
  const json summary = end_summary(requests);
  EXPECT_EQ(summary.at("files_modified").size(), 20u);
  // The count is taken before the list is cut, so it still tells how many files were touched.
  EXPECT_EQ(summary.at("stats").at("files_modified"), 25);
  const auto* upload = find(requests, "/api/v1/transcripts");
  ASSERT_NE(upload, nullptr);
  // The upload and the end event carry the same shortened list.
  EXPECT_EQ(json::parse(upload->body).at("metadata").at("files_modified"),
            summary.at("files_modified"));
}

TEST_F(SessionEndHook, AHugeTranscriptIsReadOnlyAtItsEnd) {
  // Sparse: 200 MB without a single line feed, then (second run) one line.
  const fs::path file = work_.path() / "huge.jsonl";
  const auto huge_transcript = [&](const std::string& end) {
    // Truncating on open matters for the second run, which reuses the path and must start again
    // from an empty file.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    // Extending the file leaves a hole that reads as zero bytes, so the size costs little disk
    // space where the file system supports holes.
    EXPECT_EQ(::ftruncate(fd, 200'000'000), 0);
    // Writes right behind the hole. With an empty text it writes nothing and returns 0, which
    // still equals the size asked for.
    EXPECT_EQ(::pwrite(fd, end.data(), end.size(), 200'000'000), static_cast<ssize_t>(end.size()));
    ::close(fd);
    return file.string();
  };
  const EnvChanges saving = {{"QUORVELANTRIX_TRANSCRIPTS_ENABLED", "true"}};
  // Generous: the bound is for a hang, not a measurement (see the bench).
  const auto within = std::chrono::seconds(30);

  auto started = std::chrono::steady_clock::now();
  auto requests = run({{"transcript_path", huge_transcript("")}}, saving);
  EXPECT_LT(std::chrono::steady_clock::now() - started, within);
  // The zero bytes form one unfinished line with no message in it, so there is nothing to upload.
  EXPECT_EQ(find(requests, "/api/v1/transcripts"), nullptr);
  EXPECT_EQ(end_summary(requests).at("stats").at("messages"), 0);

  started = std::chrono::steady_clock::now();
  // The raw string starts with a line feed, which ends the run of zero bytes. Without it the JSON
  // would be the tail of one 200 MB line instead of a line of its own.
  requests = run({{"transcript_path", huge_transcript(R"(
{"type":"user","content":"the last word","timestamp":"2024-05-01T10:00:00Z"})")}},
                 saving);
  EXPECT_LT(std::chrono::steady_clock::now() - started, within);
  const auto* upload = find(requests, "/api/v1/transcripts");
  ASSERT_NE(upload, nullptr);
  const json body = json::parse(upload->body);
  EXPECT_EQ(body.at("messages"), json::parse(R"([{"content":"the last word","role":"user",
      "timestamp":"2024-05-01T10:00:00Z"}])"));
  // The start comes from the messages that were read, here the single last one.
  EXPECT_EQ(body.at("started_at"), "2024-05-01T10:00:00Z");
  EXPECT_EQ(end_summary(requests).at("stats").at("messages"), 1);
}

TEST_F(SessionEndHook, KeysSwitchAndFailuresNeverChangeTheAnswer) {
  // No key anywhere: nothing is sent.
  EXPECT_TRUE(run({{"session_id", "s"}}, {{"QUORVELANTRIX_API_KEY", std::nullopt}}).empty());

  // A key two folders up brings its own address, over the environment's.
  const fs::path deep = work_.path() / "a" / "b";
  fs::create_directories(deep);
  TempDir::write(work_.path() / ".mcp.json",
                 json{{"mcpServers",
                       {{"quorvelantrix",
                         {{"env",
                           {{"QUORVELANTRIX_API_KEY", "file-key"},
                            {"QUORVELANTRIX_API_URL", fake_.base_url()}}}}}}}}
                     .dump());
  // An empty key in the environment counts as none, which sends the hook to the file. The
  // environment's address leads to a port where the fake service does not listen, so a request
  // arriving at all shows that the file's address was used together with its key.
  const auto from_file =
      run({{"cwd", deep.string()}},
          {{"QUORVELANTRIX_API_KEY", ""}, {"QUORVELANTRIX_API_URL", "http://127.0.0.1:9"}});
  ASSERT_EQ(from_file.size(), 1u);
  EXPECT_EQ(from_file[0].header("X-API-Key"), "file-key");

  // Only the exact word switches it off; then nothing is read.
  for (const char* value : {"False", " false", "0"}) {
    // The comparison does not fold case, trim or accept other words: these three values leave the
    // hook on, and with saving off that means the one end event.
    EXPECT_EQ(run({{"session_id", "s"}}, {{"QUORVELANTRIX_SESSION_END_ENABLED", value}}).size(), 1u)
        << value;
  }
  // This run does not go through run(), so the requests of the loop above have to be cleared here.
  fake_.clear_requests();
  // The input is held open, so a hook that tried to read it before checking the switch would not
  // finish.
  const Outcome off = run_holding_input({"hook", "session-end"},
                                        env({{"QUORVELANTRIX_SESSION_END_ENABLED", "false"}}), "{}",
                                        "never printed");
  EXPECT_EQ(off.status, 0);
  EXPECT_EQ(off.out, "{}\n");
  EXPECT_EQ(off.err, "");
  EXPECT_EQ(fake_.request_count(), 0u);

  // Service errors are not the agent's concern.
  fake_.route("*", "*", replies::error(500, "boom"));
  // run() has already checked the empty answer, status 0 and the silent standard error. Two
  // requests mean that the failed upload does not keep the end event from being sent and that
  // neither request is repeated.
  EXPECT_EQ(run({{"transcript_path", transcript(R"({"type":"user","content":"hi"})")}},
                {{"QUORVELANTRIX_TRANSCRIPTS_ENABLED", "true"}})
                .size(),
            2u);
}

}  // namespace
}  // namespace qx::server
