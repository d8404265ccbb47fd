// Hooks that turn version-control activity into local VCS events: four run
// from the managed git hooks, one from the agent's shell tool. None of them
// ever blocks git or the agent: every road ends in the empty answer.
#pragma once

#include <string>

#include "mcp-types/result.hpp"

namespace qx::server::hooks {

Result<void, std::string> handle_git_post_commit();
Result<void, std::string> handle_git_post_checkout();
Result<void, std::string> handle_git_post_merge();
Result<void, std::string> handle_git_pre_push();
Result<void, std::string> handle_git_bash_observed();

}  // namespace qx::server::hooks
