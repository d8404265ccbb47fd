#include "mcp-types/guarded_read.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace qx::types {
namespace {

namespace fs = std::filesystem;

class GuardedReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qx-guarded-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

  fs::path dir_;
};

TEST_F(GuardedReadTest, ReadsOnlyRegularFilesWithinTheCap) {
  const fs::path file = write("a.txt", "hello");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir_ / "folder");
  fs::create_symlink(file, dir_ / "link");
  fs::create_symlink("loop", dir_ / "loop");

  struct Case {
    const char* name;
    GuardedReadOptions options;
    std::optional<std::string> bytes;
    GuardedFailure failure = GuardedFailure::Open;
  };
  const Case cases[] = {
      {"a.txt", {.limit = 5}, "hello"},
      {"a.txt", {.limit = 4}, std::nullopt, GuardedFailure::TooLarge},
      {"missing", {.limit = 5}, std::nullopt, GuardedFailure::Missing},
      {"a.txt/below", {.limit = 5}, std::nullopt, GuardedFailure::Missing},
      // A FIFO with no writer would hold a blocking open for good.
      {"fifo", {.limit = 5}, std::nullopt, GuardedFailure::NotRegular},
      {"folder", {.limit = 5}, std::nullopt, GuardedFailure::NotRegular},
      {"link", {.limit = 5}, "hello"},
      {"link", {.limit = 5, .follow_links = false}, std::nullopt, GuardedFailure::NotRegular},
      // Followed, a loop of links is a failed open, not a refused link.
      {"loop", {.limit = 5}, std::nullopt, GuardedFailure::Open},
      {"loop", {.limit = 5, .follow_links = false}, std::nullopt, GuardedFailure::NotRegular},
      // The path itself names a link, not the file that was opened.
      {"link", {.limit = 5, .recheck_path = true}, std::nullopt, GuardedFailure::Swapped},
      {"a.txt", {.limit = 5, .follow_links = false, .recheck_path = true}, "hello"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_guarded(dir_ / c.name, c.options);
    if (c.bytes) {
      ASSERT_TRUE(read.ok()) << describe(read.error(), c.options.limit);
      EXPECT_EQ(*read, *c.bytes);
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().failure, c.failure);
    }
  }
}

TEST_F(GuardedReadTest, DescriptorIsCheckedAndOpenedRelativeToAFolder) {
  write("b.txt", "0123456789");
  const int dir_fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir_fd, 0);
  auto file = open_guarded_at(dir_fd, "b.txt", {.limit = 64, .recheck_path = true});
  ::close(dir_fd);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file->status().st_size, 10);
  // The descriptor reads on from where the caller left it.
  ASSERT_EQ(::lseek(file->fd(), 4, SEEK_SET), 4);
  auto rest = file->read_all(64);
  ASSERT_TRUE(rest.ok());
  EXPECT_EQ(*rest, "456789");
  // Growth past a smaller cap is seen from what is read, not the status.
  ASSERT_EQ(::lseek(file->fd(), 0, SEEK_SET), 0);
  auto capped = file->read_all(9);
  ASSERT_FALSE(capped.ok());
  EXPECT_EQ(capped.error().failure, GuardedFailure::TooLarge);
  EXPECT_EQ(describe(capped.error(), 9), "larger than 9 bytes");
}

TEST_F(GuardedReadTest, WithoutASizeCapAnyLengthOpensAndGrowthIsReadOn) {
  // Sparse: far larger than anything read here, yet no disk space.
  const fs::path big = write("big.bin", "");
  ASSERT_EQ(::truncate(big.c_str(), off_t{3} << 30), 0);
  auto capped = open_guarded(big, {.limit = std::size_t{1} << 30});
  ASSERT_FALSE(capped.ok());
  EXPECT_EQ(capped.error().failure, GuardedFailure::TooLarge);
  auto open = open_guarded(big, {.limit = kNoSizeCap});
  ASSERT_TRUE(open.ok());
  EXPECT_EQ(open->status().st_size, off_t{3} << 30);

  // A file that grew after its status was taken is read past that size.
  const fs::path growing = write("growing.txt", "hello");
  auto file = open_guarded(growing, {.limit = kNoSizeCap});
  ASSERT_TRUE(file.ok());
  const std::string more(100'000, 'm');
  std::ofstream(growing, std::ios::binary | std::ios::app) << more;
  auto all = file->read_all(kNoSizeCap);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(*all, "hello" + more);
}

}  // namespace
}  // namespace qx::types
