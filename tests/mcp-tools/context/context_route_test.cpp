// Which messages take the fast route by themselves, and when a turn may.
#include "mcp-tools/domains/context/context_route.hpp"

#include <gtest/gtest.h>

namespace qx::tools {
namespace {

TEST(ContextRoute, ImplicitReadOnlyLookups) {
  const std::pair<std::string, bool> cases[] = {
      {"Version", true},
      {"HELP", true},
      {"help?", true},  // the route text collapses what is not a word
      {"  list my open tasks  ", true},
      {"list the files changed", false},  // "files" is a work word
      {"show the architecture docs", false},
      {"what version of the mcp server is running", true},
      {"which version of node", false},
      {"how many decisions this sprint", true},
      {"get going", false},  // no lookup word
      {"please list tasks", false},
      {"list previous session tasks", false},  // a two-word work phrase
      {"check index status", true},
      {"", false},
      {"   ", false},
  };
  for (const auto& [message, lookup] : cases) {
    // The quotes in the failure text keep the empty message and the blank one apart.
    EXPECT_EQ(is_implicit_read_only_lookup(message), lookup) << '"' << message << '"';
  }
  std::string long_one = "list tasks";
  long_one += std::string(151, ' ') + "x";  // 162 bytes, still short in words
  EXPECT_FALSE(is_implicit_read_only_lookup(long_one));
  // 11 + 149 makes 160 bytes but just three words, so the word limit plays no part: the one extra
  // byte below, 161 in all, is what turns the answer to false.
  std::string at_limit = "list tasks " + std::string(149, 'a');
  ASSERT_EQ(at_limit.size(), 160u);
  EXPECT_TRUE(is_implicit_read_only_lookup(at_limit));
  EXPECT_FALSE(is_implicit_read_only_lookup(at_limit + "a"));
  std::string words = "list tasks";
  // 2 + 18 gives 20 words in 46 bytes, far under the 160-byte limit, so the 21st word alone causes
  // the refusal.
  for (int i = 0; i < 18; ++i) words += " w";
  EXPECT_TRUE(is_implicit_read_only_lookup(words));  // 20 words
  EXPECT_FALSE(is_implicit_read_only_lookup(words + " w"));
}

TEST(ContextRoute, WhenATurnTakesTheFastRoute) {
  const auto ws = types::Uuid::parse("11111111-1111-4111-8111-111111111111").value();
  // Builds a fresh state on each call, one that qualifies as an implicit lookup. A case can then
  // change it without the change leaking into the next case.
  auto base = [&] {
    ContextTurnState t;
    t.input.user_message = "list my open tasks";
    t.scope.workspace_id = ws;
    t.scope.project_id = ws;
    t.scope.project_confirmed = true;
    return t;
  };
  EXPECT_EQ(choose_fast_route(base()), FastRouteReason::ImplicitReadOnlyLookup);

  struct Case {
    const char* what;
    // A plain function pointer takes lambdas without captures, so a change works on its argument
    // and cannot use locals of the test such as ws.
    void (*change)(ContextTurnState&);
    std::optional<FastRouteReason> expected;
  };
  const Case cases[] = {
      {"explicit fast with an assistant message",
       [](ContextTurnState& t) {
         // An assistant message rules out the implicit lookup, as a later case shows, so the
         // explicit mode must be what decides here.
         t.input.mode = "fast";
         t.input.user_message = "fix the bug";
         t.input.assistant_message = "done";
       },
       FastRouteReason::ExplicitFastMode},
      {"fast under compaction",
       [](ContextTurnState& t) {
         // The message is still a lookup, so nullopt also shows that a refused explicit mode does
         // not fall back to the implicit reason. The transcript case works the same way.
         t.input.mode = "fast";
         t.post_compaction = true;
       },
       std::nullopt},
      {"fast with the transcript on",
       [](ContextTurnState& t) {
         t.input.mode = "fast";
         t.transcript_enabled = true;
       },
       std::nullopt},
      {"another mode", [](ContextTurnState& t) { t.input.mode = "standard"; }, std::nullopt},
      {"an assistant message", [](ContextTurnState& t) { t.input.assistant_message = "x"; },
       std::nullopt},
      {"unconfirmed project", [](ContextTurnState& t) { t.scope.project_confirmed = false; },
       std::nullopt},
      {"no project", [](ContextTurnState& t) { t.scope.project_id.reset(); }, std::nullopt},
  };
  for (const auto& c : cases) {
    ContextTurnState t = base();
    c.change(t);
    EXPECT_EQ(choose_fast_route(t), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace qx::tools
