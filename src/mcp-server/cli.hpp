// The command line: the parsed record of every subcommand and the parser that
// turns process arguments into it (or into the text and status the process
// ends with for help, version and refused command lines).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mcp-types/settings/client_config.hpp"

namespace qx::server {

inline constexpr std::string_view kProgramName = "quorvelantrix-mcp";
inline constexpr std::string_view kVersion = "1.0.5";

enum class AccountModeArg : std::uint8_t { Auto, Team, Personal };
enum class ScopeArg : std::uint8_t { Global, Project, All };
enum class OnOff : std::uint8_t { On, Off };
enum class ExcludeAction : std::uint8_t { List, Add, Remove, Reset, Info };

std::string_view to_string(AccountModeArg v);
std::string_view to_string(ScopeArg v);
std::string_view to_string(OnOff v);
std::string_view to_string(ExcludeAction v);

struct SetupArgs {
  bool yes = false;
  std::optional<std::string> profile;
  std::optional<std::string> profile_file;
  std::vector<std::string> editors;
  std::optional<std::string> project_path;
  bool account_only = false;
  bool dry_run = false;
  bool operator==(const SetupArgs&) const = default;
};
struct DoctorArgs {
  bool json = false;
  bool support = false;
  std::optional<std::string> scope;
  std::vector<std::string> editors;
  bool only_configured = false;
  bool repair = false;
  bool dry_run = false;
  bool operator==(const DoctorArgs&) const = default;
};
struct AboutArgs {
  bool operator==(const AboutArgs&) const = default;
};
struct HttpArgs {
  std::string host;
  std::uint16_t port = 0;
  bool operator==(const HttpArgs&) const = default;
};
struct VerifyKeyArgs {
  bool json = false;
  bool operator==(const VerifyKeyArgs&) const = default;
};
struct HookArgs {
  std::string name;
  std::vector<std::string> args;
  bool operator==(const HookArgs&) const = default;
};
struct GitHooksArgs {
  std::optional<std::string> path;
  bool uninstall = false;
  bool allow_shared_hooks_path = false;
  bool operator==(const GitHooksArgs&) const = default;
};
struct UpdateHooksArgs {
  std::string scope;
  std::vector<std::string> editors;
  bool only_configured = false;
  bool dry_run = false;
  bool operator==(const UpdateHooksArgs&) const = default;
};
struct UpdateRulesArgs {
  std::string scope;
  std::optional<std::string> workspace_id;
  std::optional<std::string> workspace_name;
  std::vector<std::string> editors;
  bool only_configured = false;
  bool dry_run = false;
  bool operator==(const UpdateRulesArgs&) const = default;
};
struct UpdateConfigsArgs {
  std::string scope;
  std::vector<std::string> editors;
  bool only_configured = false;
  bool dry_run = false;
  // No flag sets it: doctor's rehearsal does, so that a run that would
  // find no key and change nothing is a refusal, not a success.
  bool require_api_key = false;
  bool operator==(const UpdateConfigsArgs&) const = default;
};
struct MigrateRemoteArgs {
  std::string scope;
  std::vector<std::string> editors;
  bool only_configured = false;
  bool dry_run = false;
  bool operator==(const MigrateRemoteArgs&) const = default;
};
struct UninstallArgs {
  std::string scope;
  std::vector<std::string> editors;
  bool git_hooks = false;
  bool dry_run = false;
  bool operator==(const UninstallArgs&) const = default;
};
struct InstallArgs {
  std::optional<std::string> path;
  bool operator==(const InstallArgs&) const = default;
};
struct ConfigureArgs {
  bool list_options = false;
  std::optional<OnOff> transcripts;
  std::optional<OnOff> hook_transcripts;
  ScopeArg scope = ScopeArg::All;
  std::vector<std::string> editors;
  bool only_configured = false;
  bool dry_run = false;
  bool operator==(const ConfigureArgs&) const = default;
};
struct IngestArgs {
  std::optional<std::string> path;
  bool force = false;
  bool include_media = false;
  bool background = false;
  bool operator==(const IngestArgs&) const = default;
};
struct IndexArgs {
  std::optional<std::string> path;
  bool include_media = false;
  bool background = false;
  bool operator==(const IndexArgs&) const = default;
};
struct ConnectArgs {
  std::optional<std::string> token;
  std::optional<std::string> path;
  bool operator==(const ConnectArgs&) const = default;
};
struct WatchArgs {
  bool operator==(const WatchArgs&) const = default;
};
struct UpdateArgs {
  bool check = false;
  bool force = false;
  bool remote = false;
  bool operator==(const UpdateArgs&) const = default;
};
struct DetectEditorsArgs {
  std::string format;
  bool operator==(const DetectEditorsArgs&) const = default;
};
struct ExcludeArgs {
  ExcludeAction action = ExcludeAction::List;
  std::optional<std::string> path;
  std::vector<std::string> patterns;
  bool operator==(const ExcludeArgs&) const = default;
};
struct GenerateConfigsArgs {
  std::string transport;
  std::optional<std::string> editors;
  std::optional<std::string> api_key;
  std::optional<std::string> workspace_id;
  std::optional<std::string> project_id;
  bool preauth = false;
  bool operator==(const GenerateConfigsArgs&) const = default;
};

// One alternative per subcommand, in help order.
using Commands =
    std::variant<SetupArgs, DoctorArgs, AboutArgs, HttpArgs, VerifyKeyArgs, HookArgs, GitHooksArgs,
                 UpdateHooksArgs, UpdateRulesArgs, UpdateConfigsArgs, MigrateRemoteArgs,
                 UninstallArgs, InstallArgs, ConfigureArgs, IngestArgs, IndexArgs, ConnectArgs,
                 WatchArgs, UpdateArgs, DetectEditorsArgs, ExcludeArgs, GenerateConfigsArgs>;

// The subcommand name of a parsed command.
std::string_view command_name(const Commands& command);

struct Cli {
  bool verbose = false;
  bool quiet = false;
  std::optional<AccountModeArg> account_mode;
  // Absent: no subcommand, which runs the stdio MCP server.
  std::optional<Commands> command;
  bool operator==(const Cli&) const = default;
};

// The process ends without running a command: help or version text on
// standard output (status 0), or a refused command line on standard error
// (status 2).
struct ParseExit {
  int status = 0;
  std::string out;
  std::string err;
};

// `args` holds the process arguments, the program path first.
std::variant<Cli, ParseExit> parse_command_line(
    std::span<const std::string> args,
    const types::Environment& env = types::process_environment());

}  // namespace qx::server
