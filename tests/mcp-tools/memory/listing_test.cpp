// Listing envelopes and the numbered listing text.
#include "mcp-tools/domains/memory/listing.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "mcp-tools/domains/display/memory_titles.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// The UTF-8 bytes of an em dash, spelled as escapes so the value does not depend on how the
// compiler reads the source. The listing prints it between kind and status, and also in place of
// an id that is not a string.
const std::string kListDash = "\xE2\x80\x94";

// unwrap_list_envelope gets no label, so its search order is fixed: an array is returned as it is,
// a known member name holding an array comes next, and "data" is entered only after those. "data,
// data, tasks" therefore takes two steps down before the name matches.
TEST(MemoryListEnvelope, FindsTheList) {
  const json list = json::array({{{"id", "a"}}});
  struct Case {
    const char* name;
    json reply;
    // An empty optional stands for a null pointer result, which is different from finding an empty
    // array.
    std::optional<json> expected;
  };
  const Case cases[] = {
      {"bare array", list, list},
      {"items", {{"items", list}}, list},
      {"a non-array items is passed over", {{"items", 3}, {"results", list}}, list},
      {"items before tasks whatever the label",
       {{"tasks", json::array({1})}, {"items", list}}, list},
      {"transcripts is the last name tried", {{"transcripts", list}}, list},
      {"data, data, tasks", {{"data", {{"data", {{"tasks", list}}}}}}, list},
      {"data holding the array itself", {{"data", list}}, list},
      {"five data levels", {{"data", {{"data", {{"data", {{"data", {{"data", list}}}}}}}}}}, list},
      {"an envelope name beats data", {{"nodes", list}, {"data", {{"items", json::array()}}}},
       list},
      {"no list", {{"total", 3}}, std::nullopt},
      {"unknown member name", {{"entries", list}}, std::nullopt},
      {"empty object", json::object(), std::nullopt},
      {"scalar", "items", std::nullopt},
      {"null", nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json* found = unwrap_list_envelope(c.reply);
    // Checking presence first keeps both dereferences below valid; a mismatch ends the test here.
    ASSERT_EQ(found != nullptr, c.expected.has_value());
    if (found != nullptr) {
      EXPECT_EQ(*found, *c.expected);
    }
  }
  const json reply = {{"data", {{"items", list}}}};
  // Compares addresses, not values: the result points into the caller's reply, so the reply must
  // outlive it. A version returning a copy would pass the table above and fail here.
  EXPECT_EQ(unwrap_list_envelope(reply), &reply["data"]["items"]);
}

// The label picks the closing hint and the reply decides that nothing is there. An empty object,
// null and an empty array all read as no items. A total counts only when it is a positive integer,
// so -1, 2.5, "7" and 0 give the empty text. With an empty items array beside a total of 9, the
// array wins.
TEST(MemoryListing, EmptyListingsAndTheirHints) {
  struct Case {
    const char* label;
    json reply;
    std::string expected;
  };
  const Case cases[] = {
      {"todos", {{"todos", json::array()}}, "No todos found. Create one with the create_todo action."},
      {"tasks", json::array(), "No tasks found. Create one with the create_task action."},
      {"docs", json::object(), "No docs found. Create one with the create_doc action."},
      {"diagrams", nullptr, "No diagrams found. Create one with the create_diagram action."},
      {"transcripts", {{"items", json::array()}},
       "No transcripts found. Transcripts are created automatically during sessions."},
      {"memory nodes", json::array(), "No memory nodes found."},
      {"team docs", json::array(), "No team docs found."},
      {"Tasks", json::array(), "No Tasks found."},  // hints match the label exactly
      {"events", {{"total", -1}}, "No events found."},
      {"events", {{"total", 2.5}}, "No events found."},
      {"events", {{"total", "7"}}, "No events found."},
      {"events", {{"total", 0}}, "No events found."},
      {"events", {{"items", json::array()}, {"total", 9}}, "No events found."},
  };
  for (const auto& c : cases) {
    // The reply is the trace because several rows share the label "events".
    SCOPED_TRACE(c.reply.dump());
    EXPECT_EQ(render_item_listing(c.label, c.reply), c.expected);
  }
}

// A positive total with no list gives the heading and no item lines. It is read at the top level
// only: the same 7 inside "data" has no effect, although lists are found there.
TEST(MemoryListing, TotalWithoutItems) {
  EXPECT_EQ(render_item_listing("events", {{"total", 7}}), "Found 7 events:\n\n");
  EXPECT_EQ(render_item_listing("events", {{"data", {{"total", 7}}}}), "No events found.");
}

TEST(MemoryListing, ItemLines) {
  // The rows cover each source of the bracketed kind and the fallbacks. In x1 a null doc_type
  // still ends the search, so its node_type "fact" is not printed. The numeric status 3 is
  // dropped, and an item that is a plain string still gets a numbered line.
  const json items = json::array({
      {{"id", "n1"}, {"title", "Alpha"}, {"node_type", "fact"}},
      {{"id", "d1"}, {"title", "Spec"}, {"doc_type", "guide"}, {"status", "draft"}},
      {{"id", "t1"}, {"title", "Ship"}, {"priority", "high"}, {"status", "pending"}},
      {{"id", "x1"}, {"title", "Null kind"}, {"doc_type", nullptr}, {"node_type", "fact"}},
      {{"id", 42}, {"title", "Numeric id"}, {"status", 3}},
      {{"title", "No id"}, {"type", "note"}, {"event_type", "ignored"}},
      "plain text",
  });
  std::string expected = "Found 7 todos:\n\n";
  // Parallel to items by index. A null entry marks an item without a string id, whose tail is
  // built in the loop from kListDash.
  const char* tails[] = {
      " (id: n1) [fact]\n",
      " (id: d1) [guide] \xE2\x80\x94 draft\n",
      " (id: t1) [high] \xE2\x80\x94 pending\n",
      " (id: x1)\n",
      nullptr,
      nullptr,
      nullptr,
  };
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Numbering starts at 1. Taking the title from derive_display_title keeps this test about line
    // layout, so a change in the title rules does not break it.
    expected += std::to_string(i + 1) + ". **" + derive_display_title(items[i]) + "**";
    if (tails[i] != nullptr) {
      expected += tails[i];
    } else if (i == 5) {
      expected += " (id: " + kListDash + ") [note]\n";
    } else {
      expected += " (id: " + kListDash + ")\n";
    }
  }
  EXPECT_EQ(render_item_listing("todos", {{"data", {{"todos", items}}}}), expected);
}

TEST(MemoryListing, BareArrayOfTwoNodes) {
  const json nodes = json::array({{{"id", "a"}, {"title", "One"}}, {{"id", "b"}, {"title", "Two"}}});
  const std::string text = render_item_listing("memory nodes", nodes);
  EXPECT_EQ(text, "Found 2 memory nodes:\n\n1. **" + derive_display_title(nodes[0]) +
                      "** (id: a)\n2. **" + derive_display_title(nodes[1]) + "** (id: b)\n");
}

}  // namespace
}  // namespace qx::tools
