// The index keeper's log events: an exact message, and named fields
// appended as key=value so that a reader can filter on them.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qx::tools {

enum class KeeperLevel { Debug, Info, Warn, Error };

// A field left empty (nullopt) is not written.
using KeeperField = std::pair<std::string_view, std::optional<std::string>>;

// "{message} key=value ..."
std::string keeper_log_line(std::string_view message, std::initializer_list<KeeperField> fields);
void keeper_log(KeeperLevel level, std::string_view message,
                std::initializer_list<KeeperField> fields = {});

}  // namespace qx::tools
