// The per-file work of a scan and the unchanged-checkout check run on a few
// threads for large pages. The page a threaded scan returns must be the one
// a single thread returns, entry for entry and in the same order, and the
// check must still fail on one bad file among many.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "mcp-client/ingest/ingest_commit.hpp"
#include "mcp-client/ingest/scan_pages.hpp"
#include "mcp-client/state_home.hpp"
#include "mcp-types/digest/digest.hpp"

namespace qx::client {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

constexpr std::string_view kThreadsScanKey = "project:workspace:threads";

// Folders of text files with the things a scan treats apart: ignore files,
// names it prunes or skips, links, content that is not text, a file over
// the size cap, names that sort differently by component than by bytes.
void generate_tree(const fs::path& root) {
  auto put = [&](const fs::path& relative, const std::string& content) {
    fs::create_directories((root / relative).parent_path());
    std::ofstream(root / relative, std::ios::binary) << content;
  };
  for (int d = 0; d < 12; ++d) {
    const std::string folder = "pkg" + std::to_string(d);
    // More files in a folder than the walk stats on one thread.
    for (int f = 0; f < 150; ++f) {
      put(folder + "/mod/file" + std::to_string(f) + ".rs", "fn f" + std::to_string(f) + "() {}\n");
    }
    put(folder + "-notes.md", "notes");
    put(folder + "/build.log", "ignored by .gitignore");
    put(folder + "/secret.gen", "ignored by .contextignore");
    put(folder + "/.env", "SKIPPED=by-name");
    put(folder + "/blob.bin", std::string("\xff\xfe\x00text", 7));
    fs::create_symlink("mod/file0.rs", root / folder / "alias.rs");
  }
  put(".gitignore", "*.log\n");
  put("pkg3/.contextignore", "*.gen\n");
  put("node_modules/dep/index.js", "pruned");
  put("big.txt", std::string(5'242'881, 'b'));
  fs::create_directory_symlink(root / "pkg1", root / "linked-folder");
}

class ScanThreads : public qx::testing::StateHome {
 protected:
  ScanThreads() {
    root = home / "checkout";
    generate_tree(root);
  }
  ScanPage scan(std::size_t threads, std::size_t page_size, const HashManifestMaps* manifest,
                std::atomic<int>* asked = nullptr) const {
    ScanEnvironment environment;
    environment.now = system_clock::now() + std::chrono::hours(1);
    environment.volume_probe = [asked](const fs::path&) {
      if (asked != nullptr) ++*asked;
      return true;
    };
    environment.threads = threads;
    auto page = scan_checkout_page(root, page_size, false, kThreadsScanKey, manifest,
                                   manifest == nullptr, environment);
    EXPECT_TRUE(page.ok());
    return page ? std::move(*page) : ScanPage{};
  }

  fs::path root;
};

std::vector<std::string> dumped_entries(const ScanPage& page) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < page.entries.size(); ++i) {
    auto sent = page.spilled.materialise(page.entries[i], i);
    out.push_back(sent ? sent->get().dump() : "unreadable: " + sent.error());
  }
  return out;
}

void expect_same_page(const ScanPage& one, const ScanPage& many) {
  EXPECT_EQ(dumped_entries(one), dumped_entries(many));
  EXPECT_EQ(one.skipped_paths, many.skipped_paths);
  EXPECT_EQ(one.cursor_update, many.cursor_update);
  EXPECT_EQ(one.fingerprint_observations, many.fingerprint_observations);
  EXPECT_EQ(one.files_hashed, many.files_hashed);
  EXPECT_EQ(one.content_bytes_read, many.content_bytes_read);
  EXPECT_EQ(one.metadata_reused_files, many.metadata_reused_files);
  EXPECT_EQ(one.seen_paths, many.seen_paths);
  EXPECT_EQ(one.scan_complete, many.scan_complete);
}

TEST_F(ScanThreads, ThreadedPagesEqualSingleThreadedOnes) {
  const ScanPage whole = scan(1, kScanWithoutPaging, nullptr);
  ASSERT_GT(whole.entries.size(), 1800u);
  ASSERT_TRUE(whole.scan_complete);
  expect_same_page(whole, scan(4, kScanWithoutPaging, nullptr));

  // A page ending inside a folder, and the cursor it leaves.
  expect_same_page(scan(1, 1000, nullptr), scan(3, 1000, nullptr));

  // The whole pass takes its stats behind the walk, a page within it.
  const ScanPage paged = scan(4, 100'000, nullptr);
  EXPECT_EQ(dumped_entries(whole), dumped_entries(paged));
  EXPECT_EQ(whole.skipped_paths, paged.skipped_paths);
  EXPECT_EQ(whole.fingerprint_observations, paged.fingerprint_observations);

  // Half the files recorded: those are reused unread, the rest read.
  HashManifestMaps manifest;
  bool record = true;
  for (const auto& [path, observation] : whole.fingerprint_observations) {
    record = !record;
    if (!record) continue;
    manifest.hashes.emplace(path, types::sha256_hex(path));
    manifest.fingerprints.emplace(path, observation.fingerprint);
  }
  std::atomic<int> asked = 0;
  const ScanPage reused_one = scan(1, kScanWithoutPaging, &manifest);
  const ScanPage reused_many = scan(4, kScanWithoutPaging, &manifest, &asked);
  EXPECT_EQ(reused_many.metadata_reused_files, manifest.hashes.size());
  expect_same_page(reused_one, reused_many);
  EXPECT_EQ(asked.load(), 1);  // one device, one question across threads
}

TEST_F(ScanThreads, FileChangingUnderAThreadedScanIsWithdrawn) {
  const fs::path growing = root / "pkg5" / "mod" / "growing.txt";
  std::ofstream(growing, std::ios::binary) << std::string(4 << 20, 'x');
  const ScanPage before = scan(1, kScanWithoutPaging, nullptr);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    std::ofstream out(growing, std::ios::binary | std::ios::app);
    while (!stop) {
      out << 'y';
      out.flush();
    }
  });
  const ScanPage page = scan(4, kScanWithoutPaging, nullptr);
  stop = true;
  writer.join();
  EXPECT_FALSE(page.scan_complete);
  EXPECT_FALSE(page.fingerprint_observations.contains("pkg5/mod/growing.txt"));
  // Everything else is as a quiet scan found it.
  FingerprintObservations others = before.fingerprint_observations;
  others.erase("pkg5/mod/growing.txt");
  EXPECT_EQ(page.fingerprint_observations, others);
  EXPECT_EQ(page.entries.size() + 1, before.entries.size());
}

TEST_F(ScanThreads, ThreadedCheckFailsOnOneChangedFileAmongMany) {
  const ScanPage page = scan(1, kScanWithoutPaging, nullptr);
  const FingerprintObservations& seen = page.fingerprint_observations;
  ASSERT_GT(seen.size(), 1500u);
  std::atomic<int> asked = 0;
  auto clean = [&](const FingerprintObservations& observations,
                   const std::set<std::string, std::less<>>& read = {}) {
    return observed_fingerprints_still_clean(root, read, observations,
                                             system_clock::now() + std::chrono::hours(1),
                                             [&](const fs::path&) {
                                               ++asked;
                                               return true;
                                             });
  };
  EXPECT_TRUE(clean(seen));
  EXPECT_EQ(asked.load(), 1);

  // One file deep in the list changed after the scan.
  const std::string late = "pkg9/mod/file57.rs";
  ASSERT_TRUE(seen.contains(late));
  std::ofstream(root / late, std::ios::app) << "// edited\n";
  EXPECT_FALSE(clean(seen));
  EXPECT_TRUE(clean(seen, {late}));  // read by the pass, so not examined

  // A folder swapped for a link to an identical copy of it.
  fs::rename(root / "pkg2", root / "pkg2-moved");
  fs::create_directory_symlink(root / "pkg2-moved", root / "pkg2");
  EXPECT_FALSE(clean(seen, {late}));
}

TEST_F(ScanThreads, EarlyCheckAnswersAsTheCheckInPlaceOrStopsWhenDropped) {
  const ScanPage page = scan(1, kScanWithoutPaging, nullptr);
  const FingerprintObservations& seen = page.fingerprint_observations;
  ASSERT_GT(seen.size(), 1500u);
  const auto settled = system_clock::now() + std::chrono::hours(1);
  auto early = [&](std::set<std::string, std::less<>> read = {}) {
    return std::make_unique<FingerprintRecheck>(root, std::move(read), seen, settled,
                                                [](const fs::path&) { return true; });
  };
  auto quiet = early();
  EXPECT_TRUE(quiet->clean());
  EXPECT_TRUE(quiet->clean());  // asked again, answered from the first check

  const std::string late = "pkg9/mod/file57.rs";
  ASSERT_TRUE(seen.contains(late));
  std::ofstream(root / late, std::ios::app) << "// edited\n";
  EXPECT_FALSE(early()->clean());
  EXPECT_TRUE(early({late})->clean());

  // Dropped while its threads still stat: the destructor stops and joins
  // them before `seen` can go.
  for (int i = 0; i < 8; ++i) (void)early();
}

}  // namespace
}  // namespace qx::client
