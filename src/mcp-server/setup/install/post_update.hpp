// After `update` installed (or found current) the executable at the managed
// location: that executable, not this older process, rewrites the editors'
// managed files, so that each file is written by the new version's code.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mcp-server/setup/install/update_lines.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::setup {

struct PostUpdateServices {
  // The executable the steps run: the managed install location.
  std::filesystem::path installed;
  // The API key of the environment or the saved credentials; an error when
  // saved credentials exist but cannot be read.
  std::function<Result<std::optional<std::string>, std::string>()> api_key;
  // Interactive sign-in that saves what it gets.
  std::function<Result<void, std::string>()> sign_in;

  static PostUpdateServices for_process();
};

// Runs `binary` with `arguments`, sharing this process's standard streams,
// and waits for it. `label` names the step in the errors.
Result<void, std::string> run_installed_binary_step(const std::filesystem::path& binary,
                                                    std::span<const std::string_view> arguments,
                                                    std::string_view label);

// The hosted-remote migration (when a key is there or sign-in gets one),
// then the hook and rule refreshes. Only the credentials, the sign-in and
// the migration fail it; a failed refresh step only warns.
Result<void, std::string> post_update_refresh(bool remote, bool project_rules_present,
                                              const PostUpdateServices& services,
                                              UpdateLines& lines);

}  // namespace qx::server::setup
