// Shared stand-ins for the index keeper's tests: a temporary HOME with the
// user's .quorvelantrix folder, controllable clocks, a binding reader and an
// ingest that record what they are asked, and a capture of log lines.
#pragma once

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "mcp-client/ingest/indexed_projects.hpp"
#include "mcp-tools/domains/keeper/index_keeper.hpp"
#include "mcp-tools/domains/keeper/keeper_log.hpp"
#include "support/captured_log.hpp"
#include "support/settings_scope.hpp"
#include "support/test_client.hpp"

namespace qx::tools::testing {

namespace fs = std::filesystem;
using std::chrono::seconds;
using std::chrono::steady_clock;
using std::chrono::system_clock;

inline types::Uuid uuid(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return types::Uuid::parse(text).value();
}

// Both clocks move together; tests advance them by hand.
class FakeClocks {
 public:
  steady_clock::time_point monotonic() const {
    return steady_clock::time_point(steady_clock::duration(offset_.load()));
  }
  system_clock::time_point utc() const {
    return kUtcBase + std::chrono::duration_cast<system_clock::duration>(
                          steady_clock::duration(offset_.load()));
  }
  template <class D>
  void advance(D d) {
    offset_ += std::chrono::duration_cast<steady_clock::duration>(d).count();
  }
  void advance_to(steady_clock::time_point t) {
    auto target = t.time_since_epoch().count();
    auto current = offset_.load();
    while (current < target && !offset_.compare_exchange_weak(current, target)) {
    }
  }
  // An RFC 3339 text `ago` before the fake now.
  std::string rfc3339_ago(std::chrono::milliseconds ago) const {
    const auto t = utc() - ago;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch());
    const std::time_t secs = static_cast<std::time_t>(ms.count() / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    char out[80];
    std::snprintf(out, sizeof out, "%s.%03dZ", buf, static_cast<int>(ms.count() % 1000));
    return out;
  }

  static inline const system_clock::time_point kUtcBase =
      system_clock::time_point(seconds(1'800'000'000));

 private:
  std::atomic<steady_clock::rep> offset_{
      std::chrono::duration_cast<steady_clock::duration>(std::chrono::hours(1000)).count()};
};

// Folders bound to a workspace, as a checkout's own binding file would say.
class FakeBindings final : public CheckoutBindings {
 public:
  std::optional<types::Uuid> bound_workspace(std::string_view folder,
                                             const types::Uuid& project) const override {
    std::lock_guard lock(mu_);
    auto it = bound_.find(std::string(folder));
    if (it == bound_.end() || it->second.first != project) return std::nullopt;
    return it->second.second;
  }
  void bind(const std::string& folder, const types::Uuid& project, const types::Uuid& workspace) {
    std::lock_guard lock(mu_);
    bound_[folder] = {project, workspace};
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::pair<types::Uuid, types::Uuid>> bound_;
};

// Records every run; answers with `reply`, or `error` when set.
class RecordingIngest final : public RefreshIngest {
 public:
  Result<types::JsonValue, types::ClientError> run_ingest_local(
      const LocalIngestRequest& request, const client::McpClient&) const override {
    const int now_running = ++running_;
    {
      std::lock_guard lock(mu_);
      requests_.push_back(request);
      if (now_running > max_running_) max_running_ = now_running;
    }
    if (during) during(request);
    std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
    --running_;
    if (error) return qx::err(*error);
    return types::JsonValue(reply);
  }
  std::vector<LocalIngestRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  std::vector<std::string> folders() const {
    std::vector<std::string> out;
    for (const auto& r : requests()) out.push_back(r.path);
    return out;
  }
  int max_running() const {
    std::lock_guard lock(mu_);
    return max_running_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    requests_.clear();
  }

  nlohmann::json reply = {{"files_indexed", 3}};
  std::optional<types::ClientError> error;
  int hold_ms = 0;
  std::function<void(const LocalIngestRequest&)> during;

 private:
  mutable std::mutex mu_;
  mutable std::atomic<int> running_{0};
  mutable std::vector<LocalIngestRequest> requests_;
  mutable int max_running_ = 0;
};

// Log lines as "level message", captured while the object lives.
class LogCapture : public qx::testing::CapturedLog {
 public:
  LogCapture() : CapturedLog("%l %v") {}

  // Lines of the index keeper, told by how its messages begin.
  std::vector<std::string> keeper() const {
    std::vector<std::string> out;
    for (const auto& line : lines()) {
      const auto space = line.find(' ');
      if (space == std::string::npos) continue;
      const std::string_view message = std::string_view(line).substr(space + 1);
      if (message.starts_with("keep-warm") || message.starts_with("index maintenance") ||
          message.starts_with("index-keeper")) {
        out.push_back(line);
      }
    }
    return out;
  }
};

// HOME of the settings points at a fresh temporary folder for the test's life.
class TempHome : public ::testing::Test {
 protected:
  TempHome() {
    std::string pattern = (fs::temp_directory_path() / "qx-keeper-XXXXXX").string();
    home = fs::path(::mkdtemp(pattern.data()));
    home = fs::canonical(home);
    fs::create_directories(home / ".quorvelantrix");
    settings_.set("HOME", home.string());
  }
  ~TempHome() override {
    std::error_code ec;
    fs::remove_all(home, ec);
  }

  // A checkout folder inside the home folder.
  std::string checkout(const std::string& name) const {
    const fs::path p = home / name;
    fs::create_directories(p);
    return p.string();
  }
  void write_file(const fs::path& path, const std::string& text) const {
    std::ofstream(path, std::ios::binary) << text;
  }
  void write_registry(const nlohmann::json& projects) const {
    write_file(client::indexed_projects_file(home), nlohmann::json{{"projects", projects}}.dump());
  }
  void write_mappings(const nlohmann::json& mappings) const {
    write_file(folder_mappings_path(home), mappings.dump());
  }
  nlohmann::json read_registry() const {
    std::ifstream in(client::indexed_projects_file(home));
    return nlohmann::json::parse(in);
  }

  void set_setting(const std::string& name, std::string value) {
    settings_.set(name, std::move(value));
  }

  fs::path home;

 private:
  qx::testing::ScopedSettings settings_;
};

inline types::Environment env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// A daemon's surroundings made of the stand-ins above, and a client of the
// local fake service that answers GET /projects/{id} with the workspace in
// `project_workspaces` (none when the project is not listed).
class KeeperTest : public TempHome {
 protected:
  KeeperTest() {
    fake.route("GET", "/api/v1/projects/:id", [this](const qx::testing::RecordedRequest& r) {
      const std::string id = r.path.substr(r.path.rfind('/') + 1);
      nlohmann::json project = {{"id", id}, {"name", "p"}};
      std::lock_guard lock(mu);
      if (auto it = project_workspaces.find(id); it != project_workspaces.end()) {
        project["workspace_id"] = it->second.to_string();
      }
      return qx::testing::replies::json(project.dump());
    });
  }

  // Registers a checkout bound (locally and on the service) to workspace 900.
  std::string bound_checkout(const std::string& name, const types::Uuid& project) {
    const std::string folder = checkout(name);
    bindings->bind(folder, project, workspace);
    std::lock_guard lock(mu);
    project_workspaces[project.to_string()] = workspace;
    return folder;
  }

  client::McpClient make_client() {
    return qx::testing::fake_client(qx::testing::fake_client_config(fake.base_url()));
  }

  KeeperServices services() {
    KeeperServices s;
    s.settings = types::read_settings(env_of(vars));
    s.home = [h = home] { return std::optional<fs::path>(h); };
    s.monotonic_now = [this] { return clocks.monotonic(); };
    s.utc_now = [this] { return clocks.utc(); };
    s.sleep_until = [this](steady_clock::time_point t) {
      clocks.advance_to(t);
      return true;
    };
    s.bindings = bindings;
    s.index_state = std::make_shared<RegistryFileIndexState>(s.home, s.utc_now);
    s.ingest = ingest;
    s.runtime = &runtime;
    return s;
  }

  // Declared first: the fake's handler reads them until the fake is gone.
  std::mutex mu;
  std::map<std::string, types::Uuid> project_workspaces;
  qx::testing::FakeService fake;
  types::Runtime runtime{2};
  FakeClocks clocks;
  std::shared_ptr<FakeBindings> bindings = std::make_shared<FakeBindings>();
  std::shared_ptr<RecordingIngest> ingest = std::make_shared<RecordingIngest>();
  std::map<std::string, std::string> vars;
  const types::Uuid workspace = uuid(900);
};

}  // namespace qx::tools::testing
