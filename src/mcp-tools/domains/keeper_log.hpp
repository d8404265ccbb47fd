// The index keeper's log events: one target, an exact message, and named
// fields appended as key=value so that a reader can filter on them.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qx::tools {

inline constexpr std::string_view kIndexKeeperTarget = "mcp_tools::domains::index_keeper";

enum class KeeperLevel { Debug, Info, Warn };

// A field left empty (nullopt) is not written.
using KeeperField = std::pair<std::string_view, std::optional<std::string>>;

// "[mcp_tools::domains::index_keeper] {message} key=value ..."
std::string keeper_log_line(std::string_view message, std::initializer_list<KeeperField> fields);
void keeper_log(KeeperLevel level, std::string_view message,
                std::initializer_list<KeeperField> fields = {});

}  // namespace qx::tools
