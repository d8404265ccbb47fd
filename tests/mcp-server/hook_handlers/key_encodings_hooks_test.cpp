// Keys the real tools made, in the ways code and tools keep bytes and in
// the markup their lines stand in (support/key_encodings.hpp), as the last
// answer of a Stop, run as the agent runs the hook against the fake
// service, which keeps every body: the checkpoint gives no key away in any
// escaping and keeps the key's mark in its place, and a look-alike arrives
// byte for byte. A slice of the table: each kind, each encoding and each
// wrapper once, a process a row. Each failure names its row.
#include <gtest/gtest.h>

#include <array>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "fake-service/fake_service.hpp"
#include "mcp-server/executable.hpp"
#include "mcp-session/temp_dir.hpp"
#include "mcp-types/digest/digest.hpp"
#include "mcp-types/key_check/secret_content.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "support/generated_key_cases.hpp"
#include "support/key_text_leaks.hpp"
#include "support/text_encodings.hpp"

namespace qx::server {
namespace {

using nlohmann::json;
using qx::testing::KeyRow;
using qx::testing::RecordedRequest;
using testing::Outcome;

class KeyEncodingsThroughTheStopHook : public ::testing::Test {
 protected:
  KeyEncodingsThroughTheStopHook() {
    fake_.route("POST", "/api/v1/memory/events", qx::testing::replies::json("{}", 201));
  }

  void SetUp() override {
    if (qx::testing::real_keys().keys.empty()) GTEST_SKIP() << "no key tool is installed";
    for (const std::string& reason : qx::testing::real_keys().skipped) {
      std::cout << "[ left out ] " << reason << "\n";
    }
  }

  // The Stop's requests for `text` as its last answer, and what the one
  // checkpoint kept of the answer; none when no checkpoint came.
  std::optional<std::string> stop_with(const std::string& text,
                                       std::vector<RecordedRequest>& sent) {
    fake_.clear_requests();
    const json payload = {{"session_id", "s-1"},
                          {"cwd", work_.path().string()},
                          {"stop_reason", "end_turn"},
                          {"last_assistant_message", text}};
    const Outcome o =
        testing::run_executable({"hook", "stop"},
                                testing::clean_env({{"HOME", home_.path().string()},
                                                    {"QUORVELANTRIX_API_KEY", "key-1"},
                                                    {"QUORVELANTRIX_API_URL", fake_.base_url()},
                                                    {"QUORVELANTRIX_WORKSPACE_ID", "ws-1"}}),
                                payload.dump());
    EXPECT_EQ(o.status, 0) << o.err;
    sent = fake_.requests();
    if (sent.size() != 1 || sent[0].path != "/api/v1/memory/events") return std::nullopt;
    const json body = json::parse(sent[0].body, nullptr, false);
    if (!body.is_object() || !body.contains("content") || !body["content"].is_string()) {
      return std::nullopt;
    }
    const json content = json::parse(body["content"].get<std::string>(), nullptr, false);
    if (!content.is_object() || !content.contains("last_assistant_message") ||
        !content["last_assistant_message"].is_string()) {
      return std::nullopt;
    }
    return content["last_assistant_message"].get<std::string>();
  }

  // The Stop with `answer` keeps it with its key marked as the library
  // marks it, and not whole; `form` names the case.
  void expect_marked_as_the_library_marks(const std::string& answer, const std::string& form) {
    std::vector<RecordedRequest> sent;
    const std::optional<std::string> kept = stop_with(answer, sent);
    ASSERT_TRUE(kept) << form;
    EXPECT_NE(*kept, answer) << "the Stop kept " << form << " whole";
    EXPECT_EQ(*kept, types::without_private_keys(answer).value_or(answer)) << form;
  }

  qx::testing::FakeService fake_;
  qx::testing::TempDir home_;
  qx::testing::TempDir work_;
};

TEST_F(KeyEncodingsThroughTheStopHook, TheCheckpointSendsNoEncodedOrWrappedKey) {
  for (const KeyRow& row : qx::testing::sampled_key_rows()) {
    ASSERT_TRUE(qx::testing::key_row_seen_unmarked(row));
    const std::string text = qx::testing::row_text(row);
    std::vector<RecordedRequest> sent;
    const std::optional<std::string> kept = stop_with(text, sent);
    for (const RecordedRequest& r : sent) {
      if (const auto leak = qx::testing::key_row_leak(r.target + "\n" + r.body, row)) {
        ADD_FAILURE() << "the Stop sent " << row.name << ": " << *leak;
      }
    }
    if (!kept) {
      ADD_FAILURE() << "the Stop sent no checkpoint of " << row.name;
      continue;
    }
    const std::string mark = types::private_key_mark(row.what);
    const bool marked = kept->find(mark) != std::string::npos ||
                        qx::testing::without_nuls(*kept).find(mark) != std::string::npos;
    EXPECT_TRUE(marked) << "the Stop kept no mark of " << row.name;
    if (!row.encoding || !row.encoding->whole_text) {
      EXPECT_TRUE(kept->starts_with(qx::testing::kBeforeForm) &&
                  kept->ends_with(qx::testing::kAfterForm))
          << "the Stop changed the sentences around " << row.name;
    }
  }
}

TEST_F(KeyEncodingsThroughTheStopHook, TheCheckpointKeepsALookAlikeByteForByte) {
  for (const KeyRow& row : qx::testing::sampled_look_alike_rows()) {
    const std::string text = qx::testing::row_text(row);
    // A JSON string carries UTF-8 alone.
    if (!types::valid_utf8(text)) continue;
    std::vector<RecordedRequest> sent;
    const std::optional<std::string> kept = stop_with(text, sent);
    EXPECT_TRUE(kept && *kept == text) << "the Stop did not keep " << row.name << " whole";
  }
}

// The generated table the two judges are held to each other on, a slice
// of it, as the last answer: the checkpoint keeps the answer exactly as
// the library marks the same text, keys and look-alikes alike, escaped
// twice on its way (the report in the event).
TEST_F(KeyEncodingsThroughTheStopHook, TheCheckpointKeepsTheAnswerAsTheJudgeMarksIt) {
  const auto& cases = qx::testing::generated_cases();
  std::size_t marked = 0;
  std::size_t runs = 0;
  for (std::size_t i = 0; i < cases.size(); i += 17) {
    const std::string& text = cases[i].text;
    if (!types::valid_utf8(text)) continue;
    ++runs;
    std::vector<RecordedRequest> sent;
    const std::optional<std::string> kept = stop_with(text, sent);
    // The hook keeps the answer without the white space around it, and
    // judges what it keeps.
    const std::string answer(types::trim_white_space(text));
    const auto expected = types::without_private_keys(answer);
    marked += expected.has_value();
    EXPECT_TRUE(kept && *kept == expected.value_or(answer))
        << "the Stop kept " << cases[i].name << " otherwise than the judge marks it";
  }
  EXPECT_GT(marked, 5u);
  EXPECT_LT(marked, runs);
}

// An answer that quotes a tool's JSON output as it was printed, its line
// breaks written "\u000a" as writers that escape every control character
// write them: a key in it is marked as it is in the same text written with
// "\n", whatever lines its form is read by (openssl asn1parse's dump, an
// armor's lines, a body quoted-printable).
TEST_F(KeyEncodingsThroughTheStopHook, AKeyInQuotedJsonIsMarkedHoweverItsLineBreaksAreSpelled) {
  const auto& cases = qx::testing::generated_cases();
  std::size_t keys = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const qx::testing::GeneratedCase& c = cases[i];
    const bool lines_read = c.name.find("asn1parse") != std::string::npos ||
                            c.name.find("quoted-printable") != std::string::npos;
    if (c.holds != qx::testing::Holds::Key || c.cut_off || !types::valid_utf8(c.text) ||
        c.text.find('\0') != std::string::npos || (!lines_read && i % 41 != 0)) {
      continue;
    }
    ++keys;
    const std::string answer =
        "The tool printed {\"output\":" + qx::testing::json_quoted_as_points(c.text) +
        "} and stopped.";
    expect_marked_as_the_library_marks(answer, c.name + ", its breaks as \\u000a");
  }
  EXPECT_GT(keys, 20u);
}

// A tool's JSON output in the answer, holding a key whose lines end in a
// control character besides their break, or in one alone (a form feed
// between pages, a tab joining what was one line), which the tool's
// writer spells "\\f", "\\t" or "\\b" in its string: wherever the text
// itself is marked, the checkpoint marks it in the string as the library
// does. A string's "\\f" and "\\b" began no view of it, and a tab's escape
// parted base64 lines and asn1parse's fields where the tab joins them.
TEST_F(KeyEncodingsThroughTheStopHook,
       AKeyInAToolsJsonIsMarkedWhateverControlCharacterEndsItsLines) {
  const auto& cases = qx::testing::generated_cases();
  const std::array<std::string_view, 5> edges = {"\f\n", "\r\f\n", "\t\n", "\t", "\f"};
  std::size_t keys = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const qx::testing::GeneratedCase& c = cases[i];
    const bool lines_read = c.name.find("asn1parse") != std::string::npos ||
                            c.name.find("PuTTY") != std::string::npos ||
                            c.name.find("base85") != std::string::npos;
    if (c.holds != qx::testing::Holds::Key || c.cut_off || !types::valid_utf8(c.text) ||
        c.text.find('\0') != std::string::npos || (!lines_read && i % 29 != 0)) {
      continue;
    }
    // The rows that read lines meet every ending, the others one in turn.
    for (std::size_t e = 0; e < edges.size(); ++e) {
      if (!lines_read && e != i % edges.size()) continue;
      std::string text;
      for (const char ch : c.text) {
        if (ch == '\n') {
          text += edges[e];
        } else {
          text += ch;
        }
      }
      if (types::private_keys_in(text).spans.empty()) continue;
      ++keys;
      const std::string answer =
          "The tool printed {\"output\":" + qx::testing::json_quoted(text) + "} and stopped.";
      expect_marked_as_the_library_marks(
          answer, c.name + ", its lines ended so in a string (" + std::to_string(e) + ")");
    }
  }
  EXPECT_GT(keys, 15u);
}

// A key's base64 whose first line is narrower than the rest (a value
// pasted after a name, its first characters cut), at each place against
// the 16-byte blocks the judge's walk reads: the checkpoint marks it
// wherever it falls, as the library does. The walk's blocks found the
// narrow line only where one fell inside it, and the rest was read out of
// step.
TEST_F(KeyEncodingsThroughTheStopHook, ABase64KeyIsMarkedWhereverItsNarrowFirstLineFalls) {
  std::size_t keys = 0;
  for (const qx::testing::RealKey& key : qx::testing::real_keys().keys) {
    if (key.der.size() > 400) continue;
    const std::string chars = types::base64_standard(key.der);
    for (const std::size_t first : {18, 23}) {
      std::string value = chars.substr(0, first) + "\n";
      for (std::size_t at = first; at < chars.size(); at += 64)
        value += chars.substr(at, 64) + "\n";
      for (std::size_t lead = 0; lead < 16; lead += 5) {
        ++keys;
        const std::string answer = "The key is" + std::string(lead, ' ') + "\n" + value + "Done.";
        expect_marked_as_the_library_marks(answer, key.name + ", a first line of " +
                                                       std::to_string(first) + ", " +
                                                       std::to_string(lead) + " in");
      }
    }
  }
  EXPECT_GT(keys, 10u);
}

}  // namespace
}  // namespace qx::server
