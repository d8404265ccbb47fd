// Saving and changing KB items against the fake's store: the checks in
// their order, the bodies (trimmed or as given, keys left out when unset),
// and confirmation lines taken from the stored item.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-types/text/unicode_text.hpp"
#include "qa_fixture.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// Drives save_kb and update_kb through the fake service and compares request line, body and
// message exactly. The two table tests go through expect_bodies, which reads a row's expected text
// as a body or as a refusal; the others follow items through the store. The two actions treat
// input differently: a save trims title, content and kind and lower-cases the kind, while an
// update passes the given values on unchanged. Updates need an existing item, which saved_item_id
// creates.
struct QaKbWriteCase {
  const char* name;
  json arguments;
  std::string expected;  // the body sent, or the refusal with nothing sent
};

class QaKbWritesTest : public testing::QaToolFixture {
 protected:
  // Each row's body, or its refusal before any request.
  void expect_bodies(const char* action, const std::string& method, const std::string& target,
                     const std::vector<QaKbWriteCase>& cases) {
    for (const QaKbWriteCase& c : cases) {
      json arguments = c.arguments;
      arguments["action"] = action;
      const auto [outcome, sent] = send(arguments);
      // A leading brace marks a request body; the refusal texts start with a word, so one field
      // can serve both outcomes.
      if (c.expected.starts_with("{")) {
        // Leaves the helper at the first missing request, since the checks below read through
        // sent; later rows are then not run.
        ASSERT_TRUE(sent) << c.name << ": " << refusal_of(outcome);
        EXPECT_EQ(sent->method, method) << c.name;
        EXPECT_EQ(sent->target, target) << c.name;
        EXPECT_EQ(sent->body, c.expected) << c.name;
        EXPECT_TRUE(outcome) << c.name << ": " << refusal_of(outcome);
      } else {
        EXPECT_FALSE(sent) << c.name;
        EXPECT_EQ(refusal_of(outcome), c.expected) << c.name;
      }
    }
  }

  std::string saved_item_id(json extra = json::object()) {
    json arguments = {{"action", "save_kb"},
                      {"title", "Deploy freeze"},
                      {"content", "No deploys on Friday."},
                      {"kind", "runbook"},
                      {"workspace_id", testing::kQaWs}};
    // Keys in extra replace the defaults above or add to them, so a caller can ask for tags
    // without repeating the rest.
    arguments.update(extra);
    const auto saved = call(arguments);
    EXPECT_TRUE(saved) << refusal_of(saved);
    return content_of(saved).value("id", "");
  }
};

TEST_F(QaKbWritesTest, SaveChecksAndBody) {
  const std::string ws = testing::kQaWs;
  const std::string pj = testing::kQaPj;
  const std::string valid = "Valid: guidance, guardrail, faq, runbook, caveat.";
  const json base = {{"title", "T"}, {"content", "C"}, {"kind", "faq"}, {"workspace_id", ws}};
  // Builds a row from the valid base: a null removes the key, and another value sets it. The
  // members a row does not name stay valid, so a refusal can only concern those it changes.
  auto with = [&base](json changes) {
    json out = base;
    for (auto& [k, v] : changes.items()) {
      if (v.is_null()) {
        out.erase(k);
      } else {
        out[k] = v;
      }
    }
    return out;
  };
  // Left without its closing brace, so that a row can append further members before ending the
  // object.
  const std::string head = R"({"title":"T","content":"C","kind":"faq","workspace_id":")" + ws + "\"";
  // The bodies fix the member order: title, content, kind, workspace_id, project_id, tags,
  // metadata. Tags keep their blanks, an empty list is sent, and a blank project is left out. Rows
  // with two mistakes show the order of checks: title before kind, workspace before project. '
  // Guide ' is named as 'guide', because a save normalises the kind before judging it.
  expect_bodies(
      "save_kb", "POST", "/api/v1/qa_agent/kb",
      {
          {"trimmed title, content and kind",
           with({{"title", "  Deploy freeze \n"}, {"content", " body "}, {"kind", " Runbook "}}),
           R"({"title":"Deploy freeze","content":"body","kind":"runbook","workspace_id":")" + ws + "\"}"},
          {"project, tags and metadata",
           with({{"project_id", pj}, {"tags", {"a", " b "}}, {"metadata", {{"k", 1}}}}),
           head + R"(,"project_id":")" + pj + R"(","tags":["a"," b "],"metadata":{"k":1}})"},
          {"empty tags, scalar metadata", with({{"tags", json::array()}, {"metadata", "text"}}),
           head + R"(,"tags":[],"metadata":"text"})"},
          {"numeric metadata", with({{"metadata", 5}}), head + R"(,"metadata":5})"},
          {"blank project is none", with({{"project_id", "  "}}), head + "}"},
          {"no title with a bad kind", with({{"title", nullptr}, {"kind", "Guide"}}),
           "title is required for action=save_kb"},
          {"title of blanks", with({{"title", "   "}}), "title is required for action=save_kb"},
          {"no content", with({{"content", nullptr}}), "content is required for action=save_kb"},
          {"blank kind", with({{"kind", " "}}), "kind is required for action=save_kb"},
          {"unknown kind, named lower-cased", with({{"kind", " Guide "}}),
           "Invalid kind 'guide'. " + valid},
          {"bad workspace before project", with({{"workspace_id", "abc"}, {"project_id", "x"}}),
           "Invalid workspace_id"},
          {"bad project", with({{"project_id", "x"}}), "Invalid project_id"},
      });
}

TEST_F(QaKbWritesTest, SaveConfirmsTheStoredItem) {
  const std::string ws = testing::kQaWs;
  const std::string pj = testing::kQaPj;
  const auto saved = call(json{{"action", "save_kb"},
                               {"title", "Deploy freeze"},
                               {"content", "No deploys on Friday."},
                               {"kind", "RUNBOOK"},
                               {"workspace_id", ws}});
  ASSERT_TRUE(saved) << refusal_of(saved);
  const json item = content_of(saved);
  const std::string id = item.value("id", "");
  EXPECT_EQ(text_of(saved), "\u2713 runbook saved \u00b7 id=" + id +
                                " \u00b7 kind=runbook \u00b7 scope=workspace=" + ws);
  // The stored item carries all its members even when unset: project and metadata read as null,
  // tags as an empty list.
  EXPECT_EQ(item.size(), 11u) << item.dump();
  EXPECT_EQ(item.at("project_id"), json(nullptr));
  EXPECT_EQ(item.at("tags"), json::array());
  EXPECT_EQ(item.at("metadata"), json(nullptr));
  EXPECT_EQ(item.at("created_by"), std::string(qx::testing::kFakeQaKbCreator));
  EXPECT_EQ(item.at("updated_at"), "2026-01-01T00:00:00Z");

  const auto with_project = call(json{{"action", "save_kb"},
                                      {"title", "T"},
                                      {"content", "C"},
                                      {"kind", "caveat"},
                                      {"workspace_id", ws},
                                      {"project_id", pj}});
  EXPECT_TRUE(text_of(with_project).ends_with(" \u00b7 kind=caveat \u00b7 scope=workspace=" + ws +
                                              " project=" + pj))
      << text_of(with_project);
  EXPECT_EQ(kb->items().size(), 2u);

  // A 403 on a write is the call's error: only reads answer with drift.
  fake.route("POST", "/api/v1/qa_agent/kb", qx::testing::replies::error(403, "no access"));
  // These arguments pass the tool's own checks even without a workspace, so the error has to come
  // from the replaced route.
  const auto refused = call(
      json{{"action", "save_kb"}, {"title", "T"}, {"content", "C"}, {"kind", "faq"}});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().get<types::ClientError::Http>(), nullptr);
}

TEST_F(QaKbWritesTest, SaveWithoutWorkspaceSendsNoneAndTheServiceStampsItsHeader) {
  // The call needs this->, as the new local variable already hides the fixture's method of the
  // same name.
  types::ClientConfig config = this->config();
  config.default_workspace_id = testing::kQaWs;
  // The default workspace belongs to the client's config, so the fixture's tool is replaced by one
  // on a new client; send then uses it.
  tool = make_qa_tool(make_client(config));
  const auto [outcome, sent] =
      send(json{{"action", "save_kb"}, {"title", "T"}, {"content", "C"}, {"kind", "faq"}, {"workspace_id", ""}});
  ASSERT_TRUE(sent);
  // An empty workspace_id counts as none: the body omits it and does not fill in the default. The
  // message still names the workspace, because its scope is read from the stored item.
  EXPECT_EQ(sent->body, R"({"title":"T","content":"C","kind":"faq"})");
  EXPECT_EQ(text_of(outcome), "\u2713 faq saved \u00b7 id=" + content_of(outcome).value("id", "") +
                                  " \u00b7 kind=faq \u00b7 scope=workspace=" + testing::kQaWs);
}

TEST_F(QaKbWritesTest, UpdateSendsOnlyWhatWasGivenAsGiven) {
  const std::string id = saved_item_id();
  // With an empty id the target below would end in a bare slash, and the rows would fail for the
  // wrong reason.
  ASSERT_FALSE(id.empty());
  const std::string pj = testing::kQaPj;
  const std::string valid = "Valid: guidance, guardrail, faq, runbook, caveat.";
  const std::string upper = types::unicode_uppercase(id);
  // The rows run in turn on the same stored item, so each judges its request and not the state
  // left behind. An update with only an id is still sent, with an empty object. The kind is
  // trimmed and folded just for the check: ' FAQ ' passes and goes out with its blanks, and an
  // empty kind passes too. Checks run in the order id, project, kind.
  expect_bodies(
      "update_kb", "PATCH", "/api/v1/qa_agent/kb/" + id,
      {
          {"only the id", {{"id", upper}}, "{}"},
          {"kind kept with its blanks", {{"id", "{" + id + "}"}, {"kind", " FAQ "}},
           R"({"kind":" FAQ "})"},
          {"empty kind and title", {{"id", id}, {"kind", ""}, {"title", ""}},
           R"({"title":"","kind":""})"},
          {"workspace ignored, members in their order",
           {{"id", id},
            {"workspace_id", testing::kQaWs},
            {"project_id", pj},
            {"metadata", {{"m", true}}},
            {"tags", json::array()},
            {"content", " spaced "},
            {"title", " T "}},
           R"({"title":" T ","content":" spaced ","tags":[],"metadata":{"m":true},"project_id":")" + pj +
               "\"}"},
          {"no id", {{"kind", "faq"}}, "id is required"},
          {"bad id before bad kind", {{"id", "42"}, {"kind", "note"}}, "Invalid id"},
          {"bad project before bad kind", {{"id", id}, {"project_id", "p"}, {"kind", "note"}},
           "Invalid project_id"},
          {"unknown kind", {{"id", id}, {"kind", "note"}}, "Invalid kind 'note'. " + valid},
      });
}

TEST_F(QaKbWritesTest, UpdateConfirmsTheStoredItemThenReadAndDeleteIt) {
  const std::string ws = testing::kQaWs;
  const std::string pj = testing::kQaPj;
  const std::string id = saved_item_id({{"tags", {"a", "b"}}});
  // Changes two members only; the read below must still show the title, content and tags from the
  // save.
  const auto updated = call(json{{"action", "update_kb"}, {"id", id}, {"kind", "guardrail"}, {"project_id", pj}});
  ASSERT_TRUE(updated) << refusal_of(updated);
  EXPECT_EQ(text_of(updated), "\u2713 updated \u00b7 id=" + id + " \u00b7 kind=guardrail \u00b7 scope=workspace=" +
                                  ws + " project=" + pj);
  // The stamp is a day later than the one a save gets, so the content is that of the changed item.
  EXPECT_EQ(content_of(updated).at("updated_at"), "2026-01-02T00:00:00Z");

  const auto read = call(json{{"action", "get_kb"}, {"id", id}});
  EXPECT_EQ(text_of(read), "\u2713 guardrail \u00b7 Deploy freeze \u00b7 " + id + " \u00b7 scope=workspace=" + ws +
                               " project=" + pj + "\n\nNo deploys on Friday.\n\nTags: a, b");
  EXPECT_EQ(content_of(read).at("id"), id);

  // Neither page nor per_page is given, so the page 1 and the 20 in the text are defaults.
  const auto listed = call(json{{"action", "list_kb"}, {"kind", "guardrail"}});
  EXPECT_EQ(text_of(listed), "\u2713 1 KB items \u00b7 page 1 of 1 \u00b7 per_page 20\n\n- [guardrail] Deploy freeze \u00b7 " +
                                 id + " \u00b7 scope=workspace=" + ws + " project=" + pj);
  EXPECT_EQ(content_of(listed).at("items").size(), 1u);

  const auto deleted = call(json{{"action", "delete_kb"}, {"id", id}});
  EXPECT_EQ(text_of(deleted), "\u2713 deleted \u00b7 id=" + id + " \u00b7 subsequent reads return 404");
  // Looks into the store itself, so the deletion is not taken on the word of the confirmation
  // text.
  EXPECT_TRUE(kb->items().empty());
  const auto gone = call(json{{"action", "get_kb"}, {"id", id}});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().get<types::ClientError::Http>()->status, 404u);
}

}  // namespace
}  // namespace qx::tools
