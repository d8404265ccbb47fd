/*
 * Takes stat fingerprints of regular files and decides whether one may be recorded for later use.
 * An observation stats the file, compares both of its times with a cutoff two seconds before the
 * caller's now, and asks for the file system type only if they pass; a VolumeEligibility keeps
 * that answer per device. The caller confirms the observation after its own work on the file, and
 * a second stat that differs in any field discards it. Only an observation marked trusted enters
 * the fingerprint map, and anything else erases the path there.
 */
#include "mcp-client/ingest/file_fingerprint.hpp"

#include <sys/stat.h>
#include <sys/vfs.h>

#include <utility>

namespace qx::client {

namespace fs = std::filesystem;

const types::json::Record& describe(const LocalFileFingerprint*) {
  namespace json = types::json;
  static constexpr json::Field fields[] = {
      json::field<&LocalFileFingerprint::size>("size"),
      json::field<&LocalFileFingerprint::modified_seconds>("modified_seconds"),
      json::field<&LocalFileFingerprint::modified_nanoseconds>("modified_nanoseconds"),
      json::field<&LocalFileFingerprint::changed_seconds>("changed_seconds"),
      json::field<&LocalFileFingerprint::changed_nanoseconds>("changed_nanoseconds"),
      json::field<&LocalFileFingerprint::device>("device"),
      json::field<&LocalFileFingerprint::inode>("inode"),
      json::field<&LocalFileFingerprint::mode>("mode"),
  };
  // Static, because the caller holds a reference to it after the return.
  static constexpr json::Record record{"LocalFileFingerprint", fields};
  return record;
}

std::optional<LocalFileFingerprint> stat_file_fingerprint(const fs::path& file) {
  struct stat st {};
  // stat follows links: a link yields its target's metadata, and a dangling one fails here and
  // gives none.
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return fingerprint_of_stat(st);
}

std::optional<LocalFileFingerprint> fingerprint_of_stat(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  // The change time is kept beside the modification time because utimes can set the latter back
  // but not the former, so a rewritten file with a restored modification time still differs.
  return LocalFileFingerprint{
      .size = static_cast<std::uint64_t>(st.st_size),
      .modified_seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec),
      .modified_nanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec),
      .changed_seconds = static_cast<std::int64_t>(st.st_ctim.tv_sec),
      .changed_nanoseconds = static_cast<std::int64_t>(st.st_ctim.tv_nsec),
      .device = static_cast<std::uint64_t>(st.st_dev),
      .inode = static_cast<std::uint64_t>(st.st_ino),
      .mode = static_cast<std::uint32_t>(st.st_mode),
  };
}

std::optional<RacyCleanCutoff> racy_clean_cutoff(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  // With now 10.25 s after the epoch this is 8.25 s, returned as {8, 250000000}; with now at 1.5 s
  // it is negative and there is no cutoff.
  const auto since_epoch = duration_cast<nanoseconds>(now.time_since_epoch()) - seconds(2);
  if (since_epoch < nanoseconds::zero()) return std::nullopt;
  // Truncation equals rounding down only because negative values have already returned; the
  // remainder is thus within 0 to 999999999.
  const auto whole = duration_cast<seconds>(since_epoch);
  return RacyCleanCutoff{whole.count(), (since_epoch - whole).count()};
}

namespace {

bool time_at_or_before(std::int64_t seconds, std::int64_t nanoseconds,
                       const RacyCleanCutoff& cutoff) {
  // Nanoseconds count only within the same second: against {8, 250000000}, {7, 999999999} passes
  // and {8, 250000001} does not.
  if (seconds != cutoff.seconds) return seconds < cutoff.seconds;
  return nanoseconds <= cutoff.nanoseconds;
}

// statfs magic numbers of the volumes whose times we trust.
constexpr long kExtMagic = 0xEF53;
constexpr long kXfsMagic = 0x58465342;
constexpr long kBtrfsMagic = 0x9123683E;
constexpr long kTmpfsMagic = 0x01021994;

}  // namespace

bool fingerprint_times_settled(const LocalFileFingerprint& f,
                               const std::optional<RacyCleanCutoff>& cutoff) {
  constexpr std::int64_t kMaxNanos = 999'999'999;
  // The cutoff is tested first because the last two operands dereference it.
  return cutoff && f.modified_seconds >= 0 && f.changed_seconds >= 0 &&
         f.modified_nanoseconds <= kMaxNanos && f.changed_nanoseconds <= kMaxNanos &&
         time_at_or_before(f.modified_seconds, f.modified_nanoseconds, *cutoff) &&
         time_at_or_before(f.changed_seconds, f.changed_nanoseconds, *cutoff);
}

bool volume_stat_times_trusted(const fs::path& path) {
  struct statfs info {};
  if (::statfs(path.c_str(), &info) != 0) return false;
  const long type = static_cast<long>(info.f_type);
  return type == kExtMagic || type == kXfsMagic || type == kBtrfsMagic || type == kTmpfsMagic;
}

bool VolumeEligibility::eligible(std::uint64_t device, const fs::path& path) {
  return eligible(device, [&] { return path; });
}

// The lock is held across the probe, so a second thread asking about the same device waits and
// then finds the answer. A false answer, even from a failed query, is kept for the life of the
// object as well.
bool VolumeEligibility::eligible(std::uint64_t device, const std::function<fs::path()>& path) {
  const std::lock_guard lock(mu_);
  if (auto it = known_.find(device); it != known_.end()) return it->second;
  const bool answer = probe_(path());
  known_.emplace(device, answer);
  return answer;
}

std::optional<FingerprintObservation> observe_file_fingerprint(
    const fs::path& file, VolumeEligibility& volumes, std::chrono::system_clock::time_point now) {
  auto fingerprint = stat_file_fingerprint(file);
  if (!fingerprint) return std::nullopt;
  return judge_file_fingerprint(*fingerprint, file, volumes, now);
}

FingerprintObservation judge_file_fingerprint(const LocalFileFingerprint& fingerprint,
                                              const fs::path& file, VolumeEligibility& volumes,
                                              std::chrono::system_clock::time_point now) {
  return judge_file_fingerprint(fingerprint, [&] { return file; }, volumes, now);
}

FingerprintObservation judge_file_fingerprint(const LocalFileFingerprint& fingerprint,
                                              const std::function<fs::path()>& file,
                                              VolumeEligibility& volumes,
                                              std::chrono::system_clock::time_point now) {
  const bool trusted = fingerprint_times_settled(fingerprint, racy_clean_cutoff(now)) &&
                       volumes.eligible(fingerprint.device, file);
  return FingerprintObservation{fingerprint, trusted};
}

std::optional<FingerprintObservation> confirm_file_fingerprint(
    const fs::path& file, const FingerprintObservation& first) {
  auto again = stat_file_fingerprint(file);
  // Access time is not among the fields, so the scan's own read does not make the two stats
  // differ.
  if (!again || *again != first.fingerprint) return std::nullopt;
  // The first verdict is carried over, not judged again by a later clock: a file changed one
  // second before the first stat stays untrusted even if reading it took five.
  return FingerprintObservation{*again, first.trusted};
}

void record_or_clear_file_fingerprint(FileFingerprintMap& fingerprints,
                                      const FingerprintObservations& observations,
                                      std::string_view path) {
  auto seen = observations.find(path);
  if (seen != observations.end() && seen->second.trusted) {
    fingerprints.insert_or_assign(std::string(path), seen->second.fingerprint);
    return;
  }
  // Found first and erased by iterator, since erasing by a string_view key needs C++23; an absent
  // path is no error.
  if (auto it = fingerprints.find(path); it != fingerprints.end()) fingerprints.erase(it);
}

FileFingerprintMap clone_file_fingerprint_map(const FileFingerprintMap& fingerprints) {
  return fingerprints;
}

}  // namespace qx::client
