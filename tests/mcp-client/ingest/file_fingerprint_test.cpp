// The racy-clean rule on real files: times against the cutoff, the volume
// asked once per device, the second stat, and the update of a pass's
// fingerprint map from its observations.
#include "mcp-client/ingest/file_fingerprint.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <fstream>
#include <optional>

#include "mcp-client/state_home.hpp"

namespace qx::client {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

// Fixture for tests on real files below the home folder. Because the rule looks at both
// modification and change time, and a test can set only the first, the tests settle a file by
// passing a later "now" instead of ageing it.
class Fingerprint : public qx::testing::StateHome {
 protected:
  fs::path file(const std::string& name, const std::string& text = "x") {
    const fs::path p = home / name;
    write_file(p, text);
    return p;
  }
  // Sets the modification time; the change time moves to now.
  static void set_mtime(const fs::path& p, std::int64_t seconds, long nanos) {
    const timespec t{static_cast<time_t>(seconds), nanos};
    // utimensat takes the access time first and the modification time second; both get the same
    // value.
    const timespec times[2] = {t, t};
    // A failed ASSERT leaves only this helper, not the calling test, which runs on with the
    // failure recorded.
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  }
  static system_clock::time_point at(std::int64_t seconds, std::int64_t nanos) {
    // The explicit cast is needed because the clock's tick may be coarser than a nanosecond, and
    // chrono does not convert to a coarser integer duration implicitly.
    return system_clock::time_point(
        std::chrono::duration_cast<system_clock::duration>(std::chrono::seconds(seconds) +
                                                           std::chrono::nanoseconds(nanos)));
  }
};

TEST_F(Fingerprint, StatFillsEveryFieldOfARegularFileOnly) {
  const auto p = file("a.txt", "hello");
  auto f = stat_file_fingerprint(p);
  ASSERT_TRUE(f.has_value());
  struct stat st {};
  // A direct stat of the same file supplies the expected values, so nothing depends on the
  // machine's inode or device numbers.
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(f->size, 5u);
  EXPECT_EQ(f->inode, st.st_ino);
  EXPECT_EQ(f->device, st.st_dev);
  EXPECT_EQ(f->mode, st.st_mode);
  EXPECT_EQ(f->modified_nanoseconds, st.st_mtim.tv_nsec);
  EXPECT_EQ(f->changed_seconds, st.st_ctim.tv_sec);
  EXPECT_FALSE(stat_file_fingerprint(home).has_value());
  EXPECT_FALSE(stat_file_fingerprint(home / "missing").has_value());
  fs::create_symlink(p, home / "link");
  // Full equality includes the inode, so the link yields its target's fingerprint and not one of
  // its own.
  EXPECT_EQ(stat_file_fingerprint(home / "link"), f);  // links are followed

  const auto text = types::json::to_text(*f);
  // The member order is part of the written form: size comes first, then modified_seconds.
  EXPECT_TRUE(text.starts_with(R"({"size":5,"modified_seconds":)")) << text;
  EXPECT_EQ(*types::json::from_text<LocalFileFingerprint>(text), *f);
}

TEST_F(Fingerprint, TimesAgainstTheCutoff) {
  // The cutoff lies two seconds before the given time, so 100 s and 500 ns gives 98 s and 500 ns.
  const auto cutoff = racy_clean_cutoff(at(100, 500));
  ASSERT_TRUE(cutoff.has_value());
  EXPECT_EQ(cutoff->seconds, 98);
  EXPECT_EQ(cutoff->nanoseconds, 500);
  // Just under two seconds after the epoch the cutoff would be negative, so there is none; at
  // exactly two seconds it is zero and still valid.
  EXPECT_FALSE(racy_clean_cutoff(at(1, 999'999'999)).has_value());
  EXPECT_TRUE(racy_clean_cutoff(at(2, 0)).has_value());

  // Builds a fingerprint from modified seconds and nanoseconds, then changed seconds and
  // nanoseconds. The other fields are fixed; 0100644 is the octal mode of a regular file.
  const auto with = [](std::int64_t ms, std::int64_t mn, std::int64_t cs, std::int64_t cn) {
    return LocalFileFingerprint{1, ms, mn, cs, cn, 1, 1, 0100644};
  };
  struct Case {
    LocalFileFingerprint f;
    bool settled;
  };
  // Both times must be at or before the cutoff of 98 s and 500 ns. Seconds are compared first, so
  // 97 s with 999,999,999 ns passes. A negative time or a nanosecond part of a full billion fails
  // even though 50 s alone would be early enough.
  const Case cases[] = {
      {with(98, 500, 98, 500), true},           // equal to the cutoff
      {with(98, 501, 50, 0), false},            // one nanosecond later
      {with(50, 0, 98, 501), false},            // recent status change alone
      {with(97, 999'999'999, 0, 0), true},
      {with(-1, 0, 50, 0), false},              // before the epoch
      {with(50, 0, 50, 1'000'000'000), false},  // nanoseconds out of range
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fingerprint_times_settled(c.f, cutoff), c.settled) << types::json::to_text(c.f);
  }
  // Without a cutoff nothing counts as settled, not even times of zero.
  EXPECT_FALSE(fingerprint_times_settled(with(0, 0, 0, 0), std::nullopt));
}

TEST_F(Fingerprint, VolumeAskedOncePerDeviceAndOnlyForSettledFiles) {
  const auto old_a = file("a");
  const auto old_b = file("b");
  const auto fresh = file("c");
  // Passed as the current time, this puts the cutoff almost an hour past the writes above, so the
  // files count as settled without a wait.
  const auto later = system_clock::now() + std::chrono::hours(1);
  // Both counting callbacks share this counter, so it must still be 1 after the second one had its
  // chance to run.
  int asked = 0;
  VolumeEligibility volumes([&](const fs::path&) {
    ++asked;
    return true;
  });
  auto a = observe_file_fingerprint(old_a, volumes, later);
  // The second file lies on the same device, so the answer remembered for the first is used again.
  auto b = observe_file_fingerprint(old_b, volumes, later);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->trusted && b->trusted);
  EXPECT_EQ(asked, 1);
  // Written just now: not settled, so the volume is not even asked.
  VolumeEligibility counting([&](const fs::path&) {
    ++asked;
    return true;
  });
  // Without a third argument the real time applies, and the file was written less than two seconds
  // ago.
  auto c = observe_file_fingerprint(fresh, counting);
  ASSERT_TRUE(c.has_value());
  EXPECT_FALSE(c->trusted);
  EXPECT_EQ(asked, 1);

  // A new object is needed, because the earlier one already remembers a yes for this device.
  VolumeEligibility refusing([](const fs::path&) { return false; });
  auto d = observe_file_fingerprint(old_a, refusing, later);
  // A refused volume only clears the flag; the observation itself is still returned.
  ASSERT_TRUE(d.has_value());
  EXPECT_FALSE(d->trusted);
  EXPECT_FALSE(observe_file_fingerprint(home, volumes, later).has_value());
}

TEST_F(Fingerprint, LocalLinuxVolumesAreEligible) {
  // Judged by what each path really is on this machine: a chroot may have
  // no /proc or /sys mounted, and then they are folders of the root volume.
  const auto magic = [](const char* path) -> std::optional<long> {
    struct statfs info {};
    // An empty result equals none of the constants below, so a path that cannot be queried skips
    // its check.
    if (::statfs(path, &info) != 0) return std::nullopt;
    return static_cast<long>(info.f_type);
  };
  constexpr long kTmpfs = 0x01021994, kProc = 0x9fa0, kSysfs = 0x62656572;
  if (magic("/dev/shm") == kTmpfs) {
    EXPECT_TRUE(volume_stat_times_trusted("/dev/shm"));
  }
  if (magic("/proc/self") == kProc) {
    EXPECT_FALSE(volume_stat_times_trusted("/proc/self"));
  }
  if (magic("/sys") == kSysfs) {
    EXPECT_FALSE(volume_stat_times_trusted("/sys"));
  }
  // A failed query answers false.
  EXPECT_FALSE(volume_stat_times_trusted(home / "missing"));
}

TEST_F(Fingerprint, OldFileIsTrustedOnceItsTimesSettle) {
  const auto p = file("settled");
  // The modification time is now years old, but this call itself makes the change time recent.
  set_mtime(p, 1'600'000'000, 0);
  VolumeEligibility volumes([](const fs::path&) { return true; });
  auto now = observe_file_fingerprint(p, volumes);
  ASSERT_TRUE(now.has_value());
  EXPECT_FALSE(now->trusted);  // utimensat just moved the change time
  // Three seconds ahead puts the cutoff about one second past the change time, which is enough to
  // settle it.
  auto later = observe_file_fingerprint(p, volumes, system_clock::now() + std::chrono::seconds(3));
  ASSERT_TRUE(later.has_value());
  EXPECT_TRUE(later->trusted);
  EXPECT_EQ(later->fingerprint.modified_seconds, 1'600'000'000);
}

TEST_F(Fingerprint, SecondStatConfirmsOrDropsTheObservation) {
  const auto p = file("a", "one");
  VolumeEligibility volumes([](const fs::path&) { return true; });
  auto first = observe_file_fingerprint(p, volumes, system_clock::now() + std::chrono::hours(1));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(confirm_file_fingerprint(p, *first), first);
  // The new text has five bytes instead of three, so the size differs even if both writes fall
  // into the same clock tick.
  write_file(p, "three");
  EXPECT_FALSE(confirm_file_fingerprint(p, *first).has_value());
  fs::remove(p);
  EXPECT_FALSE(confirm_file_fingerprint(p, *first).has_value());
}

TEST_F(Fingerprint, RecordOrClear) {
  // The two fingerprints differ in every field, so the final comparison shows which one each path
  // holds.
  const LocalFileFingerprint old{1, 1, 1, 1, 1, 1, 1, 1};
  const LocalFileFingerprint seen{2, 2, 2, 2, 2, 2, 2, 2};
  const FileFingerprintMap loaded{{"trusted", old}, {"untrusted", old}, {"unseen", old},
                                  {"other", old}};
  FileFingerprintMap next = clone_file_fingerprint_map(loaded);
  const FingerprintObservations observations{{"trusted", {seen, true}},
                                             {"untrusted", {seen, false}},
                                             {"new", {seen, true}}};
  // A flagged observation replaces or adds an entry; an unflagged or absent one erases it. "other"
  // is left out of this list, so its old entry must survive.
  for (const char* p : {"trusted", "untrusted", "unseen", "new"}) {
    record_or_clear_file_fingerprint(next, observations, p);
  }
  EXPECT_EQ(next, (FileFingerprintMap{{"trusted", seen}, {"new", seen}, {"other", old}}));
  // The updates went to the clone, so the loaded map keeps its four entries.
  EXPECT_EQ(loaded.size(), 4u);
}

}  // namespace
}  // namespace qx::client
