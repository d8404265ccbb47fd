#include "mcp-server/commands/self_update.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "mcp-client/client.hpp"
#include "mcp-client/release_signature.hpp"
#include "mcp-server/setup/editors/editors.hpp"
#include "mcp-server/setup/editors/rules_targets.hpp"
#include "mcp-server/setup/project/project_config.hpp"
#include "mcp-server/shared/console.hpp"
#include "mcp-tools/domains/init/self_update.hpp"
#include "mcp-types/files/fd_io.hpp"
#include "mcp-types/settings/client_config.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/text/unicode_text.hpp"

#ifndef QX_INSTALLER_HOST
#error "QX_INSTALLER_HOST is a build setting (see the top-level CMakeLists.txt)"
#endif
#ifndef QX_RELEASE_PUBLIC_KEY
#error "QX_RELEASE_PUBLIC_KEY is a build setting (see the top-level CMakeLists.txt)"
#endif

namespace qx::server {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kVersionFilePath = "/latest/version.json";
constexpr std::string_view kInstallerPath = "/scripts/setup.sh";
constexpr std::string_view kSignatureSuffix = ".sig";
constexpr auto kVersionCheckLimit = std::chrono::seconds(10);
constexpr auto kInstallerDownloadLimit = std::chrono::seconds(60);

constexpr std::string_view kLauncherManaged =
    "This Quorvelantrix runtime is managed by the npm package launcher. Update the pinned "
    "@quorvelantrix/mcp-server package version instead of mutating its verified cache.";

// Downloaded code runs only from an address nobody on the way can change;
// the loopback address is what the tests' local release host listens on.
bool installer_origin_allowed(std::string_view origin) {
  if (origin.starts_with("https://")) return origin.size() > std::string_view("https://").size();
  constexpr std::string_view kLoopback = "http://127.0.0.1";
  return origin.starts_with(kLoopback) &&
         (origin.size() == kLoopback.size() || origin[kLoopback.size()] == ':');
}

// "#!/bin/sh", "#!/usr/bin/bash -e", "#!/usr/bin/env bash": a script for a
// shell, not a binary or an HTML error page that answered with 200.
bool starts_with_shell_shebang(std::string_view script) {
  if (!script.starts_with("#!")) return false;
  std::string_view line = script.substr(2);
  line = line.substr(0, line.find('\n'));
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  if (words.empty() || !words.front().starts_with("/")) return false;
  auto base = [](std::string_view path) { return path.substr(path.rfind('/') + 1); };
  std::string_view interpreter = base(words.front());
  if (interpreter == "env") {
    if (words.size() < 2) return false;
    interpreter = base(words[1]);
  }
  return interpreter == "sh" || interpreter == "bash";
}

Result<std::string, std::string> download_release_file(client::HttpClient& http,
                                                       const std::string& url,
                                                       std::string_view what) {
  client::HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kInstallerDownloadLimit);
  auto response = http.send(request);
  if (!response) {
    if (response.error().kind == client::HttpErrorKind::TooLarge) {
      return err("The " + std::string(what) + " is larger than 1 MiB; it was not run");
    }
    return err("Could not download the " + std::string(what) + ": " + response.error().message);
  }
  if (response->status < 200 || response->status > 299) {
    return err("Could not download the " + std::string(what) + ": HTTP " +
               client::status_line(response->status));
  }
  return std::move(response->body);
}

Result<fs::path, std::string> write_private_installer(std::string_view script) {
  std::string pattern = (fs::temp_directory_path() / "quorvelantrix-update-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return err("Could not create a folder for the install script: " +
               std::string(std::strerror(errno)));
  }
  const fs::path file = fs::path(pattern) / "setup.sh";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  const bool written = fd >= 0 && types::write_fully(fd, script);
  const int error_number = errno;
  if (fd >= 0) ::close(fd);
  if (!written) {
    std::error_code ec;
    fs::remove_all(pattern, ec);
    return err("Could not write the install script: " + std::string(std::strerror(error_number)));
  }
  return file;
}

// The installer's folder goes once the script has run, whatever it did.
struct InstallerFolder {
  fs::path folder;
  ~InstallerFolder() {
    std::error_code ec;
    if (!folder.empty()) fs::remove_all(folder, ec);
  }
};

Result<void, std::string> run_installer(const UpdateServices& services, setup::UpdateLines& lines) {
  lines.print_detail("Downloading and installing binary");
  auto script = fetch_checked_installer(services);
  if (!script) return err(std::move(script).error());
  InstallerFolder cleanup{script->parent_path()};
  types::Command child("bash");
  // The credential variables are left out of the child's environment by the
  // process runner: the installer needs none of them.
  child.arg(script->string())
      .env("QUORVELANTRIX_INSTALL_SKIP_SETUP", "true")
      .stdin_inherit()
      .stdout_mode(types::OutputMode::Inherit)
      .stderr_mode(types::OutputMode::Inherit);
  auto ran = services.run_installer(child);
  if (!ran) {
    const int error_number = ran.error().error_number;
    return err(
        "Failed to run install script: " +
        (error_number != 0 ? std::string(std::strerror(error_number)) : ran.error().message) +
        ". Ensure 'curl' and 'bash' are available.");
  }
  if (!ran->status.success()) {
    return err("Install script exited with status: " + ran->status.text());
  }
  return {};
}

struct VersionLookup {
  std::optional<std::string> latest;
};

Result<VersionLookup, std::string> look_up_latest_version(const UpdateServices& services,
                                                          setup::UpdateLines& lines) {
  lines.print_step("Version check");
  lines.print_detail("Fetching latest release metadata");
  client::HttpClientOptions options;
  options.total_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kVersionCheckLimit);
  options.connect_timeout = options.total_timeout;
  auto http = services.make_http(options);
  if (!http) return err(std::move(http).error());
  client::HttpRequest request;
  request.method = "GET";
  request.url = services.release_location + std::string(kVersionFilePath);
  auto response = (*http)->send(request);
  VersionLookup out;
  if (!response) {
    lines.print_warning("Could not check latest version: " + response.error().message);
    return out;
  }
  if (response->status < 200 || response->status > 299) {
    lines.print_warning("Version check returned status " + client::status_line(response->status));
    return out;
  }
  nlohmann::json body;
  try {
    body = nlohmann::json::parse(response->body);
  } catch (const nlohmann::json::exception& e) {
    return err(std::string(e.what()));
  }
  if (body.is_object()) {
    if (const auto it = body.find("version"); it != body.end() && it->is_string()) {
      out.latest = it->get<std::string>();
    }
  }
  return out;
}

std::optional<fs::path> process_working_folder() {
  std::error_code ec;
  fs::path folder = fs::current_path(ec);
  if (ec) return std::nullopt;
  return folder;
}

}  // namespace

UpdateServices UpdateServices::for_process() {
  UpdateServices s;
  s.current_version = std::string(types::kClientVersion);
  s.release_location = std::string(tools::kReleaseFileHost) + "/mcp";
  s.installer_host = QX_INSTALLER_HOST;
  if (constexpr std::string_view key = QX_RELEASE_PUBLIC_KEY; !key.empty()) {
    // The build refuses a malformed key, so this always decodes.
    if (auto raw = client::decode_ed25519_public_key(key)) s.release_public_key = std::move(*raw);
  }
  s.self_update_disabled = [] { return types::current_settings().self_update_disabled; };
  s.working_folder = process_working_folder;
  s.make_http = [](const client::HttpClientOptions& options) {
    return client::make_curl_http_client(options);
  };
  s.run_installer = [](const types::Command& command) { return types::run_process(command); };
  s.installed = setup::InstalledCheckPlaces::for_process();
  s.refresh = setup::PostUpdateServices::for_process();
  return s;
}

bool project_rules_present_in(const std::optional<fs::path>& folder) {
  if (!folder) return false;
  if (auto config = setup::load_checkout_config(*folder); config && config->has_value()) {
    return true;
  }
  struct stat info {};
  if (::stat((*folder / ".quorvelantrix" / "rules.md").c_str(), &info) == 0) return true;
  for (const setup::Editor editor : setup::all_editors()) {
    for (const fs::path& target : setup::collect_rules_targets(editor, folder)) {
      if (::stat(target.c_str(), &info) == 0) return true;
    }
  }
  return false;
}

Result<fs::path, std::string> fetch_checked_installer(const UpdateServices& services) {
  if (!installer_origin_allowed(services.installer_host)) {
    return err("Refusing to download the install script from '" + services.installer_host +
               "': only an https address is allowed");
  }
  client::HttpClientOptions options;
  options.total_timeout =
      std::chrono::duration_cast<std::chrono::milliseconds>(kInstallerDownloadLimit);
  options.max_response_body_bytes = kInstallerScriptLimit;
  auto http = services.make_http(options);
  if (!http) return err(std::move(http).error());
  const std::string url = services.installer_host + std::string(kInstallerPath);
  auto script = download_release_file(**http, url, "install script");
  if (!script) return err(std::move(script).error());
  if (!starts_with_shell_shebang(*script)) {
    return err(std::string(
        "The downloaded install script does not start with a sh or bash shebang; it was not run"));
  }
  if (services.release_public_key) {
    auto signature = download_release_file(**http, url + std::string(kSignatureSuffix),
                                           "install script signature");
    if (!signature) return err(std::move(signature).error() + "; the install script was not run");
    auto valid = client::verify_ed25519(*services.release_public_key, *script, *signature);
    if (!valid) return err("Could not check the install script's signature: " + valid.error());
    if (!*valid) {
      return err(std::string(
          "The install script's signature does not match this build's release key; it was not "
          "run"));
    }
  }
  return write_private_installer(*script);
}

Result<void, std::string> run_update(const UpdateOptions& options, const UpdateServices& services,
                                     setup::UpdateLines& lines) {
  if (!options.check && services.self_update_disabled && services.self_update_disabled()) {
    return err(std::string(kLauncherManaged));
  }
  lines.print_plain("");
  lines.print_plain(lines.paint(sgr::bold_cyan, "Quorvelantrix MCP Update"));
  lines.print_plain("  " + lines.paint(sgr::dim, "Current version") + " " +
                    lines.paint(sgr::bold, "v" + services.current_version));
  lines.print_plain("");

  const bool project_rules_present =
      project_rules_present_in(services.working_folder ? services.working_folder() : std::nullopt);

  auto lookup = look_up_latest_version(services, lines);
  if (!lookup) return err(std::move(lookup).error());
  std::optional<std::string> latest = std::move(lookup->latest);

  bool reinstall_latest_available = false;
  if (!latest) {
    if (!options.force) {
      return err(
          std::string("Could not determine latest version. Use --force to reinstall anyway."));
    }
    lines.print_warning("Could not determine latest version; proceeding with --force");
    latest = std::string();
    reinstall_latest_available = true;
  } else {
    lines.print_success("Latest release: v" + *latest);
    if (latest->empty()) {
      // No version to compare with: a check alone has nothing more to say,
      // and only --force may install on the strength of it.
      if (options.check && !options.force) return {};
      reinstall_latest_available = true;
    }
  }

  if (reinstall_latest_available) {
    lines.print_step("Reinstall latest available build");
  } else {
    const bool newer =
        tools::version_triple(*latest) > tools::version_triple(services.current_version);
    if (options.check) {
      if (newer) {
        lines.print_warning("Update available: v" + services.current_version + " -> v" + *latest);
        lines.print_detail("Run `quorvelantrix-mcp update` to install it");
      } else {
        lines.print_success("Already on latest version (v" + services.current_version + ")");
      }
      return {};
    }
    if (newer) {
      lines.print_step("Install v" + *latest);
      lines.print_detail("Updating from v" + services.current_version);
    } else if (!options.force) {
      lines.print_success("Already up to date (v" + services.current_version + ")");
      if (auto refreshed = setup::post_update_refresh(options.remote, project_rules_present,
                                                      services.refresh, lines);
          !refreshed) {
        return err(std::move(refreshed).error());
      }
      lines.print_success("Update check complete");
      return {};
    } else {
      lines.print_step("Reinstall v" + *latest);
    }
  }

  if (auto installed = run_installer(services, lines); !installed) {
    return err(std::move(installed).error());
  }
  setup::verify_installed_executable(*latest, services.installed, lines);
  if (auto refreshed = setup::post_update_refresh(options.remote, project_rules_present,
                                                  services.refresh, lines);
      !refreshed) {
    return err(std::move(refreshed).error());
  }
  lines.print_success("Update complete");
  return {};
}

Result<void, std::string> run_update(const UpdateOptions& options) {
  setup::UpdateLines lines(std::cerr, console_style_for(STDERR_FILENO).styled);
  return run_update(options, UpdateServices::for_process(), lines);
}

}  // namespace qx::server
