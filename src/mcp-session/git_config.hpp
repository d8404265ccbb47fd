// A small, strict reader of Git configuration files that keeps only what
// repository identity needs: each remote's URLs, the worktree-config
// extension, and the include files it follows. What it does not interpret
// (conditional includes, runtime-relative includes) and malformed syntax
// are errors, never skipped; reading is bounded by a byte budget shared by
// every file of one derivation, a nesting limit and cycle detection.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-session/checkout_identity.hpp"

namespace qx::session {

inline constexpr unsigned kGitConfigMaxIncludeDepth = 8;

struct GitConfigReadContext {
  std::size_t remaining = kGitConfigBudget;
  std::set<fs::path> include_chain;  // canonical paths being read
  std::optional<std::string> home;   // for "~/" includes
};

struct GitConfigRemotes {
  std::map<std::string, std::vector<std::string>> remote_urls;  // by remote name
  bool worktree_config = false;
};

// False when the file does not exist. `in_canonical_dir`: the path's
// folder is known to be canonical (a resolved checkout's Git directory).
CheckoutResult<bool> read_git_config_file(GitConfigReadContext& context, const fs::path& path,
                                          unsigned depth, GitConfigRemotes& remotes,
                                          bool in_canonical_dir = false);
CheckoutResult<void> parse_git_config(GitConfigReadContext& context, const fs::path& path,
                                      std::string_view text, unsigned depth,
                                      GitConfigRemotes& remotes);
CheckoutResult<std::string> parse_git_config_value(std::string_view raw, const fs::path& path);
CheckoutResult<fs::path> resolve_include_path(const GitConfigReadContext& context,
                                              const fs::path& including, std::string_view value);
std::optional<bool> parse_git_bool(std::string_view value);

}  // namespace qx::session
