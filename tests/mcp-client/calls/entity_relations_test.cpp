// Assignees and linked items of tickets and plans: normalising, the
// failures with their positions, putting them back into replies, and the
// one-line summary.
#include "mcp-client/calls/entity_relations.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace qx::testing::calls_entity_relations {
namespace {

using nlohmann::json;

// Exercises the handling of assignees and linked items from request to reply. Normalising edits
// the body in place or fails with the position of the wrong element; backfill then copies the
// lists into a reply that lacks them, and the summary turns a record into one line. This helper
// and linked_failure reduce a result to "ok" or its message, so failures can be listed as tables.
// It takes the body by value, so the edits stay inside.
std::string relations_failure(json value) {
  auto result = client::normalize_entity_relations(value);
  if (result.ok()) return "ok";
  const auto* validation = result.error().get<types::ClientError::Validation>();
  return validation != nullptr ? validation->text : types::to_string(result.error());
}

// Callers pass the permitted kinds because tickets and plans accept different ones. A failure here
// has to be of the Validation kind.
std::string linked_failure(const json& value, std::span<const std::string_view> kinds) {
  auto result = client::normalize_linked_items(value, kinds);
  if (result.ok()) return "ok";
  return result.error().get<types::ClientError::Validation>()->text;
}

TEST(EntityRelations, FailuresNameTheFirstWrongElement) {
  // Assignees are checked before linked items, so a body with both wrong reports the assignees.
  // Blank text counts as missing. Positions refer to the list as given: the repeated "doc" does
  // not shift the index of the 3 after it, which stays 2. A refused kind is quoted trimmed but in
  // its own letter case.
  const struct {
    const char* body;
    const char* failure;
  } cases[] = {
      {R"({"assignees":"alice"})", "assignees must be an array of objects"},
      {R"({"assignees":[{"email":"a@x"},{"handle":"b"},{}]})",
       "assignees[2] requires at least one of user_id, email, or handle"},
      {R"({"assignees":[{"email":"   "}]})",
       "assignees[0] requires at least one of user_id, email, or handle"},
      {R"({"assignees":[1]})", "assignees[0] must be an object"},
      {R"({"assignees":[{"handle":"h","entity_type":"bot"}]})",
       "assignees[0].entity_type must be one of: human, agent"},
      {R"({"assignees":7,"linked_items":"x"})", "assignees must be an array of objects"},
      {R"({"linked_items":"doc-1"})", "linked_items must be an array of objects"},
      {R"({"linked_items":[{"id":"d1"}]})", "linked_items[0].kind is required"},
      {R"({"linked_items":[{"kind":"","id":"d1"}]})", "linked_items[0].kind is required"},
      {R"({"linked_items":[{"kind":"doc","id":"d"},{"kind":" Notes ","id":"n"}]})",
       "linked_items[1].kind 'Notes' is invalid; use one of: doc, diagram, plan, task, todo, "
       "handoff, runbook, capsule"},
      {R"({"linked_items":[{"kind":"doc","id":"  "}]})", "linked_items[0].id is required"},
      {R"({"linked_items":[{"kind":"doc","id":"d"},{"kind":"doc","id":"d"},3]})",
       "linked_items[2] must be an object"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(relations_failure(json::parse(c.body)), c.failure) << c.body;
  }
  // The assignee is valid and the linked item is not. Had the assignees been written back before
  // the second check, the added entity_type would show up in the comparison.
  json body = json::parse(R"({"assignees":[{"handle":"h"}],"linked_items":[{"kind":"x"}]})");
  const json before = body;
  EXPECT_FALSE(client::normalize_entity_relations(body).ok());
  EXPECT_EQ(body, before) << "a failed check changes nothing";
}

TEST(EntityRelations, NormalisedAssignees) {
  // Six entries become five. The type comes from entity_type, or from kind if that member is
  // absent, and is "human" by default; the blank entity_type in the last entry still hides its
  // kind. The third entry repeats the second, human with a@x, so the first one stays with its
  // role. The same address as an agent, or with a user_id, is a separate entry. Blank roles go,
  // unknown members stay.
  json body = json::parse(R"({"title":"T","assignees":[
      {"kind":"Agent","handle":" bot-7 ","role":"  ","extra":1},
      {"entity_type":" HUMAN ","email":" a@x ","role":" owner "},
      {"email":"a@x"},
      {"email":"a@x","entity_type":"agent"},
      {"user_id":"u1","email":"a@x"},
      {"entity_type":"  ","kind":"agent","handle":"h2"}]})");
  ASSERT_TRUE(client::normalize_entity_relations(body).ok());
  EXPECT_EQ(body["assignees"], json::parse(R"([
      {"entity_type":"agent","handle":"bot-7","extra":1},
      {"entity_type":"human","email":"a@x","role":"owner"},
      {"entity_type":"agent","email":"a@x"},
      {"entity_type":"human","user_id":"u1","email":"a@x"},
      {"entity_type":"human","handle":"h2"}])"));
  EXPECT_EQ(body["title"], "T");

  // A single object is accepted and becomes a list of one.
  json single = json::parse(R"({"assignees":{"handle":"h"}})");
  ASSERT_TRUE(client::normalize_entity_relations(single).ok());
  EXPECT_EQ(single["assignees"], json::parse(R"([{"entity_type":"human","handle":"h"}])"));
  // An explicit null turns into an empty list, whereas a missing member stays missing, as the next
  // case shows.
  json none = json::parse(R"({"assignees":null})");
  ASSERT_TRUE(client::normalize_entity_relations(none).ok());
  EXPECT_EQ(none["assignees"], json::array());
  json untouched = json::parse(R"({"title":"x"})");
  ASSERT_TRUE(client::normalize_entity_relations(untouched).ok());
  EXPECT_EQ(untouched, json::parse(R"({"title":"x"})"));
  // A body that is not an object has nothing to normalise and is no failure.
  json text = "not an object";
  EXPECT_TRUE(client::normalize_entity_relations(text).ok());
}

TEST(EntityRelations, NormalisedLinkedItems) {
  // Kinds are trimmed, lower-cased and brought to the singular before duplicates are sought, so
  // "Docs" with d1 repeats " Documents " with " d1 ", and "plans" repeats "plan". The first of
  // each pair is kept along with its note. A blank title and a numeric updated_at are dropped,
  // leaving three of five items.
  auto items = client::normalize_linked_items(json::parse(R"([
      {"kind":" Documents ","id":" d1 ","title_snapshot":"  ","status_snapshot":" open ","note":"n"},
      {"kind":"Docs","id":"d1"},
      {"kind":"plan","id":"p1"},
      {"kind":"plans","id":" p1"},
      {"kind":"TASK","id":"t","updated_at":3}])"),
                                              client::TICKET_LINKED_KINDS);
  ASSERT_TRUE(items.ok());
  EXPECT_EQ(*items, json::parse(R"([
      {"kind":"doc","id":"d1","status_snapshot":"open","note":"n"},
      {"kind":"plan","id":"p1"},
      {"kind":"task","id":"t"}])"));

  // The same kind that passed for a ticket above is refused for a plan.
  EXPECT_EQ(linked_failure(json::parse(R"([{"kind":"task","id":"t"}])"), client::PLAN_LINKED_KINDS),
            "linked_items[0].kind 'task' is invalid; use one of: doc, diagram, runbook, handoff");
  // A lone object is accepted here as well, and "Handoffs" is reduced to "handoff" before it is
  // compared with the permitted kinds.
  EXPECT_EQ(linked_failure(json::parse(R"({"kind":"Handoffs","id":"h"})"), client::PLAN_LINKED_KINDS),
            "ok");
  EXPECT_EQ(*client::normalize_linked_items(nullptr, client::PLAN_LINKED_KINDS), json::array());
}

TEST(EntityRelations, Backfill) {
  const json body = json::parse(R"({"assignees":[{"handle":"a"},{"handle":"b"}],"linked_items":[]})");
  // With two candidate records in the reply, "ticket" is filled and "data" is left alone.
  json ticket = json::parse(R"({"ticket":{"id":"T-1"},"data":{"id":"other"}})");
  client::backfill_entity_relations(body, ticket);
  EXPECT_EQ(ticket["ticket"]["assignees"], body["assignees"]);
  EXPECT_FALSE(ticket["ticket"].contains("linked_items")) << "an empty list is not sent back";
  EXPECT_FALSE(ticket["data"].contains("assignees"));

  // "data" holds text, not a record, so the top level is filled instead. Its empty list counts as
  // missing and is replaced.
  json empty_list = json::parse(R"({"data":"text","assignees":[]})");
  client::backfill_entity_relations(body, empty_list);
  EXPECT_EQ(empty_list["assignees"], body["assignees"]);

  // A list the reply already fills is kept, so the server's version wins over the one sent.
  json own = json::parse(R"({"item":{"assignees":[{"handle":"z"}]}})");
  client::backfill_entity_relations(body, own);
  EXPECT_EQ(own["item"]["assignees"], json::parse(R"([{"handle":"z"}])"));

  // A reply that is an array has no place for the lists and stays as it was.
  json array_reply = json::array();
  client::backfill_entity_relations(body, array_reply);
  EXPECT_EQ(array_reply, json::array());
}

TEST(EntityRelations, Summary) {
  // The bare "x" is skipped, and an item without a kind is counted as unknown, giving 3 items as
  // doc=2 and unknown=1. One snapshot is flagged as possibly stale: B, which has a title but no
  // updated_at. Agents are tagged; people are not.
  const json record = json::parse(R"({
      "assignees":[{"handle":"alice","role":"owner"},{"handle":"bot-7","entity_type":"agent"},"x"],
      "linked_items":[
        {"kind":"doc","title_snapshot":"A","updated_at":"2026-01-01"},
        {"kind":"doc","title_snapshot":"B"},
        {"title_snapshot":"C","updated_at":"2026-01-02"}]})");
  EXPECT_EQ(client::summarize_entity_relations("Created ticket T-1", record),
            "Created ticket T-1 | assignees: alice (owner), bot-7 [agent] | linked: 3 (doc=2, "
            "unknown=1); 1 snapshot(s) may be stale \u2014 refresh title_snapshot/updated_at");
  // An empty base leaves no leading separator. The numeric email can't serve as a name, yet the
  // entry is still listed, as unknown.
  EXPECT_EQ(client::summarize_entity_relations("", json::parse(R"({"assignees":[{"email":5}]})")),
            "assignees: unknown");
  // With no object in the list there is nothing to add, so the base comes back alone; the
  // linked-items summary gives no value in that case.
  EXPECT_EQ(client::summarize_entity_relations("base", json::parse(R"({"assignees":["a"]})")), "base");
  EXPECT_EQ(client::summarize_linked_items(json::parse(R"({"linked_items":["a","b"]})")), std::nullopt);
  EXPECT_EQ(client::summarize_linked_items(json::parse(
                R"({"linked_items":[{"kind":"plan","title_snapshot":"P","updated_at":"t"}]})")),
            "linked: 1 (plan=1)");

  // The handle is preferred to the user_id.
  EXPECT_EQ(client::assignee_label(json::parse(R"({"user_id":"u","handle":"h"})")), "h");
  // An empty email is taken as the name, so the label is just the tag with its leading space. The
  // tag comes from kind because entity_type is absent.
  EXPECT_EQ(client::assignee_label(json::parse(R"({"email":"","kind":"agent"})")), " [agent]");
  // The type is compared exactly here: "Agent" with a capital gets no tag, unlike in normalising,
  // which lower-cases it first. The empty role adds no brackets.
  EXPECT_EQ(client::assignee_label(json::parse(R"({"entity_type":"Agent","role":""})")), "unknown");
  // A given entity_type outranks kind, so there is no agent tag.
  EXPECT_EQ(client::assignee_label(json::parse(R"({"entity_type":"human","kind":"agent"})")),
            "unknown");
}

}  // namespace
}  // namespace qx::testing::calls_entity_relations
