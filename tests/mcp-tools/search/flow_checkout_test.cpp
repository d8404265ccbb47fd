// The search flow bound to a real checkout folder: the preflight before the
// hosted search, and served paths that point outside the checkout.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "fake-service/search_service.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-session/auto_init.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/search/checkout/index_keeper_handle.hpp"
#include "mcp-tools/domains/search/flow.hpp"
#include "mcp-tools/domains/search/tool.hpp"
#include "mcp-tools/search/checkout/checkout_fixture.hpp"
#include "support/test_client.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;
namespace endpoint = qx::testing::search_endpoint;

// The marker stands only in the file outside the checkout, so finding it in a reply proves that
// the file was read.
constexpr std::string_view kSecret = "TOPSECRET-outside-the-checkout";

// Returns the first text item and skips content of other kinds; a result without text gives an
// empty string.
std::string flow_text(const types::ToolResult& result) {
  for (const auto& item : result.content) {
    if (const auto* text = std::get_if<types::ContentItem::Text>(&item.item)) return text->text;
  }
  return {};
}

// One keyword hit on the checkout's own src/inside.rs.
std::string inside_keyword_reply() {
  // The extra pair of braces matters: nlohmann reads a list of key and value pairs as an object,
  // so one more level is needed to make "results" an array holding one hit.
  return json{{"results",
               {{{"id", "src/inside.rs"}, {"title", "zebra_token"}, {"content", "zebra_token"},
                 {"file_path", "src/inside.rs"}, {"score", 0.9}}}},
              {"total", 1}}
      .dump();
}

// Used in assertion messages. It tests ok() first because error() may be asked for only on a
// failed outcome.
std::string flow_error(const ToolOutcome& outcome) {
  return outcome.ok() ? std::string("succeeded") : types::to_string(outcome.error());
}

// A checkout folder in a temporary HOME, bound to the session, with the
// checkout readers pointed at it and the search routes on the fake.
class SearchFlowCheckout : public TempHome {
 protected:
  SearchFlowCheckout() {
    // Both folders are made canonical so that the root strings used in the registry, the bindings
    // and the expected messages have no symlink left in them, even if the temporary folder is
    // reached through one.
    root = fs::canonical(checkout("repo")).string();
    outside = fs::canonical(checkout("outside")).string();
    // The secret file also holds the searched token, so a reader that followed a served path out
    // of the checkout would find a matching line to show.
    write_text(fs::path(outside) / "secret.rs", std::string(kSecret) + " zebra_token\n");
    write_text(fs::path(root) / "src" / "inside.rs", "fn zebra_token() { /* inside */ }\n");

    // The lambda copies the home path, so the services that keep it do not depend on this local
    // scope.
    const auto home_fn = [h = home] { return std::optional<fs::path>(h); };
    services->changes.home = home_fn;
    // The clock reads the member `now`, which is set once per test. The ages written by index_at
    // and change_files are taken from the same value, so a slow machine does not shift them.
    services->changes.utc_now = [this] { return now; };
    // A canned answer stands in for running git, so these tests steer the changes through the
    // queue file that change_files writes.
    services->changes.git_status = [](const std::string&) { return std::optional<std::string>(""); };
    services->twin.home = home_fn;
    // This is a plain pointer and owns nothing, whereas repair below shares ownership of the same
    // bindings. The fixture's own shared pointer has to keep the object alive while the services
    // are in use.
    services->twin.bindings = bindings.get();
    // Whatever folder is asked about gets the same workspace and project. A test that binds the
    // folder to another project has to replace this function too.
    services->auto_init = [this](const std::string&) { return AutoInitIds{workspace, project}; };
    services->installation_id = [] { return std::optional<types::Uuid>(uuid(77)); };
    services->utc_now = [this] { return now; };
    services->repair.bindings = bindings;
    services->repair.reader = std::make_shared<PlainChangedFileReader>();
    services->repair.full_ingest = ingest;
    // The address can be taken here because members are built before the constructor body runs,
    // even the one declared last.
    services->repair.runtime = &runtime;
    bindings->bind(root, project, workspace);

    const types::ClientConfig config = qx::testing::fake_client_config(fake.base_url());
    // The client needs the address of the running fake, which is why it is an optional filled in
    // here and the session manager is made only after it.
    client.emplace(qx::testing::fake_client(config));
    sessions = std::make_shared<session::SessionManager>(*client, config);
    // The session gets the folder and both ids, which lets the tests search without passing a
    // project.
    sessions->update_scope(root, workspace, project);
    // The default answer commits at once. A test that needs a slow repair replaces it after the
    // constructor has run.
    search->set_response(endpoint::FILES_INGEST, R"({"committed":true,"files_indexed":3})");
  }

  // The repair left behind still waits on its answer: let it end first.
  ~SearchFlowCheckout() override { runtime.shutdown(types::Deadline::after(std::chrono::seconds(10))); }

  SearchToolContext context() const {
    return SearchToolContext{*client, sessions, nullptr, nullptr, {}, services};
  }
  // Each call made through here has the same user scope, so a repeat with equal arguments comes
  // from the same caller as the first. The slow repair test depends on that.
  ToolOutcome call(json arguments) {
    return client::with_request_user_scope(
        "checkout-caller", [&] { return run_search_call(std::move(arguments), context()); });
  }

  // Writes the registry entry of the checkout with an index time relative to `now`. With
  // index_at(3600) and files changed 60 seconds ago, the changes are 3540 seconds newer than the
  // index.
  void index_at(std::int64_t seconds_ago) const {
    write_registry({{root,
                     {{"project_id", project.to_string()},
                      {"indexed_at", types::Timestamp{now.seconds - seconds_ago, 0}.to_rfc3339()}}}});
  }
  // `count` files of the checkout changed a minute ago, as the edit hooks queue them.
  void change_files(int count) const {
    json files = json::object();
    for (int i = 0; i < count; ++i) {
      const fs::path path = fs::path(root) / ("changed" + std::to_string(i) + ".rs");
      // The files are really written, not just listed in the queue, because the repair has to read
      // their contents to upload them.
      write_text(path, "fn changed() {}\n");
      files[path.string()] = types::Timestamp{now.seconds - 60, 0}.to_rfc3339();
    }
    // The queue is nested as workspaces, then checkout root, then files, with the absolute path as
    // key and the time of the change as value.
    write_file(home / ".quorvelantrix" / "dirty-files.json",
               json{{"workspaces", {{root, {{"files", files}}}}}}.dump());
  }

  // Declared first: the fake's routes read them until the fake is gone.
  qx::testing::FakeService fake;
  // It installs its routes on `fake`, so it has to be declared after it; members are built in
  // order of declaration.
  std::shared_ptr<qx::testing::SearchService> search = qx::testing::SearchService::install(fake);
  // The two ids differ so that a workspace sent in place of a project would show up in the request
  // checks.
  const types::Uuid workspace = uuid(900);
  const types::Uuid project = uuid(1);
  types::Timestamp now = types::Timestamp::now();
  std::string root;
  std::string outside;
  std::shared_ptr<FakeBindings> bindings = std::make_shared<FakeBindings>();
  std::shared_ptr<RecordingIngest> ingest = std::make_shared<RecordingIngest>();
  std::shared_ptr<CheckoutFactsServices> services = std::make_shared<CheckoutFactsServices>();
  std::optional<client::McpClient> client;
  std::shared_ptr<session::SessionManager> sessions;
  // Runs the bounded exact repair and the background repairs it hands on;
  // declared last, so its tasks end before what they use goes.
  types::Runtime runtime{2};
};

TEST_F(SearchFlowCheckout, ServedPathsOutsideTheCheckoutAreNeverRead) {
  // The index is a minute old and no file is queued as changed, so this test is about reading the
  // served paths and not about repair.
  index_at(60);
  // Two links lie inside the checkout but lead out of it, one for a folder and one for a single
  // file. A check of the path text alone would accept both, since neither contains "..".
  fs::create_directory_symlink(outside, fs::path(root) / "linked");
  fs::create_symlink(fs::path(outside) / "secret.rs", fs::path(root) / "src" / "alias.rs");
  // Five ways out and one real file: climbing from the root, climbing through src, an absolute
  // path, a linked folder, a linked file, and last src/inside.rs, which has to be read.
  const json paths[] = {"../outside/secret.rs",
                        "src/../../outside/secret.rs",
                        (fs::path(outside) / "secret.rs").string(),
                        "linked/secret.rs",
                        "src/alias.rs",
                        "src/inside.rs"};
  json results = json::array();
  for (const json& p : paths) {
    results.push_back({{"id", p}, {"title", "zebra_token"}, {"content", "indexed zebra_token"},
                       {"file_path", p}, {"score", 0.9}});
  }
  search->set_response(endpoint::KEYWORD, json{{"results", results}, {"total", 6}}.dump());

  const auto outcome = call({{"query", "zebra_token"}, {"mode", "keyword"}, {"include_content", true}});
  ASSERT_TRUE(outcome.ok()) << flow_error(outcome);
  const std::string text = flow_text(outcome.value());
  EXPECT_EQ(text.find(kSecret), std::string::npos) << text;
  const json structured = outcome.value().structured_content->get();
  // The structured part is searched as well, because a snippet could reach the caller there
  // without appearing in the text.
  EXPECT_EQ(structured.dump().find(kSecret), std::string::npos) << structured.dump();
  // The file inside the checkout is read: its snippet comes from disk.
  EXPECT_NE(text.find("/* inside */"), std::string::npos) << text;
  ASSERT_EQ(search->call_count(endpoint::KEYWORD), 1u);
  // The call names no project, so the id in the request has to come from the scope bound in the
  // fixture.
  EXPECT_EQ(search->bodies(endpoint::KEYWORD)[0]["project_id"], project.to_string());
}

TEST_F(SearchFlowCheckout, ChangedFilesAreCommittedBeforeTheSearch) {
  // The repair's own bound is another test's; on a loaded machine a prompt
  // answer can still take longer than it.
  services->repair.upload_limit = std::chrono::seconds(20);
  // The index is an hour old and the three changes are one minute old, so they count as newer than
  // the index and give the repair its reason, "drift".
  index_at(3600);
  change_files(3);
  const auto outcome = call({{"query", "where is changed defined"}, {"mode", "hybrid"}});
  ASSERT_TRUE(outcome.ok()) << flow_error(outcome);
  EXPECT_NE(flow_text(outcome.value())
                .find("Detected 3 locally changed file(s); committed 3 repaired file(s) before "
                      "searching, so this search includes the completed delta."),
            std::string::npos)
      << flow_text(outcome.value());
  const json repair = outcome.value().structured_content->get()["active_index_repair"];
  EXPECT_EQ(repair["attempted"], true);
  EXPECT_EQ(repair["succeeded"], true);
  EXPECT_EQ(repair["reason"], "drift");
  EXPECT_EQ(repair["changed_file_count"], 3);

  // The ingest came first, then the one search.
  const auto requests = fake.requests();
  // Both positions start at the number of requests, which stands for "not found". The second half
  // of each condition keeps the first match, and the two assertions below fail if a request never
  // came.
  std::size_t ingest_at = requests.size();
  std::size_t search_at = requests.size();
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (requests[i].path.ends_with("/files/ingest") && ingest_at == requests.size()) ingest_at = i;
    if (requests[i].path == "/api/v1/search/hybrid" && search_at == requests.size()) search_at = i;
  }
  ASSERT_LT(ingest_at, requests.size());
  ASSERT_LT(search_at, requests.size());
  EXPECT_LT(ingest_at, search_at);
  // The three changed files travel in the first ingest request together, not one request per file.
  EXPECT_EQ(search->bodies(endpoint::FILES_INGEST)[0]["files"].size(), 3u);
}

TEST_F(SearchFlowCheckout, ASlowRepairIsLeftBehindAndTheSearchGoesOn) {
  // As in the test before, the changes are newer than the index, so a repair is due; here its
  // answer comes only after two seconds.
  index_at(3600);
  change_files(2);
  // A delayed answer, not a blocked handler: the fake must go on serving
  // the search meanwhile.
  search->set_reply(endpoint::FILES_INGEST,
                    qx::testing::replies::slow(
                        qx::testing::replies::json(R"({"committed":true,"files_indexed":2})"),
                        std::chrono::seconds(2)));
  const auto started = std::chrono::steady_clock::now();
  const auto outcome = call({{"query", "where is changed defined"}, {"mode", "hybrid"}});
  const auto took = std::chrono::steady_clock::now() - started;
  // The quick answer is put back before the second search below, so a repair started by that
  // search is not held up for two seconds again.
  search->set_response(endpoint::FILES_INGEST, R"({"committed":true,"files_indexed":2})");
  ASSERT_TRUE(outcome.ok()) << flow_error(outcome);
  EXPECT_LT(took, std::chrono::seconds(5)) << "the repair has a bound of its own";
  const json repair = outcome.value().structured_content->get()["active_index_repair"];
  // This flag tells a repair that was left behind from one that was waited for. The time limit
  // above cannot, because an answer after two seconds would fit into five.
  EXPECT_EQ(repair["timed_out"], true);
  EXPECT_EQ(repair["succeeded"], false);
  // The lower limit shows that the flow gave the repair a real wait before moving on, and did not
  // skip it at once.
  EXPECT_GE(repair["elapsed_ms"].get<std::int64_t>(), 700);
  EXPECT_EQ(search->call_count(endpoint::HYBRID), 1u);
  // With the changes still pending, the reply is not kept for a repeat.
  const auto again = call({{"query", "where is changed defined"}, {"mode", "hybrid"}});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(flow_text(again.value()).find("[SEARCH_CACHED]"), std::string::npos);
}

// A caller on another machine that binds its own session to the path of the
// checkout registered and changed here: the path is only a name it gave, so
// nothing in the checkout is read, uploaded or named for it.
TEST_F(SearchFlowCheckout, ARemoteCallerBindingTheCheckoutsPathGetsNothingOfTheCheckout) {
  // The folder gets a repository, a local setup, an old index and queued changes. For a local
  // caller all of this would be used, so the empty result below is due to the caller being remote.
  init_repo(root);
  ASSERT_TRUE(session::auto_init_folder(root, workspace, "Team", project, "App").ok());
  index_at(3600);
  change_files(2);
  search->set_response(endpoint::KEYWORD, inside_keyword_reply());
  // The three fields together describe the caller: its own key, no other credential to fall back
  // on, and a request that comes from another machine.
  client::RequestContext remote;
  remote.api_key_override = "remote-key";
  remote.own_credential_only = true;
  remote.remote_caller = true;

  const auto outcome = client::with_request_context(remote, [&] {
    // The scope is set inside the request context, so the binding is made as the remote caller.
    // The check after it makes sure that the path was really taken over, otherwise the later
    // checks would pass for a session without a folder.
    sessions->update_scope(root, workspace, project);
    EXPECT_EQ(sessions->snapshot_state().folder_path, root);
    return call({{"query", "zebra_token"},
                 {"mode", "keyword"},
                 {"include_content", true},
                 {"workspace_id", workspace.to_string()},
                 {"project_id", project.to_string()}});
  });
  ASSERT_TRUE(outcome.ok()) << flow_error(outcome);
  const std::string text = flow_text(outcome.value());
  // The served hit contains only the token. The comment text exists on disk alone, so its absence
  // shows that src/inside.rs was not opened.
  EXPECT_EQ(text.find("/* inside */"), std::string::npos) << text;
  EXPECT_EQ(outcome.value().structured_content->get().dump().find(root), std::string::npos);
  // Two files are queued as changed against an index that is an hour old, the state that leads to
  // an upload in the repair tests, yet no ingest request may be sent here.
  EXPECT_EQ(search->call_count(endpoint::FILES_INGEST), 0u);
  ASSERT_EQ(search->call_count(endpoint::KEYWORD), 1u);
  const json body = search->bodies(endpoint::KEYWORD)[0];
  EXPECT_FALSE(body.contains("checkout_locator")) << body.dump();
  // The fixture does supply an installation id, so its absence from the request is a decision of
  // the flow and not a lack of data.
  EXPECT_FALSE(body.contains("installation_id")) << body.dump();
}

// The project's index is rooted at a checkout on another machine.
class SearchFlowOverlay : public SearchFlowCheckout {
 protected:
  // The base constructor has already bound the checkout. Here the service is made to report the
  // same project with a root on another machine, and this mismatch is what leads to the overlay
  // messages.
  SearchFlowOverlay() {
    index_at(60);
    search->set_response(endpoint::PROJECT,
                         json{{"id", project.to_string()},
                              {"name", "app"},
                              {"path", kRemoteRoot},
                              {"workspace_id", workspace.to_string()}}
                             .dump());
    search->set_response(endpoint::KEYWORD, inside_keyword_reply());
  }
  std::string search_text(bool with_keeper, const std::string& query) {
    auto ctx = context();
    // The keeper goes into this one copy of the context, so calls made through the base class's
    // call() run without it.
    if (with_keeper) ctx.index_keeper = keeper;
    const auto outcome = client::with_request_user_scope("overlay-caller", [&] {
      return run_search_call(json{{"query", query}, {"mode", "keyword"}}, ctx);
    });
    // EXPECT is used because gtest's ASSERT macros can only stand in functions that return void. A
    // failed search therefore goes on and yields an empty string.
    EXPECT_TRUE(outcome.ok()) << flow_error(outcome);
    return outcome.ok() ? flow_text(outcome.value()) : std::string();
  }

  static constexpr std::string_view kRemoteRoot = "/other/machine/app";
  // The keeper shares the base fixture's bindings and ingest recorder, so the tests can read from
  // `ingest` which refreshes it started. It runs them on the base's runtime, which outlives this
  // member.
  std::shared_ptr<IndexKeeperHandle> keeper =
      std::make_shared<IndexKeeperHandle>(*client, bindings, ingest, &runtime, false);
};

TEST_F(SearchFlowOverlay, TheBoundProjectsOverlayIsRefreshedOnceAMinute) {
  const std::string first = search_text(true, "zebra_token");
  EXPECT_NE(first.find("[INDEX_CHECKOUT_REFRESH] Refreshing the active checkout overlay at `" +
                       root + "` without replacing the existing checkout rooted at `" +
                       std::string(kRemoteRoot) + "`"),
            std::string::npos)
      << first;
  // The query is changed slightly so that this is a new search and not a repeat answered from the
  // cache; only the refresh itself is to be recognized as already queued.
  const std::string second = search_text(true, "zebra_token other");
  EXPECT_NE(second.find("[INDEX_CHECKOUT_REFRESH] The active checkout overlay at `" + root +
                        "` is already queued"),
            std::string::npos)
      << second;
  // The refresh runs in the background. Shutting the runtime down first lets it finish, so the
  // recorder can be read without racing it; two searches must have left one entry.
  runtime.shutdown(types::Deadline::after(std::chrono::seconds(10)));
  EXPECT_EQ(ingest->folders(), std::vector<std::string>{root});
}

TEST_F(SearchFlowOverlay, ARedirectToThisTwinSilencesTheScopeWarning) {
  // The served project is the twin an earlier search redirected this folder to.
  const types::Uuid other = uuid(2);
  // The session, the auto-init answer and the binding must all name the twin. If one of them still
  // named the old project, the folder would not look like one that had been redirected.
  sessions->update_scope(root, workspace, other);
  services->auto_init = [this, other](const std::string&) { return AutoInitIds{workspace, other}; };
  bindings->bind(root, other, workspace);
  search->set_response(endpoint::PROJECT,
                       json{{"id", other.to_string()}, {"name", "twin"}, {"path", kRemoteRoot}}.dump());
  // This records the earlier redirect: the original project, the twin that now serves, the remote
  // root and the local folder. The flow has to find it in the keeper to stay silent.
  remember_local_twin(*keeper, {project, other, std::string(kRemoteRoot), root});
  // The capture has to start before the search. The pattern writes the level and then the message,
  // which is why the line looked for below begins with "debug".
  qx::testing::CapturedLog log("%l %v");
  const std::string text = search_text(true, "zebra_token");
  EXPECT_EQ(text.find("INDEX_CHECKOUT"), std::string::npos) << text;
  bool suppressed = false;
  for (const auto& line : log.lines()) {
    suppressed = suppressed ||
                 line.starts_with("debug suppressing INDEX_SCOPE warning after local-twin redirect");
  }
  EXPECT_TRUE(suppressed) << ::testing::PrintToString(log.lines());
  // Silence alone is not enough: the redirect must also keep the overlay refresh from being
  // started.
  EXPECT_TRUE(ingest->requests().empty());
}

}  // namespace
}  // namespace qx::tools::testing
