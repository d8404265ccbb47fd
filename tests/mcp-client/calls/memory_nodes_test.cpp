// Memory node calls against the fake service: paths and queries, update and
// create bodies, the cache sweep after writes, and the supersede chain.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "mcp-client/calls/memory_nodes.hpp"
#include "mcp-client/client_fixture.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-client/response_cache.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::testing::calls_memory_nodes {
namespace {

using client::CreateNodeRequest;
using client::MemoryItemUpdate;
using client::NodeListFilter;
using nlohmann::json;
using types::ClientErrorKind;
using types::Uuid;

// Used as the configured default workspace, while kOtherWs is only passed in a request. The two
// ids differ, so a path or body shows which source the client took the workspace from.
constexpr std::string_view kWs = "3c8d2e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f";
constexpr std::string_view kOtherWs = "7a7d2e4f-5a6b-4c7d-8e9f-0a1b2c3d4e50";
constexpr std::string_view kProject = "0b5f3c1e-2a4d-4f6b-8c9e-1d2f3a4b5c6d";
constexpr std::string_view kNode = "11111111-2222-4333-8444-555555555555";
constexpr std::string_view kNewNode = "99999999-2222-4333-8444-555555555555";

// Takes the parsed value with no check of its own, so it is meant for the well-formed constants
// above. Strings that must fail to parse, such as "ws-1", are put into raw replies instead.
Uuid uuid(std::string_view text) { return Uuid::parse(text).value(); }

class MemoryNodeCallsTest : public ClientFixture {
 protected:
  // Sets a default only when its flag is true; otherwise the field stays as config() gave it. The
  // cases without a workspace count on config() leaving that field unset.
  client::McpClient client_with_defaults(bool workspace, bool project) {
    auto c = config();
    if (workspace) c.default_workspace_id = std::string(kWs);
    if (project) c.default_project_id = std::string(kProject);
    return make_client(c);
  }

  // A memory-search answer cached for some caller, to see whether a write
  // swept it.
  static std::string seed_memory_search(client::McpClient& c) {
    // The entry is keyed to the caller "someone", while the writes in these tests run under the
    // local-process credential. A write therefore has to remove an entry that was stored under
    // another name.
    const std::string key =
        client::response_cache_key(client::cache_kind::MEMORY_SEARCH, "someone", {});
    // The value 1 is arbitrary, since the tests only look at whether the entry is there. Five
    // minutes is far longer than a test runs, so a missing entry was swept and did not expire.
    c.cache().insert(key, json(1), std::chrono::seconds(300));
    return key;
  }

  // The client call has to happen inside the passed callable, because that is what runs under the
  // credential. Its result is handed back, so the assertions can stay outside.
  template <class F>
  static auto as_local_caller(F&& work) {
    return client::with_request_credential(client::RequestAuth::local_process(),
                                           std::forward<F>(work));
  }

  // The index counts from the last clear_requests(). A missing request makes at() throw and a body
  // that is not JSON makes parse() throw, so either one fails the test instead of giving an empty
  // value.
  json body_of(std::size_t index = 0) const { return json::parse(fake.requests().at(index).body); }
};

TEST_F(MemoryNodeCallsTest, ListingPathAndQuery) {
  // The :ws segment stands for whichever workspace id is in the path, so one route answers for
  // both ids. The target comparison in the loop then tells them apart.
  fake.route("GET", "/api/v1/memory/nodes/workspace/:ws", replies::json(R"({"items":[]})"));
  struct Case {
    bool default_workspace;
    bool default_project;
    NodeListFilter filter;
    std::string target;
  };
  const std::string base = "/api/v1/memory/nodes/workspace/" + std::string(kWs);
  // Parameters are expected in the order project_id, node_type, limit, and unset ones are left
  // out. Set but empty or zero values are still sent: an empty type with limit 0 gives
  // "?node_type=&limit=0". Values are percent-encoded byte by byte, so "a&b c" becomes "a%26b%20c"
  // with %20 for the space, the slash becomes %2F while dots stay, and the two bytes of the
  // accented letter become %C3%A9.
  const Case cases[] = {
      {true, false, {}, base},
      {true, false, {.limit = 20}, base + "?limit=20"},
      {true,
       true,
       {.node_type = "fact", .limit = 5},
       base + "?project_id=" + std::string(kProject) + "&node_type=fact&limit=5"},
      {true, false, {.node_type = "a&b c"}, base + "?node_type=a%26b%20c"},
      {true, false, {.node_type = "x=/..\xC3\xA9"}, base + "?node_type=x%3D%2F..%C3%A9"},
      {true, false, {.node_type = "", .limit = 0}, base + "?node_type=&limit=0"},
      {true, false, {.limit = -3}, base + "?limit=-3"},
      // A given workspace wins over the configured one; the configured
      // project still fills in.
      {true,
       true,
       {.workspace_id = uuid(kOtherWs)},
       "/api/v1/memory/nodes/workspace/" + std::string(kOtherWs) +
           "?project_id=" + std::string(kProject)},
      {false,
       false,
       {.workspace_id = uuid(kWs), .project_id = uuid(kProject)},
       base + "?project_id=" + std::string(kProject)},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.target);
    // The fake keeps its record across cases. Without this the count of one would fail from the
    // second case on, and requests()[0] would still be the first case's request.
    fake.clear_requests();
    auto c = client_with_defaults(k.default_workspace, k.default_project);
    auto listed = client::client_list_nodes(c, k.filter);
    // An ASSERT leaves the whole test, so a failure here also skips the remaining cases. It has to
    // come before listed->get(), which needs a successful result.
    ASSERT_TRUE(listed.ok()) << types::to_string(listed.error());
    EXPECT_EQ(listed->get(), json::parse(R"({"items":[]})"));
    ASSERT_EQ(fake.request_count(), 1u);
    EXPECT_EQ(fake.requests()[0].method, "GET");
    EXPECT_EQ(fake.requests()[0].target, k.target);
  }
}

TEST_F(MemoryNodeCallsTest, ListingWithoutAnyWorkspaceSendsNothing) {
  // A default project is configured, which shows that a project alone does not stand in for a
  // workspace. No route is set up, as the call has to fail before it reaches the service.
  auto c = client_with_defaults(false, true);
  auto listed = client::client_list_nodes(c, {.node_type = "fact"});
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(types::to_string(listed.error()),
            "Validation error: workspace_id is required for listing memory nodes");
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(MemoryNodeCallsTest, UpdateBodyCarriesOnlyWhatIsSet) {
  // The reply carries its record inside a wrapper, while the result below is compared with the
  // bare {"id":"n"}, so the client has to unwrap it.
  fake.route("PUT", "/api/v1/memory/nodes/:id", replies::data_wrapped(R"({"id":"n"})"));
  struct Case {
    MemoryItemUpdate update;
    std::string body;
  };
  // An unset field is left out, but an explicit JSON null or an empty string is sent as given; an
  // update with no fields set still goes out as "{}". Bodies are compared as text, so member order
  // counts: the last case sets title first, yet content, metadata, title is expected.
  const Case cases[] = {
      {{.content = "new text"}, R"({"content":"new text"})"},
      {{}, "{}"},
      {{.metadata = types::JsonValue(json(nullptr))}, R"({"metadata":null})"},
      {{.title = ""}, R"({"title":""})"},
      {{.title = "T", .content = "C", .metadata = types::JsonValue(json::array({1, "x"}))},
       R"({"content":"C","metadata":[1,"x"],"title":"T"})"},
  };
  auto c = make_client();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.body);
    fake.clear_requests();
    auto updated = client::client_update_node(c, uuid(kNode), k.update);
    ASSERT_TRUE(updated.ok()) << types::to_string(updated.error());
    EXPECT_EQ(updated->get(), json::parse(R"({"id":"n"})"));
    ASSERT_EQ(fake.request_count(), 1u);
    const auto seen = fake.requests()[0];
    EXPECT_EQ(seen.method, "PUT");
    EXPECT_EQ(seen.target, "/api/v1/memory/nodes/" + std::string(kNode));
    EXPECT_EQ(seen.body, k.body);
  }
}

TEST_F(MemoryNodeCallsTest, WritesSweepTheMemoryCachesOnlyOnSuccess) {
  struct Case {
    const char* name;
    Reply reply;
    bool ok;
  };
  const std::string path = "/api/v1/memory/nodes/" + std::string(kNode);
  auto c = make_client();
  // Wrapping the verb in std::string compares its text; == on the bare pointers would compare
  // addresses. Both branches must yield the same result type for the conditional to compile.
  const auto run = [&](const char* verb) {
    return as_local_caller([&] {
      return std::string(verb) == "PUT" ? client::client_update_node(c, uuid(kNode), {.title = "t"})
                                        : client::client_delete_node(c, uuid(kNode));
    });
  };
  for (const char* verb : {"PUT", "DELETE"}) {
    SCOPED_TRACE(verb);
    // A 204 is the empty object and still counts as a write.
    fake.route(verb, path, replies::no_content());
    std::string key = seed_memory_search(c);
    auto done = run(verb);
    ASSERT_TRUE(done.ok()) << types::to_string(done.error());
    EXPECT_EQ(done->get(), json::object());
    EXPECT_FALSE(client::response_cache_get(c.cache(), key).has_value());

    // Registering the same verb and path again has to replace the earlier 204 reply, otherwise the
    // second half of the loop would see another success.
    fake.route(verb, path, replies::error(404, "no such node"));
    // The successful write has just removed the entry, so it must be put back. Without this the
    // last check would fail even if the refused write left the cache alone.
    key = seed_memory_search(c);
    auto failed = run(verb);
    ASSERT_FALSE(failed.ok());
    // get() gives a null pointer when the error is of another kind, so this check must stop the
    // test before the next line dereferences it.
    ASSERT_NE(failed.error().get<types::ClientError::Http>(), nullptr);
    EXPECT_EQ(failed.error().get<types::ClientError::Http>()->code, types::ApiErrorCode::NotFound);
    EXPECT_TRUE(client::response_cache_get(c.cache(), key).has_value());
  }
}

TEST_F(MemoryNodeCallsTest, CreateBodies) {
  fake.route("POST", "/api/v1/memory/nodes", replies::json(R"({"id":"made"})", 201));
  // The last character takes two bytes, so this is 200 characters but 201 bytes. It lies beyond
  // the 120-character cut, so the summary is plain x's while details must carry the text whole.
  const std::string long_content = std::string(199, 'x') + "\xC3\xA9";  // 200 characters
  struct Case {
    const char* name;
    bool default_workspace;
    bool default_project;
    CreateNodeRequest request;
    json expected;  // without valid_from
  };
  // The summary is the title, or the content when the title is empty; a title of two spaces counts
  // as given. Details appear only when content is set, even if it is empty. Both scope ids are
  // present in each body, as null when unresolved. Unlike in listings, a request that names its
  // workspace does not pick up the configured project, so kOtherWs goes out with a null project.
  // Metadata set on the request does not appear in the expected body.
  const Case cases[] = {
      {"empty title takes the content",
       false,
       false,
       {.node_type = "Fact", .title = "", .content = "abc", .workspace_id = uuid(kWs)},
       {{"node_type", "Fact"},
        {"summary", "abc"},
        {"details", "abc"},
        {"workspace_id", kWs},
        {"project_id", nullptr}}},
      {"no title, no content",
       false,
       false,
       {.node_type = "Lesson", .title = "", .workspace_id = uuid(kWs)},
       {{"node_type", "Lesson"}, {"summary", ""}, {"workspace_id", kWs}, {"project_id", nullptr}}},
      {"blank title is sent as it is, empty content as details",
       false,
       false,
       {.node_type = "Fact", .title = "  ", .content = "", .workspace_id = uuid(kWs)},
       {{"node_type", "Fact"},
        {"summary", "  "},
        {"details", ""},
        {"workspace_id", kWs},
        {"project_id", nullptr}}},
      {"a given workspace takes no configured project",
       true,
       true,
       {.node_type = "Fact", .title = "T", .workspace_id = uuid(kOtherWs)},
       {{"node_type", "Fact"},
        {"summary", "T"},
        {"workspace_id", kOtherWs},
        {"project_id", nullptr}}},
      {"no scope given: both defaults",
       true,
       true,
       {.node_type = "Fact", .title = "T"},
       {{"node_type", "Fact"}, {"summary", "T"}, {"workspace_id", kWs}, {"project_id", kProject}}},
      {"nothing configured: nulls",
       false,
       false,
       {.node_type = "Fact", .title = "T", .metadata = types::JsonValue(json{{"k", 1}})},
       {{"node_type", "Fact"},
        {"summary", "T"},
        {"workspace_id", nullptr},
        {"project_id", nullptr}}},
      {"summary cut at 120 characters",
       false,
       false,
       {.node_type = "Fact", .title = "", .content = long_content, .workspace_id = uuid(kWs)},
       {{"node_type", "Fact"},
        {"summary", std::string(120, 'x')},
        {"details", long_content},
        {"workspace_id", kWs},
        {"project_id", nullptr}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    fake.clear_requests();
    auto c = client_with_defaults(k.default_workspace, k.default_project);
    auto made = client::create_memory_node(c, k.request);
    ASSERT_TRUE(made.ok()) << types::to_string(made.error());
    EXPECT_EQ(made->get(), json::parse(R"({"id":"made"})"));
    ASSERT_EQ(fake.request_count(), 1u);
    EXPECT_EQ(fake.requests()[0].method, "POST");
    EXPECT_EQ(fake.requests()[0].target, "/api/v1/memory/nodes");
    // This json type keeps object members sorted by name, so dumping the parsed body again matches
    // the sent text only if that was sorted and compact too.
    json body = body_of();
    // Members go out in byte order of their names.
    EXPECT_EQ(fake.requests()[0].body, body.dump());
    // Must come before the indexing below: on a non-const object, operator[] would insert a null
    // for a missing member, and turning that into a string would throw.
    ASSERT_TRUE(body.contains("valid_from"));
    const std::string valid_from = body["valid_from"];
    // RFC 3339 also allows a trailing Z for UTC, so the parse check alone would let it through.
    // This one pins the numeric offset form.
    EXPECT_TRUE(valid_from.ends_with("+00:00")) << valid_from;
    EXPECT_TRUE(types::Timestamp::parse_rfc3339(valid_from).ok()) << valid_from;
    // The timestamp is not part of the case table, so it is checked for form only and removed
    // before the exact comparison.
    body.erase("valid_from");
    EXPECT_EQ(body, k.expected);
  }
}

TEST_F(MemoryNodeCallsTest, CreateFailureLeavesTheCaches) {
  fake.route("POST", "/api/v1/memory/nodes", replies::error(400, "bad node"));
  auto c = make_client();
  // Seeded once for both halves of the test. The refused create must leave this entry in place,
  // and the later successful one must then remove the very same entry.
  const std::string key = seed_memory_search(c);
  auto made = as_local_caller([&] {
    return client::create_memory_node(
        c, {.node_type = "Fact", .title = "T", .workspace_id = uuid(kWs)});
  });
  ASSERT_FALSE(made.ok());
  EXPECT_TRUE(client::response_cache_get(c.cache(), key).has_value());

  fake.route("POST", "/api/v1/memory/nodes", replies::json(R"({"id":"made"})"));
  made = as_local_caller([&] {
    return client::create_memory_node(
        c, {.node_type = "Fact", .title = "T", .workspace_id = uuid(kWs)});
  });
  ASSERT_TRUE(made.ok());
  EXPECT_FALSE(client::response_cache_get(c.cache(), key).has_value());
}

class NodeSupersedeTest : public MemoryNodeCallsTest {
 protected:
  const std::string old_path = "/api/v1/memory/nodes/" + std::string(kNode);

  // Sets the reply for reading the node being superseded. Calling it again swaps the record, which
  // the table of failures does for each case.
  void old_node(std::string record) {
    fake.route("GET", old_path, replies::json(std::move(record)));
  }
  // Gives one "METHOD target" string per request in order of arrival since the last clear, so a
  // single comparison checks which calls were made, their order and that there were no extra ones.
  std::vector<std::string> traffic() const {
    std::vector<std::string> out;
    for (const auto& r : fake.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
};

TEST_F(NodeSupersedeTest, CreatesTheSuccessorInTheOldScopeAndLinksIt) {
  // The old record comes inside a "data" wrapper here and bare in the next test; both forms have
  // to be understood. The client has no configured defaults, so the successor's workspace and
  // project can only come from this record.
  old_node(R"({"data":{"id":")" + std::string(kNode) + R"(","workspace_id":")" + std::string(kWs) +
           R"(","project_id":")" + std::string(kProject) +
           R"(","node_type":"Decision","summary":"Use Postgres"}})");
  // The create answer wraps its record once more.
  fake.route("POST", "/api/v1/memory/nodes",
             replies::json(R"({"data":{"data":{"id":")" + std::string(kNewNode) + R"("}}})"));
  fake.route("POST", old_path + "/supersede", replies::json(R"({"ok":true})"));
  auto c = make_client();
  // The text "Use SQLite" becomes the successor's details, while its type and summary are carried
  // over from the old node. The last argument, "cheaper", shows up in neither of the POST bodies
  // expected below.
  auto done = client::client_supersede_node(c, uuid(kNode), "Use SQLite", std::string("cheaper"));
  ASSERT_TRUE(done.ok()) << types::to_string(done.error());
  EXPECT_EQ(done->get().dump(), R"({"new_node_id":")" + std::string(kNewNode) +
                                    R"(","old_node_id":")" + std::string(kNode) +
                                    R"(","status":"superseded"})");
  // The order follows from the data: the read supplies the scope and type for the create, and the
  // create supplies the id that the link request sends.
  EXPECT_EQ(traffic(), (std::vector<std::string>{"GET " + old_path, "POST /api/v1/memory/nodes",
                                                 "POST " + old_path + "/supersede"}));
  // Index 1 is the create, as the read of the old node is request 0.
  json created = body_of(1);
  created.erase("valid_from");
  EXPECT_EQ(created, (json{{"node_type", "Decision"},
                           {"summary", "Use Postgres"},
                           {"details", "Use SQLite"},
                           {"workspace_id", kWs},
                           {"project_id", kProject}}));
  EXPECT_EQ(fake.requests()[2].body, R"({"superseded_by":")" + std::string(kNewNode) + R"("})");
}

TEST_F(NodeSupersedeTest, OldNodeWithoutTypeOrSummaryGetsTheDefaults) {
  // A numeric node_type counts as absent, and so does a project_id that is not a UUID, which ends
  // up as null. A bad workspace_id is treated more strictly and fails the call, as the cases in
  // the Failures test show.
  old_node(R"({"workspace_id":")" + std::string(kWs) +
           R"(","project_id":"not-a-uuid","node_type":7})");
  fake.route("POST", "/api/v1/memory/nodes", replies::json(R"({"id":"n2"})"));
  // An empty 204 answer to the link request still counts as success.
  fake.route("POST", old_path + "/supersede", replies::no_content());
  auto c = make_client();
  auto done = client::client_supersede_node(c, uuid(kNode), "body", std::nullopt);
  ASSERT_TRUE(done.ok()) << types::to_string(done.error());
  // The new id only has to be a string: "n2" is not a UUID and is still passed through.
  EXPECT_EQ(done->get()["new_node_id"], "n2");
  json created = body_of(1);
  EXPECT_EQ(created["node_type"], "Note");
  EXPECT_EQ(created["summary"], "Superseded node");
  EXPECT_EQ(created["project_id"], nullptr);
}

TEST_F(NodeSupersedeTest, Failures) {
  // One client serves all the cases, and each case expects its own GET for the same node id. The
  // old node must therefore be read from the service each time, not answered from an earlier read.
  auto c = make_client();
  struct Case {
    const char* name;
    std::string old_record;
    Reply create;
    Reply link;
    // An empty message means that only the error kind is checked, which is used for the case where
    // the service itself refuses the create.
    std::string message;
    std::vector<std::string> traffic;
  };
  // The smallest old record that gets past the first step: a valid workspace and nothing else.
  const std::string ok_old = R"({"workspace_id":")" + std::string(kWs) + R"("})";
  // The traffic column shows where the chain stops. Without a usable workspace it ends after the
  // read, and without a usable new id it ends after the create, so no link request is sent in any
  // of these cases. The id 42 is refused because it is a number, although the create itself was
  // answered with success.
  const Case cases[] = {
      {"old node without a workspace",
       R"({"node_type":"Fact"})",
       replies::json("{}"),
       replies::json("{}"),
       "Validation error: Failed to load existing node before superseding",
       {"GET " + old_path}},
      {"old workspace not a UUID",
       R"({"workspace_id":"ws-1"})",
       replies::json("{}"),
       replies::json("{}"),
       "Validation error: Failed to load existing node before superseding",
       {"GET " + old_path}},
      {"numeric id in the create answer",
       ok_old,
       replies::json(R"({"id":42})"),
       replies::json("{}"),
       "Validation error: Failed to create replacement node for supersede",
       {"GET " + old_path, "POST /api/v1/memory/nodes"}},
      {"create refused",
       ok_old,
       replies::error(422, "summary too long"),
       replies::json("{}"),
       "",
       {"GET " + old_path, "POST /api/v1/memory/nodes"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    fake.clear_requests();
    old_node(k.old_record);
    // Replies are routed even for steps that must not be reached. A stray call would then show up
    // as an extra entry in traffic().
    fake.route("POST", "/api/v1/memory/nodes", k.create);
    fake.route("POST", old_path + "/supersede", k.link);
    auto done = client::client_supersede_node(c, uuid(kNode), "x", std::nullopt);
    ASSERT_FALSE(done.ok());
    if (!k.message.empty()) {
      EXPECT_EQ(types::to_string(done.error()), k.message);
    } else {
      EXPECT_EQ(done.error().kind(), ClientErrorKind::Http);
    }
    EXPECT_EQ(traffic(), k.traffic);
  }
}

TEST_F(NodeSupersedeTest, FailedLinkKeepsKindAndStatusAndNamesTheSuccessor) {
  old_node(R"({"workspace_id":")" + std::string(kWs) + R"("})");
  fake.route("POST", "/api/v1/memory/nodes",
             replies::json(R"({"id":")" + std::string(kNewNode) + R"("})"));
  // Only the last step fails, so the successor has already been created by then. Its id must
  // appear in the error, since the caller gets no result object to read it from.
  fake.route("POST", old_path + "/supersede", replies::error(409, "already superseded"));
  auto c = make_client();
  auto done = client::client_supersede_node(c, uuid(kNode), "x", std::nullopt);
  ASSERT_FALSE(done.ok());
  const auto* http = done.error().get<types::ClientError::Http>();
  ASSERT_NE(http, nullptr);
  // The link error must come through as the same kind with its 409 intact, so callers can still
  // tell a conflict from other failures after the text is extended.
  EXPECT_EQ(http->status, 409);
  EXPECT_EQ(http->code, types::ApiErrorCode::Conflict);
  // Both texts are searched for as substrings, so the wording around them may change as long as
  // the successor's id and the service's own message stay in.
  EXPECT_NE(http->message.find(kNewNode), std::string::npos) << http->message;
  EXPECT_NE(http->message.find("already superseded"), std::string::npos) << http->message;
}

}  // namespace
}  // namespace qx::testing::calls_memory_nodes
