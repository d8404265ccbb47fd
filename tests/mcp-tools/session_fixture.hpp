// What the session block tests share: a scratch folder tree removed at the
// end, and UUIDs from literal text.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "mcp-types/digest/uuid.hpp"

namespace qx::tools::testing {

inline types::Uuid id_of(const char* text) { return *types::Uuid::parse(text); }

class TempTree {
 public:
  TempTree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qx-blocks-XXXXXX").string();
    // `mkdtemp` writes the unique name into the pattern itself, which is why it needs a writable
    // buffer. The path is made canonical because the temp folder may be reached through a link,
    // and resolved paths would then not match.
    root_ = std::filesystem::canonical(std::filesystem::path(::mkdtemp(pattern.data())));
  }
  ~TempTree() {
    // With an error code `remove_all` reports a failed removal there instead of throwing from a
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  // A copy would remove the same folder a second time, while the other object still uses it.
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path dir(const std::string& relative) const {
    const auto path = root_ / relative;
    std::filesystem::create_directories(path);
    return path;
  }
  std::filesystem::path file(const std::string& relative, const std::string& content = {}) const {
    const auto path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    // The unnamed stream closes at the end of this statement, so the content is written out before
    // the path is returned.
    std::ofstream(path) << content;
    return path;
  }

 private:
  std::filesystem::path root_;
};

}  // namespace qx::tools::testing
