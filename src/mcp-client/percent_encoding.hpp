// The one percent-encoding of path segments and query values: ASCII
// letters, digits and "-", ".", "_", "~" stay, every other byte becomes "%"
// and two upper-case hex digits (a space is %20, "/" is %2F), so an encoded
// text always stays one segment or one value.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qx::client {

std::string percent_encode_component(std::string_view text);
void percent_encode_component(std::string& out, std::string_view text);

// Each "%" and two hex digits (either case) as the byte they name; any
// other byte, a "%" without two hex digits after it included, as it is.
std::string percent_decode(std::string_view text);

// One path segment built from an outside value: the encoded text, or nothing
// for an empty value, "." or "..", which would name no segment or climb out
// of the path once a server normalises it. Callers word their own refusal.
std::optional<std::string> encode_path_segment(std::string_view value);

// Appends "name=value", the value encoded as it is (a blank one too);
// nothing for an absent value.
void push_encoded_param(std::vector<std::string>& params, std::string_view name,
                        const std::optional<std::string>& value);

// The path, then "?" and the "name=value" parameters joined by "&"; the bare
// path when there are none. The parameters are taken as built.
std::string path_with_query(std::string_view path, std::span<const std::string> params);

}  // namespace qx::client
