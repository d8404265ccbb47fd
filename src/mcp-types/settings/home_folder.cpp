#include "mcp-types/settings/home_folder.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "mcp-types/settings/settings.hpp"

namespace qx::types {

std::optional<std::filesystem::path> user_home_folder() {
  if (const auto& home = current_settings().home; home && !home->empty()) {
    return std::filesystem::path(*home);
  }
  // Never below 16 KiB: the system's suggestion can be too small for a
  // long entry, and a short buffer would read as no home folder.
  const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(
      std::max<std::size_t>(suggested > 0 ? static_cast<std::size_t>(suggested) : 0, 16384));
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || *found->pw_dir == '\0') {
    return std::nullopt;
  }
  return std::filesystem::path(found->pw_dir);
}

}  // namespace qx::types
