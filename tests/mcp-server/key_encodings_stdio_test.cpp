// Keys the real tools made, in the ways code and tools keep bytes and in
// the markup their lines stand in (support/key_encodings.hpp), as files on
// each road that sends files, through the built executable over stdio:
// `skill` import and `media` index refuse each as the key it is, the walk
// of `project` ingest_local and the post-tool-use hook after an Edit send
// none of it in any escaping, and each look-alike under the same goes up;
// and as the text of a `memory` note, which leaves with the key marked.
// A slice of the table: each kind, each encoding and each wrapper once, as
// a road costs a process or a call a row. Each failure names its row.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fake-service/memory_store.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "support/key_text_leaks.hpp"
#include "upload_places_fixture.hpp"

namespace qx::server::testing {
namespace {

namespace fs = std::filesystem;
using qx::testing::KeyRow;

constexpr const char* kEncodingsWs = "7b2e4c6d-1a3f-4e5b-9c8d-2f4a6b8c0d1e";

class KeyEncodingsStdioTest : public UploadPlacesTest {
 protected:
  struct Entry {
    KeyRow row;
    fs::path file;
    std::string bytes;
    bool text() const { return types::valid_utf8(bytes); }
  };

  KeyEncodingsStdioTest() : UploadPlacesTest("qx-key-encodings", kEncodingsWs) {
    std::vector<KeyRow> rows = qx::testing::sampled_key_rows();
    for (KeyRow& row : qx::testing::sampled_look_alike_rows()) rows.push_back(std::move(row));
    for (KeyRow& row : rows) {
      const fs::path file = app / "notes" / ("row-" + std::to_string(entries.size()) + ".txt");
      std::string bytes = qx::testing::row_text(row) + "\n";
      entries.push_back({std::move(row), file, std::move(bytes)});
    }
  }

  void SetUp() override {
    if (qx::testing::real_keys().keys.empty()) GTEST_SKIP() << "no key tool is installed";
    for (const std::string& reason : qx::testing::real_keys().skipped) {
      std::cout << "[ left out ] " << reason << "\n";
    }
  }

  void write_all() const {
    for (const Entry& e : entries) qx::testing::write_file(e.file, e.bytes);
  }

  // Every key a body gives away, with the rows of that key whose check
  // found it: the rows of one key share its stretches, and a body need not
  // follow its call. Each body's views are made once.
  void expect_no_key_sent(const std::string& road) const {
    for (const std::string& body : bodies()) {
      const qx::testing::KeyRowLeaks leaks(body);
      std::map<std::string, std::string> found;
      for (const Entry& e : entries) {
        if (!e.row.key()) continue;
        if (const auto leak = leaks.of(e.row)) {
          std::string& rows = found[qx::testing::kind_of(e.row)];
          rows += (rows.empty() ? "" : "; ") + e.row.name + " (" + *leak + ")";
        }
      }
      for (const auto& [kind, rows] : found) {
        ADD_FAILURE() << road << " sent " << kind << ", found by the rows " << rows;
      }
    }
  }

  bool sent_whole(const Entry& e) const { return sent_somewhere(e.bytes); }

  void expect_look_alikes_sent(const std::string& road, bool text_only) const {
    for (const Entry& e : entries) {
      if (e.row.key() || (text_only && !e.text())) continue;
      EXPECT_TRUE(sent_whole(e)) << road << " did not send " << e.row.name;
    }
  }

  std::size_t sent_files(bool text_only) const {
    std::size_t n = 0;
    for (const Entry& e : entries) n += !e.row.key() && (!text_only || e.text());
    return n;
  }

  static std::string refusal(const KeyRow& row) {
    return "it holds a private key (" + std::string(row.what) +
           "): private keys are never uploaded, whatever the file is called";
  }

  // Each call's result: a key row refused by what it holds, a look-alike
  // taken (or, for the import, refused as no UTF-8 when it is none).
  void expect_refusals(const std::string& road, const std::vector<ToolCall>& calls,
                       std::size_t per_entry, bool needs_text) const {
    const auto results = call_tools(calls, full_env(), in_app(), std::chrono::seconds(300));
    ASSERT_EQ(results.size(), calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const Entry& e = entries[i / per_entry];
      const bool error = results[i].value("isError", false);
      if (e.row.key()) {
        EXPECT_TRUE(error && first_text(results[i]).find(refusal(e.row)) != std::string::npos)
            << road << " did not refuse " << e.row.name << ": " << first_text(results[i]);
      } else if (needs_text && !e.text()) {
        EXPECT_TRUE(error) << road << " took " << e.row.name << ", which is no UTF-8";
      } else {
        EXPECT_FALSE(error) << road << " refused " << e.row.name << ": " << first_text(results[i]);
      }
    }
  }

  ServerPlace in_app() const { return {app.string(), log.string()}; }

  const fs::path app = home.path() / "app";
  std::vector<Entry> entries;
};

TEST_F(KeyEncodingsStdioTest, SkillImportRefusesEachEncodedOrWrappedKey) {
  write_all();
  std::vector<ToolCall> calls;
  for (const Entry& e : entries) calls.push_back(import(e.file));
  expect_refusals("skill import", calls, 1, true);
  expect_no_key_sent("skill import");
  expect_look_alikes_sent("skill import", true);
}

TEST_F(KeyEncodingsStdioTest, MediaIndexRefusesEachEncodedOrWrappedKey) {
  write_all();
  std::vector<ToolCall> calls;
  for (const Entry& e : entries) calls.push_back(index(e.file));
  expect_refusals("media index", calls, 1, false);
  expect_no_key_sent("media index");
  expect_look_alikes_sent("media index", false);
}

// The walk reads every file of the folder but those that are no UTF-8.
TEST_F(KeyEncodingsStdioTest, TheWalkSendsNoEncodedOrWrappedKey) {
  write_all();
  ingest_local_holding(app, sent_files(true));
  expect_no_key_sent("the walk");
  expect_look_alikes_sent("the walk", true);
}

// After a walk bound the checkout, each file edited in turn.
TEST_F(KeyEncodingsStdioTest, ThePostToolUseHookSendsNoEncodedOrWrappedKey) {
  qx::testing::write_file(app / "src/main.rs", "fn main() { bound_by_a_walk(); }\n");
  ingest_local_holding(app);
  fake.clear_requests();
  write_all();
  std::vector<fs::path> edited;
  for (const Entry& e : entries) edited.push_back(e.file);
  hook_edits(app, edited, env());
  expect_no_key_sent("the post-tool-use hook");
  expect_look_alikes_sent("the post-tool-use hook", true);
}

// The same texts as a note the agent writes: the key leaves as its mark,
// a look-alike byte for byte, as the files' roads judge the same bytes.
TEST_F(KeyEncodingsStdioTest, AMemoryNoteSendsNoEncodedOrWrappedKey) {
  const auto notes = qx::testing::MemoryStore::install(fake);
  // The server runs in the project, which holds the files the other roads
  // send.
  write_all();
  std::vector<ToolCall> calls;
  for (const Entry& e : entries) {
    if (!e.text()) continue;
    calls.push_back({"memory", {{"workspace_id", workspace},
                                {"action", "create_node"},
                                {"node_type", "note"},
                                {"title", "What the file holds"},
                                {"content", e.bytes}}});
  }
  const auto results = call_tools(calls, full_env(), in_app(), std::chrono::seconds(300));
  ASSERT_EQ(results.size(), calls.size());
  for (const auto& result : results) EXPECT_FALSE(result.value("isError", false)) << result.dump();
  expect_no_key_sent("a memory note");
  expect_look_alikes_sent("a memory note", true);
}

}  // namespace
}  // namespace qx::server::testing
