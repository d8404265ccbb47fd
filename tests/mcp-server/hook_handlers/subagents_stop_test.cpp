// What a finished subagent produced: its transcript, read only when it is a
// regular UTF-8 file, and the payload's result members as the fallback.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "mcp-server/hook_handlers/subagent_stop.hpp"
#include "mcp-session/temp_dir.hpp"
#include "support/returns_in_time.hpp"
#include "support/settings_scope.hpp"

namespace qx::server::hooks {
namespace {

namespace fs = std::filesystem;
using qx::testing::TempDir;

TEST(SubagentResultText, TranscriptFirstThenTheFirstStringCandidate) {
  const SubagentTranscript none;
  const SubagentTranscript some{{"one", "two"}, 1};
  const std::string fixed = "(No assistant output found in subagent transcript.)";
  const struct {
    const SubagentTranscript* transcript;
    const char* payload;
    std::string text;
  } cases[] = {
      {&some, R"({"summary":"s"})", "one\n\ntwo"},
      {&none, R"({"summary":12,"result":"  r  ","output":"o"})", "r"},
      // A blank candidate ends the search among the candidates.
      {&none, R"({"summary":"  ","result":"r","last_assistant_message":" last "})", "last"},
      {&none, R"({"summary":"  ","result":"r"})", fixed},
      {&none, R"({"final_response":"f","assistant_output":"a"})", "f"},
      {&none, R"({"last_assistant_message":5})", fixed},
      {&none, R"([1])", fixed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(subagent_result_text(*c.transcript, nlohmann::json::parse(c.payload)), c.text)
        << c.payload;
  }
}

TEST(SubagentTranscriptReading, OnlyWholeRegularUtf8FilesCount) {
  TempDir dir;
  const std::string line = R"({"type":"assistant","content":"hello"})";
  TempDir::write(dir.path() / "ok.jsonl", line + "\n" + line);
  EXPECT_EQ(read_subagent_transcript(dir.path() / "ok.jsonl").assistant_texts,
            (std::vector<std::string>{"hello", "hello"}));

  // One bad byte anywhere, even past the first read, spoils the whole file.
  std::string big;
  while (big.size() < 200'000) big += line + "\n";
  TempDir::write(dir.path() / "bad.jsonl", big + "{\"type\":\"assistant\",\"content\":\"\xff\"}\n");
  EXPECT_TRUE(read_subagent_transcript(dir.path() / "bad.jsonl").assistant_texts.empty());

  EXPECT_TRUE(read_subagent_transcript(dir.path() / "missing.jsonl").assistant_texts.empty());
  EXPECT_TRUE(read_subagent_transcript(dir.path()).assistant_texts.empty());
  // A FIFO with no writer is refused at once instead of waited on.
  const fs::path fifo = dir.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  bool empty = false;
  EXPECT_TRUE(qx::testing::returns_in_time(
      [fifo, &empty] { empty = read_subagent_transcript(fifo).assistant_texts.empty(); }));
  EXPECT_TRUE(empty);
}

TEST(SubagentTranscriptReading, OnlyTheTailIsRead) {
  TempDir dir;
  const std::string early = "{\"type\":\"assistant\",\"content\":\"early \xff\"}";
  const std::string late = R"({"type":"tool_use","role":"assistant","content":"late"})";
  TempDir::write(dir.path() / "long.jsonl", early + "\n" + late + "\n");
  // The window holds the last line and the end of the first, which is cut:
  // neither its text nor its bad byte counts.
  const qx::testing::ScopedSettings settings(
      {{"QUORVELANTRIX_TRANSCRIPT_TAIL_BYTES", std::to_string(late.size() + 5)}});
  const SubagentTranscript t = read_subagent_transcript(dir.path() / "long.jsonl");
  EXPECT_EQ(t.assistant_texts, (std::vector<std::string>{"late"}));
  EXPECT_EQ(t.tool_call_count, 1u);
}

}  // namespace
}  // namespace qx::server::hooks
