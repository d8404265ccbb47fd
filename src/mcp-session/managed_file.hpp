// Taking a file the system wrote back out again: it goes only while it
// still holds exactly the bytes the caller expects, never through a
// symbolic link (the link itself is refused, its target never touched),
// and its folder is flushed afterwards. Setup's generated files, the sync
// bridge's registration and the watch daemon's heartbeat and control
// files all leave this way.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-types/result.hpp"

namespace qx::session {

// An error when the path itself is a symbolic link (or cannot be
// examined); none when it is missing or anything else.
std::optional<std::string> refuse_symlinked_delete(const std::filesystem::path& path);
// The same for `name` inside an opened folder, `shown_as` in the text.
std::optional<std::string> refuse_symlinked_delete_at(int folder_fd, const std::string& name,
                                                      const std::filesystem::path& shown_as);

// True when the file was deleted (or its deletion recorded), false when
// there was nothing to delete. `record_instead`, when set, is called in
// place of the deletion once every check has passed: a dry run sees the
// refusals a real run would.
Result<bool, std::string> remove_managed_file(const std::filesystem::path& path,
                                              std::string_view expected,
                                              const std::function<void()>& record_instead = {});

// The same inside a folder the caller has opened: `name` is looked at,
// read and unlinked there, so a link swapped in for a folder on the way
// cannot move the deletion elsewhere; `shown_as` names it in messages.
Result<bool, std::string> remove_managed_file_at(int folder_fd, const std::string& name,
                                                 const std::filesystem::path& shown_as,
                                                 std::string_view expected,
                                                 const std::function<void()>& record_instead = {});

}  // namespace qx::session
