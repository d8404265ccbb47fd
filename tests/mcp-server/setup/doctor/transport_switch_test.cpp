// The built executable in a home folder of its own, against the fake
// service: a change of transport, by `migrate-remote` or by setup run again
// with the other one, is kept as setup's choice, leaves every entry in the
// one form, and doctor reads each entry as its editor does.
#include <gtest/gtest.h>

#include <toml++/toml.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "mcp-server/executable.hpp"
#include "mcp-server/setup/setup_yes_world.hpp"
#include "support/temp_folder.hpp"

namespace qx::server::setup {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qx::testing::read_file;
using qx::testing::write_file;
using server::testing::Outcome;

using Members = std::set<std::string>;

// How an editor's file holds our entry, and the members each form has.
enum class Shape { Generic, Typed, Codex };
Members form_members(Shape shape, bool local) {
  switch (shape) {
    case Shape::Generic:
      return local ? Members{"args", "command", "env"} : Members{"headers", "type", "url"};
    case Shape::Typed:
      return local ? Members{"command", "enabled", "environment", "type"}
                   : Members{"enabled", "headers", "type", "url"};
    case Shape::Codex:
      return local ? Members{"args", "command", "env"} : Members{"http_headers", "url"};
  }
  return {};
}

// One file setup writes an entry into.
struct Place {
  std::string editor;
  std::string surface;  // doctor's: mcp_global or mcp_project
  fs::path file;
  std::string table;  // the top-level member holding the servers; none for Codex
  Shape shape;
};

// A server of the user's own beside ours.
const json kUsersServer = {
    {"command", "npx"}, {"args", {"docs-server"}}, {"url", "https://docs.example/mcp"}};
constexpr std::string_view kUsersCodexServer =
    "\n[mcp_servers.docs]\ncommand = \"npx\"\nurl = \"https://docs.example/mcp\"\n";

class TransportSwitch : public server::testing::SetupYesWorld {
 protected:
  fs::path managed() const { return home.path() / ".quorvelantrix" / "bin" / "quorvelantrix-mcp"; }
  fs::path marker() const { return home.path() / ".quorvelantrix" / "setup-transport-mode"; }

  Outcome run(const std::vector<std::string>& args) {
    return server::testing::run_program(QX_EXECUTABLE, args, env, "", repo_.string());
  }
  void set_up(const std::string& editors, bool local) {
    if (local) {
      env["QUORVELANTRIX_SETUP_TRANSPORT"] = "local";
      env["QUORVELANTRIX_ALLOW_LOCAL_MCP"] = "1";
    } else {
      env["QUORVELANTRIX_SETUP_TRANSPORT"] = std::nullopt;
      env["QUORVELANTRIX_ALLOW_LOCAL_MCP"] = std::nullopt;
    }
    const Outcome o = yes({"--editors", editors, "--project-path", repo_.string()}, work.path());
    ASSERT_EQ(o.status, 0) << o.out << o.err;
  }
  json report() {
    const Outcome o = run({"doctor", "--json"});
    json value = json::parse(o.out, nullptr, false);
    EXPECT_FALSE(value.is_discarded()) << o.out << o.err;
    return value;
  }
  // Doctor's check of `place`, from the checkout setup linked.
  static json check_of(const json& report, const Place& place) {
    for (const json& editor : report.value("editors", json::array())) {
      if (editor.value("editor", "") != place.editor) continue;
      for (const json& check : editor["checks"]) {
        if (check["surface"] == place.surface) return check;
      }
    }
    ADD_FAILURE() << "no " << place.surface << " check for " << place.editor << " in "
                  << report.dump(2);
    return json::object();
  }
  // The fixes doctor's text offers, as it prints them.
  std::vector<std::string> offered_fixes() {
    std::vector<std::string> out;
    std::istringstream lines(run({"doctor"}).out);
    for (std::string line; std::getline(lines, line);) {
      const std::size_t at = line.find("quorvelantrix-mcp ");
      if (line.find("\u2192 ") == std::string::npos || at == std::string::npos) continue;
      std::string fix = line.substr(at);
      if (const std::size_t cut = fix.find(';'); cut != std::string::npos) fix.resize(cut);
      out.push_back(fix);
    }
    return out;
  }
  Outcome run_fix(const std::string& fix) {
    std::vector<std::string> args;
    std::istringstream words(fix);
    for (std::string word; words >> word;) args.push_back(word);
    if (!args.empty() && args.front() == "quorvelantrix-mcp") args.erase(args.begin());
    return run(args);
  }

  static json read_json(const fs::path& file) {
    json root = json::parse(read_file(file), nullptr, false, true);
    EXPECT_TRUE(root.is_object()) << file << "\n" << read_file(file);
    return root;
  }
  // The member names of the server `name` in `place`'s file.
  static Members members(const Place& place, std::string_view name = "quorvelantrix") {
    Members out;
    if (place.shape == Shape::Codex) {
      const toml::table root = toml::parse(read_file(place.file));
      if (const toml::table* entry = root["mcp_servers"][name].as_table()) {
        for (const auto& [key, value] : *entry) out.insert(std::string(key.str()));
      }
      return out;
    }
    const json root = read_json(place.file);
    const json entry = root.value(place.table, json::object()).value(name, json::object());
    for (const auto& [key, value] : entry.items()) out.insert(key);
    return out;
  }
  // The user's own server in every file, beside ours.
  void add_users_server(const std::vector<Place>& places) {
    for (const Place& place : places) {
      if (place.shape == Shape::Codex) {
        write_file(place.file, read_file(place.file) + std::string(kUsersCodexServer));
        continue;
      }
      json root = read_json(place.file);
      root[place.table]["docs"] = kUsersServer;
      write_file(place.file, root.dump(2));
    }
  }
  void expect_users_server(const Place& place) {
    if (place.shape == Shape::Codex) {
      const toml::table root = toml::parse(read_file(place.file));
      const toml::table* docs = root["mcp_servers"]["docs"].as_table();
      ASSERT_NE(docs, nullptr) << read_file(place.file);
      EXPECT_EQ(members(place, "docs"), (Members{"command", "url"}));
      EXPECT_EQ((*docs)["url"].value_or(std::string()), "https://docs.example/mcp");
      return;
    }
    EXPECT_EQ(read_json(place.file)[place.table]["docs"], kUsersServer);
  }

  // Every file setup writes an entry into for `editors` of kAllEditors.
  std::vector<Place> places() const {
    const fs::path& h = home.path();
    const fs::path vscode = h / ".config" / "Code" / "User";
    return {
        {"claude", "mcp_global", h / ".claude.json", "mcpServers", Shape::Generic},
        {"claude", "mcp_project", repo_ / ".mcp.json", "mcpServers", Shape::Generic},
        {"cursor", "mcp_global", h / ".cursor" / "mcp.json", "mcpServers", Shape::Generic},
        {"cursor", "mcp_project", repo_ / ".cursor" / "mcp.json", "mcpServers", Shape::Generic},
        {"windsurf", "mcp_global", h / ".codeium" / "windsurf" / "mcp_config.json", "mcpServers",
         Shape::Generic},
        {"copilot", "mcp_global", vscode / "mcp.json", "servers", Shape::Generic},
        {"copilot", "mcp_project", repo_ / ".vscode" / "mcp.json", "servers", Shape::Generic},
        {"cline", "mcp_global", vscode / "settings.json", "cline.mcpServers", Shape::Generic},
        {"roo", "mcp_global", vscode / "settings.json", "roo-cline.mcpServers", Shape::Generic},
        {"roo", "mcp_project", repo_ / ".roo" / "mcp.json", "mcpServers", Shape::Generic},
        {"antigravity", "mcp_global", h / ".gemini" / "antigravity" / "mcp_config.json",
         "mcpServers", Shape::Generic},
        {"kilo", "mcp_global", h / ".config" / "kilo" / "kilo.jsonc", "mcp", Shape::Typed},
        {"opencode", "mcp_global", h / ".config" / "opencode" / "opencode.json", "mcp",
         Shape::Typed},
        {"opencode", "mcp_project", repo_ / "opencode.json", "mcp", Shape::Typed},
        {"codex", "mcp_global", h / ".codex" / "config.toml", "", Shape::Codex},
    };
  }
  static constexpr std::string_view kAllEditors =
      "claude,cursor,windsurf,copilot,cline,roo,antigravity,kilo,opencode,codex";

  const fs::path repo_ = checkout("shop", true);
};

// On a home set up for the local transport, migrate-remote's choice is the
// one doctor and update-configs then go by: the entries pass as remote, and
// every fix doctor offers keeps them so. A dry run records nothing.
TEST_F(TransportSwitch, MigrateRemoteIsRecordedAndDoctorsFixesKeepItsEntries) {
  set_up("claude,codex,cursor,opencode", true);
  ASSERT_EQ(read_file(marker()), "local\n");
  const std::vector<Place> all = places();
  std::vector<Place> migrated;
  for (const Place& place : all) {
    if (place.editor == "claude" || place.editor == "codex" || place.editor == "cursor" ||
        place.editor == "opencode") {
      migrated.push_back(place);
    }
  }
  std::map<fs::path, std::string> before;
  for (const Place& place : migrated) before[place.file] = read_file(place.file);

  const Outcome dry = run({"migrate-remote", "--scope", "all", "--dry-run"});
  ASSERT_EQ(dry.status, 0) << dry.out << dry.err;
  EXPECT_EQ(read_file(marker()), "local\n");
  for (const Place& place : migrated) EXPECT_EQ(read_file(place.file), before[place.file]);

  const Outcome done = run({"migrate-remote", "--scope", "all"});
  ASSERT_EQ(done.status, 0) << done.out << done.err;
  EXPECT_EQ(read_file(marker()), "remote\n");

  const auto expect_remote = [&](const std::string& when) {
    SCOPED_TRACE(when);
    const json r = report();
    for (const Place& place : migrated) {
      SCOPED_TRACE(place.editor + " " + place.surface);
      const json check = check_of(r, place);
      EXPECT_EQ(check.value("status", ""), "pass") << check;
      EXPECT_TRUE(check.value("detail", "").starts_with("remote")) << check;
      EXPECT_EQ(members(place), form_members(place.shape, false));
    }
  };
  expect_remote("after migrate-remote");
  for (const std::string& fix : offered_fixes()) {
    SCOPED_TRACE(fix);
    const Outcome o = run_fix(fix);
    EXPECT_EQ(o.status, 0) << o.out << o.err;
  }
  expect_remote("after doctor's fixes");
  // What doctor named before, run all the same.
  for (const char* scope : {"global", "project"}) {
    const Outcome o = run({"update-configs", "--scope", scope});
    EXPECT_EQ(o.status, 0) << o.out << o.err;
  }
  expect_remote("after update-configs");
}

// Setup run again with the other transport leaves every editor's entry in
// that form alone, each other server of the user's as it was, and doctor
// passes each as the form it now is.
TEST_F(TransportSwitch, SetupAgainWithTheOtherTransportRewritesEachEntryWhole) {
  const std::vector<Place> all = places();
  for (const bool to_local : {true, false}) {
    SCOPED_TRACE(to_local ? "remote, then local" : "local, then remote");
    set_up(std::string(kAllEditors), !to_local);
    for (const Place& place : all) {
      ASSERT_TRUE(members(place).contains(to_local ? "url" : "command"))
          << place.editor << " " << place.file;
    }
    add_users_server(all);
    set_up(std::string(kAllEditors), to_local);
    EXPECT_EQ(read_file(marker()), to_local ? "local\n" : "remote\n");
    const json r = report();
    for (const Place& place : all) {
      SCOPED_TRACE(place.editor + " " + place.file.string());
      EXPECT_EQ(members(place), form_members(place.shape, to_local)) << read_file(place.file);
      expect_users_server(place);
      const json check = check_of(r, place);
      EXPECT_EQ(check.value("status", ""), "pass") << check;
      EXPECT_TRUE(check.value("detail", "").starts_with(to_local ? "local" : "remote")) << check;
    }
    if (!to_local) continue;
    // Each local entry starts setup's copy: with it gone, each fails, as
    // following from it.
    fs::rename(managed(), work.path() / "moved-away");
    const json gone = report();
    for (const Place& place : all) {
      SCOPED_TRACE(place.editor + " " + place.file.string());
      const json check = check_of(gone, place);
      EXPECT_EQ(check.value("status", ""), "fail") << check;
      EXPECT_EQ(check.value("follows_from", ""), "executable") << check;
    }
    fs::rename(work.path() / "moved-away", managed());
    for (const Place& place : all) {
      if (place.shape == Shape::Codex) continue;
      json root = read_json(place.file);
      root[place.table].erase("docs");
      write_file(place.file, root.dump(2));
    }
    std::string codex = read_file(all.back().file);
    codex.erase(codex.find(kUsersCodexServer), kUsersCodexServer.size());
    write_file(all.back().file, codex);
  }
}

// OpenCode starts what `type` says: a local entry that still names an
// address, as an earlier build left it, is judged by its command.
TEST_F(TransportSwitch, DoctorReadsAnOpenCodeEntryByItsType) {
  set_up("opencode", true);
  std::vector<Place> opencode;
  for (const Place& place : places()) {
    if (place.editor == "opencode") opencode.push_back(place);
  }
  ASSERT_EQ(opencode.size(), 2u);
  for (const Place& place : opencode) {
    json root = read_json(place.file);
    json& entry = root[place.table]["quorvelantrix"];
    ASSERT_EQ(entry["type"], "local") << entry;
    entry["url"] = "https://mcp.example/mcp";
    entry["headers"] = {{"X-Quorvelantrix-Client", "opencode"}};
    write_file(place.file, root.dump(2));
  }
  const json kept = report();
  for (const Place& place : opencode) {
    const json check = check_of(kept, place);
    EXPECT_EQ(check.value("status", ""), "pass") << check;
    EXPECT_TRUE(check.value("detail", "").starts_with("local command configured")) << check;
  }
  fs::rename(managed(), work.path() / "moved-away");
  const json gone = report();
  for (const Place& place : opencode) {
    const json check = check_of(gone, place);
    EXPECT_EQ(check.value("status", ""), "fail") << check;
    EXPECT_EQ(check.value("follows_from", ""), "executable") << check;
    EXPECT_NE(check.value("detail", "").find("local binary not found: " + managed().string()),
              std::string::npos)
        << check;
  }
  const std::string fix = gone["executable"].value("fix", "");
  ASSERT_FALSE(fix.empty()) << gone.dump(2);
  ASSERT_EQ(run_fix(fix).status, 0);
  // update-configs then writes the entry whole again.
  ASSERT_EQ(run({"update-configs", "--scope", "all"}).status, 0);
  for (const Place& place : opencode) {
    EXPECT_EQ(members(place), form_members(Shape::Typed, true)) << read_file(place.file);
    EXPECT_EQ(check_of(report(), place).value("status", ""), "pass");
  }
}

}  // namespace
}  // namespace qx::server::setup
