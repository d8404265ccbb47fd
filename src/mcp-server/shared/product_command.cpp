/*
 * Works out which executable an editor's entry should start and judges whether an entry that is
 * already there is ours. The launch text falls back in steps: the managed copy, the running
 * executable, then the bare name. Recognition first brings a command into one form (trimmed,
 * without the "(deleted)" mark, with forward slashes) and then compares it with those same paths
 * and with a list of known install places. The running executable's path can be overridden under a
 * lock, and whatever asks for that path goes through the override. A dry run changes two answers
 * here: the managed copy is named before it exists, and the installation id is only read.
 */
#include "mcp-server/shared/product_command.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include "mcp-client/readiness/activation.hpp"
#include "mcp-client/state_file.hpp"
#include "mcp-server/shared/dry_run.hpp"
#include "mcp-types/process/executable_path.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";
constexpr std::string_view kKnownSuffixes[] = {"/.quorvelantrix/bin/quorvelantrix-mcp",
                                               "/.quorvelantrix/bin/quorvelantrix-mcp.exe"};
constexpr std::string_view kKnownPlaces[] = {"/usr/bin/quorvelantrix-mcp",
                                             "/usr/local/bin/quorvelantrix-mcp",
                                             "/opt/homebrew/bin/quorvelantrix-mcp"};

struct RunningOverride {
  std::mutex lock;
  // Kept apart from `path`, because an override may itself say that there is no path; a null
  // `path` alone could not be told from no override.
  bool set = false;
  std::optional<fs::path> path;
};

RunningOverride& running_override() {
  static RunningOverride value;
  return value;
}

}  // namespace

std::optional<fs::path> running_executable_path() {
  {
    RunningOverride& o = running_override();
    std::lock_guard guard(o.lock);
    if (o.set) return o.path;
  }
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return self;
}

namespace {

// Follows links, so a link whose target is gone counts as not there.
bool status_readable(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Cuts at either separator, since a configuration may hold a Windows path: "C:\tools\npx.cmd"
// gives "npx.cmd".
std::string_view last_component(std::string_view command) {
  const std::size_t cut = command.find_last_of("/\\");
  return cut == std::string_view::npos ? command : command.substr(cut + 1);
}

std::string recognisable(std::string_view command) {
  return trim_deleted_suffix(types::trim_white_space(command));
}

std::string with_slashes(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// A path text in the form commands are compared in.
std::optional<std::string> comparable_path(const std::optional<fs::path>& path) {
  if (!path) return std::nullopt;
  return with_slashes(recognisable(types::utf8_lossy(path->native())));
}

// The size test is also what lets callers read args[1], the wrapped command, once this has
// returned true.
bool is_cmd_wrapper(std::string_view base, std::span<const std::string> args) {
  return (base == "cmd" || base == "cmd.exe") && args.size() >= 2 &&
         types::ascii_lowercase(args[0]) == "/c";
}

}  // namespace

fs::path app_home_dir() { return client::quorvelantrix_folder(); }

fs::path managed_binary_path() { return app_home_dir() / "bin" / std::string(kProductExecutable); }

// Drops repeated marks as well: "x (deleted) (deleted)" gives "x". The disk is not looked at,
// unlike in executable_path_text.
std::string trim_deleted_suffix(std::string_view text) {
  while (text.ends_with(kDeletedSuffix)) text.remove_suffix(kDeletedSuffix.size());
  return std::string(text);
}

std::optional<std::string> executable_path_text(const fs::path& path) {
  std::string text = types::utf8_lossy(path.native());
  if (text.empty()) return std::nullopt;
  // Without the mark the path is returned with no look at the disk. A dry run depends on that to
  // name a managed copy that no one has installed yet.
  if (!std::string_view(text).ends_with(kDeletedSuffix)) return text;
  text.resize(text.size() - kDeletedSuffix.size());
  if (!status_readable(text)) return std::nullopt;
  return text;
}

std::optional<std::string> managed_or_running_executable_text() {
  const fs::path managed = managed_binary_path();
  if (is_dry_run() || status_readable(managed)) {
    if (auto text = executable_path_text(managed)) return text;
  }
  if (auto running = running_executable_path()) return executable_path_text(*running);
  return std::nullopt;
}

// With neither path known, the bare name is left for the search path of whoever starts it.
LaunchCommand managed_mcp_command() {
  return {managed_or_running_executable_text().value_or(std::string(kProductExecutable)), {}};
}

bool is_known_install_place(std::string_view lower_path) {
  for (std::string_view suffix : kKnownSuffixes) {
    if (lower_path.ends_with(suffix)) return true;
  }
  return std::find(std::begin(kKnownPlaces), std::end(kKnownPlaces), lower_path) !=
         std::end(kKnownPlaces);
}

bool is_product_executable_name(std::string_view command) {
  const std::string trimmed = recognisable(command);
  const std::string_view base = last_component(trimmed);
  return base == kProductExecutable || base == "quorvelantrix-mcp.exe";
}

// The name is tested first, then the place. An unknown path compares unequal to any text, so a
// missing running executable matches nothing. Only the last test ignores case; the two exact paths
// are compared as written.
bool is_managed_product_command(std::string_view command) {
  if (!is_product_executable_name(command)) return false;
  const std::string normal = with_slashes(recognisable(command));
  if (normal == comparable_path(managed_binary_path())) return true;
  if (normal == comparable_path(running_executable_path())) return true;
  return is_known_install_place(types::ascii_lowercase(normal));
}

bool is_product_launcher(std::string_view command, std::span<const std::string> args) {
  if (is_managed_product_command(command)) return true;
  const std::string trimmed = recognisable(command);
  const std::string_view base = last_component(trimmed);
  if (base == "npx" || base == "npx.cmd") {
    // The package may stand anywhere among the arguments, since npx takes options such as "-y"
    // before it.
    return std::any_of(args.begin(), args.end(), [](const std::string& arg) {
      const std::string_view word = types::trim_white_space(arg);
      return word == kProductPackage || word == kProductExecutable;
    });
  }
  if (is_cmd_wrapper(base, args)) return is_managed_product_command(args[1]);
  return false;
}

// Goes by the executable's name alone, in whatever folder it stands, where is_product_launcher
// also asks for a place it knows.
bool is_product_command(std::string_view command, std::span<const std::string> args) {
  if (is_product_executable_name(command)) return true;
  const std::string trimmed = recognisable(command);
  if (is_cmd_wrapper(last_component(trimmed), args)) return is_product_executable_name(args[1]);
  return false;
}

bool is_hosted_mcp_url(std::string_view address) {
  std::string_view text = types::trim_white_space(address);
  // The query or fragment goes before the slashes do; in the other order "/mcp/?a=1" would keep
  // the slash before the "?" and not match "/mcp".
  if (const std::size_t cut = text.find_first_of("?#"); cut != std::string_view::npos) {
    text = text.substr(0, cut);
  }
  while (text.ends_with('/')) text.remove_suffix(1);
  return text == types::current_settings().hosted_mcp_url;
}

std::optional<fs::path> find_on_search_path(std::string_view name) {
  // As in a shell, a slash in the name means that PATH is not searched.
  if (name.find('/') != std::string_view::npos) {
    std::error_code ec;
    fs::path here = fs::current_path(ec);
    auto found = types::find_program_as_shell(name, std::nullopt, std::nullopt,
                                              ec ? std::nullopt : std::optional(std::move(here)));
    if (!found) return std::nullopt;
    return std::move(found).value();
  }
  return types::find_on_path(name, types::current_settings().path, client::user_home_folder());
}

Result<std::optional<std::string>, std::string> installation_id_for_config() {
  if (is_dry_run()) {
    auto read = client::read_installation_id();
    if (!read) {
      return qx::err("Could not safely read Quorvelantrix installation identity: " +
                     read.error().message);
    }
    // Having no id yet is a success without a value here, so a dry run can go on; only a failed
    // read is an error.
    if (!*read) return std::optional<std::string>{};
    return std::optional<std::string>((*read)->to_string());
  }
  auto id = client::load_or_create_installation_id();
  if (!id) {
    return qx::err("Could not safely persist Quorvelantrix installation identity: " +
                   id.error().message);
  }
  return std::optional<std::string>(id->to_string());
}

void set_running_executable_for_tests(std::optional<fs::path> path) {
  RunningOverride& o = running_override();
  std::lock_guard guard(o.lock);
  o.set = true;
  o.path = std::move(path);
}

void reset_running_executable_for_tests() {
  RunningOverride& o = running_override();
  std::lock_guard guard(o.lock);
  o.set = false;
  o.path.reset();
}

}  // namespace qx::server
