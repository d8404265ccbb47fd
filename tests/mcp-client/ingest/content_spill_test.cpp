// Contents spilled to disk during a large scan: the spill file itself (no
// name, owner only, gone with its last holder, exact bytes under many
// writers) and a page scanned under a low threshold, which must give the
// same hashes, compaction and upload batches as one held in memory.
#include "mcp-client/ingest/content_spill.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "mcp-client/calls/ingest_scan.hpp"
#include "mcp-client/calls/ingest_upload.hpp"
#include "mcp-client/ingest/ingest_entries.hpp"
#include "mcp-client/ingest/scan_pages.hpp"
#include "mcp-client/state_home.hpp"
#include "mcp-types/digest/digest.hpp"

namespace qx::client {
namespace {

namespace fs = std::filesystem;

// Descriptors of this process open on an unlinked file below `folder`.
std::vector<int> unlinked_files_below(const fs::path& folder) {
  std::vector<int> fds;
  for (const auto& item : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = fs::read_symlink(item.path(), ec).string();
    if (ec || !target.starts_with(folder.string() + "/") || !target.ends_with(" (deleted)")) {
      continue;
    }
    fds.push_back(std::stoi(item.path().filename().string()));
  }
  return fds;
}

// A client these tests never let send anything.
McpClient unused_client() {
  types::ClientConfig config;
  config.base_url = "http://127.0.0.1:1";
  config.api_key = "test-key";
  return new_mcp_client(std::move(config), {}).value();
}

class ContentSpillFile : public qx::testing::StateHome {};

// One file shared by every writer, and a lane of its own for each: the
// same bytes come back, and every lane is a file nobody can open by name.
TEST_F(ContentSpillFile, ManyWritersReadBackExactlyFromFilesWithoutAName) {
  constexpr int kWriters = 4;
  for (const std::size_t lanes : {std::size_t{1}, std::size_t{kWriters}}) {
    SCOPED_TRACE(lanes);
    auto made = ContentSpill::create(folder(), lanes);
    ASSERT_TRUE(made.ok()) << made.error();
    std::shared_ptr<ContentSpill> spill = std::move(made).value();

    constexpr int kEach = 200;
    std::vector<std::vector<std::pair<std::string, SpilledContent>>> written(kWriters);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&, w] {
        for (int i = 0; i < kEach; ++i) {
          // Lengths vary, and some are empty.
          std::string text(static_cast<std::size_t>((i * 37 + w) % 300),
                           static_cast<char>('a' + w));
          text += std::to_string(i);
          const SpilledContent slot{
              spill->reserve(text.size(), static_cast<std::size_t>(w) % lanes), text.size()};
          if (spill->write_at(slot.offset, text).ok()) {
            written[w].emplace_back(std::move(text), slot);
          }
        }
      });
    }
    for (auto& t : writers) t.join();
    const auto appended = spill->append("after the writers", lanes - 1);
    ASSERT_TRUE(appended.ok()) << appended.error();
    for (const auto& run : written) {
      ASSERT_EQ(run.size(), static_cast<std::size_t>(kEach));
      for (const auto& [text, slot] : run) {
        auto back = spill->read(slot);
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(*back, text);
      }
    }
    EXPECT_EQ(spill->read(*appended).value_or("unreadable"), "after the writers");

    EXPECT_TRUE(fs::is_empty(folder()));
    const std::vector<int> open = unlinked_files_below(folder());
    ASSERT_EQ(open.size(), lanes);
    for (const int fd : open) {
      struct stat st {};
      ASSERT_EQ(::fstat(fd, &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      EXPECT_EQ(st.st_nlink, 0u);
    }
    spill.reset();
    EXPECT_TRUE(unlinked_files_below(folder()).empty());
  }
}

TEST_F(ContentSpillFile, AFolderThatCannotBeMadeFailsWithItsCause) {
  write_file(home / "plain", "a file where a folder should be");
  auto made = ContentSpill::create(home / "plain" / "spill");
  ASSERT_FALSE(made.ok());
  EXPECT_TRUE(made.error().starts_with("Cannot keep scanned file contents in " +
                                       (home / "plain" / "spill").string() + ": "))
      << made.error();
}

// Records each batch handed to the uploader, as sent.
class BatchRecorder final : public IngestBatchUploader {
 public:
  mutable std::vector<std::vector<std::string>> batches;

  Result<std::vector<FileIngestAcceptance>, types::ClientError> upload_ingest_batches(
      const McpClient&, const IngestUpload& upload) const override {
    std::vector<std::string> batch;
    FileIngestAcceptance accepted;
    for (const auto& entry : upload.files) {
      batch.push_back(entry->dump());
      accepted.submitted_paths.push_back(entry->at("path").get<std::string>());
    }
    accepted.committed = true;
    accepted.files_indexed = batch.size();
    batches.push_back(std::move(batch));
    return std::vector<FileIngestAcceptance>{accepted};
  }
};

class SpilledPage : public qx::testing::StateHome {
 protected:
  SpilledPage() {
    root = home / "checkout";
    // Sizes that cut batches by bytes as well as by count, characters that
    // are escaped on the wire, and a file only compaction can send.
    for (int i = 0; i < 700; ++i) {
      const std::size_t size = static_cast<std::size_t>(i % 9 == 0 ? 90'000 : 40 + i * 13 % 700);
      write_file(root / ("pkg" + std::to_string(i % 7)) / ("f" + std::to_string(i) + ".ts"),
                 std::string(size, static_cast<char>('a' + i % 26)) + "\n\t\"q\" é\n");
    }
    std::string large;
    for (int line = 0; large.size() < 1'500'000; ++line) {
      // Long lines: each line feed takes two bytes on the wire.
      large +=
          "export function f" + std::to_string(line) + "() {}\n" + std::string(3'000, 'x') + "\n";
    }
    write_file(root / "large.ts", large);
  }

  ScanPage scan(std::uint64_t threshold, const fs::path& spill_folder = {}) const {
    ScanEnvironment environment;
    // An hour on, every file is settled, so two scans seconds apart record
    // the same fingerprints however slowly the files were written.
    environment.now = std::chrono::system_clock::now() + std::chrono::hours(1);
    environment.threads = 4;
    environment.spill_threshold = threshold;
    environment.spill_folder = spill_folder;
    auto page =
        scan_checkout_page(root, kScanWithoutPaging, false, "spill", nullptr, false, environment);
    EXPECT_TRUE(page.ok()) << (page ? "" : types::to_string(page.error()));
    return page ? std::move(*page) : ScanPage{};
  }

  static std::vector<std::string> materialised(const IngestChangeSet& set) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < set.kept_entries.size(); ++i) {
      auto entry = set.kept_spilled.materialise(set.kept_entries[i], i);
      out.push_back(entry ? entry->get().dump() : "unreadable: " + entry.error());
    }
    return out;
  }

  std::vector<std::vector<std::string>> upload(const IngestChangeSet& set) const {
    BatchRecorder recorder;
    const McpClient client = unused_client();
    const IngestChangeUpload upload{
        .settings = {}, .entries = set.kept_entries, .spilled = &set.kept_spilled};
    const IngestUploadTally tally = upload_change_set(client, upload, recorder);
    EXPECT_EQ(tally.upload_failures, 0u);
    return recorder.batches;
  }

  fs::path root;
};

TEST_F(SpilledPage, GivesTheHashesCompactionAndBatchesOfAPageInMemory) {
  ScanPage held = scan(std::numeric_limits<std::uint64_t>::max());
  ScanPage spilled = scan(100'000);
  EXPECT_FALSE(held.spilled.any());
  ASSERT_TRUE(spilled.spilled.any());
  // Past the threshold the entries hold no content of their own.
  std::size_t without_content = 0;
  for (std::size_t i = 0; i < spilled.entries.size(); ++i) {
    if (spilled.spilled.slot(i)) {
      EXPECT_TRUE(spilled.entries[i].content.empty()) << spilled.entries[i].path;
      ++without_content;
    }
  }
  EXPECT_GT(without_content, 600u);
  ASSERT_EQ(spilled.entries.size(), held.entries.size());

  const IngestChangeSet from_memory = build_ingest_change_set(held, {}, {}, false, true);
  const IngestChangeSet from_spill = build_ingest_change_set(spilled, {}, {}, false, true);
  ASSERT_FALSE(from_spill.spill_failure);
  EXPECT_EQ(from_spill.manifest_changes, from_memory.manifest_changes);
  EXPECT_FALSE(from_spill.manifest_changes.written.hashes.empty());
  EXPECT_EQ(from_memory.compacted, 1u);
  EXPECT_EQ(from_spill.compacted, from_memory.compacted);
  EXPECT_EQ(from_spill.deferred_paths, from_memory.deferred_paths);
  EXPECT_EQ(from_spill.unchanged, from_memory.unchanged);
  EXPECT_EQ(materialised(from_spill), materialised(from_memory));
  // The compacted copy joins the spilled contents instead of being held.
  const auto held_content = [](const IngestChangeSet& set, std::string_view path) {
    for (std::size_t i = 0; i < set.kept_entries.size(); ++i) {
      // Its storage, not only its text: a copy emptied in place is held still.
      if (set.kept_entries[i].path == path) {
        return set.kept_entries[i].content.capacity() >= kIngestEntryLimit / 2;
      }
    }
    ADD_FAILURE() << path << " is not kept";
    return false;
  };
  EXPECT_FALSE(held_content(from_spill, "large.ts"));
  EXPECT_TRUE(held_content(from_memory, "large.ts"));
  for (const auto& entry : materialised(from_spill)) {
    EXPECT_LE(entry.size(), kIngestEntryLimit);
  }

  const auto batches = upload(from_spill);
  // Cut by bytes as well as by count.
  EXPECT_TRUE(std::any_of(batches.begin(), batches.end(),
                          [](const auto& batch) { return batch.size() < kIngestBatchMaxFiles; }));
  EXPECT_GT(batches.size(), 30u);
  EXPECT_EQ(batches, upload(from_memory));
}

// The scan hashes each content on its threads, the files' own bytes; the
// change set takes those hashes as reading each content back would give.
TEST_F(SpilledPage, EachContentIsHashedAsTheScanReadsIt) {
  for (const std::uint64_t threshold : {std::uint64_t{0}, std::uint64_t{100'000}}) {
    ScanPage hashed = scan(threshold);
    ASSERT_EQ(hashed.content_hashes.size(), hashed.entries.size());
    for (std::size_t i = 0; i < hashed.entries.size(); ++i) {
      const std::string& path = hashed.entries[i].path;
      std::ifstream in(root / path, std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      const types::Sha256Digest& digest = hashed.content_hashes[i];
      ASSERT_EQ(types::hex_lower(digest.data(), digest.size()), types::sha256_hex(bytes.str()))
          << path;
    }
    const std::size_t files = hashed.entries.size();
    ScanPage unhashed = scan(threshold);
    unhashed.content_hashes.clear();
    const IngestChangeSet from_scan = build_ingest_change_set(hashed, {}, {}, false, true);
    const IngestChangeSet read_back = build_ingest_change_set(unhashed, {}, {}, false, true);
    ASSERT_FALSE(from_scan.spill_failure);
    EXPECT_EQ(from_scan.manifest_changes, read_back.manifest_changes);
    EXPECT_EQ(from_scan.manifest_changes.written.hashes.size(), files);
    EXPECT_EQ(materialised(from_scan), materialised(read_back));
  }
}

TEST_F(SpilledPage, AContentThatCannotBeSpilledFailsTheScan) {
  write_file(home / "plain", "a file where a folder should be");
  ScanEnvironment environment;
  environment.spill_threshold = 0;
  environment.spill_folder = home / "plain" / "spill";
  auto page =
      scan_checkout_page(root, kScanWithoutPaging, false, "spill", nullptr, false, environment);
  ASSERT_FALSE(page.ok());
  const std::string text = types::to_string(page.error());
  EXPECT_NE(
      text.find("Cannot keep scanned file contents in " + (home / "plain" / "spill").string()),
      std::string::npos)
      << text;
}

}  // namespace
}  // namespace qx::client
