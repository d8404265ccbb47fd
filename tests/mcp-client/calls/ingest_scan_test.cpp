// The change set of a scanned page against the manifest it started from:
// which paths are deleted and when, which entries go up, what the manifest
// records afterwards, and oversized entries compacted or deferred.
#include "mcp-client/calls/ingest_scan.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-client/ingest/ingest_commit.hpp"
#include "mcp-client/ingest/ingest_entries.hpp"
#include "mcp-types/digest/digest.hpp"
#include "mcp-types/json/json_writer.hpp"

namespace qx::testing {
namespace {

using client::FingerprintObservation;
using client::HashManifestMaps;
using client::IngestChangeSet;
using client::LocalFileFingerprint;
using client::ScanPage;
using client::UploadEntry;
using Json = nlohmann::json;

// The inode is the one field that varies, so two stats are equal exactly when their inode
// arguments are.
LocalFileFingerprint stat_of(std::uint64_t inode) {
  LocalFileFingerprint f;
  f.size = 1;
  f.inode = inode;
  // Octal for a regular file with permissions rw-r--r--.
  f.mode = 0100644;
  return f;
}

// A page entry read from disk, fingerprinted as the scan does.
void add_entry(ScanPage& page, const std::string& path, const std::string& content,
               bool trusted = true) {
  page.entries.push_back({.path = path,
                          .content = content,
                          .content_type = {},
                          .has_modified_time = false,
                          .modified_seconds = 0,
                          .modified_nanoseconds = 0});
  // The path's length serves as inode, as in recorded(), so a file present in both has an
  // unchanged stat: "a.txt" gets 5 on either side. Paths of equal length share a stat, which does
  // no harm because observations are looked up by path.
  page.fingerprint_observations[path] = FingerprintObservation{stat_of(path.size()), trusted};
}

// Its observation is the caller's to add.
void add_media_entry(ScanPage& page, const std::string& path, std::string base64) {
  // The image type is what sets these entries apart from add_entry's. At the same 1,000,000
  // characters a text entry is compacted, while a media entry is deferred.
  page.entries.push_back({.path = path,
                          .content = std::move(base64),
                          .content_type = "image/png",
                          .has_modified_time = false,
                          .modified_seconds = 0,
                          .modified_nanoseconds = 0});
}

// Keeps the order of the change set, so the comparisons below check the upload order as well as
// the paths.
std::vector<std::string> kept_paths(const IngestChangeSet& set) {
  std::vector<std::string> out;
  for (const auto& e : set.kept_entries) out.push_back(e.path);
  return out;
}

// The manifest as it stands once the page is committed over `manifest`.
HashManifestMaps committed(const HashManifestMaps& manifest, const IngestChangeSet& set) {
  // Works on a copy, so the starting manifest can still be compared with the result.
  HashManifestMaps maps = manifest;
  client::apply_hash_manifest_changes(maps, client::HashManifestChanges(set.manifest_changes));
  return maps;
}

// Builds the manifest an earlier scan would have left: the content's SHA-256 and the stat
// add_entry would observe. Adding the same path with the same content to a page therefore gives an
// unchanged file.
HashManifestMaps recorded(std::initializer_list<std::pair<std::string, std::string>> files) {
  HashManifestMaps maps;
  for (const auto& [path, content] : files) {
    maps.hashes[path] = types::sha256_hex(content);
    maps.fingerprints[path] = stat_of(path.size());
  }
  return maps;
}

TEST(IngestChangeSetTest, DeletionsFollowTheEndOfThePassSkipsAndTheCleanup) {
  const HashManifestMaps manifest = recorded({{"a.txt", "A"}, {"gone.txt", "G"}, {".env", "S"}});
  struct Case {
    const char* name;
    bool complete;
    // No set and an empty set mean different things: without one the page's own files stand in for
    // it, while an empty one says that nothing was seen.
    std::optional<client::SeenPaths> seen;
    std::vector<std::string> skipped;
    bool cleanup_done;
    std::vector<std::string> deleted;
  };
  // In the first case package-lock.json is skipped but not recorded, so it is not deleted, and
  // gone.txt stays because the pass is still running. In the last case .env was seen and is kept,
  // while three configuration files are deleted although the manifest does not record them.
  const std::vector<Case> cases = {
      {"a page inside the pass deletes only skipped files the manifest records",
       false, std::nullopt, {".env", "package-lock.json"}, false, {".env"}},
      {"the page ending the pass deletes what the pass never saw",
       true, client::SeenPaths{"a.txt", "b.txt"}, {}, true, {".env", "gone.txt"}},
      {"an empty seen set deletes every recorded path",
       true, client::SeenPaths{}, {}, true, {".env", "a.txt", "gone.txt"}},
      {"without a seen set the page's own files count as seen",
       true, std::nullopt, {}, true, {".env", "gone.txt"}},
      {"the first completed pass also removes the sensitive files",
       true, client::SeenPaths{"a.txt", "b.txt", ".env"}, {}, false,
       {".mcp.json", "gone.txt", "mcp.json", "opencode.json"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScanPage page;
    add_entry(page, "a.txt", "A");
    add_entry(page, "b.txt", "B");
    page.scan_complete = c.complete;
    page.seen_paths = c.seen;
    page.skipped_paths = c.skipped;
    const auto set = client::build_ingest_change_set(page, manifest, {}, false, c.cleanup_done);
    const HashManifestMaps ended = committed(manifest, set);
    EXPECT_EQ(set.deleted_paths, c.deleted);
    // The cleanup is pending on the page that ends a pass, and then only if no earlier pass did
    // it; a page inside the pass leaves it for later.
    EXPECT_EQ(set.sensitive_cleanup_pending, c.complete && !c.cleanup_done);
    for (const auto& path : c.deleted) {
      if (path == "a.txt") continue;  // on the page: hashed again below
      EXPECT_FALSE(ended.hashes.contains(path)) << path;
      EXPECT_FALSE(ended.fingerprints.contains(path)) << path;
    }
    EXPECT_EQ(ended.hashes.at("b.txt"), types::sha256_hex("B"));
    // a.txt matches its recorded hash in each case, so b.txt is the one entry to upload.
    EXPECT_EQ(kept_paths(set), std::vector<std::string>{"b.txt"});
  }
}

// The page is empty, so the deletions come from the caller alone: "z", "m", "z" become "m", "z".
// Deletions without any file still count as something to upload.
TEST(IngestChangeSetTest, CallerDeletionsAreSortedAndUnique) {
  ScanPage page;
  const std::vector<std::string> extra = {"z", "m", "z"};
  const auto set = client::build_ingest_change_set(page, {}, extra, false, true);
  EXPECT_EQ(set.deleted_paths, (std::vector<std::string>{"m", "z"}));
  EXPECT_TRUE(set.has_upload());
}

// Four files cover the outcomes: same content, edited content, a new file with an untrusted stat,
// and one recognised by its stat without being read.
TEST(IngestChangeSetTest, HashesDecideWhatGoesUpAndWhatTheManifestKeeps) {
  const HashManifestMaps manifest = recorded({{"same.txt", "S"}, {"edited.txt", "old"},
                                             {"reused.txt", "R"}});
  ScanPage page;
  add_entry(page, "same.txt", "S");
  add_entry(page, "edited.txt", "new");
  add_entry(page, "new.txt", "N", /*trusted=*/false);
  // Reused by its stat: fingerprinted, not read.
  page.fingerprint_observations["reused.txt"] = FingerprintObservation{stat_of(10), true};
  // The three entries that were read; reused.txt has an observation but no content.
  page.files_hashed = 3;

  ScanPage first = page;  // the change set takes the page's entries
  const auto set = client::build_ingest_change_set(first, manifest, {}, false, true);
  EXPECT_TRUE(first.entries.empty());
  EXPECT_EQ(kept_paths(set), (std::vector<std::string>{"edited.txt", "new.txt"}));
  EXPECT_EQ(set.unchanged, 2u);  // same.txt by hash, reused.txt by stat
  // Three entries plus the file that has an observation only.
  EXPECT_EQ(set.total_files, 4u);
  // The page does not set scan_complete, so the upload must not claim that the pass has ended.
  EXPECT_FALSE(set.upload_scan_complete);
  const HashManifestMaps ended = committed(manifest, set);
  EXPECT_EQ(ended.hashes.at("edited.txt"), types::sha256_hex("new"));
  // The hash is carried over from the manifest, since the page has no content to compute it from.
  EXPECT_EQ(ended.hashes.at("reused.txt"), types::sha256_hex("R"));
  EXPECT_EQ(ended.fingerprints.at("reused.txt"), stat_of(10));
  // An untrusted stat is never recorded, so the next scan reads the file.
  EXPECT_TRUE(ended.hashes.contains("new.txt"));
  EXPECT_FALSE(ended.fingerprints.contains("new.txt"));

  // Forcing sends same.txt despite its equal hash. reused.txt has no content on the page to send,
  // so it remains as the 1 unchanged file.
  const auto forced = client::build_ingest_change_set(page, manifest, {}, true, true);
  EXPECT_EQ(kept_paths(forced), (std::vector<std::string>{"same.txt", "edited.txt", "new.txt"}));
  EXPECT_EQ(forced.unchanged, 1u);
}

// One page with every kind of path: the change set holds only those whose
// state moves, and the manifest after the commit and the receipt's patch
// are what the whole-manifest rule gives.
TEST(IngestChangeSetTest, AMixedPageChangesOnlyThePathsWhoseStateMoves) {
  const auto hash = [](const char* text) { return types::sha256_hex(text); };
  // The first map holds hashes, the second fingerprints. Inodes equal to the path's length match
  // what the page observes; touched.txt (99, not 11) and edited.txt (1, not 10) differ on purpose,
  // and "stray" has a fingerprint without a hash.
  const HashManifestMaps manifest{{{"same.txt", hash("S")},
                                   {"touched.txt", hash("T")},
                                   {"edited.txt", hash("old")},
                                   {"reused.txt", hash("R")},
                                   {"racy.txt", hash("Y")},
                                   {"gone.txt", hash("G")},
                                   {"package-lock.json", hash("L")},
                                   {"big.png", hash("P")}},
                                  {{"same.txt", stat_of(8)},
                                   {"touched.txt", stat_of(99)},
                                   {"edited.txt", stat_of(1)},
                                   {"reused.txt", stat_of(10)},
                                   {"racy.txt", stat_of(8)},
                                   {"gone.txt", stat_of(8)},
                                   {"package-lock.json", stat_of(17)},
                                   {"big.png", stat_of(7)},
                                   {"stray", stat_of(5)}}};
  ScanPage page;
  add_entry(page, "same.txt", "S");     // same hash, same stat
  add_entry(page, "touched.txt", "T");  // same hash, new stat
  add_entry(page, "edited.txt", "new");
  add_entry(page, "new.txt", "N");
  add_media_entry(page, "big.png", std::string(1'000'000, 'A'));
  page.fingerprint_observations["big.png"] = FingerprintObservation{stat_of(7), true};
  page.fingerprint_observations["reused.txt"] = FingerprintObservation{stat_of(10), true};
  // The stat equals the recorded one but is not trusted. The file is not uploaded and keeps its
  // hash, but it loses its fingerprint, so the next scan has to read it.
  page.fingerprint_observations["racy.txt"] = FingerprintObservation{stat_of(8), false};
  // Of the two skipped files only package-lock.json is recorded, so it alone is deleted.
  page.skipped_paths = {"package-lock.json", "yarn.lock"};
  // No seen set is given, so the page's own files count as seen. That includes reused.txt and
  // racy.txt, which have observations but no entries and must not be deleted.
  page.scan_complete = true;  // "gone.txt" was not seen

  const auto set = client::build_ingest_change_set(page, manifest, {}, false, true);
  EXPECT_EQ(kept_paths(set), (std::vector<std::string>{"edited.txt", "new.txt"}));
  // A deferred file leaves the manifest, but it is not among the deletions sent to the service.
  EXPECT_EQ(set.deferred_paths, std::vector<std::string>{"big.png"});
  EXPECT_EQ(set.deleted_paths, (std::vector<std::string>{"gone.txt", "package-lock.json"}));
  EXPECT_EQ(set.unchanged, 5u);  // same, touched, reused, racy, deferred big.png

  // Written out by hand, so the change set is checked against an independent result: touched.txt
  // takes its new stat, racy.txt has a hash only, and "stray" is gone.
  const HashManifestMaps expected{{{"same.txt", hash("S")},
                                   {"touched.txt", hash("T")},
                                   {"edited.txt", hash("new")},
                                   {"reused.txt", hash("R")},
                                   {"racy.txt", hash("Y")},
                                   {"new.txt", hash("N")}},
                                  {{"same.txt", stat_of(8)},
                                   {"touched.txt", stat_of(11)},
                                   {"edited.txt", stat_of(10)},
                                   {"reused.txt", stat_of(10)},
                                   {"new.txt", stat_of(7)}}};
  EXPECT_EQ(committed(manifest, set), expected);
  // The changes built from the page must equal the difference between the two whole manifests. A
  // path listed without a change, or a change left out, fails here.
  EXPECT_EQ(set.manifest_changes, client::hash_manifest_changes(manifest, expected));
  // Neither the untouched paths nor the ones the page left as they were.
  EXPECT_EQ(set.manifest_changes.removed,
            (std::vector<std::string>{"big.png", "gone.txt", "package-lock.json", "stray"}));
  std::vector<std::string> written;
  // racy.txt is written although its hash is the same, because writing it without a fingerprint is
  // how the old fingerprint goes away.
  for (const auto& [path, h] : set.manifest_changes.written.hashes) written.push_back(path);
  EXPECT_EQ(written,
            (std::vector<std::string>{"edited.txt", "new.txt", "racy.txt", "touched.txt"}));

  // The receipt's patch: every path whose state differs, in path order.
  const auto patch = client::hash_manifest_patch(manifest, set.manifest_changes);
  std::vector<std::string> patched;
  for (const auto& entry : patch) {
    patched.push_back(entry.path);
    // Both states are looked up in the full manifests, so a patch that mixes up the sides or loses
    // a fingerprint is caught.
    EXPECT_EQ(entry.before, client::manifest_entry_state(manifest, entry.path)) << entry.path;
    EXPECT_EQ(entry.after, client::manifest_entry_state(expected, entry.path)) << entry.path;
  }
  EXPECT_EQ(patched,
            (std::vector<std::string>{"big.png", "edited.txt", "gone.txt", "new.txt",
                                      "package-lock.json", "racy.txt", "stray", "touched.txt"}));
}

// Both entries hold 1,000,000 characters. Text can be shortened and still be uploaded, while the
// image is held back whole.
TEST(IngestChangeSetTest, OversizedTextIsCompactedAndOversizedMediaDeferred) {
  ScanPage page;
  add_entry(page, "big.txt", std::string(1'000'000, 'x'));
  add_media_entry(page, "big.png", std::string(1'000'000, 'A'));
  page.fingerprint_observations["big.png"] = FingerprintObservation{stat_of(7), true};
  page.scan_complete = true;
  page.seen_paths = client::SeenPaths{"big.txt", "big.png"};

  const auto set = client::build_ingest_change_set(page, {}, {}, false, true);
  EXPECT_EQ(kept_paths(set), std::vector<std::string>{"big.txt"});
  EXPECT_EQ(set.compacted, 1u);
  const UploadEntry& compacted = set.kept_entries[0];
  // The limit applies to the serialised JSON entry and not to the content alone, so the path, the
  // field names and any escaping count towards it.
  EXPECT_LE(types::json::dump(compacted.with_content(compacted.content).get()).size(),
            client::kIngestEntryLimit);
  EXPECT_EQ(set.deferred_paths, std::vector<std::string>{"big.png"});
  // The deferred image is counted here, as it is neither uploaded nor deleted.
  EXPECT_EQ(set.unchanged, 1u);
  // Held back: not recorded, and the pass does not count as complete.
  EXPECT_FALSE(committed({}, set).hashes.contains("big.png"));
  EXPECT_FALSE(committed({}, set).fingerprints.contains("big.png"));
  // The page itself has scan_complete set; the deferred file is what turns it off for the upload.
  EXPECT_FALSE(set.upload_scan_complete);
}

// A repair takes no manifest to compare with, so both files go up whatever was recorded before.
// The deletions are handed in by the caller and passed on, not worked out from what the pass saw.
TEST(IngestChangeSetTest, RepairSendsEveryFileAndKeepsTheFirstPageDeletions) {
  ScanPage repair;
  add_entry(repair, "a.txt", "A");
  add_entry(repair, "b.txt", "B");
  repair.scan_complete = true;
  const std::vector<std::string> deleted = {"gone.txt"};
  const auto set = client::build_repair_change_set(repair, deleted);
  EXPECT_EQ(kept_paths(set), (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(set.deleted_paths, deleted);
  EXPECT_EQ(set.unchanged, 0u);
  // Nothing was deferred, so the page's completeness carries over to the upload.
  EXPECT_TRUE(set.upload_scan_complete);
  EXPECT_EQ(set.manifest_changes.written.hashes.size(), 2u);
  // Both stats are trusted, so each file gets a fingerprint as well as a hash.
  EXPECT_EQ(set.manifest_changes.written.fingerprints.size(), 2u);
}

}  // namespace
}  // namespace qx::testing
