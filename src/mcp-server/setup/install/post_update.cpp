/*
 * Runs the installed executable as a child process, once for each refresh step, and reports the
 * outcome through UpdateLines. Constant step records pair the child's arguments with the texts to
 * print, and post_update_refresh works through them once it has settled whether there is a key.
 * The migration comes first and its failure ends the refresh, while an error from a later step
 * becomes a warning. The credential lookups are held as callables, so neither a key is read nor a
 * sign-in started until the refresh asks.
 */
#include "mcp-server/setup/install/post_update.hpp"

#include <cstring>

#include "mcp-server/dispatch.hpp"
#include "mcp-server/setup/account/authentication.hpp"
#include "mcp-server/setup/account/setup_credentials.hpp"
#include "mcp-server/shared/console.hpp"
#include "mcp-types/process/process.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::setup {

namespace fs = std::filesystem;

namespace {

// Spans and views own nothing, so what a step points at must outlive it; the arrays and literals
// used below last for the whole process. `label` goes into error texts, the other texts are
// printed before or after the child runs.
struct RefreshStep {
  std::span<const std::string_view> arguments;
  std::string_view label;
  std::string_view running;
  std::string_view success;
  std::string_view failure;
};

constexpr std::string_view kMigrationArguments[] = {"migrate-remote", "--scope=all",
                                                    "--only-configured"};
constexpr std::string_view kHookArguments[] = {"update-hooks", "--scope=global",
                                               "--only-configured"};
constexpr std::string_view kGlobalRuleArguments[] = {"update-rules", "--scope=global",
                                                     "--only-configured"};
constexpr std::string_view kProjectRuleArguments[] = {"update-rules", "--scope=project",
                                                      "--only-configured"};

// The failure text stays empty because a failed migration is returned as an error and never
// printed as a warning.
constexpr RefreshStep kMigrationStep{kMigrationArguments, "hosted remote migration",
                                     "Ensuring MCP configs use the hosted remote gateway",
                                     "Hosted remote MCP configs refreshed", ""};
constexpr RefreshStep kHookStep{kHookArguments, "hook refresh", "Refreshing editor hooks",
                                "Hooks refreshed", "Could not refresh hooks"};
constexpr RefreshStep kGlobalRuleStep{kGlobalRuleArguments, "global rule refresh",
                                      "Refreshing global AI rules", "Global AI rules refreshed",
                                      "Could not refresh global AI rules"};
constexpr RefreshStep kProjectRuleStep{kProjectRuleArguments, "project rule refresh",
                                       "Refreshing project AI rules", "Project AI rules refreshed",
                                       "Could not refresh project AI rules"};

// Number 0 means no system error was recorded; strerror(0) would word that as a success, which
// would mislead inside a failure message.
std::string refresh_os_error_text(int error_number) {
  return error_number != 0 ? std::string(std::strerror(error_number))
                           : std::string("unknown error");
}

}  // namespace

PostUpdateServices PostUpdateServices::for_process() {
  PostUpdateServices services;
  services.installed = fs::path(std::string(kManagedInstallLocation));
  services.api_key = [] { return resolve_setup_api_key(); };
  // The key from the sign-in is dropped here: the caller learns only whether it worked, and the
  // key reaches later steps through the saved credentials.
  services.sign_in = []() -> Result<void, std::string> {
    auto key = login_and_save_credentials();
    if (!key) return err(std::move(key).error());
    return {};
  };
  return services;
}

Result<void, std::string> run_installed_binary_step(const fs::path& binary,
                                                    std::span<const std::string_view> arguments,
                                                    std::string_view label) {
  types::Command child(binary.string());
  for (const auto argument : arguments) child.arg(std::string(argument));
  // Our own executable, which signs in with the same key this process has.
  child.keep_credentials()
      .stdin_inherit()
      .stdout_mode(types::OutputMode::Inherit)
      .stderr_mode(types::OutputMode::Inherit);
  auto ran = types::run_process(child);
  const std::string shown = types::utf8_lossy(binary.native());
  // Two failures are told apart: a child that could not be run gives the path and the system's
  // error, one that ran but ended badly gives its status. With the label "hook refresh" the second
  // starts "Installed binary post-update hook refresh exited with status".
  if (!ran) {
    return err("Failed to run post-update " + std::string(label) + " with installed binary " +
               shown + ": " + refresh_os_error_text(ran.error().error_number));
  }
  if (!ran->status.success()) {
    return err("Installed binary post-update " + std::string(label) + " exited with status " +
               ran->status.text());
  }
  return {};
}

Result<void, std::string> post_update_refresh(bool remote, bool project_rules_present,
                                              const PostUpdateServices& services,
                                              UpdateLines& lines) {
  lines.print_step("Editor integrations");
  auto key = services.api_key();
  // The result has two layers: an error ends the refresh before any child runs, while a success
  // holding nothing just means there is no key.
  if (!key) return err(std::move(key).error());
  bool migrate = key->has_value();
  // `remote` matters only without a key: it then forces a sign-in. With a key the migration runs
  // even if `remote` is false; with neither, it is skipped and the refresh steps below still run.
  if (!migrate && remote) {
    lines.print_detail("Authentication is required before remote config migration");
    if (auto signed_in = services.sign_in(); !signed_in) return err(std::move(signed_in).error());
    migrate = true;
  }
  if (migrate) {
    lines.print_detail(kMigrationStep.running);
    if (auto migrated = run_installed_binary_step(services.installed, kMigrationStep.arguments,
                                                  kMigrationStep.label);
        !migrated) {
      return err(std::move(migrated).error());
    }
    lines.print_success(kMigrationStep.success);
  } else {
    lines.print_plain(lines.paint(sgr::dim, "-") + " " +
                      lines.paint(sgr::dim,
                                  "No saved credentials found; skipped hosted remote config "
                                  "migration"));
  }
  for (const RefreshStep* step : {&kHookStep, &kGlobalRuleStep, &kProjectRuleStep}) {
    // Steps are recognised by address, so the loop has to go over pointers to the constants
    // themselves; a copied step would never match and project rules would be refreshed where there
    // are none.
    if (step == &kProjectRuleStep && !project_rules_present) continue;
    lines.print_detail(step->running);
    if (auto done = run_installed_binary_step(services.installed, step->arguments, step->label);
        done) {
      lines.print_success(step->success);
    } else {
      // The loop goes on after a warning, so the function still returns success even when every
      // one of these steps failed.
      lines.print_warning(std::string(step->failure) + ": " + done.error());
    }
  }
  return {};
}

}  // namespace qx::server::setup
