// The 403 session refresh against the fake service: what /session/init is
// sent, what the reply changes, and when no refresh happens at all.
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "git_fixture.hpp"
#include "session_fixture.hpp"
#include "support/captured_log.hpp"

namespace qx::testing {
namespace {

using types::JsonValue;

const char* const kRefreshWs = "11111111-1111-4111-8111-111111111111";
const char* const kRefreshPj = "33333333-3333-4333-8333-333333333333";
const char* const kOtherPj = "55555555-5555-4555-8555-555555555555";

class RefreshTest : public SessionFixture {
 protected:
  RefreshTest() { session::SessionManager::install_refresh_hook(sessions); }

  // A call that is refused once and then answered.
  void refuse_once() {
    fake.route("GET", "/api/v1/things",
               std::vector<Reply>{replies::error(403, "session expired"), replies::json("{}")});
  }

  std::vector<RecordedRequest> init_requests() const {
    std::vector<RecordedRequest> out;
    for (auto& r : fake.requests()) {
      if (r.path == "/api/v1/session/init") out.push_back(r);
    }
    return out;
  }

  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (auto& line : log.lines()) {
      if (line.starts_with("warning ")) out.push_back(line.substr(8));
    }
    return out;
  }

  CapturedLog log{"%l %v"};
};

TEST_F(RefreshTest, WithoutAWorkspaceNothingIsSentAndTheCallerSees403) {
  refuse_once();
  sessions->update_scope("/repo", std::nullopt, uuid(kRefreshPj));
  auto r = api.get<JsonValue>("/things");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(types::to_string(r.error()), "HTTP error (403): session expired");
  EXPECT_TRUE(init_requests().empty());
  EXPECT_EQ(fake.request_count(), 1u);
  const auto w = warnings();
  EXPECT_NE(std::find(w.begin(), w.end(),
                      "[session-refresh] no workspace_id in session state, cannot refresh"),
            w.end());
}

TEST_F(RefreshTest, ReinitSendsTheSessionScopeAndStoresTheHandle) {
  refuse_once();
  fake.route("POST", "/api/v1/session/init",
             replies::data_wrapped(R"({"grounding_handle":"  abc  ","session_id":"s"})"));
  // The configured default project belongs to no one here: with the
  // workspace named, it must not be sent.
  api.edit_config([](types::ClientConfig& c) { c.default_project_id = kOtherPj; });
  sessions->update_scope(std::nullopt, uuid(kRefreshWs), std::nullopt);

  ASSERT_TRUE(api.get<JsonValue>("/things").ok());
  const auto sent = init_requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  // Only the session's scope: no project (the default belongs to no one
  // here), no folder, no session id.
  const auto body = nlohmann::json::parse(sent[0].body);
  EXPECT_EQ(body["workspace_id"], kRefreshWs);
  for (const char* unset : {"project_id", "folder_path", "session_id", "context_hint"}) {
    EXPECT_TRUE(body[unset].is_null()) << unset;
  }
  EXPECT_FALSE(body.contains("repository_url"));
  EXPECT_EQ(sessions->snapshot_state().grounding_handle, "abc");
  EXPECT_EQ(fake.requests().back().path, "/api/v1/things");  // the retry
  EXPECT_EQ(fake.request_count(), 3u);

  // Outside a request the client's defaults take the session's ids; the
  // project default stays as it was because the session has none.
  EXPECT_EQ(api.config().default_workspace_id, kRefreshWs);
  EXPECT_EQ(api.config().default_project_id, kOtherPj);
  const auto w = warnings();
  EXPECT_NE(std::find(w.begin(), w.end(), "[session-refresh] re-init succeeded"), w.end());
  EXPECT_NE(std::find(w.begin(), w.end(), "Session refresh succeeded, retrying request"), w.end());
}

TEST_F(RefreshTest, FolderAndProjectGoIntoTheBody) {
  refuse_once();
  fake.route("POST", "/api/v1/session/init", replies::json("{}"));
  sessions->apply_init_scope("/work/app", std::nullopt, "sid", uuid(kRefreshWs), uuid(kRefreshPj));
  ASSERT_TRUE(api.get<JsonValue>("/things").ok());
  const auto sent = init_requests();
  ASSERT_EQ(sent.size(), 1u);
  const auto body = nlohmann::json::parse(sent[0].body);
  EXPECT_EQ(body["workspace_id"], kRefreshWs);
  EXPECT_EQ(body["project_id"], kRefreshPj);
  EXPECT_EQ(body["folder_path"], "/work/app");
  EXPECT_TRUE(body["session_id"].is_null());  // the refresh sends scope only
}

TEST_F(RefreshTest, CheckoutRemoteBecomesTheRepositoryUrl) {
  TempDir dir;
  const auto repo = dir.path() / "repo";
  std::filesystem::create_directories(repo);
  run_git(repo, dir.path(), {"init", "-q"});
  run_git(repo, dir.path(), {"remote", "add", "origin", "git@Git.Example.com:team/app.git"});
  const auto plain = dir.path() / "plain";
  std::filesystem::create_directories(plain);
  fake.route("POST", "/api/v1/session/init", replies::json("{}"));

  // A checkout with one remote, and a folder that is no checkout.
  const std::pair<std::filesystem::path, std::optional<std::string>> cases[] = {
      {repo, "https://git.example.com/team/app.git"},
      {plain, std::nullopt},
  };
  for (const auto& [folder, url] : cases) {
    fake.clear_requests();
    refuse_once();
    sessions->apply_init_scope(folder.string(), std::nullopt, "sid", uuid(kRefreshWs),
                               std::nullopt);
    ASSERT_TRUE(api.get<JsonValue>("/things").ok());
    const auto sent = init_requests();
    ASSERT_EQ(sent.size(), 1u);
    const auto body = nlohmann::json::parse(sent[0].body);
    EXPECT_EQ(body["workspace_id"], kRefreshWs);
    EXPECT_EQ(body["folder_path"], folder.string());
    if (url) {
      EXPECT_EQ(body["repository_url"], *url);
    } else {
      EXPECT_FALSE(body.contains("repository_url"));
    }
  }
  // Remotes that name two repositories: no address, and no failure.
  run_git(repo, dir.path(), {"remote", "add", "fork", "https://git.example.com/other/app"});
  run_git(repo, dir.path(), {"remote", "rename", "origin", "upstream"});
  fake.clear_requests();
  refuse_once();
  sessions->apply_init_scope(repo.string(), std::nullopt, "sid", uuid(kRefreshWs), std::nullopt);
  ASSERT_TRUE(api.get<JsonValue>("/things").ok());
  ASSERT_EQ(init_requests().size(), 1u);
  EXPECT_EQ(init_requests()[0].body.find("repository_url"), std::string::npos);
}

TEST_F(RefreshTest, ReplyWithoutAUsableHandleClearsItButStillSucceeds) {
  const std::string long_handle(1025, 'x');
  const std::string bodies[] = {
      R"({"grounding_handle":")" + long_handle + R"("})",
      R"({"grounding_handle":"   "})",
      R"({"grounding_handle":7})",
      R"({"other":"x"})",
      R"(["not","an","object"])",
      "",
  };
  sessions->update_scope(std::nullopt, uuid(kRefreshWs), std::nullopt);
  for (const auto& body : bodies) {
    fake.clear_requests();
    refuse_once();
    fake.route("POST", "/api/v1/session/init",
               body.empty() ? replies::no_content() : replies::json(body));
    sessions->set_grounding_handle("stale");
    EXPECT_TRUE(api.get<JsonValue>("/things").ok()) << body;
    EXPECT_FALSE(sessions->snapshot_state().grounding_handle) << body;
  }
}

TEST_F(RefreshTest, RefusedReinitEndsWithoutAnotherRefresh) {
  fake.route("GET", "/api/v1/things", replies::error(403, "no"));
  fake.route("POST", "/api/v1/session/init", replies::error(403, "init refused"));
  sessions->update_scope(std::nullopt, uuid(kRefreshWs), std::nullopt);
  api.edit_config([](types::ClientConfig& c) { c.default_workspace_id = kOtherPj; });
  auto r = api.get<JsonValue>("/things");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(types::to_string(r.error()), "HTTP error (403): no");
  EXPECT_EQ(init_requests().size(), 1u);
  EXPECT_EQ(fake.request_count(), 2u);
  const auto w = warnings();
  EXPECT_NE(std::find(w.begin(), w.end(),
                      "[session-refresh] re-init failed: HTTP error (403): init refused"),
            w.end());
  EXPECT_EQ(api.config().default_workspace_id, kOtherPj);  // a failed refresh changes nothing
}

TEST_F(RefreshTest, InsideAnHttpRequestTheCallersSessionIsUsedAndDefaultsKept) {
  refuse_once();
  fake.route("POST", "/api/v1/session/init", replies::json(R"({"grounding_handle":"h"})"));
  sessions->update_scope(std::nullopt, uuid(kRefreshPj), std::nullopt);  // the local session
  client::with_request_context({}, [&] {
    as_caller(types::CredentialKind::ApiKey, "partition-a", [&] {
      sessions->update_scope("/srv", uuid(kRefreshWs), std::nullopt);
      ASSERT_TRUE(api.get<JsonValue>("/things").ok());
      EXPECT_EQ(sessions->snapshot_state().grounding_handle, "h");
    });
  });
  const auto sent = init_requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].body.find(kRefreshWs), std::string::npos);
  EXPECT_FALSE(sessions->snapshot_state().grounding_handle);
  EXPECT_EQ(api.config().default_workspace_id, kRefreshPj);  // from the local session's own push
}

// A caller here and a remote caller with one key: the remote caller's
// refresh sends its own session's scope, never the folder it named (a path
// of this machine or not) nor that folder's repository, and the handle the
// service gives back is its own.
TEST_F(RefreshTest, ARemoteCallersRefreshSendsItsOwnScopeWithoutAFolder) {
  TempDir dir;
  const auto repo = dir.path() / "repo";
  std::filesystem::create_directories(repo);
  run_git(repo, dir.path(), {"init", "-q"});
  run_git(repo, dir.path(), {"remote", "add", "origin", "https://git.example.com/team/app.git"});
  fake.route("POST", "/api/v1/session/init",
             replies::json(R"({"grounding_handle":"handle-of-the-remote-scope"})"));
  client::RequestContext here;
  client::RequestContext remote;
  remote.remote_caller = true;
  const auto as_side = [&](const client::RequestContext& side, auto&& work) {
    client::with_request_context(
        side, [&] { as_caller(types::CredentialKind::ApiKey, "one-key", work); });
  };
  as_side(here, [&] {
    sessions->apply_init_scope(repo.string(), std::nullopt, "sid", uuid(kRefreshWs),
                               uuid(kRefreshPj));
    sessions->set_grounding_handle("handle-here");
  });

  // Before the remote caller binds anything there is nothing to refresh
  // with; after it names a workspace and this machine's checkout as its
  // folder, only the workspace is sent.
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "the remote caller bound a scope" : "nothing bound remotely");
    fake.clear_requests();
    refuse_once();
    as_side(remote, [&] {
      if (named) sessions->update_scope(repo.string(), uuid(kOtherPj), std::nullopt);
      EXPECT_EQ(api.get<JsonValue>("/things").ok(), named);
      if (named) {
        EXPECT_EQ(sessions->snapshot_state().grounding_handle, "handle-of-the-remote-scope");
      }
    });
    const auto sent = init_requests();
    ASSERT_EQ(sent.size(), named ? 1u : 0u);
    if (!named) continue;
    const auto body = nlohmann::json::parse(sent[0].body);
    EXPECT_EQ(body["workspace_id"], kOtherPj);
    EXPECT_TRUE(body["project_id"].is_null());
    EXPECT_TRUE(body["folder_path"].is_null());
    EXPECT_FALSE(body.contains("repository_url"));
    EXPECT_EQ(sent[0].body.find(repo.string()), std::string::npos);
  }
  as_side(here, [&] {
    const auto own = sessions->snapshot_state();
    EXPECT_EQ(own.workspace_id, uuid(kRefreshWs));
    EXPECT_EQ(own.project_id, uuid(kRefreshPj));
    EXPECT_EQ(own.grounding_handle, "handle-here");
  });
}

TEST_F(RefreshTest, DroppedManagerRefusesWithoutTouchingTheNetwork) {
  refuse_once();
  sessions->update_scope(std::nullopt, uuid(kRefreshWs), std::nullopt);
  sessions.reset();
  EXPECT_FALSE(api.get<JsonValue>("/things").ok());
  EXPECT_EQ(fake.request_count(), 1u);
}

}  // namespace
}  // namespace qx::testing
