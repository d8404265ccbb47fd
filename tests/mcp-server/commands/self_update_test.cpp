/*
 * Runs the update command end to end against a local release host, with a shell installer and stub
 * executables that leave record files in a temporary folder. The fixture gathers host, key, paths
 * and switches into one set of services, and run() turns a call into a success flag, an error and
 * the printed text. Tests then judge a run by that text, by the host's request log and by which
 * record files exist. The version, script and signature must be set on the host before the run,
 * because the command fetches them while it works. The remaining tests check the switch setting,
 * project rule detection and Ed25519 verification without the fixture.
 */
#include "mcp-server/commands/self_update.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fake-service/release_host.hpp"
#include "mcp-client/release_signature.hpp"
#include "mcp-server/setup/editors/rules_targets.hpp"
#include "mcp-server/setup/project/project_config.hpp"
#include "release_signing.hpp"
#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"
#include "update_fixture.hpp"

namespace qx::server {
namespace {

namespace fs = std::filesystem;
using qx::testing::read_file;
using qx::testing::ReleaseHost;
using qx::testing::TempFolder;
using qx::testing::write_file;
using testing::installer_script;
using testing::ReleaseSigner;
using testing::stub_executable;

// The outcome of one run in plain values. The error stays empty on success, while the printed text
// is kept either way, so a failed run can still be checked for what it showed first.
struct UpdateRun {
  bool ok = false;
  std::string error;
  std::string printed;
};

// Tests steer a run by changing the members before calling run(), which builds fresh services each
// time. The lambdas in those services capture this, so the services must not outlive the fixture.
class UpdateCommandTest : public ::testing::Test {
 protected:
  UpdateCommandTest() { fs::create_directories(project()); }

  fs::path bin() const { return root_.path() / "usr-local-bin"; }
  fs::path installed() const { return bin() / "quorvelantrix-mcp"; }
  fs::path home() const { return root_.path() / "home"; }
  fs::path project() const { return root_.path() / "project"; }
  // The installer script writes this file, so its existence is the proof that the script was
  // really executed and not just downloaded.
  fs::path installer_record() const { return root_.path() / "installer.txt"; }
  // The stub executables append what they were asked to do here. No file means that no editor
  // refresh took place.
  fs::path refresh_record() const { return root_.path() / "refresh.txt"; }

  UpdateServices services() {
    UpdateServices s;
    // Fixed for all runs, so a case that installs 1.0.6 does not change what the next run compares
    // against.
    s.current_version = "1.0.5";
    s.release_location = host_.base_url();
    s.installer_host = host_.base_url();
    // With signed_ off the key keeps the default of UpdateServices, which is how a build without a
    // release key is played.
    if (signed_) s.release_public_key = signer_.public_key();
    s.self_update_disabled = [this] { return disabled_; };
    s.working_folder = [this] { return std::optional<fs::path>(project()); };
    s.make_http = [](const client::HttpClientOptions& options) {
      return client::make_curl_http_client(options);
    };
    s.run_installer = run_installer_;
    // The expected path, the search path and the home folder all lie in the temporary folder, so
    // the lookup is aimed at the test's own executable and not at one installed on the machine.
    s.installed.expected = installed();
    s.installed.path_variable = bin().string();
    s.installed.home = home();
    s.refresh.installed = installed();
    // This is a success that holds no key, which differs from an error while reading one; the
    // refresh has to go on without a key.
    s.refresh.api_key = [] {
      return Result<std::optional<std::string>, std::string>(std::nullopt);
    };
    s.refresh.sign_in = []() -> Result<void, std::string> { return {}; };
    return s;
  }

  UpdateRun run(UpdateOptions options) {
    std::ostringstream out;
    setup::UpdateLines lines(out, false);
    auto done = run_update(options, services(), lines);
    UpdateRun r;
    r.ok = static_cast<bool>(done);
    if (!done) r.error = done.error();
    r.printed = out.str();
    return r;
  }

  // The installer puts an executable of `version` at the install location.
  void serve_installer(std::string_view version, std::string_view ending = "exit 0") {
    // The stub executable is embedded in the script text, so one download carries both the
    // installer and the program it puts in place.
    const std::string script = installer_script(installer_record(), installed(),
                                                stub_executable(version, refresh_record()), ending);
    host_.set_installer(script);
    // The signature covers exactly the bytes served. Anyone who changes the script after this
    // point must sign it again, or a keyed run refuses it.
    host_.set_signature(signer_.sign(script));
  }
  // A run that finds nothing newer still refreshes the editors through the executable at this
  // path, so it must exist and carry execute permission even when no installer runs.
  void place_current_executable() {
    write_file(installed(), stub_executable("1.0.5", refresh_record()), 0755);
  }
  bool installer_ran() const { return fs::exists(installer_record()); }

  TempFolder root_{"qx-update"};
  ReleaseHost host_;
  ReleaseSigner signer_;
  bool signed_ = true;
  bool disabled_ = false;
  std::function<Result<types::ProcessOutput, types::ProcessError>(const types::Command&)>
      run_installer_ = [](const types::Command& command) {
        // The script runs as a real process. The 60-second deadline bounds an installer that
        // hangs.
        return types::run_process(command, types::Deadline::after(std::chrono::seconds(60)));
      };
};

// One published version with the options of the run. The lines are looked up one by one in the
// output, so their order is not checked.
struct VersionCase {
  std::string latest;
  bool check;
  bool force;
  bool installs;
  std::vector<std::string> lines;
};

TEST_F(UpdateCommandTest, PublishedVersionDecidesWhetherToInstall) {
  // The expected lines hold a check mark and a bullet outside ASCII, so the locale is pinned
  // instead of taken from the machine.
  const ::qx::testing::EnvironmentChange symbols{"LC_ALL", "C.UTF-8"};
  const std::vector<VersionCase> cases = {
      {"1.0.10",
       true,
       false,
       false,
       {"! Update available: v1.0.5 -> v1.0.10\n",
        "  Run `quorvelantrix-mcp update` to install it\n"}},
      {"1.1", true, false, false, {"! Update available: v1.0.5 -> v1.1\n"}},
      {"1.0.5", true, false, false, {"\u2713 Already on latest version (v1.0.5)\n"}},
      {"1.0.5.1", true, false, false, {"\u2713 Already on latest version (v1.0.5)\n"}},
      {"1.0.6-rc1", true, false, false, {"\u2713 Already on latest version (v1.0.5)\n"}},
      {"v2.0.0", true, false, false, {"\u2713 Already on latest version (v1.0.5)\n"}},
      // --check only reports, with or without --force, while a version is known.
      {"1.0.10", true, true, false, {"! Update available: v1.0.5 -> v1.0.10\n"}},
      {"", true, false, false, {"\u2713 Latest release: v\n"}},
      {"",
       true,
       true,
       true,
       {"\u25cf Reinstall latest available build\n", "\u2713 Update complete\n"}},
      {"", false, false, true, {"\u25cf Reinstall latest available build\n"}},
      {"1.0.6",
       false,
       false,
       true,
       {"\u25cf Install v1.0.6\n", "  Updating from v1.0.5\n",
        "  Downloading and installing binary\n", "\u2713 Installed quorvelantrix-mcp 1.0.6\n",
        "\u2713 Update complete\n"}},
      {"1.0.5",
       false,
       false,
       false,
       {"\u2713 Already up to date (v1.0.5)\n", "\u25cf Editor integrations\n",
        "\u2713 Hooks refreshed\n", "\u2713 Update check complete\n"}},
      {"1.0.4", false, false, false, {"\u2713 Already up to date (v1.0.5)\n"}},
      {"1.0.5", false, true, true, {"\u25cf Reinstall v1.0.5\n", "\u2713 Update complete\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("latest '" + c.latest + "' check " + std::to_string(c.check) + " force " +
                 std::to_string(c.force));
    // All cases share one fixture, so records and requests left by the case before would be
    // counted as this one's.
    fs::remove(installer_record());
    fs::remove(refresh_record());
    host_.fake().clear_requests();
    place_current_executable();
    host_.set_version(c.latest);
    // The stub needs some version to report even when the host publishes an empty one.
    serve_installer(c.latest.empty() ? "1.0.5" : c.latest);
    const auto r = run({c.check, c.force, false});
    ASSERT_TRUE(r.ok) << r.error << "\n" << r.printed;
    // Searching backwards from position 0 can match only at the very start, so this tests a
    // prefix: the heading must come before any other output.
    EXPECT_EQ(r.printed.rfind("\nQuorvelantrix MCP Update\n  Current version v1.0.5\n\n", 0), 0u)
        << r.printed;
    EXPECT_NE(r.printed.find("\u2713 Latest release: v" + c.latest + "\n"), std::string::npos);
    for (const auto& line : c.lines)
      EXPECT_NE(r.printed.find(line), std::string::npos) << line << r.printed;
    EXPECT_EQ(installer_ran(), c.installs) << r.printed;
    // The script is requested exactly when it is to be run; a check that only reports does not
    // even download it.
    EXPECT_EQ(host_.requests_for("/scripts/setup.sh") > 0, c.installs);
    // A check alone never touches the editors; every other run refreshes them.
    EXPECT_EQ(fs::exists(refresh_record()), !c.check || c.installs) << r.printed;
  }
}

// The reply stands for the whole HTTP answer to the version request. The printed line must appear
// whether the command succeeds or fails.
struct MetadataCase {
  std::string name;
  qx::testing::Reply reply;
  bool check;
  bool force;
  std::string error;    // empty: the command succeeds
  std::string printed;  // a line it shows
};

// An error status or JSON without a usable version stops the command unless force is given. Force
// then installs even together with check, as there is no version left to report on.
TEST_F(UpdateCommandTest, MetadataWithoutVersionNeedsForce) {
  const ::qx::testing::EnvironmentChange symbols{"LC_ALL", "C.UTF-8"};
  using namespace qx::testing::replies;
  const std::string no_version =
      "Could not determine latest version. Use --force to reinstall anyway.";
  const std::string status_line = "! Version check returned status 500 Internal Server Error\n";
  const std::string proceeding = "! Could not determine latest version; proceeding with --force\n";
  // A version given as the number 105 is not accepted as text. The array holds 9.9.9, which is
  // above 1.0.5, so if it were read from inside the array the plain run would install instead of
  // failing.
  const std::vector<MetadataCase> cases = {
      {"500", error(500, "boom"), false, false, no_version, status_line},
      {"500 --check", error(500, "boom"), true, false, no_version, status_line},
      {"500 --force", error(500, "boom"), false, true, "", proceeding},
      {"500 --check --force", error(500, "boom"), true, true, "", proceeding},
      {"number", qx::testing::replies::json(R"({"version":105})"), false, false, no_version,
       "Fetching latest release metadata"},
      {"array", qx::testing::replies::json(R"([{"version":"9.9.9"}])"), false, false, no_version,
       "Version check\n"},
      {"array --force", qx::testing::replies::json(R"([{"version":"9.9.9"}])"), false, true, "",
       proceeding},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(installer_record());
    place_current_executable();
    host_.set_metadata(c.reply);
    serve_installer("1.0.5");
    const auto r = run({c.check, c.force, false});
    // The empty error decides three things here: the command succeeds, it reports no error, and
    // the installer has run.
    EXPECT_EQ(r.ok, c.error.empty()) << r.printed;
    EXPECT_EQ(r.error, c.error);
    EXPECT_NE(r.printed.find(c.printed), std::string::npos) << r.printed;
    EXPECT_EQ(installer_ran(), c.error.empty());
    if (c.error.empty()) {
      EXPECT_NE(r.printed.find("\u25cf Reinstall latest available build\n"), std::string::npos);
    }
  }
}

// Force makes up for a missing version but not for a body that cannot be parsed: the run ends with
// the parse error and installs nothing.
TEST_F(UpdateCommandTest, MetadataThatIsNotJsonFailsTheCommand) {
  host_.set_metadata(qx::testing::replies::text("<html>maintenance</html>"));
  const auto r = run({false, true, false});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("parse"), std::string::npos) << r.error;
  EXPECT_FALSE(installer_ran());
}

// A failed connection is printed as a warning, and the run then ends with the same error as an
// answer without a version, because force is not set.
TEST_F(UpdateCommandTest, UnreachableReleaseHostOnlyWarns) {
  std::string closed;
  {
    // The service lives only for this block. Its address is copied out first, so afterwards it
    // names a port on which that service no longer listens.
    qx::testing::FakeService gone;
    closed = gone.base_url();
  }
  auto s = services();
  s.release_location = closed;
  std::ostringstream out;
  setup::UpdateLines lines(out, false);
  auto done = run_update({true, false, false}, s, lines);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Could not determine latest version. Use --force to reinstall anyway.");
  EXPECT_NE(out.str().find("! Could not check latest version: "), std::string::npos) << out.str();
}

// The refusal comes before any output or request, and force does not lift it. A check stays
// allowed under the same switch because it changes nothing on disk.
TEST_F(UpdateCommandTest, LauncherSwitchRefusesAnInstallButNotACheck) {
  disabled_ = true;
  const auto refused = run({false, true, false});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error,
            "This Quorvelantrix runtime is managed by the npm package launcher. Update the pinned "
            "@quorvelantrix/mcp-server package version instead of mutating its verified cache.");
  EXPECT_EQ(refused.printed, "");
  EXPECT_EQ(host_.requests().size(), 0u);

  host_.set_version("1.0.9");
  const auto checked = run({true, false, false});
  EXPECT_TRUE(checked.ok) << checked.error;
  EXPECT_NE(checked.printed.find("Update available: v1.0.5 -> v1.0.9"), std::string::npos);
  EXPECT_EQ(host_.requests_for("/latest/version.json"), 1u);
}

// Only certain words turn the switch on. Another number such as 2, an empty value and a byte that
// is not valid UTF-8 all leave self-update enabled.
TEST(UpdateSwitchTest, SwitchWordsAreTrimmedAndCaseBlind) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {" Yes ", true}, {"1", true},    {"ENABLED", true}, {"on", true},
      {"2", false},    {"off", false}, {"", false},       {"\xff", false},
  };
  for (const auto& [value, disabled] : cases) {
    const auto settings = types::read_settings(
        qx::testing::environment_of({{"QUORVELANTRIX_DISABLE_SELF_UPDATE", value}}));
    EXPECT_EQ(settings.self_update_disabled, disabled) << "'" << value << "'";
  }
}

// The serve function prepares the host for one case from the shared script and the release signer;
// keyed tells whether the build has a release key.
struct InstallerCase {
  std::string name;
  std::function<void(ReleaseHost&, const std::string& script, const ReleaseSigner&)> serve;
  bool keyed;
  std::string error;  // empty: the installer runs
};

TEST_F(UpdateCommandTest, InstallerRunsOnlyWhenItPassesItsChecks) {
  using namespace qx::testing::replies;
  // This service answers any path with a script that would pass the shebang check, so a redirect
  // followed to it would show up in its request count, tested at the end.
  qx::testing::FakeService elsewhere;
  elsewhere.route("GET", "/*", text("#!/bin/sh\nexit 0\n"));
  const std::string shebang_refused =
      "The downloaded install script does not start with a sh or bash shebang; it was not run";
  const std::string mismatch =
      "The install script's signature does not match this build's release key; it was not run";
  const std::vector<InstallerCase> cases = {
      {"signed",
       [](auto& h, auto& s, auto& k) {
         h.set_installer(s);
         h.set_signature(k.sign(s));
       },
       true, ""},
      {"unsigned without a release key",
       [](auto& h, auto& s, auto&) {
         h.set_installer(s);
         h.set_signature(std::nullopt);
       },
       false, ""},
      {"unsigned",
       [](auto& h, auto& s, auto&) {
         h.set_installer(s);
         h.set_signature(std::nullopt);
       },
       true,
       "Could not download the install script signature: HTTP 404 Not Found; the install script "
       "was not run"},
      {"signature of another script",
       [](auto& h, auto& s, auto& k) {
         h.set_installer(s);
         h.set_signature(k.sign(s + "# more\n"));
       },
       true, mismatch},
      {"signature by another key",
       [](auto& h, auto& s, auto&) {
         h.set_installer(s);
         // The seed is 64 hex digits, so 32 bytes of 0x77: a well-formed key and signature, only
         // not from the key this build holds.
         h.set_signature(ReleaseSigner(std::string(64, '7')).sign(s));
       },
       true, mismatch},
      {"truncated signature",
       [](auto& h, auto& s, auto& k) {
         h.set_installer(s);
         // One byte short of the 64 of an Ed25519 signature; this is reported as a mismatch and
         // not as a failed download.
         h.set_signature(k.sign(s).substr(0, 63));
       },
       true, mismatch},
      {"html page",
       [](auto& h, auto&, auto& k) {
         // The page is signed correctly, so that only the shebang check can refuse it.
         const std::string page = "<html><body>Sign in</body></html>\n";
         h.set_installer(page);
         h.set_signature(k.sign(page));
       },
       true, shebang_refused},
      {"python script",
       [](auto& h, auto&, auto& k) {
         // It does start with a shebang and is correctly signed, but the interpreter is neither sh
         // nor bash.
         const std::string py = "#!/usr/bin/env python3\nprint('hi')\n";
         h.set_installer(py);
         h.set_signature(k.sign(py));
       },
       true, shebang_refused},
      {"oversized, announced",
       [](auto& h, auto&, auto&) {
         // The announced length is 2 MiB against a limit of 1 MiB. The chunk is 10 bytes of
         // shebang line plus 4086 fill bytes, 4096 in all.
         h.set_installer_reply(
             streamed(std::uint64_t{2} << 20, "#!/bin/sh\n" + std::string(4086, '#')));
       },
       true, "The install script is larger than 1 MiB; it was not run"},
      {"oversized, unannounced",
       [](auto& h, auto&, auto&) {
         // Without an announced length the limit can only be enforced by counting the bytes as
         // they arrive.
         h.set_installer_reply(streamed(std::nullopt, "#!/bin/sh\n" + std::string(4086, '#')));
       },
       true, "The install script is larger than 1 MiB; it was not run"},
      {"missing", [](auto& h, auto&, auto&) { h.set_installer_reply(error(404, "gone")); }, true,
       "Could not download the install script: HTTP 404 Not Found"},
      {"redirect to another host",
       [&elsewhere](auto& h, auto&, auto&) {
         h.set_installer_reply(redirect(302, elsewhere.base_url() + "/scripts/setup.sh"));
       },
       true, "Could not download the install script: HTTP 302 Found"},
      {"redirect on the same host",
       [](auto& h, auto& s, auto& k) {
         // The redirect target serves the same script, so the signature made over those bytes
         // still matches after the redirect.
         h.fake().route("GET", "/scripts/v2/setup.sh", text(s));
         h.set_installer_reply(redirect(302, h.base_url() + "/scripts/v2/setup.sh"));
         h.set_signature(k.sign(s));
       },
       true, ""},
  };
  const std::string script =
      installer_script(installer_record(), installed(), stub_executable("1.0.6", refresh_record()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(installer_record());
    host_.set_version("1.0.6");
    c.serve(host_, script, signer_);
    // Must be set before run(), which reads it when it builds the services.
    signed_ = c.keyed;
    const auto r = run({false, false, false});
    EXPECT_EQ(r.ok, c.error.empty()) << r.printed;
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(installer_ran(), c.error.empty());
  }
  EXPECT_EQ(elsewhere.request_count(), 0u);
}

// Only the installer address changes to plain http. The version still comes from the usual release
// address, so the run gets as far as choosing an install before it is refused.
TEST_F(UpdateCommandTest, InstallerOutsideHttpsIsRefusedBeforeAnyRequest) {
  auto s = services();
  s.installer_host = "http://localhost:" + std::to_string(host_.fake().port());
  host_.set_version("1.0.6");
  serve_installer("1.0.6");
  std::ostringstream out;
  setup::UpdateLines lines(out, false);
  auto done = run_update({}, s, lines);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Refusing to download the install script from '" + s.installer_host +
                              "': only an https address is allowed");
  EXPECT_EQ(host_.requests_for("/scripts/setup.sh"), 0u);
}

TEST_F(UpdateCommandTest, InstallerRunsPrivatelyWithoutOurCredentials) {
  // Both secrets are put into this process's own environment, so the "unset" lines in the record
  // show that they were withheld from the installer and not merely absent.
  qx::testing::EnvironmentChange key("QUORVELANTRIX_API_KEY", "sk-test-secret");
  qx::testing::EnvironmentChange jwt("QUORVELANTRIX_JWT", "jwt-test-secret");
  host_.set_version("1.0.6");
  serve_installer("1.0.6");
  const auto r = run({});
  ASSERT_TRUE(r.ok) << r.error;
  const std::string record = read_file(installer_record());
  EXPECT_NE(record.find("skip=true\n"), std::string::npos) << record;
  EXPECT_NE(record.find("key=unset\n"), std::string::npos) << record;
  EXPECT_NE(record.find("jwt=unset\n"), std::string::npos) << record;
  EXPECT_NE(record.find("mode=600\n"), std::string::npos) << record;
  const auto at = record.find("script=");
  ASSERT_NE(at, std::string::npos);
  // The path starts after the 7 characters of "script=" and ends at the newline, hence the second
  // subtraction of 7 in the length.
  const fs::path script(record.substr(at + 7, record.find('\n', at) - at - 7));
  EXPECT_EQ(script.filename(), "setup.sh");
  // Its private folder goes once it has run.
  EXPECT_FALSE(fs::exists(script.parent_path())) << script;
}

// An ordinary exit code and a death by signal are worded differently. In the second case the shell
// kills itself, since $$ is its own process id.
TEST_F(UpdateCommandTest, InstallerFailureEndsTheCommandBeforeTheRefresh) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"exit 3", "Install script exited with status: exit status: 3"},
      {"kill -9 $$", "Install script exited with status: signal: 9 (SIGKILL)"},
  };
  for (const auto& [ending, error] : cases) {
    SCOPED_TRACE(ending);
    fs::remove(refresh_record());
    host_.set_version("1.0.6");
    serve_installer("1.0.6", ending);
    const auto r = run({});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, error);
    // The script did start and left its record, so it is its ending that stops the command before
    // the refresh.
    EXPECT_TRUE(installer_ran());
    EXPECT_EQ(r.printed.find("Editor integrations"), std::string::npos) << r.printed;
    EXPECT_FALSE(fs::exists(refresh_record()));
  }
}

TEST_F(UpdateCommandTest, InstallerThatCannotStartNamesWhatIsNeeded) {
  // Only the start of the process is replaced; the script is still downloaded and checked before
  // this is called.
  run_installer_ = [](const types::Command&) -> Result<types::ProcessOutput, types::ProcessError> {
    return err(types::ProcessError{types::ProcessErrorKind::NotFound, ENOENT, "bash"});
  };
  host_.set_version("1.0.6");
  serve_installer("1.0.6");
  const auto r = run({});
  // The system's own text for ENOENT is used because its wording can differ between platforms.
  EXPECT_EQ(r.error, "Failed to run install script: " +
                         std::error_code(ENOENT, std::system_category()).message() +
                         ". Ensure 'curl' and 'bash' are available.");
}

TEST_F(UpdateCommandTest, InstallThenRefreshWithTheNewExecutable) {
  const ::qx::testing::EnvironmentChange symbols{"LC_ALL", "C.UTF-8"};
  host_.set_version("1.0.6");
  serve_installer("1.0.6");
  // This file marks the project as using our rules, which is what adds the project-scoped command
  // to the refresh.
  write_file(project() / ".quorvelantrix" / "rules.md", "# rules\n");
  const auto r = run({false, false, false});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_NE(
      r.printed.find("\u2713 Installed quorvelantrix-mcp 1.0.6\n\u25cf Editor integrations\n"),
      std::string::npos)
      << r.printed;
  // What the new executable was asked to do, in order; no key, no migration.
  const char* inherited = ::getenv("QUORVELANTRIX_API_KEY");
  const std::string key =
      std::string(" key=") + (inherited != nullptr ? inherited : "unset") + "\n";
  // The whole file is compared, so an extra, missing or reordered command fails. The services
  // supply no key, so the stub sees just what the test process inherited, for example "key=unset"
  // when the variable is not set.
  EXPECT_EQ(read_file(refresh_record()), "update-hooks --scope=global --only-configured" + key +
                                             "update-rules --scope=global --only-configured" + key +
                                             "update-rules --scope=project --only-configured" +
                                             key);
}

TEST(UpdateProjectRulesTest, AnyOfOurProjectFilesCounts) {
  TempFolder home("qx-update-home");
  // Home points to an empty folder so that rule files in the real home cannot influence the
  // answers.
  qx::testing::ScopedSettings settings({{"HOME", home.path().string()}});
  EXPECT_FALSE(project_rules_present_in(std::nullopt));
  {
    TempFolder empty("qx-update-empty");
    EXPECT_FALSE(project_rules_present_in(empty.path()));
  }
  {
    TempFolder shared("qx-update-shared");
    write_file(shared.path() / ".quorvelantrix" / "rules.md", "x");
    EXPECT_TRUE(project_rules_present_in(shared.path()));
  }
  {
    TempFolder bound("qx-update-bound");
    write_file(bound.path() / ".quorvelantrix" / "config.json", R"({"workspace_id":"w"})");
    // Makes sure the file is accepted as a checkout config first; otherwise the next expectation
    // would not show that a valid config is what counts.
    ASSERT_TRUE(setup::load_checkout_config(bound.path()).value().has_value());
    EXPECT_TRUE(project_rules_present_in(bound.path()));
  }
  for (const setup::Editor editor : setup::all_editors()) {
    TempFolder folder("qx-update-editor");
    const auto targets = setup::collect_rules_targets(editor, folder.path());
    // An editor without rule files for this folder has nothing to detect.
    if (targets.empty()) continue;
    SCOPED_TRACE(std::string(setup::editor_id(editor)));
    // Only the last target is written, in a fresh folder for each editor, so one file must be
    // enough wherever it stands in the list.
    write_file(targets.back(), "rules");
    EXPECT_TRUE(project_rules_present_in(folder.path())) << targets.back();
  }
}

// Verification has two kinds of negative answer. A signature that does not fit, even one of 63
// bytes, is a completed check with the value false, while a key of the wrong length is an error.
TEST(ReleaseSignatureTest, VerifiesOnlyTheSignedBytesUnderTheKey) {
  const ReleaseSigner signer;
  const std::string message = "#!/bin/sh\necho hi\n";
  const std::string signature = signer.sign(message);
  ASSERT_EQ(signature.size(), client::kEd25519SignatureBytes);
  struct Case {
    std::string name, key, message, signature;
    bool valid;
  };
  std::string flipped = signature;
  // Changes the lowest bit of one byte and keeps the length, so only the cryptographic check can
  // notice it.
  flipped[10] = static_cast<char>(flipped[10] ^ 1);
  const std::vector<Case> cases = {
      {"as signed", signer.public_key(), message, signature, true},
      {"other message", signer.public_key(), message + " ", signature, false},
      {"flipped bit", signer.public_key(), message, flipped, false},
      {"short", signer.public_key(), message, signature.substr(1), false},
      {"other key", ReleaseSigner(std::string(64, '1')).public_key(), message, signature, false},
  };
  for (const auto& c : cases) {
    auto valid = client::verify_ed25519(c.key, c.message, c.signature);
    ASSERT_TRUE(valid) << c.name << ": " << valid.error();
    EXPECT_EQ(*valid, c.valid) << c.name;
  }
  EXPECT_FALSE(client::verify_ed25519("short key", message, signature));
}

TEST(ReleaseSignatureTest, BuildKeyIsTheTestKeyAndDecodesFromHex) {
  const ReleaseSigner signer;
  const std::string hex = testing::hex_from_bytes(signer.public_key());
  EXPECT_EQ(client::decode_ed25519_public_key(hex).value(), signer.public_key());
  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(client::decode_ed25519_public_key(upper).value(), signer.public_key());
  // Dropping two digits leaves 62, or 31 bytes, which is too short for a key. The next line keeps
  // all 64 characters but starts with a letter that is not a hex digit, so each line tests one
  // rule alone.
  EXPECT_FALSE(client::decode_ed25519_public_key(hex.substr(2)));
  EXPECT_FALSE(client::decode_ed25519_public_key("g" + hex.substr(1)));
  // The test builds carry this key, so the process's own services check
  // signatures the tests can make.
  EXPECT_EQ(UpdateServices::for_process().release_public_key, signer.public_key());
}

}  // namespace
}  // namespace qx::server
