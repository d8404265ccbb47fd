// Q&A calls: query strings, request bodies as sent, reply decoding with its
// defaults and required fields, the empty-reply rules, and the core's 403
// refresh and workspace header.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "fake-service/qa_kb_store.hpp"
#include "mcp-client/calls/qa.hpp"
#include "mcp-client/client_fixture.hpp"

namespace qx::testing {
namespace {

using nlohmann::json;

// Four distinct ids, so a value that lands in the wrong query parameter or body member breaks the
// comparison. Expected strings paste these texts directly, so they must stay in the lower-case
// hyphenated form the client writes.
constexpr std::string_view kQaWorkspace = "abababab-abab-4bab-8bab-abababababab";
constexpr std::string_view kQaProject = "cdcdcdcd-cdcd-4dcd-8dcd-cdcdcdcdcdcd";
constexpr std::string_view kQaItem = "efefefef-efef-4fef-8fef-efefefefefef";
constexpr std::string_view kQaAnswer = "01010101-0101-4101-8101-010101010101";

// Stand-ins for the Q&A tool's own records, which the calls hand through.
struct QaTestItem {
  std::string id;
  std::string title;
};
// The parameter has no name and is never read; its type alone selects this description for
// QaTestItem. Both the field list and the record are static, so the returned reference stays valid
// after the call. The strings are the JSON keys that the canned replies below must use.
const types::json::Record& describe(const QaTestItem*) {
  namespace j = types::json;
  static constexpr j::Field fields[] = {j::field<&QaTestItem::id>("id"), j::field<&QaTestItem::title>("title")};
  static constexpr j::Record record{"QaTestItem", fields};
  return record;
}

// Takes the parsed value without checking for failure, so pass only well-formed ids. The round
// trip at the end also feeds it an id made by the store, which therefore has to be a UUID.
types::Uuid qa_uuid(std::string_view text) { return types::Uuid::parse(text).value(); }

// Sets the question and leaves the other members at their defaults, which is what makes the
// one-member body expected in BodiesAsSent possible.
client::QaAskRequest ask(std::string question) {
  client::QaAskRequest r;
  r.question = std::move(question);
  return r;
}

class QaCallsTest : public ClientFixture {};

TEST_F(QaCallsTest, SearchAndListQueries) {
  EXPECT_EQ(client::qa_search_path({}), "/qa_agent/search");
  EXPECT_EQ(client::qa_list_kb_path({}), "/qa_agent/kb");

  // Text that is set but empty is dropped like text that was never set. The space becomes %20 and
  // the ampersand %26; unescaped, the ampersand would end q and start a parameter named c.
  client::QaSearchQuery s;
  s.q = "a b&c";
  s.tag = "";
  s.session_id = "";
  EXPECT_EQ(client::qa_search_path(s), "/qa_agent/search?q=a%20b%26c");
  // With q emptied too, no parameter is left, and the path must then end without a question mark.
  s.q = "";
  EXPECT_EQ(client::qa_search_path(s), "/qa_agent/search");

  // The members are assigned out of order on purpose: per_page is set first yet is expected last.
  // The path builder fixes the parameter order, not the caller. The slash in "t/1" must also be
  // escaped, to %2F.
  s = {};
  s.per_page = 5;
  s.tag = "t/1";
  s.asked_by_user_id = qa_uuid(kQaItem);
  s.session_id = "s 1";
  s.project_id = qa_uuid(kQaProject);
  s.workspace_id = qa_uuid(kQaWorkspace);
  s.q = "why";
  s.page = 2;
  EXPECT_EQ(client::qa_search_path(s), "/qa_agent/search?q=why&workspace_id=" + std::string(kQaWorkspace) +
                                           "&project_id=" + std::string(kQaProject) + "&session_id=s%201" +
                                           "&asked_by_user_id=" + std::string(kQaItem) + "&tag=t%2F1&page=2&per_page=5");

  client::QaKbListQuery k;
  k.workspace_id = qa_uuid(kQaWorkspace);
  k.kind = "faq";
  k.page = 2;
  EXPECT_EQ(client::qa_list_kb_path(k), "/qa_agent/kb?workspace_id=" + std::string(kQaWorkspace) + "&kind=faq&page=2");
  // The second query sets members the first one left out, and its empty tag is dropped again.
  // Since project_id and kind are never set together here, their order relative to each other is
  // not pinned.
  k = {};
  k.per_page = 10;
  k.created_by = qa_uuid(kQaItem);
  k.q = "x y";
  k.tag = "";
  k.project_id = qa_uuid(kQaProject);
  EXPECT_EQ(client::qa_list_kb_path(k), "/qa_agent/kb?project_id=" + std::string(kQaProject) +
                                            "&q=x%20y&created_by=" + std::string(kQaItem) + "&per_page=10");
}

TEST_F(QaCallsTest, BodiesAsSent) {
  // One reply serves all three ask calls, because this test compares what was sent. It still has
  // to decode, or the ok() checks would fail before the bodies are looked at.
  fake.route("POST", "/api/v1/qa_agent/ask", replies::json(R"({"question_id":")" + std::string(kQaItem) +
                                                           R"(","answer_id":")" + std::string(kQaAnswer) +
                                                           R"(","answer_text":"yes","model_name":"m",)"
                                                           R"("embed_latency_ms":1,"search_latency_ms":2,)"
                                                           R"("friendli_latency_ms":3,"total_latency_ms":6})"));
  fake.route("POST", "/api/v1/qa_agent/kb", replies::json(R"({"id":"k1","title":"T"})"));
  fake.route("PATCH", "/api/v1/qa_agent/kb/:id", replies::json(R"({"id":"k1","title":"T2"})"));
  fake.route("POST", "/api/v1/qa_agent/feedback",
             replies::json(R"({"answer_id":")" + std::string(kQaAnswer) +
                           R"(","feedback_score":-1,"updated_at":"2026-01-02T03:04:05Z"})"));
  auto c = make_client();

  // The fake logs requests in call order and the checks further down go by index, so a call added
  // or moved here shifts the numbers: three asks are 0 to 2, create is 3, update 4, feedback 5.
  ASSERT_TRUE(client::qa_ask(c, ask("why?")).ok());
  client::QaAskRequest full;
  full.question = "q";
  full.workspace_id = qa_uuid(kQaWorkspace);
  full.max_tokens = 300;
  // A float holds 0.7 only approximately, and widened to double it would print as
  // 0.699999988079071. The body must still read 0.7, so the number has to be written from its
  // float value.
  full.temperature = 0.7F;
  full.tags = std::vector<std::string>{"a"};
  full.scope_summary = "s";
  ASSERT_TRUE(client::qa_ask(c, full).ok());
  full = ask("q");
  // JSON has no NaN. The member was set, so it is sent as null instead of being left out, which
  // sent[2] confirms.
  full.temperature = std::numeric_limits<float>::quiet_NaN();
  ASSERT_TRUE(client::qa_ask(c, full).ok());

  // The initialiser is positional and follows the member order: title, content, kind, workspace,
  // two unset optionals, metadata. The two unset ones must not show up in the body, not even as
  // null.
  client::QaKbCreateRequest create{"T",
                                   "body",
                                   "faq",
                                   qa_uuid(kQaWorkspace),
                                   std::nullopt,
                                   std::nullopt,
                                   types::JsonValue(json::parse(R"({"k":1})"))};
  auto created = client::qa_create_kb<QaTestItem>(c, create);
  ASSERT_TRUE(created.ok()) << types::to_string(created.error());
  EXPECT_EQ(created->title, "T");
  // An update with nothing set must still send an empty JSON object, not an empty body; sent[4]
  // checks this.
  auto updated = client::qa_update_kb<QaTestItem>(c, qa_uuid(kQaItem), {});
  ASSERT_TRUE(updated.ok()) << types::to_string(updated.error());
  EXPECT_EQ(updated->title, "T2");

  // A negative score shows that the sign survives both in the request and in the decoded reply.
  auto feedback = client::qa_feedback(c, qa_uuid(kQaAnswer), -1);
  ASSERT_TRUE(feedback.ok()) << types::to_string(feedback.error());
  EXPECT_EQ(feedback->feedback_score, -1);

  // The size is asserted before any indexing, because reading past the end of the vector would be
  // undefined behaviour.
  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 6u);
  EXPECT_EQ(sent[0].body, R"({"question":"why?"})");
  EXPECT_EQ(sent[1].body, R"({"question":"q","workspace_id":")" + std::string(kQaWorkspace) +
                              R"(","max_tokens":300,"temperature":0.7,"tags":["a"],"scope_summary":"s"})");
  EXPECT_EQ(sent[2].body, R"({"question":"q","temperature":null})");
  EXPECT_EQ(sent[3].body, R"({"title":"T","content":"body","kind":"faq","workspace_id":")" +
                              std::string(kQaWorkspace) + R"(","metadata":{"k":1}})");
  EXPECT_EQ(sent[4].method, "PATCH");
  EXPECT_EQ(sent[4].path, "/api/v1/qa_agent/kb/" + std::string(kQaItem));
  EXPECT_EQ(sent[4].body, "{}");
  // The request calls the value "score" while the reply calls it "feedback_score", so the two
  // shapes cannot share one set of names.
  EXPECT_EQ(sent[5].body, R"({"answer_id":")" + std::string(kQaAnswer) + R"(","score":-1})");
}

TEST_F(QaCallsTest, AskReplyDefaultsAndRequiredFields) {
  // This fragment ends with a comma and the latency fragment does not, so the replies below can be
  // joined from them and remain valid JSON apart from the member each one leaves out.
  const std::string ids = R"("question_id":")" + std::string(kQaItem) + R"(","answer_id":")" +
                          std::string(kQaAnswer) + R"(",)";
  const std::string latencies = R"("embed_latency_ms":1,"search_latency_ms":2,"friendli_latency_ms":3,"total_latency_ms":6)";
  // The replies are handed out one per call. The first is complete, with an unknown member and a
  // null confidence added; the second lacks model_name; the third lacks total_latency_ms.
  fake.route("POST", "/api/v1/qa_agent/ask",
             std::vector<Reply>{replies::json("{" + ids + R"("answer_text":"a","model_name":"m",)" + latencies +
                                              R"(,"unknown":true,"confidence":null})"),
                                replies::json("{" + ids + R"("answer_text":"a",)" + latencies + "}"),
                                replies::json("{" + ids + R"("answer_text":"a","model_name":"m","embed_latency_ms":1,)"
                                                          R"("search_latency_ms":2,"friendli_latency_ms":3})")});
  auto c = make_client();
  auto ok = client::qa_ask(c, ask("q"));
  ASSERT_TRUE(ok.ok()) << types::to_string(ok.error());
  // The reply names neither count, nor cached, nor source_refs, so these take their defaults: 0,
  // 0, false and JSON null. The explicit null for confidence reads as no value, and the unknown
  // member is ignored.
  EXPECT_EQ(ok->tier1_count, 0u);
  EXPECT_EQ(ok->tier2_count, 0u);
  EXPECT_FALSE(ok->cached);
  EXPECT_FALSE(ok->confidence.has_value());
  EXPECT_TRUE(ok->source_refs.get().is_null());
  EXPECT_EQ(ok->total_latency_ms, 6);

  // The order of names must match the order of the remaining replies, since each pass consumes the
  // next one. Swapping them would look for total_latency_ms in an error about model_name.
  for (std::string_view missing : {"model_name", "total_latency_ms"}) {
    auto r = client::qa_ask(c, ask("q"));
    ASSERT_FALSE(r.ok()) << missing;
    EXPECT_EQ(r.error().kind(), types::ClientErrorKind::Serialization) << missing;
    // The error text has to contain the missing member's name, so that a failed decode can be
    // traced to its cause.
    EXPECT_NE(types::to_string(r.error()).find(missing), std::string::npos) << types::to_string(r.error());
  }
}

TEST_F(QaCallsTest, EmptyRepliesFailExceptForDelete) {
  // One route answers every method and path below qa_agent with an empty body, so the differing
  // outcomes below come from the calls themselves.
  fake.route("*", "/api/v1/qa_agent/*", replies::json(""));
  auto c = make_client();
  auto search = client::qa_search<QaTestItem, QaTestItem>(c, {});
  ASSERT_FALSE(search.ok());
  EXPECT_EQ(search.error().kind(), types::ClientErrorKind::Serialization);
  auto list = client::qa_list_kb<QaTestItem>(c, {});
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error().kind(), types::ClientErrorKind::Serialization);
  auto item = client::qa_get_kb<QaTestItem>(c, qa_uuid(kQaItem));
  ASSERT_FALSE(item.ok());
  EXPECT_EQ(item.error().kind(), types::ClientErrorKind::Serialization);
  auto feedback = client::qa_feedback(c, qa_uuid(kQaAnswer), 1);
  ASSERT_FALSE(feedback.ok());
  EXPECT_EQ(feedback.error().kind(), types::ClientErrorKind::Serialization);

  // Delete accepts the empty body and hands back an empty object, so its caller does not get a
  // null value.
  auto deleted = client::qa_delete_kb(c, qa_uuid(kQaItem));
  ASSERT_TRUE(deleted.ok()) << types::to_string(deleted.error());
  EXPECT_EQ(deleted->get(), json::object());
  EXPECT_EQ(fake.requests().back().method, "DELETE");
  EXPECT_EQ(fake.requests().back().path, "/api/v1/qa_agent/kb/" + std::string(kQaItem));
}

TEST_F(QaCallsTest, PagesDecodeTheirItemsAndRequireAllFourMembers) {
  // Search takes two record types, one for the question and one for its answers. The distinct ids
  // and titles show that each part of a hit is read from its own place.
  fake.route("GET", "/api/v1/qa_agent/search",
             replies::json(R"({"items":[{"question":{"id":"q1","title":"Q"},"answers":[{"id":"a1","title":"A"}]}],)"
                           R"("total":1,"page":1,"per_page":20})"));
  // The item list is empty, so the failure checked below can come only from the absent per_page
  // and not from decoding an item.
  fake.route("GET", "/api/v1/qa_agent/kb", replies::json(R"({"items":[],"total":0,"page":1})"));
  auto c = make_client();
  auto hits = client::qa_search<QaTestItem, QaTestItem>(c, {});
  ASSERT_TRUE(hits.ok()) << types::to_string(hits.error());
  ASSERT_EQ(hits->items.size(), 1u);
  EXPECT_EQ(hits->items[0].question.title, "Q");
  EXPECT_EQ(hits->items[0].answers.at(0).id, "a1");
  EXPECT_EQ(hits->per_page, 20);

  auto list = client::qa_list_kb<QaTestItem>(c, {});
  ASSERT_FALSE(list.ok());
  EXPECT_NE(types::to_string(list.error()).find("per_page"), std::string::npos) << types::to_string(list.error());
}

TEST_F(QaCallsTest, RefreshOn403AndWorkspaceHeader) {
  // The first reply refuses and the second succeeds, so a single client call has to send twice for
  // the item to arrive.
  fake.route("GET", "/api/v1/qa_agent/kb/:id",
             std::vector<Reply>{replies::error(403, "stale session"), replies::json(R"({"id":"k","title":"t"})")});
  auto cfg = config();
  // The default workspace is given the project id's text, so that the header value reveals its
  // source: the configuration here, the query's own workspace in the later search.
  cfg.default_workspace_id = std::string(kQaProject);
  auto c = make_client(cfg);
  int refreshed = 0;
  // The increment comes before the comparison, so the hook returns true whenever it runs and also
  // counts its runs. The count of 1 shows that one refusal leads to one refresh.
  c.set_session_refresh_hook(client::SessionRefreshHook([&] { return ++refreshed > 0; }));
  auto item = client::qa_get_kb<QaTestItem>(c, qa_uuid(kQaItem));
  ASSERT_TRUE(item.ok()) << types::to_string(item.error());
  EXPECT_EQ(refreshed, 1);

  fake.route("GET", "/api/v1/qa_agent/search", replies::json(R"({"items":[],"total":0,"page":1,"per_page":1})"));
  client::QaSearchQuery s;
  s.workspace_id = qa_uuid(kQaWorkspace);
  ASSERT_TRUE((client::qa_search<QaTestItem, QaTestItem>(c, s)).ok());

  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 3u);
  // Index 1 is the request repeated after the refresh, so this also shows that the workspace
  // header is put on the second send. Index 2 is the search, whose own workspace replaces the
  // configured one.
  EXPECT_EQ(sent[1].header("X-Workspace-Id"), std::optional<std::string>(std::string(kQaProject)));
  EXPECT_EQ(sent[2].header("X-Workspace-Id"), std::optional<std::string>(std::string(kQaWorkspace)));
}


TEST_F(QaCallsTest, KnowledgeBaseRoundTripOnTheStore) {
  // The returned handle is kept so that the test can look at the stored items directly, apart from
  // what the client decodes.
  auto kb = QaKbStore::install(fake);
  auto c = make_client();
  client::QaKbCreateRequest guard{
      "No force pushes", "Use --force-with-lease",        "guardrail", qa_uuid(kQaWorkspace),
      std::nullopt,      std::vector<std::string>{"git"}, std::nullopt};
  auto created = client::qa_create_kb<QaTestItem>(c, guard);
  ASSERT_TRUE(created.ok()) << types::to_string(created.error());
  // The second item differs in kind, giving the filter below something to leave out. Without it a
  // list that ignored the kind would pass as well.
  client::QaKbCreateRequest faq{"Where are logs?",     "In /var/log", "faq",
                                qa_uuid(kQaWorkspace), std::nullopt,  std::nullopt,
                                std::nullopt};
  ASSERT_TRUE(client::qa_create_kb<QaTestItem>(c, faq).ok());

  client::QaKbListQuery q;
  q.workspace_id = qa_uuid(kQaWorkspace);
  q.kind = "guardrail";
  auto listed = client::qa_list_kb<QaTestItem>(c, q);
  ASSERT_TRUE(listed.ok()) << types::to_string(listed.error());
  ASSERT_EQ(listed->items.size(), 1u);
  EXPECT_EQ(listed->items[0].title, "No force pushes");
  EXPECT_EQ(listed->total, 1);

  const auto id = qa_uuid(created->id);
  // Only the title is set. The store's content is compared afterwards to show that an omitted
  // member leaves the stored value alone.
  client::QaKbUpdateRequest change;
  change.title = "Never force push";
  auto updated = client::qa_update_kb<QaTestItem>(c, id, change);
  ASSERT_TRUE(updated.ok()) << types::to_string(updated.error());
  EXPECT_EQ(client::qa_get_kb<QaTestItem>(c, id)->title, "Never force push");
  EXPECT_EQ(kb->items().at(0)["content"], "Use --force-with-lease");

  ASSERT_TRUE(client::qa_delete_kb(c, id).ok());
  auto gone = client::qa_get_kb<QaTestItem>(c, id);
  ASSERT_FALSE(gone.ok());
  // The typed getter returns null for another kind of error, so it is checked before the status is
  // read through it.
  ASSERT_NE(gone.error().get<types::ClientError::Http>(), nullptr);
  EXPECT_EQ(gone.error().get<types::ClientError::Http>()->status, 404);
  // The other item must survive, which shows that the delete removed the named item and not the
  // whole list.
  EXPECT_EQ(kb->items().size(), 1u);
}

}  // namespace
}  // namespace qx::testing
