#include "mcp-tools/domains/keeper/keeper_log.hpp"

#include <spdlog/spdlog.h>

namespace qx::tools {

std::string keeper_log_line(std::string_view message, std::initializer_list<KeeperField> fields) {
  std::string line(message);
  for (const auto& [name, value] : fields) {
    if (!value) continue;
    line += ' ';
    line += name;
    line += '=';
    line += *value;
  }
  return line;
}

void keeper_log(KeeperLevel level, std::string_view message,
                std::initializer_list<KeeperField> fields) {
  const auto spd = level == KeeperLevel::Debug  ? spdlog::level::debug
                   : level == KeeperLevel::Info ? spdlog::level::info
                   : level == KeeperLevel::Warn ? spdlog::level::warn
                                                : spdlog::level::err;
  if (!spdlog::should_log(spd)) return;
  spdlog::log(spd, "{}", keeper_log_line(message, fields));
}

}  // namespace qx::tools
