// Reading the hook payload and the alias lookups handlers take values with.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "mcp-server/hook_handlers/common.hpp"
#include "mcp-server/hook_handlers/invocation.hpp"
#include "mcp-server/hook_handlers/payload.hpp"
#include "support/gate.hpp"
#include "support/settings_scope.hpp"

namespace qx::server::hooks {
namespace {

using nlohmann::json;
using qx::testing::ScopedSettings;
using Vars = std::map<std::string, std::string>;

// Payload and diagnostic are compared for each input, since they vary apart: empty or blank input
// gives an empty object with no diagnostic, and valid JSON that is not an object (null, an array)
// is handed on as it is. The empty object stands in where reading or parsing failed, and then the
// diagnostic says so.
TEST(HookPayload, ProblemsGiveAnEmptyObjectAndOneLine) {
  struct Case {
    StdinRead input;
    std::string payload;  // as compact JSON
    std::string diagnostic;
  };
  // The first character takes two bytes, so the 161 bytes expected in the diagnostic are 160
  // characters: one é and 159 x. A cut that counted bytes would end one x sooner.
  const std::string long_body = "\xc3\xa9" + std::string(999, 'x');
  const Case cases[] = {
      {{"", {}}, "{}", ""},
      {{" \n\t ", {}}, "{}", ""},
      {{"null", {}}, "null", ""},
      {{" [1,2] ", {}}, "[1,2]", ""},
      {{"{\"a\":1} x", {}},
       "{}",
       "hook stdin parse error in PreToolUse: trailing characters at line 1 column 9; "
       "body[0..160]={\"a\":1} x; continuing with empty input\n"},
      {{long_body, {}},
       "{}",
       "hook stdin parse error in PreToolUse: expected value at line 1 column 1; body[0..160]=" +
           long_body.substr(0, 161) + "; continuing with empty input\n"},
      {{"{\"a\"", std::string("Broken pipe")},
       "{}",
       "hook stdin read error: Broken pipe; continuing with empty input\n"},
      // A line of its own, or terminal controls, cannot be slipped in.
      {{"{\"a\":\n\x1b[2K2024-01-01 ERROR forged\r\x7f\u2028", {}},
       "{}",
       "hook stdin parse error in PreToolUse: expected value at line 2 column 1; "
       "body[0..160]={\"a\":\\n\\u001b[2K2024-01-01 ERROR forged\\r\\u007f\\u2028; "
       "continuing with empty input\n"},
  };
  for (const auto& c : cases) {
    const PayloadReading reading = parse_hook_payload(c.input, "PreToolUse");
    // The message shows the first 20 bytes of the input, since one case is 1001 bytes long.
    EXPECT_EQ(reading.payload.dump(), c.payload) << c.input.bytes.substr(0, 20);
    EXPECT_EQ(reading.diagnostic, c.diagnostic);
  }
  // The event name comes from the environment, which the agent sets.
  EXPECT_EQ(parse_hook_payload({"x", {}}, "Stop\nINFO forged").diagnostic,
            "hook stdin parse error in Stop\\nINFO forged: expected value at line 1 column 1; "
            "body[0..160]=x; continuing with empty input\n");
}

// A payload nested past the reader's depth budget is given up on whole:
// nothing read before the fault survives.
TEST(HookPayload, TooDeepKeepsNothing) {
  // The 200 brackets are balanced, so where this text stands whole in otherwise sound JSON, depth
  // is the sole fault.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  // The deep value moves about: behind members already read, in front of others, as the event name
  // itself, in a bare array. Some inputs are also cut short or left open, and the depth must still
  // be what is reported, because the reader meets it before it meets the end of the text.
  const std::string cases[] = {
      R"({"hook_event_name":"beforeShellExecution","command":"ls","x":)" + deep +
          R"(,"tool_name":"Bash","cwd":"/w"})",
      R"({"hookName":"PreToolUse","workspaceRoots":["/w"],"parameters":)" + deep + "}",
      R"({"hook_event_name":)" + deep +
          R"(,"tool_info":{"a":1},"hookEventName":"pre_mcp_tool_use"})",
      R"({"mcp_tool_name":"m","x":)" + deep.substr(0, 300),
      R"({"toolName":"t","x":)" + deep + R"(,)",
      "[" + deep + "]",
      // Just past the budget, behind a member of the answer form.
      R"({"toolName":0,"a":)" + std::string(127, '[') + std::string(127, ']') + "}",
      R"({"hookName":[],"":)" + std::string(127, '['),
  };
  for (const std::string& input : cases) {
    const PayloadReading reading = parse_hook_payload({input, {}}, "PreToolUse");
    EXPECT_EQ(reading.payload, json::object()) << input.substr(0, 60);
    // The column and the quoted body differ from case to case, so the two ends of the diagnostic
    // are checked and its middle is left open.
    EXPECT_TRUE(reading.diagnostic.starts_with(
        "hook stdin parse error in PreToolUse: recursion limit exceeded at line 1 column "))
        << reading.diagnostic;
    EXPECT_TRUE(reading.diagnostic.ends_with("; continuing with empty input\n"))
        << reading.diagnostic;
  }
  // One level less is read whole.
  const std::string fits =
      R"({"toolName":0,"a":)" + std::string(126, '[') + std::string(126, ']') + "}";
  // The object and its 126 arrays make 127 levels, which are read; the same form with 127 arrays,
  // 128 levels, was refused above. Here toolName must survive, where in the refused form it was
  // dropped with the rest.
  const PayloadReading read = parse_hook_payload({fits, {}}, "PreToolUse");
  EXPECT_EQ(read.diagnostic, "");
  EXPECT_EQ(read.payload.at("toolName"), 0);
}

// Members named in the key list come back as their source text and the others are built into the
// payload. No result at all tells the caller to take the full parse, which is also where a
// diagnostic comes from.
TEST(HookPayload, DeferredMembersAreCheckedAndKeptAsText) {
  constexpr std::string_view kKeys[] = {"tool_response", "toolResponse"};
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  struct Case {
    std::string input;
    std::optional<std::string> payload;  // none: read whole instead
    // Each pair is a member's name and its text exactly as sent: in the first case the escape
    // stays six characters and the blank before the 2 is kept, while the blank after the closing
    // bracket is not part of it. The pairs are compared in order.
    std::vector<std::pair<std::string, std::string>> deferred;
  };
  // The payload's members are expected in alphabetical order, whatever their order in the input,
  // because the JSON library keeps an object's keys sorted. That is why b comes before tool_name
  // in the first case.
  const Case cases[] = {
      {R"({"tool_name":"Grep","tool_response":[{"a":"\u00e9"}, 2] ,"b":{"c":1}})",
       R"({"b":{"c":1},"tool_name":"Grep"})",
       {{"tool_response", R"([{"a":"\u00e9"}, 2])"}}},
      // The last of repeated names, the two spellings kept apart.
      {R"({"tool_response":1,"toolResponse":"x","tool_response":{}})", "{}",
       {{"toolResponse", R"("x")"}, {"tool_response", "{}"}}},
      // Too deep to build is still well formed, so it is only checked.
      {R"({"tool_response":)" + deep + "}", "{}", {{"tool_response", deep}}},
      {" { } ", "{}", {}},
      // Faults anywhere, the deferred member included, and values that are
      // not objects go the whole way.
      {R"({"tool_response":[1,,2],"tool_name":"Grep"})", std::nullopt, {}},
      {R"({"tool_response":"\ud800"})", std::nullopt, {}},
      {R"({"tool_name":"Grep"} x)", std::nullopt, {}},
      {R"({"tool_name":)" + deep + "}", std::nullopt, {}},
      {R"(["tool_response"])", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 60));
    const auto read = parse_hook_payload_deferring(c.input, kKeys);
    // This must stop the test on a mismatch: past the next line both optionals are dereferenced.
    ASSERT_EQ(read.has_value(), c.payload.has_value());
    if (!read) continue;
    EXPECT_EQ(read->payload.dump(), *c.payload);
    // Fatal as well, because the loop below indexes the result by the expected count.
    ASSERT_EQ(read->deferred.size(), c.deferred.size());
    for (std::size_t i = 0; i < c.deferred.size(); ++i) {
      EXPECT_EQ(read->deferred[i].first, c.deferred[i].first);
      EXPECT_EQ(read->deferred[i].second, c.deferred[i].second);
    }
  }
}

// The reverse of the deferring read: here the listed members are built and the rest are checked,
// then dropped. So 200 levels under details do no harm, but the same 200 under session_id give no
// result, as that member would have to be built.
TEST(HookPayload, KeptMembersAreBuiltTheOthersOnlyChecked) {
  constexpr std::string_view kKeys[] = {"session_id", "cwd"};
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  struct Case {
    std::string input;
    std::optional<std::string> payload;  // none: read whole instead
  };
  // A member that is dropped must still be well formed: a doubled comma or a lone surrogate in
  // details gives no result. Empty input gives none either, whereas parse_hook_payload turns it
  // into an empty object.
  const Case cases[] = {
      {R"({"session_id":"s","details":[{"a":1},"\u00e9"],"cwd":"/w"})",
       R"({"cwd":"/w","session_id":"s"})"},
      {R"({"session_id":"a","session_id":"b"})", R"({"session_id":"b"})"},
      {R"({"details":)" + deep + "}", "{}"},
      {" { } ", "{}"},
      {R"({"details":[1,,2],"session_id":"s"})", std::nullopt},
      {R"({"details":"\ud800"})", std::nullopt},
      {R"({"session_id":)" + deep + "}", std::nullopt},
      {R"({"session_id":"s"} x)", std::nullopt},
      {R"(["session_id"])", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 60));
    const auto read = parse_hook_payload_keeping(c.input, kKeys);
    ASSERT_EQ(read.has_value(), c.payload.has_value());
    if (read) {
      EXPECT_EQ(read->dump(), *c.payload);
    }
  }
}

TEST(HookPayload, ValueEndIsFoundWhereverTheChunksSplit) {
  struct Case {
    std::string text;
    // A whole value has been seen with nothing but blanks after it. A bare number needs a blank
    // behind it to count: "123 " is complete, but "123" could still go on with another digit.
    bool complete;
    // A string, array or object is open. Both flags are false when nothing has begun, when a bare
    // number may still go on, and when something other than blanks follows the value or stands in
    // its place.
    bool inside;
  };
  // Brackets in strings must not count, so there are cases with a bare brace, one behind an
  // escaped quote and one written as an escape. In the case with two backslashes the second is
  // itself escaped, so the quote after it does close the string.
  const Case cases[] = {
      {R"({"a":1})", true, false},
      {" {\"a\":[1,{\"b\":null}]}\r\n\t ", true, false},
      {R"({"a":"}]"})", true, false},
      {R"({"a":"\"}"})", true, false},
      {R"({"a":"\\"})", true, false},
      {R"({"a":"\u007d"})", true, false},
      {"{\"\xc3\xa9\":\"\xe2\x82\xac\"}", true, false},
      {R"("top")", true, false},
      {"123 ", true, false},
      {"[[],{}]", true, false},
      {R"({"a":[1,2)", false, true},
      {R"({"a":"})", false, true},
      {R"({"a":"\)", false, true},
      {R"("open)", false, true},
      {"", false, false},
      {" \n", false, false},
      {"123", false, false},
      {R"({"a":1} x)", false, false},
      {R"({"a":1}{)", false, false},
      {"}", false, false},
  };
  for (const auto& c : cases) {
    // Both ends are included, so one of the two chunks may be empty: the 7 bytes of {"a":1} give 8
    // splits. Some splits fall between a backslash and what it escapes, or inside a multi-byte
    // character, so that state has to carry over between calls.
    for (std::size_t split = 0; split <= c.text.size(); ++split) {
      JsonValueEnd end;
      end.feed(std::string_view(c.text).substr(0, split));
      end.feed(std::string_view(c.text).substr(split));
      EXPECT_EQ(end.complete(), c.complete) << c.text << " split at " << split;
      EXPECT_EQ(end.inside_value(), c.inside) << c.text << " split at " << split;
    }
    // Fed a byte at a time, the state has to last over many calls and not just one.
    JsonValueEnd bytewise;
    for (char ch : c.text) bytewise.feed(std::string_view(&ch, 1));
    EXPECT_EQ(bytewise.complete(), c.complete) << c.text;
  }
}

// A pipe whose writer sends its chunks, each after its pause, and then keeps
// the pipe open until the reader is done or `hold` has passed.
struct HeldPipeRead {
  StdinRead read;
  bool closed_by_writer = false;  // the reader only returned once the pipe closed
};

// The writer runs on its own thread while the caller's thread reads. The hold starts after the
// last chunk and bounds the wait of a reader that returns only at end of file.
HeldPipeRead read_held_pipe(
    const std::vector<std::pair<std::chrono::milliseconds, std::string>>& chunks, StdinUntil until,
    std::chrono::milliseconds hold = std::chrono::seconds(10)) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe";
    return {};
  }
  qx::testing::Gate reader_done;
  // A plain bool will do: the writer sets it and this thread looks at it after the join, which
  // orders the two.
  bool closed_by_writer = false;
  std::thread writer([&] {
    for (const auto& [pause, bytes] : chunks) {
      std::this_thread::sleep_for(pause);
      // An empty chunk passes too: writing 0 bytes returns 0, and the reader sees nothing from it.
      if (::write(fds[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        ADD_FAILURE() << "short write";
      }
    }
    // True when the hold ran out with the reader still waiting; the close that follows then gives
    // it its end of file.
    closed_by_writer = !reader_done.wait_for(hold);
    ::close(fds[1]);
  });
  HeldPipeRead out;
  out.read = read_hook_input(fds[0], until);
  // Opened after the read returns and before the join. Without it the writer would sit out the
  // whole hold and report that its close had ended the read.
  reader_done.open();
  // The join comes before the read end is closed, as a writer still sending into a pipe without a
  // reader would be hit by SIGPIPE.
  writer.join();
  ::close(fds[0]);
  out.closed_by_writer = closed_by_writer;
  return out;
}

using std::chrono::milliseconds;

TEST(HookStdin, AWholeValueEndsTheReadWhileThePipeStaysOpen) {
  // The deadline of 60 seconds lies far beyond the writer's hold of 10, so a read that returns
  // before the pipe closes was ended by the value and the quiet time.
  const ScopedSettings settings({{"QUORVELANTRIX_HOOK_STDIN_QUIET_MS", "50"},
                                 {"QUORVELANTRIX_HOOK_STDIN_DEADLINE_MS", "60000"}});
  // Pauses longer than the quiet time inside the value do not end it.
  const HeldPipeRead split = read_held_pipe({{milliseconds(0), R"({"a":"x)"},
                                             {milliseconds(200), R"(",)"},
                                             {milliseconds(200), R"("b":1})"},
                                             {milliseconds(20), "\n"}},
                                            StdinUntil::json_value);
  EXPECT_FALSE(split.closed_by_writer);
  // The newline came 20 ms after the closing brace, within the 50 ms of quiet, so it is still part
  // of what was read.
  EXPECT_EQ(split.read.bytes, "{\"a\":\"x\",\"b\":1}\n");
  EXPECT_EQ(split.read.error, std::nullopt);

  // Read to the end, the same pipe is only done when it closes.
  const HeldPipeRead to_end =
      read_held_pipe({{milliseconds(0), "{}"}}, StdinUntil::end, milliseconds(300));
  // The object was whole at once, yet a read to the end takes no notice of that and waits out the
  // 300 ms hold.
  EXPECT_TRUE(to_end.closed_by_writer);
  EXPECT_EQ(to_end.read.bytes, "{}");
  EXPECT_EQ(to_end.read.error, std::nullopt);
}

TEST(HookStdin, TheDeadlineEndsAnOpenValueAsAReadError) {
  const ScopedSettings settings(Vars{{"QUORVELANTRIX_HOOK_STDIN_DEADLINE_MS", "300"}});
  const HeldPipeRead open =
      read_held_pipe({{milliseconds(0), R"({"a":[1,)"}}, StdinUntil::json_value);
  EXPECT_FALSE(open.closed_by_writer);
  // What had arrived by the deadline is returned along with the error.
  EXPECT_EQ(open.read.bytes, R"({"a":[1,)");
  EXPECT_EQ(open.read.error,
            "standard input still open after 300 ms without a complete JSON value");

  // Nothing at all, or a value with something after it, is left to parsing.
  for (const std::string sent : {"", " \n", R"({"a":1} x)"}) {
    // For these three texts JsonValueEnd reports neither a complete value nor an open one, so
    // there is no unfinished value to call a read error.
    const HeldPipeRead held = read_held_pipe({{milliseconds(0), sent}}, StdinUntil::json_value);
    EXPECT_FALSE(held.closed_by_writer) << sent;
    EXPECT_EQ(held.read.bytes, sent);
    EXPECT_EQ(held.read.error, std::nullopt) << sent;
  }

  const HeldPipeRead text = read_held_pipe({{milliseconds(0), "a b\n"}}, StdinUntil::end);
  EXPECT_FALSE(text.closed_by_writer);
  EXPECT_EQ(text.read.bytes, "a b\n");
  // A read to the end looks for no value, so the message names none, and a pipe still open at the
  // deadline is an error whatever was sent.
  EXPECT_EQ(text.read.error, "standard input still open after 300 ms");
}

TEST(HookStdin, FilesAndDevicesAreReadToTheirEnd) {
  const ScopedSettings settings(Vars{{"QUORVELANTRIX_HOOK_STDIN_DEADLINE_MS", "60000"}});
  // The process id in the name keeps test runs side by side from sharing the file.
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("qx-payload-" + std::to_string(::getpid()));
  // A file holding two values: its end, not the first value, ends the read.
  std::ofstream(file, std::ios::binary) << R"({"a":1} {"b":2})";
  // The stream that wrote the file was a temporary, gone at the end of its statement, so its bytes
  // are flushed before this open.
  const int file_fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  const StdinRead from_file = read_hook_input(file_fd, StdinUntil::json_value);
  ::close(file_fd);
  std::filesystem::remove(file);
  EXPECT_EQ(from_file.bytes, R"({"a":1} {"b":2})");
  EXPECT_EQ(from_file.error, std::nullopt);

  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const StdinRead from_null = read_hook_input(null_fd, StdinUntil::json_value);
  ::close(null_fd);
  EXPECT_EQ(from_null.bytes, "");
  EXPECT_EQ(from_null.error, std::nullopt);

  // A descriptor that is not open: reported, never waited on.
  constexpr int kNeverOpened = 1 << 20;
  // The error is the system's own text for a bad descriptor, and it comes back at once despite the
  // 60 second deadline.
  const StdinRead from_closed = read_hook_input(kNeverOpened, StdinUntil::json_value);
  EXPECT_EQ(from_closed.error, "Bad file descriptor");
}

TEST(HookStdin, ATerminalIsReadUntilTheValueAndTheQuiet) {
  const ScopedSettings settings(Vars{{"QUORVELANTRIX_HOOK_STDIN_DEADLINE_MS", "60000"}});
  // A pseudo-terminal pair stands in for a person typing. O_NOCTTY keeps it from becoming the
  // controlling terminal of the test process, and the grant and unlock must come before the other
  // side can be opened.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  // Typed as one line; the typing side stays open.
  const std::string line = "{\"a\":1}\n";
  // The line waits in the terminal's input buffer until it is read, so no writer thread is needed.
  // The newline matters: a terminal in its default line mode hands over nothing until the line is
  // ended.
  ASSERT_EQ(::write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  const StdinRead typed = read_hook_input(terminal, StdinUntil::json_value);
  ::close(terminal);
  ::close(master);
  EXPECT_EQ(typed.bytes, line);
  EXPECT_EQ(typed.error, std::nullopt);
}

// The first alias that holds a string decides, even an empty one; values of other types are passed
// over. So an agent of "" gives none although agent_type says Explore, while an agent of 5 lets
// Explore through.
TEST(HookPayload, LookupsTryTheirAliasesInOrder) {
  struct Case {
    const char* payload;
    std::optional<std::string> agent;
    // Not optional: a missing command and an empty one both read as "".
    std::string command;
    std::optional<std::string> session;
    // Trimming comes after the alias is chosen: a session_id of two blanks gives none here and
    // does not fall on to the sessionId behind it.
    std::optional<std::string> trimmed_session;
  };
  const Case cases[] = {
      {R"({"agent":"","agent_type":"Explore"})", std::nullopt, "", std::nullopt, std::nullopt},
      {R"({"agent":5,"agent_type":"Explore"})", "Explore", "", std::nullopt, std::nullopt},
      {R"({"subagent_type":"Plan","tool_input":{"command":5},"parameters":{"command":"git push"}})",
       "Plan", "git push", std::nullopt, std::nullopt},
      {R"({"args":"git push","toolParameters":{"command":""},"session_id":"a"})", std::nullopt, "",
       "a", "a"},
      {R"({"session_id":"  ","sessionId":"abc"})", std::nullopt, "", "  ", std::nullopt},
      {R"({"session_id":"","sessionId":"abc"})", std::nullopt, "", std::nullopt, std::nullopt},
      {R"({"session_id":7,"sessionId":" abc "})", std::nullopt, "", " abc ", "abc"},
      {R"(null)", std::nullopt, "", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const json payload = json::parse(c.payload);
    EXPECT_EQ(payload_agent_type(payload), c.agent) << c.payload;
    EXPECT_EQ(tool_input_command(payload), c.command) << c.payload;
    EXPECT_EQ(payload_session_id(payload), c.session) << c.payload;
    EXPECT_EQ(trimmed_payload_session_id(payload), c.trimmed_session) << c.payload;
  }
}

// An empty cwd is still a string and is taken as it stands, giving "" and not the workspace root.
// A cwd of another type, an empty list of roots or a root that is not a string is passed over.
TEST(HookPayload, WorkingFolderFallsBackToTheCurrentFolder) {
  const std::string here = current_folder_text().value_or("?");
  const std::tuple<const char*, std::string, std::string> cases[] = {
      {R"({"cwd":"","workspace_roots":["/a"]})", "", ""},
      {R"({"cwd":3,"workspace_roots":["/a"]})", "/a", "/a"},
      {R"({"workspace_roots":[],"workspaceRoots":["/b"]})", "/b", "/b"},
      {R"({"workspace_roots":[1],"workspaceRoots":[]})", here, here},
      {R"("x")", here, here},
  };
  for (const auto& [payload, dot_form, working] : cases) {
    EXPECT_EQ(hook_folder_or_dot(json::parse(payload)), dot_form) << payload;
    EXPECT_EQ(hook_working_folder(json::parse(payload)), working) << payload;
  }
}

// The key counts even when its value is null, and toolName beside it rules the shape out. Letter
// case decides between the two spellings of the prompt event: userPromptSubmit has the shape,
// UserPromptSubmit does not.
TEST(HookPayload, CursorShapeIsAnEventNameWithoutToolKeys) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"hook_event_name":"x","toolName":"y"})", false},
      {R"({"hook_event_name":null})", true},
      {R"({"hook_event_name":"beforeSubmitPrompt","prompt":"p"})", true},
      {R"({"hook_event_name":"UserPromptSubmit","prompt":"p"})", false},
      {R"({"hook_event_name":"userPromptSubmit","prompt":"p"})", true},
      {R"({"prompt":"p"})", false},
  };
  for (const auto& [payload, cursor] : cases) {
    EXPECT_EQ(is_cursor_payload(json::parse(payload)), cursor) << payload;
  }
}

// Word boundaries do not matter, so PREFIX counts for the letters inside it.
TEST(HookPayload, FailureWordsAreSubstringsInAnyCase) {
  EXPECT_TRUE(mentions_failure_words("Fixed the build"));
  EXPECT_TRUE(mentions_failure_words("PREFIX only"));
  EXPECT_TRUE(mentions_failure_words("RETRY later"));
  EXPECT_FALSE(mentions_failure_words("all good"));
  EXPECT_FALSE(mentions_failure_words(""));
}

TEST(HookArgs, SplitAtTheUnitSeparator) {
  // The literals are broken after each \x1f because a hex escape takes in every hex digit that
  // follows: written on, the b would become part of the escape. An empty variable gives no
  // arguments, while a separator at the end gives a last, empty one.
  const std::pair<std::optional<std::string>, std::vector<std::string>> cases[] = {
      {std::nullopt, {}},
      {"", {}},
      {"a\x1f"
       "b\x1f"
       "1",
       {"a", "b", "1"}},
      {"a\x1f", {"a", ""}},
      {"--quorvelantrix-managed-hook=v1\x1f"
       "a",
       {"--quorvelantrix-managed-hook=v1", "a"}},
  };
  for (const auto& [joined, expected] : cases) {
    std::map<std::string, std::string> vars;
    // The variable is left out for the first case, so that unset and empty are tried apart.
    if (joined) vars["QUORVELANTRIX_HOOK_ARGS"] = *joined;
    const ScopedSettings settings(vars);
    EXPECT_EQ(hook_args(), expected) << joined.value_or("<unset>");
  }
}

TEST(HookSwitches, OffOnlyForTheExactWordFalse) {
  // Unset, empty, 0, other letter case and a leading blank all leave the switch on.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, true}, {"false", false}, {"FALSE", true}, {" false", true},
      {"0", true},          {"", true},
  };
  for (const auto& [value, on] : cases) {
    std::map<std::string, std::string> vars;
    if (value) vars["QUORVELANTRIX_TRANSCRIPTS_ENABLED"] = *value;
    const ScopedSettings settings(vars);
    EXPECT_EQ(hook_switch_on("QUORVELANTRIX_TRANSCRIPTS_ENABLED"), on) << value.value_or("<unset>");
  }
}

}  // namespace
}  // namespace qx::server::hooks
