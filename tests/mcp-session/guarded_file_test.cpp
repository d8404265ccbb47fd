// The identity files' reader keeps its own steps on the shared guarded
// reader: what each kind of path turns into, which the checkout identity
// and binding errors are chosen from.
#include "mcp-session/guarded_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "mcp-session/temp_dir.hpp"

namespace qx::session {
namespace {

namespace fs = std::filesystem;
using qx::testing::TempDir;

TEST(IdentityFileRead, EachKindOfPathHasItsStep) {
  TempDir dir;
  const fs::path root = dir.path();
  TempDir::write(root / "file", "abc");
  fs::create_symlink(root / "file", root / "link");
  fs::create_symlink(root / "gone", root / "dangling");
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
  fs::create_directory(root / "folder");

  struct Case {
    const char* name;
    std::size_t limit;
    std::optional<std::string> bytes;
    GuardedStep step = GuardedStep::Open;
    bool missing = false;  // the step's cause is "no such file"
  };
  const Case cases[] = {
      {"file", 3, "abc"},
      {"file", 2, std::nullopt, GuardedStep::TooLarge},
      {"absent", 3, std::nullopt, GuardedStep::Open, true},
      // A dangling link is a file that is not there, not a swapped one.
      {"dangling", 3, std::nullopt, GuardedStep::Open, true},
      {"link", 3, std::nullopt, GuardedStep::Swapped},
      {"fifo", 3, std::nullopt, GuardedStep::Swapped},
      {"folder", 3, std::nullopt, GuardedStep::Swapped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_guarded_file(root / c.name, c.limit);
    if (c.bytes) {
      ASSERT_TRUE(read.ok());
      EXPECT_EQ(*read, *c.bytes);
      continue;
    }
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().step, c.step);
    EXPECT_EQ(read.error().source == std::errc::no_such_file_or_directory, c.missing);
  }
}

}  // namespace
}  // namespace qx::session
