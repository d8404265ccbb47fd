// Stat fingerprints of checkout files and the racy-clean rule that decides
// when one may stand in for reading the file: both of its times at least
// two seconds old when it is examined, on a volume whose times we trust.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-types/json/json_record.hpp"

struct stat;

namespace qx::client {

// The rule the stored fingerprints were taken under; a manifest naming
// another one loses its fingerprints on load.
inline constexpr std::string_view kFingerprintSemantics = "unix-stat-racy-clean-v1";

// A file's metadata as a stat that follows links reports it.
struct LocalFileFingerprint {
  std::uint64_t size = 0;
  std::int64_t modified_seconds = 0;
  std::int64_t modified_nanoseconds = 0;
  std::int64_t changed_seconds = 0;  // status change time
  std::int64_t changed_nanoseconds = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t mode = 0;  // type and permission bits

  friend bool operator==(const LocalFileFingerprint&, const LocalFileFingerprint&) = default;
};
const types::json::Record& describe(const LocalFileFingerprint*);

// Checkout-relative path to fingerprint.
using FileFingerprintMap = std::map<std::string, LocalFileFingerprint, std::less<>>;

// What a scan saw of one stable regular file.
struct FingerprintObservation {
  LocalFileFingerprint fingerprint;
  bool trusted = false;  // may be recorded and reused

  friend bool operator==(const FingerprintObservation&, const FingerprintObservation&) = default;
};
using FingerprintObservations = std::map<std::string, FingerprintObservation, std::less<>>;

// None for anything but a regular file (links followed) and on failure.
std::optional<LocalFileFingerprint> stat_file_fingerprint(const std::filesystem::path& file);
// The same of a stat already taken.
std::optional<LocalFileFingerprint> fingerprint_of_stat(const struct stat& st);

// Two seconds before `now`; none when `now` is less than that after the
// epoch.
struct RacyCleanCutoff {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
};
std::optional<RacyCleanCutoff> racy_clean_cutoff(std::chrono::system_clock::time_point now);

// The time checks of the rule: a cutoff, no time before the epoch, sane
// nanoseconds, and both times at or before the cutoff.
bool fingerprint_times_settled(const LocalFileFingerprint& fingerprint,
                               const std::optional<RacyCleanCutoff>& cutoff);

// Whether stat times on the file's volume can be trusted: the local Linux
// file systems whose times move on every change qualify (ext2/3/4, xfs,
// btrfs, tmpfs), network and foreign ones do not. A failed query answers
// false.
bool volume_stat_times_trusted(const std::filesystem::path& path);

// The volume answer per device number for the length of one walk (or one
// check), so that the volume query stays out of the per-file path. Threads
// of one walk may share it; each device is still asked about once.
class VolumeEligibility {
 public:
  using Probe = std::function<bool(const std::filesystem::path&)>;
  explicit VolumeEligibility(Probe probe = &volume_stat_times_trusted) : probe_(std::move(probe)) {}
  bool eligible(std::uint64_t device, const std::filesystem::path& path);
  // The same, with the path made only when the device is new.
  bool eligible(std::uint64_t device, const std::function<std::filesystem::path()>& path);

 private:
  Probe probe_;
  std::mutex mu_;
  std::map<std::uint64_t, bool> known_;
};

// Stats the file and judges the fingerprint by the rule; the volume is asked
// only when the times pass. None for anything but a regular file.
std::optional<FingerprintObservation> observe_file_fingerprint(
    const std::filesystem::path& file, VolumeEligibility& volumes,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The rule applied to a fingerprint already taken of `file`.
FingerprintObservation judge_file_fingerprint(const LocalFileFingerprint& fingerprint,
                                              const std::filesystem::path& file,
                                              VolumeEligibility& volumes,
                                              std::chrono::system_clock::time_point now);
// The same, with the file's path made only when the volume is asked.
FingerprintObservation judge_file_fingerprint(
    const LocalFileFingerprint& fingerprint, const std::function<std::filesystem::path()>& file,
    VolumeEligibility& volumes, std::chrono::system_clock::time_point now);

// After the read (or the decision not to read), the second stat: the
// observation of that stat when nothing changed since the first, none when
// the file moved under the scan.
std::optional<FingerprintObservation> confirm_file_fingerprint(
    const std::filesystem::path& file, const FingerprintObservation& first);

// A trusted observation of the path is recorded in `fingerprints`; anything
// else removes the path from it.
void record_or_clear_file_fingerprint(FileFingerprintMap& fingerprints,
                                      const FingerprintObservations& observations,
                                      std::string_view path);

FileFingerprintMap clone_file_fingerprint_map(const FileFingerprintMap& fingerprints);

}  // namespace qx::client
