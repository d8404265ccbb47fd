/*
 * Checks the guarded deletion of a generated file: it goes only if it is a regular file whose
 * bytes are exactly the expected ones. The outcome has three forms, namely an error text for a
 * refusal, false when there was nothing to delete, and true for a removal. An optional callback
 * takes the place of the deletion while the checks still run.
 */
#include "mcp-session/managed_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "temp_dir.hpp"

namespace qx::session {
namespace {

namespace fs = std::filesystem;

TEST(ManagedFileRemoval, OnlyTheExpectedBytesOfARegularFileGo) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "heartbeat.json";
  const std::string expected = "{\"pid\": 2}";
  struct Case {
    const char* label;
    std::optional<std::string> content;  // none: no file
    std::optional<std::string> error;    // none: no error
    bool removed;
  };
  // Shared by the cases that differ in content, are longer or are shorter, since the comparison
  // covers the whole file. Bytes that are not UTF-8 fail earlier, while reading, and get a
  // different message.
  const std::string changed = "Refusing to delete " + file.string() +
                              " because it no longer matches the generated content.";
  const Case cases[] = {
      {"missing", std::nullopt, std::nullopt, false},
      {"rewritten since it was read", "{\"pid\": 1}", changed, false},
      {"longer", expected + " ", changed, false},
      {"a prefix of it", expected.substr(0, 4), changed, false},
      {"not UTF-8", "\xff",
       "Could not read " + file.string() +
           " before writing: Invalid or incomplete multibyte or wide character",
       false},
      {"the expected bytes", expected, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Clears what a refused case left behind, so the case with no content really starts without a
    // file.
    fs::remove(file);
    if (c.content) testing::TempDir::write(file, *c.content);
    auto outcome = remove_managed_file(file, expected);
    if (c.error) {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error(), *c.error);
    } else {
      ASSERT_TRUE(outcome) << outcome.error();
      EXPECT_EQ(*outcome, c.removed);
    }
    // A file that was written must survive every refusal.
    EXPECT_EQ(fs::exists(file), c.content && !c.removed);
  }
}

TEST(ManagedFileRemoval, ALinkIsRefusedAndItsTargetKept) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "real.json";
  const fs::path link = dir.path() / "link.json";
  // The target holds exactly the expected bytes, so only the check for a link can cause the
  // refusal.
  testing::TempDir::write(target, "x");
  fs::create_symlink(target, link);
  auto outcome = remove_managed_file(link, "x");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "Refusing to delete symlinked file " + link.string() +
                                 "; remove the Quorvelantrix content from its target manually.");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(testing::TempDir::read(target), "x");

  // A dangling link is refused as well: it is not "nothing to delete".
  fs::remove(target);
  EXPECT_FALSE(remove_managed_file(link, "x"));
  EXPECT_TRUE(fs::is_symlink(link));
}

TEST(ManagedFileRemoval, WhatIsNoRegularFileStays) {
  testing::TempDir dir;
  const fs::path folder = dir.path() / "folder";
  fs::create_directory(folder);
  // The expected text is empty, so a folder taken for an empty file would pass the comparison.
  auto outcome = remove_managed_file(folder, "");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(),
            "Could not read " + folder.string() + " before writing: Is a directory");
  EXPECT_TRUE(fs::is_directory(folder));

  // A FIFO is refused at once rather than waited on.
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A plain blocking open of a FIFO for reading waits for a writer, and none ever comes here, so
  // the test would hang.
  outcome = remove_managed_file(fifo, "");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(),
            "Could not read " + fifo.string() + " before writing: not a regular file");
  EXPECT_TRUE(fs::exists(fifo));
}

TEST(ManagedFileRemoval, ARecordedRemovalRunsEveryCheckAndDeletesNothing) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "managed";
  testing::TempDir::write(file, "generated");
  int recorded = 0;
  const auto record = [&] { ++recorded; };

  // The content check comes before the callback, so a mismatch is refused and the count stays at
  // 0.
  EXPECT_FALSE(remove_managed_file(file, "other", record)) << "a refusal, as in a real run";
  EXPECT_EQ(recorded, 0);
  auto outcome = remove_managed_file(file, "generated", record);
  ASSERT_TRUE(outcome) << outcome.error();
  // Reports true as a real removal would, although the file is still there.
  EXPECT_TRUE(*outcome);
  EXPECT_EQ(recorded, 1);
  EXPECT_TRUE(fs::exists(file));
  outcome = remove_managed_file(dir.path() / "missing", "generated", record);
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(*outcome);
  EXPECT_EQ(recorded, 1) << "nothing to delete records nothing";
}

}  // namespace
}  // namespace qx::session
