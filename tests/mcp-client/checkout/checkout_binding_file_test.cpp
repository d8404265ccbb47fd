// The one reader of a checkout's binding file, against real files, links,
// folders and pipes.
#include "mcp-client/checkout/checkout_binding_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "mcp-session/temp_dir.hpp"

namespace qx::client {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Each test gets its own temporary folder, so a link, folder or pipe left at the binding path
// cannot reach another test.
class CheckoutBindingFileTest : public ::testing::Test {
 protected:
  // The path comes from the function that the first test pins down, so the other tests follow if
  // the location changes.
  fs::path file() const { return checkout_binding_file_path(dir.path()); }
  // The state folder does not exist at first, so this relies on TempDir::write creating missing
  // parent folders.
  void write(const std::string& text) const { TempDir::write(file(), text); }

  TempDir dir;
};

TEST_F(CheckoutBindingFileTest, TheFileSitsInTheFoldersOwnStateFolder) {
  EXPECT_EQ(checkout_binding_file_path("/w/app"), fs::path("/w/app/.quorvelantrix/config.json"));
}

TEST_F(CheckoutBindingFileTest, OnlyTheStrictViewsMembersCanBeAskedFor) {
  // Both spellings of the project id are present with different values, and project_id is a
  // number. This shows that the alias is looked up separately and does not stand in for the
  // wrongly typed member.
  const std::string text = R"({"workspace_id": "ws", "projectId": "p2", "project_id": 7,
    "git_capture": {"enabled": false}, "api_key": "secret", "api_url": "https://x"})";
  write(text);
  auto read = read_checkout_binding_file(file());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->text(), text) << "kept exactly as read";
  ASSERT_NE(read->string_member(BindingMember::WorkspaceId), nullptr);
  EXPECT_EQ(*read->string_member(BindingMember::WorkspaceId), "ws");
  EXPECT_EQ(*read->string_member(BindingMember::ProjectIdAlias), "p2");
  EXPECT_EQ(read->string_member(BindingMember::ProjectId), nullptr) << "a number is no text";
  // member() returns the value whatever its type, while string_member() gives null for anything
  // but a string, so only the pair tells a wrong type from an absent member.
  ASSERT_NE(read->member(BindingMember::ProjectId), nullptr);
  EXPECT_EQ(*read->member(BindingMember::GitCapture), nlohmann::json({{"enabled", false}}));
  EXPECT_EQ(read->member(BindingMember::CheckoutId), nullptr);
}

TEST_F(CheckoutBindingFileTest, EachFailureIsNamedForTheCallerToAnswer) {
  struct Case {
    const char* label;
    std::optional<std::string> text;  // none: no file
    BindingFileFailure failure;
  };
  // Each text has one defect. The byte 0xff cannot occur in UTF-8, but the JSON around it is well
  // formed. The oversized text is also valid JSON, 9 bytes over the limit: 7 before the filler and
  // 2 after it.
  const Case cases[] = {
      {"missing", std::nullopt, BindingFileFailure::Missing},
      {"not UTF-8", "{\"workspace_id\": \"\xff\"}", BindingFileFailure::NotUtf8},
      {"not JSON", "{workspace_id", BindingFileFailure::NotJson},
      {"an array", "[1]", BindingFileFailure::NotObject},
      {"a string", "\"x\"", BindingFileFailure::NotObject},
      {"oversized", "{\"x\": \"" + std::string(kCheckoutBindingReadLimit, 'x') + "\"}",
       BindingFileFailure::TooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // This clears the file of the previous case. In the first round there is nothing to remove,
    // which fs::remove reports by returning false, not as an error.
    fs::remove(file());
    if (c.text) write(*c.text);
    // The link mode must not change how these failures are named, so each case runs through all
    // three.
    for (BindingLinks links :
         {BindingLinks::Follow, BindingLinks::NotTheFile, BindingLinks::NoneOnTheWay}) {
      auto read = read_checkout_binding_file(file(), {.links = links});
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().failure, c.failure);
    }
  }
  write("{workspace_id");
  auto read = read_checkout_binding_file(file());
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().detail.find("parse error"), std::string::npos) << read.error().detail;
}

TEST_F(CheckoutBindingFileTest, LinksAreFollowedOnlyWhereTheCallerAllows) {
  const fs::path real = dir.path() / "real.json";
  TempDir::write(real, "{}");
  // Creating a link does not make its parent folder, so the state folder has to exist first.
  fs::create_directories(file().parent_path());
  fs::create_symlink(real, file());
  EXPECT_TRUE(read_checkout_binding_file(file(), {.links = BindingLinks::Follow}));
  auto refused = read_checkout_binding_file(file(), {.links = BindingLinks::NotTheFile});
  ASSERT_FALSE(refused);
  // The two strict modes refuse the same link under different names: NotTheFile reports Swapped,
  // NoneOnTheWay reports NotRegular. Callers that tell failures apart depend on this.
  EXPECT_EQ(refused.error().failure, BindingFileFailure::Swapped);
  refused = read_checkout_binding_file(file(), {.links = BindingLinks::NoneOnTheWay});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().failure, BindingFileFailure::NotRegular);

  // A link on the way to the file counts only for the ingest guard.
  fs::remove(file());
  TempDir::write(real.parent_path() / "elsewhere" / "config.json", "{}");
  const fs::path linked = dir.path() / "linked";
  // Now the last part of the path is a regular file and only its folder is a link. NotTheFile
  // accepts that, and NoneOnTheWay refuses it.
  fs::create_symlink(dir.path() / "elsewhere", linked);
  EXPECT_TRUE(read_checkout_binding_file(linked / "config.json", {.links = BindingLinks::Follow}));
  EXPECT_TRUE(
      read_checkout_binding_file(linked / "config.json", {.links = BindingLinks::NotTheFile}));
  EXPECT_FALSE(
      read_checkout_binding_file(linked / "config.json", {.links = BindingLinks::NoneOnTheWay}));
}

TEST_F(CheckoutBindingFileTest, WhatIsNoRegularFileIsRefusedAtOnce) {
  // This makes a folder at the binding path itself, not just its parents.
  fs::create_directories(file());
  auto read = read_checkout_binding_file(file());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().failure, BindingFileFailure::NotRegular);

  fs::remove(file());
  // A blocking open of a FIFO for reading waits until a writer appears, and none ever does here,
  // so a reader that waited would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  read = read_checkout_binding_file(file());
  ASSERT_FALSE(read) << "a FIFO is never waited on";
  EXPECT_EQ(read.error().failure, BindingFileFailure::NotRegular);
}

TEST_F(CheckoutBindingFileTest, AnotherUsersFileIsReadOnlyWhenOwnershipIsNotAsked) {
  write("{}");
  EXPECT_TRUE(read_checkout_binding_file(file(), {.own_or_root = true})) << "our own file";
  // Only the part below is skipped for ordinary users; the check on our own file has already run.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
  // The test runs as root at this point, so the new owner is neither root nor the current user,
  // which are the two that own_or_root accepts.
  ASSERT_EQ(::chown(file().c_str(), 4321, 4321), 0);
  // Without own_or_root the owner plays no part, so the same file still reads.
  EXPECT_TRUE(read_checkout_binding_file(file()));
  auto refused = read_checkout_binding_file(file(), {.own_or_root = true});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().failure, BindingFileFailure::ForeignOwner);
}

}  // namespace
}  // namespace qx::client
