// The generated table the two judges are held to each other on
// (support/generated_key_cases.hpp), on the roads through the built
// executable over stdio: each case's bytes as a file through `skill`
// import and `media` index are refused exactly where the library's judge
// of a file refuses them, in its words, the walk and the post-tool-use
// hook send those it lets go, and as a `memory` note's text they leave
// marked exactly as the library marks the text. A slice of the table, the
// cases taking turns, as each costs a call a road.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fake-service/memory_store.hpp"
#include "mcp-types/key_check/judge.hpp"
#include "mcp-types/key_check/secret_content.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "support/generated_key_cases.hpp"
#include "upload_places_fixture.hpp"

namespace qx::server::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCasesWs = "4d1c8e2a-6b3f-4a5e-8d7c-1e2f3a4b5c6d";
// One case in so many: each kind of the table's cases meets a turn.
constexpr std::size_t kTurn = 13;

class GeneratedKeyCasesStdioTest : public UploadPlacesTest {
 protected:
  struct Entry {
    std::string name;
    fs::path file;
    std::string bytes;
    types::Verdict verdict;
    bool text() const { return types::valid_utf8(bytes); }
  };

  GeneratedKeyCasesStdioTest() : UploadPlacesTest("qx-generated-cases", kCasesWs) {
    const auto& cases = qx::testing::generated_cases();
    for (std::size_t i = 0; i < cases.size(); i += kTurn) {
      const fs::path file = app / ("case-" + std::to_string(i) + ".txt");
      entries.push_back(
          {cases[i].name, file, cases[i].text, types::judge_file_bytes(cases[i].text)});
    }
  }

  void SetUp() override {
    if (qx::testing::real_keys().keys.empty()) GTEST_SKIP() << "no key tool is installed";
    for (const Entry& e : entries) qx::testing::write_file(e.file, e.bytes);
  }

  // Each call's result against the library's verdict of the same bytes.
  void expect_verdicts(const std::string& road, const std::vector<ToolCall>& calls,
                       const std::vector<const Entry*>& of) {
    const auto results = call_tools(calls, full_env(), in_app(), std::chrono::seconds(300));
    ASSERT_EQ(results.size(), calls.size());
    std::size_t refused = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const Entry& e = *of[i];
      const bool error = results[i].value("isError", false);
      refused += error;
      if (e.verdict) {
        EXPECT_TRUE(error && first_text(results[i]).find(e.verdict.what) != std::string::npos)
            << road << " did not refuse " << e.name << " as " << e.verdict.what << ": "
            << first_text(results[i]);
      } else {
        EXPECT_FALSE(error) << road << " refused " << e.name
                            << ", which the judge lets go: " << first_text(results[i]);
      }
    }
    // The slice holds cases of both verdicts.
    EXPECT_GT(refused, 10u);
    EXPECT_LT(refused, calls.size());
  }

  ServerPlace in_app() const { return {app.string(), log.string()}; }

  const fs::path app = home.path() / "app";
  std::vector<Entry> entries;
};

TEST_F(GeneratedKeyCasesStdioTest, SkillImportGivesTheJudgesVerdict) {
  std::vector<ToolCall> calls;
  std::vector<const Entry*> of;
  for (const Entry& e : entries) {
    if (!e.text()) continue;  // the import takes UTF-8 alone
    calls.push_back(import(e.file));
    of.push_back(&e);
  }
  expect_verdicts("skill import", calls, of);
}

TEST_F(GeneratedKeyCasesStdioTest, MediaIndexGivesTheJudgesVerdict) {
  std::vector<ToolCall> calls;
  std::vector<const Entry*> of;
  for (const Entry& e : entries) {
    calls.push_back(index(e.file));
    of.push_back(&e);
  }
  expect_verdicts("media index", calls, of);
}

// The walk reads the folder's UTF-8 files: it indexes those the judge lets
// go, each sent, and none it refuses.
TEST_F(GeneratedKeyCasesStdioTest, TheWalkSendsWhatTheJudgeLetsGoAndNothingElse) {
  std::size_t let_go = 0;
  for (const Entry& e : entries) let_go += e.text() && !e.verdict;
  ingest_local_holding(app, let_go);
  for (const Entry& e : entries) {
    if (e.text() && !e.verdict) {
      EXPECT_TRUE(sent_somewhere(e.bytes)) << "the walk did not send " << e.name;
    }
  }
}

// After a walk bound the checkout, each file edited in turn: the hook
// sends each the judge lets go.
TEST_F(GeneratedKeyCasesStdioTest, ThePostToolUseHookSendsWhatTheJudgeLetsGo) {
  for (const Entry& e : entries) fs::remove(e.file);
  qx::testing::write_file(app / "src/main.rs", "fn main() { bound_by_a_walk(); }\n");
  ingest_local_holding(app);
  fake.clear_requests();
  std::vector<fs::path> edited;
  for (const Entry& e : entries) {
    qx::testing::write_file(e.file, e.bytes);
    edited.push_back(e.file);
  }
  hook_edits(app, edited, env());
  for (const Entry& e : entries) {
    if (e.text() && !e.verdict) {
      EXPECT_TRUE(sent_somewhere(e.bytes)) << "the post-tool-use hook did not send " << e.name;
    }
  }
}

TEST_F(GeneratedKeyCasesStdioTest, AMemoryNoteLeavesAsTheJudgeMarksItsText) {
  const auto notes = qx::testing::MemoryStore::install(fake);
  std::vector<ToolCall> calls;
  std::vector<const Entry*> of;
  for (const Entry& e : entries) {
    if (!e.text()) continue;
    calls.push_back({"memory",
                     {{"workspace_id", workspace},
                      {"action", "create_node"},
                      {"node_type", "note"},
                      {"title", "case " + std::to_string(of.size())},
                      {"content", e.bytes}}});
    of.push_back(&e);
  }
  const auto results = call_tools(calls, full_env(), in_app(), std::chrono::seconds(300));
  ASSERT_EQ(results.size(), calls.size());
  const auto stored = notes->items(qx::testing::StoreKind::nodes);
  ASSERT_EQ(stored.size(), calls.size());
  std::size_t marked = 0;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const Entry& e = *of[i];
    ASSERT_EQ(stored[i].value("summary", ""), "case " + std::to_string(i))
        << stored[i].dump().substr(0, 600);
    const auto expected = types::without_private_keys(e.bytes);
    marked += expected.has_value();
    EXPECT_EQ(stored[i].value("details", ""), expected.value_or(e.bytes))
        << "a memory note of " << e.name << " left otherwise than the judge marks it";
  }
  EXPECT_GT(marked, 10u);
  EXPECT_LT(marked, stored.size());
}

}  // namespace
}  // namespace qx::server::testing
