// A stdio message's reply in its scope: its decision cell and repeated
// names seen by the tool-call branch, and a reply in chunks gathered whole
// only when its line is counted.
#include "mcp-server/server/tool_wire.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qx::server {
namespace {

// Hands out the text two bytes at a time and leaves `text` empty. The 20-byte reply used below
// takes ten chunks; an odd length would end in a chunk of one byte. The closure owns the string,
// so each view is valid while the sink runs, and a sink that returns false stops the rest.
ReplyLine chunked_reply(std::string text) {
  ReplyLine line;
  line.chunks = [text = std::move(text)](const ReplyLine::Sink& put) {
    for (std::size_t at = 0; at < text.size(); at += 2) {
      if (!put(std::string_view(text).substr(at, 2))) return false;
    }
    return true;
  };
  return line;
}

TEST(ToolWireMessageScope, TheReplySeesTheMessagesCellAndRepeatedNames) {
  const DecisionCell cell = std::make_shared<tools::WireDecisionCell>();
  types::RepeatedNames repeated;
  // Two repeats at different places in the message. Asking for the arguments pointer must return
  // only `query`; `name` sits one level higher, at `/params`.
  repeated.found = {{"/params/arguments", "query"}, {"/params", "name"}};
  const tools::WireDecisionCell* seen = nullptr;
  std::vector<std::string> names;
  const ReplyLine line = reply_in_message_scope(cell, std::move(repeated), [&] {
    // Recorded inside the callback because the scope ends when it returns; the checks after the
    // call find neither the cell nor the names.
    seen = current_decision_cell().get();
    names = message_repeated_names(kCallArgumentsPointer);
    return ReplyLine{"text", {}};
  });
  EXPECT_EQ(line.text, "text");
  EXPECT_EQ(seen, cell.get());
  EXPECT_EQ(names, std::vector<std::string>{"query"});
  // Outside the message neither is in scope any more.
  EXPECT_NE(current_decision_cell(), cell);
  EXPECT_TRUE(message_repeated_names(kCallArgumentsPointer).empty());
}

TEST(ToolWireMessageScope, ChunksAreGatheredOnlyForACountedLine) {
  struct Case {
    const char* label;
    bool store;
    tools::WireTokenizerDecision decision;
    bool gathered;
  };
  tools::WireTokenizerDecision counted;
  counted.final_count_enabled = true;
  // Copied from `counted`, so the final count stays enabled and only the incompatible flag
  // differs. It shows that this flag alone is enough to keep the chunks.
  tools::WireTokenizerDecision incompatible = counted;
  incompatible.incompatible = true;
  const Case cases[] = {
      {"no decision", false, {}, false},
      {"proxy only", true, {}, false},
      {"incompatible tokenizer", true, incompatible, false},
      {"counted", true, counted, true},
  };
  for (const auto& c : cases) {
    const DecisionCell cell = std::make_shared<tools::WireDecisionCell>();
    const ReplyLine line = reply_in_message_scope(cell, {}, [&] {
      // The decision is stored while the reply is being made, as late as possible, so whether to
      // gather can only be settled after the callback has returned.
      if (c.store) (void)cell->store(c.decision);
      return chunked_reply(R"({"id":1,"result":{}})");
    });
    if (c.gathered) {
      EXPECT_FALSE(line.chunks) << c.label;
      EXPECT_EQ(line.text, R"({"id":1,"result":{}})") << c.label;
    } else {
      // Uncounted replies keep their chunk source and an empty `text`; draining it must still give
      // the full line.
      ASSERT_TRUE(line.chunks) << c.label;
      EXPECT_TRUE(line.text.empty()) << c.label;
      std::string written;
      EXPECT_TRUE(line.chunks([&](std::string_view chunk) {
        written.append(chunk);
        return true;
      }));
      EXPECT_EQ(written, R"({"id":1,"result":{}})") << c.label;
    }
  }
}

}  // namespace
}  // namespace qx::server
