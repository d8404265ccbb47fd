// Identity values, the files they live in, and the compare-and-replace
// edit of the binding files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "checkout_failure.hpp"
#include "git_fixture.hpp"
#include "mcp-session/binding_files.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::testing {
namespace {

namespace fs = std::filesystem;
using session::CheckoutIdentityError;

// Uses lstat, so a symlink would report its own bits and not those of its target. The mask drops
// the file type and keeps the permissions with setuid, setgid and sticky: st_mode 0100600 gives
// 0600. The zeroed struct makes a failed lstat return 0, which equals no mode expected below.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(BindingIdentityValues, ParseToCanonicalFormOrNameTheTrimmedText) {
  const std::string canonical = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
  struct Case {
    std::string text;
    std::string want;  // empty: refused
  };
  // Hex digits may come in either case, in braces, after urn:uuid: or without hyphens, and all end
  // in one spelling. The prefix and urn:uuid: themselves must match in case, and a bare UUID or
  // the prefix of the other identity is refused.
  const Case fingerprints[] = {
      {"git-common-dir-v1:" + canonical + "\n", "git-common-dir-v1:" + canonical},
      {"  git-common-dir-v1:3F2504E0-4F89-41D3-9A0C-0305E82C3301 ", "git-common-dir-v1:" + canonical},
      {"git-common-dir-v1:{" + canonical + "}", "git-common-dir-v1:" + canonical},
      {"git-common-dir-v1:urn:uuid:" + canonical, "git-common-dir-v1:" + canonical},
      {"git-common-dir-v1:3f2504e04f8941d39a0c0305e82c3301", "git-common-dir-v1:" + canonical},
      {canonical, ""},
      {"checkout-v1:" + canonical, ""},
      {"Git-Common-Dir-v1:" + canonical, ""},
      {"git-common-dir-v1:URN:UUID:" + canonical, ""},
      {"  ", ""},
  };
  for (const auto& c : fingerprints) {
    auto parsed = session::parse_repository_fingerprint(c.text);
    if (c.want.empty()) {
      ASSERT_FALSE(parsed) << c.text;
      const auto* e = parsed.error().get<CheckoutIdentityError::InvalidRepositoryFingerprint>();
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->value, std::string(types::trim_white_space(c.text)));
    } else {
      ASSERT_TRUE(parsed) << c.text;
      EXPECT_EQ(*parsed, c.want);
    }
  }
  EXPECT_EQ(*session::parse_checkout_id(" checkout-v1:{" + canonical + "}\t"),
            "checkout-v1:" + canonical);
  // The literals are wrapped because a braced list needs one element type and the concatenation is
  // already a std::string. None has outer white space, so the text quoted in the message equals
  // the input.
  for (const std::string& bad :
       {std::string("checkout-v1:"), std::string("checkout-v1:123"), "git-common-dir-v1:" + canonical}) {
    auto parsed = session::parse_checkout_id(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(session::to_string(parsed.error()), "invalid checkout identity: \"" + bad + "\"");
  }
}

TEST(BindingIdentityValues, DerivedCheckoutIdIsStableAndNameBased) {
  const std::string fp = "git-common-dir-v1:3f2504e0-4f89-41d3-9a0c-0305e82c3301";
  const std::string id = session::derive_checkout_id("/w/app", fp);
  EXPECT_EQ(id, session::derive_checkout_id("/w/app", fp));
  ASSERT_TRUE(session::parse_checkout_id(id));
  EXPECT_EQ(*session::parse_checkout_id(id), id);
  // In the 8-4-4-4-12 layout the third group starts at 8+1+4+1 = 14 and the fourth at 14+4+1 = 19;
  // in 3f2504e0-4f89-41d3-9a0c-0305e82c3301 these are the digits 4 and 9. Version 5 is a
  // name-based hash, hence equal inputs give equal ids.
  EXPECT_EQ(id[std::string("checkout-v1:").size() + 14], '5');  // version nibble
  // The standard variant fixes the top two bits of this digit to 10, which leaves 8, 9, a and b.
  const char variant = id[std::string("checkout-v1:").size() + 19];
  EXPECT_NE(std::string("89ab").find(variant), std::string::npos);
  EXPECT_NE(id, session::derive_checkout_id("/w/apq", fp));
  EXPECT_NE(id, session::derive_checkout_id("/w/app", fp.substr(0, fp.size() - 1) + "2"));
  // Bytes that are no UTF-8 are hashed as U+FFFD.
  EXPECT_EQ(session::derive_checkout_id("/w/\xff", fp), session::derive_checkout_id("/w/\xef\xbf\xbd", fp));

  const std::string fresh = session::new_repository_fingerprint();
  ASSERT_TRUE(session::parse_repository_fingerprint(fresh));
  EXPECT_EQ(*session::parse_repository_fingerprint(fresh), fresh);
  EXPECT_NE(fresh, session::new_repository_fingerprint());
}

class BindingPathsTest : public GitFixture {};

TEST_F(BindingPathsTest, LocatesAndKindChecksTheFiles) {
  const fs::path repo = make_repo("repo");
  const fs::path common = canonical(repo / ".git");
  auto missing = session::repository_fingerprint_path(common);
  ASSERT_FALSE(missing);
  EXPECT_EQ(failure_text(missing), "repository fingerprint is missing: " +
                                       (common / "quorvelantrix" / "repository-id").string());
  fs::create_directories(dir.path() / "elsewhere");
  // The target is a proper directory, yet the link is refused: the check judges the entry itself
  // and not what it points to.
  fs::create_directory_symlink(dir.path() / "elsewhere", common / "quorvelantrix");
  EXPECT_EQ(failure_text(session::repository_fingerprint_path(common)),
            "invalid Git metadata at " + (common / "quorvelantrix").string() +
                ": marker directory is not a regular directory");
  fs::remove(common / "quorvelantrix");
  fs::create_directory(common / "quorvelantrix");
  // A real marker directory is enough. The path comes back although repository-id does not exist
  // yet, so success here says nothing about the file's presence.
  EXPECT_EQ(*session::repository_fingerprint_path(common), common / "quorvelantrix" / "repository-id");

  const fs::path plain = dir.path() / "plain";
  fs::create_directories(plain);
  // With true, absence is accepted and the path of a file still to be created is returned. With
  // false the same folder gives a missing error, worded for the file asked for.
  EXPECT_EQ(*session::checkout_local_config_path(plain, true), plain / ".quorvelantrix" / "config.json");
  EXPECT_EQ(*session::folder_fingerprint_path(plain, true), plain / ".quorvelantrix" / "folder-id");
  EXPECT_EQ(failure_text(session::checkout_local_config_path(plain, false)),
            "checkout-local config is missing: " + (plain / ".quorvelantrix/config.json").string());
  EXPECT_EQ(failure_text(session::folder_fingerprint_path(plain, false)),
            "repository fingerprint is missing: " + (plain / ".quorvelantrix/folder-id").string());

  TempDir::write(plain / ".quorvelantrix" / "real.json", "{}");
  // The flag excuses only absence: a link to valid JSON in the same directory is invalid even with
  // true.
  fs::create_symlink(plain / ".quorvelantrix" / "real.json", plain / ".quorvelantrix" / "config.json");
  EXPECT_EQ(failure_text(session::checkout_local_config_path(plain, true)),
            "checkout-local config is invalid: " + (plain / ".quorvelantrix/config.json").string());
  fs::remove(plain / ".quorvelantrix" / "config.json");
  TempDir::write(plain / ".quorvelantrix" / "config.json", "{}");
  fs::create_directory(plain / ".quorvelantrix" / "folder-id");
  // A directory in the place of folder-id gets the config's error text, so only the path tells
  // which file is meant.
  EXPECT_EQ(failure_text(session::folder_fingerprint_path(plain, false)),
            "checkout-local config is invalid: " + (plain / ".quorvelantrix/folder-id").string());

  const fs::path file_marker = dir.path() / "filemarker";
  TempDir::write(file_marker / ".quorvelantrix", "not a folder");
  EXPECT_EQ(failure_text(session::checkout_local_config_path(file_marker, true)),
            "checkout-local config is invalid: " + (file_marker / ".quorvelantrix").string());
}

TEST_F(BindingPathsTest, RetryingReadWaitsOnlyForAnIncompleteValue) {
  const fs::path marker = dir.path() / "repository-id";
  auto missing = session::read_repository_fingerprint_with_retry(marker);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().get<CheckoutIdentityError::MissingRepositoryFingerprint>(), nullptr);

  // Another writer finishes the file while the reader waits.
  TempDir::write(marker, "");
  // Made before the thread starts, because the lambda holds fp and marker by reference. The marker
  // stays empty for about 30 ms, which the retry has to outlast.
  const std::string fp = session::new_repository_fingerprint();
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    TempDir::write(marker, fp + "\n");
  });
  auto settled = session::read_repository_fingerprint_with_retry(marker);
  // Joined before any assertion: a failing ASSERT_TRUE returns from the test, and destroying a
  // joinable std::thread terminates the process.
  writer.join();
  ASSERT_TRUE(settled) << failure_text(settled);
  EXPECT_EQ(*settled, fp);
}

class StateFileWriterTest : public GitFixture {};

TEST_F(StateFileWriterTest, CreatesReplacesAndLeavesEqualContentAlone) {
  const fs::path file = dir.path() / "new" / "deeper" / "mappings.json";
  // An expected content of nullopt means that no file may exist yet. Both missing parent folders
  // are created on the way. The result tells whether anything was written: true here, false for
  // equal content further down.
  auto created = session::write_state_file_atomic(file, std::nullopt, "{}", session::StateFileMode::Private);
  ASSERT_TRUE(created) << failure_text(created);
  EXPECT_TRUE(*created);
  EXPECT_EQ(TempDir::read(file), "{}");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(file.parent_path()), 0700u);

  // A checkout's own file keeps its bits.
  const fs::path config = dir.path() / "config.json";
  TempDir::write(config, "old");
  ::chmod(config.c_str(), 0644);
  auto replaced = session::write_state_file_atomic(config, "old", "new");
  ASSERT_TRUE(replaced) << failure_text(replaced);
  EXPECT_EQ(TempDir::read(config), "new");
  EXPECT_EQ(mode_of(config), 0644u);

  struct stat before {};
  ::stat(config.c_str(), &before);
  auto same = session::write_state_file_atomic(config, "new", "new");
  ASSERT_TRUE(same);
  EXPECT_FALSE(*same);
  struct stat after {};
  ::stat(config.c_str(), &after);
  // A temporary renamed over the file would show as a new inode, a rewrite in place as a new
  // modification time; the pair covers both ways of writing.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);

  // No temporary is left beside the files.
  for (const auto& folder : {dir.path(), file.parent_path()}) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
    }
  }
}

TEST_F(StateFileWriterTest, RefusesChangedFilesLinksAndFolders) {
  const fs::path file = dir.path() / "mappings.json";
  TempDir::write(file, "theirs");
  // The caller claims to have seen no file, so finding one counts as a change since the read.
  auto refused = session::write_state_file_atomic(file, std::nullopt, "ours");
  ASSERT_FALSE(refused);
  EXPECT_EQ(failure_text(refused), "failed to compare state snapshot " + file.string() +
                                       ": state file changed after it was read; refusing to "
                                       "overwrite it");
  EXPECT_EQ(TempDir::read(file), "theirs");
  auto stale = session::write_state_file_atomic(file, "older", "ours");
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().get<CheckoutIdentityError::Io>()->source,
            session::StateFileErrc::ChangedAfterRead);

  const fs::path link = dir.path() / "link.json";
  fs::create_symlink(file, link);
  const fs::path folder = dir.path() / "folder.json";
  fs::create_directory(folder);
  for (const fs::path& p : {link, folder}) {
    auto snapshot = session::read_state_file_snapshot(p);
    ASSERT_FALSE(snapshot) << p;
    EXPECT_EQ(failure_text(snapshot), "failed to inspect state destination " + p.string() +
                                          ": refusing a symlink or non-regular state file");
    EXPECT_FALSE(session::write_state_file_atomic(p, std::nullopt, "x"));
  }
  // The refused write neither put a regular file in the link's place nor went through it to the
  // target.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(TempDir::read(file), "theirs");
  auto absent = session::read_state_file_snapshot(dir.path() / "none.json");
  ASSERT_TRUE(absent);
  // Absence is a success with an empty optional, which matches the nullopt that
  // write_state_file_atomic takes for a file that must not exist.
  EXPECT_FALSE(absent->has_value());
}

TEST(BindingDocuments, TimesAndJsonLayout) {
  const std::string now = types::Timestamp::now_for_state_files();
  EXPECT_TRUE(now.ends_with("+00:00")) << now;
  EXPECT_TRUE(session::is_rfc3339_time(now));
  EXPECT_FALSE(session::is_rfc3339_time("2024-05-01"));
  // Keys come out sorted, since nlohmann::json keeps objects in a std::map by default. Empty
  // objects stay {} on one line and no newline ends the text.
  EXPECT_EQ(*session::binding_json_text(nlohmann::json::parse(R"({"b":[1,{}],"a":"x","c":{}})")),
            "{\n  \"a\": \"x\",\n  \"b\": [\n    1,\n    {}\n  ],\n  \"c\": {}\n}");
  // A lone 0xff byte is not UTF-8, for which nlohmann's dump throws by default; here the caller
  // gets a failed result instead.
  EXPECT_FALSE(session::binding_json_text(nlohmann::json("\xff")));
}

}  // namespace
}  // namespace qx::testing
