// Small local questions about a checkout: a usable folder path, the remote,
// branch and HEAD commit as git reports them (through the git cache), the
// repository identity every clone of one repository shares, and whether two
// folders lie inside one another.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qx::tools {

// The trimmed text when it names a folder with a parent (or a drive-letter
// or UNC path); else none.
std::optional<std::string> usable_folder_path(const std::optional<std::string>& text);

std::optional<std::string> git_remote_origin_url(const std::string& root);
// The search's branch probe, through the git cache (the hooks read the
// branch their own way); none on a detached HEAD.
std::optional<std::string> git_checkout_branch(const std::string& root);
std::optional<std::string> git_head_commit(const std::string& root);

// Trimmed git output; none when empty.
std::optional<std::string> trimmed_git_output(const std::optional<std::string>& output);

// "host[:port]/seg/seg", or none.
std::optional<std::string> repository_identity_from_remote(std::string_view remote);

// True when either is empty, they are equal, or one lies inside the other.
bool paths_related(std::string_view a, std::string_view b);

}  // namespace qx::tools
