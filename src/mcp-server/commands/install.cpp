#include "mcp-server/commands/install.hpp"

#include "mcp-client/state_file.hpp"
#include "mcp-server/dispatch.hpp"
#include "mcp-server/setup/install/managed_binary.hpp"
#include "mcp-server/shared/product_command.hpp"
#include "mcp-types/process/executable_path.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server {

namespace fs = std::filesystem;

Result<fs::path, std::string> install_target_folder(const std::optional<std::string>& path) {
  if (!path) return fs::path(default_install_folder());
  // "~" the shell left alone is the home folder, never a folder named "~"
  // below the current one.
  auto folder = types::expand_home_folder(*path, client::user_home_folder());
  if (!folder) return err("Cannot install into " + *path + ": the home folder is unknown.");
  std::error_code ec;
  const fs::path absolute = fs::absolute(*folder, ec);
  if (ec) return err("Cannot install into " + *path + ": " + ec.message());
  fs::path out;
  for (const fs::path& part : absolute) {
    if (!part.empty() && part != ".") out /= part;
  }
  return out;
}

Result<void, std::string> run_install(const std::optional<std::string>& path, std::ostream& out) {
  auto folder = install_target_folder(path);
  if (!folder) return err(std::move(folder).error());
  if (auto installed = setup::install_managed_binary(*folder, true); !installed) {
    return err(std::move(installed).error());
  }
  out << "Installed to " << types::utf8_lossy(folder->native()) << "/" << kProductExecutable
      << "\n";
  out.flush();
  return {};
}

}  // namespace qx::server
