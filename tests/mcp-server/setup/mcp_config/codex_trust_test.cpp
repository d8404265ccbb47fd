// Codex project trust: the folder is marked trusted with our marker, the
// user's own decisions stay theirs, and uninstall takes back only ours.
#include "mcp-server/setup/mcp_config/codex_trust.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcp-server/setup/mcp_config/codex_home.hpp"
#include "mcp-server/setup/mcp_config/codex_removal.hpp"

namespace qx::server::setup {
namespace {

namespace fs = std::filesystem;

using CodexTrust = CodexHome;

// The leading newline leaves a blank line between the user's last table and ours, and the marker
// line is what later lets uninstall recognise the table. The text is in LF form; the CRLF round
// converts it.
constexpr std::string_view kNewTrustTable =
    "\n[projects.\"/work/repo\"]\n# Quorvelantrix managed project trust v1\n"
    "trust_level = \"trusted\"\n";

// Trust is added to an existing Codex setup but does not create one: even the .codex folder must
// not appear.
TEST_F(CodexTrust, WithoutACodexFileNothingIsMade) {
  ASSERT_TRUE(ensure_codex_project_trust("/work/repo").ok());
  EXPECT_FALSE(fs::exists(config_));
  EXPECT_FALSE(fs::exists(config_.parent_path()));
}

// Follows one folder through the whole cycle in both line endings: add the table, add it again
// without effect, then remove it and get the original text back byte for byte.
TEST_F(CodexTrust, ANewFolderGetsOneMarkedTableAndUninstallTakesItBack) {
  for (const bool crlf : {false, true}) {
    SCOPED_TRACE(crlf ? "crlf" : "lf");
    // Clears the first round's backup, so that the check below sees one made in this round.
    fs::remove(backup());
    const std::string original = codex_testing::documented_codex_config(crlf);
    write(original);
    ASSERT_TRUE(ensure_codex_project_trust("/work/repo").ok());
    std::string expected = original + std::string(kNewTrustTable);
    // The original is already in CRLF, so the added table alone is converted. An LF table here
    // would make a mixed file, which the refusal test below shows is not accepted for editing.
    if (crlf) {
      expected = original;
      for (char c : kNewTrustTable) {
        if (c == '\n') expected += '\r';
        expected += c;
      }
    }
    EXPECT_EQ(read(), expected);
    EXPECT_EQ(reread()["projects"]["/work/repo"]["trust_level"], "trusted");
    EXPECT_EQ(::qx::testing::read_file(backup()), original);

    // The folder is trusted by now, so a second call must not add another table or marker.
    const std::string trusted = read();
    ASSERT_TRUE(ensure_codex_project_trust("/work/repo").ok());
    EXPECT_EQ(read(), trusted);

    // The null pointer means that no backup is at hand: the marker alone must identify our table,
    // and the blank line in front of it has to go too.
    auto removed = remove_codex_entries(trusted, config_, nullptr);
    ASSERT_TRUE(removed.ok()) << removed.error();
    EXPECT_TRUE(removed->changed);
    EXPECT_EQ(removed->text, original);
  }
}

TEST_F(CodexTrust, TheUsersOwnTrustIsLeftAloneAndTheirDistrustComesBack) {
  const std::string original = codex_testing::documented_codex_config();
  write(original);
  // The documented file already trusts this folder, without our marker. Adding a marker would make
  // uninstall take away the user's own decision, so nothing is written and no backup is made.
  ASSERT_TRUE(ensure_codex_project_trust("/home/dev/old").ok());
  EXPECT_EQ(read(), original);
  EXPECT_FALSE(fs::exists(backup()));
  auto untouched = remove_codex_entries(original, config_, nullptr);
  ASSERT_TRUE(untouched.ok());
  EXPECT_FALSE(untouched->changed);

  // An existing table is edited in place: the marker goes directly above trust_level and the value
  // is replaced, while the user's comments and the sandbox key keep their places.
  const std::string distrusted =
      "[projects.\"/work/repo\"]\n# decided on purpose\ntrust_level = \"untrusted\"  # no\n"
      "sandbox = \"read-only\"\n";
  write(distrusted);
  ASSERT_TRUE(ensure_codex_project_trust("/work/repo").ok());
  const std::string trusted = read();
  EXPECT_EQ(trusted,
            "[projects.\"/work/repo\"]\n# decided on purpose\n"
            "# Quorvelantrix managed project trust v1\ntrust_level = \"trusted\"  # no\n"
            "sandbox = \"read-only\"\n");
  // The backup supplies the earlier value, so removal can put "untrusted" back instead of just
  // dropping our line.
  auto backup_document = parse_codex_document(distrusted, backup());
  ASSERT_TRUE(backup_document.ok());
  auto restored = remove_codex_entries(trusted, config_, &*backup_document);
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(restored->text, distrusted);
  // Without the backup only our line goes; the user's other key stays.
  auto removed = remove_codex_entries(trusted, config_, nullptr);
  // Without a record of the earlier value, trust_level is dropped together with its marker and
  // "untrusted" does not return. The header stays because the sandbox key still needs it.
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(removed->text, "[projects.\"/work/repo\"]\nsandbox = \"read-only\"\n");
}

// The table was there before without the key, so removal takes the marker and trust_level but
// leaves the header, although it is then empty. The backup is what tells this case from a table we
// added ourselves.
TEST_F(CodexTrust, ABackupTableWithoutTrustLevelKeepsItsEmptyHeader) {
  const std::string before = "[projects.\"/work/repo\"]\n";
  write(before);
  ASSERT_TRUE(ensure_codex_project_trust("/work/repo").ok());
  auto backup_document = parse_codex_document(before, backup());
  ASSERT_TRUE(backup_document.ok());
  auto removed = remove_codex_entries(read(), config_, &*backup_document);
  ASSERT_TRUE(removed.ok()) << removed.error();
  EXPECT_EQ(removed->text, before);
}

TEST_F(CodexTrust, KeysThatNormaliseAlikeAreMatchedOrRefused) {
  // A drive key matches without letter case and keeps its own spelling.
  write("[projects.'c:\\Users\\Me\\repo']\ntrust_level = \"untrusted\"\n");
  // Both spellings compare as "c:/users/me/repo", so the existing table is changed and no second
  // one for the same folder is appended.
  ASSERT_TRUE(ensure_codex_project_trust("C:/users/me/REPO").ok());
  EXPECT_EQ(read(),
            "[projects.'c:\\Users\\Me\\repo']\n# Quorvelantrix managed project trust v1\n"
            "trust_level = \"trusted\"\n");

  // The error is compared as a prefix, since the parser's own details follow the message for
  // invalid TOML.
  struct Case {
    std::string text;
    std::string error;
  };
  // In turn: "/a//b" collapses to "/a/b" and meets the first table, the project is an inline
  // table, projects is a number, one line ends in CRLF and the next in LF, and the header is not
  // closed.
  const std::vector<Case> refusals = {
      {"[projects.\"/a/b\"]\ntrust_level = \"untrusted\"\n[projects.\"/a//b\"]\n"
       "trust_level = \"untrusted\"\n",
       "Refusing to modify Codex config: multiple project tables normalize to '/a/b'"},
      {"[projects]\n\"/a/b\" = { trust_level = \"untrusted\" }\n",
       "Refusing to modify Codex config: project '/a/b' is not a standard TOML table"},
      {"projects = 3\n", "Refusing to modify Codex config: 'projects' is not a TOML table"},
      {"a = 1\r\nb = 2\n", "Refusing to modify Codex config with mixed LF and CRLF line endings"},
      {"[projects\n", "Refusing to modify " + config_.string() + " because it is not valid TOML: "},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.text);
    write(c.text);
    auto refused = ensure_codex_project_trust("/a/b");
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().starts_with(c.error)) << refused.error();
    // A refusal must leave the file as it was, byte for byte.
    EXPECT_EQ(read(), c.text);
  }
}

TEST_F(CodexTrust, OnlyAFileOfOursAloneIsWrittenWithoutABackup) {
  // There is no Codex file yet, so this installation makes one that holds nothing of the user's.
  ASSERT_TRUE(install_codex_mcp_entry(std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                      TransportPreference::Local, std::nullopt, std::nullopt)
                  .ok());
  ASSERT_TRUE(ensure_codex_project_trust("/work/one").ok());
  ASSERT_TRUE(ensure_codex_project_trust("/work/two").ok());
  // Both trust edits changed an existing file, yet no backup was made, as there was no user text
  // to keep.
  EXPECT_FALSE(fs::exists(backup()));
  auto document = parse_codex_document(read(), config_);
  ASSERT_TRUE(document.ok());
  EXPECT_TRUE(is_codex_config_fully_managed(read(), *document));
  // The projects come in the order in which they were added.
  EXPECT_EQ(list_managed_codex_projects(*document),
            (std::vector<std::string>{"/work/one", "/work/two"}));
  auto removed = remove_codex_entries(read(), config_, nullptr);
  ASSERT_TRUE(removed.ok());
  // With all parts of the file ours, removal leaves an empty text, without stray blank lines.
  EXPECT_EQ(removed->text, "");

  // One line of the user's ends the exception: the next edit must keep a backup first.
  write("model = \"x\"\n" + read());
  ASSERT_TRUE(ensure_codex_project_trust("/work/three").ok());
  EXPECT_TRUE(fs::exists(backup()));
}

// Decides whether a file may be treated as ours alone; each variant adds or changes one thing
// against the accepted text.
TEST(CodexFullyManaged, AnyForeignLineOrKeyMakesTheFileTheUsers) {
  const std::string ours =
      "# Quorvelantrix MCP Server Configuration\n[mcp_servers.quorvelantrix]\n"
      "url = \"https://mcp.test/x\"\n\n[projects.\"/w\"]\n"
      "# Quorvelantrix managed project trust v1\ntrust_level = \"trusted\"\n";
  struct Case {
    std::string text;
    bool fully;
  };
  // The appended model line falls inside the last project table, so it is a foreign key beside our
  // marked one, and its "#" is part of a string, not a comment. The "/u" table is trusted but
  // unmarked, and the last case has our server name without any sign of ours.
  const std::vector<Case> cases = {
      {ours, true},
      {ours + "[projects.\"/u\"]\ntrust_level = \"trusted\"\n", false},
      {ours + "model = \"a#b\"\n", false},
      {"model = \"m\"\n" + ours, false},
      {ours + "[mcp_servers.other]\ncommand = \"x\"\n", false},
      {"[mcp_servers.quorvelantrix]\ncommand = \"/opt/other\"\n", false},
  };
  for (const Case& c : cases) {
    auto document = parse_codex_document(c.text, "config.toml");
    ASSERT_TRUE(document.ok()) << c.text;
    EXPECT_EQ(is_codex_config_fully_managed(c.text, *document), c.fully) << c.text;
  }
}

TEST(CodexProjectKeys, NormaliseToOneSlashedFormAndCompareByKind) {
  // The literals are escaped for C++, so four backslashes stand for two in the path. The third
  // input is \\\\?\\c:\\Users\\me, with its separators doubled: the prefix goes, the separators
  // become single slashes and the drive letter a capital, giving "C:/Users/me". A network path
  // keeps its two leading slashes, and a trailing slash stays.
  const std::vector<std::pair<std::string, std::string>> normalised = {
      {"/home/u/repo", "/home/u/repo"},
      {"/home//u///repo/", "/home/u/repo/"},
      {"\\\\\\\\?\\\\c:\\\\Users\\\\me", "C:/Users/me"},
      {"//?/D:/a//b", "D:/a/b"},
      {"C:\\Users\\me\\repo", "C:/Users/me/repo"},
      {"\\\\\\\\server\\\\share", "//server/share"},
      {"//server//share", "//server/share"},
      {"\\\\\\server\\x", "//server/x"},
      {"/tmp/with \\\"quote\\\"", "/tmp/with \"quote\""},
  };
  for (const auto& [input, expected] : normalised) {
    EXPECT_EQ(normalize_codex_project_path(input), expected) << input;
  }
  // The match key is for comparing, not for writing: drive and network paths are lowered, while a
  // path such as "/Home/U" keeps its case because there case tells folders apart.
  EXPECT_EQ(codex_project_match_key("c:/Users/Me"), "c:/users/me");
  EXPECT_EQ(codex_project_match_key("//Server/Share"), "//server/share");
  EXPECT_EQ(codex_project_match_key("/Home/U"), "/Home/U");
  const std::vector<std::string> keys = {"/Home/U", "C:\\Work", "c:/work"};
  // Two stored keys match "c:/work"; the first is returned in its own spelling, so the caller can
  // find the table as it is written in the file.
  EXPECT_EQ(find_codex_project_key(keys, codex_project_match_key("C:/WORK")), "C:\\Work");
  EXPECT_EQ(find_codex_project_key(keys, codex_project_match_key("/home/u")), std::nullopt);
}

}  // namespace
}  // namespace qx::server::setup
