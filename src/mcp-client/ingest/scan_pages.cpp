#include "mcp-client/ingest/scan_pages.hpp"

#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>
#include <utility>

#include "mcp-client/checkout/checkout_paths.hpp"
#include "mcp-client/ingest/file_classification.hpp"
#include "mcp-client/ingest/ingest_entries.hpp"
#include "mcp-client/state_file.hpp"
#include "mcp-types/digest/digest.hpp"
#include "mcp-types/files/upload_policy.hpp"
#include "mcp-types/runtime/parallel_chunks.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "mcp-types/walk/scan_walker.hpp"

namespace qx::client {

namespace fs = std::filesystem;
using types::ClientError;

namespace {

// A page holds up to every file of the checkout, so a candidate keeps
// only what cannot be derived: the path below the root on disk, once when
// it is also the key.
struct ScanCandidate {
  std::string relative;       // the key: lossy UTF-8, "/"-separated
  std::string raw_if_differs;  // the bytes on disk, when not the key
  // The walk's own stat of the file, which serves as the first stat.
  std::optional<LocalFileFingerprint> walked;

  std::string_view raw() const { return raw_if_differs.empty() ? relative : raw_if_differs; }
  // The final name, empty when not UTF-8.
  std::string_view name() const {
    const std::string_view bytes = raw();
    const std::string_view last = bytes.substr(bytes.rfind('/') + 1);
    return types::valid_utf8(last) ? last : std::string_view();
  }
};

std::string scan_relative_key(std::string_view raw) {
  std::string key = types::utf8_lossy(raw);
  std::replace(key.begin(), key.end(), '\\', '/');
  return key;
}

// The keys several files of the walk map to, sorted, and how many files
// that is.
struct SharedScanKeys {
  std::vector<std::string> keys;
  std::uint64_t files = 0;

  bool holds(std::string_view key) const {
    return !keys.empty() && std::binary_search(keys.begin(), keys.end(), key);
  }
};

// A key is lossy (a\b and a/b read alike, as do two names whose bytes
// are not UTF-8), and a path the service holds once cannot carry two
// files. Two files sharing a key means one of them has a key that is not
// its own path, so only such keys are kept whole; every file leaves the
// hash of its key. A false match of two hashes would only hold files back.
class ScanKeyCensus {
 public:
  void count(std::string_view key, bool lossy) {
    hashes_.push_back(std::hash<std::string_view>{}(key));
    if (lossy) lossy_.emplace_back(key);
  }

  SharedScanKeys shared() {
    SharedScanKeys out;
    if (lossy_.empty()) return out;
    std::sort(hashes_.begin(), hashes_.end());
    std::sort(lossy_.begin(), lossy_.end());
    lossy_.erase(std::unique(lossy_.begin(), lossy_.end()), lossy_.end());
    for (std::string& key : lossy_) {
      const auto [first, last] = std::equal_range(hashes_.begin(), hashes_.end(),
                                                  std::hash<std::string_view>{}(key));
      const auto files = static_cast<std::uint64_t>(last - first);
      if (files < 2) continue;
      out.files += files;
      out.keys.push_back(std::move(key));
    }
    return out;
  }

 private:
  std::vector<std::size_t> hashes_;
  std::vector<std::string> lossy_;
};

// The editors' places are looked up once for the walk, not at each entry,
// and its entries judged where they lie, below the root's real path, as the
// places are compared.
types::WalkKeep keep_walk_entry(const fs::path& root) {
  return [&judge = types::editor_state_judge(),
          judged = judged_root(root)](const types::WalkEntry& entry) {
    return !is_left_out_below_root(judge, judged, entry.relative, entry.name(),
                                   entry.kind == types::WalkEntryKind::Directory);
  };
}

// A folder below the root that is a known place under another name (a
// bind mount of the home folder, of /run, of an agent's state) is judged
// as that place: left out, by the one status the walk takes of it.
types::WalkEnter enter_walked_folder() {
  return [places = types::KnownPlaces::look_up(),
          broad_allowed = types::broad_roots_allowed()](const struct stat& folder) {
    return !places.leaves_out(static_cast<std::uint64_t>(folder.st_dev),
                              static_cast<std::uint64_t>(folder.st_ino), broad_allowed);
  };
}

void add_saturating(std::uint64_t& total, std::uint64_t amount) {
  total = amount > std::numeric_limits<std::uint64_t>::max() - total
              ? std::numeric_limits<std::uint64_t>::max()
              : total + amount;
}

// Enough files per thread to pay for starting it, and runs of neighbouring
// files so each thread's reader keeps its folder open.
constexpr std::size_t kParallelScanMinimum = 512;
constexpr std::size_t kScanChunk = 64;

std::size_t scan_threads(std::size_t asked, std::size_t files) {
  if (asked != 0) return asked;
  return files < kParallelScanMinimum ? 1 : types::bounded_thread_count();
}

enum class DeferredStat : std::uint8_t { Kept, OverCap, Gone };

struct DeferredLook {
  DeferredStat verdict = DeferredStat::Gone;
  std::optional<LocalFileFingerprint> fingerprint;
};

// What the walk would have made of a file it took no stat of: its own
// look (links not followed) gives the fingerprint; a file whose look fails
// is looked at once more through links, as the walk does, and passed by
// when that fails too.
DeferredLook take_deferred_stat(CheckoutReader& reader, const std::string& root_text,
                                std::string_view raw) {
  struct stat st {};
  errno = 0;
  if (reader.stat_entry(raw, st)) {
    // No longer a regular file: the walk would not have called it one.
    if (!S_ISREG(st.st_mode)) return {};
    if (static_cast<std::uint64_t>(st.st_size) > types::kCheckoutScanSizeCap) {
      return {DeferredStat::OverCap, std::nullopt};
    }
    return {DeferredStat::Kept, fingerprint_of_stat(st)};
  }
  const int failure = errno;
  std::string path = root_text == "/" ? std::string() : root_text;
  path.push_back('/');
  path.append(raw);
  spdlog::debug("Skipping unreadable file or directory while indexing {}: {}: {}", root_text,
                path, std::strerror(failure));
  if (::stat(path.c_str(), &st) != 0) return {};
  if (static_cast<std::uint64_t>(st.st_size) > types::kCheckoutScanSizeCap) {
    return {DeferredStat::OverCap, std::nullopt};
  }
  return {DeferredStat::Kept, std::nullopt};
}

// The stats a whole pass leaves the walk, taken behind it: the walk hands
// over runs of paths as it lists them, helper threads look at them while
// it goes on listing, and the walk's own thread joins in once it is done.
// The looks come back by the order they were handed over.
class DeferredStats {
 public:
  DeferredStats(fs::path root, std::size_t threads)
      : root_(std::move(root)), root_text_(root_.native()), helpers_(threads - 1) {}
  DeferredStats(const DeferredStats&) = delete;
  DeferredStats& operator=(const DeferredStats&) = delete;
  ~DeferredStats() { stop_helpers(); }

  void add(std::string_view raw) {
    filling_.raws.emplace_back(raw);
    if (filling_.raws.size() < kBatch) return;
    hand_over();
    // Started once there is enough work to pay for them.
    if (helpers_ > 0 && handed_ * kBatch >= kParallelScanMinimum) {
      start_helpers();
    }
  }

  // Once every look is in: `take()` yields them by the order of `add`.
  void finish() {
    if (!filling_.raws.empty()) hand_over();
    {
      const std::lock_guard lock(mutex_);
      closed_ = true;
    }
    more_.notify_all();
    work();
    stop_helpers();
    if (failure_) std::rethrow_exception(failure_);
  }

  // Each run is let go once taken.
  DeferredLook take() {
    while (taken_ == batches_[taken_batch_]->looks.size()) {
      batches_[taken_batch_++].reset();
      taken_ = 0;
    }
    return std::move(batches_[taken_batch_]->looks[taken_++]);
  }

 private:
  static constexpr std::size_t kBatch = kScanChunk;
  struct Batch {
    std::vector<std::string> raws;
    std::vector<DeferredLook> looks;
  };

  void hand_over() {
    auto batch = std::make_unique<Batch>(std::move(filling_));
    filling_ = {};
    filling_.raws.reserve(kBatch);
    {
      const std::lock_guard lock(mutex_);
      batches_.push_back(std::move(batch));
      ++handed_;
    }
    more_.notify_one();
  }

  // Takes runs until the walk is done and none is left.
  void work() {
    std::optional<CheckoutReader> reader;
    try {
      for (;;) {
        Batch* batch = nullptr;
        {
          std::unique_lock lock(mutex_);
          more_.wait(lock, [&] { return next_ < batches_.size() || closed_; });
          if (next_ == batches_.size()) return;
          batch = batches_[next_++].get();
        }
        if (!reader) reader.emplace(root_);
        batch->looks.reserve(batch->raws.size());
        for (const std::string& raw : batch->raws) {
          batch->looks.push_back(take_deferred_stat(*reader, root_text_, raw));
        }
        batch->raws = {};
      }
    } catch (...) {
      const std::lock_guard lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
      closed_ = true;
      next_ = batches_.size();
      more_.notify_all();
    }
  }

  void start_helpers() {
    threads_.reserve(helpers_);
    for (std::size_t i = 0; i < helpers_; ++i) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;  // fewer threads do the same work
      }
    }
    helpers_ = 0;
  }

  void stop_helpers() {
    {
      const std::lock_guard lock(mutex_);
      closed_ = true;
    }
    more_.notify_all();
    for (auto& thread : threads_) thread.join();
    threads_.clear();
  }

  fs::path root_;
  std::string root_text_;
  std::size_t helpers_;
  Batch filling_;
  std::size_t handed_ = 0;  // the walk's own count, read without the lock
  std::mutex mutex_;
  std::condition_variable more_;
  std::vector<std::unique_ptr<Batch>> batches_;
  std::size_t next_ = 0;
  bool closed_ = false;
  std::exception_ptr failure_;
  std::vector<std::thread> threads_;
  std::size_t taken_batch_ = 0;
  std::size_t taken_ = 0;
};

struct WalkResult {
  std::vector<ScanCandidate> candidates;
  std::vector<std::string> skipped_paths;
  // Every file of the checkout, the page's or not: a file past a full page
  // or before the position may share its key with one on the page.
  ScanKeyCensus keys;
  bool complete = true;
  bool page_full = false;
  bool root_listed = true;
  // The walk left the stats of the candidates without a fingerprint to
  // `stats`, which `take_deferred_stats` settles; each skipped path came
  // before the candidate at the same place of `skipped_before`.
  bool stats_deferred = false;
  std::unique_ptr<DeferredStats> stats;
  std::vector<std::size_t> skipped_before;
};

// `expected`: how many files the caller expects, such as the manifest's
// count; the list is sized for them once instead of growing by copies.
WalkResult walk_checkout(const fs::path& root, std::size_t limit, bool paging, bool allow_media,
                         const std::optional<std::string>& position, std::size_t threads,
                         std::size_t expected) {
  WalkResult result;
  result.candidates.reserve(std::min(limit, expected + expected / 16));
  types::WalkOptions options = types::checkout_scan_walk_options();
  options.keep = keep_walk_entry(root);
  options.enter = enter_walked_folder();
  if (threads != 0) options.stat_threads = threads;
  // A page decides by size which files it holds, so only a whole pass can
  // take the stats after the walk, shared by the scan's threads: the walk
  // lists folders on one thread, and most folders are too small to share
  // their own stats.
  result.stats_deferred = !paging;
  options.stat_listed_files = !result.stats_deferred;
  if (result.stats_deferred) {
    result.stats = std::make_unique<DeferredStats>(
        root, threads != 0 ? threads : types::bounded_thread_count());
  }
  const std::string root_text = root.native();
  types::WalkVisitor visitor;
  visitor.issue = [&](const types::WalkIssue& issue) {
    spdlog::debug("Skipping unreadable file or directory while indexing {}: {}: {}", root_text,
                  issue.path, issue.message);
  };
  const auto skip = [&](std::string relative) {
    if (result.stats_deferred) result.skipped_before.push_back(result.candidates.size());
    result.skipped_paths.push_back(std::move(relative));
  };
  visitor.entry = [&](const types::WalkEntry& entry) {
    if (entry.kind != types::WalkEntryKind::File) return types::WalkStep::Continue;
    std::string relative = scan_relative_key(entry.relative);
    result.keys.count(relative, relative != entry.relative);
    // The rest of the walk only counts keys, at the cost of its stats.
    if (result.page_full) return types::WalkStep::Continue;
    if (is_excluded_file_path(entry.relative, allow_media)) {
      skip(std::move(relative));
      return types::WalkStep::Continue;
    }
    if (result.stats_deferred && entry.status == nullptr) {
      result.stats->add(entry.relative);
      std::string raw = relative == entry.relative ? std::string() : entry.relative;
      result.candidates.push_back({std::move(relative), std::move(raw), std::nullopt});
      return types::WalkStep::Continue;
    }
    std::uint64_t size = entry.size;
    if (!entry.size_known) {
      // The listing called it a regular file but its metadata could not be
      // read then; one more look decides, and a failure passes it by.
      struct stat st {};
      if (::stat(entry.path.c_str(), &st) != 0) return types::WalkStep::Continue;
      size = static_cast<std::uint64_t>(st.st_size);
    }
    if (size > types::kCheckoutScanSizeCap) {
      skip(std::move(relative));
      return types::WalkStep::Continue;
    }
    if (position && !types::walk_order_less(*position, relative)) {
      return types::WalkStep::Continue;
    }
    if (paging && result.candidates.size() >= limit) {
      result.complete = false;
      result.page_full = true;
      return types::WalkStep::Continue;
    }
    std::optional<LocalFileFingerprint> walked;
    if (entry.status != nullptr) walked = fingerprint_of_stat(*entry.status);
    std::string raw = relative == entry.relative ? std::string() : entry.relative;
    result.candidates.push_back({std::move(relative), std::move(raw), walked});
    return types::WalkStep::Continue;
  };
  auto walked = types::walk_tree(root_text, options, visitor);
  if (!walked) {
    // A root that cannot be listed proves nothing about what it holds.
    spdlog::debug("Skipping unreadable file or directory while indexing {}: {}", root_text,
                  walked.error().message);
    result.root_listed = false;
  }
  return result;
}

// Once the deferred stats are in, the candidates and skipped paths are what
// the walk would have made of them, in its order.
void take_deferred_stats(WalkResult& walk) {
  if (!walk.stats_deferred) return;
  walk.stats->finish();
  std::vector<ScanCandidate>& candidates = walk.candidates;
  std::vector<std::string> listed_skipped = std::move(walk.skipped_paths);
  walk.skipped_paths.clear();
  walk.skipped_paths.reserve(listed_skipped.size());
  std::size_t next_skipped = 0;
  const auto skipped_up_to = [&](std::size_t place) {
    while (next_skipped < listed_skipped.size() && walk.skipped_before[next_skipped] <= place) {
      walk.skipped_paths.push_back(std::move(listed_skipped[next_skipped++]));
    }
  };
  std::size_t kept = 0;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    skipped_up_to(i);
    // A file of unknown type had its look in the walk.
    DeferredStat verdict = DeferredStat::Kept;
    if (!candidates[i].walked) {
      DeferredLook look = walk.stats->take();
      verdict = look.verdict;
      candidates[i].walked = look.fingerprint;
    }
    switch (verdict) {
      case DeferredStat::Kept:
        if (kept != i) candidates[kept] = std::move(candidates[i]);
        ++kept;
        break;
      case DeferredStat::OverCap:
        walk.skipped_paths.push_back(std::move(candidates[i].relative));
        break;
      case DeferredStat::Gone:
        break;
    }
  }
  skipped_up_to(candidates.size());
  candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(kept), candidates.end());
  walk.stats.reset();
  walk.skipped_before = {};
  walk.stats_deferred = false;
}

// The content comes from the caller, which may spill it.
UploadEntry scanned_entry(const ScanCandidate& file, const LocalFileFingerprint& fingerprint,
                          bool media) {
  UploadEntry entry;
  entry.path = file.relative;
  if (media) entry.content_type = media_content_type(file.name());
  entry.has_modified_time = true;
  entry.modified_seconds = fingerprint.modified_seconds;
  entry.modified_nanoseconds = fingerprint.modified_nanoseconds;
  return entry;
}

// A page's contents stay in memory up to the threshold; later ones go to
// the spill, made on first need, a lane for each scan thread. Each thread
// fills a range of its own through a buffer, in its own lane's file, so the
// threads neither wait on each other's writes nor make one call per file.
class PageSpill {
 public:
  PageSpill(std::uint64_t threshold, fs::path folder, std::size_t threads)
      : threshold_(threshold), folder_(std::move(folder)), ranges_(threads) {}

  // The slot when `content` went to the spill; its bytes are in the file
  // once `finish` succeeded. `wire_length`: its length as a JSON string.
  Result<std::optional<SpilledContent>, std::string> place(std::string_view content,
                                                           std::size_t wire_length,
                                                           std::size_t thread) {
    const std::uint64_t before = held_.fetch_add(content.size(), std::memory_order_relaxed);
    if (before + content.size() <= threshold_) return std::optional<SpilledContent>();
    ContentSpill* file = nullptr;
    {
      const std::lock_guard lock(mutex_);
      if (!file_ && !failure_) {
        auto made = ContentSpill::create(folder_, ranges_.size());
        if (made) {
          file_ = std::move(made).value();
        } else {
          failure_ = std::move(made).error();
        }
      }
      if (failure_) return qx::err(*failure_);
      file = file_.get();
    }
    // A large content is written from where it lies: copied into the
    // thread's range it would cost one more pass over its bytes, and a call
    // of its own is few beside them.
    if (content.size() >= kWrittenAlone) {
      const SpilledContent slot{file->reserve(content.size(), thread), content.size(), wire_length};
      if (auto written = file->write_at(slot.offset, content); !written) {
        return qx::err(std::move(written).error());
      }
      return std::optional<SpilledContent>(slot);
    }
    Range& range = ranges_[thread];
    if (range.bytes.size() + content.size() > range.capacity) {
      if (auto flushed = flush(range); !flushed) return qx::err(std::move(flushed).error());
      range.capacity = std::max<std::uint64_t>(kRange, content.size());
      range.base = file->reserve(range.capacity, thread);
    }
    // Measured where the bytes were at hand, so that compaction need not
    // read back the many that fit.
    const SpilledContent slot{range.base + range.bytes.size(), content.size(), wire_length};
    range.bytes.append(content);
    return std::optional<SpilledContent>(slot);
  }

  // Writes what the threads still hold; call once they are done.
  Result<void, std::string> finish() {
    for (Range& range : ranges_) {
      if (auto flushed = flush(range); !flushed) return flushed;
    }
    return {};
  }

  std::shared_ptr<ContentSpill> file() const { return file_; }

  // The first failure is the scan's.
  void fail(std::string cause) {
    const std::lock_guard lock(mutex_);
    if (!failure_) failure_ = std::move(cause);
  }
  std::optional<std::string> failure() const {
    const std::lock_guard lock(mutex_);
    return failure_;
  }

 private:
  static constexpr std::uint64_t kRange = 1'048'576;
  static constexpr std::uint64_t kWrittenAlone = kRange / 16;
  struct Range {
    std::uint64_t base = 0;
    std::uint64_t capacity = 0;
    std::string bytes;
  };

  Result<void, std::string> flush(Range& range) {
    if (range.bytes.empty()) return {};
    auto written = file_->write_at(range.base, range.bytes);
    range.bytes.clear();
    range.capacity = 0;
    return written;
  }

  std::uint64_t threshold_;
  fs::path folder_;
  std::atomic<std::uint64_t> held_{0};
  mutable std::mutex mutex_;
  std::shared_ptr<ContentSpill> file_;
  std::optional<std::string> failure_;
  std::vector<Range> ranges_;
};

struct PageRead {
  std::vector<std::string> page_paths;
  bool stable = true;
  std::optional<std::string> spill_failure;
};

enum class CandidateOutcome : std::uint8_t { Unstable, Reused, Entry, NotText, Refused };

// One candidate's share of the page, merged in page order afterwards. The
// observed fingerprint stays in the candidate: one result per file of the
// checkout is alive beside the loaded manifest, so it is kept small.
struct CandidateResult {
  CandidateOutcome outcome = CandidateOutcome::Unstable;
  bool read = false;
  bool trusted = false;
  std::uint64_t bytes = 0;
  // Boxed as the spill slot is: every file of the checkout has a result,
  // most of them on a re-run read nothing.
  std::unique_ptr<UploadEntry> entry;
  types::Sha256Digest content_hash{};
  // Boxed: most files are not spilled, and every file has a result.
  std::unique_ptr<SpilledContent> spilled;

  FingerprintObservation observation(const ScanCandidate& file) const {
    return {*file.walked, trusted};
  }
};

struct PageReadContext {
  const fs::path& root;
  bool allow_media;
  const HashManifestMaps* manifest;
  bool force_rehash;
  std::chrono::system_clock::time_point now;
  VolumeEligibility& volumes;
  PageSpill& spill;
};

// Leaves the first stat in `file.walked`, the observation's fingerprint.
CandidateResult examine_candidate(const PageReadContext& context, CheckoutReader& reader,
                                  ManifestCursor& cursor, ScanCandidate& file,
                                  std::size_t thread) {
  CandidateResult result;
  if (!file.walked) {
    struct stat first_stat {};
    if (reader.stat_entry(file.raw(), first_stat)) file.walked = fingerprint_of_stat(first_stat);
  }
  if (!file.walked) return result;
  const FingerprintObservation first = judge_file_fingerprint(
      *file.walked, [&] { return context.root / file.raw(); }, context.volumes, context.now);
  result.trusted = first.trusted;
  if (fingerprint_stat_clean(first, context.manifest, file.relative, context.force_rehash,
                             cursor)) {
    // Nothing is read, so the one stat is the observation.
    result.outcome = CandidateOutcome::Reused;
    return result;
  }
  // Media is only reached when allowed: the walk skipped it otherwise.
  struct stat opened {};
  bool refused = false;
  auto bytes = reader.read_regular(file.raw(), &opened, &refused);
  if (!bytes) {
    // Left out as a secret's name is, every time: not a change under the
    // scan, which would keep the scan from ever completing.
    if (refused) result.outcome = CandidateOutcome::Refused;
    return result;
  }
  result.read = true;
  result.bytes = bytes->size();
  struct stat second_stat {};
  const bool same_stat = fingerprint_of_stat(opened) == first.fingerprint &&
                         reader.stat_entry(file.raw(), second_stat) &&
                         fingerprint_of_stat(second_stat) == first.fingerprint;
  // Changed under the scan: nothing of it is kept, the counters stay.
  if (!same_stat) return result;
  UploadEntry entry;
  std::string content;
  std::size_t wire_length = 0;
  if (context.allow_media && has_media_extension(file.name())) {
    entry = scanned_entry(file, first.fingerprint, true);
    content = types::base64_standard(*bytes);
    wire_length = ingest_text_serialized_len(content);
  } else if (const auto text_length = ingest_utf8_text_serialized_len(*bytes)) {
    // One scan tells text and measures it for the upload.
    entry = scanned_entry(file, first.fingerprint, false);
    content = std::move(*bytes);
    wire_length = *text_length;
  } else {
    result.outcome = CandidateOutcome::NotText;
    return result;
  }
  bytes.reset();
  result.content_hash = types::sha256(content);
  auto placed = context.spill.place(content, wire_length, thread);
  if (!placed) {
    context.spill.fail(std::move(placed).error());
    return result;
  }
  if (*placed) {
    result.spilled = std::make_unique<SpilledContent>(**placed);
  } else {
    entry.content = std::move(content);
  }
  result.entry = std::make_unique<UploadEntry>(std::move(entry));
  result.outcome = CandidateOutcome::Entry;
  return result;
}

// The candidates' keys move into the page. Only a paged scan needs the
// page's paths afterwards; without paging the keys move into the
// observations instead of being copied there.
PageRead read_page(const fs::path& root, std::vector<ScanCandidate>& candidates, bool allow_media,
                   const HashManifestMaps* manifest, bool force_rehash,
                   const ScanEnvironment& environment, bool keep_page_paths, ScanPage& page) {
  std::vector<CandidateResult> results(candidates.size());
  const std::size_t threads = scan_threads(environment.threads, candidates.size());
  VolumeEligibility volumes(environment.volume_probe);
  PageSpill spill(environment.spill_threshold,
                  environment.spill_folder.empty() ? quorvelantrix_folder()
                                                   : environment.spill_folder,
                  threads);
  const PageReadContext context{root,    allow_media, manifest, force_rehash, environment.now,
                                volumes, spill};
  // Every file is reached through folders opened from the root's own path
  // without following a link, which proves it lies inside the root. A
  // reader keeps its last folder open, so each thread has its own.
  std::vector<std::optional<CheckoutReader>> readers(threads);
  std::vector<ManifestCursor> cursors(threads);
  types::run_in_chunks(candidates.size(), kScanChunk, threads,
                       [&](std::size_t begin, std::size_t end, std::size_t thread) {
                         auto& reader = readers[thread];
                         if (!reader) reader.emplace(root);
                         for (std::size_t i = begin; i < end; ++i) {
                           results[i] = examine_candidate(context, *reader, cursors[thread],
                                                          candidates[i], thread);
                         }
                         return true;
                       });

  PageRead read;
  if (auto finished = spill.finish(); !finished) spill.fail(std::move(finished).error());
  if (auto failure = spill.failure()) {
    read.spill_failure = std::move(failure);
    return read;
  }
  page.spilled.file = spill.file();
  // Sized once: a list grown entry by entry can hold twice the room it
  // needs, beside every result.
  const auto entry_count = static_cast<std::size_t>(
      std::count_if(results.begin(), results.end(), [](const CandidateResult& result) {
        return result.outcome == CandidateOutcome::Entry;
      }));
  page.entries.reserve(page.entries.size() + entry_count);
  page.content_hashes.reserve(page.content_hashes.size() + entry_count);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    CandidateResult& result = results[i];
    std::string& relative = candidates[i].relative;
    // Pages run mostly in byte order, so the map's end is nearly always
    // the place.
    auto observe = [&] {
      auto& observations = page.fingerprint_observations;
      const FingerprintObservation observed = result.observation(candidates[i]);
      if (keep_page_paths) {
        observations.insert_or_assign(observations.end(), relative, observed);
      } else {
        observations.insert_or_assign(observations.end(), std::move(relative), observed);
      }
    };
    if (result.read) {
      ++page.files_hashed;
      add_saturating(page.content_bytes_read, result.bytes);
    }
    switch (result.outcome) {
      case CandidateOutcome::Unstable:
        read.stable = false;
        continue;
      case CandidateOutcome::NotText:
      case CandidateOutcome::Refused:
        if (keep_page_paths) {
          page.skipped_paths.push_back(relative);
        } else {
          page.skipped_paths.push_back(std::move(relative));
        }
        break;
      case CandidateOutcome::Entry:
        if (result.spilled) page.spilled.set(page.entries.size(), *result.spilled);
        page.content_hashes.push_back(result.content_hash);
        page.entries.push_back(std::move(*result.entry));
        result.entry.reset();
        observe();
        break;
      case CandidateOutcome::Reused:
        ++page.metadata_reused_files;
        observe();
        break;
    }
    if (keep_page_paths) read.page_paths.push_back(std::move(relative));
  }
  return read;
}

// `expected`: the files the manifest knows, when it is already loaded.
Result<ScanPage, ClientError> scan_page(const fs::path& root, std::size_t page_size,
                                        bool allow_media, std::string_view cursor_key,
                                        std::size_t expected,
                                        const ScanManifestSource& manifest_source,
                                        bool force_rehash, const ScanEnvironment& environment) {
  struct stat root_stat {};
  if (::stat(root.c_str(), &root_stat) != 0) {
    return qx::err(ClientError::Validation{"Path does not exist: " + root.string()});
  }
  const std::size_t limit = page_size == 0 ? 1 : page_size;
  const bool paging = page_size != kScanWithoutPaging;
  const auto cursor_path = scan_cursor_path(root, cursor_key);
  std::optional<ScanCursorState> cursor;
  if (paging && cursor_path) cursor = read_scan_cursor(*cursor_path);
  const std::optional<std::string> position =
      cursor ? std::optional<std::string>(cursor->cursor) : std::nullopt;
  const bool resume_valid = cursor ? cursor->valid : true;
  const bool fresh_pass = !cursor || !paging;

  WalkResult walk =
      walk_checkout(root, limit, paging, allow_media, position, environment.threads, expected);
  take_deferred_stats(walk);
  // Growth can leave up to half the list unused, and it stays alive
  // through the whole read.
  if (walk.candidates.capacity() - walk.candidates.size() > walk.candidates.size() / 8) {
    walk.candidates.shrink_to_fit();
  }
  const auto walk_order = [](const ScanCandidate& a, const ScanCandidate& b) {
    return types::walk_order_less(a.raw(), b.raw());
  };
  // The sorted walk already yields this order; sorting moves every string.
  if (!std::is_sorted(walk.candidates.begin(), walk.candidates.end(), walk_order)) {
    std::stable_sort(walk.candidates.begin(), walk.candidates.end(), walk_order);
  }
  const std::optional<std::string> next_position =
      walk.candidates.empty() ? std::nullopt
                              : std::optional<std::string>(walk.candidates.back().relative);
  // Left out after the position is taken, so that a page of them alone
  // still moves the cursor on.
  const SharedScanKeys shared = walk.keys.shared();
  if (!shared.keys.empty()) {
    std::erase_if(walk.candidates,
                  [&](const ScanCandidate& file) { return shared.holds(file.relative); });
    std::erase_if(walk.skipped_paths, [&](const std::string& path) { return shared.holds(path); });
    walk.skipped_paths.insert(walk.skipped_paths.end(), shared.keys.begin(), shared.keys.end());
  }
  std::error_code ec;
  const auto canonical_root = fs::canonical(root, ec);
  if (ec) {
    return qx::err(ClientError::Validation{"Cannot resolve ingest root " + root.string() +
                                           " during scan: " + ec.message()});
  }

  ScanPage page;
  page.skipped_paths = std::move(walk.skipped_paths);
  page.shared_key_files = shared.files;
  PageRead read = read_page(root, walk.candidates, allow_media, manifest_source(), force_rehash,
                            environment, paging, page);
  walk.candidates = {};
  if (read.spill_failure) {
    return qx::err(ClientError::Io(std::make_error_code(std::errc::io_error), *read.spill_failure));
  }
  const bool stable = read.stable && walk.root_listed;

  if (!cursor_path) {
    page.cursor_update = ScanCursorKeep{};
    if (!paging) {
      page.scan_complete = stable;
    } else if (walk.complete && stable) {
      page.seen_paths = SeenPaths(read.page_paths.begin(), read.page_paths.end());
      page.scan_complete = true;
    }
    return page;
  }
  const std::string cursor_file = cursor_path->string();
  const std::string seen_file = seen_list_path(*cursor_path).string();
  if (!paging) {
    page.cursor_update = ScanCursorClear{cursor_file, seen_file};
    page.scan_complete = stable;
    return page;
  }
  if (!walk.complete) {
    page.cursor_update = ScanCursorSet{cursor_file,           seen_file,
                                       next_position.value_or(std::string()),
                                       std::move(read.page_paths), resume_valid && stable,
                                       fresh_pass};
    return page;
  }
  page.cursor_update = ScanCursorClear{cursor_file, seen_file};
  std::optional<SeenPaths> seen =
      fresh_pass ? std::optional<SeenPaths>(SeenPaths{}) : read_seen_paths(seen_file);
  if (seen && resume_valid && stable) {
    seen->insert(read.page_paths.begin(), read.page_paths.end());
    page.seen_paths = std::move(seen);
    page.scan_complete = true;
  }
  return page;
}

}  // namespace

Result<ScanPage, ClientError> scan_checkout_page(const fs::path& root, std::size_t page_size,
                                                 bool allow_media, std::string_view cursor_key,
                                                 const HashManifestMaps* manifest,
                                                 bool force_rehash,
                                                 const ScanEnvironment& environment) {
  return scan_page(root, page_size, allow_media, cursor_key,
                   manifest != nullptr ? manifest->fingerprints.size() : 0,
                   [manifest] { return manifest; }, force_rehash, environment);
}

Result<ScanPage, ClientError> scan_checkout_page(const fs::path& root, std::size_t page_size,
                                                 bool allow_media, std::string_view cursor_key,
                                                 const ScanManifestSource& manifest,
                                                 bool force_rehash,
                                                 const ScanEnvironment& environment) {
  return scan_page(root, page_size, allow_media, cursor_key, 0, manifest, force_rehash,
                   environment);
}

}  // namespace qx::client
