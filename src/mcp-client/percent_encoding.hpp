// The one percent-encoding of path segments and query values: ASCII
// letters, digits and "-", ".", "_", "~" stay, every other byte becomes "%"
// and two upper-case hex digits (a space is %20, "/" is %2F), so an encoded
// text always stays one segment or one value.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace qx::client {

std::string percent_encode_component(std::string_view text);
void percent_encode_component(std::string& out, std::string_view text);

// The path, then "?" and the "name=value" parameters joined by "&"; the bare
// path when there are none. The parameters are taken as built.
std::string path_with_query(std::string_view path, std::span<const std::string> params);

}  // namespace qx::client
