/*
 * Pins what a turn gets back when its context has not changed: a one-paragraph delta reply built
 * from a fixed head, a signal count sentence, an optional lesson anchor and a fixed tail. The
 * neighbouring helpers are covered too: route marks on a fast answer, marker searches in text, and
 * the keys of the warm bundle. Most delta checks compare the whole string, so one changed space
 * fails them. The renderer remembers per scope key which routing line it last gave, so its output
 * depends on earlier calls with the same key.
 */
#include "mcp-tools/domains/context/context_delta.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-client/records/context_response.hpp"
#include "mcp-types/digest/uuid.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// The head ends in a space and the tail begins with one, so the count sentence goes between them
// without spaces of its own.
const std::string kDeltaHead = "[CTX-DELTA] Unchanged since previous turn (cache warm). Signals: ";
const std::string kDeltaTail =
    " Full payload still in conversation above. Call `context(user_message=\"...\", "
    "mode=\"pack\")` to force re-emit.";

client::SmartContextItem delta_item(std::string typ, std::string value, float score) {
  client::SmartContextItem i;
  i.typ = std::move(typ);
  i.value = std::move(value);
  i.score = score;
  return i;
}

client::Lesson delta_lesson(std::optional<std::string> title) {
  client::Lesson l;
  l.title = std::move(title);
  return l;
}

TEST(FastRouteMarks, AnnotatedAnswerIsAlwaysAnObject) {
  struct Case {
    const char* name;
    json answer;
    bool implicit;
    json expected;
  };
  // An answer that is not an object is moved under "data" so that there is somewhere to put the
  // marks. An answer that is an object keeps its members and its own served_from, but its route
  // members are replaced.
  const Case cases[] = {
      {"array goes under data",
       json::array({1, 2}),
       true,
       {{"data", {1, 2}},
        {"context_route", "hook_fast"},
        {"context_route_reason", "implicit_read_only_lookup"},
        {"context_route_implicit", true},
        {"served_from", "context_hook_fast"}}},
      {"own served_from kept, old route overwritten",
       {{"served_from", "edge"}, {"context_route", "old"}, {"text", "t"}},
       false,
       {{"served_from", "edge"},
        {"text", "t"},
        {"context_route", "hook_fast"},
        {"context_route_reason", "explicit_fast_mode"},
        {"context_route_implicit", false}}},
      {"null goes under data",
       nullptr,
       false,
       {{"data", nullptr},
        {"context_route", "hook_fast"},
        {"context_route_reason", "explicit_fast_mode"},
        {"context_route_implicit", false},
        {"served_from", "context_hook_fast"}}},
  };
  for (const Case& c : cases) {
    // Annotating changes its argument in place and the cases are const, so each run works on a
    // copy.
    json answer = c.answer;
    annotate_fast_route(answer, c.implicit);
    EXPECT_EQ(answer, c.expected) << c.name;
  }
}

TEST(FastRouteMarks, UrgentOverlayMarkers) {
  // Absent text gives no answer at all, while empty text, last below, gives false.
  EXPECT_EQ(has_urgent_overlay_marker(std::nullopt), std::nullopt);
  EXPECT_EQ(has_urgent_overlay_marker("a [FLASH] b"), true);
  EXPECT_EQ(has_urgent_overlay_marker("[ACTION_REQUIRED]"), true);
  EXPECT_EQ(has_urgent_overlay_marker("a [FLASH b"), false);
  EXPECT_EQ(has_urgent_overlay_marker(""), false);
}

TEST(DeltaReply, SignalsFromTheListsWhenThereAreNoItems) {
  client::ContextResponse r;
  r.lessons =
      std::vector<client::Lesson>{delta_lesson("Pin the staging timeout"), delta_lesson("second")};
  // One default-built item is enough for prefs=1, since the count takes the length of the list and
  // not its content.
  r.remember_items = std::vector<client::RememberItem>(1);
  r.memory_nodes = {json(1), json(2), json(3)};
  EXPECT_EQ(render_context_delta_reply(r, false, "delta-test-lists"),
            kDeltaHead +
                "lessons=2 prefs=1 skills=0 memory=3 decisions=0. Top lesson anchor: \"Pin the "
                "staging timeout\"." +
                kDeltaTail);

  // No lesson, or a first lesson without a title: no anchor sentence.
  client::ContextResponse untitled;
  // The second lesson has a title, yet no anchor appears: the search does not move on past the
  // first lesson.
  untitled.lessons = std::vector<client::Lesson>{delta_lesson(std::nullopt), delta_lesson("later")};
  untitled.recent_decisions = {json("d")};
  untitled.matched_skills = {json("s1"), json("s2")};
  EXPECT_EQ(render_context_delta_reply(untitled, false, "delta-test-lists"),
            kDeltaHead + "lessons=2 prefs=0 skills=2 memory=0 decisions=1." + kDeltaTail);
  EXPECT_EQ(render_context_delta_reply(client::ContextResponse{}, false, "delta-test-lists"),
            kDeltaHead + "lessons=0 prefs=0 skills=0 memory=0 decisions=0." + kDeltaTail);
}

// With items present the counts come from them and the lists are not added in: three "L" items
// beside three lessons give 3, not 6. prefs=1 can come only from the "PR" item, as there are no
// remember_items, and type "P" does not count as one.
TEST(DeltaReply, ItemsDecideTheCountsAndTheAnchor) {
  client::ContextResponse r;
  r.lessons = std::vector<client::Lesson>{delta_lesson("a"), delta_lesson("b"), delta_lesson("c")};
  r.matched_skills = {json("s")};
  // The anchor is the first line of the best scored "L" item. Two share 0.9 and the earlier one
  // wins; its "top\r\nrest" is cut at the line break and loses the carriage return, leaving "top".
  r.items = {delta_item("L", "low\nsecond line", 0.2F), delta_item("PR", "pref", 1),
             delta_item("L", "top\r\nrest", 0.9F),      delta_item("SK", "skill", 1),
             delta_item("L", "tie, later", 0.9F),       delta_item("P", "not a pref", 1)};
  EXPECT_EQ(render_context_delta_reply(r, false, "delta-test-items"),
            kDeltaHead +
                "lessons=3 prefs=1 skills=1 memory=0 decisions=0. Top lesson anchor: \"top\"." +
                kDeltaTail);

  struct Case {
    const char* name;
    std::string value;
    std::optional<std::string> anchor;
  };
  // The limit counts characters, not bytes: 118 plus two accented letters is 120 characters in 122
  // bytes. A cut at 120 bytes would keep just one of those letters.
  const std::string long_line = std::string(118, 'x') + "\xC3\xA9\xC3\xA9\xC3\xA9";  // 121 chars
  const Case cases[] = {
      {"cut to 120 characters", long_line, std::string(118, 'x') + "\xC3\xA9\xC3\xA9"},
      {"starts with a line break", "\nbody", std::nullopt},
      {"only a carriage return", "\r\nbody", std::nullopt},
  };
  for (const Case& c : cases) {
    client::ContextResponse one;
    one.items = {delta_item("L", c.value, 1)};
    // An empty first line drops the whole sentence rather than printing empty quotes.
    const std::string anchor = c.anchor ? " Top lesson anchor: \"" + *c.anchor + "\"." : "";
    EXPECT_EQ(render_context_delta_reply(one, false, "delta-test-items"),
              kDeltaHead + "lessons=1 prefs=0 skills=0 memory=0 decisions=0." + anchor + kDeltaTail)
        << c.name;
  }
}

TEST(DeltaReply, RoutingLineOncePerScopeWhileItStaysTheSame) {
  client::ContextResponse r;
  r.project_routing.emplace();
  r.project_routing->status = "ambiguous";
  // A fresh key per run, because the remembered line would otherwise suppress the first one when
  // the test is repeated in the same process.
  const std::string key = "delta-test-routing-" + types::Uuid::new_v4().to_string();
  const std::string first = render_context_delta_reply(r, false, key);
  const auto line_at = first.find("\n[PROJECT_ROUTING] status=ambiguous");
  ASSERT_NE(line_at, std::string::npos) << first;
  EXPECT_EQ(first.substr(0, line_at),
            kDeltaHead + "lessons=0 prefs=0 skills=0 memory=0 decisions=0." + kDeltaTail);
  // The tail holds no line break, so finding none proves that the routing line was left out.
  EXPECT_EQ(render_context_delta_reply(r, false, key).find('\n'), std::string::npos);
  // The status is still "ambiguous"; a changed reason alone is enough to show the line again.
  r.project_routing->reason = "two projects share this folder";
  EXPECT_NE(render_context_delta_reply(r, false, key).find("\n[PROJECT_ROUTING]"),
            std::string::npos);
}

TEST(RoutingNotice, AttentionOrMarkerInContextOrSummary) {
  const auto with = [](auto&& change) {
    client::ContextResponse r;
    change(r);
    return reply_has_routing_notice(r);
  };
  EXPECT_FALSE(with([](client::ContextResponse&) {}));
  EXPECT_TRUE(with([](client::ContextResponse& r) { r.summary = "x[PROJECT_ROUTING]"; }));
  EXPECT_TRUE(with([](client::ContextResponse& r) { r.context = "[PROJECT_ROUTING] y"; }));
  // Only context and summary are searched, so the same marker in instructions does not count.
  EXPECT_FALSE(with([](client::ContextResponse& r) { r.instructions = "[PROJECT_ROUTING]"; }));
  EXPECT_FALSE(with([](client::ContextResponse& r) { r.summary = "[PROJECT_ROUTING"; }));
  EXPECT_TRUE(with([](client::ContextResponse& r) {
    r.project_routing.emplace();
    r.project_routing->project_switch_signal = true;
  }));
  // Routing data by itself is no notice: a plain "confirmed" status needs no attention.
  EXPECT_FALSE(with([](client::ContextResponse& r) {
    r.project_routing.emplace();
    r.project_routing->status = "confirmed";
  }));
}

TEST(WarmBundleKeys, KeyNamesScopeTurnAndCaller) {
  // One id is given in capitals and the other without hyphens; both appear in the key in lower
  // case with hyphens, so the spelling of an id cannot split the cache.
  const auto ws = types::Uuid::parse("0A0A0A0A-0A0A-4A0A-8A0A-0A0A0A0A0A0A").value();
  const auto proj = types::Uuid::parse("0b0b0b0b0b0b4b0b8b0b0b0b0b0b0b0b").value();
  // The caller is passed before the turn, but in the key the turn comes first and the caller ends
  // it, after "user:".
  const auto with_project = warm_bundle_keys(ws, proj, "qxuc:v2:k:abc", "context-vexal:v1:ff");
  EXPECT_EQ(with_project.lookup.bundle_key,
            "0a0a0a0a-0a0a-4a0a-8a0a-0a0a0a0a0a0a:0b0b0b0b-0b0b-4b0b-8b0b-0b0b0b0b0b0b:"
            "coding_task:context-vexal:v1:ff:user:qxuc:v2:k:abc");
  // Lookup and store must share one key, or a written bundle would not be found again.
  EXPECT_EQ(with_project.store.bundle_key, with_project.lookup.bundle_key);
  EXPECT_EQ(with_project.store.turn_identity, "context-vexal:v1:ff");
  EXPECT_EQ(with_project.lookup.caller_identity, "qxuc:v2:k:abc");
  EXPECT_EQ(with_project.store.project_id, proj);

  // A missing project gets the word no_project in its place, which keeps such a key apart from
  // those that name a project.
  const auto without = warm_bundle_keys(ws, std::nullopt, "c", "t");
  EXPECT_EQ(without.lookup.bundle_key,
            "0a0a0a0a-0a0a-4a0a-8a0a-0a0a0a0a0a0a:no_project:coding_task:t:user:c");
  EXPECT_EQ(without.lookup.project_id, std::nullopt);
}

}  // namespace
}  // namespace qx::tools
