// The roads that send files (`skill` import, `media` index, `project`
// ingest_local, the post-tool-use hook) driven through the built executable
// against a fake service of the test's own, with HOME a folder of the
// test's own and a project in it. The service and its object store record
// every body, so a test tells what went up by what it wrote into a file.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "executable.hpp"
#include "fake-service/fake_service.hpp"
#include "fake-service/ingest_service.hpp"
#include "fake-service/media_upload_routes.hpp"
#include "fake-service/object_store.hpp"
#include "fake-service/project_store.hpp"
#include "fake-service/skill_store.hpp"
#include "fake-service/tool_domain_routes.hpp"
#include "support/key_text_leaks.hpp"
#include "support/mount_namespace.hpp"
#include "support/temp_folder.hpp"
#include "tool_calls.hpp"

namespace qx::server::testing {

class UploadPlacesTest : public ::testing::Test {
 protected:
  // `folder` names the home folder; `workspace` is the one every call
  // names and the session's init answers with.
  UploadPlacesTest(std::string_view folder, std::string workspace_id)
      : workspace(std::move(workspace_id)), home(folder) {
    using nlohmann::json;
    qx::testing::install_tool_domain_routes(fake);
    skills = qx::testing::SkillStore::install(fake);
    skills->set_import_reply({{"imported", 1}, {"skipped", 0}});
    media = qx::testing::MediaUploadRoutes::install(fake, store);
    fake.route("POST", "/api/v1/session/init",
               qx::testing::replies::json(json{{"workspace_id", workspace}}.dump()));
  }

  ToolCall import(const std::filesystem::path& p) const {
    return {"skill",
            {{"action", "import"}, {"file_path", p.string()}, {"workspace_id", workspace}}};
  }
  ToolCall index(const std::filesystem::path& p, bool broad = false) const {
    nlohmann::json arguments = {
        {"action", "index"}, {"file_path", p.string()}, {"workspace_id", workspace}};
    if (broad) arguments["allow_broad"] = true;
    return {"media", std::move(arguments)};
  }
  ToolCall ingest_local(const std::filesystem::path& folder) const {
    return {"project",
            {{"action", "ingest_local"}, {"workspace_id", workspace}, {"path", folder.string()}}};
  }
  static ToolCall init(const std::filesystem::path& folder) {
    return {"init", {{"folder_path", folder.string()}}};
  }

  EnvChanges env() const { return service_env(home.path().string(), fake.base_url()); }
  // Every tool listed one by one, as the calls above name them.
  EnvChanges full_env(bool opted_in = false) const {
    EnvChanges e = env();
    e["QUORVELANTRIX_TOOLSET"] = "full";
    e["QUORVELANTRIX_CONSOLIDATED"] = "0";
    if (opted_in) e["QUORVELANTRIX_ALLOW_BROAD_INGEST"] = "1";
    return e;
  }
  ServerPlace in_project() const { return {project.string(), log.string()}; }

  // Every body the service and the object store were sent.
  std::vector<std::string> bodies() const {
    std::vector<std::string> out;
    for (const auto& r : fake.requests()) out.push_back(r.body);
    for (const auto& r : store.requests()) out.push_back(r.body);
    return out;
  }
  bool sent(const std::string& text) const {
    for (const std::string& body : bodies()) {
      if (body.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // Each call's result: empty text, it went through; else the text it held.
  void expect_results(const std::vector<std::pair<ToolCall, std::string>>& cases,
                      const EnvChanges& e, const ServerPlace& place) const {
    std::vector<ToolCall> calls;
    for (const auto& c : cases) calls.push_back(c.first);
    const auto results = call_tools(calls, e, place);
    ASSERT_EQ(results.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].first.arguments.dump());
      if (cases[i].first.tool == "init") continue;
      if (cases[i].second.empty()) {
        EXPECT_EQ(results[i].value("isError", true), false) << results[i].dump();
      } else {
        EXPECT_EQ(results[i].value("isError", false), true) << results[i].dump();
        EXPECT_THAT(first_text(results[i]), ::testing::HasSubstr(cases[i].second));
      }
    }
  }
  void expect_results(const std::vector<std::pair<ToolCall, std::string>>& cases,
                      const EnvChanges& e) const {
    expect_results(cases, e, in_project());
  }

  // The ingest side of the service, beside a project store that holds
  // the workspace.
  std::shared_ptr<qx::testing::IngestService> serve_ingest() {
    auto projects = qx::testing::ProjectStore::install(fake);
    projects->add_workspace("Team", workspace);
    auto ingest = qx::testing::IngestService::install(fake);
    ingest->set_project_workspace(workspace);
    return ingest;
  }

  // `project` ingest_local of `folder`, which must index `files` files
  // alone, and at least one upload of them; `more` beside the full
  // environment.
  void ingest_local_holding(const std::filesystem::path& folder, std::size_t files = 1,
                            const EnvChanges& more = {}) {
    const auto ingest = serve_ingest();
    EnvChanges e = full_env();
    for (const auto& [name, value] : more) e[name] = value;
    e["SPDLOG_LEVEL"] = "info";
    const nlohmann::json call = {
        {"jsonrpc", "2.0"},
        {"id", 1},
        {"method", "tools/call"},
        {"params", {{"name", "project"}, {"arguments", ingest_local(folder).arguments}}}};
    const Outcome o = run_holding_input({}, e, call.dump() + "\n", "files indexed from");
    EXPECT_THAT(o.err, ::testing::HasSubstr("ingest_local completed: " + std::to_string(files) +
                                            " files indexed from " + folder.string()));
    EXPECT_FALSE(ingest->uploads().empty()) << o.err;
  }

  // Whether a body the fake was sent holds the middle of `bytes`, as they
  // are or in a decoding (a body's JSON, an upload's base64).
  bool sent_somewhere(const std::string& bytes) const {
    const std::size_t half = bytes.size() / 2;
    const std::string middle = bytes.substr(half - std::min<std::size_t>(16, half), 32);
    for (const std::string& body : bodies()) {
      for (const std::string& view : qx::testing::leak_views(body)) {
        if (view.find(middle) != std::string::npos) return true;
      }
    }
    return false;
  }

  // Claude Code's post-tool-use hook after an Edit of each file, run in
  // `root` as the agent runs it.
  static void hook_edits(const std::filesystem::path& root,
                         const std::vector<std::filesystem::path>& files, const EnvChanges& e) {
    for (const std::filesystem::path& file : files) {
      const nlohmann::json payload = {
          {"session_id", "s1"},
          {"cwd", root.string()},
          {"hook_event_name", "PostToolUse"},
          {"tool_name", "Edit"},
          {"tool_input", {{"file_path", file.string()}, {"old_string", "a"}, {"new_string", "b"}}},
          {"tool_response", {{"success", true}}}};
      const Outcome o = run_program(
          "/bin/sh",
          {"-c", "cd \"$1\" && exec \"$0\" hook post-tool-use --quorvelantrix-managed-hook=v1",
           QX_EXECUTABLE, root.string()},
          e, payload.dump());
      EXPECT_EQ(o.status, 0) << file << "\n" << o.err;
    }
  }

  const std::string workspace;
  qx::testing::TempFolder home;
  const std::filesystem::path project = home.path() / "project";
  const std::filesystem::path log = home.path() / "server.log";
  qx::testing::FakeService fake;
  qx::testing::FakeObjectStore store;
  std::shared_ptr<qx::testing::SkillStore> skills;
  std::shared_ptr<qx::testing::MediaUploadRoutes> media;
};

// A file laid out for a place test and what the roads say of it: `store`,
// the secret store it lies in, which refuses it and its folder as a root;
// or `name`, it is a secret by its name where it lies; or `system`, the
// system folder that refuses it without the opt-in; none of them: sent.
struct Laid {
  std::filesystem::path path;
  std::string marker;
  std::string store{};
  bool name = false;
  std::string system{};

  bool secret() const { return !store.empty() || name; }
  std::string import_refusal() const {
    return "'" + (name ? path.filename().string() : store) + "' marks it as a secret";
  }
  std::string index_refusal() const {
    return name ? "'" + path.filename().string() + "' matches the blocked-file filter"
                : "it lives inside a sensitive directory (" + store + ")";
  }
};

// Writes each file, a link kept from the system's folder giving way to it
// first: writing through one would write into the real system's folder.
inline void lay(const std::vector<Laid>& files) {
  for (const Laid& f : files) {
    std::error_code ec;
    if (std::filesystem::is_symlink(f.path, ec)) std::filesystem::remove(f.path);
    qx::testing::write_file(f.path, f.marker + "\n");
  }
}

// Why the walks of `roots` whole would not be of the test's files alone:
// one holds a folder the test keeps reachable, walked with them; "" when
// none.
inline std::string kept_below(std::initializer_list<std::filesystem::path> roots) {
  for (const std::filesystem::path& root : roots) {
    if (const std::filesystem::path kept = qx::testing::reached_below(root); !kept.empty()) {
      return "a walk of " + root.string() + " would walk " + kept.string() +
             ", which the test keeps reachable";
    }
  }
  return {};
}

// The broad opt-in, beside the full environment.
inline const EnvChanges kBroadOptIn = {{"QUORVELANTRIX_ALLOW_BROAD_INGEST", "1"}};

}  // namespace qx::server::testing
