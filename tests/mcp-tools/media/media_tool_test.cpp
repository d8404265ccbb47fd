// The media tool end to end against the fake service's media store: the
// refusals and their order (nothing sent after one), the scope from the
// arguments, the session and its child projects, one request per action
// (method, raw target), the widening to related projects, and the log
// events of list and search.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fake-service/media_store.hpp"
#include "mcp-session/session_fixture.hpp"
#include "mcp-tools/domains/media/tool.hpp"
#include "mcp-tools/domains/scope/request_log.hpp"
#include "support/captured_log.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

constexpr const char* kMediaWs = "5e5e5e5e-0000-4000-8000-000000000001";
constexpr const char* kMediaOtherWs = "5e5e5e5e-0000-4000-8000-000000000002";
// The tests that bind a project use this one; the two below serve as related projects or as an
// explicit project_id.
constexpr const char* kMediaPj0 = "7a7a7a7a-0000-4000-8000-000000000000";
constexpr const char* kMediaPj1 = "7a7a7a7a-0000-4000-8000-000000000001";
constexpr const char* kMediaPj2 = "7a7a7a7a-0000-4000-8000-000000000002";
// Contains letters as well as digits, so the upper-case spelling sent by some tests really differs
// and proves that ids are normalised.
constexpr const char* kMediaAsset = "c1c1c1c1-0000-4000-8000-0000000000aa";

// Only the lines of the media tool and the scope events: the client core
// writes its own debug lines beside them.
std::vector<std::string> media_log_lines(const qx::testing::CapturedLog& log) {
  std::vector<std::string> out;
  for (const std::string& line : log.lines()) {
    // These lines carry their own tag at the front and are kept whole.
    if (line.starts_with("[media.")) out.push_back(line);
    // The scope helpers' events, after their target.
    if (line.starts_with(std::string(kScopeLogTarget) + " [MCP_")) {
      // Cuts off the target and the space after it, so the kept line begins at "[MCP_" and
      // expectations need not repeat the target.
      out.push_back(line.substr(kScopeLogTarget.size() + 1));
    }
  }
  return out;
}

// Each test arranges the session with bind and relate, runs the tool with call, and then reads two
// sides: the outcome, through text_of, refusal_of and content_of, and the requests the store
// received, through targets.
class MediaToolTest : public qx::testing::SessionFixture {
 protected:
  std::shared_ptr<qx::testing::MediaStore> store = qx::testing::MediaStore::install(fake);

  ToolOutcome call(json arguments) {
    // A new tool for each call, so what carries over between calls lies in the shared client, the
    // session manager and the fake service, not in the tool object.
    auto tool = make_media_tool(MediaToolHandles{api, sessions});
    ToolContext context{.name = "media"};
    return tool->run(std::move(arguments), context);
  }

  // A null project binds the workspace alone; this is how tests reach the state in which the
  // session has no project to fill in.
  void bind(const char* workspace, const char* project) {
    sessions->update_scope(std::string("/work/app"), uuid(workspace),
                           project != nullptr ? std::optional(uuid(project)) : std::nullopt);
  }
  // Each tuple is folder name, project id, kind. The folder name is what target_project is matched
  // against. The id stays plain text and is not checked here, which lets a test plant an entry
  // whose id is no UUID. A repeated name would overwrite the earlier entry.
  void relate(std::vector<std::tuple<std::string, std::string, session::RelationKind>> entries) {
    session::RelationGraph graph;
    for (auto& [key, id, kind] : entries) {
      graph[key] = session::RelationEntry{id, key, "/work/" + key, kind};
    }
    sessions->set_relation_graph(std::move(graph));
  }

  // A failed call yields "failed: " and the error, so a text comparison reports the cause. Only
  // the first content item is read; at(0) throws on an empty list.
  static std::string text_of(const ToolOutcome& outcome) {
    if (!outcome) return "failed: " + types::to_string(outcome.error());
    const auto* text = std::get_if<types::ContentItem::Text>(&outcome->content.at(0).item);
    return text != nullptr ? text->text : std::string("(no text)");
  }
  // Gives "succeeded" when the call was not refused, so a missing refusal appears as a plain text
  // mismatch.
  static std::string refusal_of(const ToolOutcome& outcome) {
    if (outcome) return "succeeded";
    const auto* v = outcome.error().get<types::ClientError::Validation>();
    return v != nullptr ? v->text : types::to_string(outcome.error());
  }
  // Null stands for both a failed call and a success without structured content.
  static json content_of(const ToolOutcome& outcome) {
    if (!outcome || !outcome->structured_content) return nullptr;
    return outcome->structured_content->get();
  }
  // The list covers the whole test in order of arrival, with the query still percent-encoded. Use
  // back() for the latest request, or note the count beforehand to find the first one of a call.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : store->requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
  static std::string content(const char* ws) {
    return std::string("/api/v1/workspaces/") + ws + "/content";
  }
};

TEST_F(MediaToolTest, RefusalsComeFirstAndSendNothing) {
  bind(kMediaWs, nullptr);
  const std::string invalid_tail =
      "'. Use one of: video, audio, image, document. Friendly aliases are supported: "
      "photos/images -> image, docs/PDFs/slides -> document.";
  struct Case {
    const char* name;
    json arguments;
    std::string message;
  };
  // The cases also pin the order of checks. A bad workspace is reported ahead of an unknown
  // action, and a bad content type stops even a delete, which has no use for it. The action is not
  // trimmed, so " list" is unknown and is quoted with its space; target_project is trimmed before
  // it is quoted. An empty start counts as given, so that case fails on the missing end.
  const std::vector<Case> cases = {
      {"missing action", json::object(), "missing field `action`"},
      {"leading space", {{"action", " list"}},
       "Unknown action:  list. Available actions: index, status, search, get_clip, list, delete"},
      {"bad workspace before the unknown action",
       {{"action", "nope"}, {"workspace_id", "not-a-uuid"}}, "Invalid workspace_id"},
      {"bad project", {{"action", "list"}, {"project_id", "x"}}, "Invalid project_id"},
      {"target without a multi-project parent",
       {{"action", "list"}, {"target_project", "  web "}},
       "target_project 'web' requires init from a multi-project parent folder first"},
      {"bad content type fails delete too",
       {{"action", "delete"}, {"content_id", kMediaAsset}, {"content_type", "gifs"}},
       "Invalid content_type 'gifs" + invalid_tail},
      {"second content type bad",
       {{"action", "list"}, {"content_types", json::array({"video", "reel"})}},
       "Invalid content_type 'reel" + invalid_tail},
      {"status without content_id", {{"action", "status"}}, "content_id is required"},
      {"delete with a padded id", {{"action", "delete"}, {"content_id", std::string(" ") + kMediaAsset}},
       "Invalid content_id"},
      {"clip without start", {{"action", "get_clip"}, {"content_id", kMediaAsset}, {"end", "10"}},
       "start is required for get_clip"},
      {"clip without end", {{"action", "get_clip"}, {"content_id", kMediaAsset}, {"start", ""}},
       "end is required for get_clip"},
      {"search without query", {{"action", "search"}}, "query is required for search"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusal_of(call(c.arguments)), c.message) << c.name;
  }
  // Checked once after the loop, which covers all the cases: a single request sent by one of them
  // would fail here.
  EXPECT_TRUE(store->requests().empty());

  // Nobody bound and no default (binding sets the client's default too, so
  // a client and session of their own): refused before anything is sent.
  const client::McpClient unbound = make_client();
  // The manager is built on the unbound client, so neither the session nor the client can supply a
  // workspace.
  auto tool = make_media_tool(MediaToolHandles{unbound, make_manager(unbound)});
  ToolContext context{.name = "media"};
  EXPECT_EQ(refusal_of(tool->run({{"action", "list"}}, context)),
            "workspace_id is required for media operations");
  // The content_id is valid here, so the missing workspace is the only possible cause of the
  // refusal.
  EXPECT_EQ(refusal_of(tool->run({{"action", "status"}, {"content_id", kMediaAsset}}, context)),
            "workspace_id is required for media operations");
  EXPECT_TRUE(store->requests().empty());
}

TEST_F(MediaToolTest, ScopeFromArgumentsSessionAndChildProjects) {
  bind(kMediaWs, kMediaPj0);
  // Two usable children and one whose id is no UUID. The broken one is still offered by name and
  // is refused only once it is chosen.
  relate({{"web", kMediaPj1, session::RelationKind::Child},
          {"api", kMediaPj2, session::RelationKind::Child},
          {"broken", "not-a-uuid", session::RelationKind::Child}});
  struct Case {
    const char* name;
    json arguments;
    std::string target;  // of the one request, or the refusal
  };
  // Workspace and project are filled in separately, so naming another workspace keeps the
  // session's project. An explicit project_id comes first: a valid one leaves target_project
  // unread, even a name that matches nothing, and a bad one is refused although the target would
  // resolve. Folder names are matched trimmed and without regard to case, so " WEB " finds web.
  const std::vector<Case> cases = {
      {"capitals route as list; the session fills both", {{"action", "LIST"}},
       "GET " + content(kMediaWs) + "?project_id=" + kMediaPj0},
      {"blank workspace is absent", {{"action", "list"}, {"workspace_id", "  "}},
       "GET " + content(kMediaWs) + "?project_id=" + kMediaPj0},
      {"explicit workspace keeps the session's project",
       {{"action", "list"}, {"workspace_id", std::string(" ") + kMediaOtherWs + " "}},
       "GET " + content(kMediaOtherWs) + "?project_id=" + kMediaPj0},
      {"child by folder name", {{"action", "list"}, {"target_project", " WEB "}},
       "GET " + content(kMediaWs) + "?project_id=" + kMediaPj1},
      {"a bad project_id is refused, target or not",
       {{"action", "list"}, {"project_id", "7A7A7A7A00004000800000000000000 2"}, {"target_project", "web"}},
       "refused: Invalid project_id"},
      {"project_id in braces, target ignored",
       {{"action", "list"},
        {"project_id", std::string("{") + kMediaPj2 + "}"},
        {"target_project", "nothing-like-it"}},
       "GET " + content(kMediaWs) + "?project_id=" + kMediaPj2},
      {"unknown target lists the children sorted", {{"action", "list"}, {"target_project", "mobile"}},
       "refused: Unknown target_project 'mobile'. Available child projects: api, broken, web"},
      {"child without a usable id", {{"action", "list"}, {"target_project", "broken"}},
       "refused: Resolved child project 'broken' has an invalid project_id"},
  };
  for (const Case& c : cases) {
    const std::size_t before = store->requests().size();
    const ToolOutcome outcome = call(c.arguments);
    if (!outcome) {
      // The target field holds the expected refusal in these cases; the prefix keeps the two
      // meanings apart.
      EXPECT_EQ("refused: " + refusal_of(outcome), c.target) << c.name;
      EXPECT_EQ(store->requests().size(), before) << c.name;
      continue;
    }
    const auto sent = targets();
    // More than one request may follow, because the store is empty and a list without a named
    // project goes on to the related ones. Only the first shows the resolved scope, hence the
    // index before and not back().
    ASSERT_GT(sent.size(), before) << c.name;
    EXPECT_EQ(sent[before], c.target) << c.name;
  }
}

TEST_F(MediaToolTest, OnlyChildProjectsAreOffered) {
  bind(kMediaWs, nullptr);
  // The sibling carries a valid id, so only its kind can keep it from being chosen. It must also
  // stay out of the names offered, whether the caller asked for it or for something unknown.
  relate({{"lib", kMediaPj2, session::RelationKind::Sibling},
          {"web", kMediaPj1, session::RelationKind::Child}});
  EXPECT_EQ(refusal_of(call({{"action", "list"}, {"target_project", "lib"}})),
            "Unknown target_project 'lib'. Available child projects: web");
  EXPECT_EQ(refusal_of(call({{"action", "list"}, {"target_project", "zzz"}})),
            "Unknown target_project 'zzz'. Available child projects: web");
}

TEST_F(MediaToolTest, StatusTexts) {
  bind(kMediaWs, nullptr);
  struct Case {
    const char* name;
    json record;
    std::string first_line;
  };
  // The hints depend on the exact lower-case word: "Indexed" is echoed without one. A record
  // without a status reads "unknown", and an extraction summary is appended after a bar.
  const std::vector<Case> cases = {
      {"processing", {{"status", "processing"}},
       "Media status: processing (still indexing; continue polling status, or use "
       "media(action=\"list\") to view recent uploads)."},
      {"indexed", {{"status", "indexed"}}, "Media status: indexed (ready for media(action=\"search\"))."},
      {"capital Indexed", {{"status", "Indexed"}}, "Media status: Indexed"},
      {"no status", json::object(), "Media status: unknown"},
      {"extraction",
       {{"status", "failed"},
        {"metadata", {{"video_text_extraction", {{"provider", "ocr"}, {"status", "done"}}}}}},
       "Media status: failed | video_text_extraction: provider=ocr, status=done"},
  };
  for (const Case& c : cases) {
    // A copy, since the table is const; the id and file name are added here because each expected
    // item line needs them.
    json record = c.record;
    record["content_id"] = kMediaAsset;
    record["filename"] = "demo.mp4";
    // The record is served directly and has no address of its own, so the tool must ask the second
    // route for one; that is where the use_url line comes from.
    fake.route("GET", "/api/v1/workspaces/:ws/content/:c", qx::testing::replies::json(record.dump()));
    fake.route("GET", "/api/v1/workspaces/:ws/content/:c/download-url",
            qx::testing::replies::json(R"({"download_url":"https://dl.test/x","expires_in_seconds":30})"));
    const ToolOutcome outcome = call({{"action", "STATUS"}, {"content_id", kMediaAsset}});
    // A missing status shows in two ways: the headline says "unknown", while the item line leaves
    // the status part out altogether.
    const std::string status = record.value("status", std::string("unknown"));
    EXPECT_EQ(text_of(outcome),
              c.first_line + "\n1. demo.mp4 (content_id=" + kMediaAsset + ", type=unknown" +
                  (record.contains("status") ? ", status=" + status : std::string()) +
                  ")\n   use_url: https://dl.test/x (expires_in_seconds=30)\n   status_call: "
                  "media(action=\"status\", content_id=\"" + kMediaAsset + "\")")
        << c.name;
    // The structured content is the service's record as it came, without the looked-up address or
    // the defaults used in the text.
    EXPECT_EQ(content_of(outcome), record) << c.name;
  }
}

TEST_F(MediaToolTest, StatusClipAndDeleteOnTheWire) {
  bind(kMediaWs, nullptr);
  // The record has an address, which keeps the status call to a single request and lets back()
  // name it.
  store->seed(kMediaWs, {{"content_id", kMediaAsset}, {"status", "indexed"}, {"url", "https://own.test/a"}});
  const std::string asset = content(kMediaWs) + "/" + kMediaAsset;

  // The id is sent in upper case, but the path must carry the lower-case form.
  ASSERT_TRUE(call({{"action", "status"}, {"content_id", "C1C1C1C1-0000-4000-8000-0000000000AA"}}));
  EXPECT_EQ(targets().back(), "GET " + asset);  // its own address: no lookup

  struct Clip {
    json arguments;
    std::string target;
  };
  // Times become seconds: 1:34 is 60 + 34 = 94, and 1:02:03.5 is 3600 + 120 + 3.5 = 3723.5. Text
  // that is no time drops its parameter without an error, so x and y leave a bare /clip. Negative
  // numbers go through as given, and the output format is percent-encoded so that its & and =
  // cannot start a new parameter.
  const std::vector<Clip> clips = {
      {{{"start", "1:34"}, {"end", "135s"}}, "/clip?start_time=94&end_time=135"},
      {{{"start", "1:02:03.5"}, {"end", "1:02:04"}}, "/clip?start_time=3723.5&end_time=3724"},
      {{{"start", "abc"}, {"end", "10"}}, "/clip?end_time=10"},
      {{{"start", "x"}, {"end", ""}, {"output_format", "raw"}}, "/clip?format=raw"},
      {{{"start", "x"}, {"end", "y"}}, "/clip"},
      {{{"start", "0"}, {"end", "-2.25"}, {"output_format", "a&b=c"}, {"fps", -30}},
       "/clip?start_time=0&end_time=-2.25&format=a%26b%3Dc&fps=-30"},
  };
  for (const Clip& c : clips) {
    json arguments = c.arguments;
    arguments["action"] = "get_clip";
    arguments["content_id"] = kMediaAsset;
    const ToolOutcome outcome = call(arguments);
    EXPECT_EQ(text_of(outcome), "Clip details retrieved.") << c.target;
    // The exact comparison also proves that a dropped parameter leaves no empty name or stray
    // separator behind.
    EXPECT_EQ(targets().back(), "GET " + asset + c.target);
    EXPECT_EQ(content_of(outcome)["content_id"], kMediaAsset);
  }

  // Braces and capitals are accepted here too; both the path and the confirmation use the
  // canonical id, not the text that was sent.
  const ToolOutcome deleted =
      call({{"action", "delete"}, {"content_id", "{C1C1C1C1-0000-4000-8000-0000000000AA}"}});
  EXPECT_EQ(text_of(deleted), std::string("Media ") + kMediaAsset + " deleted.");
  EXPECT_EQ(targets().back(), "DELETE " + asset);
  EXPECT_EQ(content_of(deleted)["deleted"], true);
  // Looks at the store itself, so the deletion is confirmed by its effect and not just by the
  // reply.
  EXPECT_TRUE(store->assets(kMediaWs).empty());

  // A coded refusal of the service comes back unchanged.
  const ToolOutcome gone = call({{"action", "delete"}, {"content_id", kMediaAsset}});
  // The asset was removed just above, so the second delete meets the service's 404. It must arrive
  // as an Http error with its status and code, not as a validation text.
  ASSERT_FALSE(gone);
  const auto* http = gone.error().get<types::ClientError::Http>();
  ASSERT_NE(http, nullptr) << types::to_string(gone.error());
  EXPECT_EQ(http->status, 404);
  EXPECT_EQ(http->code, types::ApiErrorCode::NotFound);
}

TEST_F(MediaToolTest, ListAndSearchParameters) {
  bind(kMediaWs, kMediaPj0);
  // No relations are set in this test, so the empty lists cannot widen and back() is the one
  // request of each call.
  ASSERT_TRUE(call({{"action", "list"},
                    {"content_types", json::array({"photos", "Video", "images"})},
                    {"limit", -5}}));
  // photos and images collapse into one image, and the types are joined by a bare comma. The limit
  // of -5 is passed on without clamping.
  EXPECT_EQ(targets().back(),
            "GET " + content(kMediaWs) + "?content_type=image,video&project_id=" + kMediaPj0 + "&limit=-5");
  // Spaces are sent as %20 and the ampersand as %26, so the query stays one parameter. The
  // explicit project replaces the bound one.
  ASSERT_TRUE(call({{"action", "search"}, {"query", "red car & dog"}, {"project_id", kMediaPj1}}));
  EXPECT_EQ(targets().back(),
            "GET " + content(kMediaWs) + "/search?q=red%20car%20%26%20dog&project_id=" + kMediaPj1);
  // An empty query counts as given and is sent as "q="; only a missing query is refused.
  ASSERT_TRUE(call({{"action", "search"}, {"query", ""}, {"project_id", kMediaPj1}}));
  EXPECT_EQ(targets().back(), "GET " + content(kMediaWs) + "/search?q=&project_id=" + kMediaPj1);
}

TEST_F(MediaToolTest, ListWidensToTheFirstRelatedProjectWithAssets) {
  bind(kMediaWs, kMediaPj0);
  // The bound project itself is among the entries; it is not asked twice.
  relate({{"a-self", kMediaPj0, session::RelationKind::Sibling},
          {"b-empty", kMediaPj1, session::RelationKind::Sibling},
          {"c-full", kMediaPj2, session::RelationKind::Sibling},
          {"d-bad", "nope", session::RelationKind::Sibling}});
  // One asset brings its own address and the other has an id that is no UUID, so rendering sends
  // no lookups and the exact request list below holds only the list calls.
  store->seed(kMediaWs, {{"content_id", kMediaAsset}, {"filename", "one.png"}, {"project_id", kMediaPj2}, {"url", "u1"}});
  store->seed(kMediaWs, {{"content_id", "x2"}, {"filename", "two.png"}, {"project_id", kMediaPj2}});

  const ToolOutcome outcome = call({{"action", "list"}});
  const std::string base = "GET " + content(kMediaWs) + "?project_id=";
  // The bound project is asked first, then the related ones in key order until one has assets.
  // a-self is skipped as already asked, and the search stops at c-full, before d-bad is reached.
  EXPECT_EQ(targets(), (std::vector<std::string>{base + kMediaPj0, base + kMediaPj1, base + kMediaPj2}));
  const std::string text = text_of(outcome);
  // The notice comes before the usual text and names the project that supplied the assets, so the
  // reader can tell that the scope has changed.
  EXPECT_TRUE(text.starts_with(std::string("Project-first scope returned no assets; auto-expanded to "
                                           "related project `") +
                               kMediaPj2 + "`.\nFound 2 media assets.\nTop 2 media asset(s):\n1. one.png"))
      << text;
  EXPECT_NE(text.find("use_url: u1"), std::string::npos);
  EXPECT_EQ(content_of(outcome)["items"].size(), 2u);

  // A named project is never widened.
  const std::size_t before = store->requests().size();
  const ToolOutcome named = call({{"action", "list"}, {"project_id", kMediaPj0}});
  // Exactly one request: the same project and relations as before, but naming the project in the
  // arguments turns the widening off.
  EXPECT_EQ(store->requests().size(), before + 1);
  EXPECT_EQ(text_of(named),
            "Found 0 media assets. No media assets are currently visible in this scope. If upload "
            "was recent, re-check with media(action=\"status\", content_id=\"...\") once indexing "
            "completes.");
  // The empty reply keeps its items envelope in the structured content.
  EXPECT_EQ(content_of(named), json({{"items", json::array()}}));
}

TEST_F(MediaToolTest, SearchWithoutSessionProjectTriesEveryRelatedId) {
  bind(kMediaWs, nullptr);
  // The kinds Child and Other both take part: widening does not depend on the kind, unlike
  // target_project, which accepts children only.
  relate({{"a", kMediaPj0, session::RelationKind::Child}, {"b", kMediaPj1, session::RelationKind::Other}});
  // The store now puts its hits under "results", so this test also covers the second list key.
  store->set_list_shape(qx::testing::MediaStore::ListShape::results);
  const ToolOutcome outcome = call({{"action", "search"}, {"query", "cat"}});
  const std::string base = "GET " + content(kMediaWs) + "/search?q=cat";
  // The first request carries no project_id, since nothing is bound; after that each related id is
  // tried in turn until the list is exhausted.
  EXPECT_EQ(targets(), (std::vector<std::string>{base, base + "&project_id=" + kMediaPj0,
                                                 base + "&project_id=" + kMediaPj1}));
  EXPECT_EQ(text_of(outcome),
            "Found 0 media results. No indexed media matched yet. If this was recently uploaded, "
            "call media(action=\"list\") and media(action=\"status\", content_id=\"...\") while "
            "indexing completes.");

  // With a bound project the widening skips it among the entries.
  bind(kMediaWs, kMediaPj0);
  // The id is no UUID, so the hit causes no address lookup and cannot disturb the request count at
  // the end.
  store->seed(kMediaWs, {{"content_id", "s1"}, {"title", "A cat"}, {"project_id", kMediaPj1}, {"score", 0.5}});
  const std::size_t before = store->requests().size();
  const std::string hit = text_of(call({{"action", "search"}, {"query", "cat"}}));
  EXPECT_TRUE(hit.starts_with(std::string("Project-first scope returned no media hits; auto-expanded to "
                                          "related project `") +
                              kMediaPj1 + "`.\nFound 1 media results.\nTop 1 media result(s):\n1. unnamed "
                                          "(content_id=s1, type=unknown, score=0.500, project_id=" +
                              kMediaPj1 + ")\n   title: A cat"))
      << hit;
  // One request for the bound project and one for the project with the hit; asking the bound one
  // again as entry "a" would make three.
  EXPECT_EQ(store->requests().size(), before + 2);
}

TEST_F(MediaToolTest, WideningFailureEndsTheCall) {
  bind(kMediaWs, kMediaPj0);
  relate({{"b", kMediaPj1, session::RelationKind::Sibling}});
  // The first list must succeed and count as empty for the widening to start, which the non-list
  // items value brings about; the related project then answers 403.
  fake.route("GET", "/api/v1/workspaces/:ws/content", [](const qx::testing::RecordedRequest& r) {
    if (r.query.find(kMediaPj1) != std::string::npos) {
      return qx::testing::replies::json(R"({"error":{"message":"no access","code":"FORBIDDEN"}})", 403);
    }
    return qx::testing::replies::json(R"({"items":5})");
  });
  const ToolOutcome outcome = call({{"action", "list"}});
  // The failure of the second request is not hidden behind the empty first result: the call ends
  // with that error and its status.
  ASSERT_FALSE(outcome);
  const auto* http = outcome.error().get<types::ClientError::Http>();
  ASSERT_NE(http, nullptr) << types::to_string(outcome.error());
  EXPECT_EQ(http->status, 403);
}

TEST_F(MediaToolTest, OddReplyShapeCountsAsNothing) {
  bind(kMediaWs, kMediaPj0);
  fake.route("GET", "/api/v1/workspaces/:ws/content", qx::testing::replies::json(R"({"items":5,"total":0})"));
  const ToolOutcome outcome = call({{"action", "list"}});
  // A number where the list should be counts as zero assets in the text instead of failing the
  // call, and with no relations set there is nowhere to widen.
  EXPECT_TRUE(text_of(outcome).starts_with("Found 0 media assets. No media assets"));
  // The odd reply is still handed on whole, so a caller can see what the service sent.
  EXPECT_EQ(content_of(outcome), json({{"items", 5}, {"total", 0}}));
}

TEST_F(MediaToolTest, ListAndSearchLogTheirFirstRequest) {
  bind(kMediaWs, kMediaPj0);
  // With a related project present and the store empty, the list below sends a second request, yet
  // only one request and response pair is expected: the widening is not logged.
  relate({{"b", kMediaPj1, session::RelationKind::Sibling}});
  {
    // Each block has its own capture, so the lines of one call cannot mix with those of the next.
    qx::testing::CapturedLog log;
    ASSERT_TRUE(call({{"action", "list"}}));
    // List writes a third line with its scope and the items themselves, an empty array here. The
    // search block further down expects only the pair of scope events.
    EXPECT_EQ(media_log_lines(log),
              (std::vector<std::string>{
                  std::string("[MCP_REQUEST] tool=media.list route=workspaces/content workspace_id=") +
                      kMediaWs + " project_id=" + kMediaPj0 + " query=\"\"",
                  "[MCP_RESPONSE] tool=media.list scope_valid=true fallback_reason=none result_count=0",
                  std::string("[media.list] workspace_id=") + kMediaWs + " project_id=" + kMediaPj0 +
                      " returned 0 assets. Response payload: []"}));
  }
  // Placed in the bound project so that the first search already has a hit. The query "dog" finds
  // "Dog.png", so the match ignores case.
  store->seed(kMediaWs, {{"content_id", "z"}, {"filename", "Dog.png"}, {"project_id", kMediaPj0}});
  {
    qx::testing::CapturedLog log;
    ASSERT_TRUE(call({{"action", "search"}, {"query", "dog"}}));
    EXPECT_EQ(media_log_lines(log),
              (std::vector<std::string>{
                  std::string("[MCP_REQUEST] tool=media.search route=workspaces/content/search "
                              "workspace_id=") +
                      kMediaWs + " project_id=" + kMediaPj0 + " query=\"dog\"",
                  "[MCP_RESPONSE] tool=media.search scope_valid=true fallback_reason=none "
                  "result_count=1"}));
  }
  {
    qx::testing::CapturedLog log;
    // Set after the capture has begun and before the call. With the threshold at info no event is
    // left, so these events are written below that level.
    spdlog::default_logger()->set_level(spdlog::level::info);
    ASSERT_TRUE(call({{"action", "list"}, {"project_id", kMediaPj1}}));
    EXPECT_TRUE(media_log_lines(log).empty());
  }
}

TEST(MediaRequestLog, EventTexts) {
  // Missing ids print as the word none, whereas the query is always quoted, so an empty one shows
  // as a pair of quotes.
  EXPECT_EQ(mcp_request_event_text("search", "search_hybrid", std::nullopt, std::nullopt, ""),
            "[MCP_REQUEST] tool=search route=search_hybrid workspace_id=none project_id=none "
            "query=\"\"");
  EXPECT_EQ(mcp_response_event_text("search", std::nullopt, std::nullopt, 0),
            "[MCP_RESPONSE] tool=search scope_valid=none fallback_reason=none result_count=0");
  // The scope flag has three forms, none, true and false, so "not checked" stays distinct from
  // "found invalid".
  EXPECT_EQ(mcp_response_event_text("search", false, std::string("project_missing"), 7),
            "[MCP_RESPONSE] tool=search scope_valid=false fallback_reason=project_missing "
            "result_count=7");

  // Logged, each carries its target first.
  qx::testing::CapturedLog log;
  log_mcp_request_event("media.list", "workspaces/content", std::nullopt, std::nullopt, "");
  log_mcp_response_event("media.list", true, std::nullopt, 2);
  // Compares all captured lines unfiltered, with the target still in front. media_log_lines relies
  // on exactly this form, the target, one space and then the event, when it cuts the prefix away.
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                R"(target="mcp_tools::domains::scope" [MCP_REQUEST] tool=media.list )"
                R"(route=workspaces/content workspace_id=none project_id=none query="")",
                R"(target="mcp_tools::domains::scope" [MCP_RESPONSE] tool=media.list )"
                R"(scope_valid=true fallback_reason=none result_count=2)"}));
}

}  // namespace
}  // namespace qx::tools
