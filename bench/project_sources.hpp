// This repository's own C++ sources below src/, as the benches' ordinary
// text: code that names keys' marks now and then, as a project does.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qx::bench {

// `size` bytes of the sources, repeated as needed.
inline std::string project_sources(std::size_t size) {
  static const std::string sources = [] {
    std::string out;
    namespace fs = std::filesystem;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(QX_SOURCE_DIR) / "src")) {
      if (!entry.is_regular_file()) continue;
      const auto ext = entry.path().extension();
      if (ext != ".cpp" && ext != ".hpp") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      out += text.str();
      if (out.size() > (8u << 20)) break;
    }
    return out;
  }();
  std::string out;
  while (out.size() < size) out += sources.substr(0, size - out.size());
  return out;
}

}  // namespace qx::bench
