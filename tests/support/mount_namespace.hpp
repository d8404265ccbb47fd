// A test that needs bind mounts runs itself again inside a mount namespace
// of its own where every mount is private, where it mounts what it needs,
// a tmpfs over a system folder first, so that nothing outside the
// namespace sees a change; the child's own assertions decide. What the
// test reaches stays where it was below a folder it hides, since a
// checkout may lie in /srv, /mnt/c or /var/lib as well as anywhere. Where
// no such namespace may be made (not root, no unshare), or what the test
// reaches cannot be kept, the test is skipped with the cause the attempt
// gave.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mcp-types/process/process.hpp"

namespace qx::testing {

inline constexpr const char* kMountNamespaceInside = "QX_MOUNT_NAMESPACE";
// Begins the failure a child reports when what the test reaches cannot
// stay reachable; the test that started it skips with that line.
inline constexpr std::string_view kCannotKeepReachable = "what the test reaches cannot be kept: ";

inline bool inside_mount_namespace() {
  const char* value = std::getenv(kMountNamespaceInside);
  return value != nullptr && std::string_view(value) == "1";
}

namespace mount_namespace_detail {

struct VisibleMount {
  std::string point;
  bool shared = false;  // a peer of mounts outside this namespace
};

// /proc/self/mountinfo writes a space, tab, newline or backslash of a
// path as a backslash and three octal digits.
inline std::string unescape_mount_point(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    const std::string_view digits =
        field.substr(i + 1, std::min<std::size_t>(3, field.size() - i - 1));
    if (field[i] == '\\' && digits.size() == 3 &&
        digits.find_first_not_of("01234567") == std::string_view::npos) {
      out.push_back(
          static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0')));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

// The mounts this process can reach from its root, in the table's order.
inline std::vector<VisibleMount> visible_mounts() {
  std::vector<VisibleMount> out;
  std::ifstream table("/proc/self/mountinfo");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point, options, tag;
    if (!(fields >> id >> parent >> device >> root >> point >> options)) continue;
    VisibleMount mount{unescape_mount_point(point)};
    while (fields >> tag && tag != "-") {
      if (tag.starts_with("shared:")) mount.shared = true;
    }
    out.push_back(std::move(mount));
  }
  return out;
}

inline std::string failed(const std::string& what) { return what + ": " + std::strerror(errno); }

// Makes every mount this process can reach private; "" when done, else
// what failed. Where / is a mount point that is one call, as `unshare
// --propagation private` makes it. In a chroot of a plain folder it is not
// (the call fails with EINVAL), and the mount the folder lies on cannot be
// reached to be made private, so a mount made on one of its folders would
// reach every peer of it outside. Then every mount that can be reached is
// made private, the root is bound recursively onto a tmpfs over one of
// them, that copy is made private and becomes the root: from then on every
// mount lands on a private one. The tmpfs's own copy inside the new root
// is taken away again, so the folder it covered is as it was.
inline std::string make_every_mount_private() {
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    if (errno != EINVAL) return failed("cannot make the mounts below / private");
    const std::vector<VisibleMount> mounts = visible_mounts();
    if (mounts.empty()) {
      return "/ is not a mount point and no mount below it can be seen in /proc/self/mountinfo";
    }
    for (const VisibleMount& mount : mounts) {
      if (::mount(nullptr, mount.point.c_str(), nullptr, MS_PRIVATE, nullptr) != 0) {
        return failed("cannot make " + mount.point + " private");
      }
    }
    std::string stage;
    for (const VisibleMount& mount : mounts) {
      if (stage.empty() && std::filesystem::is_directory(mount.point, ec)) stage = mount.point;
    }
    if (stage.empty()) return "/ is not a mount point and no folder below it is one";
    const std::string root = stage + "/root";
    if (::mount("qx-stage", stage.c_str(), "tmpfs", 0, "mode=0700") != 0) {
      return failed("cannot mount a tmpfs on " + stage);
    }
    if (::mkdir(root.c_str(), 0700) != 0) return failed("cannot make " + root);
    if (::mount("/", root.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
      return failed("cannot bind / at " + root);
    }
    if (::mount(nullptr, root.c_str(), nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return failed("cannot make " + root + " private");
    }
    if (::chdir(root.c_str()) != 0 || ::chroot(".") != 0) return failed("cannot enter " + root);
    if (::umount2(stage.c_str(), MNT_DETACH) != 0) return failed("cannot unmount " + stage);
  }
  if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) return failed("cannot return to " + cwd.string());
  for (const VisibleMount& mount : visible_mounts()) {
    if (mount.shared) return mount.point + " is still shared with mounts outside";
  }
  return {};
}

// Read once, before the root may move: after it the kernel names the
// running program by its path from the machine's root.
inline const std::string& self_executable() {
  static const std::string path = [] {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).string();
  }();
  return path;
}

// True where `path` lies below `folder`, whole components compared.
inline bool lies_below(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const std::filesystem::path rest = path.lexically_relative(folder);
  return !rest.empty() && rest != "." && *rest.begin() != "..";
}

// What a test must still reach when a folder it hides holds it: the
// checkout (the program under test, its build and fixtures), the test's
// own executable, and the temporary and home folders it was given. Each
// by its real path, as the mount table names it, and once. One may lie in
// another (a checkout in the temporary folder): a test that hides the
// outer keeps the inner. Read once, before any test mounts over them. A
// test executable's files all compile with the same definitions, so each
// sees one list.
inline const std::vector<std::filesystem::path>& kept_folders() {
  static const std::vector<std::filesystem::path> kept = [] {
    namespace fs = std::filesystem;
    std::vector<fs::path> wanted = {fs::path(self_executable()).parent_path()};
#ifdef QX_SOURCE_DIR
    wanted.emplace_back(QX_SOURCE_DIR);
#endif
#ifdef QX_EXECUTABLE
    wanted.push_back(fs::path(QX_EXECUTABLE).parent_path());
#endif
    std::error_code ec;
    wanted.push_back(fs::temp_directory_path(ec));
    if (const char* home = std::getenv("HOME")) wanted.emplace_back(home);
    std::vector<fs::path> found;
    for (const fs::path& folder : wanted) {
      fs::path real = fs::canonical(folder, ec);
      if (!ec && fs::is_directory(real, ec)) found.push_back(std::move(real));
    }
    // Sorted by components, a folder's descendants follow it at once.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
  }();
  return kept;
}

// Folders held open while a tmpfs covers them, so that each can be bound
// back over it at its own path: after the tmpfs no path leads to them.
class HeldFolders {
 public:
  HeldFolders() = default;
  ~HeldFolders() {
    for (const auto& held : held_) ::close(held.second);
  }
  HeldFolders(const HeldFolders&) = delete;
  HeldFolders& operator=(const HeldFolders&) = delete;

  // "" when held, else why it could not be.
  std::string hold(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return failed("cannot open " + folder.string());
    held_.emplace_back(folder, fd);
    return {};
  }

  // "" when each is bound back at its own path, else why one was not.
  std::string bind_back() const {
    for (const auto& [folder, fd] : held_) {
      std::error_code ec;
      std::filesystem::create_directories(folder, ec);
      if (ec) return "cannot make " + folder.string() + " over the tmpfs: " + ec.message();
      const std::string from = "/proc/self/fd/" + std::to_string(fd);
      if (::mount(from.c_str(), folder.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
        return failed("cannot bind " + folder.string() + " back over the tmpfs");
      }
    }
    return {};
  }

 private:
  std::vector<std::pair<std::filesystem::path, int>> held_;
};

// What a child the namespace was made for does first, before any test
// runs: its mounts made private, or it ends naming why they could not be.
// A probe child also mounts a tmpfs, as the tests do, and ends there.
inline bool prepare_namespace_child() {
  const char* value = std::getenv(kMountNamespaceInside);
  if (value == nullptr) return false;
  (void)self_executable();
  std::string fault = make_every_mount_private();
  if (fault.empty()) (void)kept_folders();
  if (fault.empty() && std::string_view(value) == "probe") {
    std::string folder = (std::filesystem::temp_directory_path() / "qx-probe-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
      fault = failed("cannot make " + folder);
    } else {
      if (::mount("qx-probe", folder.c_str(), "tmpfs", 0, nullptr) != 0) {
        fault = failed("cannot mount a tmpfs on " + folder);
      } else {
        ::umount2(folder.c_str(), MNT_DETACH);
      }
      ::rmdir(folder.c_str());
    }
    if (fault.empty()) std::_Exit(0);
  }
  if (!fault.empty()) {
    std::fprintf(stderr, "%s\n", fault.c_str());
    std::_Exit(3);
  }
  return true;
}

inline const bool kNamespaceChildPrepared = prepare_namespace_child();

// unshare with the mounts as they are: the child makes them private
// itself, which also works where / is not a mount point.
inline types::Command namespace_child(const std::string& mode) {
  types::Command child("/usr/bin/unshare");
  child.args(std::vector<std::string>{"-m", "--propagation", "unchanged", self_executable()});
  child.env(kMountNamespaceInside, mode);
  return child;
}

}  // namespace mount_namespace_detail

// "" where this process may make a mount namespace with every mount
// private and mount in it; else the attempt's own error.
inline std::string mount_namespace_fault() {
  using namespace std::chrono_literals;
  auto run = types::run_process(mount_namespace_detail::namespace_child("probe"),
                                types::Deadline::after(30s));
  if (!run) return run.error().message;
  if (run->success()) return {};
  std::string cause = run->err.empty() ? run->out : run->err;
  while (!cause.empty() && (cause.back() == '\n' || cause.back() == ' ')) cause.pop_back();
  return cause.empty() ? "unshare ended with " + run->status.text() : cause;
}

// Runs the current test again in a fresh mount namespace, every mount in
// it private.
inline void rerun_in_mount_namespace() {
  using namespace std::chrono_literals;
  if (const std::string fault = mount_namespace_fault(); !fault.empty()) {
    GTEST_SKIP() << "no private mount namespace can be made here: " << fault;
  }
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
  types::Command child = mount_namespace_detail::namespace_child("1");
  child.args(std::vector<std::string>{"--gtest_filter=" + filter});
  // The child runs this one test whatever shard of a sharded run started it.
  for (const char* name :
       {"GTEST_SHARD_INDEX", "GTEST_TOTAL_SHARDS", "GTEST_SHARD_STATUS_FILE", "GTEST_OUTPUT"}) {
    child.env_remove(name);
  }
  auto run = types::run_process(child, types::Deadline::after(280s));
  ASSERT_TRUE(run) << "the namespace child did not run";
  if (const std::size_t at = run->out.find(kCannotKeepReachable); at != std::string::npos) {
    GTEST_SKIP() << run->out.substr(at, run->out.find('\n', at) - at);
  }
  // A child that skipped says why on the lines after its "Skipped".
  if (run->success() && run->out.find("[  SKIPPED ] 1 test") != std::string::npos) {
    constexpr std::string_view kSkipped = ": Skipped\n";
    const std::size_t at = run->out.find(kSkipped);
    const std::size_t from = at == std::string::npos ? at : at + kSkipped.size();
    GTEST_SKIP() << (from == std::string::npos
                         ? std::string("the test skipped in its mount namespace")
                         : run->out.substr(from, run->out.find("\n[  SKIPPED ]", from) - from));
  }
  EXPECT_TRUE(run->success()) << run->out << run->err;
  EXPECT_NE(run->out.find("[  PASSED  ] 1 test"), std::string::npos) << run->out << run->err;
}

// Inside the namespace only: a tmpfs of its own over the folder `folder`,
// with each of the folders the test reaches that lie below it bound back
// over it at its own path; and `from` bound at `at` (made when missing: a
// folder inside one of those or of the test's own, or a file for a file)
// without its own mounts below it.
inline void mount_tmpfs(const std::filesystem::path& folder) {
  ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
  std::error_code ec;
  const std::filesystem::path hidden = std::filesystem::canonical(folder, ec);
  // The outermost of them below the hidden folder: binding those back
  // brings what lies in them along.
  mount_namespace_detail::HeldFolders reached;
  std::filesystem::path last_held;
  for (const std::filesystem::path& kept : mount_namespace_detail::kept_folders()) {
    if (!mount_namespace_detail::lies_below(kept, hidden)) continue;
    if (!last_held.empty() && mount_namespace_detail::lies_below(kept, last_held)) continue;
    const std::string fault = reached.hold(kept);
    ASSERT_TRUE(fault.empty()) << kCannotKeepReachable << fault;
    last_held = kept;
  }
  const int mounted = ::mount("qx-test", folder.c_str(), "tmpfs", 0, "mode=0755");
  const int cause = errno;
  ASSERT_EQ(mounted, 0) << folder << ": " << std::strerror(cause);
  const std::string fault = reached.bind_back();
  ASSERT_TRUE(fault.empty()) << kCannotKeepReachable << fault;
}

// Inside the namespace only: of the folders the test reaches, one that
// lies below `folder`, which is then no longer the test's alone (a walk of
// it walks that too); "" where none does.
inline std::filesystem::path reached_below(const std::filesystem::path& folder) {
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(folder, ec);
  for (const std::filesystem::path& kept : mount_namespace_detail::kept_folders()) {
    if (!ec && mount_namespace_detail::lies_below(kept, real)) return kept;
  }
  return {};
}

inline void bind_mount(const std::filesystem::path& from, const std::filesystem::path& at) {
  std::error_code ec;
  if (std::filesystem::is_directory(from, ec)) {
    std::filesystem::create_directories(at);
  } else if (!std::filesystem::exists(at, ec)) {
    std::filesystem::create_directories(at.parent_path());
    std::ofstream{at};
  }
  ASSERT_EQ(::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr), 0)
      << from << " at " << at << ": " << std::strerror(errno);
}

// Inside the namespace only: a tmpfs over `folder` that keeps what it
// held, each entry a link to it where the folder is bound aside (in the
// tmpfs over /run, which goes with the namespace and is never removed
// through), but for `fresh`, new empty folders. An entry there already
// holds a folder the test keeps reachable, bound back over the tmpfs.
inline void cover_keeping(const std::filesystem::path& folder,
                          std::initializer_list<const char*> fresh) {
  namespace fs = std::filesystem;
  const fs::path aside = fs::path("/run/qx-aside") / folder.relative_path();
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(folder)) entries.push_back(entry.path());
  ASSERT_NO_FATAL_FAILURE(bind_mount(folder, aside));
  ASSERT_NO_FATAL_FAILURE(mount_tmpfs(folder));
  for (const fs::path& entry : entries) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(entry, ec))) continue;
    if (std::find(fresh.begin(), fresh.end(), entry.filename()) == fresh.end()) {
      fs::create_symlink(aside / entry.filename(), entry);
    }
  }
  for (const char* name : fresh) fs::create_directories(folder / name);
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
