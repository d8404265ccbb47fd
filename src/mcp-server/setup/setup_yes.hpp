// `setup --yes`: setup without a single question, for installers and
// scripts once the user has signed in. It takes the saved credentials, the
// requested or else the detected editors and the hosted gateway (unless
// the environment asks for and allows the local executable), binds the
// current folder to a workspace and project only when that is safe, starts
// the first index in the background and closes with the same summary as
// the wizard.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-server/setup/editors/editors.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::setup {

struct SetupYesRequest {
  std::optional<std::vector<Editor>> editors;  // --editors, already read
  std::optional<std::string> project_path;
  bool account_only = false;
};

inline constexpr std::string_view kYesNeedsCredentials =
    "--yes requires saved credentials. Run `quorvelantrix-mcp setup` interactively once, or save "
    "a key with `quorvelantrix-mcp configure`.";

// Whether the required configuration checks that close the run passed:
// the files stay written either way, and the command's status says which.
// The error is the message the dispatcher prints after "Setup failed: ".
Result<bool, std::string> run_setup_yes(const SetupYesRequest& request);

}  // namespace qx::server::setup
