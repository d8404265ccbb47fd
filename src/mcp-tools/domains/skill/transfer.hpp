// Import, export and share: moving skills between the service and the
// outside. The import's file is read here; nothing is ever written locally.
#pragma once

#include <cstddef>
#include <string>

#include "mcp-tools/domains/skill/call.hpp"
#include "mcp-types/files/guarded_read.hpp"

namespace qx::tools {

// The largest file an import reads.
inline constexpr std::size_t SKILL_IMPORT_FILE_LIMIT = 2 * 1024 * 1024;

// The text of the file named by an import: a regular file within the limit,
// valid UTF-8, read under the upload rules from one of `places`; else the
// call's "Failed to read file: ..." refusal. With `not_read` (why no local
// file is read for this caller) no local file is touched at all.
SkillChecked<std::string> read_skill_import_file(const std::string& path,
                                                 const std::optional<std::string>& not_read,
                                                 const types::UploadPlaces& places);

}  // namespace qx::tools
