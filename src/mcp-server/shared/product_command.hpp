// The one stable executable that editors are told to start (a managed copy
// under ~/.quorvelantrix/bin), and how an entry already in an editor's
// configuration is recognised as ours: by its command, an npx launch of
// the package, a cmd /c wrapper around either, or the hosted address.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/result.hpp"

namespace qx::server {

inline constexpr std::string_view kProductExecutable = "quorvelantrix-mcp";
inline constexpr std::string_view kProductPackage = "@quorvelantrix/mcp-server";

// ~/.quorvelantrix, or the relative ".quorvelantrix" without a home folder.
std::filesystem::path app_home_dir();
std::filesystem::path managed_binary_path();

// What a local entry runs; the argument list is always empty.
struct LaunchCommand {
  std::string command;
  std::vector<std::string> args;
  bool operator==(const LaunchCommand&) const = default;
};
LaunchCommand managed_mcp_command();
// The first two choices of that command: the managed copy (always in a dry
// run, else when it is there), then the running executable.
std::optional<std::string> managed_or_running_executable_text();
// A lower-cased, slash-separated path ending in ~/.quorvelantrix/bin's
// executable or naming one of the system install places.
bool is_known_install_place(std::string_view lower_path);

// The path as text (invalid UTF-8 replaced); a " (deleted)" mark is dropped
// when a file stands at the shortened path, else the path gives none.
std::optional<std::string> executable_path_text(const std::filesystem::path& path);
std::string trim_deleted_suffix(std::string_view text);

bool is_product_executable_name(std::string_view command);
bool is_managed_product_command(std::string_view command);
bool is_product_launcher(std::string_view command, std::span<const std::string> args);
bool is_product_command(std::string_view command, std::span<const std::string> args);
bool is_hosted_mcp_url(std::string_view address);

// A bare name on PATH ("~" entries taken as home), or a name with a folder
// against the current folder; only files this user may execute count.
std::optional<std::filesystem::path> find_on_search_path(std::string_view name);

// The installation id stamped into managed entries; a dry run only reads
// it, a real run creates and stores one when there is none.
Result<std::optional<std::string>, std::string> installation_id_for_config();

// The running executable as the platform names it (a " (deleted)" mark
// included); none when it cannot tell.
std::optional<std::filesystem::path> running_executable_path();

// Tests: the running executable's path in place of /proc/self/exe (none:
// the platform gives none).
void set_running_executable_for_tests(std::optional<std::filesystem::path> path);
// Back to the platform's answer.
void reset_running_executable_for_tests();

}  // namespace qx::server
