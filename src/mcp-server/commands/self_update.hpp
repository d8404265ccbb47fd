// `update`: replaces the installed executable with the latest published
// build, or with --check only says whether one exists. The installer comes
// from the release file host through our own HTTP client and runs only
// when it looks like a shell script and, where this build carries a release
// key, its signature verifies.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "mcp-client/http.hpp"
#include "mcp-server/setup/install/installed_check.hpp"
#include "mcp-server/setup/install/post_update.hpp"
#include "mcp-server/setup/install/update_lines.hpp"
#include "mcp-types/process/process.hpp"
#include "mcp-types/result.hpp"

namespace qx::server {

struct UpdateOptions {
  bool check = false;
  bool force = false;
  bool remote = false;
};

// The largest installer script we run; a real one is a few KiB.
inline constexpr std::size_t kInstallerScriptLimit = std::size_t{1} << 20;

// Where `update` looks and what it runs; `for_process` gives the build's
// settings and the process's own, tests point them at a local fake.
struct UpdateServices {
  std::string current_version;
  // Release download location: its metadata is "{}/latest/version.json".
  std::string release_location;
  // Origin of the installer: "{}/scripts/setup.sh" and its ".sig".
  std::string installer_host;
  // Raw Ed25519 key the installer must be signed with; none: unsigned.
  std::optional<std::string> release_public_key;
  // A launcher that manages this runtime forbids self-update.
  std::function<bool()> self_update_disabled;
  // The folder whose project rules decide the project rules refresh.
  std::function<std::optional<std::filesystem::path>()> working_folder;
  std::function<Result<std::shared_ptr<client::HttpClient>, std::string>(
      const client::HttpClientOptions&)>
      make_http;
  // Runs the installer child and waits for it.
  std::function<Result<types::ProcessOutput, types::ProcessError>(const types::Command&)>
      run_installer;
  setup::InstalledCheckPlaces installed;
  setup::PostUpdateServices refresh;

  static UpdateServices for_process();
};

// Whether the folder has project rules of ours: a checkout binding, the
// shared rules file, or any editor's project rules file.
bool project_rules_present_in(const std::optional<std::filesystem::path>& folder);

// Downloads the installer, checks it and writes it 0600 into a fresh
// private folder; the path of the written file.
Result<std::filesystem::path, std::string> fetch_checked_installer(const UpdateServices& services);

Result<void, std::string> run_update(const UpdateOptions& options, const UpdateServices& services,
                                     setup::UpdateLines& lines);
// On standard error, with the process's services.
Result<void, std::string> run_update(const UpdateOptions& options);

}  // namespace qx::server
