/*
 * Runs the harness detection against a folder of shell stubs and checks the JSON report: fixed
 * permissions, runtimes and tools with their versions, package managers, and the browser and
 * display flags. The stubs are written to a temporary folder, and a settings override makes that
 * folder the whole PATH, so programs installed on the machine cannot appear in the report. A test
 * must write its stubs and set PATH before it calls the detection.
 */
#include "mcp-tools/domains/skill/harness.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"

namespace qx::tools {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

class SkillHarnessFixture : public ::testing::Test {
 protected:
  fs::path bin() const { return folder_.path() / "bin"; }
  // The body becomes a shell script. Passing 0644 gives a file that can be found by name but not
  // started.
  void stub(const std::string& name, const std::string& body, mode_t bits = 0755) {
    qx::testing::write_file(bin() / name, "#!/bin/sh\n" + body + "\n", bits);
  }
  // Replaces PATH instead of extending it; otherwise the machine's own git or bash would be
  // listed.
  void only_stubs_on_path() { settings_.set("PATH", bin().string()); }

  qx::testing::TempFolder folder_{"qx-skill-harness"};
  qx::testing::ScopedSettings settings_;
};

const json kSkillHarnessConstants = {
    {"filesystem", {{"read", true}, {"write", true}}},
    {"network", {{"enabled", true}, {"unrestricted", true}, {"domains", json::array()}}},
};

void harness_expect_constants(const json& caps) {
  // The six keys are filesystem, network, repair, runtimes, tools and ui. A key added to the
  // report fails here until the tests know about it.
  EXPECT_EQ(caps.size(), 6u) << caps.dump();
  EXPECT_EQ(caps["filesystem"], kSkillHarnessConstants["filesystem"]);
  EXPECT_EQ(caps["network"], kSkillHarnessConstants["network"]);
  EXPECT_EQ(caps["repair"]["directory_creation"], true);
  // Besides directory_creation, repair holds only package_managers, which each test checks for
  // itself.
  EXPECT_EQ(caps["repair"].size(), 2u);
}

TEST_F(SkillHarnessFixture, WithoutAPathNothingIsFound) {
  const json caps = detect_harness_capabilities();
  harness_expect_constants(caps);
  EXPECT_EQ(caps["runtimes"], json::array());
  EXPECT_EQ(caps["tools"], json::array());
  EXPECT_EQ(caps["repair"]["package_managers"], json::array());
  EXPECT_EQ(caps["ui"], json({{"browser", false}, {"display", false}}));
}

TEST_F(SkillHarnessFixture, FoundProgramsAreListedInCandidateOrderWithTheirVersions) {
  // Written to the error stream only, so the version has to come from there when standard output
  // is empty.
  stub("python3", "echo 'Python 3.12.1' >&2");
  stub("node", "printf '\\nv20.1.0\\n'");
  stub("pip3", "echo 'pip 23.0'");
  stub("npm", "echo 10.2.4");
  stub("git", "echo 'git version 2.43.0'");
  stub("cargo", "echo 'cargo 1.75'; exit 2");  // fails: listed without a version
  stub("bash", "echo 5.2", 0644);              // cannot start: likewise
  stub("unrelated", "echo 1");
  only_stubs_on_path();

  const json caps = detect_harness_capabilities();
  harness_expect_constants(caps);
  // The order is the detector's own, not that of the stubs: bash was written after python3 but
  // comes first. A missing candidate, here python, is left out instead of listed with null.
  EXPECT_EQ(caps["runtimes"], json::parse(R"([
      {"name": "bash", "version": null},
      {"name": "python3", "version": "Python 3.12.1"},
      {"name": "node", "version": "v20.1.0"}])"));
  EXPECT_EQ(caps["tools"], json::parse(R"([
      {"name": "git", "version": "git version 2.43.0"},
      {"name": "cargo", "version": null},
      {"name": "pip3", "version": "pip 23.0"},
      {"name": "npm", "version": "10.2.4"}])"));
  // Names only, in the order they have among the tools; git and cargo are not package managers.
  EXPECT_EQ(caps["repair"]["package_managers"], json::parse(R"(["pip3", "npm"])"));
}

TEST_F(SkillHarnessFixture, BrowserAndDisplayFollowTheOpenersAndTheVariables) {
  struct Case {
    std::vector<std::string> openers;
    std::map<std::string, std::string> variables;
    bool browser;
    bool display;
  };
  // An empty DISPLAY still counts as a display, so being set is what matters. The last row holds
  // near misses, which must not match by prefix or suffix.
  const std::vector<Case> cases = {
      {{}, {}, false, false},
      {{"xdg-open"}, {{"DISPLAY", ":0"}}, true, true},
      {{"open"}, {{"WAYLAND_DISPLAY", "wayland-0"}}, true, true},
      {{"start"}, {{"DISPLAY", ""}}, true, true},
      {{"xdg-opener"}, {{"XDISPLAY", ":1"}}, false, false},
  };
  for (const Case& c : cases) {
    // Openers of the previous row must be gone, or a later row would still find a browser.
    fs::remove_all(bin());
    fs::create_directories(bin());
    // The openers are not executable, yet they count: they are looked up, not run.
    for (const auto& opener : c.openers) stub(opener, "exit 0", 0644);
    auto variables = c.variables;
    variables["PATH"] = bin().string();
    qx::testing::ScopedSettings scoped(variables);
    const json caps = detect_harness_capabilities();
    EXPECT_EQ(caps["ui"], json({{"browser", c.browser}, {"display", c.display}}))
        << (c.openers.empty() ? "-" : c.openers.front());
    EXPECT_EQ(caps["runtimes"], json::array());
  }
}

TEST_F(SkillHarnessFixture, TheProbesRunSideBySide) {
  const std::vector<std::string> names = {"bash", "python3", "python", "node", "git",
                                          "cargo", "pip", "pip3", "npm", "pnpm"};
  for (const auto& name : names) stub(name, "sleep 0.3; echo " + name + " 1.0");
  only_stubs_on_path();

  const auto start = Clock::now();
  const json caps = detect_harness_capabilities();
  const auto took = Clock::now() - start;

  // Checked first because the loops below would pass on empty lists.
  ASSERT_EQ(caps["runtimes"].size() + caps["tools"].size(), names.size());
  for (const auto& entry : caps["runtimes"]) {
    EXPECT_EQ(entry["version"], entry["name"].get<std::string>() + " 1.0");
  }
  for (const auto& entry : caps["tools"]) {
    EXPECT_EQ(entry["version"], entry["name"].get<std::string>() + " 1.0");
  }
  EXPECT_EQ(caps["repair"]["package_managers"], json::parse(R"(["pip", "pip3", "npm", "pnpm"])"));
  // One after another they would take 3 s.
  EXPECT_LT(took, 1500ms);
}

}  // namespace
}  // namespace qx::tools
