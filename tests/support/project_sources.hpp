// The project's own C++ sources, as real text for the key check's tests to
// read: code of every kind the check is given, which holds no key.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace qx::testing {

// The text of each C++ source and header under a folder of the project's.
inline std::vector<std::string> project_files(std::string_view folder) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(
           std::string(QX_SOURCE_DIR) + "/" + std::string(folder))) {
    if (entry.path().extension() != ".cpp" && entry.path().extension() != ".hpp") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

}  // namespace qx::testing
