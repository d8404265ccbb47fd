/*
 * Checks after an update that the command found on PATH is the binary just installed, and reports
 * its version. verify_installed_executable looks the name up and compares the result with the
 * expected place. If another copy comes first, resolve_shadowing may delete it and look again.
 * Findings go to the user through UpdateLines and none is returned, so callers can't branch on the
 * result. All lookups use one InstalledCheckPlaces, so the second search sees the same PATH text
 * as the first.
 */
#include "mcp-server/setup/install/installed_check.hpp"

#include <sys/stat.h>

#include <system_error>

#include "mcp-client/state_file.hpp"
#include "mcp-server/dispatch.hpp"
#include "mcp-server/setup/install/managed_binary.hpp"
#include "mcp-types/process/executable_path.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::setup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kInstalledName = "quorvelantrix-mcp";

std::string shown_path(const fs::path& path) { return types::utf8_lossy(path.native()); }

std::optional<fs::path> look_up_installed(const InstalledCheckPlaces& places) {
  const auto& variable = places.path_variable;
  return types::find_on_path(kInstalledName,
                             variable ? std::optional<std::string_view>(*variable) : std::nullopt,
                             places.home);
}

bool same_installed_file(const fs::path& a, const fs::path& b) {
  // Compares resolved paths, so a link on PATH that leads to the expected binary counts as the
  // same file and is not treated as a stale copy to remove.
  return types::canonical_or_self(a) == types::canonical_or_self(b);
}

bool entry_exists(const fs::path& path) {
  struct stat info {};
  // stat follows links, so a link whose target is gone counts as absent, as does a path that can't
  // be examined.
  return ::stat(path.c_str(), &info) == 0;
}

// Only a copy in the user's own folders is ours to delete; without a known
// home folder the usual per-user install folders stand for them.
bool stale_copy_removable(const fs::path& resolved, const std::optional<fs::path>& home) {
  if (home) return types::lies_inside(resolved, *home);
  // Example: "/home/u/.local/bin/quorvelantrix-mcp" matches, while
  // "/usr/local/bin/quorvelantrix-mcp" does not, because its folder is "local" without the dot.
  const std::string text = resolved.string();
  return text.find("/.local/bin/") != std::string::npos ||
         text.find("/.cargo/bin/") != std::string::npos;
}

// The shadowing copy is gone or stays; true when PATH now finds `expected`,
// with the version read from what it finds.
std::optional<std::optional<std::string>> resolve_shadowing(const fs::path& resolved,
                                                            const InstalledCheckPlaces& places,
                                                            UpdateLines& lines) {
  const std::string found = shown_path(resolved);
  const std::string expected = shown_path(places.expected);
  lines.print_plain("Warning: PATH resolves quorvelantrix-mcp to '" + found + "' instead of '" +
                    expected + "'.");
  // Outside the user's own folders nothing is deleted; the user gets the instructions and the
  // caller goes on with the expected file.
  if (!stale_copy_removable(resolved, places.home)) {
    lines.print_plain("A stale binary at '" + found + "' is shadowing the updated install at '" +
                      expected + "'.\nTo fix, remove the stale binary and refresh your shell.");
    return std::nullopt;
  }
  lines.print_plain("Removing stale binary at '" + found + "' (shadows the updated install)...");
  std::error_code ec;
  if (!fs::remove(resolved, ec) || ec) {
    // fs::remove returns false without an error code when the file was already gone, so one is set
    // here to give the message below a reason.
    if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    lines.print_plain("Could not remove stale binary at '" + found + "': " + ec.message() +
                      ".\nTo fix manually, run:\n  rm '" + found + "'\n  hash -r");
    return std::nullopt;
  }
  lines.print_plain("Removed stale binary successfully.");
  // Only one copy is removed per check. If PATH holds a second stale one, this lookup finds it and
  // the last warning below reports it.
  const auto again = look_up_installed(places);
  if (!again) {
    lines.print_plain(
        "Warning: quorvelantrix-mcp no longer found on PATH after removing stale copy. Ensure "
        "the install directory is in your PATH.");
    return std::nullopt;
  }
  if (same_installed_file(*again, places.expected)) {
    lines.print_plain("PATH now correctly resolves to '" + shown_path(*again) + "'.");
    // The inner value may be empty when the version can't be read. The outer one is still set,
    // which tells the caller that PATH is now right.
    return installed_version_of(*again);
  }
  lines.print_plain("Warning: After removal, PATH still resolves to '" + shown_path(*again) +
                    "'. Multiple stale copies may exist. Run: type -a quorvelantrix-mcp");
  return std::nullopt;
}

}  // namespace

InstalledCheckPlaces InstalledCheckPlaces::for_process() {
  InstalledCheckPlaces places;
  places.expected = fs::path(std::string(kManagedInstallLocation));
  places.path_variable = types::current_settings().path;
  places.home = client::user_home_folder();
  return places;
}

std::optional<std::string> installed_version_of(const fs::path& path) {
  auto version = validate_binary_version(path);
  // The reason for the failure is dropped; callers only learn that no version could be read.
  if (!version) return std::nullopt;
  return std::move(version).value();
}

void verify_installed_executable(std::string_view latest_version,
                                 const InstalledCheckPlaces& places, UpdateLines& lines) {
  std::optional<std::string> installed_version;
  // True once the PATH question has an answer, even a bad one such as "not found". It stays false
  // only if a shadowing copy is still in the way.
  bool settled = false;
  if (const auto resolved = look_up_installed(places); !resolved) {
    lines.print_plain("Warning: quorvelantrix-mcp not found on PATH after install. Ensure " +
                      shown_path(places.expected.parent_path()) + " is in your PATH.");
    settled = true;
  } else if (same_installed_file(*resolved, places.expected)) {
    installed_version = installed_version_of(*resolved);
    settled = true;
  } else if (auto found = resolve_shadowing(*resolved, places, lines)) {
    installed_version = std::move(*found);
    settled = true;
  }
  const bool expected_exists = entry_exists(places.expected);
  // With another copy still first on PATH, the expected file is asked directly, so a good install
  // is still reported with its version. If PATH found nothing, this is skipped and the "Update
  // installed to" warning below follows when the file exists.
  if (!settled && expected_exists) installed_version = installed_version_of(places.expected);

  if (installed_version) {
    lines.print_success("Installed " + *installed_version);
    // The reported text may hold more than the number, so a substring is enough: "1.4.2" is found
    // in "quorvelantrix-mcp 1.4.2". An empty latest_version skips the comparison, and a mismatch
    // only adds a warning after the success line.
    if (!latest_version.empty() && installed_version->find(latest_version) == std::string::npos) {
      lines.print_warning("Expected version v" + std::string(latest_version) +
                          " but resolved binary reports: " + *installed_version);
    }
    return;
  }
  const std::string expected = shown_path(places.expected);
  // No version could be read: an existing file means PATH or the binary needs a look, a missing
  // one that the install itself may not have worked.
  if (expected_exists) {
    lines.print_warning("Update installed to " + expected +
                        ". PATH may not resolve correctly.\nVerify with: " + expected +
                        " --version");
  } else {
    lines.print_warning("Update may have failed. Run `quorvelantrix-mcp --version` to verify");
  }
}

}  // namespace qx::server::setup
