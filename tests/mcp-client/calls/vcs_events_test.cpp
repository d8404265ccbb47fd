// Local VCS event bodies: every member's rule, the redaction of the commit
// subject, and the refusal of unknown event types.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-client/calls/vcs_events.hpp"
#include "mcp-client/client_fixture.hpp"
#include "mcp-client/request_context.hpp"

namespace qx::client {
namespace {

using nlohmann::json;

TEST(VcsEventBody, AllFourteenMembersAreAlwaysPresent) {
  LocalVcsEvent event;
  event.event_type = "commit.local";
  auto body = build_local_vcs_event_body(event, std::nullopt);
  ASSERT_TRUE(body) << types::to_string(body.error());
  EXPECT_EQ(body->value.get(), json::parse(R"({"project_id":null,"remote_url":null,"repo_path":null,
      "event_type":"commit.local","sha":null,"message":null,"branch":null,"additions":null,
      "deletions":null,"files_changed":null,"pushed_refs":null,"committed_at":null,
      "session_id":null,"agent":null})"));
}

TEST(VcsEventBody, OnlyTheFourEventTypesPass) {
  for (const char* type : {"Commit.local", "commit", "tag.local", ""}) {
    LocalVcsEvent event;
    event.event_type = type;
    auto body = build_local_vcs_event_body(event, std::nullopt);
    ASSERT_FALSE(body) << type;
    EXPECT_EQ(body.error().kind(), types::ClientErrorKind::Validation);
    EXPECT_EQ(std::string(*types::client_error_message(body.error())), "unsupported local VCS event type");
  }
  for (const char* type : {"commit.local", "push.local", "branch.checkout", "merge.local"}) {
    LocalVcsEvent event;
    event.event_type = type;
    EXPECT_TRUE(build_local_vcs_event_body(event, std::nullopt)) << type;
  }
}

TEST(VcsEventBody, FieldsFollowTheirRules) {
  LocalVcsEvent event;
  event.event_type = "push.local";
  event.sha = " ABCDEF1 ";
  event.additions = -1;
  event.deletions = 0;
  event.files_changed = 3;
  event.branch = "  feat\x01ure\x7f/x  ";
  event.checkout_id = " checkout-v1:{6FA459EA-EE8A-3CA4-894E-DB77E160355E} ";
  event.session_id = std::string(200, 's');
  event.agent = "\tclaude\n";
  std::vector<std::string> refs;
  for (int i = 0; i < 40; ++i) refs.push_back(i == 1 ? " \x02 " : "refs/heads/r" + std::to_string(i));
  event.pushed_refs = refs;
  const auto project = types::Uuid::parse("11111111-2222-4333-8444-555555555555");
  auto body = build_local_vcs_event_body(event, *project);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->value.get()["sha"], "abcdef1");
  EXPECT_EQ(body->value.get()["additions"], nullptr);
  EXPECT_EQ(body->value.get()["deletions"], 0);
  EXPECT_EQ(body->value.get()["files_changed"], 3);
  EXPECT_EQ(body->value.get()["branch"], "feature/x");
  EXPECT_EQ(body->value.get()["repo_path"], "checkout-v1:6fa459ea-ee8a-3ca4-894e-db77e160355e");
  EXPECT_EQ(body->value.get()["session_id"], std::string(160, 's'));
  EXPECT_EQ(body->value.get()["agent"], "claude");
  EXPECT_EQ(body->value.get()["project_id"], "11111111-2222-4333-8444-555555555555");
  // The first 32 refs are considered; the blank one is left out.
  ASSERT_EQ(body->value.get()["pushed_refs"].size(), 31u);
  EXPECT_EQ(body->value.get()["pushed_refs"][0], "refs/heads/r0");
  EXPECT_EQ(body->value.get()["pushed_refs"][30], "refs/heads/r31");
}

TEST(VcsEventBody, ShaAndCheckoutIdRules) {
  const std::pair<const char*, std::optional<std::string>> shas[] = {
      {"abcdef", std::nullopt},
      {"ABCDEF0", "abcdef0"},
      {"abcdefg", std::nullopt},
      {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", std::string(
          "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef")},
      {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0", std::nullopt},
  };
  for (const auto& [in, want] : shas) EXPECT_EQ(vcs_sha_value(in), want) << in;
  EXPECT_EQ(vcs_checkout_id_value("checkout-v1:not-a-uuid"), std::nullopt);
  EXPECT_EQ(vcs_checkout_id_value("Checkout-v1:6fa459ea-ee8a-3ca4-894e-db77e160355e"),
            std::nullopt);
  EXPECT_EQ(vcs_checkout_id_value("checkout-v1:6fa459eaee8a3ca4894edb77e160355e"),
            "checkout-v1:6fa459ea-ee8a-3ca4-894e-db77e160355e");
}

TEST(VcsEventBody, RemoteUrlIsReducedToHostAndRepositoryPath) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"http://Git.Example.COM:8443/team/repo.git/", "https://git.example.com:8443/team/repo.git"},
      {"https://user:secret@example.com/team/repo", "https://example.com/team/repo.git"},
      {"https://example.com:443/a/b.git.git?x=1#frag", "https://example.com/a/b.git"},
      {"http://example.com:80/a", "https://example.com/a.git"},
      {"http://example.com:443/a", "https://example.com:443/a.git"},
      {"  https://example.com/a  ", "https://example.com/a.git"},
      {"https://example.com", std::nullopt},
      {"https://example.com/", std::nullopt},
      {"https://example.com/.git", std::nullopt},
      {"https://example.com/a//b", std::nullopt},
      {"https://example.com/a/../b", std::nullopt},
      {"https://example.com:99999/a", std::nullopt},
      {"ssh://git@example.com/a/b.git", std::nullopt},
      {"git@example.com:a/b.git", std::nullopt},
      {"ws://example.com/a", std::nullopt},
      {"/local/path", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(vcs_remote_url_value(in), want) << in;
}

TEST(VcsEventBody, SubjectWordsAreRedacted) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"Fix login for bob@example.com with Bearer abc123 in (/etc/passwd) now\nsecond line",
       "Fix login for [redacted-email] with [redacted-secret] [redacted-secret] in "
       "[redacted-path] now"},
      {"set TOKEN=abc and Password: x and api_key: and apikey and tokens=1",
       "set [redacted-secret] and [redacted-secret] x and [redacted-secret] and apikey and tokens=1"},
      {"see https://x.io/a and C:\\Users\\me and ~/notes and \\\\server\\share and D:/x",
       "see [redacted-url] and [redacted-path] and [redacted-path] and [redacted-path] and "
       "[redacted-path]"},
      {"a () b", "a  b"},
      {"authorization", "[redacted-secret]"},
      {"[wip] {scope}, done;", "wip scope done"},
      {"   \r\n", std::nullopt},
      {"line\r\nnext", "line"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(redact_vcs_message(in), want) << in;

  // One long word is cut; many short words stop once 256 characters are
  // reached and are then cut.
  EXPECT_EQ(redact_vcs_message(std::string(300, 'x')), std::string(256, 'x'));
  std::string many;
  for (int i = 0; i < 100; ++i) many += "word" + std::to_string(i % 10) + " ";
  const auto cut = redact_vcs_message(many);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->size(), 256u);
  EXPECT_EQ(*cut, many.substr(0, 256));
  // Characters, not bytes.
  std::string accents;
  for (int i = 0; i < 300; ++i) accents += "\xc3\xa9";
  EXPECT_EQ(redact_vcs_message(accents), accents.substr(0, 512));
}

TEST(VcsEventBody, CommitTimeKeepsItsOffset) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"2026-03-01T10:00:00Z", "2026-03-01T10:00:00+00:00"},
      {"2026-03-01T10:00:00+02:00", "2026-03-01T10:00:00+02:00"},
      {"2026-03-01T10:00:00.500-05:30", "2026-03-01T10:00:00.500-05:30"},
      {" 2026-03-01T10:00:00.000+01:00 ", "2026-03-01T10:00:00+01:00"},
      {"2026-03-01 10:00", std::nullopt},
      {"yesterday", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(vcs_committed_at_value(in), want) << in;
}

TEST(VcsEventBody, CleanTextDropsControlsAndCountsCharacters) {
  EXPECT_EQ(clean_text_field("  \x01\x1f\x7f\xc2\x85  ", 10), std::nullopt);
  EXPECT_EQ(clean_text_field("\xc3\xa9\xc3\xa9\xc3\xa9", 2), "\xc3\xa9\xc3\xa9");
  EXPECT_EQ(clean_text_field("a\tb", 10), "ab");
}

// ---- sending ----

constexpr std::string_view kVcsWs = "bbbbbbbb-0000-4000-8000-000000000001";
constexpr std::string_view kVcsOtherWs = "bbbbbbbb-0000-4000-8000-000000000002";
constexpr std::string_view kVcsProject = "bbbbbbbb-0000-4000-8000-000000000003";

class VcsEventSendTest : public testing::ClientFixture {
 protected:
  static LocalVcsEvent bound_event() {
    LocalVcsEvent event;
    event.event_type = "commit.local";
    event.workspace_id = types::Uuid::parse(kVcsWs).value();
    event.project_id = types::Uuid::parse(kVcsProject).value();
    return event;
  }
  std::vector<json> posted() const {
    std::vector<json> out;
    for (const auto& r : fake.requests()) {
      if (r.method == "POST") out.push_back(json::parse(r.body));
    }
    return out;
  }
};

TEST_F(VcsEventSendTest, ProjectIsKeptOnlyWhileTheServiceSaysItBelongsToTheWorkspace) {
  struct Case {
    const char* label;
    testing::Reply project_reply;
    bool project_kept;
  };
  const std::string project_in = std::string(R"({"id":")") + std::string(kVcsProject) +
                                 R"(","name":"p","workspace_id":")" + std::string(kVcsWs) + "\"}";
  const std::string project_out = std::string(R"({"id":")") + std::string(kVcsProject) +
                                  R"(","name":"p","workspace_id":")" + std::string(kVcsOtherWs) +
                                  "\"}";
  const Case cases[] = {
      {"same workspace", testing::replies::json(project_in), true},
      {"another workspace", testing::replies::json(project_out), false},
      {"unknown project", testing::replies::error(404, "not found"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fake.clear_requests();
    fake.route("GET", "/api/v1/projects/:id", c.project_reply);
    fake.route("POST", "/api/v1/workspaces/:ws/vcs/local-events", testing::replies::json("{}"));
    auto sent = send_local_vcs_event(make_client(), bound_event());
    ASSERT_TRUE(sent) << types::to_string(sent.error());
    const auto bodies = posted();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["project_id"], c.project_kept ? json(kVcsProject) : json(nullptr));
    EXPECT_EQ(fake.requests().back().path,
              "/api/v1/workspaces/" + std::string(kVcsWs) + "/vcs/local-events");
  }
}

TEST_F(VcsEventSendTest, WithoutAnyWorkspaceNothingIsSent) {
  LocalVcsEvent event = bound_event();
  event.workspace_id.reset();
  event.project_id.reset();
  auto config = this->config();
  config.default_workspace_id.reset();
  auto sent = send_local_vcs_event(make_client(config), event);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind(), types::ClientErrorKind::Config);
  EXPECT_EQ(std::string(*types::client_error_message(sent.error())),
            "workspace_id is required to capture a local VCS event but was not set. Run init "
            "first.");
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(VcsEventSendTest, ASentEventDropsTheCallersCachedSearchesAndRecalls) {
  for (const bool accepted : {false, true}) {
    SCOPED_TRACE(accepted);
    fake.route("POST", "/api/v1/workspaces/:ws/vcs/local-events",
               accepted ? testing::replies::json("{}") : testing::replies::error(500, "down"));
    auto c = make_client();
    c.cache().insert("memory_search:v2:x", json(1));
    c.cache().insert("session_recall:v2:y", json(2));
    c.cache().insert("docs:get:v2:z", json(3));
    LocalVcsEvent event = bound_event();
    event.project_id.reset();
    auto sent = with_request_user_scope("qxuc:v2:test-user",
                                        [&] { return send_local_vcs_event(c, event); });
    EXPECT_EQ(sent.ok(), accepted);
    EXPECT_EQ(!c.cache().get("memory_search:v2:x"), accepted);
    EXPECT_EQ(!c.cache().get("session_recall:v2:y"), accepted);
    EXPECT_TRUE(c.cache().get("docs:get:v2:z"));
  }
}

}  // namespace
}  // namespace qx::client
