// Checkout scan pages on real trees below a temporary HOME: walk order and
// paging across runs through the cursor files, what is skipped, pruned or
// uploaded and in which form, reuse by fingerprint, and pages that cannot
// prove a complete pass.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "mcp-client/ingest/scan_pages.hpp"
#include "mcp-client/state_home.hpp"
#include "mcp-types/digest/digest.hpp"
#include "mcp-types/process/process.hpp"

namespace qx::client {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

// Shared by `scan` and `cursor_file`, so a test can plant or inspect the very file that the scan
// will use.
constexpr std::string_view kScanKey = "project:workspace:non-git";

// Keeps the order of the page, which the tests compare as the walk order.
std::vector<std::string> entry_paths(const ScanPage& page) {
  std::vector<std::string> out;
  for (const auto& entry : page.entries) out.push_back(entry.path);
  return out;
}

// The entry as it is sent; the page holds its content in memory.
std::optional<nlohmann::json> entry_for(const ScanPage& page, std::string_view path) {
  for (const auto& entry : page.entries) {
    if (entry.path == path) return entry.with_content(entry.content).get();
  }
  return std::nullopt;
}

class ScanPages : public qx::testing::StateHome {
 protected:
  ScanPages() {
    root = home / "checkout";
    fs::create_directories(root);
  }
  void files(std::initializer_list<std::pair<const char*, std::string>> list) const {
    for (const auto& [path, content] : list) write_file(root / path, content);
  }
  // By default there is no manifest and the volume is not trusted, so files are read rather than
  // reused. The scan only returns its cursor update; a test that wants the next scan to resume has
  // to apply it.
  ScanPage scan(std::size_t page_size, bool allow_media = false,
                const HashManifestMaps* manifest = nullptr, bool force = false,
                bool trusted_volume = false) const {
    ScanEnvironment environment;
    // An hour on, every file is settled by the racy-clean rule.
    environment.now = system_clock::now() + std::chrono::hours(1);
    // A fixed answer keeps the result independent of the file system on which the tests run.
    environment.volume_probe = [trusted_volume](const fs::path&) { return trusted_volume; };
    auto page = scan_checkout_page(root, page_size, allow_media, kScanKey, manifest, force, environment);
    EXPECT_TRUE(page.ok()) << (page ? "" : types::to_string(page.error()));
    // A failed scan is recorded above and then gives an empty page, so the calling test runs on
    // and its own checks fail too.
    return page ? std::move(*page) : ScanPage{};
  }
  fs::path cursor_file() const { return *scan_cursor_path(root, kScanKey); }

  fs::path root;
};

TEST_F(ScanPages, PagesResumeInWalkOrderAcrossRuns) {
  // Each file holds one byte, so the bytes read equal the number of files hashed.
  files({{"a", "a"}, {"b", "b"}, {"c/d", "d"}, {"c-e", "e"}, {"f", "f"}});
  const std::string cursor = cursor_file().string();
  const std::string seen = seen_list_path(cursor_file()).string();

  // The page fills up at "c/d", which becomes the cursor. With no earlier cursor the update also
  // asks for a fresh seen list, and the seen set stays absent because the pass has not reached the
  // end.
  ScanPage first = scan(3);
  EXPECT_EQ(entry_paths(first), (std::vector<std::string>{"a", "b", "c/d"}));
  EXPECT_EQ(first.cursor_update,
            ScanCursorUpdate(ScanCursorSet{cursor, seen, "c/d", {"a", "b", "c/d"}, true, true}));
  EXPECT_FALSE(first.scan_complete);
  EXPECT_FALSE(first.seen_paths);
  EXPECT_EQ(first.files_hashed, 3u);
  EXPECT_EQ(first.content_bytes_read, 3u);
  ASSERT_TRUE(apply_scan_cursor_update(first.cursor_update));

  // "c-e" sorts after the folder "c" although '-' < '/' as bytes.
  ScanPage second = scan(3);
  EXPECT_EQ(entry_paths(second), (std::vector<std::string>{"c-e", "f"}));
  EXPECT_EQ(second.cursor_update, ScanCursorUpdate(ScanCursorClear{cursor, seen}));
  EXPECT_TRUE(second.scan_complete);
  EXPECT_EQ(second.seen_paths, (SeenPaths{"a", "b", "c/d", "c-e", "f"}));
  ASSERT_TRUE(apply_scan_cursor_update(second.cursor_update));

  // The next pass starts afresh; a page size of 0 reads one file.
  ScanPage single = scan(0);
  EXPECT_EQ(entry_paths(single), std::vector<std::string>{"a"});
  EXPECT_EQ(std::get<ScanCursorSet>(single.cursor_update).value, "a");

  // Without paging one page covers everything, the cursor is cleared and
  // the seen set is not built.
  ASSERT_TRUE(apply_scan_cursor_update(single.cursor_update));
  // The cursor just applied stands at "a", yet "a" is on this page: a scan without paging ignores
  // the stored position.
  ScanPage whole = scan(kScanWithoutPaging);
  EXPECT_EQ(entry_paths(whole), (std::vector<std::string>{"a", "b", "c/d", "c-e", "f"}));
  EXPECT_EQ(whole.cursor_update, ScanCursorUpdate(ScanCursorClear{cursor, seen}));
  EXPECT_TRUE(whole.scan_complete);
  EXPECT_FALSE(whole.seen_paths);
}

// The plain form cannot say that its seen list is valid. The scan still goes on after "a" and
// reaches the end, but it may not claim a complete pass, because files seen earlier are unknown.
TEST_F(ScanPages, OldPlainCursorResumesButProvesNothing) {
  files({{"a", "a"}, {"b", "b"}, {"c", "c"}});
  write_file(cursor_file(), "a\n");
  ScanPage page = scan(10);
  EXPECT_EQ(entry_paths(page), (std::vector<std::string>{"b", "c"}));
  EXPECT_TRUE(std::holds_alternative<ScanCursorClear>(page.cursor_update));
  EXPECT_FALSE(page.scan_complete);
  EXPECT_FALSE(page.seen_paths);

  // Mid-pass, the invalid position is carried on.
  write_file(cursor_file(), "a\n");
  ScanPage partial = scan(1);
  EXPECT_FALSE(std::get<ScanCursorSet>(partial.cursor_update).valid);
  // A resumed position must not restart the list, even when that position is invalid.
  EXPECT_FALSE(std::get<ScanCursorSet>(partial.cursor_update).reset_seen);
}

TEST_F(ScanPages, NamesPruningAndIgnoreFiles) {
  // The checkout is made a real git repository, which also gives the walk a `.git` folder to leave
  // out.
  ASSERT_TRUE(types::run_process(types::Command("git").args({"init", "-q", root.string()})));
  files({{".env", "SECRET=1"},
         {"logo.png", std::string("\x89PNG\r\n\x1a\n\0\xff", 10)},
         {".eslintrc.json", "{}"},
         {".gitignore", "NOTES.md\n"},
         {"notes.md", "# notes"},  // the pattern's letter case differs
         {"sub/.contextignore", "*.gen\n"},
         {"sub/a.gen", "generated"},
         {"sub/keep.rs", "fn main() {}"},
         {"node_modules/x/index.js", "x"},
         {".idea/workspace.xml", "<x/>"}});
  ScanPage page = scan(kScanWithoutPaging);
  // "notes.md" stays because ignore patterns are case-sensitive. The `.contextignore` in "sub"
  // hides "a.gen" beside it, and the ignore files themselves are uploaded.
  EXPECT_EQ(entry_paths(page), (std::vector<std::string>{".eslintrc.json", ".gitignore", "notes.md",
                                                         "sub/.contextignore", "sub/keep.rs"}));
  // Only files refused by name or type are reported as skipped. Ignored files and pruned folders
  // are left out without a trace.
  EXPECT_EQ(page.skipped_paths, (std::vector<std::string>{".env", "logo.png"}));
  EXPECT_EQ(page.files_hashed, 5u);
  // The walk must not even observe files inside pruned folders.
  for (const auto& [path, observation] : page.fingerprint_observations) {
    EXPECT_FALSE(path.starts_with(".git/") || path.starts_with("node_modules") ||
                 path.starts_with(".idea"))
        << path;
  }

  const auto rust = entry_for(page, "sub/keep.rs");
  ASSERT_TRUE(rust);
  EXPECT_EQ(rust->at("content"), "fn main() {}");
  EXPECT_EQ(rust->at("language"), "rust");
  EXPECT_TRUE(rust->at("source_modified_at").get<std::string>().ends_with("+00:00"));
  // A text file of no known language carries an explicit null, whereas a media entry has no
  // `language` member at all.
  EXPECT_TRUE(entry_for(page, ".gitignore")->at("language").is_null());

  // With media allowed the image moves from the skipped files to the entries, but ".env" stays
  // refused.
  ScanPage media = scan(kScanWithoutPaging, true);
  EXPECT_EQ(media.skipped_paths, std::vector<std::string>{".env"});
  const auto logo = entry_for(media, "logo.png");
  ASSERT_TRUE(logo);
  EXPECT_EQ(logo->at("content"), types::base64_standard(std::string("\x89PNG\r\n\x1a\n\0\xff", 10)));
  // The literal checks the encoding apart from the helper used above. The ten bytes, one of them a
  // NUL, make three groups of three and one left over, hence 16 characters ending in "==".
  EXPECT_EQ(logo->at("content"), "iVBORw0KGgoA/w==");
  EXPECT_EQ(logo->at("content_type"), "image/png");
  EXPECT_EQ(logo->at("encoding"), "base64");
  EXPECT_FALSE(logo->contains("language"));
}

TEST_F(ScanPages, LinksSizesAndContentThatIsNotText) {
  files({{"target.txt", "t"}, {"data.txt", std::string("ok\xff\xfe", 4)}});
  fs::create_symlink(root / "target.txt", root / "link.txt");
  // This link leads to the folder that holds the checkout, so following it would lead back into
  // the checkout. Neither link appears among the entries or the skipped files.
  fs::create_directory_symlink(home, root / "outside");
  {
    // The limit is inclusive: 5 * 1024 * 1024 = 5'242'880 bytes are uploaded and one byte more is
    // skipped. Each stream is a temporary, so its file is flushed and closed before the scan.
    std::ofstream(root / "at-limit.txt", std::ios::binary) << std::string(5'242'880, 'x');
    std::ofstream(root / "over-limit.txt", std::ios::binary) << std::string(5'242'881, 'x');
  }
  ScanPage page = scan(100);
  EXPECT_EQ(entry_paths(page), (std::vector<std::string>{"at-limit.txt", "target.txt"}));
  // Skips by size come from the walk, skips by content from the reads after it.
  EXPECT_EQ(page.skipped_paths, (std::vector<std::string>{"over-limit.txt", "data.txt"}));
  // The file that is not text counts as hashed, since its content had to be read to find that out.
  // The oversized file is refused unread and adds neither a file nor bytes.
  EXPECT_EQ(page.files_hashed, 3u);
  EXPECT_EQ(page.content_bytes_read, 5'242'880u + 1u + 4u);
  // Skipped for its content, it still belongs to the pass, but has no
  // observation: its fingerprint must not stand for an upload.
  EXPECT_EQ(page.seen_paths, (SeenPaths{"at-limit.txt", "data.txt", "target.txt"}));
  EXPECT_FALSE(page.fingerprint_observations.contains("data.txt"));
  EXPECT_TRUE(page.fingerprint_observations.contains("target.txt"));
  EXPECT_TRUE(page.scan_complete);
}

// A whole pass looks at its files after the walk, a page during it; both
// skip the same files in the same order and observe the same stats.
TEST_F(ScanPages, AWholePassSkipsAndObservesAsAPageDoes) {
  files({{".env", "SECRET=1"},
         {"a.txt", "a"},
         {"c/.env", "SECRET=2"},
         {"c/d.txt", "d"},
         {"data.txt", std::string("ok\xff\xfe", 4)},
         {"z.txt", "z"}});
  for (const char* big : {"big.txt", "c/huge.txt"}) {
    std::ofstream(root / big, std::ios::binary) << std::string(5'242'881, 'x');
  }
  fs::create_symlink(root / "a.txt", root / "link.txt");
  // No update is applied between the two scans, so the paged one also starts at the first file and
  // both cover the same tree.
  ScanPage whole = scan(kScanWithoutPaging);
  ScanPage paged = scan(100);
  // The files refused by name or size come first, in walk order across folders, and the one
  // refused by content follows.
  const std::vector<std::string> skipped = {".env", "big.txt", "c/.env", "c/huge.txt", "data.txt"};
  EXPECT_EQ(whole.skipped_paths, skipped);
  EXPECT_EQ(paged.skipped_paths, skipped);
  EXPECT_EQ(entry_paths(whole), (std::vector<std::string>{"a.txt", "c/d.txt", "z.txt"}));
  EXPECT_EQ(entry_paths(whole), entry_paths(paged));
  EXPECT_EQ(whole.files_hashed, paged.files_hashed);
  ASSERT_EQ(whole.fingerprint_observations.size(), 3u);
  for (const auto& [path, observation] : whole.fingerprint_observations) {
    SCOPED_TRACE(path);
    // Stops here if the path is absent, because `at` would throw on the next line.
    ASSERT_TRUE(paged.fingerprint_observations.contains(path));
    EXPECT_EQ(observation.fingerprint, paged.fingerprint_observations.at(path).fingerprint);
    EXPECT_EQ(observation.fingerprint.size, fs::file_size(root / path));
  }
  EXPECT_TRUE(whole.scan_complete);
}

TEST_F(ScanPages, UnchangedFilesAreReusedByFingerprint) {
  files({{"a.rs", "fn a() {}"}, {"b.rs", "fn b() {}"}});
  // This forced scan on a trusted volume supplies genuine fingerprints, from which the manifest of
  // an earlier upload is built.
  ScanPage first = scan(kScanWithoutPaging, false, nullptr, true, true);
  ASSERT_EQ(first.fingerprint_observations.size(), 2u);
  HashManifestMaps manifest;
  for (const auto& [path, observation] : first.fingerprint_observations) {
    EXPECT_TRUE(observation.trusted) << path;
    manifest.hashes.emplace(path, types::sha256_hex(read_file(root / path)));
    manifest.fingerprints.emplace(path, observation.fingerprint);
  }
  // b.rs was recorded with another fingerprint: it is read again.
  manifest.fingerprints["b.rs"].size += 1;

  ScanPage again = scan(100, false, &manifest, false, true);
  // "a.rs" is reused, so it is neither read nor sent. It still has its observation and its place
  // in the seen set; without the latter it could be taken for deleted.
  EXPECT_EQ(again.metadata_reused_files, 1u);
  EXPECT_EQ(entry_paths(again), std::vector<std::string>{"b.rs"});
  EXPECT_EQ(again.files_hashed, 1u);
  EXPECT_TRUE(again.fingerprint_observations.at("a.rs").trusted);
  EXPECT_EQ(again.seen_paths, (SeenPaths{"a.rs", "b.rs"}));

  EXPECT_EQ(scan(100, false, &manifest, true, true).metadata_reused_files, 0u);  // forced
  // The fingerprints still match, but on a volume that is not trusted a match proves nothing, so
  // both files are read again.
  ScanPage untrusted = scan(100, false, &manifest, false, false);
  EXPECT_EQ(untrusted.metadata_reused_files, 0u);
  EXPECT_FALSE(untrusted.fingerprint_observations.at("a.rs").trusted);
}

// A manifest still loading when the walk starts: asked for once, after the
// walk (a file made then is not on the page), and used as a given one is.
TEST_F(ScanPages, AManifestAskedForAfterTheWalkIsUsedAsAGivenOne) {
  files({{"a.rs", "fn a() {}"}, {"b.rs", "fn b() {}"}});
  ScanPage first = scan(kScanWithoutPaging, false, nullptr, true, true);
  HashManifestMaps manifest;
  for (const auto& [path, observation] : first.fingerprint_observations) {
    manifest.hashes.emplace(path, types::sha256_hex(read_file(root / path)));
    manifest.fingerprints.emplace(path, observation.fingerprint);
  }
  manifest.fingerprints["b.rs"].size += 1;
  ScanEnvironment environment;
  environment.now = system_clock::now() + std::chrono::hours(1);
  environment.volume_probe = [](const fs::path&) { return true; };
  int asked = 0;
  // The callback creates a file as it is called. Had the manifest been asked for before or during
  // the walk, "c.rs" could turn up on the page or in the seen set.
  const ScanManifestSource source = [&]() -> const HashManifestMaps* {
    ++asked;
    write_file(root / "c.rs", "fn c() {}");
    return &manifest;
  };
  // Called directly because the fixture's `scan` takes a ready manifest only, not a source.
  auto deferred = scan_checkout_page(root, 100, false, kScanKey, source, false, environment);
  ASSERT_TRUE(deferred.ok());
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(deferred->metadata_reused_files, 1u);
  EXPECT_EQ(entry_paths(*deferred), std::vector<std::string>{"b.rs"});
  EXPECT_EQ(deferred->seen_paths, (SeenPaths{"a.rs", "b.rs"}));
  // Both scans must see the same tree before their observations can be compared.
  fs::remove(root / "c.rs");
  ScanPage given = scan(100, false, &manifest, false, true);
  EXPECT_EQ(given.fingerprint_observations, deferred->fingerprint_observations);
  EXPECT_EQ(entry_paths(given), entry_paths(*deferred));
}

TEST_F(ScanPages, FileChangingWhileReadIsWithdrawn) {
  // Four MiB make the read last long enough for the writer to append during it, while leaving a
  // full MiB of growth below the upload limit.
  files({{"a-growing.txt", std::string(4 << 20, 'x')}, {"b.txt", "b"}});
  // Atomic because the test thread sets it while the writer thread polls it.
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    std::ofstream out(root / "a-growing.txt", std::ios::binary | std::ios::app);
    while (!stop) {
      out << 'y';
      out.flush();
    }
  });
  // One slot, taken by the growing file, so "b.txt" is left for a later page.
  ScanPage page = scan(1);
  stop = true;
  // Joined before the checks: the thread refers to local variables, and destroying a thread that
  // is still joinable ends the program, for instance if `std::get` threw below.
  writer.join();
  EXPECT_TRUE(page.entries.empty());
  EXPECT_TRUE(page.fingerprint_observations.empty());
  const auto& set = std::get<ScanCursorSet>(page.cursor_update);
  // The cursor still moves past the file, so a file that never rests cannot hold up the scan. The
  // position is marked invalid and the path is kept off the seen list, so this pass cannot prove
  // itself complete.
  EXPECT_FALSE(set.valid);
  EXPECT_TRUE(set.page_paths.empty());
  EXPECT_EQ(set.value, "a-growing.txt");
}

TEST_F(ScanPages, MissingRootIsRefused) {
  // Called directly, since the fixture's `scan` would count the expected refusal as a test
  // failure.
  auto page = scan_checkout_page(home / "missing", 10, false, kScanKey, nullptr, true);
  ASSERT_FALSE(page.ok());
  EXPECT_EQ(types::to_string(page.error()),
            "Validation error: Path does not exist: " + (home / "missing").string());
}

}  // namespace
}  // namespace qx::client
