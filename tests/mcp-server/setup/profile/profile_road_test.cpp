// The profile road of `setup` as a person runs it: the built executable
// with a home folder of its own, against the local fake of the service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake-service/fake_service.hpp"
#include "fake-service/project_store.hpp"
#include "fake-service/setup_routes.hpp"
#include "fake-service/tool_domain_routes.hpp"
#include "mcp-server/executable.hpp"
#include "mcp-server/setup/home_watchers.hpp"
#include "mcp-types/build_platform.hpp"
#include "mcp-types/settings/client_config.hpp"
#include "support/pty_session.hpp"
#include "support/temp_folder.hpp"

namespace qx::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qx::testing::RecordedRequest;
using ::testing::HasSubstr;
using ::testing::Not;
namespace replies = qx::testing::replies;

// Used as the payload's user_id; saved_key_of_another_user answers with a different id, which is
// what makes the two accounts differ.
constexpr std::string_view kFakeUserId = "00000000-0000-4000-8000-00000000a11e";

// A test picks the redeem answer through links_, runs the program with setup() and then looks at
// three sides of the outcome: the exit status and text, the credentials file in home_, and the
// requests the fake recorded. Service and folders belong to one test, but rows in a loop share
// them, so a loop has to reset whatever its checks depend on.
class ProfileRoad : public ::testing::Test {
 protected:
  // The Team workspace is what runs report when the profile names no workspace of its own.
  void SetUp() override {
    account_ = qx::testing::install_tool_domain_routes(fake_);
    store_ = qx::testing::ProjectStore::install(fake_);
    workspace_ = store_->add_workspace("Team");
    links_ = qx::testing::install_setup_routes(fake_);
  }

  // Both ids contain a slash, so the program has to escape them in request paths: d/1 must arrive
  // as d%2F1 and key/1 as key%2F1. The address is the fake's own, which makes the profile match
  // the origin the run is pointed at.
  json payload() const {
    return {{"device_id", "d/1"},
            {"user_id", kFakeUserId},
            {"email", qx::testing::kFakeUserEmail},
            {"api_key", {{"id", "key/1"}, {"secret", "qx_new_key"}}},
            {"api_url", fake_.base_url()},
            {"profile", {{"editors", {"claude"}}, {"kit_version", "kit-3"}}}};
  }

  server::testing::EnvChanges road_env(server::testing::EnvChanges extra = {}) const {
    server::testing::EnvChanges env = server::testing::clean_env(
        {{"HOME", home_.path().string()},
         {"QUORVELANTRIX_API_URL", fake_.base_url()},
         {"HOSTNAME", "profile-box"},
         {"XDG_CONFIG_HOME", std::nullopt},
         {"NO_COLOR", "1"},
         {"LC_ALL", "C.UTF-8"}});
    // Applied after the defaults, so a caller's entry replaces the one of the same name, as the
    // terminal test does with NO_COLOR.
    for (auto& [name, value] : extra) env[name] = value;
    return env;
  }

  server::testing::Outcome setup(std::vector<std::string> args,
                                 server::testing::EnvChanges extra = {}) {
    args.insert(args.begin(), "setup");
    return server::testing::run_program(QX_EXECUTABLE, args, road_env(std::move(extra)), "",
                                        work_.path().string());
  }

  // /auth/me answers for another account than the profile's.
  void saved_key_of_another_user() {
    // Nothing puts the earlier answer back, so the other account stays in force for the rest of
    // the test. Id and email both differ from those in the payload.
    fake_.route("GET", "/api/v1/auth/me",
                replies::json(json{{"id", "00000000-0000-4000-8000-0000000000b0"},
                                   {"email", "other@example.test"},
                                   {"created_at", "2026-01-01T00:00:00Z"}}
                                  .dump()));
  }

  fs::path credentials_file() const { return home_.path() / ".quorvelantrix" / "credentials.json"; }
  void save_credentials(const std::string& key) {
    // The saved address is the fake's, so a run that checks the saved key asks the fake about it.
    // Mode 0600 keeps the file to its owner.
    qx::testing::write_file(credentials_file(),
                            json{{"api_key", key}, {"api_url", fake_.base_url()}}.dump(), 0600);
  }
  json saved_credentials() const {
    // Parsing with exceptions off gives a discarded value for broken text and does not throw here.
    return json::parse(qx::testing::read_file(credentials_file()), nullptr, false);
  }

  // Matches on the start of the path, so one call covers every id below it. The result keeps the
  // order of arrival and spans all runs since the last clear_requests().
  std::vector<RecordedRequest> requests(std::string_view method, std::string_view prefix) const {
    std::vector<RecordedRequest> out;
    for (const RecordedRequest& r : fake_.requests()) {
      if (r.method == method && r.path.starts_with(prefix)) out.push_back(r);
    }
    return out;
  }

  // Members are destroyed in reverse order, so the fake outlives the handles declared below it.
  qx::testing::FakeService fake_;
  std::shared_ptr<qx::testing::AccountReadinessControls> account_;
  std::shared_ptr<qx::testing::ProjectStore> store_;
  std::shared_ptr<qx::testing::SetupRouteControls> links_;
  // The id the store gave the Team workspace, needed where a profile has to name a workspace the
  // account really has.
  std::string workspace_;
  qx::testing::TempFolder home_{"qx-profile-home"};
  qx::testing::TempFolder work_{"qx-profile-work"};
};

// Follows one fresh setup from end to end: the token is redeemed, the new key is saved, and the
// device is reported with that key. The profile's only editor is not installed here, so the run
// succeeds with nothing configured and the state is no_client_configured.
TEST_F(ProfileRoad, RedeemedLinkInstallsCredentialsAndReportsTheDevice) {
  links_->redeem_with_payload(payload().dump());
  // The blanks around the token must be gone in the request body, which is checked for tok-1
  // below.
  const auto run = setup({"--profile", "  tok-1 \n", "--account-only"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("Building your context engine"));
  EXPECT_THAT(run.out, HasSubstr("\u2713 Signed in as dev@example.test\n"));
  EXPECT_THAT(run.out, HasSubstr("\u2713 Credentials installed for this machine\n"));
  EXPECT_THAT(run.out, HasSubstr("Not installed here (skipping): Claude Code\n"));
  EXPECT_THAT(run.out, HasSubstr("None of your chosen editors are installed on this machine"));
  EXPECT_THAT(run.out, HasSubstr("\u2713 Workspace: Team\n"));
  EXPECT_THAT(run.out, HasSubstr("Dashboard updated with installer state 'no_client_configured'"));
  EXPECT_THAT(run.out, HasSubstr("   Starter kit kit-3\n"));

  const auto redeems = requests("POST", "/api/v1/setup/redeem");
  ASSERT_EQ(redeems.size(), 1u);
  // Redeeming happens before this machine has a key, so the token in the body has to do on its own
  // and no key header may be sent.
  EXPECT_EQ(redeems[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(redeems[0].header("X-API-Key"), std::nullopt);
  const json body = json::parse(redeems[0].body);
  EXPECT_EQ(body, (json{{"token", "tok-1"},
                        {"hostname", "profile-box"},
                        {"os", types::kOsFamily},
                        {"arch", types::kArch},
                        {"mcp_version", types::kClientVersion},
                        {"existing_credentials", false}}));
  // Comparing json objects ignores the order of keys, so the order is checked on the raw text.
  EXPECT_EQ(redeems[0].body.rfind("{\"arch\":", 0), 0u) << "keys in byte order";
  EXPECT_EQ(redeems[0].body, R"({"arch":")" + std::string(types::kArch) +
                                 R"(","existing_credentials":false,"hostname":"profile-box",)"
                                 R"("mcp_version":")" +
                                 std::string(types::kClientVersion) + R"(","os":")" +
                                 std::string(types::kOsFamily) + R"(","token":"tok-1"})");

  EXPECT_EQ(saved_credentials()["api_key"], "qx_new_key");
  EXPECT_EQ(saved_credentials()["api_url"], fake_.base_url());

  const auto reports = requests("POST", "/api/v1/setup/devices/");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].path, "/api/v1/setup/devices/d%2F1/complete");
  // The report comes after the credentials are in place and is sent with the key just received.
  EXPECT_EQ(reports[0].header("X-API-Key"), "qx_new_key");
  const json report = json::parse(reports[0].body);
  EXPECT_EQ(report["installer_state"], "no_client_configured");
  EXPECT_EQ(report["editors_configured"], json::array());
  // Braces around a single string make a json array of one element, not a string.
  EXPECT_EQ(report["editors_skipped"], (json{"claude"}));
  EXPECT_EQ(report["hostname"], "profile-box");
  EXPECT_EQ(report["mcp_version"], types::kClientVersion);
  EXPECT_TRUE(report["duration_ms"].is_number_unsigned());
  EXPECT_EQ(report["installer_evidence"]["account_only_requested"], true);
  EXPECT_EQ(report["installer_evidence"]["runtime_connected"], false);
  EXPECT_EQ(report["doctor"]["schema_version"], 1);
  EXPECT_TRUE(requests("DELETE", "/api/v1/auth/api-keys/").empty()) << "nothing was kept";
}

// Each refusal must end the run before anything is saved, so the rows can share one home folder
// and still find no credentials file.
TEST_F(ProfileRoad, RedeemRefusalsStopWithTheirMessage) {
  struct Case {
    const char* name;
    qx::testing::Reply reply;
    std::string message;
  };
  // Longer than the 200 bytes an excerpt may hold, so the message must show 200 of the 300
  // characters and an ellipsis.
  const std::string long_body(300, 'x');
  const Case cases[] = {
      {"rate limited", replies::error(429, "slow down"),
       "Setup failed: Too many setup attempts from this network \u2014 wait a minute and re-run "
       "the command.\n"},
      {"server error with a long body", replies::text(long_body, 500),
       "Setup failed: Setup link was not accepted (500 Internal Server Error). Generate a fresh "
       "link from the dashboard and try again. " +
           std::string(200, 'x') + "\u2026\n"},
      {"reply without data", replies::json(R"({"data":null})"),
       "Setup failed: Setup profile response had no data\n"},
      {"reply that is no envelope", replies::json(R"({"data":{"device_id":"d"}})"),
       "Setup failed: parsing setup profile response\n"},
  };
  for (const Case& c : cases) {
    links_->set_redeem(c.reply);
    const auto run = setup({"--profile", "tok", "--account-only"});
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(run.err, c.message) << c.name;
    EXPECT_FALSE(fs::exists(credentials_file())) << c.name;
  }
}

// 409 and 410 are the two refusals that do not end the run: it explains the reason and continues
// with the profile saved on the account. That profile brings neither a device nor a new key, so
// there is nothing to report and nothing to retire.
TEST_F(ProfileRoad, UsedOrExpiredLinkFallsBackToTheSavedOnboardingProfile) {
  struct Case {
    int status;
    const char* line;
  };
  const Case cases[] = {
      {409, "This setup link was already used on a machine.\n   Falling back to browser sign-in"},
      {410, "This setup link has expired (links stay valid for 72 hours).\n   Falling back"},
  };
  // With a saved key the fallback is already signed in and can finish without a browser.
  save_credentials("qx_saved_key");
  // The three entries take different ways: claude is a known editor, the 7 is dropped when the
  // reply is read, and nope passes as a string and is reported only when it matches no editor. The
  // numeric rules mode is ignored.
  links_->set_onboarding_profile(
      replies::json(R"({"recommended_editors":["claude",7,"nope"],"rules_mode":3})"));
  for (const Case& c : cases) {
    // The fake keeps recording across runs; without this the second row would count two profile
    // requests.
    fake_.clear_requests();
    links_->set_redeem(replies::error(c.status, "link"));
    const auto run = setup({"--profile", "tok", "--account-only"});
    ASSERT_EQ(run.status, 0) << c.status << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr(c.line)) << c.status;
    EXPECT_THAT(run.out, HasSubstr("Skipping unknown editor id 'nope' from your profile"));
    EXPECT_THAT(run.out, HasSubstr("Not installed here (skipping): Claude Code\n"));
    EXPECT_THAT(run.out, Not(HasSubstr("Dashboard updated")));
    EXPECT_EQ(requests("GET", "/api/v1/onboarding/profile").size(), 1u) << c.status;
    EXPECT_TRUE(requests("POST", "/api/v1/setup/devices/").empty()) << "no device id";
    EXPECT_TRUE(requests("DELETE", "/api/v1/auth/api-keys/").empty()) << "no key id";
    EXPECT_EQ(saved_credentials()["api_key"], "qx_saved_key");
  }
  // The redeem route still answers 410 from the last row, so this run falls back too and now
  // fails, because no saved profile is there.
  links_->set_onboarding_profile(replies::error(404, "none"));
  const auto run = setup({"--profile", "tok", "--account-only"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Setup failed: loading the saved onboarding profile\n");
}

// When the saved key belongs to the profile's user, the saved key wins and the one that came with
// the link is surplus, so the run deletes it on the service.
TEST_F(ProfileRoad, SavedCredentialsOfTheSameUserAreKeptAndTheNewKeyRetired) {
  save_credentials("qx_saved_key");
  json profile = payload();
  // A profile naming another host: the credentials and the retirement stay
  // with the address this machine was pointed at.
  profile["api_url"] = "https://elsewhere.example.test";
  links_->redeem_with_payload(profile.dump());
  // Deleting the surplus key is best effort: the 500 must neither change the exit status nor show
  // up in the output.
  links_->set_key_retirement(replies::error(500, "cannot"));
  const auto run = setup({"--profile", "tok", "--account-only"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("\u2713 This machine is already connected to dev@example.test "
                                 "\u2014 keeping its existing credentials\n"));
  EXPECT_THAT(run.out, HasSubstr("Existing credentials kept \u2014 no duplicate keys were left "
                                 "behind."));
  EXPECT_THAT(run.out + run.err, Not(HasSubstr("retire")));
  // at(0) throws when no request was recorded, which fails the test and does not read past the end
  // of the vector.
  const json body = json::parse(requests("POST", "/api/v1/setup/redeem").at(0).body);
  EXPECT_EQ(body["existing_credentials"], true);
  const auto deletes = requests("DELETE", "/api/v1/auth/api-keys/");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0].path, "/api/v1/auth/api-keys/key%2F1");
  // The new key is deleted under the authority of the saved one, sent in both headers; the device
  // report below uses the saved key as well.
  EXPECT_EQ(deletes[0].header("Authorization"), "Bearer qx_saved_key");
  EXPECT_EQ(deletes[0].header("X-API-Key"), "qx_saved_key");
  EXPECT_EQ(saved_credentials()["api_key"], "qx_saved_key");
  EXPECT_EQ(requests("POST", "/api/v1/setup/devices/").at(0).header("X-API-Key"),
            "qx_saved_key");
}

TEST_F(ProfileRoad, ProfileAddressIsSavedOnlyOnTheChosenOrigin) {
  struct Case {
    std::string profile_url;
    std::string saved;
  };
  // In the first row only the slash differs and is dropped. The other two name a different origin,
  // so the address from the environment is saved in place of the profile's.
  const Case cases[] = {
      {fake_.base_url() + "/", fake_.base_url()},
      {"https://elsewhere.example.test", fake_.base_url()},
      {"http://127.0.0.1:1", fake_.base_url()},
  };
  for (const Case& c : cases) {
    // Makes every row a first installation. With the file of the row before still there, the run
    // would find credentials of the same user and keep them, and the new address would not be put
    // to the test.
    fs::remove(credentials_file());
    json profile = payload();
    profile["api_url"] = c.profile_url;
    links_->redeem_with_payload(profile.dump());
    const auto run = setup({"--profile", "tok", "--account-only"});
    ASSERT_EQ(run.status, 0) << c.profile_url << run.err;
    EXPECT_EQ(saved_credentials()["api_url"], c.saved) << c.profile_url;
  }
}

// Only a clear answer about the key allows replacing it: 401 and 403 say it is refused. A 400 says
// nothing about the key, so the run stops and leaves the file alone.
TEST_F(ProfileRoad, RejectedOrForeignSavedCredentials) {
  struct Case {
    const char* name;
    int auth_status;
    bool other_user;
    int status;
    std::string expect;
    std::string key_after;
  };
  const Case cases[] = {
      {"401 replaced", 401, false, 0, "\u2713 Stale credentials replaced\n", "qx_new_key"},
      {"403 replaced", 403, false, 0, "\u2713 Stale credentials replaced\n", "qx_new_key"},
      {"check fails otherwise", 400, false, 1,
       "they were left untouched. Check connectivity and re-run.\n", "qx_saved_key"},
      // Last: its own answer of /auth/me stays installed.
      {"another user without a terminal", 200, true, 1,
       "Setup failed: This machine already has credentials for other@example.test but the "
       "setup link belongs to dev@example.test. Re-run in an interactive terminal to switch "
       "accounts.\n",
       "qx_saved_key"},
  };
  links_->redeem_with_payload(payload().dump());
  for (const Case& c : cases) {
    // A row that replaced the key leaves qx_new_key behind, so the old key is written again before
    // each run.
    save_credentials("qx_saved_key");
    fake_.clear_requests();
    account_->set_auth_me(c.auth_status);
    if (c.other_user) saved_key_of_another_user();
    const auto run = setup({"--profile", "tok", "--account-only"});
    EXPECT_EQ(run.status, c.status) << c.name << run.out << run.err;
    // Progress goes to standard output and the reason for a failure to standard error, so the
    // row's status decides where to look.
    EXPECT_THAT(c.status == 0 ? run.out : run.err, HasSubstr(c.expect)) << c.name;
    EXPECT_EQ(saved_credentials()["api_key"], c.key_after) << c.name;
    // A run that stops here must leave the service alone too: the new key is not deleted and the
    // device is not reported.
    if (c.status == 1) {
      EXPECT_TRUE(requests("DELETE", "/api/v1/auth/api-keys/").empty()) << c.name;
      EXPECT_TRUE(requests("POST", "/api/v1/setup/devices/").empty()) << c.name;
    }
  }
}

// The same conflict as without a terminal, but here the person is asked. Agreeing replaces the
// file; refusing ends with status 1 and the old key in place.
TEST_F(ProfileRoad, AnotherUsersCredentialsAreSwitchedOnlyWhenThePersonAgrees) {
  struct Case {
    const char* name;
    std::string keys;
    int status;
    std::string line;
    std::string key_after;
  };
  // Yes is already selected when the question appears, so Enter alone agrees and one step down
  // reaches no. Escape does not cancel: it goes on with the switch.
  const Case cases[] = {
      {"enter on yes", std::string(qx::testing::PtySession::kEnter), 0,
       "Credentials replaced for this machine", "qx_new_key"},
      {"escape counts as yes", std::string(qx::testing::PtySession::kEscape), 0,
       "Credentials replaced for this machine", "qx_new_key"},
      {"no", std::string(qx::testing::PtySession::kDown) +
                 std::string(qx::testing::PtySession::kEnter),
       1,
       "Setup failed: Keeping existing credentials \u2014 re-run with a setup link for "
       "other@example.test if that was unintended.",
       "qx_saved_key"},
  };
  links_->redeem_with_payload(payload().dump());
  saved_key_of_another_user();
  for (const Case& c : cases) {
    // Two rows replace the key, so each one starts by saving the old key again; otherwise there
    // would be no foreign account left to ask about.
    save_credentials("qx_saved_key");
    qx::testing::PtyLaunch launch;
    launch.program = QX_EXECUTABLE;
    launch.args = {"setup", "--profile", "tok", "--account-only"};
    launch.environment = qx::testing::environment_with(road_env({{"NO_COLOR", std::nullopt}}));
    launch.cwd = work_.path();
    auto session = qx::testing::PtySession::start(launch);
    ASSERT_TRUE(session) << c.name;
    // The keys are sent only once the question is on the screen, so they reach the prompt and are
    // not typed ahead of it.
    ASSERT_TRUE(session->wait_for("Switch this machine to dev@example.test?",
                                  std::chrono::seconds(20)))
        << c.name << session->text();
    EXPECT_THAT(session->text(), HasSubstr("This machine is currently signed in as "
                                           "other@example.test but the setup link belongs to "
                                           "dev@example.test.\n"));
    session->send(c.keys);
    const qx::testing::PtyExit exit = session->wait_exit(std::chrono::seconds(30));
    EXPECT_EQ(exit.status, c.status) << c.name << session->text();
    EXPECT_THAT(session->text(), HasSubstr(c.line)) << c.name;
    // The terminal must get its modes back however the question was answered, also when the run
    // fails.
    EXPECT_TRUE(session->modes_restored()) << c.name;
    EXPECT_EQ(saved_credentials()["api_key"], c.key_after) << c.name;
  }
}

TEST_F(ProfileRoad, SlowCredentialCheckGivesUpAfterTenSeconds) {
  save_credentials("qx_saved_key");
  links_->redeem_with_payload(payload().dump());
  // The answer would be a good one but comes after 14 seconds. Ending in under 13 shows that the
  // run gave up by itself and did not wait for the reply; the steady clock keeps the measurement
  // free of changes to the system time.
  account_->set_auth_me(200, std::chrono::seconds(14));
  const auto started = std::chrono::steady_clock::now();
  const auto run = setup({"--profile", "tok", "--account-only"});
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "Setup failed: Timed out while verifying existing credentials; they were left "
            "untouched. Check connectivity and re-run.\n");
  EXPECT_LT(took, std::chrono::seconds(13));
  EXPECT_EQ(saved_credentials()["api_key"], "qx_saved_key");
}

// A file takes the place of the redeem step only: the credentials are still installed from it as
// they would be from a link.
TEST_F(ProfileRoad, ProfileFileNeedsNoRedeemAndDryRunChangesNothing) {
  const fs::path file = work_.path() / "profile.json";
  qx::testing::write_file(file, payload().dump());
  const auto run = setup({"--profile-file", file.string(), "--account-only"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(requests("POST", "/api/v1/setup/redeem").empty());
  EXPECT_THAT(run.out, Not(HasSubstr("Unlocking your context engine profile")));
  EXPECT_EQ(saved_credentials()["api_key"], "qx_new_key");

  // The run above saved a key. Without removing it the preview would find existing credentials,
  // and the check that no file was written could not hold.
  fs::remove(credentials_file());
  fake_.clear_requests();
  const auto preview = setup({"--dry-run", "--profile-file", file.string(), "--account-only"});
  ASSERT_EQ(preview.status, 0) << preview.out << preview.err;
  EXPECT_THAT(preview.out, HasSubstr("Setup preview finished"));
  // It says what a run would do, and ticks none of it.
  EXPECT_THAT(preview.out, HasSubstr("Credentials would be installed for this machine\n"));
  EXPECT_THAT(preview.out, Not(HasSubstr("\u2713"))) << preview.out;
  EXPECT_FALSE(fs::exists(credentials_file()));
  EXPECT_TRUE(requests("POST", "/api/v1/setup/devices/").empty());

  struct Case {
    const char* name;
    std::string content;
    std::string message;
  };
  // Empty content marks the missing file. The third row shows that a profile file must hold the
  // bare payload: the data envelope the service wraps around it is refused here. A blank key is
  // found only after the file has parsed, hence its different message.
  const Case cases[] = {
      {"missing", "", "Setup failed: reading profile file " + (work_.path() / "gone").string()},
      {"not json", "{", "Setup failed: parsing profile file " + file.string()},
      {"an envelope", json{{"data", payload()}}.dump(),
       "Setup failed: parsing profile file " + file.string()},
      {"blank key", [&] {
         // The lambda is called on the spot, so the row stores the finished text.
         json p = payload();
         p["api_key"]["secret"] = "   ";
         return p.dump();
       }(),
       "Setup failed: Setup profile did not contain an API key"},
  };
  for (const Case& c : cases) {
    fs::path used = file;
    if (c.content.empty()) {
      // This path is never written, so reading fails before any parsing.
      used = work_.path() / "gone";
    } else {
      qx::testing::write_file(file, c.content);
    }
    const auto failed = setup({"--profile-file", used.string(), "--account-only"});
    EXPECT_EQ(failed.status, 1) << c.name;
    EXPECT_EQ(failed.err, c.message + "\n") << c.name;
  }
}

}  // namespace
}  // namespace qx::server

namespace qx::server {
namespace {

// The id has to match one the account lists. The name is only for display: the profile's own, here
// Renamed, comes first, and without it the listing supplies Team.
TEST_F(ProfileRoad, ProfileWorkspaceMustBeTheAccountsOwn) {
  struct Case {
    const char* name;
    std::string workspace_id;
    std::optional<std::string> workspace_name;
    int status;
    std::string expect;
  };
  std::string upper = workspace_;
  // toupper is defined only for values of unsigned char and EOF, hence the cast before the call.
  // The id is compared as written, so the upper-case form of a valid id is refused.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const Case cases[] = {
      {"named by the profile", workspace_, "Renamed", 0, "\u2713 Workspace: Renamed\n"},
      {"named by the listing", workspace_, std::nullopt, 0, "\u2713 Workspace: Team\n"},
      {"upper-case id", upper, std::nullopt, 1,
       "Setup failed: The setup profile workspace " + upper +
           " is not available to the authenticated account\n"},
  };
  for (const Case& c : cases) {
    json profile = payload();
    profile["profile"]["workspace_id"] = c.workspace_id;
    if (c.workspace_name) profile["profile"]["workspace_name"] = *c.workspace_name;
    links_->redeem_with_payload(profile.dump());
    const auto run = setup({"--profile", "tok", "--account-only"});
    EXPECT_EQ(run.status, c.status) << c.name << run.err;
    EXPECT_THAT(c.status == 0 ? run.out : run.err, HasSubstr(c.expect)) << c.name;
  }
}

// Without --account-only the run goes on to the project: it creates one on the service, binds the
// folder to it and writes the editor's rules.
TEST_F(ProfileRoad, RequestedEditorIsWiredIntoAnEmptyProjectFolder) {
  const fs::path project = work_.path() / "app";
  fs::create_directories(project);
  ASSERT_EQ(std::system(("git init -q " + project.string()).c_str()), 0);
  json profile = payload();
  // The command line names aider and overrides this list, so the unknown id is not complained
  // about. Claude still turns up in the report as skipped.
  profile["profile"]["editors"] = {"claude", "not-an-editor"};
  links_->redeem_with_payload(profile.dump());
  const auto run = setup({"--profile", "tok", "--editors", "aider", "--project-path",
                          project.string()});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("\u2713 Wiring 1 editor(s) requested on the command line: "
                                 "Aider\n"));
  EXPECT_THAT(run.out, Not(HasSubstr("Skipping unknown editor id")));
  EXPECT_THAT(run.out, Not(HasSubstr("Not installed here")));
  ASSERT_EQ(store_->projects().size(), 1u) << "created for the folder";
  const auto reports = requests("POST", "/api/v1/setup/devices/");
  ASSERT_EQ(reports.size(), 1u);
  const json report = json::parse(reports[0].body);
  EXPECT_EQ(report["editors_configured"], (json{"aider"}));
  EXPECT_EQ(report["editors_skipped"], (json{"claude"})) << "reported also when requested";
  const json& evidence = report["installer_evidence"];
  EXPECT_EQ(evidence["project_path_selected"], true);
  EXPECT_EQ(evidence["project_selected"], true);
  EXPECT_EQ(evidence["binding_established"], true);
  // The repository has no files yet, so the binding is made but no index is started. The next test
  // adds one file and expects the opposite.
  EXPECT_EQ(evidence["awaiting_first_files"], true);
  EXPECT_EQ(evidence["index_started"], false);
  // Aider is set up through rules alone and does not count as an MCP editor. With no such editor
  // there is no connection to wait for, which gives the state rules_only_ready.
  EXPECT_EQ(evidence["mcp_editor_count"], 0);
  EXPECT_EQ(report["installer_state"], "rules_only_ready") << run.out;
  EXPECT_THAT(run.out, HasSubstr("   Index     Ready; "));
  EXPECT_THAT(run.out, HasSubstr("\n   No runtime connection is pending because the selected "
                                 "integration is rules-only.\n"));
  EXPECT_TRUE(fs::exists(project / ".quorvelantrix" / "config.json")) << "the folder is bound";
  EXPECT_EQ(qx::testing::read_file(home_.path() / ".quorvelantrix" / "setup-transport-mode"),
            "remote\n");
}

}  // namespace
}  // namespace qx::server

namespace qx::server {
namespace {

TEST_F(ProfileRoad, ProjectWithFilesStartsItsFirstIndex) {
  const fs::path project = work_.path() / "svc";
  // A single source file is enough to make the folder worth indexing.
  qx::testing::write_file(project / "main.py", "print('hello')\n");
  ASSERT_EQ(std::system(("git init -q " + project.string()).c_str()), 0);
  links_->redeem_with_payload(payload().dump());
  // Watching is switched off, so the index reported here is the one setup starts itself.
  const auto run = setup({"--profile", "tok", "--editors", "claude", "--project-path",
                          project.string()},
                         {{"QUORVELANTRIX_WATCH", "off"}});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("Index update is running in the background\n"
                                 "    Desktop notification: enabled when supported\n"
                                 "    Status file: "));
  const json report = json::parse(requests("POST", "/api/v1/setup/devices/").at(0).body);
  EXPECT_EQ(report["installer_evidence"]["index_started"], true);
  // Claude connects over MCP, unlike aider above, so the count is 1 and the editor has to be
  // restarted before the setup takes effect.
  EXPECT_EQ(report["installer_evidence"]["mcp_editor_count"], 1);
  EXPECT_EQ(report["installer_state"], "restart_required") << run.out;
  EXPECT_THAT(run.out, HasSubstr("   Project   " + project.string() + "\n"));
}

// With the bridge on and no service manager, a fresh account-only profile
// setup launches the watcher itself; the device is reported once that
// watcher's first heartbeat is there: set up for the account, not in need
// of repair.
TEST_F(ProfileRoad, LaunchedWatcherIsAwaitedBeforeTheDeviceIsReported) {
  // Declared before anything can start a watcher, so its destructor also runs when an ASSERT below
  // leaves the test early.
  server::testing::HomeWatcherReaper reaper{home_.path()};
  const fs::path bin = work_.path() / "bin";
  // A systemctl that always fails, first on the search path, makes the service manager look
  // unavailable, so setup has to launch the watcher on its own.
  qx::testing::write_file(bin / "systemctl", "#!/bin/sh\nexit 1\n", 0755);
  links_->redeem_with_payload(payload().dump());
  // getenv gives null when PATH is unset, hence the fallback below. The rest of the path is kept
  // so that other programs are still found.
  const char* path = ::getenv("PATH");
  const auto run = setup(
      {"--profile", "tok", "--editors", "cursor", "--account-only"},
      {{"QUORVELANTRIX_WATCH", "1"}, {"PATH", bin.string() + ":" + (path ? path : "/usr/bin")}});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out, Not(HasSubstr("\u2717"))) << run.out;
  EXPECT_THAT(run.out, Not(HasSubstr("Configuration needs repair before restart")));
  const json report = json::parse(requests("POST", "/api/v1/setup/devices/").at(0).body);
  EXPECT_EQ(report["installer_state"], "account_only") << run.out;
  // Exactly one: the watcher must outlive the setup run that launched it, and no second one may
  // have been started.
  EXPECT_EQ(server::testing::watchers_of_home(home_.path()).size(), 1u);
}

}  // namespace
}  // namespace qx::server
