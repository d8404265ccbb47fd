// Hash manifests: the scope and its digests, the file's round trip and the
// files it refuses, the targeted update, the cleanup marker, and the pass
// commit that never undoes another writer's newer state, also with writers
// racing under the lock.
#include "mcp-client/ingest/ingest_manifest.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "mcp-client/ingest/ingest_commit.hpp"
#include "mcp-client/state_home.hpp"
#include "mcp-types/digest/digest.hpp"

namespace qx::client {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using types::Uuid;

// Both ids must be valid UUID texts, because the parse result is dereferenced at once. They must
// also differ, since several tests use one of them as the "other" project or workspace.
const Uuid kManifestProject = *Uuid::parse("8f14e45f-ceea-467f-a0e6-1a2b3c4d5e6f");
const Uuid kManifestWorkspace = *Uuid::parse("c9f0f895-fb98-4b91-a0e6-6a7b8c9d0e1f");

// All values except the inode are fixed, so two results are equal exactly when their inodes are.
// That lets a test tell fingerprint(7) from fingerprint(8) as a file that was replaced while its
// size and times stayed the same.
LocalFileFingerprint fingerprint(std::uint64_t inode) {
  return {10, 1'700'000'000, 5, 1'700'000'000, 6, 64769, inode, 0100644};
}

// Each test starts with an existing checkout folder below the temporary home, a scope bound to it,
// and the path where that scope's manifest belongs. No manifest is stored yet, so a test that
// needs one writes it itself.
class Manifest : public qx::testing::StateHome {
 protected:
  Manifest() {
    root = home / "checkout";
    fs::create_directories(root);
    // The last argument ends up as the scope's checkout_identity. Other tests look for the literal
    // "guard-1" in the stored text and swap it for "guard-2", so changing it here breaks them.
    auto made = hash_manifest_scope_for_checkout(root, kManifestProject, kManifestWorkspace, "guard-1");
    // This is an EXPECT because gtest's ASSERT macros return from the enclosing function, which a
    // constructor does not allow.
    EXPECT_TRUE(made.ok());
    scope = *made;
    path = *scoped_hash_manifest_path(scope);
  }

  // The file as a previous version or another writer might have left it.
  void write_manifest(json members) {
    // The baseline is a complete version 3 manifest that loads in full, with one hash and one
    // fingerprint for "a.txt". A case names only the members it alters: {"version", 2} gives this
    // same file with just the version changed, so the outcome can be put down to that one member.
    json file = {{"version", 3},
                 {"fingerprint_semantics", "unix-stat-racy-clean-v1"},
                 {"project_id", kManifestProject.to_string()},
                 {"workspace_id", kManifestWorkspace.to_string()},
                 {"checkout_root", scope.checkout_root},
                 {"checkout_identity", scope.checkout_identity},
                 {"hashes", {{"a.txt", "h-a"}}},
                 {"fingerprints", {{"a.txt", fingerprint_json(7)}}}};
    for (auto& [k, v] : members.items()) {
      // A null means "leave this member out", except for fingerprint_semantics, where a literal
      // null is written. A missing fingerprints member and a null semantics value can thus both be
      // expressed in the same table.
      if (v.is_null() && k != "fingerprint_semantics") {
        file.erase(k);
      } else {
        file[k] = v;
      }
    }
    write_file(path, file.dump());
  }
  // Goes through the library's own serialiser, so the member names always match what the loader
  // expects.
  static json fingerprint_json(std::uint64_t inode) {
    json out;
    types::json::to_value(fingerprint(inode), out);
    return out;
  }

  fs::path root;
  HashManifestScope scope;
  fs::path path;
};

// The expected digests are fixed texts computed elsewhere. A change to the hashed bytes would move
// every scope to a new file name, and a test that compared the code only with itself would not
// notice.
TEST_F(Manifest, ScopeDigestsMatchAnIndependentComputation) {
  // python3: sha256(b"non-git-checkout-v1\0/") and
  // sha256("hash-manifest-v2\0{p}\0{w}\0/\0{identity}")
  auto folder = hash_manifest_scope_for_checkout("/", kManifestProject, kManifestWorkspace, std::nullopt);
  ASSERT_TRUE(folder.ok());
  // The root "/" exists on every machine and resolves to itself, so the digests do not depend on
  // where the test runs.
  EXPECT_EQ(folder->checkout_root, "/");
  EXPECT_EQ(folder->checkout_identity,
            "8f1edad55c88514976443663aa50fa42069f67a75b5a572baf8ef8d432a6b1ab");
  EXPECT_EQ(folder->scope_id, "02cb25453cc648a182842da0093df4d1a8d92ace840268650ed258407d8e865f");
  // Only the identity differs from the call above: given a guard text, the scope uses it instead
  // of the digest derived from the root. The different scope_id shows that the identity is part of
  // what is hashed.
  auto bound = hash_manifest_scope_for_checkout("/", kManifestProject, kManifestWorkspace, "checkout-guard-x");
  ASSERT_TRUE(bound.ok());
  EXPECT_EQ(bound->scope_id, "b582fd4a88302718dd2c6baeb6a2c0ef85483c18c744c6c66acb2ae17604889a");

  // A scoped manifest lies in a folder named after its project, while the cleanup marker and the
  // project-wide manifest lie beside that folder, with the project id in their own names.
  EXPECT_EQ(path, home / ".quorvelantrix" / "file-hashes" / kManifestProject.to_string() /
                      (scope.scope_id + ".json"));
  EXPECT_EQ(*sensitive_cleanup_marker_path(kManifestProject),
            home / ".quorvelantrix" / "file-hashes" /
                (kManifestProject.to_string() + ".sensitive-cleanup-v1"));
  EXPECT_EQ(*project_hash_manifest_path(kManifestProject),
            home / ".quorvelantrix" / "file-hashes" / (kManifestProject.to_string() + ".json"));
}

TEST_F(Manifest, OnlyAScopeIdOf64LowerHexNamesAFile) {
  // Each text breaks one part of the rule: path parts, upper case, one character short, one too
  // many, empty, and last a text of the right length (62 + 2 = 64) that fails only for its
  // characters.
  for (const std::string& bad : std::vector<std::string>{
           "../../../../etc/passwd", std::string(64, 'A'), std::string(63, 'a'),
        std::string(65, 'a'), "", std::string(62, 'a') + "/x"}) {
    HashManifestScope forged = scope;
    forged.scope_id = bad;
    EXPECT_FALSE(scoped_hash_manifest_path(forged).has_value()) << bad;
    // Nothing is read or written for it either.
    EXPECT_FALSE(commit_hash_manifest_changes(forged, {}, {{{"x", "h"}}, {}}).has_value());
  }
}

TEST_F(Manifest, RoundTripKeepsHashesAndFingerprintsWithoutTheScopeId) {
  HashManifestMaps maps;
  // The second key holds a space and quotes, so the round trip also covers escaping. It has no
  // fingerprint, which a manifest may leave out for a path that has a hash.
  maps.hashes = {{"a.txt", "h-a"}, {"dir/b \"q\".rs", "h-b"}};
  maps.fingerprints = {{"a.txt", fingerprint(7)}};
  ASSERT_TRUE(store_scoped_hash_manifest(path, scope, maps));
  EXPECT_EQ(load_scoped_hash_manifest(path, scope), maps);

  const std::string text = read_file(path);
  // The text is a single line without a line end, and the exact form matters: a load recognises
  // the writer's own text by its bytes.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.find("scope_id"), std::string::npos);
  // Pins the order of the leading members. A plain nlohmann object would sort them by name and
  // start with checkout_identity.
  EXPECT_THAT(text, ::testing::StartsWith(
                        R"({"version":3,"fingerprint_semantics":"unix-stat-racy-clean-v1",)"
                        R"("project_id":")" +
                        kManifestProject.to_string() + R"(","workspace_id":")"));
  EXPECT_EQ(mode_of(path), 0600u);
  // Walks up from the manifest's folder to the home and stops before it, so each folder made on
  // the way has to be private to the user, not just the innermost one.
  for (fs::path folder = path.parent_path(); folder != home; folder = folder.parent_path()) {
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  }

  // The byte 0xff never occurs in UTF-8, so this key cannot be written as JSON text. The store has
  // to report InvalidData rather than alter the key, since an altered key would name another path.
  maps.hashes.emplace("bad\xff", "h");
  auto refused = store_scoped_hash_manifest(path, scope, maps);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, IoErrorKind::InvalidData);
  maps.hashes.erase("bad\xff");
  EXPECT_EQ(load_scoped_hash_manifest(path, scope), maps);  // the old file stands
}

// Two serialisers must agree byte for byte: the one that writes straight from the scope and maps,
// and the generic one for the record type. If a member is added to one and not the other, this
// test fails.
TEST_F(Manifest, DirectWriterMatchesTheRecordWriterAndReadsBack) {
  // The limits of the integer fields, including a negative time, catch a writer that narrows a
  // value or prints a signed field as unsigned.
  const LocalFileFingerprint extreme{UINT64_MAX, -1, 999'999'999, INT64_MIN, 0, 0, UINT64_MAX,
                                     UINT32_MAX};
  // Only the root and the identity are replaced, with non-ASCII letters, quotes, a backslash and a
  // tab. The id stays as it was, which does no harm here because the path is passed separately and
  // the load compares these texts.
  HashManifestScope odd = scope;
  odd.checkout_root = "/home/j\u00f6rg/\"repo\"\\x";
  odd.checkout_identity = "guard \u65e5\u672c\t1";
  struct Case {
    const char* name;
    HashManifestScope scope;
    HashManifestMaps maps;
  };
  const Case cases[] = {
      {"empty", scope, {}},
      {"plain", scope, {{{"a.txt", "h-a"}, {"dir/b.rs", "h-b"}}, {{"a.txt", fingerprint(7)}}}},
      {"non-ASCII paths",
       scope,
       {{{"caf\u00e9/\u00fcber.md", "h1"}, {"\u65e5\u672c/\u8a9e.txt", "h2"},
         {"emoji/\U0001F600.txt", "h3"}},
        {{"caf\u00e9/\u00fcber.md", fingerprint(1)}, {"emoji/\U0001F600.txt", extreme}}}},
      {"escaped paths",
       scope,
       {{{"q\"uote", "h"}, {"back\\slash", "h"}, {"tab\tnl\ncr\r", "h"},
         {std::string("ctl\x01\x1f\b\f"), "h"}, {"del\x7f", "h"}},
        {{"q\"uote", extreme}, {std::string("ctl\x01\x1f\b\f"), fingerprint(2)}}}},
      {"fingerprint without hash", scope, {{{"a", "h"}}, {{"b", fingerprint(3)}}}},
      {"odd scope texts", odd, {{{"a", "h"}}, {{"a", fingerprint(4)}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same scope and maps laid out as the record type, with the version and semantics that the
    // direct writer has to put in by itself.
    const ScopedHashManifest record{3,
                                    std::string(kFingerprintSemantics),
                                    c.scope.project_id,
                                    c.scope.workspace_id,
                                    c.scope.checkout_root,
                                    c.scope.checkout_identity,
                                    c.maps.hashes,
                                    c.maps.fingerprints};
    auto text = hash_manifest_text(c.scope, c.maps);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, types::json::to_text(record));
    ASSERT_TRUE(store_scoped_hash_manifest(path, c.scope, c.maps));
    // The file must hold exactly the returned text, so the path that writes to disk cannot drift
    // from the one that builds a string.
    EXPECT_EQ(read_file(path), *text);
    EXPECT_EQ(load_scoped_hash_manifest(path, c.scope), c.maps);
  }

  // Broken UTF-8 in each place a map can hold text: a hash key that ends in a lone lead byte, a
  // hash value with 0xff, and a fingerprint key that encodes a surrogate, which UTF-8 forbids
  // although its bytes look well formed.
  for (const HashManifestMaps& bad :
       {HashManifestMaps{{{"x\xc3", "h"}}, {}}, HashManifestMaps{{{"x", "h\xff"}}, {}},
        HashManifestMaps{{}, {{"\xed\xa0\x80", fingerprint(1)}}}}) {
    auto refused = hash_manifest_text(scope, bad);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, IoErrorKind::InvalidData);
  }
}

// The writer's own text is read without the record layer and marked as
// such; any other spelling of a manifest reads exactly as the record layer
// reads it, and is not taken for the writer's text.
TEST_F(Manifest, TheWritersTextReadsAsTheRecordLayerReadsItAndOnlyItIsMarkedAsOwn) {
  // The zero times and the size of 3 give the cases below short texts to alter. "a.txt" sorts
  // first, so the first "size":3 and the first "modified_seconds":0 in the text are its own.
  const LocalFileFingerprint zero_times{3, 0, 0, 0, 0, 1, 2, 0100644};
  // Supplies the largest 64-bit size and 32-bit mode, so that raising the last digit by one, as in
  // 4294967295 to 4294967296, goes just past the range.
  const LocalFileFingerprint extreme{UINT64_MAX, INT64_MIN, 999'999'999, -1, 0, 0, UINT64_MAX,
                                     UINT32_MAX};
  const HashManifestMaps maps{
      {{"a.txt", "h-a"}, {"caf\u00e9/\u00fcber.md", "h-c"}, {"dir/b.rs", "h-b"}, {"z", ""}},
      {{"a.txt", zero_times}, {"caf\u00e9/\u00fcber.md", extreme}, {"dir/b.rs", fingerprint(9)}}};
  const std::string own = *hash_manifest_text(scope, maps);
  const std::string project = kManifestProject.to_string();
  std::string upper_project = project;
  for (char& c : upper_project) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Changes the first occurrence only and fails the test when there is none. Without that check a
  // case whose pattern no longer matches would run on the unaltered text and test nothing.
  const auto replaced = [&](std::string_view from, std::string_view to) {
    std::string text = own;
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  struct Case {
    const char* name;
    std::string text;
    bool own;
  };
  // The cases marked false are near misses: some are valid JSON with the same meaning, such as an
  // escaped key or a space after a colon, others are not valid at all. Parsing and dumping again
  // reorders the members, because nlohmann sorts object keys by name.
  const Case cases[] = {
      {"the writer's text", own, true},
      {"no entries", *hash_manifest_text(scope, {}), true},
      {"hashes only", *hash_manifest_text(scope, {maps.hashes, {}}), true},
      {"an escaped key", replaced("\"a.txt\":\"h-a\"", "\"a\\u002etxt\":\"h-a\""), false},
      {"an escaped hash", replaced("\"h-b\"", "\"h\\u002db\""), false},
      {"an upper-case project id", replaced(project, upper_project), false},
      {"minus zero", replaced("\"modified_seconds\":0", "\"modified_seconds\":-0"), false},
      {"a leading zero", replaced("\"size\":3", "\"size\":03"), false},
      {"a fraction", replaced("\"size\":3", "\"size\":3.0"), false},
      {"a mode past 32 bits", replaced("\"mode\":4294967295", "\"mode\":4294967296"), false},
      {"a size past 64 bits",
       replaced("\"size\":18446744073709551615", "\"size\":18446744073709551616"), false},
      {"keys out of order", replaced("\"a.txt\":\"h-a\",\"caf", "\"zz\":\"h\",\"a.txt\":\"h-a\",\"caf"),
       false},
      {"a repeated key", replaced("\"z\":\"\"", "\"z\":\"1\",\"z\":\"\""), false},
      {"a space after a colon", replaced("\"version\":3", "\"version\": 3"), false},
      {"members in another order", json::parse(own).dump(), false},
      {"a line end after it", own + "\n", false},
      {"cut short", own.substr(0, own.size() - 1), false},
      {"other semantics", replaced("unix-stat-racy-clean-v1", "unix-stat-racy-clean-v0"), false},
      {"version 2", replaced("{\"version\":3", "{\"version\":2"), false},
      {"another identity", replaced("\"guard-1\"", "\"guard-2\""), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path, c.text);
    // What the record layer makes of the same text, under the same rules.
    HashManifestMaps expected;
    // Whether the record layer accepts a given text is not written into the table but taken from
    // it here, so the fast reader is held to its behaviour in either direction. A refused text or
    // a foreign scope leaves the expected maps empty.
    if (auto record = types::json::from_text<ScopedHashManifest>(c.text);
        record && (record->version == 2 || record->version == 3) &&
        record->project_id == scope.project_id && record->workspace_id == scope.workspace_id &&
        record->checkout_root == scope.checkout_root &&
        record->checkout_identity == scope.checkout_identity) {
      expected.hashes = record->hashes;
      // Hashes survive an older version or other semantics, fingerprints do not. For "version 2"
      // and "other semantics" the expected result is therefore all hashes and no fingerprints.
      if (record->version == 3 && record->fingerprint_semantics == kFingerprintSemantics) {
        expected.fingerprints = record->fingerprints;
      }
    }
    const LoadedHashManifest loaded = load_stamped_hash_manifest(path, scope);
    EXPECT_EQ(loaded.maps, expected);
    // A wrong true would be the harmful answer: the commit may leave a file alone when its text is
    // already the writer's own, and a differently spelled file would then never be replaced.
    EXPECT_EQ(loaded.canonical_text, c.own);
    // What the mark promises: writing the loaded maps again gives the very bytes that were read.
    if (c.own) {
      EXPECT_EQ(*hash_manifest_text(scope, loaded.maps), c.text);
    }
  }
}

TEST_F(Manifest, ALargeManifestGoesOutInChunksAndALateRefusalKeepsTheOldFile) {
  // Several megabytes: the text leaves in more than one chunk.
  HashManifestMaps large;
  for (int i = 0; i < 20'000; ++i) {
    const std::string p = "src/module_" + std::to_string(i) + "/file.rs";
    // A real 64-digit digest per path gives the text a realistic size with distinct values.
    large.hashes.emplace(p, types::sha256_hex(p));
    large.fingerprints.emplace(p, fingerprint(static_cast<std::uint64_t>(i)));
  }
  ASSERT_TRUE(store_scoped_hash_manifest(path, scope, large));
  const std::string text = read_file(path);
  // Guards the premise of the test. Should the entries become shorter, the text could fit in one
  // chunk and the checks below would pass without testing the chunked path.
  ASSERT_GT(text.size(), std::size_t{4} << 20);
  EXPECT_EQ(text, *hash_manifest_text(scope, large));
  EXPECT_EQ(load_scoped_hash_manifest(path, scope), large);

  // Sorted last, so refused after earlier chunks went to the temporary.
  HashManifestMaps bad = large;
  // "zz" sorts after every "src/" key and the byte 0xff makes the key unwritable, so the error
  // comes at the very end of the output.
  bad.fingerprints.emplace("zz\xff", fingerprint(1));
  auto refused = store_scoped_hash_manifest(path, scope, bad);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, IoErrorKind::InvalidData);
  EXPECT_EQ(read_file(path), text);
  // After a refusal the temporary file must be gone as well, or each failed store would leave
  // several megabytes behind.
  for (const auto& entry : fs::directory_iterator(path.parent_path())) {
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
  }
}

TEST_F(Manifest, LoadRefusesForeignOrDamagedFilesAndDropsUntrustedFingerprints) {
  // A load has three possible outcomes: everything, the hashes without the fingerprints, or
  // nothing. Nothing is given below as empty maps.
  const HashManifestMaps both{{{"a.txt", "h-a"}}, {{"a.txt", fingerprint(7)}}};
  const HashManifestMaps hashes_only{{{"a.txt", "h-a"}}, {}};
  struct Case {
    const char* name;
    json members;
    HashManifestMaps expected;
  };
  // Doubt about the fingerprints alone costs only the fingerprints. A foreign scope, an unknown
  // version or a malformed member costs the whole file: one number in place of a hash, or one
  // fingerprint short of its fields, also drops the entries that were fine.
  const Case cases[] = {
      {"current", json::object(), both},
      {"version 2 loses fingerprints", {{"version", 2}}, hashes_only},
      {"semantics null", {{"fingerprint_semantics", nullptr}}, hashes_only},
      {"semantics other", {{"fingerprint_semantics", "mtime-v0"}}, hashes_only},
      {"no fingerprints member", {{"fingerprints", nullptr}}, hashes_only},
      {"unknown members ignored", {{"extra", {1, 2}}}, both},
      {"version 4", {{"version", 4}}, {}},
      {"identity one character off", {{"checkout_identity", "guard-2"}}, {}},
      {"other workspace", {{"workspace_id", kManifestProject.to_string()}}, {}},
      {"other root", {{"checkout_root", "/elsewhere"}}, {}},
      {"hash of wrong type", {{"hashes", {{"a.txt", 5}}}}, {}},
      {"fingerprint missing a field", {{"fingerprints", {{"a.txt", {{"size", 1}}}}}}, {}},
      {"hashes missing", {{"hashes", nullptr}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_manifest(c.members);
    EXPECT_EQ(load_scoped_hash_manifest(path, scope), c.expected);
  }

  write_manifest(json::object());
  const std::string good = read_file(path);
  // Four damaged texts: a stray byte at the end, a missing closing brace, repeated version
  // members, and an array instead of an object. The repeated versions all say 3, so it is the
  // repetition that is refused and not the value.
  for (const std::string& text :
       {good + "x", good.substr(0, good.size() - 1),
        "{\"version\":3,\"version\":3," + good.substr(1), std::string("[]")}) {
    write_file(path, text);
    EXPECT_EQ(load_scoped_hash_manifest(path, scope), HashManifestMaps{}) << text;
  }
  fs::remove(path);
  // A missing file reads as an empty manifest, not as an error, which is the state of a first run.
  EXPECT_EQ(load_scoped_hash_manifest(path, scope), HashManifestMaps{});
  // A link in the manifest's place is not followed.
  write_manifest(json::object());
  fs::rename(path, home / "real.json");
  // The link points to a manifest that would load in full, so the empty result can only come from
  // refusing the link.
  fs::create_symlink(home / "real.json", path);
  EXPECT_EQ(load_scoped_hash_manifest(path, scope), HashManifestMaps{});
}

TEST_F(Manifest, LockFileFollowsTheDottedConvention) {
  // No manifest has been stored at this point, so the lock cannot depend on the manifest being
  // there. The lock is a separate file, and replacing the manifest does not replace what the
  // writers lock.
  auto lock = lock_hash_manifest(path);
  ASSERT_TRUE(lock.ok());
  EXPECT_TRUE(fs::is_regular_file(path.parent_path() / ("." + scope.scope_id + ".json.lock")));
  // A name that is not valid UTF-8 cannot go into the dotted form, so a fixed lock name in the
  // same folder takes its place.
  EXPECT_EQ(dotted_lock_path(home / std::string("bad\xff")), home / ".quorvelantrix-state.lock");
}

TEST_F(Manifest, TargetedUploadRecordsHashesAndForgetsFingerprints) {
  // Each path stands for one outcome: "a.txt" is uploaded with content, "bare.txt" without,
  // "gone.txt" is deleted, and "keep.txt" is not mentioned and must come through unchanged.
  write_manifest({{"hashes", {{"a.txt", "h-a"}, {"keep.txt", "h-k"}, {"gone.txt", "h-g"}}},
                  {"fingerprints",
                   {{"a.txt", fingerprint_json(1)},
                    {"keep.txt", fingerprint_json(2)},
                    {"bare.txt", fingerprint_json(3)},
                    {"gone.txt", fingerprint_json(4)}}}});
  const std::vector<types::JsonValue> uploaded = {
      json{{"path", "a.txt"}, {"content", "print(1)\n"}},
      json{{"path", "bare.txt"}},  // no content: hash untouched, fingerprint cleared
      json{{"content", "orphan"}},
      json("not an object"),
  };
  // "never.txt" is in no map, and deleting it must do nothing. The upload without a path and the
  // one that is no object are skipped in the same way, without stopping the rest.
  const std::vector<std::string> deleted = {"gone.txt", "never.txt"};
  record_uploaded_files_in_manifest(scope, uploaded, deleted);

  const auto maps = load_scoped_hash_manifest(path, scope);
  // python3: hashlib.sha256(b"print(1)\n").hexdigest()
  EXPECT_EQ(maps.hashes, (ContentHashMap{
                             {"a.txt", "cc42155088fca5730758db72b2a5bca33112a941dfaa2d43098ec422ce4ea213"},
                             {"keep.txt", "h-k"}}));
  EXPECT_EQ(maps.fingerprints, (FileFingerprintMap{{"keep.txt", fingerprint(2)}}));
}

TEST_F(Manifest, ContentHashComparison) {
  // The map holds digests, not contents, so the comparison hashes the given content first.
  const ContentHashMap hashes = {{"a", types::sha256_hex("same")}};
  EXPECT_FALSE(content_hash_changed(hashes, "a", "same", false).changed);
  EXPECT_TRUE(content_hash_changed(hashes, "a", "other", false).changed);
  EXPECT_TRUE(content_hash_changed(hashes, "b", "same", false).changed);
  // Forcing reports a change although the digests match, and still returns the digest, which the
  // caller needs to record the upload.
  const auto forced = content_hash_changed(hashes, "a", "same", true);
  EXPECT_TRUE(forced.changed);
  EXPECT_EQ(forced.hash, types::sha256_hex("same"));
}

TEST_F(Manifest, StatCleanNeedsATrustedMatchAndARecordedHash) {
  // "a" has both entries, "b" only a hash and "c" only a fingerprint. Each negative check below
  // takes away a single condition from the positive one.
  const HashManifestMaps maps{{{"a", "h"}, {"b", "h"}},
                              {{"a", fingerprint(7)}, {"c", fingerprint(7)}}};
  const FingerprintObservation seen{fingerprint(7), true};
  EXPECT_TRUE(fingerprint_stat_clean(seen, &maps, "a", false));
  EXPECT_FALSE(fingerprint_stat_clean(seen, &maps, "a", true));      // forced
  EXPECT_FALSE(fingerprint_stat_clean(seen, nullptr, "a", false));   // no manifest
  EXPECT_FALSE(fingerprint_stat_clean(seen, &maps, "c", false));     // no hash
  EXPECT_FALSE(fingerprint_stat_clean(seen, &maps, "b", false));     // no fingerprint
  EXPECT_FALSE(fingerprint_stat_clean({fingerprint(8), true}, &maps, "a", false));  // replaced
  // The fingerprint matches in full, but the observation's flag is false. A match alone is not
  // enough to skip reading the file.
  EXPECT_FALSE(fingerprint_stat_clean({fingerprint(7), false}, &maps, "a", false));
}

// One cursor carried through a run of paths, in walk order, backwards, with
// gaps, repeats and paths the manifest lacks, answers as a fresh look-up.
TEST_F(Manifest, StatCleanThroughACursorAnswersAsAFreshLookUp) {
  HashManifestMaps maps;
  // The list is in walk order, not byte order: '-' sorts before '/', so as plain texts "a-b" comes
  // before "a/b". A cursor that assumed its paths arrive in the map's order would go wrong on the
  // first run.
  for (const char* path : {"a/b", "a/c", "a-b", "ab", "b", "c/d/e", "c/f"}) {
    maps.hashes.emplace(path, "h");
    maps.fingerprints.emplace(path, fingerprint(7));
  }
  // Leaves one path without a hash, one without a fingerprint and one with a different
  // fingerprint, so the runs mix clean and unclean answers and a cursor stuck on a neighbour shows
  // up.
  maps.hashes.erase("ab");
  maps.fingerprints.erase("b");
  maps.fingerprints["c/f"] = fingerprint(8);
  const FingerprintObservation seen{fingerprint(7), true};
  const std::vector<std::vector<std::string>> runs = {
      {"a/b", "a/c", "a-b", "ab", "b", "c/d/e", "c/f"},
      {"c/f", "c/d/e", "b", "ab", "a-b", "a/c", "a/b"},
      {"a/b", "a/b", "zz", "a/c", "", "c/d/e", "a-b", "a/x", "c/f"},
  };
  for (const auto& run : runs) {
    // Each run gets its own cursor and keeps it for all its paths. The position left by one path
    // is what the next look-up starts from.
    ManifestCursor cursor;
    for (const std::string& path : run) {
      EXPECT_EQ(fingerprint_stat_clean(seen, &maps, path, false, cursor),
                fingerprint_stat_clean(seen, &maps, path, false))
          << path;
    }
  }
}

TEST_F(Manifest, CleanupMarker) {
  EXPECT_FALSE(sensitive_cleanup_completed(kManifestProject));
  write_sensitive_cleanup_marker(kManifestProject);
  EXPECT_TRUE(sensitive_cleanup_completed(kManifestProject));
  // The content is pinned along with the path, because the marker has to be recognised by later
  // runs.
  EXPECT_EQ(read_file(*sensitive_cleanup_marker_path(kManifestProject)), "sensitive-index-cleanup-v1\n");
  // Another project stays uncleaned: the marker counts for one project only.
  EXPECT_FALSE(sensitive_cleanup_completed(kManifestWorkspace));
}

TEST_F(Manifest, EntryStateJsonWritesBothMembers) {
  // Absent values are written as null rather than left out, so the text always has both members.
  EXPECT_EQ(types::json::to_text(HashManifestEntryState{}), R"({"hash":null,"fingerprint":null})");
  const HashManifestEntryState full{"h", fingerprint(7)};
  auto back = types::json::from_text<HashManifestEntryState>(types::json::to_text(full));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, full);
  // Reading is more lenient than writing: a member that is missing counts as null.
  auto missing = types::json::from_text<HashManifestEntryState>("{}");
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(*missing, HashManifestEntryState{});

  auto scope_back = types::json::from_text<HashManifestScope>(types::json::to_text(scope));
  ASSERT_TRUE(scope_back.ok());
  EXPECT_TRUE(hash_manifest_scope_eq(*scope_back, scope));
  // A scope has no such defaults. An id that is no UUID makes the whole text unreadable.
  EXPECT_FALSE(types::json::from_text<HashManifestScope>(R"({"project_id":"x"})").ok());
}

// ---- the pass commit -------------------------------------------------

TEST_F(Manifest, CommitAppliesOnlyWhereTheStoredStateIsStillTheStartingOne) {
  // Stored: another process already moved "raced" to C.
  const HashManifestMaps stored{{{"raced", "C"}, {"removed", "R"}, {"refp", "F"}, {"same", "S"}},
                                {{"removed", fingerprint(1)}, {"refp", fingerprint(2)}}};
  ASSERT_TRUE(store_scoped_hash_manifest(path, scope, stored));
  const HashManifestMaps before{{{"raced", "A"}, {"removed", "R"}, {"refp", "F"}, {"same", "S"}},
                                {{"removed", fingerprint(1)}, {"refp", fingerprint(2)}}};
  const HashManifestMaps after{{{"raced", "B"}, {"refp", "F2"}, {"same", "S"}, {"new", "N"}},
                               {{"new", fingerprint(9)}}};
  auto written = commit_hash_manifest_changes(scope, before, after);
  ASSERT_TRUE(written.has_value());
  // "removed" is gone because its stored state was still the starting one. "refp" takes F2 and
  // loses its fingerprint, since the hash and fingerprint of a path move together as one state.
  const HashManifestMaps expected{{{"raced", "C"}, {"refp", "F2"}, {"same", "S"}, {"new", "N"}},
                                  {{"new", fingerprint(9)}}};
  EXPECT_EQ(*written, expected);
  EXPECT_EQ(load_scoped_hash_manifest(path, scope), expected);
  // With the returned maps the caller can tell which of its changes took effect: "refp" did,
  // "raced" did not.
  EXPECT_TRUE(manifest_entry_states_equal(*written, after, "refp"));
  EXPECT_FALSE(manifest_entry_states_equal(*written, after, "raced"));

  // Nothing to change still rewrites the same content.
  auto again = commit_hash_manifest_changes(scope, expected, expected);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, expected);
}

// A stamped load: a file whose times have passed the file-system clock.
LoadedHashManifest settled_load(const fs::path& path, const HashManifestScope& scope) {
  timespec tick{};
  ::clock_getres(CLOCK_REALTIME_COARSE, &tick);
  // File times come from the coarse clock, so two writes within one tick can carry the same time.
  // Waiting two ticks and a millisecond, 9 ms for a tick of 4 ms, puts the file's times clearly in
  // the past, and the load can then give a stamp.
  std::this_thread::sleep_for(std::chrono::nanoseconds(2 * tick.tv_nsec) +
                              std::chrono::milliseconds(1));
  return load_stamped_hash_manifest(path, scope);
}

// A stamp lets a commit rely on the maps it loaded instead of reading the file again. This holds
// only while any other write in between shows up, so both ways of writing are tried.
TEST_F(Manifest, StampedCommitSeesAnotherWriterBetweenLoadAndCommit) {
  const HashManifestMaps start{{{"a", "A1"}, {"b", "B1"}}, {{"a", fingerprint(1)}}};
  HashManifestMaps theirs = start;
  theirs.hashes["a"] = "A9";  // the same length: the file keeps its size
  const HashManifestMaps expected{{{"a", "A9"}, {"b", "B2"}}, {{"a", fingerprint(1)}}};
  const std::string their_text = *hash_manifest_text(scope, theirs);
  const std::pair<const char*, std::function<void()>> writers[] = {
      {"in place, same size",
       [&] {
         // Opening for reading and writing does not truncate, so the bytes are overwritten in the
         // same file. With inode and size unchanged, only the times can give the write away.
         std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
         file << their_text;
       }},
      {"replaced", [&] { ASSERT_TRUE(store_scoped_hash_manifest(path, scope, theirs)); }},
  };
  for (const auto& [name, write] : writers) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(store_scoped_hash_manifest(path, scope, start));
    const LoadedHashManifest loaded = settled_load(path, scope);
    ASSERT_TRUE(loaded.stamp.has_value());
    ASSERT_EQ(loaded.maps, start);
    const auto size_before = fs::file_size(path);
    write();
    // Confirms that the write really kept the size. Otherwise the commit could notice the change
    // by the size alone and the harder case would go untested.
    if (std::string_view(name) == "in place, same size") {
      ASSERT_EQ(fs::file_size(path), size_before);
    }
    HashManifestMaps after = start;
    after.hashes["b"] = "B2";
    // The loaded value is const, so the commit works on a copy.
    LoadedHashManifest mine = loaded;
    ASSERT_TRUE(commit_hash_manifest_changes(scope, mine, hash_manifest_changes(start, after)));
    // "a" keeps the other writer's A9 and "b" gets this pass's B2. A commit that trusted the
    // outdated maps would have put A1 back.
    EXPECT_EQ(load_scoped_hash_manifest(path, scope), expected);
  }
}

TEST_F(Manifest, StampedCommitOfAnUntouchedFileEqualsTheLoadingOne) {
  // "orphan" has a hash without a fingerprint and "stray" a fingerprint without a hash, so uneven
  // entries also go through both commits.
  const HashManifestMaps before{{{"keep", "K"}, {"gone", "G"}, {"edit", "E1"}, {"orphan", "O"}},
                                {{"keep", fingerprint(1)}, {"gone", fingerprint(2)},
                                 {"edit", fingerprint(3)}, {"stray", fingerprint(4)}}};
  struct Case {
    const char* name;
    HashManifestMaps after;
  };
  const Case cases[] = {
      {"nothing changed", before},
      {"edits, removals and additions",
       {{{"keep", "K"}, {"edit", "E2"}, {"new", "N"}, {"orphan", "O"}},
        {{"keep", fingerprint(1)}, {"new", fingerprint(5)}, {"stray", fingerprint(4)}}}},
      // A changed path left with a fingerprint and no hash loses both.
      {"fingerprint without hash",
       {{{"keep", "K"}}, {{"keep", fingerprint(1)}, {"orphan", fingerprint(6)},
                          {"stray", fingerprint(7)}, {"fresh", fingerprint(8)}}}},
      {"everything removed", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(store_scoped_hash_manifest(path, scope, before));
    // The commit that always reads the file sets the standard. The file is then put back to the
    // same start, and the stamped commit has to reach the same maps and the same bytes.
    auto loading = commit_hash_manifest_changes(scope, before, c.after);
    ASSERT_TRUE(loading.has_value());
    const std::string loading_text = read_file(path);

    ASSERT_TRUE(store_scoped_hash_manifest(path, scope, before));
    LoadedHashManifest loaded = settled_load(path, scope);
    ASSERT_TRUE(loaded.stamp.has_value());
    ASSERT_TRUE(
        commit_hash_manifest_changes(scope, loaded, hash_manifest_changes(before, c.after)));
    EXPECT_EQ(load_scoped_hash_manifest(path, scope), *loading);
    EXPECT_EQ(read_file(path), loading_text);
  }
}

// A commit that brings the file back to its own bytes leaves it alone (the
// same file, not a copy); any other text on disk, even of the same maps,
// is replaced by the writer's, as before.
TEST_F(Manifest, StampedCommitRewritesOnlyWhenTheBytesWouldChange) {
  HashManifestMaps small{{{"a", "A"}, {"b", "B"}}, {{"a", fingerprint(1)}}};
  HashManifestMaps large;
  for (int i = 0; i < 20'000; ++i) {
    const std::string key = "src/folder-" + std::to_string(i % 97) + "/file-" + std::to_string(i);
    large.hashes[key] = types::sha256_hex(key);
    large.fingerprints[key] = fingerprint(static_cast<std::uint64_t>(i));
  }
  // Makes sure the large case is big enough that comparing the file with the new text takes more
  // than a small read.
  ASSERT_GT(hash_manifest_text(scope, large)->size(), std::size_t{3} << 20);
  struct Case {
    const char* name;
    const HashManifestMaps& maps;
    std::function<void(const std::string& text)> write;  // the file before the run
    bool change;  // the run changes one hash
    bool rewritten;
  };
  const auto ours = [&](const std::string& text) { write_file(path, text); };
  // The false and true at the end of a case say whether the run changes a hash and whether the
  // file must be replaced. One byte after an otherwise identical large text is enough to require a
  // rewrite.
  const Case cases[] = {
      {"our text, nothing changed", small, ours, false, false},
      {"our large text, nothing changed", large, ours, false, false},
      {"the same maps in another member order", small,
       [&](const std::string& text) { write_file(path, json::parse(text).dump()); }, false, true},
      {"our large text and a byte after it", large,
       [&](const std::string& text) { write_file(path, text + "\n"); }, false, true},
      {"the same maps with an escaped key", small,
       [&](const std::string& text) {
         std::string escaped = text;
         // The four characters of the key and its colon are replaced by the same key with its
         // letter escaped. The maps read from it are equal and only the bytes differ.
         escaped.replace(escaped.find("\"b\":"), 4, "\"\\u0062\":");
         write_file(path, escaped);
       },
       false, true},
      {"a changed hash", small, ours, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // The error is dropped on purpose: before the first case there is no file to remove.
    fs::remove(path, ec);
    c.write(*hash_manifest_text(scope, c.maps));
    LoadedHashManifest loaded = settled_load(path, scope);
    ASSERT_TRUE(loaded.stamp.has_value());
    ASSERT_EQ(loaded.maps, c.maps);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    HashManifestMaps after = loaded.maps;
    if (c.change) after.hashes["a"] = "A2";
    ASSERT_TRUE(
        commit_hash_manifest_changes(scope, loaded, hash_manifest_changes(loaded.maps, after)));
    struct stat now {};
    ASSERT_EQ(::stat(path.c_str(), &now), 0);
    // The inode shows whether the file was replaced. A rewrite creates its temporary file while
    // the old one still exists, so the two cannot share a number, while a file left alone keeps
    // its own.
    EXPECT_EQ(now.st_ino != before.st_ino, c.rewritten);
    EXPECT_EQ(read_file(path), *hash_manifest_text(scope, after));
  }
}

// The run's form holds only what it changes; what it leaves on disk must
// not depend on whether the file was reloaded, and another writer's paths
// survive it.
TEST_F(Manifest, ChangesCommitKeepsOtherWritersPathsWithOrWithoutAStamp) {
  // The names tell the roles: "edit", "gone", "raced" and "refp" are changed by this pass,
  // "theirs" and "their-gone" only by the other process, and "same" by neither. "stray" is a
  // fingerprint without a hash that the pass drops.
  const HashManifestMaps before{{{"edit", "E1"},
                                 {"gone", "G"},
                                 {"raced", "R1"},
                                 {"refp", "F"},
                                 {"theirs", "T1"},
                                 {"their-gone", "X"},
                                 {"same", "S"}},
                                {{"edit", fingerprint(1)},
                                 {"gone", fingerprint(2)},
                                 {"refp", fingerprint(3)},
                                 {"same", fingerprint(4)},
                                 {"stray", fingerprint(5)}}};
  const HashManifestMaps after{
      {{"edit", "E2"},
       {"raced", "R2"},
       {"refp", "F"},
       {"theirs", "T1"},
       {"their-gone", "X"},
       {"same", "S"},
       {"new", "N"}},
      {{"edit", fingerprint(6)}, {"same", fingerprint(4)}, {"new", fingerprint(7)}}};
  const HashManifestChanges changes = hash_manifest_changes(before, after);
  // A path counts as removed when neither map holds it afterwards, so "stray" is listed although
  // it never had a hash.
  EXPECT_EQ(changes.removed, (std::vector<std::string>{"gone", "stray"}));
  // Unchanged paths such as "same" and "theirs" do not appear. "refp" does although its hash is
  // still F, because it lost its fingerprint: a written path carries its complete new state, and a
  // fingerprint missing there means that it is to be cleared.
  EXPECT_EQ(changes.written,
            (HashManifestMaps{{{"edit", "E2"}, {"new", "N"}, {"raced", "R2"}, {"refp", "F"}},
                              {{"edit", fingerprint(6)}, {"new", fingerprint(7)}}}));

  // Between the load and the commit another process moves "raced", edits a
  // path this pass leaves alone, removes one and adds its own.
  HashManifestMaps theirs = before;
  theirs.hashes["raced"] = "R9";
  theirs.hashes["theirs"] = "T9";
  theirs.hashes.erase("their-gone");
  theirs.hashes["added"] = "A";
  // The other process wins on "raced", and its own edits, removal and addition stay. The pass
  // still gets "edit", "new" and the removals of "gone" and "stray", because those paths were
  // still in their starting state.
  const HashManifestMaps raced_expected{
      {{"added", "A"},
       {"edit", "E2"},
       {"raced", "R9"},
       {"refp", "F"},
       {"theirs", "T9"},
       {"same", "S"},
       {"new", "N"}},
      {{"edit", fingerprint(6)}, {"same", fingerprint(4)}, {"new", fingerprint(7)}}};
  struct Case {
    const char* name;
    bool stamped;
    bool other_writer;
    HashManifestMaps expected;
  };
  // Stamp and other writer are combined in all four ways. The expected maps depend only on the
  // other writer, never on the stamp.
  const Case cases[] = {
      {"stamped, untouched: written in place", true, false, after},
      {"stamped, then rewritten by another process", true, true, raced_expected},
      {"no stamp, untouched", false, false, after},
      {"no stamp, rewritten by another process", false, true, raced_expected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(store_scoped_hash_manifest(path, scope, before));
    // Without a stamp the starting maps are handed over directly, so the commit has no proof that
    // the file is unchanged.
    LoadedHashManifest loaded =
        c.stamped ? settled_load(path, scope) : LoadedHashManifest{before, std::nullopt, false};
    ASSERT_EQ(loaded.stamp.has_value(), c.stamped);
    if (c.other_writer) {
      ASSERT_TRUE(store_scoped_hash_manifest(path, scope, theirs));
    }
    // The changes are passed as a fresh copy each time, which leaves the original intact for the
    // next case.
    ASSERT_TRUE(commit_hash_manifest_changes(scope, loaded, HashManifestChanges(changes)));
    EXPECT_EQ(load_scoped_hash_manifest(path, scope), c.expected);
    EXPECT_EQ(read_file(path), *hash_manifest_text(scope, c.expected));
  }

  // A forged scope is neither read nor written.
  HashManifestScope forged = scope;
  forged.scope_id = "../x";
  LoadedHashManifest loaded{before, std::nullopt, false};
  EXPECT_FALSE(commit_hash_manifest_changes(forged, loaded, HashManifestChanges(changes)));
}

TEST_F(Manifest, NoStampForAFileWhoseTimesTheClockHasNotPassed) {
  ASSERT_TRUE(store_scoped_hash_manifest(path, scope, {{{"a", "A"}}, {}}));
  // A modification time an hour ahead stands for a file that might still be written without its
  // time moving on visibly.
  const timespec future[2] = {{::time(nullptr) + 3600, 0}, {::time(nullptr) + 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), future, 0), 0);
  const LoadedHashManifest loaded = load_stamped_hash_manifest(path, scope);
  // Only the stamp is withheld. The content is still loaded, so the cost is a second read at
  // commit time and not a lost manifest.
  EXPECT_EQ(loaded.maps.hashes.size(), 1u);
  EXPECT_FALSE(loaded.stamp.has_value());
  // Nor for a missing file.
  fs::remove(path);
  EXPECT_FALSE(load_stamped_hash_manifest(path, scope).stamp.has_value());
}

TEST_F(Manifest, RetractEmptiesWhatNoOneElseChanged) {
  // These are the maps the ingest believes in. Retracting compares the stored file with them path
  // by path.
  const HashManifestMaps loaded{{{"a", "A"}, {"b", "B"}}, {{"a", fingerprint(1)}}};
  ASSERT_TRUE(store_scoped_hash_manifest(path, scope, loaded));
  // Another writer rewrites "b" and adds "c" after the ingest loaded the maps.
  ASSERT_TRUE(commit_hash_manifest_changes(scope, loaded,
                                           {{{"a", "A"}, {"b", "B2"}, {"c", "C"}},
                                            {{"a", fingerprint(1)}}})
                  .has_value());
  auto left = retract_manifest_entries(scope, loaded);
  ASSERT_TRUE(left.has_value());
  // "a" was still as loaded and loses both hash and fingerprint. "b" differs from what was loaded
  // and "c" was not in it, so both belong to the other writer and stay.
  EXPECT_EQ(*left, (HashManifestMaps{{{"b", "B2"}, {"c", "C"}}, {}}));
}

TEST_F(Manifest, ConcurrentCommitsUnderTheLockLoseNothing) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 8;
  // A second process commits its own paths while the threads do (forked
  // first: a child of a threaded process could inherit a held malloc lock).
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    bool ok = true;
    // The paths of the child and of the threads never overlap, so every commit should succeed. A
    // missing entry means that one writer stored maps it had read before another's commit.
    for (int r = 0; r < kRounds; ++r) {
      const std::string p = "child/r" + std::to_string(r);
      // The commit stands before "&& ok", so it runs in each round even after an earlier one
      // failed.
      ok = commit_hash_manifest_changes(scope, {}, {{{p, "h" + p}}, {}}).has_value() && ok;
    }
    ::_exit(ok ? 0 : 1);
  }
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([this, t] {
      for (int r = 0; r < kRounds; ++r) {
        const std::string p = "t" + std::to_string(t) + "/r" + std::to_string(r);
        HashManifestMaps after{{{p, "h" + p}}, {{p, fingerprint(static_cast<std::uint64_t>(r))}}};
        // Starting from empty maps means "this path was not there before", which stays true
        // however many other paths have been added meanwhile.
        EXPECT_TRUE(commit_hash_manifest_changes(scope, {}, after).has_value());
      }
    });
  }
  for (auto& w : writers) w.join();
  int status = 0;
  // The child has to be finished before the file is read, or the counts below could be taken too
  // early.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const auto maps = load_scoped_hash_manifest(path, scope);
  // 6 threads with 8 rounds give 48 paths and the child adds 8, so 56 hashes. The child writes no
  // fingerprints, which leaves 48 of those.
  EXPECT_EQ(maps.hashes.size(), static_cast<std::size_t>(kThreads * kRounds + kRounds));
  EXPECT_EQ(maps.fingerprints.size(), static_cast<std::size_t>(kThreads * kRounds));
  for (const auto& entry : fs::directory_iterator(path.parent_path())) {
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
  }
}

}  // namespace
}  // namespace qx::client
