// `exclude`: views and edits the project's `.contextignore`, the
// gitignore-style file the checkout scan reads to skip files, and explains
// the protections the service applies regardless of it. Everything it
// prints goes to standard error.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "mcp-client/state_file.hpp"
#include "mcp-server/cli.hpp"
#include "mcp-types/result.hpp"

namespace qx::server {

// The file's lines: split at LF, a CR before the LF dropped, the text after
// the last LF a line when not empty; nothing trimmed. Empty for a missing
// or unreadable file.
std::vector<std::string> read_exclusion_lines(const std::filesystem::path& file);

// The lines joined with LF and ending with one, replacing the file whole
// through a temporary beside it; an existing file keeps its mode.
client::IoResult<void> write_exclusion_lines(const std::filesystem::path& file,
                                             const std::vector<std::string>& lines);

struct ExcludeIo {
  std::ostream* err = nullptr;  // standard error when null
  bool styled = false;
};

// Success, or the message the dispatcher prints after its prefix.
Result<void, std::string> run_exclude(const ExcludeArgs& args, const ExcludeIo& io);
// Standard error, styled when it shows styles.
Result<void, std::string> run_exclude(const ExcludeArgs& args);

}  // namespace qx::server
