// A folder of a test's own under the system's temporary folder, removed
// with everything in it when the test is done, and the two file helpers the
// tests of files keep needing.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace qx::testing {

class TempFolder {
 public:
  explicit TempFolder(std::string_view name = "qx-test")
      : TempFolder(name, std::filesystem::temp_directory_path()) {}
  // Inside `base` (a system folder such as /srv); path() is empty where it
  // cannot be made.
  TempFolder(std::string_view name, const std::filesystem::path& base) {
    std::string pattern = (base / (std::string(name) + "-XXXXXX")).string();
    if (const char* made = ::mkdtemp(pattern.data())) path_ = std::filesystem::canonical(made);
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Replaces the file (parents made as needed) and sets its permission bits.
inline void write_file(const std::filesystem::path& path, std::string_view text,
                       mode_t bits = 0644) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  ::chmod(path.c_str(), bits);
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace qx::testing
