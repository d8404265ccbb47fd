#include "mcp-tools/domains/init/restore_render.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace qx::tools::testing {
namespace {

using nlohmann::json;

// Written out here rather than taken from the code: 218 bytes, one line.
const std::string kRestoreHint =
    "[POST_COMPACTION_RESTORE] No saved snapshot/transcript was found. Use "
    "`session(action=\"recall\", query=\"what were we doing before compaction\")`, then "
    "`memory(action=\"search_transcripts\", query=\"...\")` if recall is thin.";

TEST(PostCompactionRestoreText, RestoredReplies) {
  struct Case {
    const char* name;
    json reply;
    std::string text;
  };
  const Case cases[] = {
      {"data holding only restored",
       {{"data", {{"restored", true}}}},
       "[POST_COMPACTION_RESTORE]\nSource: saved snapshots/transcripts\nContext restored."},
      {"top-level restored without data",
       {{"restored", true}, {"source", " snap "}, {"summary", "We were fixing auth.\n"}},
       "[POST_COMPACTION_RESTORE]\nSource:  snap \nWe were fixing auth.\n"},
      {"recommendation trimmed",
       {{"restored", true},
        {"source", "transcript"},
        {"summary", "S"},
        {"recommendation", "  run the tests\n "}},
       "[POST_COMPACTION_RESTORE]\nSource: transcript\nS\nNext: run the tests"},
      {"recommendation of another type gives way to next_step",
       {{"restored", true}, {"recommendation", 3}, {"next_step", "open PR"}},
       "[POST_COMPACTION_RESTORE]\nSource: saved snapshots/transcripts\nContext restored.\n"
       "Next: open PR"},
      {"blank recommendation hides next_step",
       {{"restored", true}, {"recommendation", "   "}, {"next_step", "open PR"}},
       "[POST_COMPACTION_RESTORE]\nSource: saved snapshots/transcripts\nContext restored."},
      {"source and summary of other types take the defaults",
       {{"restored", true}, {"source", 1}, {"summary", nullptr}},
       "[POST_COMPACTION_RESTORE]\nSource: saved snapshots/transcripts\nContext restored."},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    for (bool hint : {true, false}) {
      EXPECT_EQ(render_post_compaction_restore(k.reply, hint), std::optional<std::string>(k.text));
    }
  }
}

TEST(PostCompactionRestoreText, NothingRestored) {
  ASSERT_EQ(kRestoreHint.size(), 218u);
  const json replies[] = {
      {{"restored", "true"}},
      {{"restored", false}},
      {{"restored", 1}},
      {{"data", nullptr}, {"restored", true}},
      {{"data", {{"summary", "s"}}}, {"restored", true}},
      json::object(),
      json("restored"),
      json(),
  };
  for (const auto& reply : replies) {
    SCOPED_TRACE(reply.dump());
    EXPECT_EQ(render_post_compaction_restore(reply, true), std::optional<std::string>(kRestoreHint));
    EXPECT_EQ(render_post_compaction_restore(reply, false), std::nullopt);
  }
}

}  // namespace
}  // namespace qx::tools::testing
