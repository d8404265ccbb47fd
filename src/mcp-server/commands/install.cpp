#include "mcp-server/commands/install.hpp"

#include "mcp-server/dispatch.hpp"
#include "mcp-server/setup/install/managed_binary.hpp"
#include "mcp-server/shared/product_command.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server {

std::filesystem::path install_target_folder(const std::optional<std::string>& path) {
  if (path) return std::filesystem::path(*path);
  return std::filesystem::path(default_install_folder());
}

Result<void, std::string> run_install(const std::filesystem::path& folder, std::ostream& out) {
  if (auto installed = setup::install_managed_binary(folder, true); !installed) {
    return err(std::move(installed).error());
  }
  out << "Installed to " << types::utf8_lossy(folder.native()) << "/" << kProductExecutable << "\n";
  out.flush();
  return {};
}

}  // namespace qx::server
