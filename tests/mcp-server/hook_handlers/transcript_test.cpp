// Agent transcripts as the session-end and pre-compact hooks read them:
// small JSON-lines fixtures and what each reading makes of them, and the
// line reader under them, which reads only a transcript's end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "mcp-server/hook_handlers/transcript_activity.hpp"
#include "mcp-server/hook_handlers/transcript_digest.hpp"
#include "mcp-session/temp_dir.hpp"
#include "mcp-types/time/timestamp.hpp"
#include "support/growth.hpp"
#include "support/returns_in_time.hpp"
#include "support/settings_scope.hpp"

namespace qx::server::hooks {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qx::testing::TempDir;

class TranscriptTest : public ::testing::Test {
 protected:
  std::string write(const std::string& text, const char* name = "t.jsonl") const {
    const fs::path file = dir_.path() / name;
    TempDir::write(file, text);
    return file.string();
  }
  static std::int64_t seconds_from_now(const std::string& text) {
    const auto at = types::Timestamp::parse_rfc3339(text);
    EXPECT_TRUE(at) << text;
    return at ? types::Timestamp::now().seconds - at->seconds : -1;
  }

  TempDir dir_;
};

using TranscriptReaderTest = TranscriptTest;

// The lines given, or nothing when the reading failed.
std::optional<std::vector<std::string>> transcript_lines_of(const std::string& path) {
  std::vector<std::string> lines;
  if (!read_transcript_lines(path, [&](std::string_view line) { lines.emplace_back(line); })) {
    return std::nullopt;
  }
  return lines;
}

// A sparse file of `size` zero bytes (no line feed among them) ending in
// `end`: as long as a session's transcript can grow, without the disk.
std::string sparse_transcript(const std::filesystem::path& file, off_t size,
                              const std::string& end = "") {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::ftruncate(fd, size), 0);
  EXPECT_EQ(::pwrite(fd, end.data(), end.size(), size), static_cast<ssize_t>(end.size()));
  ::close(fd);
  return file.string();
}

TEST_F(TranscriptReaderTest, TheTailWindowAndTheLineCap) {
  using Lines = std::vector<std::string>;
  const std::string q(150'000, 'q');
  struct Case {
    const char* label;
    std::string text;
    std::uint64_t tail;
    std::uint64_t max_line;
    std::optional<Lines> lines;
  };
  const Case cases[] = {
      {"whole file inside the window", "ab\r\n  \n cd ", 64, 64, Lines{"ab", "cd"}},
      {"window starts inside a line: the cut line is dropped", "aaaa\nbbbb\ncc", 9, 64,
       Lines{"bbbb", "cc"}},
      {"window starts on a line's first byte: the line is whole", "aaaa\nbbbb\ncc", 7, 64,
       Lines{"bbbb", "cc"}},
      {"window inside the last line", "aaaa\nbbbbbbbb", 4, 64, Lines{}},
      {"a line at the cap is kept, one byte over is skipped whole", "abcd\nabcde\nxy", 64, 4,
       Lines{"abcd", "xy"}},
      {"the carriage return counts toward the cap", "abc\r\nabcd\r\nz", 64, 4, Lines{"abc", "z"}},
      {"a last line over the cap without a feed", "ab\nabcdefgh", 64, 4, Lines{"ab"}},
      {"no line feed at all, over the cap", "xxxxxxxxxx", 64, 4, Lines{}},
      {"bad bytes in the cut first line do not count", "\xff\xff\xff-\nok", 5, 64, Lines{"ok"}},
      {"bad bytes in a skipped long line do not count", "\xff\xff\xff\xff\xff\nok", 64, 4,
       Lines{"ok"}},
      {"bad bytes in a line that is read spoil the file", "ok\n\xff\n", 64, 64, std::nullopt},
      // Lines spread over several reads.
      {"a long line at the cap", q + "\nend", 1 << 20, q.size(), Lines{q, "end"}},
      {"a long line one byte over the cap", q + "\nend", 1 << 20, q.size() - 1, Lines{"end"}},
      {"a long cut line", q + "\nend", 100'000, 1 << 20, Lines{"end"}},
      {"a line feed as the last byte of a read", std::string(65'535, 'a') + "\nb", 1 << 20, 1 << 20,
       Lines{std::string(65'535, 'a'), "b"}},
      {"a line feed as the first byte of a read", std::string(65'536, 'a') + "\nb", 1 << 20,
       1 << 20, Lines{std::string(65'536, 'a'), "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const qx::testing::ScopedSettings settings(
        {{"QUORVELANTRIX_TRANSCRIPT_TAIL_BYTES", std::to_string(c.tail)},
         {"QUORVELANTRIX_TRANSCRIPT_MAX_LINE_BYTES", std::to_string(c.max_line)}});
    const auto lines = transcript_lines_of(write(c.text));
    ASSERT_EQ(lines.has_value(), c.lines.has_value());
    if (lines) {
      EXPECT_EQ(*lines, *c.lines);
    }
  }
}

TEST_F(TranscriptReaderTest, HugeFilesAreReadOnlyAtTheirEnd) {
  // The default window (64 MiB) and line cap (8 MiB). A newline-free 200 MB
  // file used to be gathered whole and rescanned after every read. Past the
  // window a file four times as large takes no longer to read: a whole
  // reading would take four times as long, the rescan sixteen. One reading
  // is too quick to time on its own; ten are not.
  std::optional<std::vector<std::string>> lines;
  const auto read_ten_times = [&](const std::string& path) {
    for (int i = 0; i < 10; ++i) lines = transcript_lines_of(path);
  };
  constexpr std::size_t kFlat = 200'000'000;
  const std::string flat = sparse_transcript(dir_.path() / "flat.jsonl", off_t{kFlat});
  const std::string flatter = sparse_transcript(dir_.path() / "flatter.jsonl", off_t{4 * kFlat});
  const auto flat_growth = qx::testing::growth_of(
      [&](std::size_t size) { read_ten_times(size == kFlat ? flat : flatter); }, kFlat);
  EXPECT_TRUE(qx::testing::grows_at_most(flat_growth, 2));
  ASSERT_TRUE(lines);
  EXPECT_TRUE(lines->empty());

  // 3 GiB with only the last line readable, and a quarter of it.
  const std::string last = R"({"type":"user","content":"latest"})";
  constexpr std::size_t kQuarter = std::size_t{3} << 28;
  const std::string quarter =
      sparse_transcript(dir_.path() / "quarter.jsonl", off_t{kQuarter}, "\n" + last + "\n");
  const std::string huge =
      sparse_transcript(dir_.path() / "huge.jsonl", off_t{4 * kQuarter}, "\n" + last + "\n");
  const auto huge_growth = qx::testing::growth_of(
      [&](std::size_t size) { read_ten_times(size == kQuarter ? quarter : huge); }, kQuarter);
  EXPECT_TRUE(qx::testing::grows_at_most(huge_growth, 2));
  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines, std::vector<std::string>{last});
  // The hooks' readings see the same end.
  const auto digest = build_session_transcript_digest(huge);
  ASSERT_EQ(digest.messages.size(), 1u);
  EXPECT_EQ(digest.messages[0]["content"], "latest");
  EXPECT_EQ(collect_transcript_activity(huge).message_count, 1u);
}

using TranscriptDigestTest = TranscriptTest;

TEST_F(TranscriptDigestTest, MessagesOfEachKindInFileOrder) {
  const std::string path = write(
      "{\"type\":\"user\",\"content\":[{\"text\":\"a\"},\"x\",{\"type\":\"image\"},{\"text\":\"b\"}"
      "],"
      "\"timestamp\":\"2024-01-01T09:30:00Z\"}\r\n"
      "not json\n"
      "  \n"
      "[1,2]\n"
      "{\"type\":\"assistant\",\"content\":{\"text\":\"done\"},\"timestamp\":7}\n"
      "{\"type\":\"user\",\"content\":\"\",\"timestamp\":\"2024-01-01T10:00:00+02:00\"}\n"
      "{\"type\":\"tool_use\",\"name\":\"Edit\",\"input\":{\"file_path\":\"/w/a.cc\"}}\n"
      "{\"type\":\"tool_use\",\"name\":\"Edit\",\"input\":{\"file_path\":\"/w/a.cc\"}}\n"
      "{\"type\":\"tool_use\",\"name\":\"Write\",\"input\":{\"file_path\":3,\"notebook_path\":\"/w/"
      "n\"}}\n"
      "{\"type\":\"tool_use\",\"name\":\"NotebookEdit\",\"input\":{\"notebook_path\":\"/w/"
      "b.ipynb\"}}\n"
      "{\"type\":\"tool_use\",\"name\":\"MultiEdit\",\"input\":{\"file_path\":\"/w/c\"}}\n"
      "{\"type\":\"tool_use\",\"name\":\"edit\",\"input\":{\"file_path\":\"/w/d\"}}\n"
      "{\"type\":\"tool_use\",\"input\":[1]}\n"
      "{\"type\":\"tool_result\",\"name\":\"Edit\",\"content\":{\"ok\":true}}\n"
      "{\"type\":\"tool_result\",\"name\":4}\n"
      "{\"type\":\"summary\",\"content\":\"ignored\",\"role\":\"user\"}");
  const SessionTranscriptDigest d = build_session_transcript_digest(path);
  const json expected = json::parse(R"([
    {"role":"user","content":"a\nx\nb","timestamp":"2024-01-01T09:30:00Z"},
    {"role":"assistant","content":"done","timestamp":""},
    {"role":"assistant","content":"[Tool: Edit]","timestamp":"","tool_calls":{"name":"Edit","input":{"file_path":"/w/a.cc"}}},
    {"role":"assistant","content":"[Tool: Edit]","timestamp":"","tool_calls":{"name":"Edit","input":{"file_path":"/w/a.cc"}}},
    {"role":"assistant","content":"[Tool: Write]","timestamp":"","tool_calls":{"name":"Write","input":{"file_path":3,"notebook_path":"/w/n"}}},
    {"role":"assistant","content":"[Tool: NotebookEdit]","timestamp":"","tool_calls":{"name":"NotebookEdit","input":{"notebook_path":"/w/b.ipynb"}}},
    {"role":"assistant","content":"[Tool: MultiEdit]","timestamp":"","tool_calls":{"name":"MultiEdit","input":{"file_path":"/w/c"}}},
    {"role":"assistant","content":"[Tool: edit]","timestamp":"","tool_calls":{"name":"edit","input":{"file_path":"/w/d"}}},
    {"role":"assistant","content":"[Tool: ]","timestamp":"","tool_calls":{"name":"","input":[1]}},
    {"role":"tool","content":"{\"ok\":true}","timestamp":"","tool_results":{"name":"Edit"}},
    {"role":"tool","content":"","timestamp":"","tool_results":{"name":""}}
  ])");
  EXPECT_EQ(json(d.messages), expected);
  EXPECT_EQ(d.tool_call_count, 7u);
  auto files = d.files_modified;
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"/w/a.cc", "/w/b.ipynb"}));
  // 10:00+02:00 is the earlier instant, whatever the line order.
  EXPECT_EQ(d.started_at, "2024-01-01T10:00:00+02:00");
  EXPECT_EQ(d.duration_seconds, 5400);
}

TEST_F(TranscriptDigestTest, TimeSpanFromInstantsInAnyOrder) {
  struct Case {
    const char* label;
    std::vector<const char*> stamps;
    std::string started_at;
    std::int64_t duration;
  };
  const Case cases[] = {
      {"forward",
       {"2024-01-01T00:00:00Z", "2024-01-01T00:00:10.5Z", "2024-01-01T00:01:00Z"},
       "2024-01-01T00:00:00Z",
       60},
      {"reverse",
       {"2024-01-01T00:01:00Z", "2024-01-01T00:00:10.5Z", "2024-01-01T00:00:00Z"},
       "2024-01-01T00:00:00Z",
       60},
      {"fractions truncate",
       {"2024-01-01 00:00:00.9Z", "2024-01-01t00:00:02.1z"},
       "2024-01-01 00:00:00.9Z",
       1},
      {"equal instants keep the first text",
       {"2024-01-01T02:00:00+02:00", "2024-01-01T00:00:00Z"},
       "2024-01-01T02:00:00+02:00",
       0},
      {"unparsable ones do not count",
       {"yesterday", "2024-01-01T00:00:00Z"},
       "2024-01-01T00:00:00Z",
       0},
  };
  for (const auto& c : cases) {
    std::string text;
    for (const char* stamp : c.stamps) {
      text += json{{"type", "other"}, {"timestamp", stamp}}.dump() + "\n";
    }
    const auto d = build_session_transcript_digest(write(text));
    EXPECT_EQ(d.started_at, c.started_at) << c.label;
    EXPECT_EQ(d.duration_seconds, c.duration) << c.label;
    EXPECT_TRUE(d.messages.empty()) << c.label;
  }
  // Without any timestamp the digest starts now.
  const auto untimed =
      build_session_transcript_digest(write("{\"type\":\"user\",\"content\":\"hi\"}"));
  EXPECT_LE(seconds_from_now(untimed.started_at), 5);
  EXPECT_TRUE(untimed.started_at.ends_with("+00:00")) << untimed.started_at;
  EXPECT_EQ(untimed.duration_seconds, 0);
}

TEST_F(TranscriptDigestTest, ToolResultsKeepTwoThousandBytesOnACharacterBoundary) {
  const std::string long_ascii(2500, 'x');
  // 1999 bytes, then a two-byte character straddling the limit.
  const std::string straddling = std::string(1999, 'y') + "\u00e9" + "tail";
  json big_object = {{"k", std::string(3000, 'z')}};
  std::string text;
  for (const json& content : {json(long_ascii), json(straddling), big_object}) {
    text += json{{"type", "tool_result"}, {"name", "Bash"}, {"content", content}}.dump() + "\n";
  }
  const auto d = build_session_transcript_digest(write(text));
  ASSERT_EQ(d.messages.size(), 3u);
  EXPECT_EQ(d.messages[0]["content"], std::string(2000, 'x'));
  EXPECT_EQ(d.messages[1]["content"], std::string(1999, 'y'));
  EXPECT_EQ(d.messages[2]["content"], big_object.dump().substr(0, 2000));
}

TEST_F(TranscriptDigestTest, OnlyReadableUtf8RegularFilesAreRead) {
  const auto is_empty = [](const SessionTranscriptDigest& d) {
    return d.messages.empty() && d.files_modified.empty() && d.tool_call_count == 0 &&
           d.started_at.empty() && d.duration_seconds == 0;
  };
  EXPECT_TRUE(is_empty(build_session_transcript_digest((dir_.path() / "missing").string())));
  EXPECT_TRUE(is_empty(build_session_transcript_digest(dir_.path().string())));
  EXPECT_TRUE(is_empty(build_session_transcript_digest("")));
  // Bad bytes anywhere, after good lines too, spoil the whole file.
  EXPECT_TRUE(is_empty(build_session_transcript_digest(
      write("{\"type\":\"user\",\"content\":\"hi\",\"timestamp\":\"2024-01-01T00:00:00Z\"}\n"
            "{\"type\":\"user\",\"content\":\"\xff\"}\n",
            "bad.jsonl"))));

  // A FIFO is never waited on.
  const fs::path fifo = dir_.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  bool fifo_empty = false;
  ASSERT_TRUE(qx::testing::returns_in_time(
      [&] { fifo_empty = is_empty(build_session_transcript_digest(fifo.string())); }));
  EXPECT_TRUE(fifo_empty);
}

TEST_F(TranscriptDigestTest, LinesLongerThanOneReadAreWhole) {
  const std::string content(200 * 1024, 'q');
  const std::string path = write(json{{"type", "user"}, {"content", content}}.dump() + "\n" +
                                 json{{"type", "assistant"}, {"content", "after"}}.dump());
  const auto d = build_session_transcript_digest(path);
  ASSERT_EQ(d.messages.size(), 2u);
  EXPECT_EQ(d.messages[0]["content"], content);
  EXPECT_EQ(d.messages[1]["content"], "after");
}

using TranscriptActivityTest = TranscriptTest;

TEST_F(TranscriptActivityTest, MessagesToolsAndTouchedFiles) {
  const std::string path =
      write(R"({"type":"progress","timestamp":""})"
            "\n"
            R"({"type":"progress","timestamp":"T1"})"
            "\n"
            R"({"type":"user","content":[{"text":"array"}],"timestamp":"T2"})"
            "\n"
            R"({"role":"user","content":"no type"})"
            "\n"
            R"({"type":"other","role":"system","content":"x"})"
            "\n"
            R"({"type":"assistant","content":""})"
            "\n"
            R"({"type":"tool_use","name":"Read","input":{"file_path":"/w/b"},"timestamp":"T3"})"
            "\n"
            R"({"type":"tool_use","name":"Edit","input":{"file_path":"/w/b"}})"
            "\n"
            R"({"type":"tool_use","name":"Write","input":{"file_path":7,"notebook_path":"/w/n"}})"
            "\n"
            R"({"type":"tool_use","name":"NotebookEdit","input":{"notebook_path":"/w/a.ipynb"}})"
            "\n"
            R"({"type":"tool_use","name":"Glob","input":{"pattern":"**/*.rs"}})"
            "\n"
            R"({"type":"tool_use","name":"Grep","input":{"file_path":"/w/g"}})"
            "\n"
            R"({"type":"tool_result","name":"Grep","content":"hit"})"
            "\n"
            R"({"type":"assistant","content":"ok"})");
  const TranscriptActivity a = collect_transcript_activity(path);
  EXPECT_EQ(a.started_at, "T1");
  EXPECT_EQ(a.active_files, (std::vector<std::string>{"/w/a.ipynb", "/w/b", "[glob:**/*.rs]"}));
  EXPECT_EQ(a.last_tools,
            (std::vector<std::string>{"Read", "Edit", "Write", "NotebookEdit", "Glob", "Grep"}));
  EXPECT_EQ(a.tool_call_count, 6u);
  EXPECT_EQ(a.message_count, a.messages.size());
  const json expected = json::parse(R"([
    {"role":"user","content":"no type","timestamp":""},
    {"role":"assistant","content":"[Tool: Read]","timestamp":"T3","tool_calls":{"name":"Read","input":{"file_path":"/w/b"}}},
    {"role":"assistant","content":"[Tool: Edit]","timestamp":"","tool_calls":{"name":"Edit","input":{"file_path":"/w/b"}}},
    {"role":"assistant","content":"[Tool: Write]","timestamp":"","tool_calls":{"name":"Write","input":{"file_path":7,"notebook_path":"/w/n"}}},
    {"role":"assistant","content":"[Tool: NotebookEdit]","timestamp":"","tool_calls":{"name":"NotebookEdit","input":{"notebook_path":"/w/a.ipynb"}}},
    {"role":"assistant","content":"[Tool: Glob]","timestamp":"","tool_calls":{"name":"Glob","input":{"pattern":"**/*.rs"}}},
    {"role":"assistant","content":"[Tool: Grep]","timestamp":"","tool_calls":{"name":"Grep","input":{"file_path":"/w/g"}}},
    {"role":"tool","content":"hit","timestamp":"","tool_results":{"name":"Grep"}},
    {"role":"assistant","content":"ok","timestamp":""}
  ])");
  EXPECT_EQ(json(a.messages), expected);
}

TEST_F(TranscriptActivityTest, KeepsTheGreatestFilesAndTheLastTools) {
  std::string text;
  for (int i = 0; i < 25; ++i) {
    const std::string file = "/w/f" + std::string(i < 10 ? "0" : "") + std::to_string(i);
    text += json{{"type", "tool_use"}, {"name", "Edit"}, {"input", {{"file_path", file}}}}.dump() +
            "\n";
  }
  for (char tool = 'A'; tool <= 'L'; ++tool) {
    text += json{{"type", "tool_use"}, {"name", std::string(1, tool)}}.dump() + "\n";
  }
  const TranscriptActivity a = collect_transcript_activity(write(text));
  ASSERT_EQ(a.active_files.size(), 20u);
  EXPECT_EQ(a.active_files.front(), "/w/f05");
  EXPECT_EQ(a.active_files.back(), "/w/f24");
  EXPECT_TRUE(std::is_sorted(a.active_files.begin(), a.active_files.end()));
  EXPECT_EQ(a.last_tools,
            (std::vector<std::string>{"C", "D", "E", "F", "G", "H", "I", "J", "K", "L"}));
  EXPECT_EQ(a.tool_call_count, 37u);
}

TEST_F(TranscriptActivityTest, StartTimeOfReadableAndUnreadableFiles) {
  const TranscriptActivity untimed =
      collect_transcript_activity(write("{\"type\":\"user\",\"content\":\"hi\"}"));
  EXPECT_LE(seconds_from_now(untimed.started_at), 5);
  for (const std::string& unreadable :
       {(dir_.path() / "missing").string(), dir_.path().string(), write("\xc3\x28", "bad")}) {
    const TranscriptActivity a = collect_transcript_activity(unreadable);
    EXPECT_EQ(a.started_at, "") << unreadable;
    EXPECT_TRUE(a.messages.empty()) << unreadable;
  }
}

TEST(TranscriptTexts, TruncationCountsCharacters) {
  const std::string long_request(200, 'r');
  const std::string accented = "\u00e9\u00e9\u00e9\u00e9";
  const struct {
    std::string text;
    std::size_t count;
    std::string expected;
  } cases[] = {
      {long_request, 160, std::string(160, 'r') + "..."},
      {std::string(160, 'r'), 160, std::string(160, 'r')},
      {accented, 3, "\u00e9\u00e9\u00e9..."},
      {accented, 4, accented},
      // The count is of the untrimmed text.
      {"  abc  ", 3, "abc..."},
      {"  abc", 5, "abc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(truncate_with_ellipsis(c.text, c.count), c.expected) << c.text;
  }
}

TEST(TranscriptTexts, RecentRequestsAreTheNewestThreeOldestFirst) {
  std::vector<json> messages;
  for (int i = 1; i <= 5; ++i) {
    messages.push_back({{"role", "user"}, {"content", "u" + std::to_string(i)}});
    messages.push_back({{"role", "assistant"}, {"content", "a"}});
  }
  messages.push_back({{"role", "user"}, {"content", 5}});
  messages.push_back({{"role", "User"}, {"content", "not a user"}});
  EXPECT_EQ(recent_user_requests(messages), (std::vector<std::string>{"u3", "u4", "u5"}));
  EXPECT_TRUE(recent_user_requests({}).empty());
}

}  // namespace
}  // namespace qx::server::hooks
