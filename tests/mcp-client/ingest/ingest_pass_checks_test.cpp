// The local decisions around an ingest pass on real files: which unseen
// manifest paths are deletions, and whether the files the pass did not read
// are still exactly as fingerprinted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "mcp-client/ingest/ingest_commit.hpp"
#include "mcp-client/state_home.hpp"

namespace qx::client {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

class PassChecks : public qx::testing::StateHome {
 protected:
  PassChecks() {
    root = home / "checkout";
    fs::create_directories(root / "src");
    for (const char* p : {"src/a.rs", "src/b.rs", "README.md"}) write_file(root / p, p);
  }
  // An observation as the scan would make it: settled an hour from now.
  FingerprintObservation observed(const std::string& path) const {
    return {*stat_file_fingerprint(root / path), true};
  }
  bool clean(const FingerprintObservations& observations,
             const std::set<std::string, std::less<>>& read = {},
             system_clock::time_point now = later(),
             VolumeEligibility::Probe probe = [](const fs::path&) { return true; }) const {
    const bool in_place = observed_fingerprints_still_clean(root, read, observations, now, probe);
    // Begun early on a thread of its own, the check must come to the same.
    FingerprintRecheck early(root, read, observations, now, std::move(probe));
    EXPECT_EQ(early.clean(), in_place);
    return in_place;
  }
  static system_clock::time_point later() { return system_clock::now() + std::chrono::hours(1); }

  fs::path root;
};

TEST_F(PassChecks, DeletionsAreMissingFilesOrSkippedNames) {
  write_file(root / "node_modules" / "x.js", "x");
  write_file(root / "pkg" / ".git" / "HEAD", "x");
  fs::create_symlink(root / "nowhere", root / "dangling");
  fs::create_symlink(root / "README.md", root / "alias");
  const std::pair<const char*, bool> cases[] = {
      {"src/a.rs", false},
      {"README.md", false},
      {"alias", false},
      {"src/gone.rs", true},
      {"gone/deeper.rs", true},
      {"dangling", true},
      {"node_modules/x.js", true},  // still there, but skipped by name
      {"pkg/.git/HEAD", true},
      {"src/a.rs/child", true},  // a file where a folder should be
  };
  for (const auto& [path, deleted] : cases) {
    EXPECT_EQ(path_gone_or_excluded(root, path), deleted) << path;
  }
}

TEST_F(PassChecks, UntouchedObservationsAreClean) {
  const FingerprintObservations seen{{"src/a.rs", observed("src/a.rs")},
                                     {"README.md", observed("README.md")}};
  EXPECT_TRUE(clean(seen));
  EXPECT_TRUE(clean({}));
  int asked = 0;
  EXPECT_TRUE(clean(seen, {}, later(), [&](const fs::path&) {
    ++asked;
    return true;
  }));
  EXPECT_EQ(asked, 2);  // one device: one question in place, one early
  EXPECT_FALSE(clean(seen, {}, later(), [](const fs::path&) { return false; }));
}

TEST_F(PassChecks, AnyDoubtAnswersFalse) {
  const auto a = observed("src/a.rs");
  FingerprintObservation untrusted = a;
  untrusted.trusted = false;
  FingerprintObservation other_inode = a;
  other_inode.fingerprint.inode += 1;
  fs::create_symlink(root / "src" / "a.rs", root / "link.rs");
  const FingerprintObservation link{*stat_file_fingerprint(root / "link.rs"), true};
  const fs::path outside = home / "outside.rs";
  write_file(outside, "o");
  fs::create_directory_symlink(home, root / "up");

  EXPECT_FALSE(clean({{"src/a.rs", untrusted}}));
  EXPECT_FALSE(clean({{"src/a.rs", other_inode}}));
  EXPECT_FALSE(clean({{"link.rs", link}}));  // a link, even to a file inside
  EXPECT_FALSE(clean({{"up/outside.rs", {*stat_file_fingerprint(outside), true}}}));
  EXPECT_FALSE(clean({{"src/../README.md", observed("README.md")}}));
  EXPECT_FALSE(clean({{"src/gone.rs", a}}));
  // Written just now: the fingerprint matches but is not settled yet.
  EXPECT_FALSE(clean({{"src/a.rs", a}}, {}, system_clock::now()));
  EXPECT_FALSE(observed_fingerprints_still_clean(home / "missing", {}, {}, later(),
                                                 [](const fs::path&) { return true; }));
}

TEST_F(PassChecks, PathsThePassReadAreNotExamined) {
  const auto stale = observed("src/b.rs");
  write_file(root / "src" / "b.rs", "changed and longer");
  const FingerprintObservations seen{{"src/a.rs", observed("src/a.rs")}, {"src/b.rs", stale}};
  EXPECT_FALSE(clean(seen));
  EXPECT_TRUE(clean(seen, {"src/b.rs"}));
}

}  // namespace
}  // namespace qx::client
