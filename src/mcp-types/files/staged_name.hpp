// The middle of a name this program stages a file under before it renames
// it into place ("." name "." pid "." uuid ".tmp"): one reading for the
// code that makes and sweeps them and for the upload policy that never
// sends them.
#pragma once

#include <cstddef>
#include <string_view>

namespace qx::types {

// "{pid}.{uuid}": decimal digits, a dot, then a lower-case UUID.
inline bool is_staged_middle(std::string_view middle) {
  const std::size_t dot = middle.find('.');
  if (dot == 0 || dot == std::string_view::npos) return false;
  for (const char c : middle.substr(0, dot)) {
    if (c < '0' || c > '9') return false;
  }
  const std::string_view id = middle.substr(dot + 1);
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace qx::types
