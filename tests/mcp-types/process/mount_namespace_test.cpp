// The mount namespace the tests of bound and mounted folders run in: made
// where unshare alone cannot make its mounts private, and leaking nothing.
#include "support/mount_namespace.hpp"

#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/mount.h>
#include <sys/statfs.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mcp-types/process/process.hpp"
#include "support/temp_folder.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The mounts at or below `folder`, as this namespace's table lists them.
std::vector<std::string> mounts_below(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& mount : qx::testing::mount_namespace_detail::visible_mounts()) {
    if (mount.point == folder.string() || mount.point.starts_with(folder.string() + "/")) {
      out.push_back(mount.point);
    }
  }
  return out;
}

}  // namespace

// The test a chroot runs below: a tmpfs of its own over /tmp, left there
// for the namespace to take away when it ends, as only a mount that
// stayed in it would be.
TEST(PrivateMountNamespace, ASystemFolderGetsAFileSystemOfItsOwn) {
  if (!qx::testing::inside_mount_namespace()) {
    qx::testing::rerun_in_mount_namespace();
    return;
  }
  ASSERT_NO_FATAL_FAILURE(qx::testing::mount_tmpfs("/tmp"));
  struct statfs made {};
  ASSERT_EQ(::statfs("/tmp", &made), 0) << std::strerror(errno);
  EXPECT_EQ(made.f_type, static_cast<decltype(made.f_type)>(TMPFS_MAGIC));
}

// A checkout may lie in a folder a test hides, as in /srv, /mnt/c or
// /var/lib: with a tmpfs over the first folder of its own path, the test
// still reaches its executable, which still runs, and the checkout's
// files, and sees the tmpfs itself everywhere else in that folder.
TEST(PrivateMountNamespace, WhatTheTestRunsStaysReachableBelowAFolderItHides) {
  if (!qx::testing::inside_mount_namespace()) {
    qx::testing::rerun_in_mount_namespace();
    return;
  }
  const fs::path self = qx::testing::mount_namespace_detail::self_executable();
  const fs::path top = self.root_path() / *std::next(self.begin());
  const fs::path fixture = fs::path(QX_SOURCE_DIR) / "tests/support/mount_namespace.hpp";
  // Where the checkout is not there (a chroot given the executable alone).
  const bool with_checkout = fs::exists(fixture);
  ASSERT_NO_FATAL_FAILURE(qx::testing::mount_tmpfs(top));
  struct statfs hidden {};
  ASSERT_EQ(::statfs(top.c_str(), &hidden), 0) << std::strerror(errno);
  EXPECT_EQ(hidden.f_type, static_cast<decltype(hidden.f_type)>(TMPFS_MAGIC));
  EXPECT_EQ(fs::exists(fixture), with_checkout) << fixture;

  qx::types::Command again(self.string());
  again.args(std::vector<std::string>{"--gtest_list_tests",
                                      "--gtest_filter=PrivateMountNamespace.WhatTheTest*"});
  again.env_remove(qx::testing::kMountNamespaceInside);
  auto run = qx::types::run_process(again, qx::types::Deadline::after(60s));
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_TRUE(run->success()) << run->status.text() << run->err;
  EXPECT_NE(run->out.find("WhatTheTestRunsStaysReachableBelowAFolderItHides"), std::string::npos)
      << run->out << run->err;
}

// A system made by debootstrap and entered with chroot: its root a plain
// folder on a mount shared with others, as a booted machine's mounts are.
// unshare cannot make the mounts of such a root private (its / is no
// mount point), and a mount made on one of its folders would reach every
// peer of the mount it lies on. The tests above run there from a checkout
// in /srv, and no mount they made is left in the namespace that holds the
// chroot.
TEST(PrivateMountNamespace, IsMadeInAChrootWhoseRootIsNotAMountPoint) {
  if (!qx::testing::inside_mount_namespace()) {
    qx::testing::rerun_in_mount_namespace();
    return;
  }
  const qx::testing::TempFolder machine("qx-chroot-machine");
  ASSERT_NO_FATAL_FAILURE(qx::testing::mount_tmpfs(machine.path()));
  const qx::testing::UnmountAtEnd unmounted(machine.path());
  ASSERT_EQ(::mount(nullptr, machine.path().c_str(), nullptr, MS_SHARED, nullptr), 0)
      << std::strerror(errno);
  const fs::path root = machine.path() / "root";
  fs::create_directories(root / "tmp");
  fs::permissions(root / "tmp", fs::perms::all | fs::perms::sticky_bit);
  for (const fs::directory_entry& entry : fs::directory_iterator("/")) {
    if (entry.is_symlink())
      fs::create_directory_symlink(fs::read_symlink(entry), root / entry.path().filename());
  }
  for (const fs::path& system : {fs::path("/usr"), fs::path("/etc"), fs::path("/dev")}) {
    ASSERT_NO_FATAL_FAILURE(qx::testing::bind_mount(system, root / system.relative_path()));
  }
  const fs::path self = qx::testing::mount_namespace_detail::self_executable();
  const fs::path checkout = "/srv/project/build";
  ASSERT_NO_FATAL_FAILURE(
      qx::testing::bind_mount(self.parent_path(), root / checkout.relative_path()));
  fs::create_directories(root / "proc");
  ASSERT_EQ(::mount("proc", (root / "proc").c_str(), "proc", 0, nullptr), 0)
      << std::strerror(errno);
  const std::vector<std::string> before = mounts_below(root);

  qx::types::Command chroot("/usr/sbin/chroot");
  chroot.args(std::vector<std::string>{
      root.string(), (checkout / self.filename()).string(),
      "--gtest_filter=PrivateMountNamespace.ASystemFolderGetsAFileSystemOfItsOwn:"
      "PrivateMountNamespace.WhatTheTestRunsStaysReachableBelowAFolderItHides"});
  chroot.env_remove(qx::testing::kMountNamespaceInside);
  chroot.env("TMPDIR", "/tmp");
  auto run = qx::types::run_process(chroot, qx::types::Deadline::after(120s));
  ASSERT_TRUE(run);
  EXPECT_TRUE(run->success()) << run->out << run->err;
  EXPECT_NE(run->out.find("[  PASSED  ] 2 tests"), std::string::npos) << run->out << run->err;
  EXPECT_EQ(run->out.find("SKIPPED"), std::string::npos) << run->out;
  EXPECT_EQ(mounts_below(root), before);
}
