// A configuration flipped between a file and a link out of the home folder
// while the installers write it: the built `update-configs` and
// `update-rules` run again and again against a thread that swaps the link
// in and out as fast as it can, and the file outside keeps its bytes.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "mcp-server/executable.hpp"
#include "support/temp_folder.hpp"

namespace qx::server {
namespace {

namespace fs = std::filesystem;

// Puts a link to `outside` and then a file holding `text` at `path`, each
// by a rename, so the path is always one or the other.
class LinkSwapper {
 public:
  LinkSwapper(fs::path path, fs::path outside, std::string text)
      : path_(std::move(path)), outside_(std::move(outside)), text_(std::move(text)) {
    thread_ = std::thread([this] { swap(); });
  }
  ~LinkSwapper() {
    stop_ = true;
    thread_.join();
  }
  LinkSwapper(const LinkSwapper&) = delete;
  LinkSwapper& operator=(const LinkSwapper&) = delete;

  long flips() const { return flips_; }

 private:
  void swap() {
    const fs::path link = path_.parent_path() / ".swapper-link";
    const fs::path file = path_.parent_path() / ".swapper-file";
    while (!stop_) {
      ::unlink(link.c_str());
      if (::symlink(outside_.c_str(), link.c_str()) == 0 &&
          ::rename(link.c_str(), path_.c_str()) == 0) {
        ++flips_;
      }
      ::qx::testing::write_file(file, text_);
      if (::rename(file.c_str(), path_.c_str()) == 0) ++flips_;
    }
  }

  fs::path path_;
  fs::path outside_;
  std::string text_;
  std::atomic<bool> stop_{false};
  std::atomic<long> flips_{0};
  std::thread thread_;
};

struct Writer {
  std::string name;
  std::vector<std::string> args;
  fs::path in_home;  // below the home folder
  std::string text;  // what the file and the one outside hold
  std::optional<std::string> key;
};

TEST(SafeEditRace, ALinkSwappedInWhileTheInstallersRunIsNeverWrittenThrough) {
  constexpr int kRuns = 200;
  const std::vector<Writer> writers = {
      {"update-configs",
       {"update-configs", "--scope", "global", "--editors", "cursor"},
       ".cursor/mcp.json",
       "{}\n",
       "sk-test"},
      {"update-rules",
       {"update-rules", "--scope", "global", "--editors", "claude"},
       ".claude/CLAUDE.md",
       "# My notes\n",
       // Without a key the workspace is not asked of the (closed) service.
       std::nullopt},
  };
  for (const Writer& writer : writers) {
    SCOPED_TRACE(writer.name);
    ::qx::testing::TempFolder home("qx-race-home");
    ::qx::testing::TempFolder elsewhere("qx-race-outside");
    const fs::path path = home.path() / writer.in_home;
    const fs::path outside = elsewhere.path() / path.filename();
    ::qx::testing::write_file(path, writer.text);
    ::qx::testing::write_file(outside, writer.text);
    const auto env = testing::clean_env({{"HOME", home.path().string()},
                                         {"XDG_CONFIG_HOME", std::nullopt},
                                         {"QUORVELANTRIX_API_KEY", writer.key},
                                         {"QUORVELANTRIX_WATCH", "0"}});
    long flips = 0;
    int run = 0;
    {
      LinkSwapper swapper(path, outside, writer.text);
      for (; run < kRuns; ++run) {
        testing::run_program(QX_EXECUTABLE, writer.args, env, "", home.path().string());
        if (::qx::testing::read_file(outside) != writer.text) break;
      }
      flips = swapper.flips();
    }
    EXPECT_EQ(run, kRuns) << "written through the link on run " << run + 1;
    // Compared whole, not printed: an installer's rules block is long.
    EXPECT_TRUE(::qx::testing::read_file(outside) == writer.text) << "the file outside changed";
    // Nothing staged or backed up beside the file outside either.
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere.path()), fs::directory_iterator()), 1);
    // The swap ran all along, not once at the start.
    EXPECT_GT(flips, run);
  }
}

}  // namespace
}  // namespace qx::server
