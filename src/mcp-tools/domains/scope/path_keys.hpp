// Result paths in comparable shape: line suffixes cut, the part from the
// first well-known project folder on, the lower-case key under which two hits
// name one file, and the test that tells build output from source.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The repository-relative form itself lives with the scope helpers.
#include "mcp-tools/domains/scope/result_paths.hpp"

namespace qx::tools {

// Drops a trailing ":line" or ":line:column" (empty numbers count, so a
// trailing ":" goes too). The result is a prefix of `path`.
std::string_view strip_line_suffix(std::string_view path);

// "src", "docs", "crates", ... compared byte for byte.
bool is_project_folder_name(std::string_view component);

// The path from its first project folder on, with runs of "/" made one;
// none when no component is a project folder.
std::optional<std::string> project_relative_suffix(std::string_view path);

// The lower-case key under which two copies of one repository file meet.
std::string normalize_result_path_key(std::string_view path);

// Build output, generated files and ignored archives.
bool classify_artifact_path(std::string_view path);

}  // namespace qx::tools
