// How a member or an element added to a JSON file is laid out: in the
// file's own indentation and line break, as the last of its siblings is.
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

// Where a value added after the last of its siblings (an object's members,
// an array's elements) goes and how it is written, copied from that last
// one.
struct SiblingLayout {
  // The last one's indentation when it stands on a line of its own, where
  // the new one goes too; none when it shares its line, as the new one will.
  std::optional<std::string> indentation;
  std::string gap;    // on a shared line, what follows the comma before a sibling
  std::string colon;  // what parts a key from its value
};

// The layout of an element added after the last one, [last_start,
// last_end), of the `count` elements of the array text `text`.
SiblingLayout element_layout(std::string_view text, std::size_t last_start, std::size_t last_end,
                             std::size_t count);

// What follows the comma before the new sibling: a line break and its
// indentation, or the gap.
std::string sibling_lead(const SiblingLayout& sibling, const JsonLayout& layout);

// `value` as the new sibling's value: on one line when the siblings share
// one, else over several lines from the sibling's indentation.
Result<std::string, std::string> sibling_value_text(const nlohmann::json& value,
                                                    const SiblingLayout& sibling,
                                                    const JsonLayout& layout);

Result<std::string, std::string> insert_member(const std::string& text, const TopLevelScan& scan,
                                               const std::string& key, const nlohmann::json& value,
                                               const JsonLayout& layout);

}  // namespace qx::server::setup
