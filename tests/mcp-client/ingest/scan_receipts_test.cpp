// Pending scan-page receipts on real files below a temporary HOME: persist,
// finalize, discard and remove with their messages, the binding of a
// receipt's cursor update to its checkout, replays after a crash, and a
// writer killed mid-write leaving state that still parses.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "mcp-client/ingest/ingest_commit.hpp"
#include "mcp-client/ingest/scan_receipts.hpp"
#include "mcp-client/state_home.hpp"

namespace qx::client {
namespace {

namespace fs = std::filesystem;
using types::Uuid;

// Fixed ids that differ from one another. The job id also stands in wherever a test needs a valid
// but wrong id: another workspace, another project, or a receipt id that no receipt carries.
// Making two of them equal would quietly empty those checks.
const Uuid kReceiptProject = *Uuid::parse("11111111-2222-4333-8444-555555555555");
const Uuid kReceiptWorkspace = *Uuid::parse("66666666-7777-4888-9999-aaaaaaaaaaaa");
const Uuid kReceiptJob = *Uuid::parse("99999999-8888-4777-a666-555555555555");

// Two fields take n, so fingerprints built from different n compare unequal. The finalize test
// relies on this to tell a replaced fingerprint from a kept one.
LocalFileFingerprint receipt_fingerprint(std::uint64_t n) {
  return {n, 100, 0, 100, 0, 1, n, 0100644};
}

std::string error_text(const types::ClientError& error) { return types::to_string(error); }

// Derives the manifest, receipt and cursor locations from one checkout root, with no checkout
// guard, so that receipts built here are bound to that checkout unless a test alters them.
class Receipts : public qx::testing::StateHome {
 protected:
  Receipts() {
    root = home / "checkout";
    // The directory has to exist before the paths below are derived. A missing root yields no
    // receipt path, and the optionals are dereferenced here without a check.
    fs::create_directories(root);
    scope = *hash_manifest_scope_for_checkout(root, kReceiptProject, kReceiptWorkspace, std::nullopt);
    manifest = *scoped_hash_manifest_path(scope);
    path = *pending_scan_page_path(root, kReceiptProject, kReceiptWorkspace);
    cursor = *scan_cursor_path(root, scan_cursor_key(kReceiptProject, kReceiptWorkspace, std::nullopt));
  }

  // Each call draws a fresh receipt id, so two receipts with the same content still count as
  // different. A test that needs the same receipt twice must keep the first one in a variable.
  PendingScanPageReceipt receipt(ScanCursorUpdate update) const {
    PendingScanPageReceipt r;
    r.fingerprint_semantics = std::string(kFingerprintSemantics);
    r.receipt_id = Uuid::new_v4();
    r.project_id = kReceiptProject;
    r.workspace_id = kReceiptWorkspace;
    r.checkout_root = root.string();
    r.manifest_scope = scope;
    r.cursor_update = std::move(update);
    r.job_ids = {kReceiptJob};
    r.created_at = "2026-01-02T03:04:05+00:00";
    return r;
  }
  // Names exactly the cursor file and seen list derived from the fixture's checkout, which is what
  // finalizing demands of a cursor update. Only the cursor value and the page's paths vary.
  ScanCursorSet bound_set(std::string value, std::vector<std::string> page) const {
    return {cursor.string(), seen_list_path(cursor).string(), std::move(value), std::move(page),
            true, true};
  }
  HashManifestMaps stored() const { return load_scoped_hash_manifest(manifest, scope); }
  // Returns void because the ASSERT macros need that. A failure in here leaves only this helper,
  // and the calling test carries on.
  void store(const HashManifestMaps& maps) const {
    ASSERT_TRUE(lock_hash_manifest(manifest).ok());
    ASSERT_TRUE(store_scoped_hash_manifest(manifest, scope, maps).ok());
  }

  fs::path root;
  HashManifestScope scope;
  fs::path manifest;
  fs::path path;
  fs::path cursor;
};

TEST_F(Receipts, LocationPerCanonicalRootProjectAndWorkspace) {
  EXPECT_EQ(path.parent_path(), folder() / "pending-scan-pages" / kReceiptProject.to_string());
  EXPECT_EQ(path.extension(), ".json");
  EXPECT_EQ(path.stem().string().size(), 64u);
  // Reaching the checkout through a symlink must give the same receipt file, since the root is
  // resolved before the name is derived. A different real directory gets another file name in the
  // same project folder.
  fs::create_directory_symlink(root, home / "alias");
  EXPECT_EQ(pending_scan_page_path(home / "alias", kReceiptProject, kReceiptWorkspace), path);
  fs::create_directories(home / "other");
  const auto other = pending_scan_page_path(home / "other", kReceiptProject, kReceiptWorkspace);
  ASSERT_TRUE(other);
  EXPECT_NE(*other, path);
  EXPECT_EQ(other->parent_path(), path.parent_path());
  EXPECT_NE(pending_scan_page_path(root, kReceiptProject, kReceiptJob), path);
  EXPECT_FALSE(pending_scan_page_path(home / "missing", kReceiptProject, kReceiptWorkspace));

  // Two checkouts of one project never block each other.
  ASSERT_TRUE(persist_pending_scan_receipt(path, receipt(ScanCursorKeep{})).ok());
  // This succeeds while the first receipt is still pending, because the two roots map to different
  // files.
  auto second = receipt(ScanCursorKeep{});
  second.checkout_root = (home / "other").string();
  EXPECT_TRUE(persist_pending_scan_receipt(*other, second).ok());
}

TEST_F(Receipts, PersistWritesOnceAndRefusesAnother) {
  const auto first = receipt(bound_set("b", {"a", "b"}));
  ASSERT_TRUE(persist_pending_scan_receipt(path, first).ok());
  const std::string bytes = read_file(path);
  // The leading bytes are pinned, so the order of members on disk and the version and semantics
  // values are part of what is checked, not just the parsed content.
  EXPECT_TRUE(bytes.starts_with(R"({"version":1,"fingerprint_semantics":"unix-stat-racy-clean-v1",)"
                                R"("receipt_id":")" + first.receipt_id.to_string()))
      << bytes;
  // An absent guard is written out as null rather than left out, although reading accepts both
  // forms.
  EXPECT_NE(bytes.find(R"("checkout_guard":null,"manifest_scope":{"project_id":)"),
            std::string::npos);
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(path.parent_path()), 0700u);
  // Replacing the file by renaming a new one over it would change the inode, so an equal number
  // after the second persist shows that no such replacement took place.
  const auto inode = inode_of(path);

  ASSERT_TRUE(persist_pending_scan_receipt(path, first).ok());
  EXPECT_EQ(inode_of(path), inode);  // not rewritten

  // The new receipt has its own id, so it is refused while the first awaits commit, and the stored
  // bytes stay as they were.
  auto refused = persist_pending_scan_receipt(path, receipt(ScanCursorKeep{}));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(error_text(refused.error()),
            "Validation error: Could not persist scan page: another scan page is already "
            "awaiting commit");
  EXPECT_EQ(read_file(path), bytes);
  EXPECT_EQ(load_pending_scan_receipt(path).value(), first);
}

TEST_F(Receipts, ReadingIgnoresUnknownMembersAndRequiresTheRest) {
  auto r = receipt(ScanCursorKeep{});
  std::string text = types::json::to_text(r);
  // No guard member at all reads as null; an unknown member is ignored.
  const std::string guard = "\"checkout_guard\":null,";
  // One edit covers two rules: the guard member disappears and an unknown nested member takes its
  // place, with the text still valid JSON.
  text.replace(text.find(guard), guard.size(), "\"later\":{\"x\":[1]},");
  write_file(path, text);
  EXPECT_EQ(read_pending_scan_receipt(path).value(), r);

  // The leading comma is cut along with the member, so what remains is still valid JSON and the
  // error can only come from the missing member.
  const std::string jobs = ",\"job_ids\":[\"" + kReceiptJob.to_string() + "\"]";
  text.erase(text.find(jobs), jobs.size());
  write_file(path, text);
  auto missing = read_pending_scan_receipt(path);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("job_ids"), std::string::npos) << missing.error();

  fs::remove(path);
  // No file is a successful read of nothing, which callers can tell apart from a file that fails
  // to parse.
  EXPECT_EQ(read_pending_scan_receipt(path).value(), std::nullopt);
}

TEST_F(Receipts, UnreadableReceiptMessages) {
  write_file(path, "{not json");
  auto persisted = persist_pending_scan_receipt(path, receipt(ScanCursorKeep{}));
  ASSERT_FALSE(persisted.ok());
  EXPECT_TRUE(error_text(persisted.error())
                  .starts_with("Validation error: Could not persist scan page: existing receipt "
                               "is unreadable: "))
      << error_text(persisted.error());
  auto finalized = finalize_pending_scan_page(path, kReceiptJob);
  ASSERT_FALSE(finalized.ok());
  EXPECT_TRUE(error_text(finalized.error())
                  .starts_with("Validation error: Could not finalize pending scan page: pending "
                               "receipt became unreadable: "));
  EXPECT_FALSE(discard_pending_scan_receipt(path, receipt(ScanCursorKeep{}), true));
  // With an id given, a file whose id cannot be read is left alone. Passing no id removes whatever
  // is there, which is how an unreadable receipt gets cleared.
  remove_pending_scan_receipt(path, kReceiptJob);
  EXPECT_EQ(read_file(path), "{not json");
  remove_pending_scan_receipt(path, std::nullopt);
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(Receipts, NonUtf8PathIsNotSerialized) {
  // The byte 0xff never occurs in valid UTF-8, so the receipt cannot become JSON text. Persisting
  // has to fail before a file appears at the path.
  auto r = receipt(bound_set("b", {std::string("bad\xff")}));
  auto persisted = persist_pending_scan_receipt(path, r);
  ASSERT_FALSE(persisted.ok());
  EXPECT_TRUE(error_text(persisted.error())
                  .starts_with("Validation error: Could not serialize pending scan receipt: "));
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(Receipts, FinalizeAppliesPatchCursorAndMarkerOnce) {
  const auto fp1 = receipt_fingerprint(1);
  const auto fp2 = receipt_fingerprint(2);
  // Starting state for the patch below. "third" holds C, which is neither the before nor the after
  // value of its patch row, and "applied" already holds its after value.
  store({{{"applied", "B"}, {"plain", "A"}, {"third", "C"}, {"drop-fp", "A"}, {"gone", "A"}},
         {{"plain", fp1}, {"drop-fp", fp1}, {"gone", fp1}}});
  auto r = receipt(bound_set("c/d", {"applied", "plain", "new"}));
  r.sensitive_cleanup_pending = true;
  using S = HashManifestEntryState;
  // Each row gives a path, the state expected before and the state wanted after. "plain" goes from
  // A with fp1 to B with fp2, "drop-fp" keeps a hash but loses its fingerprint, an after state
  // without a hash deletes "gone", and an empty before state lets "new" be added. "third" matches
  // neither side and stays C.
  r.manifest_patch = {
      {"applied", S{"A", std::nullopt}, S{"B", std::nullopt}},  // already done
      {"plain", S{"A", fp1}, S{"B", fp2}},
      {"third", S{"A", std::nullopt}, S{"B", std::nullopt}},    // changed since: kept
      {"drop-fp", S{"A", fp1}, S{"B", std::nullopt}},
      {"gone", S{"A", fp1}, S{std::nullopt, std::nullopt}},
      {"new", S{}, S{"N", fp2}},
  };
  ASSERT_TRUE(persist_pending_scan_receipt(path, r).ok());
  ASSERT_TRUE(finalize_pending_scan_page(path, r.receipt_id).ok());

  const HashManifestMaps expected{
      {{"applied", "B"}, {"drop-fp", "B"}, {"new", "N"}, {"plain", "B"}, {"third", "C"}},
      {{"new", fp2}, {"plain", fp2}}};
  EXPECT_EQ(stored(), expected);
  // The cursor file records the id of the receipt that was applied, which lets a later replay of
  // the same receipt be recognized.
  EXPECT_EQ(read_scan_cursor(cursor), (ScanCursorState{"c/d", true, r.receipt_id}));
  EXPECT_EQ(read_seen_paths(seen_list_path(cursor)), (SeenPaths{"applied", "new", "plain"}));
  EXPECT_TRUE(sensitive_cleanup_completed(kReceiptProject));
  EXPECT_FALSE(fs::exists(path));
  // The lock file beside the receipt outlives it; only the receipt itself is removed.
  EXPECT_TRUE(fs::exists(path.parent_path() / ("." + path.filename().string() + ".lock")));

  // A second finalize, and one with no receipt ever written, do nothing.
  ASSERT_TRUE(finalize_pending_scan_page(path, r.receipt_id).ok());
  EXPECT_EQ(stored(), expected);
  EXPECT_EQ(read_seen_paths(seen_list_path(cursor)), (SeenPaths{"applied", "new", "plain"}));
}

TEST_F(Receipts, FinalizeReplaysAfterACrashInsideIt) {
  auto r = receipt(bound_set("b", {"a", "b"}));
  r.manifest_patch = {{"a", {}, {"A", std::nullopt}}};
  ASSERT_TRUE(persist_pending_scan_receipt(path, r).ok());
  // As if a run died after the manifest and the cursor were committed.
  store({{{"a", "A"}}, {}});
  // Passing the receipt id leaves the cursor as finalizing would have left it, so the finalize
  // below meets its own earlier work.
  ASSERT_TRUE(apply_scan_cursor_update(r.cursor_update, r.receipt_id));
  ASSERT_TRUE(finalize_pending_scan_page(path, r.receipt_id).ok());
  // Compared as raw bytes, one JSON string per line, so that a page appended twice would show up.
  EXPECT_EQ(read_file(seen_list_path(cursor)), "\"a\"\n\"b\"\n");
  EXPECT_EQ(stored(), (HashManifestMaps{{{"a", "A"}}, {}}));
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(Receipts, FinalizeRefusals) {
  // Each refused receipt stays on disk, and persisting a different one over it would be refused
  // too, so the old file is removed first. EXPECT is used because this lambda returns a value,
  // which ASSERT does not allow.
  const auto write_and_finalize = [&](const PendingScanPageReceipt& r, const Uuid& id) {
    fs::remove(path);
    EXPECT_TRUE(persist_pending_scan_receipt(path, r).ok());
    auto result = finalize_pending_scan_page(path, id);
    EXPECT_TRUE(fs::exists(path));  // the receipt stays for the next run
    return result.ok() ? std::string("ok") : error_text(result.error());
  };
  const std::string prefix = "Validation error: Could not finalize pending scan page: ";

  auto r = receipt(bound_set("b", {"a"}));
  EXPECT_EQ(write_and_finalize(r, kReceiptJob), prefix + "pending receipt changed before finalization");

  auto foreign = receipt(ScanCursorSet{(home / "elsewhere.txt").string(),
                                       (home / "elsewhere.seen.jsonl").string(), "b", {"a"}, true,
                                       true});
  EXPECT_EQ(write_and_finalize(foreign, foreign.receipt_id),
            prefix + "pending receipt cursor is outside its bound checkout");
  // The binding is checked before the cursor update is applied, so nothing is written at the
  // foreign location.
  EXPECT_FALSE(fs::exists(home / "elsewhere.seen.jsonl"));

  // A scope id read back from the file that is not 64 hex names no manifest.
  auto steered = receipt(ScanCursorKeep{});
  steered.manifest_scope.scope_id = "../../../escape";
  // The Keep update passes the cursor check, and the patch gives finalizing a manifest change to
  // commit, so the refusal comes from the manifest step.
  steered.manifest_patch = {{"a", {}, {"A", std::nullopt}}};
  EXPECT_EQ(write_and_finalize(steered, steered.receipt_id),
            prefix + "could not commit pending manifest delta");
  EXPECT_FALSE(fs::exists(folder() / "escape.json"));
  EXPECT_FALSE(fs::exists(home / "escape.json"));
  // Resetting takes the same scope by another route and must not create a file from it either.
  reset_hash_manifest(steered.manifest_scope);
  EXPECT_FALSE(fs::exists(folder() / "file-hashes" / "escape.json"));
  EXPECT_FALSE(fs::exists(home / "escape.json"));
  EXPECT_FALSE(fs::exists(manifest));
}

TEST_F(Receipts, CursorBinding) {
  const std::string seen = seen_list_path(cursor).string();
  auto r = receipt(ScanCursorKeep{});
  EXPECT_TRUE(cursor_update_is_bound(r));
  r.cursor_update = ScanCursorClear{cursor.string(), seen};
  EXPECT_TRUE(cursor_update_is_bound(r));
  // Doubled separators do not matter; another seen list or guard does.
  const std::string doubled = cursor.parent_path().string() + "//" + cursor.filename().string();
  r.cursor_update = ScanCursorClear{doubled, seen};
  EXPECT_TRUE(cursor_update_is_bound(r));
  r.cursor_update = ScanCursorClear{cursor.string(), seen + ".x"};
  EXPECT_FALSE(cursor_update_is_bound(r));
  r.cursor_update = ScanCursorClear{cursor.string(), seen};
  // The fixture's cursor path was derived without a guard, so the same paths no longer belong to a
  // receipt that carries one.
  r.checkout_guard = "some-guard";
  EXPECT_FALSE(cursor_update_is_bound(r));
  // A root that is gone has no cursor location: only Keep is bound.
  r.checkout_guard = std::nullopt;
  r.checkout_root = (home / "missing").string();
  EXPECT_FALSE(cursor_update_is_bound(r));
  // Keep names no files, so there is nothing to compare with the checkout.
  r.cursor_update = ScanCursorKeep{};
  EXPECT_TRUE(cursor_update_is_bound(r));
}

TEST_F(Receipts, DiscardForgetsCursorAndResetsManifest) {
  store({{{"a", "A"}}, {{"a", receipt_fingerprint(1)}}});
  ASSERT_TRUE(apply_scan_cursor_update(bound_set("a", {"a"})));
  auto r = receipt(bound_set("b", {"b"}));
  ASSERT_TRUE(persist_pending_scan_receipt(path, r).ok());

  auto other = r;
  other.receipt_id = Uuid::new_v4();
  // Only the id differs, yet the call does nothing and returns false, even with the manifest reset
  // requested.
  EXPECT_FALSE(discard_pending_scan_receipt(path, other, true));
  EXPECT_TRUE(fs::exists(path));
  EXPECT_TRUE(fs::exists(cursor));

  EXPECT_TRUE(discard_pending_scan_receipt(path, r, false));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(cursor));
  EXPECT_FALSE(fs::exists(seen_list_path(cursor)));
  EXPECT_EQ(stored().hashes.size(), 1u);  // manifest kept without the flag

  // The previous discard removed the file, so it has to be persisted again before the reset can be
  // tried.
  ASSERT_TRUE(persist_pending_scan_receipt(path, r).ok());
  EXPECT_TRUE(discard_pending_scan_receipt(path, r, true));
  // A reset leaves an empty manifest in place instead of deleting the file.
  EXPECT_TRUE(fs::exists(manifest));
  EXPECT_EQ(stored(), HashManifestMaps{});
  EXPECT_FALSE(discard_pending_scan_receipt(path, r, true));  // nothing left
}

TEST_F(Receipts, ReceiptMatchesOnlyItsOwnCheckout) {
  const auto base = receipt(ScanCursorKeep{});
  const std::string root_text = root.string();
  const auto matches = [&](const PendingScanPageReceipt& r,
                           const std::optional<std::string>& guard = std::nullopt) {
    return pending_receipt_matches_checkout(r, kReceiptProject, kReceiptWorkspace, root_text, guard, scope);
  };
  EXPECT_TRUE(matches(base));
  // Every spoiler changes one field of a fresh copy of a matching receipt, so a failure names the
  // field that was not compared. The root is compared as text: a trailing slash is enough to break
  // the match.
  const std::pair<const char*, std::function<void(PendingScanPageReceipt&)>> spoilers[] = {
      {"version", [](auto& r) { r.version = 2; }},
      {"project", [](auto& r) { r.project_id = kReceiptJob; }},
      {"workspace", [](auto& r) { r.workspace_id = kReceiptJob; }},
      {"root text", [&](auto& r) { r.checkout_root = root_text + "/"; }},
      {"guard present", [](auto& r) { r.checkout_guard = "g"; }},
      {"scope", [](auto& r) { r.manifest_scope.checkout_identity = "other"; }},
      {"no jobs", [](auto& r) { r.job_ids.clear(); }},
  };
  for (const auto& [what, spoil] : spoilers) {
    auto r = base;
    spoil(r);
    EXPECT_FALSE(matches(r)) << what;
  }
  auto guarded = base;
  guarded.checkout_guard = "g";
  EXPECT_TRUE(matches(guarded, "g"));
  EXPECT_FALSE(matches(guarded, "h"));
  // A guard on one side only is a mismatch, whichever side lacks it.
  EXPECT_FALSE(matches(base, "g"));
}

// A writer killed at any point leaves every state file parseable (or
// absent), and the next run finishes what it started.
TEST_F(Receipts, KilledWriterLeavesParseableState) {
  for (int round = 0; round < 6; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child never leaves this loop, so it cannot fall through into the parent's checks; only
      // the signal ends it.
      for (int i = 0;; ++i) {
        // The same name serves as cursor value, page path and manifest path. After a kill, the
        // cursor's value can therefore be looked up in the seen list and the manifest to show that
        // the three agree.
        auto r = receipt(bound_set("p" + std::to_string(i), {"p" + std::to_string(i)}));
        r.manifest_patch = {{"p" + std::to_string(i), {}, {"h", receipt_fingerprint(1)}}};
        (void)persist_pending_scan_receipt(path, r);
        (void)finalize_pending_scan_page(path, r.receipt_id);
      }
    }
    // Killed once it has finished at least one page, at a different moment
    // each round.
    ASSERT_TRUE(eventually([&] { return fs::exists(cursor); }));
    // The waits run 3, 10, 17, 24, 31 and 38 ms over the six rounds.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 + 7 * round));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    // Waiting for the child's end guarantees that nothing is still writing when the files are read
    // below.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    auto left = load_pending_scan_receipt(path);
    ASSERT_TRUE(left.ok()) << left.error();
    // The kill may fall between pages, leaving no receipt. If there is one, its id must come from
    // the file, since the child drew it at random.
    if (*left) {
      ASSERT_TRUE(finalize_pending_scan_page(path, (*left)->receipt_id).ok());
    }
    EXPECT_FALSE(fs::exists(path));
    const auto state = read_scan_cursor(cursor);
    ASSERT_TRUE(state.has_value());
    EXPECT_TRUE(state->applied_receipt_id.has_value());
    const auto seen = read_seen_paths(seen_list_path(cursor));
    ASSERT_TRUE(seen.has_value());
    EXPECT_TRUE(seen->contains(state->cursor)) << state->cursor;
    // Loading the manifest returns plain maps with no error to inspect, so the raw text is parsed
    // separately to prove it is whole.
    const std::string manifest_text = read_file(manifest);
    EXPECT_TRUE(types::json::from_text<types::JsonValue>(manifest_text).ok());
    EXPECT_TRUE(stored().hashes.contains(state->cursor));
    // The next round waits for the cursor file to appear. If this one stayed, that wait would end
    // at once, before the new child had finished a page.
    fs::remove(cursor);
  }
}

}  // namespace
}  // namespace qx::client
