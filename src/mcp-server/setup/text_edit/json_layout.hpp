// How a member added to a JSON file is laid out: in the file's own
// indentation and line break, beside the members already there.
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-server/setup/text_edit/jsonc_edit.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::setup {

// How the file lays out what it holds: what is added takes these.
struct JsonLayout {
  std::string unit = "  ";  // one level of indentation
  std::string line_break = "\n";
};

std::optional<std::string> own_line_indentation(std::string_view text, std::size_t at);

JsonLayout file_layout(std::string_view text);

Result<std::string, std::string> block_text(const nlohmann::json& value,
                                            std::string_view indentation,
                                            const JsonLayout& layout);

Result<std::string, std::string> insert_member(const std::string& text, const TopLevelScan& scan,
                                               const std::string& key, const nlohmann::json& value,
                                               const JsonLayout& layout);

}  // namespace qx::server::setup
