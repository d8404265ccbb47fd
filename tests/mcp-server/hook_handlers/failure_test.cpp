// Failed tool calls: fingerprints, the user-wide counters file, and the
// `post-tool-use-failure` hook as agents run it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "fake-service/fake_service.hpp"
#include "mcp-client/state_home.hpp"
#include "mcp-server/executable.hpp"
#include "mcp-server/hook_handlers/post_tool_use_failure.hpp"
#include "mcp-types/time/timestamp.hpp"
#include "support/keys_in_texts.hpp"

namespace qx::server::hooks {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each row settles which category wins when several could match. "Access denied (HTTP 401)"
// becomes permission, not auth, while "HTTP 401 Unauthorized" with no denial wording becomes auth.
// "too many tokens" matches no category, so the normalized text itself becomes the fingerprint.
// Tool names are lowercased beyond ASCII, as the "ÄTool" row shows.
TEST(FailureFingerprint, CategoriesInRowOrder) {
  struct Case {
    std::string tool;
    std::string error;
    std::string fingerprint;
  };
  // The exit rows separate "an exit code is mentioned" from "its number can be read". "0017" loses
  // its zeros and gives exit_17; a colon before the number, or a value too big for 32 bits, gives
  // plain "exit". A blank error falls back to the tool name plus "_error". The Edit row shows the
  // free-text form: lowercased, paths and long numbers replaced, and cut after eight words, so
  // "123" and what follows it are dropped.
  const Case cases[] = {
      {"Read", "File content (30000 tokens) exceeds maximum allowed", "read:token_limit"},
      {"Read", "too many tokens", "read:too many tokens"},
      {"Grep", "NoMatch: nothing", "grep:no_match"},
      {"Bash", "Access denied (HTTP 401)", "bash:permission"},
      {"WebFetch", "HTTP 401 Unauthorized", "webfetch:auth"},
      {"Read", "File not found: x", "read:not_found"},
      {"Bash", "Command timed out after 2m", "bash:timeout"},
      {"Bash", "Failed with exit code 2", "bash:exit_2"},
      {"Bash", "Exit Code 0017 returned", "bash:exit_17"},
      {"Bash", "exit code: 2", "bash:exit"},
      {"Bash", "exit code 99999999999", "bash:exit"},
      {"Bash", "  \t\n ", "bash:bash_error"},
      {"ÄTool", "", "ätool:ätool_error"},
      {"Edit", "Could NOT apply /src/main.rs at line 12345 of 123 C:\\x a\\\\b extra words",
       "edit:could not apply <path> at line <n> of"},
  };
  // The message on failure is the error text, which tells the rows apart better than the tool
  // name, since several share "Bash".
  for (const auto& c : cases) {
    EXPECT_EQ(classify_tool_failure(c.tool, c.error), c.fingerprint) << c.error;
  }
}

// Normalizing makes errors that differ just in a path or an id share one fingerprint, so these
// replacements decide which failures are counted together.
TEST(FailureFingerprint, TokensAndExitCodes) {
  // A leading slash, a drive prefix or a doubled backslash makes a path, but "rel/path" stays as
  // it is. Digits need not be adjacent: "1-2-3-4" holds four and becomes <n>, while "123" holds
  // three and is kept.
  const std::pair<std::string, std::string> tokens[] = {
      {"/abs/path", "<path>"}, {"C:\\dir", "<path>"},    {"a\\\\b", "<path>"},
      {"id-1234", "<n>"},      {"1-2-3-4", "<n>"},       {"123", "123"},
      {"plain", "plain"},      {"rel/path", "rel/path"},
  };
  for (const auto& [word, normalized] : tokens)
    EXPECT_EQ(normalize_failure_token(word), normalized);
  // Tabs, newlines and the non-breaking space all separate words, and the words are rejoined with
  // single spaces without any at the ends.
  EXPECT_EQ(normalize_failure_text("  one\t/two\u00a0 33333 \n"), "one <path> <n>");

  // Digits are read up to the first other character, so "007y" gives 7. A sign is not accepted,
  // and 2147483647 is the largest value that fits the int32 result; one more gives no code instead
  // of wrapping.
  const std::pair<std::string, std::optional<std::int32_t>> codes[] = {
      {"exit code 2", 2},
      {"x exit code 007y", 7},
      {"exit code -1", std::nullopt},
      {"exit code ", std::nullopt},
      {"exit code 2147483648", std::nullopt},
      {"exit code 2147483647", 2147483647},
      {"no code", std::nullopt},
  };
  for (const auto& [text, code] : codes) EXPECT_EQ(parse_exit_code(text), code) << text;
}

TEST(FailureFingerprint, ErrorTextOfAPayload) {
  // The order is error, then tool_error, then stderr, and the chosen string is returned untrimmed.
  // An "error" that is an object does not fall through to stderr: the fourth row has a usable "s"
  // there and still gets the default text. A payload that is not an object is accepted too.
  const std::pair<json, std::string> cases[] = {
      {{{"error", "e"}, {"tool_error", "t"}}, "e"},
      {{{"tool_error", "t"}, {"stderr", "s"}}, "t"},
      {{{"stderr", "  s  "}}, "  s  "},
      {{{"error", {{"message", "m"}}}, {"stderr", "s"}}, "Tool execution failed"},
      {{{"error", nullptr}}, "Tool execution failed"},
      {json::object(), "Tool execution failed"},
      {json("not an object"), "Tool execution failed"},
  };
  for (const auto& [payload, text] : cases) EXPECT_EQ(failure_error_text(payload), text) << payload;
}

class FailureCounters : public qx::testing::StateHome {
 protected:
  fs::path file() const { return folder() / "hook-failure-counts.json"; }
  // A file that can't be parsed reads as empty counters, so a later at() on a missing fingerprint
  // throws and fails the test.
  FailureCountersFile stored() const {
    return parse_failure_counters(read_file(file())).value_or(FailureCountersFile{});
  }
};

// Pins the exact bytes on disk: two-space indent, sorted keys and no final newline. The example
// kept is that of the latest failure, after normalizing, so "second /tmp/x" is stored as "second
// <path>".
TEST_F(FailureCounters, CountsGrowAndTheFileHasItsLayout) {
  EXPECT_EQ(update_hook_failure_counts("bash:exit_1", "first"), 1u);
  EXPECT_EQ(update_hook_failure_counts("bash:exit_1", "second /tmp/x"), 2u);
  EXPECT_EQ(update_hook_failure_counts("read:not_found", "gone"), 1u);
  const std::string text = read_file(file());
  const json parsed = json::parse(text);
  // The times differ from run to run, so they are taken from the file and spliced into the
  // expected text; this one is first checked to be a valid RFC 3339 time.
  const auto stamp = parsed["updated_at"]["bash:exit_1"].get<std::string>();
  EXPECT_TRUE(types::Timestamp::parse_rfc3339(stamp)) << stamp;
  EXPECT_EQ(text,
            "{\n  \"counts\": {\n    \"bash:exit_1\": 2,\n    \"read:not_found\": 1\n  },\n"
            "  \"last_example\": {\n    \"bash:exit_1\": \"second <path>\",\n"
            "    \"read:not_found\": \"gone\"\n  },\n  \"updated_at\": {\n"
            "    \"bash:exit_1\": \"" +
                stamp + "\",\n    \"read:not_found\": \"" +
                parsed["updated_at"]["read:not_found"].get<std::string>() + "\"\n  }\n}");
  EXPECT_EQ(mode_of(file()), 0600u);
}

TEST_F(FailureCounters, EarlierFilesAreReadOrReplaced) {
  struct Case {
    const char* name;
    std::string before;
    std::uint64_t count;
  };
  // Two layouts are accepted: a flat map of counts and the one with named maps, where unknown keys
  // such as "extra" are ignored. Whitespace after the JSON is tolerated, but other trailing text
  // makes the stored 6 count for nothing and the result restarts at 1. A negative or string count
  // also restarts at 1.
  const Case cases[] = {
      {"counts alone", R"({"bash:exit_1": 4, "other": 1})", 5},
      {"three maps", R"({"counts":{"bash:exit_1":2},"extra":true})", 3},
      {"trailing blanks", "{\"bash:exit_1\": 6}\r\n\t ", 7},
      {"trailing text", R"({"bash:exit_1": 6} x)", 1},
      {"negative count", R"({"bash:exit_1": -6})", 1},
      {"counts of the wrong type", R"({"counts":{"bash:exit_1":"2"}})", 1},
      {"not JSON", "garbage", 1},
  };
  for (const auto& c : cases) {
    write_file(file(), c.before);
    EXPECT_EQ(update_hook_failure_counts("bash:exit_1", "e"), c.count) << c.name;
    EXPECT_EQ(stored().counts.at("bash:exit_1"), c.count) << c.name;
  }
  // Updating one fingerprint in the flat layout must carry the others over. "other" keeps its 1
  // but gets no example, as the old layout had none to give.
  write_file(file(), R"({"bash:exit_1": 4, "other": 1})");
  (void)update_hook_failure_counts("bash:exit_1", "e");
  const FailureCountersFile kept = stored();
  EXPECT_EQ(kept.counts.at("other"), 1u);
  EXPECT_FALSE(kept.last_example.contains("other"));
  EXPECT_EQ(kept.last_example.at("bash:exit_1"), "e");
}

TEST_F(FailureCounters, LongExamplesAreCutOnACharacterBoundary) {
  // 239 bytes, then a two-byte character straddling byte 240.
  const std::string error = std::string(239, 'a') + "\xc3\xa9" + std::string(59, 'b');
  // Guards the arithmetic of the input: 239 + 2 + 59 bytes. Cutting at 240 would split the
  // two-byte character, so the cut moves back to 239 and the ellipsis is added after it.
  ASSERT_EQ(error.size(), 300u);
  (void)update_hook_failure_counts("x:long", error);
  EXPECT_EQ(stored().last_example.at("x:long"), std::string(239, 'a') + "\u2026");
  // Normalizing comes before cutting. The raw text is 255 bytes, over the limit, but with the path
  // replaced it is 230 + 1 + 6 = 237 and is stored whole, without an ellipsis.
  const std::string words = std::string(230, 'w') + " /a/b/c/d/e/f/g/h/i/j/k/l";
  (void)update_hook_failure_counts("x:path", words);
  EXPECT_EQ(stored().last_example.at("x:path"), std::string(230, 'w') + " <path>");
}

// Filling the file to exactly 200 entries makes each new fingerprint push one out.
TEST_F(FailureCounters, AtMostTwoHundredFingerprintsTheOldestGo) {
  FailureCountersFile full;
  for (int i = 0; i < 200; ++i) {
    // Numbering from 1000 keeps all names and fractional seconds at four digits, so a higher
    // number is also a later time.
    const std::string fp = "t:" + std::to_string(1000 + i);
    full.counts[fp] = 1;
    full.last_example[fp] = "e";
    // fp 1000 has no time at all; 1001 is the oldest of the rest.
    if (i != 0) full.updated_at[fp] = "2026-01-01T00:00:00." + std::to_string(1000 + i) + "+00:00";
  }
  write_file(file(), render_failure_counters(full));
  (void)update_hook_failure_counts("t:new", "e");
  // An entry without a time is dropped before any dated one, so t:1000 goes and t:1001 survives
  // this round.
  FailureCountersFile after = stored();
  EXPECT_EQ(after.counts.size(), 200u);
  EXPECT_FALSE(after.counts.contains("t:1000"));
  EXPECT_TRUE(after.counts.contains("t:1001"));
  EXPECT_TRUE(after.counts.contains("t:new"));

  (void)update_hook_failure_counts("t:newer", "e");
  after = stored();
  EXPECT_EQ(after.counts.size(), 200u);
  // With the undated entry gone, the oldest dated one is next, and it must leave all three maps so
  // that no orphaned example or time remains.
  EXPECT_FALSE(after.counts.contains("t:1001"));
  EXPECT_FALSE(after.last_example.contains("t:1001"));
  EXPECT_FALSE(after.updated_at.contains("t:1001"));
}

// USERPROFILE stands in when HOME is unset. With neither there is no path, and the update still
// answers 1 both times because nothing is remembered between calls.
TEST_F(FailureCounters, WithoutAHomeNothingIsWritten) {
  unset_env("HOME");
  set_env("USERPROFILE", (home / "profile").string());
  EXPECT_EQ(hook_failure_counts_path(),
            (home / "profile" / ".quorvelantrix" / "hook-failure-counts.json").string());
  unset_env("USERPROFILE");
  EXPECT_EQ(hook_failure_counts_path(), std::nullopt);
  const fs::path before = fs::current_path();
  // Moving into the temporary home means that a write to a relative path would show up in the
  // check below. The working directory belongs to the whole process, so it is put back at the end;
  // the checks in between are EXPECTs, which don't return early and skip that.
  fs::current_path(home);
  EXPECT_EQ(update_hook_failure_counts("a:b", "e"), 1u);
  EXPECT_EQ(update_hook_failure_counts("a:b", "e"), 1u);
  EXPECT_FALSE(fs::exists(home / ".quorvelantrix"));
  fs::current_path(before);
}

// ---- the hook process ----

using server::testing::clean_env;
using server::testing::EnvChanges;
using server::testing::Outcome;
using server::testing::run_executable;

// Runs the real executable against a temporary home of its own. Each run is a new process, so
// counts can carry over between runs only through files in that home.
class FailureHook : public ::testing::Test {
 protected:
  FailureHook() {
    // mkdtemp overwrites the X's in place, so it needs a writable string and not a literal.
    std::string pattern = (fs::temp_directory_path() / "qx-failure-XXXXXX").string();
    home = ::mkdtemp(pattern.data());
  }
  ~FailureHook() override {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(home, ec);
  }

  Outcome run(const std::string& payload, EnvChanges extra = {}) const {
    // Set after the caller's changes, so HOME is the temporary folder whatever the caller passes.
    extra["HOME"] = home.string();
    return run_executable({"hook", "post-tool-use-failure", "--quorvelantrix-managed-hook=v1"},
                          clean_env(extra), payload);
  }

  // Builds the complete expected output, including the newline. The tool name appears as the
  // payload spelled it, not in the lowercase of the fingerprint.
  static std::string advice(const std::string& tool, int count) {
    return R"({"hookSpecificOutput":{"hookEventName":"PostToolUseFailure","additionalContext":"The `)" +
           tool + "` tool has failed " + std::to_string(count) +
           " times with a similar error in this workspace. Read the error details carefully, avoid "
           "repeating the same call unchanged, and switch to a narrower or fallback path if "
           "needed.\"}}\n";
  }

  json counts() const {
    std::ifstream in(home / ".quorvelantrix" / "hook-failure-counts.json");
    // With exceptions off, a missing or malformed file yields a discarded value, which is not an
    // object.
    return json::parse(in, nullptr, false);
  }

  // A service that takes memory events, and the environment that gives the
  // hook a key and its address.
  struct KeyedService {
    KeyedService() {
      fake.route("POST", "/api/v1/memory/events", qx::testing::replies::json("{}", 201));
    }
    // Must stay declared before env: members are initialized in declaration order, and env's
    // initializer asks fake for its address.
    qx::testing::FakeService fake;
    const EnvChanges env = {{"QUORVELANTRIX_API_KEY", "key-1"},
                            {"QUORVELANTRIX_API_URL", fake.base_url()},
                            {"QUORVELANTRIX_WORKSPACE_ID", "ws-1"}};
  };

  fs::path home;
};

// Claude Code's documented PostToolUseFailure payload.
const std::string kClaudeFailure =
    R"({"session_id":"abc123","transcript_path":"/home/u/.claude/projects/p/abc123.jsonl",)"
    R"("cwd":"/home/u/proj","permission_mode":"default","hook_event_name":"PostToolUseFailure",)"
    R"("tool_name":"Bash","tool_input":{"command":"npm test","description":"Run test suite"},)"
    R"("tool_use_id":"toolu_01ABC123","error":"Command exited with non-zero status code 1",)"
    R"("is_interrupt":false})";

// Cursor's documented afterShellExecution payload (no tool name, no error).
const std::string kCursorShell =
    R"({"conversation_id":"c-1","generation_id":"g-1","hook_event_name":"afterShellExecution",)"
    R"("workspace_roots":["/home/u/proj"],"command":"npm test","output":"1 failing","duration":812})";

TEST_F(FailureHook, TheSecondSimilarFailureIsAdvisedAgainst) {
  struct Case {
    const char* agent;
    std::string payload;
    std::string tool;
    std::string fingerprint;
  };
  // The Claude error says "status code", not "exit code", so it is fingerprinted by its text. The
  // Cursor payload has neither a tool nor an error, and its "output" is not used, so both defaults
  // apply.
  const Case cases[] = {
      {"claude", kClaudeFailure, "Bash", "bash:command exited with non-zero status code 1"},
      {"cursor", kCursorShell, "unknown", "unknown:tool execution failed"},
  };
  // Both cases share one home and one counters file; they start from 1 independently because their
  // fingerprints differ.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.agent);
    const Outcome first = run(c.payload);
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.out, "{}\n");
    EXPECT_EQ(first.err, "");
    for (int n = 2; n <= 3; ++n) {
      const Outcome again = run(c.payload);
      EXPECT_EQ(again.status, 0);
      EXPECT_EQ(again.out, advice(c.tool, n));
      EXPECT_EQ(again.err, "");
    }
    EXPECT_EQ(counts()["counts"][c.fingerprint], 3);
  }
}

// Unreadable input is treated as an empty payload: it is reported on stderr, yet the hook exits
// with 0 and counts the failure under the default fingerprint.
TEST_F(FailureHook, APayloadThatIsNoJsonStillCounts) {
  const Outcome first = run("not json");
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.out, "{}\n");
  // The payload reader's own report.
  EXPECT_TRUE(first.err.starts_with("hook stdin parse error in PostToolUseFailure: ")) << first.err;
  EXPECT_TRUE(first.err.ends_with("; body[0..160]=not json; continuing with empty input\n"));
  EXPECT_EQ(counts()["counts"]["unknown:tool execution failed"], 1);
}

TEST_F(FailureHook, WithAKeyTheFailureIsRecordedAsAMemoryEvent) {
  KeyedService service;
  // The names bind to the service's own members in declaration order, so reordering the struct
  // would swap them.
  auto& [fake, env] = service;
  ASSERT_EQ(run(kClaudeFailure, env).out, "{}\n");
  const Outcome second = run(kClaudeFailure, env);
  EXPECT_EQ(second.out, advice("Bash", 2));
  EXPECT_EQ(second.err, "");

  const auto requests = fake.requests();
  // One event is sent per failure, including the first, which gets no advice.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("X-API-Key"), "key-1");
  json body = json::parse(requests[1].body);
  // The content field is a JSON document held in a string, hence the second parse.
  json content = json::parse(body["content"].get<std::string>());
  const std::string stamp = content["timestamp"].get<std::string>();
  EXPECT_TRUE(types::Timestamp::parse_rfc3339(stamp)) << stamp;
  EXPECT_EQ(body["content"].get<std::string>(),
            R"({"error":"Command exited with non-zero status code 1",)"
            R"("fingerprint":"bash:command exited with non-zero status code 1",)"
            R"("occurrence_count":2,"timestamp":")" +
                stamp +
                R"(","tool_input":{"command":"npm test","description":"Run test suite"},)"
                R"("tool_name":"Bash","tool_use_id":"toolu_01ABC123"})");
  // With content checked, the rest of the body is fixed and can be compared as one string.
  body.erase("content");
  EXPECT_EQ(body.dump(),
            R"({"event_type":"operation","importance":"low","source_type":"hook",)"
            R"("tags":["hook","post_tool_use_failure","tool_error"],"title":"Tool failure: Bash",)"
            R"("workspace_id":"ws-1"})");

  // A failure without tool, id or input.
  fake.clear_requests();
  // A tool_name that is not a string counts as missing, and "toolName" is not used in its place.
  // The id, by contrast, is accepted under its camel-case name.
  ASSERT_EQ(run(R"({"tool_name":7,"toolName":"Read","toolUseId":"u-2"})", env).out, "{}\n");
  ASSERT_EQ(fake.request_count(), 1u);
  content = json::parse(json::parse(fake.requests()[0].body)["content"].get<std::string>());
  EXPECT_EQ(content["tool_name"], "unknown");
  EXPECT_EQ(content["tool_use_id"], "u-2");
  EXPECT_EQ(content["tool_input"], json::object());
  EXPECT_EQ(content["error"], "Tool execution failed");
}

// A failed write of a key file: the recorded input keeps the rest of the
// call and the key's mark.
TEST_F(FailureHook, AKeyInTheToolInputLeavesAsItsMark) {
  KeyedService service;
  auto& [fake, env] = service;
  for (const qx::testing::KeyInText& form : qx::testing::keys_in_texts()) {
    SCOPED_TRACE(form.form);
    // Cleared for each form, so that the single request expected below belongs to this run.
    fake.clear_requests();
    const json payload = {{"hook_event_name", "PostToolUseFailure"},
                          {"tool_name", "Write"},
                          {"tool_input",
                           {{"file_path", "/home/u/proj/deploy/id_key"},
                            {"content", qx::testing::text_repeating(form)}}},
                          {"error", "EACCES: permission denied"}};
    // The output is not compared because it changes: all forms share one fingerprint, so runs
    // after the first are given advice.
    EXPECT_EQ(run(payload.dump(), env).status, 0);
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    // Searches the raw body as sent, so the key's telltale part may not appear in any field, not
    // just in the tool input.
    EXPECT_EQ(requests[0].body.find(form.telltale), std::string::npos);
    const json content =
        json::parse(json::parse(requests[0].body).at("content").get<std::string>());
    EXPECT_EQ(content.at("error"), "EACCES: permission denied");
    EXPECT_EQ(content.at("tool_input").at("file_path"), "/home/u/proj/deploy/id_key");
    EXPECT_TRUE(qx::testing::marked_in_place(
        content.at("tool_input").at("content").get<std::string>(), form));
  }
}

// Eighteen processes update one file at once, six for each of three fingerprints, so an update
// that overwrites another's would leave some count below 6.
TEST_F(FailureHook, ConcurrentFailuresLoseNoCount) {
  constexpr int kPerFingerprint = 6;
  const std::map<std::string, std::string> fingerprints = {
      {"Bash", "bash:boom"}, {"Read", "read:boom"}, {"Grep", "grep:boom"}};
  std::map<std::string, std::vector<Outcome>> outcomes;
  std::vector<std::thread> threads;
  std::mutex mu;
  for (const auto& [tool_name, fp] : fingerprints) {
    const std::string tool = tool_name;
    for (int i = 0; i < kPerFingerprint; ++i) {
      // The tool name is captured by value because the loop's local is gone before the thread is
      // sure to have run. The lock is taken after run() returns, so it protects the map without
      // making the processes take turns.
      threads.emplace_back([&, tool] {
        const json payload = {{"tool_name", tool}, {"error", "boom"}};
        Outcome o = run(payload.dump());
        std::lock_guard lock(mu);
        outcomes[tool].push_back(std::move(o));
      });
    }
  }
  // Joining first lets the results below be read without the lock.
  for (auto& t : threads) t.join();

  const json file = counts();
  ASSERT_TRUE(file.is_object());
  for (const auto& [tool, fingerprint] : fingerprints) {
    SCOPED_TRACE(tool);
    EXPECT_EQ(file["counts"][fingerprint], kPerFingerprint);
    // Every process saw a count of its own: 1 (the empty answer) and up.
    std::multiset<std::string> answers;
    for (const auto& o : outcomes[tool]) {
      EXPECT_EQ(o.status, 0);
      EXPECT_EQ(o.err, "");
      answers.insert(o.out);
    }
    // Processes finish in any order, so the answers are compared as a multiset: one "{}" and
    // advice for 2 to 6. Two processes seeing the same count would give a duplicate and leave
    // another answer out.
    std::multiset<std::string> expected{"{}\n"};
    for (int n = 2; n <= kPerFingerprint; ++n) expected.insert(advice(tool, n));
    EXPECT_EQ(answers, expected);
  }
  // No writer left its lock held or a temporary behind.
  const fs::path lock = home / ".quorvelantrix" / "hook-failure-counts.lock";
  // Opened without O_CREAT, so this also proves that the hook created the lock file.
  const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // LOCK_NB makes a lock that is still held fail here at once instead of hanging the test.
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
  for (const auto& entry : fs::directory_iterator(home / ".quorvelantrix")) {
    EXPECT_FALSE(entry.path().string().ends_with(".tmp")) << entry.path();
  }
}

}  // namespace
}  // namespace qx::server::hooks
