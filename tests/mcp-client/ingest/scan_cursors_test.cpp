// Scan cursors and seen lists on real files below a temporary HOME: where
// they live, how updates apply (and replay), and how leniently both files
// are read back.
#include <gtest/gtest.h>

#include "mcp-client/ingest/scan_cursors.hpp"
#include "mcp-client/state_home.hpp"

namespace qx::client {
namespace {

namespace fs = std::filesystem;
using types::Uuid;

const Uuid kCursorProject = *Uuid::parse("11111111-2222-4333-8444-555555555555");
const Uuid kCursorWorkspace = *Uuid::parse("66666666-7777-4888-9999-aaaaaaaaaaaa");
// Stands for the id of an applied receipt; the cursor file stores it so that a repeated update can
// be recognised.
const Uuid kCursorReceipt = *Uuid::parse("0f0e0d0c-0b0a-4908-8706-050403020100");

class Cursors : public qx::testing::StateHome {
 protected:
  // The order matters: the root has to exist before its cursor path is asked for, since a missing
  // root yields no path and the result is dereferenced here. The seen list's path is then derived
  // from the cursor's. Neither file is created yet.
  Cursors() {
    root = home / "checkout";
    fs::create_directories(root);
    cursor = *scan_cursor_path(root, scan_cursor_key(kCursorProject, kCursorWorkspace, std::nullopt));
    seen = seen_list_path(cursor);
  }
  // Builds an update for the fixture's own pair of files, with `valid` fixed to true. `reset`
  // chooses between starting the seen list afresh and appending the page to it.
  ScanCursorSet set(std::string value, std::vector<std::string> page, bool reset) const {
    return {cursor.string(), seen.string(), std::move(value), std::move(page), true, reset};
  }
  // No value means the list could not be read as a whole; a missing or empty list gives an empty
  // set instead.
  std::optional<SeenPaths> seen_set() const { return read_seen_paths(seen); }

  fs::path root;
  fs::path cursor;
  fs::path seen;
};

// The key is project, workspace and guard joined by colons, with "non-git" when there is no guard.
// The seen list shares the cursor's stem, so the two files can be matched by name.
TEST_F(Cursors, LocationFollowsRootAndKey) {
  EXPECT_EQ(scan_cursor_key(kCursorProject, kCursorWorkspace, std::nullopt),
            kCursorProject.to_string() + ":" + kCursorWorkspace.to_string() + ":non-git");
  EXPECT_EQ(cursor.parent_path(), folder() / "scan-cursors");
  EXPECT_EQ(cursor.extension(), ".txt");
  EXPECT_EQ(seen.filename().string(), cursor.stem().string() + ".seen.jsonl");
  // Two guards of one root, and the same root reached through a link, give
  // two pairs and one pair of files respectively.
  const auto a = scan_cursor_path(root, scan_cursor_key(kCursorProject, kCursorWorkspace, "guard-a"));
  const auto b = scan_cursor_path(root, scan_cursor_key(kCursorProject, kCursorWorkspace, "guard-b"));
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  fs::create_directory_symlink(root, home / "alias");
  // The root is resolved before the path is derived. Otherwise a checkout opened through a link
  // would keep a second, separate scan position.
  EXPECT_EQ(scan_cursor_path(home / "alias", scan_cursor_key(kCursorProject, kCursorWorkspace, "guard-a")), a);
  EXPECT_FALSE(scan_cursor_path(home / "missing", "k"));
}

TEST_F(Cursors, KeepTouchesNothing) {
  EXPECT_TRUE(apply_scan_cursor_update(ScanCursorKeep{}));
  EXPECT_TRUE(apply_scan_cursor_update(ScanCursorKeep{}, kCursorReceipt));
  // Not even the folder may appear, with or without a receipt id.
  EXPECT_FALSE(fs::exists(cursor.parent_path()));
}

TEST_F(Cursors, SetWritesSeenListThenCursor) {
  ASSERT_TRUE(apply_scan_cursor_update(set("b", {"a", "b"}, true)));
  // Compared byte for byte: the members are in alphabetical order, no line feed follows, and an
  // update without a receipt id writes an explicit null.
  EXPECT_EQ(read_file(cursor), R"({"applied_receipt_id":null,"cursor":"b","valid":true,"version":3})");
  EXPECT_EQ(read_file(seen), "\"a\"\n\"b\"\n");
  // Both files are readable and writable by their owner only, and the folder that holds them can
  // be entered by its owner only.
  EXPECT_EQ(mode_of(cursor), 0600u);
  EXPECT_EQ(mode_of(seen), 0600u);
  EXPECT_EQ(mode_of(cursor.parent_path()), 0700u);
  // The lock file lies beside the cursor under a leading dot and is still there after the update
  // has finished.
  EXPECT_TRUE(fs::exists(cursor.parent_path() / ("." + cursor.filename().string() + ".lock")));

  // Appended to without a reset; started afresh with one.
  ASSERT_TRUE(apply_scan_cursor_update(set("c", {"c"}, false)));
  EXPECT_EQ(seen_set(), (SeenPaths{"a", "b", "c"}));
  ASSERT_TRUE(apply_scan_cursor_update(set("d", {"d"}, true)));
  EXPECT_EQ(read_file(seen), "\"d\"\n");
  // An empty page appends nothing but still moves the cursor.
  ASSERT_TRUE(apply_scan_cursor_update(set("e", {}, false)));
  EXPECT_EQ(read_file(seen), "\"d\"\n");
  EXPECT_EQ(read_scan_cursor(cursor)->cursor, "e");
  // With the list gone, an empty page still creates an empty file, so a cursor is not left without
  // its list.
  fs::remove(seen);
  ASSERT_TRUE(apply_scan_cursor_update(set("f", {}, false)));
  EXPECT_EQ(read_file(seen), "");
}

TEST_F(Cursors, ReceiptIdMakesReplayANoOp) {
  // No reset here on purpose: a reset would rewrite the list to the same two lines, and a wrongly
  // repeated update would go unnoticed.
  const ScanCursorUpdate update = set("b", {"a", "b"}, false);
  ASSERT_TRUE(apply_scan_cursor_update(update, kCursorReceipt));
  ASSERT_TRUE(apply_scan_cursor_update(update, kCursorReceipt));
  EXPECT_EQ(read_file(seen), "\"a\"\n\"b\"\n");
  EXPECT_EQ(read_scan_cursor(cursor),
            (ScanCursorState{"b", true, kCursorReceipt}));
  // Without an id the same update applies again: harmless duplicates.
  ASSERT_TRUE(apply_scan_cursor_update(update));
  EXPECT_EQ(read_file(seen), "\"a\"\n\"b\"\n\"a\"\n\"b\"\n");
  // An update without an id also wipes the stored one, so a later replay of that receipt would no
  // longer be recognised by it.
  EXPECT_EQ(read_scan_cursor(cursor), (ScanCursorState{"b", true, std::nullopt}));
  EXPECT_EQ(seen_set(), (SeenPaths{"a", "b"}));
}

TEST_F(Cursors, ClearAndForgetDeleteBothFiles) {
  const ScanCursorUpdate clear = ScanCursorClear{cursor.string(), seen.string()};
  EXPECT_TRUE(apply_scan_cursor_update(clear));  // nothing there yet
  ASSERT_TRUE(apply_scan_cursor_update(set("b", {"a"}, true)));
  EXPECT_TRUE(apply_scan_cursor_update(clear));
  EXPECT_FALSE(fs::exists(cursor));
  EXPECT_FALSE(fs::exists(seen));

  // The second round checks the other way to delete: from the root and the parts of the key
  // instead of from stored paths. Without a guard those parts give the fixture's own key.
  ASSERT_TRUE(apply_scan_cursor_update(set("b", {"a"}, true)));
  reset_scan_cursor(root, kCursorProject, kCursorWorkspace, "some-guard");  // another key: untouched
  EXPECT_TRUE(fs::exists(cursor));
  reset_scan_cursor(root, kCursorProject, kCursorWorkspace, std::nullopt);
  EXPECT_FALSE(fs::exists(cursor));
  EXPECT_FALSE(fs::exists(seen));
}

TEST_F(Cursors, CursorFileReadingRules) {
  // Text that parses as JSON but is no object, such as 42 or ["x"], is not taken for an old plain
  // path. A plain path loses its line feed and is not valid. In the JSON form only the boolean
  // true makes it valid, an unreadable receipt id is dropped without losing the cursor, and an
  // empty or absent cursor means no position.
  const std::pair<std::string, std::optional<ScanCursorState>> cases[] = {
      {"", std::nullopt},
      {" \n\t", std::nullopt},
      {"src/c/d\n", ScanCursorState{"src/c/d", false, std::nullopt}},  // the old plain form
      {R"({"cursor":"x","valid":true})", ScanCursorState{"x", true, std::nullopt}},
      {R"({"cursor":"x","valid":"yes","version":3})", ScanCursorState{"x", false, std::nullopt}},
      {R"({"cursor":"x","valid":true,"applied_receipt_id":"not-a-uuid"})",
       ScanCursorState{"x", true, std::nullopt}},
      {R"({"cursor":"x","valid":true,"applied_receipt_id":")" + kCursorReceipt.to_string() + "\"}",
       ScanCursorState{"x", true, kCursorReceipt}},
      {R"({"cursor":"","valid":true})", std::nullopt},
      {R"({"valid":true})", std::nullopt},
      {"[\"x\"]", std::nullopt},
      {"42", std::nullopt},
  };
  fs::create_directories(cursor.parent_path());
  for (const auto& [text, expected] : cases) {
    write_file(cursor, text);
    EXPECT_EQ(read_scan_cursor(cursor), expected) << text;
  }
  fs::remove(cursor);
  EXPECT_FALSE(read_scan_cursor(cursor));
}

TEST_F(Cursors, SeenListEscapesAndReadingRules) {
  // "c\x01" and "d" are separate literals because a hex escape takes in every hex digit after it,
  // so "\x01d" would be a different character. The name with a line feed shows that one record
  // stays on one line.
  const std::vector<std::string> odd = {"a\"q", "b\\s", "c\x01" "d", "tab\there", "new\nline",
                                        "naïve/日本.txt"};
  ASSERT_TRUE(apply_scan_cursor_update(set("x", odd, true)));
  const std::string text = read_file(seen);
  EXPECT_NE(text.find(R"("c\u0001d")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("tab\there")"), std::string::npos) << text;
  EXPECT_NE(text.find("\"naïve/日本.txt\""), std::string::npos) << text;
  EXPECT_EQ(seen_set(), SeenPaths(odd.begin(), odd.end()));

  // A missing list is an empty set, not a failure.
  EXPECT_EQ(read_seen_paths(home / "none.seen.jsonl"), SeenPaths{});
  // Blank lines and duplicates are tolerated, but one bad line discards the whole list rather than
  // only itself: "a" followed by 42 gives no value, not {"a"}.
  const std::pair<std::string, std::optional<SeenPaths>> cases[] = {
      {"\"a\"\n\n  \n\"b\"\n\"a\"\n", SeenPaths{"a", "b"}},
      {"\"a\"", SeenPaths{"a"}},  // a last line without its line feed
      {"\"a\"\n42\n", std::nullopt},
      {"\"a\" \"b\"\n", std::nullopt},
      {"\"a\n", std::nullopt},
      {"[\"a\"]\n", std::nullopt},
  };
  for (const auto& [content, expected] : cases) {
    write_file(seen, content);
    EXPECT_EQ(seen_set(), expected) << content;
  }
}

TEST(CursorUpdateJson, ExternallyTaggedForms) {
  const ScanCursorUpdate set =
      ScanCursorSet{"/h/c.txt", "/h/c.seen.jsonl", "c/d", {"a", "c/d"}, true, false};
  const ScanCursorUpdate clear = ScanCursorClear{"/h/c.txt", "/h/c.seen.jsonl"};
  const std::pair<ScanCursorUpdate, std::string> forms[] = {
      {ScanCursorKeep{}, "\"Keep\""},
      {set, R"({"Set":{"path":"/h/c.txt","seen_path":"/h/c.seen.jsonl","value":"c/d",)"
            R"("page_paths":["a","c/d"],"valid":true,"reset_seen":false}})"},
      {clear, R"({"Clear":{"path":"/h/c.txt","seen_path":"/h/c.seen.jsonl"}})"},
  };
  // The text is compared exactly, so member order is part of the format, and reading it back must
  // give an equal update.
  for (const auto& [update, text] : forms) {
    EXPECT_EQ(types::json::to_text(update), text);
    auto back = types::json::from_text<ScanCursorUpdate>(text);
    ASSERT_TRUE(back.ok()) << text << ": " << back.error().to_string();
    EXPECT_EQ(*back, update);
  }
  // Refused are a tag without its body, an object with no tag or with two, a body lacking
  // `seen_path`, and values that are neither string nor object.
  for (const char* bad : {"\"Set\"", "{}", R"({"Clear":{"path":"p"}})",
                          R"({"Clear":{"path":"p","seen_path":"s"},"Set":{"path":"p","seen_path":"s","value":"v","page_paths":[],"valid":true,"reset_seen":true}})",
                          "null", "[]"}) {
    EXPECT_FALSE(types::json::from_text<ScanCursorUpdate>(bad).ok()) << bad;
  }
  // Unknown members are ignored.
  EXPECT_EQ(types::json::from_text<ScanCursorUpdate>(
                R"({"Clear":{"path":"/h/c.txt","extra":1,"seen_path":"/h/c.seen.jsonl"}})")
                .value(),
            clear);
}

}  // namespace
}  // namespace qx::client
