// `doctor` run as the built executable, in a home folder of its own,
// against the local fake of the service.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "fake-service/fake_service.hpp"
#include "fake-service/tool_domain_routes.hpp"
#include "mcp-client/readiness/activation.hpp"
#include "mcp-server/executable.hpp"
#include "mcp-server/setup/dry_run_plan.hpp"
#include "support/temp_folder.hpp"

namespace qx::server::setup {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using server::testing::clean_env;
using server::testing::Outcome;
using server::testing::run_program;

// Each test gets a home and a project folder below one temporary folder, with an installation
// record of known id already in the home, and runs the executable as a child process whose
// environment points at the fake service. The fixture's controls decide how that service answers
// credential and readiness requests, so they are set before the run whose answer they shape. A run
// is judged by its exit status, its two output streams and the files it leaves. Within one test
// the state carries over: files written and answers chosen stay in force for the later runs until
// the test replaces them.
constexpr std::string_view kDoctorKey = "doctor-test-key-5f1c";
// The constructor dereferences the result of parsing this, so it has to be a well-formed UUID. The
// readiness queries and the support report are searched for the same text.
const std::string kDoctorInstallation = "2f3e1c4d-5b6a-4789-8abc-def012345678";

// GoogleTest builds a new fixture object for each test, so the folder, the fake service and its
// controls are not shared between tests. Within one test they are shared by every run.
class DoctorCommand : public ::testing::Test {
 protected:
  // Members are built in the order they are declared, whatever this list says. fake_ is declared
  // before controls_, so the routes are installed on a service that already exists.
  DoctorCommand() : controls_(::qx::testing::install_tool_domain_routes(fake_)) {
    // Only the id is replaced; the rest of the record stays as new_installation_state makes it.
    client::InstallationState state = client::new_installation_state();
    state.installation_id = *types::Uuid::parse(kDoctorInstallation);
    ::qx::testing::write_file(home() / ".quorvelantrix" / "installation.json",
                              client::render_installation_state(state), 0600);
    // command() starts the child in this folder, so it has to exist before the first run.
    fs::create_directories(project());
  }

  // Home and project are siblings, so neither contains the other. One search for the path of
  // folder_ in some output finds a leak of either.
  fs::path home() const { return folder_.path() / "home"; }
  fs::path project() const { return folder_.path() / "project"; }

  // Takes the arguments by value because it puts the subcommand in front of them: {"--json"} is
  // run as {"doctor", "--json"}. The caller's own vector is unchanged and can be passed again.
  Outcome doctor(std::vector<std::string> args, bool with_key = true,
                 const std::string& locale = "C.UTF-8") {
    args.insert(args.begin(), "doctor");
    return command(std::move(args), with_key, locale);
  }

  // Runs any subcommand with the same home, service and key as doctor(), so what update-configs
  // writes is what a later doctor run reads. The starting folder is the project, which matters to
  // project scope.
  Outcome command(const std::vector<std::string>& args, bool with_key = true,
                  const std::string& locale = "C.UTF-8") {
    // Built anew for each run, so a change to mcp_url_ takes effect from the next run on. LC_ALL
    // is the setting the locale tests vary: "C.UTF-8" gives the symbols, "C" the plain marks.
    auto env = clean_env({{"HOME", home().string()},
                          {"QUORVELANTRIX_API_URL", fake_.base_url()},
                          {"XDG_CONFIG_HOME", std::nullopt},
                          {"QUORVELANTRIX_WATCH", "0"},
                          {"QUORVELANTRIX_JWT", std::nullopt},
                          {"QUORVELANTRIX_MCP_HTTP_URL", mcp_url_},
                          {"LC_ALL", locale}});
    // Added only on request. With false the run is handed no key here, which leads to the
    // "credentials are missing" and "No API key found" answers.
    if (with_key) env["QUORVELANTRIX_API_KEY"] = std::string(kDoctorKey);
    return run_program(QX_EXECUTABLE, args, env, "", project().string());
  }

  // The last argument turns parser exceptions off, so bad output comes back as a discarded value.
  // The expectation then fails with both streams printed, which says more than a parse error
  // would.
  static json parsed(const Outcome& o) {
    json value = json::parse(o.out, nullptr, false);
    EXPECT_FALSE(value.is_discarded()) << o.out << o.err;
    return value;
  }

  // Returns the first check of that surface as a reference into the editor's JSON, so the report
  // has to outlive the result. When there is none, the test is marked failed and a null value is
  // returned.
  static const json& check_of(const json& editor, std::string_view surface) {
    for (const json& check : editor["checks"]) {
      if (check["surface"] == surface) return check;
    }
    // Static, so the reference returned on a miss still points at something after the call ends.
    static const json none;
    ADD_FAILURE() << "no " << surface << " check";
    return none;
  }

  ::qx::testing::TempFolder folder_{"qx-doctor-cmd"};
  ::qx::testing::FakeService fake_;
  // Has no value until a test gives it one. A test that compares URLs sets it before
  // update-configs runs and then leaves it alone, because doctor compares the written entry with
  // the URL of its own run.
  std::optional<std::string> mcp_url_;
  std::shared_ptr<::qx::testing::AccountReadinessControls> controls_;
};

// Pins the three exit codes: 0 when no check fails, 1 when the credentials check fails, 2 when the
// command refuses to run. The answer set on the service holds until the next set_auth_me.
TEST_F(DoctorCommand, ExitStatusFollowsTheReport) {
  // Aider at global scope: nothing of it can fail, so the machine decides.
  Outcome healthy = doctor({"--scope", "global", "--editors", "aider"});
  EXPECT_EQ(healthy.status, 0) << healthy.out << healthy.err;
  // The mark, the padding and the line end are all part of the match, so a changed column width
  // fails here.
  EXPECT_NE(healthy.out.find("\u2713 credentials   valid\n"), std::string::npos) << healthy.out;
  EXPECT_NE(healthy.out.find("Summary: "), std::string::npos);

  // No editor recorded and detection off: an empty report, healthy.
  Outcome empty = doctor({"--only-configured"});
  EXPECT_EQ(empty.status, 0) << empty.out;
  EXPECT_NE(empty.out.find("No coding harness is selected"), std::string::npos) << empty.out;
  // The suggested command repeats the option this run was given and spells out the scope the run
  // left unsaid.
  EXPECT_NE(empty.out.find("doctor --support --scope all --only-configured\n"), std::string::npos);

  // The arguments that gave 0 above give 1 after this line, so the service's answer alone moves
  // the exit status.
  controls_->set_auth_me(401);
  Outcome rejected = doctor({"--scope", "global", "--editors", "aider"});
  EXPECT_EQ(rejected.status, 1);
  EXPECT_NE(rejected.out.find("credentials were rejected"), std::string::npos) << rejected.out;

  // Transient answers only warn; 501 is no transient answer.
  controls_->set_auth_me(501);
  EXPECT_EQ(doctor({"--scope", "global", "--editors", "aider"}).status, 1);

  // The service is still set to 501 here, yet the report speaks of the missing key.
  Outcome missing = doctor({"--scope", "global", "--editors", "aider"}, false);
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find("credentials are missing or unreadable"), std::string::npos);

  // A command that cannot run ends with 2, whatever the checks would say.
  Outcome refused = doctor({"--repair", "--scope", "global", "--only-configured"});
  // No editor is recorded in this home, so --only-configured leaves repair with no target it may
  // write to.
  EXPECT_EQ(refused.status, 2);
  EXPECT_TRUE(refused.err.starts_with("Doctor failed: Doctor repair has no authorized targets."))
      << refused.err;
  // The refusal goes to standard error alone, so a program reading standard output never gets part
  // of a report.
  EXPECT_EQ(refused.out, "");
}

// Where the locale cannot show the symbols, the report's pass and fail
// marks are the plain ones the wizard and install print.
TEST_F(DoctorCommand, APlainLocaleGetsThePlainMarks) {
  // The status the service gives decides which mark is expected: 200 the passing one, 401 the
  // failing one.
  struct Case {
    int auth_status;
    std::string line;
  };
  const Case cases[] = {{200, "[OK] credentials   valid\n"},
                        {401, "[X] credentials   credentials were rejected"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.auth_status);
    controls_->set_auth_me(c.auth_status);
    const Outcome o = doctor({"--scope", "global", "--editors", "aider"}, true, "C");
    EXPECT_NE(o.out.find(c.line), std::string::npos) << o.out;
    // Both symbols are searched for in the whole output, not just in the credentials line, so a
    // symbol left in any other row fails too.
    for (const char* symbol : {"\u2713", "\u2717"}) {
      EXPECT_EQ(o.out.find(symbol), std::string::npos) << o.out;
    }
  }
}

// The JSON report is for programs: the same bytes whatever the locale,
// with the symbols of the details a person reads under UTF-8; only the
// text form takes the plain marks, and the URLs in it stay as written.
TEST_F(DoctorCommand, TheJsonReportIsTheSameUnderEveryLocale) {
  // Has to be set before update-configs runs: the URL ends up in the written entries, and the
  // doctor runs below compare those entries with it.
  mcp_url_ = fake_.base_url() + "/mcp";
  const std::string editors = "claude,cursor,windsurf,kilo,codex";
  const Outcome configs = command({"update-configs", "--editors", editors});
  ASSERT_EQ(configs.status, 0) << configs.err;
  const std::vector<std::string> args = {"--scope", "global", "--editors", editors};
  // args stays without --json, because the text runs at the end use the same scope and editors.
  std::vector<std::string> json_args = args;
  json_args.push_back("--json");

  const Outcome utf8 = doctor(json_args);
  const Outcome plain = doctor(json_args, true, "C");
  // Compares the raw output, so key order, spacing and escapes have to agree as well, not only the
  // parsed values.
  EXPECT_EQ(plain.out, utf8.out);
  // Searched for in parsed JSON first, where it makes no difference whether the report wrote the
  // arrow as it is or as an escape.
  const std::string remote = "remote \u2192 " + *mcp_url_ + "; managed identity current";
  std::size_t remote_details = 0;
  const json report = parsed(utf8);
  for (const json& editor : report["editors"]) {
    for (const json& check : editor["checks"]) {
      if (check["detail"] == remote) ++remote_details;
    }
  }
  // Five editors were configured but four carry this detail. The Codex check words its success as
  // "remote url configured", without the address.
  EXPECT_EQ(remote_details, 4U) << utf8.out;

  const Outcome text = doctor(args, true, "C");
  EXPECT_NE(text.out.find("remote -> " + *mcp_url_ + "; managed identity current"),
            std::string::npos)
      << text.out;
  // Every byte of a multi-byte UTF-8 character is 0x80 or more, so this finds any symbol, not only
  // the known ones. The cast is needed where char is signed: the byte 0xE2 would read as -30 and
  // slip under the limit.
  EXPECT_TRUE(std::all_of(text.out.begin(), text.out.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x80;
  })) << text.out;
  // The same arguments under the default locale keep the arrow, so the plain spelling comes from
  // the locale and not from the text form itself.
  EXPECT_NE(doctor(args).out.find(remote), std::string::npos);
}

// Overlap is read from the arrival times the service recorded, not from how long the run took.
// Both answers are held back by 100 ms to make a wait between the requests visible.
TEST_F(DoctorCommand, ReadinessQueriesRunAlongsideTheCredentialCheck) {
  controls_->set_auth_me(200, 100ms);
  controls_->set_readiness_status(200, 100ms);
  // One verified event at stage connected, which is why the detail and highest_ready_stage
  // expected below name that stage for both editors.
  controls_->set_readiness_evidence(R"([{"stage":"connected","status":"verified",
      "source":"mcp_protocol_request","occurred_at":"2026-01-02T03:04:05Z",
      "received_at":"2026-01-02T03:04:06Z","last_event_id":"7d1c0000-0000-4000-8000-000000000001",
      "teaching_version":"harness_teaching_v4","managed_config_version":"2"}])");
  Outcome o = doctor({"--json", "--scope", "global", "--editors", "claude,cursor"});
  const json report = parsed(o);

  const auto auth = controls_->auth_me_arrivals();
  const auto readiness = controls_->readiness_arrivals();
  // Has to stop the test on failure, because auth[0] is read below.
  ASSERT_EQ(auth.size(), 1u);
  ASSERT_EQ(readiness.size(), 2u);
  // Every readiness query arrived while /auth/me was still being answered.
  for (const auto& arrival : readiness) {
    // With /auth/me arriving at 0 ms and a query at 20 ms, 20 < 100 holds. A query sent only after
    // the credentials were answered would arrive at 100 ms or later and fail.
    EXPECT_LT(arrival, auth[0] + 100ms);
    // The other direction: the credential request must not have waited for a readiness answer
    // either.
    EXPECT_LT(auth[0], arrival + 100ms);
  }
  EXPECT_EQ(report["credentials"]["status"], "pass");
  for (const json& editor : report["editors"]) {
    EXPECT_EQ(check_of(editor, "readiness_remote")["detail"],
              "current evidence reaches connected; run the harness and call init/context to "
              "prove use");
    EXPECT_EQ(editor["readiness"]["remote"]["highest_ready_stage"], "connected");
  }
  // Each query is closed with a newline so that the searches below can match the end of a query
  // and not just some part of it.
  std::string queries;
  for (const auto& request : fake_.requests()) {
    if (request.path == "/api/v1/harness-readiness/status") queries += request.query + "\n";
  }
  // The newline pins harness_id as the last parameter and keeps a longer id that begins with
  // "claude" from matching.
  EXPECT_NE(queries.find("installation_id=" + kDoctorInstallation + "&harness_id=claude\n"),
            std::string::npos)
      << queries;
  EXPECT_NE(queries.find("harness_id=cursor\n"), std::string::npos);
}

// Tells a refused key from a refused readiness query: the first makes the remote check say it was
// skipped, the second makes that check itself fail.
TEST_F(DoctorCommand, RejectedCredentialsDiscardTheReadinessAnswers) {
  controls_->set_auth_me(403);
  const json report = parsed(doctor({"--json", "--scope", "global", "--editors", "claude"}));
  EXPECT_EQ(check_of(report["editors"][0], "readiness_remote")["detail"],
            "remote readiness was skipped because credentials could not be validated");
  // Without --repair the key is absent altogether, not null or empty.
  EXPECT_FALSE(report.contains("repair"));

  // The credentials have to be accepted again first, or the readiness answers set below would stay
  // hidden behind the skipped message.
  controls_->set_auth_me(200);
  controls_->set_readiness_status(404);
  const json missing = parsed(doctor({"--json", "--scope", "global", "--editors", "claude"}));
  EXPECT_EQ(check_of(missing["editors"][0], "readiness_remote")["detail"],
            "the server readiness endpoint is not available on this deployment yet");
  controls_->set_readiness_status(403);
  const json refused = parsed(doctor({"--json", "--scope", "global", "--editors", "claude"}));
  // A reference into refused, which is why that report is kept in a named variable.
  const json& check = check_of(refused["editors"][0], "readiness_remote");
  EXPECT_EQ(check["status"], "fail");
  EXPECT_EQ(check["detail"],
            "remote readiness response was rejected or failed identity validation");
}

// Previews twice, at global scope through JSON and at project scope through text, and looks at the
// disk after each run to see that the preview stayed one.
TEST_F(DoctorCommand, DryRunRepairWritesNothingAndListsWhatItWouldWrite) {
  Outcome o =
      doctor({"--repair", "--dry-run", "--scope", "global", "--editors", "claude", "--json"});
  const json report = parsed(o);
  const json& repair = report["repair"];
  EXPECT_EQ(repair["mode"], "dry_run");
  // JSON arrays compare in order, so configs before rules before hooks is pinned along with the
  // names.
  EXPECT_EQ(repair["operations"], json({"configs", "rules", "hooks"}));
  // Every writer planned its files, the hooks' helper included, and the
  // checks still ran over what is there.
  std::set<std::string> planned;
  for (const json& change : repair["changes"]) {
    // The home holds nothing but the installation record, so each planned change has to be a
    // creation.
    EXPECT_EQ(change["action"], "create") << change;
    planned.insert(change["path"].get<std::string>());
  }
  EXPECT_TRUE(planned.contains((home() / ".claude/CLAUDE.md").string())) << repair.dump(2);
  // Either place is accepted for the MCP entry; the test only asks that one of them was planned.
  EXPECT_TRUE(planned.contains((home() / ".claude.json").string()) ||
              planned.contains((home() / ".claude/mcp.json").string()))
      << repair.dump(2);
  EXPECT_TRUE(planned.contains((home() / ".claude/settings.json").string())) << repair.dump(2);
  EXPECT_TRUE(planned.contains((home() / ".quorvelantrix/bin/quorvelantrix-mcp").string()));
  EXPECT_EQ(repair["failures"], json::array()) << repair.dump(2);
  EXPECT_EQ(report["editors"][0]["editor"], "claude");
  // Nothing was written, so the checks still find the files missing.
  EXPECT_EQ(o.status, 1);
  // The whole folder is absent, so the preview did not even create directories.
  EXPECT_FALSE(fs::exists(home() / ".claude"));

  // Project files are planned only in a checkout setup linked.
  ::qx::testing::write_file(project() / ".quorvelantrix" / "config.json",
                            R"({"workspace_id":"11111111-1111-4111-8111-111111111111",)"
                            R"("project_id":"22222222-2222-4222-8222-222222222222",)"
                            R"("checkout_root":")" +
                                project().string() + "\"}");
  Outcome text = doctor({"--repair", "--dry-run", "--scope", "project", "--editors", "claude"});
  EXPECT_NE(text.out.find("Repair: preview only\n"), std::string::npos) << text.out;
  // Action and full path stand on one line, and the line end keeps a longer path from matching.
  EXPECT_NE(text.out.find("  \u2192 create " + (project() / "CLAUDE.md").string() + "\n"),
            std::string::npos);
  // The global preview planned hooks among its operations; a preview at project scope prints no
  // line for them.
  EXPECT_EQ(text.out.find("hooks: "), std::string::npos);
  EXPECT_FALSE(fs::exists(project() / "CLAUDE.md"));
}

TEST_F(DoctorCommand, RepairRefusalsChangeNothing) {
  struct Case {
    std::vector<std::string> args;
    bool with_key;
    std::string err;
  };
  // Each case is refused for one missing thing: the first names an editor but has no key, the
  // second has a key but neither names an editor nor has one recorded.
  const Case cases[] = {
      {{"--repair", "--scope", "global", "--editors", "claude"},
       false,
       "Doctor failed: No API key found. Run 'quorvelantrix-mcp setup' first; repair changed no "
       "editor files.\n"},
      {{"--repair", "--scope", "global"},
       true,
       "Doctor failed: Doctor repair has no authorized targets. Run setup first or pass --editors "
       "explicitly; no editor files were changed.\n"},
  };
  for (const Case& c : cases) {
    Outcome o = doctor(c.args, c.with_key);
    EXPECT_EQ(o.status, 2);
    // The whole of standard error is compared, so an additional warning would fail as well.
    EXPECT_EQ(o.err, c.err);
  }
  // Project repair run from the home folder is refused.
  auto env = clean_env({{"HOME", home().string()},
                        {"QUORVELANTRIX_API_URL", fake_.base_url()},
                        {"QUORVELANTRIX_API_KEY", std::string(kDoctorKey)}});
  // Goes round command(), which always starts in the project folder: here the folder the run
  // starts in is the home itself.
  Outcome at_home = run_program(QX_EXECUTABLE,
                                {"doctor", "--repair", "--scope", "project", "--editors", "claude"},
                                env, "", home().string());
  EXPECT_EQ(at_home.status, 2);
  EXPECT_EQ(at_home.err, "Doctor failed: Doctor refuses project repair in " + home().string() +
                             "; run it from the intended project directory or use --scope global. "
                             "No files were changed.\n");
  // Looked at after all the refused runs, so a file left by any of them would show.
  EXPECT_FALSE(fs::exists(home() / ".claude"));
  EXPECT_FALSE(fs::exists(home() / "CLAUDE.md"));
}

// Plants what could leak: the temporary path as checkout_root, the key in the environment, and a
// settings file that is not JSON, whose check would carry a parse message.
TEST_F(DoctorCommand, SupportReportHoldsNoPathKeyOrDetail) {
  ::qx::testing::write_file(home() / ".claude" / "settings.json", "{ not json");
  ::qx::testing::write_file(project() / ".quorvelantrix" / "config.json",
                            R"({"workspace_id":"11111111-1111-4111-8111-111111111111",)"
                            R"("project_id":"22222222-2222-4222-8222-222222222222",)"
                            R"("checkout_root":")" +
                                project().string() + "\"}");
  Outcome o = doctor({"--support", "--editors", "claude,aider"});
  const json report = parsed(o);
  EXPECT_EQ(o.out.find(folder_.path().string()), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find(kDoctorKey), std::string::npos);
  // This is the wording of a check's detail, and "Claude Code" below is a display name. The
  // support form names editors by id and gives states in place of details.
  EXPECT_EQ(o.out.find("does not parse"), std::string::npos);
  EXPECT_EQ(o.out.find("Claude Code"), std::string::npos);
  EXPECT_EQ(report["schema_version"], 1);
  EXPECT_EQ(report["installation_id"], kDoctorInstallation);
  EXPECT_EQ(report["transport"], "legacy_unknown");
  // The project file written above is found because the run starts in the folder that holds it,
  // and its project_id comes back in the report.
  EXPECT_EQ(report["project"]["state"], "bound");
  EXPECT_EQ(report["project"]["project_id"], "22222222-2222-4222-8222-222222222222");
  // Editors keep the order of --editors, so index 0 is claude and index 1 is aider.
  EXPECT_EQ(report["editors"][0]["activation_state"], "repair_required");
  EXPECT_EQ(report["editors"][0]["repair_command"],
            "quorvelantrix-mcp doctor --repair --scope all --editors claude");
  EXPECT_EQ(report["editors"][1]["activation_state"], "repair_required");
  // Compared as a whole object, so an additional key would fail too.
  EXPECT_EQ(report["sync_bridge"], json({{"required", false}, {"registration_readable", true}}));
  EXPECT_FALSE(report["summary"]["setup_healthy"]);
  EXPECT_TRUE(report["summary"]["doctor_has_failures"]);
  // The support form still ends with 1 when checks fail, although it printed a complete report.
  EXPECT_EQ(o.status, 1);
}

// Entries setup wrote, then broken by hand one at a time the ways that
// leave the agent without our server while the identity still reads as
// current: each fails with the command that mends it, and that command does.
TEST_F(DoctorCommand, FailsWhatTheAgentWillNotUseAndNamesTheFixThatMendsIt) {
  mcp_url_ = fake_.base_url() + "/mcp";
  // Any address other than mcp_url_ would serve, because the check compares the written URL with
  // the one update-configs would write.
  const std::string moved = "http://127.0.0.1:9/mcp";
  // The program writes the entries itself, so every case starts from a file that passes and the
  // damage below is its only difference.
  const Outcome configs =
      command({"update-configs", "--editors", "claude,opencode,codex,windsurf,roo,kilo"});
  ASSERT_EQ(configs.status, 0) << configs.err;
  const Outcome rules = command({"update-rules", "--scope", "global", "--editors", "claude"});
  ASSERT_EQ(rules.status, 0) << rules.err;

  // An empty `from`: the whole file.
  const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    if (from.empty()) return to;
    // Only the first occurrence is replaced. When `from` is not there, the failure prints the text
    // and the text is returned unchanged, so a change in the written format is reported here and
    // not as a broken file that oddly passes.
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from << " in\n" << text;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  // One way to break one file: from and to describe the damage, detail and fix what doctor has to
  // say about it.
  struct Case {
    std::string editor;
    std::string surface;
    fs::path file;
    std::string from;
    std::string to;
    std::string detail;
    // Compared with the report and then run, so it has to be a full command line whose words are
    // separated by blanks alone.
    std::string fix;
    // When set, the mended file is the broken one with `to` turned into
    // this: the fix touches the switch and nothing else.
    std::string mended_to = {};
  };
  const fs::path claude = home() / ".claude.json";
  const fs::path opencode = home() / ".config" / "opencode" / "opencode.json";
  const fs::path codex = home() / ".codex" / "config.toml";
  const fs::path windsurf = home() / ".codeium" / "windsurf" / "mcp_config.json";
  const fs::path roo = home() / ".config" / "Code" / "User" / "settings.json";
  const fs::path kilo = home() / ".config" / "kilo" / "kilo.jsonc";
  // Ends with its newline, so "enabled = false" put straight after it is the first key of this
  // table and not of a later one.
  const std::string table = "[mcp_servers.quorvelantrix]\n";
  const std::string configs_fix = "quorvelantrix-mcp update-configs --scope global --editors ";
  // The cases share one home and run in order, each starting from the file the one before it
  // mended. Windsurf and Roo keep a "disabled": false and Kilo an "enabled": true afterwards,
  // because the switch is turned in place and not taken out.
  const Case cases[] = {
      {"claude", "mcp_global", claude, R"("type": "http")", R"("type": "htttp")",
       R"(type "htttp" is not one Claude Code accepts (stdio, http, sse))", configs_fix + "claude"},
      {"claude", "mcp_global", claude, *mcp_url_, moved,
       "url differs from what update-configs writes now (" + *mcp_url_ + ")",
       configs_fix + "claude"},
      {"opencode", "mcp_global", opencode, R"("enabled": true)", R"("enabled": false)",
       "entry is disabled, so OpenCode CLI does not start it", configs_fix + "opencode"},
      {"opencode", "mcp_global", opencode, *mcp_url_, moved,
       "url differs from what update-configs writes now (" + *mcp_url_ + ")",
       configs_fix + "opencode"},
      {"codex", "mcp_global", codex, table, table + "enabled = false\n",
       "entry is disabled, so OpenAI Codex CLI does not start it", configs_fix + "codex"},
      {"codex", "mcp_global", codex, *mcp_url_, moved,
       "url differs from what update-configs writes now (" + *mcp_url_ + ")",
       configs_fix + "codex"},
      {"windsurf", "mcp_global", windsurf, R"("type": "http")",
       R"("disabled": true, "type": "http")", "entry is disabled, so Windsurf does not start it",
       configs_fix + "windsurf", R"("disabled": false, "type": "http")"},
      {"windsurf", "mcp_global", windsurf, *mcp_url_, moved,
       "url differs from what update-configs writes now (" + *mcp_url_ + ")",
       configs_fix + "windsurf"},
      {"roo", "mcp_global", roo, R"("type": "http")", R"("type": "http", "disabled": true)",
       "entry is disabled, so Roo Code (VS Code) does not start it", configs_fix + "roo",
       R"("type": "http", "disabled": false)"},
      {"kilo", "mcp_global", kilo, R"("type": "remote")", R"("enabled": false, "type": "remote")",
       "entry is disabled, so Kilo Code does not start it", configs_fix + "kilo",
       R"("enabled": true, "type": "remote")"},
      {"claude", "rules_global", home() / ".claude" / "CLAUDE.md", "", "# My own notes\n",
       "file exists but has no Quorvelantrix block",
       "quorvelantrix-mcp update-rules --scope global --editors claude"},
  };
  // One editor is asked for, so index 0 is that editor. The result is returned by value, since the
  // report it came from ends with the call.
  const auto check = [&](const std::string& editor, const std::string& surface) {
    const json report = parsed(doctor({"--json", "--scope", "global", "--editors", editor}));
    return check_of(report["editors"][0], surface);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.editor + " " + c.detail);
    // What is streamed after << is evaluated only when the expectation fails, so a passing line
    // costs one run of doctor and not two.
    EXPECT_EQ(check(c.editor, c.surface)["status"], "pass") << check(c.editor, c.surface);
    // Kept from before the damage, because the expected mended file is worked out from it.
    const std::string written = ::qx::testing::read_file(c.file);
    ::qx::testing::write_file(c.file, replaced(written, c.from, c.to));
    const json broken = check(c.editor, c.surface);
    EXPECT_EQ(broken["status"], "fail") << broken;
    EXPECT_EQ(broken["detail"], c.detail);
    // value() gives null when the key is absent, so a missing fix shows as a failed comparison
    // instead of an exception.
    EXPECT_EQ(broken.value("fix", json()), c.fix);
    const Outcome text = doctor({"--scope", "global", "--editors", c.editor});
    EXPECT_NE(text.out.find(c.detail), std::string::npos) << text.out;

    std::vector<std::string> fix_args;
    // command() supplies the executable, so its name is cut off. "update-configs --scope global
    // --editors claude" is left and splits into five words.
    std::istringstream words(c.fix.substr(std::string("quorvelantrix-mcp ").size()));
    for (std::string word; words >> word;) fix_args.push_back(word);
    const Outcome mended = command(fix_args);
    EXPECT_EQ(mended.status, 0) << mended.err;
    EXPECT_EQ(check(c.editor, c.surface)["status"], "pass") << check(c.editor, c.surface);
    if (!c.mended_to.empty()) {
      // Compares the whole file, so reformatting or a lost neighbouring key fails. For Windsurf
      // the written "type": "http" is expected as "disabled": false, "type": "http" and the rest
      // as it was.
      EXPECT_EQ(::qx::testing::read_file(c.file), replaced(written, c.from, c.mended_to));
    }
  }
}


// A repair in a home where setup never ran writes the agent's files, the
// managed copy and the readiness ledger: its report names each file by
// what the run did to it (nothing else changed, nothing named that did
// not), and a second repair, which changes nothing, says so.
TEST_F(DoctorCommand, ARepairsReportNamesWhatItsRunChanged) {
  // The managed copy of the executable by its size, as a plan's reading.
  const auto files = [&] { return server::testing::plan_files_below(home()); };
  // Turns the repair rows of the text report into a map from path to action, in the same form as
  // the changes worked out from the disk.
  const auto reported = [](const Outcome& o) {
    std::map<std::string, std::string> out;
    // When the heading is missing, find gives npos, which substr would refuse with an exception.
    // Capped at the size it gives empty text, and so an empty map.
    std::istringstream lines(o.out.substr(std::min(o.out.find("Repair: applied"), o.out.size())));
    for (std::string line; std::getline(lines, line);) {
      const std::string arrow = "  \u2192 ";
      if (!line.starts_with(arrow)) continue;
      // The arrow is three bytes in UTF-8, so the prefix takes six. In "  → created /h/a" the
      // action is bytes 6 to 12, the blank is at 13 and the path starts at 14. Only this first
      // blank splits, so a path may hold blanks.
      const std::size_t space = line.find(' ', arrow.size());
      out[line.substr(space + 1)] = line.substr(arrow.size(), space - arrow.size());
    }
    return out;
  };
  // A home where setup never ran: the fixture's identity goes too.
  fs::remove(home() / ".quorvelantrix" / "installation.json");
  // Taken after the record is removed, so writing it again counts as a change of the run.
  const auto before = files();
  const Outcome first = doctor({"--repair", "--scope", "global", "--editors", "claude"});
  ASSERT_NE(first.out.find("Repair: applied\n"), std::string::npos) << first.out << first.err;
  const auto after = files();
  std::map<std::string, std::string> changed;
  // The snapshots speak of "create" and "modify" where the report says "created" and "modified";
  // any other kind is passed on as it is.
  for (const auto& [path, kind] : server::testing::changed_files(before, after)) {
    changed[path] = kind == "create" ? "created" : kind == "modify" ? "modified" : kind;
  }
  // Without this, a run that changed and reported nothing would pass the comparison of two empty
  // maps.
  ASSERT_FALSE(changed.empty());
  EXPECT_EQ(reported(first), changed) << first.out;
  EXPECT_EQ(first.out.find("No managed changes were needed"), std::string::npos) << first.out;

  const Outcome second = doctor({"--repair", "--scope", "global", "--editors", "claude"});
  // The new snapshot is taken after the second run, so equality means that run left the files as
  // the first one had.
  EXPECT_EQ(files(), after);
  EXPECT_EQ(reported(second), (std::map<std::string, std::string>{})) << second.out;
  EXPECT_NE(second.out.find("No managed changes were needed."), std::string::npos) << second.out;
}

}  // namespace
}  // namespace qx::server::setup
