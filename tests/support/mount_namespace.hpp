// A test that needs bind mounts runs itself again inside a private mount
// namespace of its own (unshare -m, every mount private), where it mounts
// what it needs, a tmpfs over a system folder first, so that nothing
// outside the namespace sees a change; the child's own assertions decide.
// Where no such namespace may be made (not root, no unshare), the test is
// skipped with the reason.
#pragma once

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mcp-types/process/process.hpp"

namespace qx::testing {

inline constexpr const char* kMountNamespaceInside = "QX_MOUNT_NAMESPACE";

inline bool inside_mount_namespace() {
  const char* value = std::getenv(kMountNamespaceInside);
  return value != nullptr && std::string_view(value) == "1";
}

// True where this process may make a mount namespace and mount in it.
inline bool mount_namespace_possible() {
  using namespace std::chrono_literals;
  types::Command probe("/usr/bin/unshare");
  probe.args(std::vector<std::string>{"-m", "--propagation", "private", "/bin/sh", "-c",
                                      "mount -t tmpfs qx-probe /mnt"});
  auto run = types::run_process(probe, types::Deadline::after(10s));
  return run && run->success();
}

// Runs the current test again in a fresh private mount namespace.
inline void rerun_in_mount_namespace() {
  using namespace std::chrono_literals;
  if (!mount_namespace_possible()) {
    GTEST_SKIP() << "no private mount namespace can be made here (unshare -m needs root)";
  }
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
  std::error_code ec;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  types::Command child("/usr/bin/unshare");
  child.args(std::vector<std::string>{"-m", "--propagation", "private", self,
                                      "--gtest_filter=" + filter});
  child.env(kMountNamespaceInside, "1");
  // The child runs this one test whatever shard of a sharded run started it.
  for (const char* name :
       {"GTEST_SHARD_INDEX", "GTEST_TOTAL_SHARDS", "GTEST_SHARD_STATUS_FILE", "GTEST_OUTPUT"}) {
    child.env_remove(name);
  }
  auto run = types::run_process(child, types::Deadline::after(280s));
  ASSERT_TRUE(run) << "the namespace child did not run";
  EXPECT_TRUE(run->success()) << run->out << run->err;
  EXPECT_NE(run->out.find("[  PASSED  ] 1 test"), std::string::npos) << run->out << run->err;
}

// Inside the namespace only: a tmpfs of its own over the folder `folder`,
// and `from` bound at `at` (made when missing: a folder inside one of
// those or of the test's own) without its own mounts below it.
inline void mount_tmpfs(const std::filesystem::path& folder) {
  ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
  ASSERT_EQ(::mount("qx-test", folder.c_str(), "tmpfs", 0, "mode=0755"), 0)
      << folder << ": " << std::strerror(errno);
}

inline void bind_mount(const std::filesystem::path& from, const std::filesystem::path& at) {
  std::filesystem::create_directories(at);
  ASSERT_EQ(::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr), 0)
      << from << " at " << at << ": " << std::strerror(errno);
}

// Takes a mount inside a test's own folders away again when the test is
// done, so that removing the folder does not reach through it.
class UnmountAtEnd {
 public:
  explicit UnmountAtEnd(std::filesystem::path at) : at_(std::move(at)) {}
  ~UnmountAtEnd() { ::umount2(at_.c_str(), MNT_DETACH); }
  UnmountAtEnd(const UnmountAtEnd&) = delete;
  UnmountAtEnd& operator=(const UnmountAtEnd&) = delete;

 private:
  std::filesystem::path at_;
};

}  // namespace qx::testing
