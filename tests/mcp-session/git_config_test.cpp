// The Git config reader: what it collects, the syntax it refuses, and the
// include rules (missing, cyclic, nested, over budget).
#include "mcp-session/git_config.hpp"

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace qx::testing {
namespace {

namespace fs = std::filesystem;
using session::CheckoutIdentityError;
using session::GitConfigReadContext;
using session::GitConfigRemotes;

// Reads go through the one context member, so what the reader keeps there carries over from one
// read to the next within a test, until the test assigns a fresh context. The collected remotes
// start empty on each call.
class GitConfigTest : public ::testing::Test {
 protected:
  // Reads `text` as the top-level file; the error text or the remotes.
  std::variant<std::string, GitConfigRemotes> read(const std::string& text) {
    TempDir::write(top, text);
    GitConfigRemotes remotes;
    auto r = session::read_git_config_file(context, top, 0, remotes);
    if (!r) return session::to_string(r.error());
    return remotes;
  }
  // Success comes back as a marker text, so an unexpected success shows up as a readable mismatch
  // instead of a bad variant access.
  std::string error_of(const std::string& text) {
    auto r = read(text);
    return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : "<no error>";
  }
  // An error is recorded as a test failure before the empty map is returned, so it can't pass for
  // a config without remotes.
  std::map<std::string, std::vector<std::string>> urls_of(const std::string& text) {
    auto r = read(text);
    if (auto* e = std::get_if<std::string>(&r)) {
      ADD_FAILURE() << *e;
      return {};
    }
    return std::get<GitConfigRemotes>(r).remote_urls;
  }

  TempDir dir;
  // Members are initialised in declaration order and this one uses dir, so it has to stay below
  // it.
  fs::path top = dir.path() / "config";
  GitConfigReadContext context;
};

using Urls = std::map<std::string, std::vector<std::string>>;

TEST_F(GitConfigTest, CollectsRemoteUrlsWithGitsCaseRules) {
  // Section and key names match in any case, while the remote's own name keeps its capitals, both
  // quoted and in the dotted form. An unquoted semicolon starts a comment, but a hash inside
  // quotes belongs to the value. Of the four url lines under Origin, the two empty ones add
  // nothing, so two URLs remain. A remote with just a pushurl gets no entry at all.
  EXPECT_EQ(urls_of("\xEF\xBB\xBF[Remote \"Origin\"]\n"
                    "\tURL = https://h/a.git ; comment\n"
                    "\turl = \"git@h:a #not a comment\"\n"
                    "\tpushurl = https://push/x\n"
                    "\turl =\n"
                    "\turl = \"\"\n"
                    "[remote.Upstream]\n  url=https://h/b\n"
                    "[remote \"only-push\"]\n  pushurl = https://h/c\n"
                    "[remote]\n  url = https://h/no-subsection\n"
                    "[core]\n  url = https://h/elsewhere\n"),
            (Urls{{"Origin", {"https://h/a.git", "git@h:a #not a comment"}},
                  {"Upstream", {"https://h/b"}}}));
  // In the file the name is written with a backslash before the inner quote, and the key holds the
  // bare quote. Blanks around a URL are trimmed even when quotes enclose them.
  EXPECT_EQ(urls_of("[remote \"a\\\"b\"]\nurl = \"  spaced  \"\n"), (Urls{{"a\"b", {"spaced"}}}));
  // A comment line ending in a backslash swallows the next line.
  EXPECT_EQ(urls_of("[remote \"o\"]\n# note \\\n url = https://h/hidden\nurl = https://h/seen\n"),
            (Urls{{"o", {"https://h/seen"}}}));
  // The backslash joins the two lines, and neither the indentation of the second nor the carriage
  // return at its end reaches the URL.
  EXPECT_EQ(urls_of("[remote \"o\"]\nurl = https://h/\\\n   joined\r\n"),
            (Urls{{"o", {"https://h/joined"}}}));
}

TEST_F(GitConfigTest, WorktreeExtensionIsABoolean) {
  // The first form has no equals sign at all, which counts as true.
  for (const char* on : {"worktreeConfig", "WORKTREECONFIG = yes", "worktreeconfig=1"}) {
    auto r = read(std::string("[extensions]\n") + on + "\n");
    ASSERT_TRUE(std::holds_alternative<GitConfigRemotes>(r)) << on;
    EXPECT_TRUE(std::get<GitConfigRemotes>(r).worktree_config) << on;
  }
  // The last setting wins: true followed by off gives false.
  auto off = read("[extensions]\nworktreeConfig = true\nworktreeConfig = off\n");
  EXPECT_FALSE(std::get<GitConfigRemotes>(off).worktree_config);
  const std::string bad =
      "invalid Git config at " + top.string() + ": invalid extensions.worktreeConfig value";
  EXPECT_EQ(error_of("[extensions]\nworktreeConfig = maybe\n"), bad);
  // An equals sign with nothing after it is an invalid value, unlike the bare key above, which
  // means true.
  EXPECT_EQ(error_of("[extensions]\nworktreeConfig =\n"), bad);
}

TEST_F(GitConfigTest, MalformedSyntaxIsRefused) {
  // Two of the cases end in a single backslash with no newline after it, so the continuation meets
  // the end of the file. The conditional include is refused although its condition names a folder
  // that need not exist.
  const std::pair<const char*, const char*> cases[] = {
      {"[remote \"o\"]\nurl = x\\", "unterminated line continuation"},
      {"[remote \"o\"\n", "unterminated section header"},
      {"[remote \"o]\"\n", "unterminated section header"},
      {"[core] x = 1\n", "unexpected text after section header"},
      {"[ ]\n", "empty section header"},
      {"[remote origin]\n", "subsection must be quoted"},
      {"[re_mote]\n", "invalid section name"},
      {"[.sub]\n", "invalid section name"},
      {"url = x\n", "setting appears before a section header"},
      {"[core]\nbad_name = 1\n", "invalid setting name"},
      {"[core]\n= 1\n", "invalid setting name"},
      {"[core]\nx = \"open\n", "unterminated quoted value"},
      {"[core]\nx = a\\q\n", "unsupported value escape"},
      {"[core]\nx = a\\", "unterminated line continuation"},
      {"[includeIf \"gitdir:/never/\"]\npath = other\n",
       "conditional includes are not supported for repository identity"},
      {"[include]\npath = %(prefix)/etc/x\n",
       "runtime-prefixed includes are not supported for repository identity"},
  };
  for (const auto& [text, reason] : cases) {
    // The whole message is compared, so the path of the offending file is checked along with the
    // reason.
    EXPECT_EQ(error_of(text), "invalid Git config at " + top.string() + ": " + reason) << text;
  }
  // The byte 0xFF can't occur in UTF-8, so this reaches the encoding check rather than a syntax
  // error.
  TempDir::write(top, "[core]\n\xff\n");
  GitConfigRemotes remotes;
  auto r = session::read_git_config_file(context, top, 0, remotes);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(session::to_string(r.error()),
            "invalid Git config at " + top.string() + ": config is not UTF-8");
}

TEST_F(GitConfigTest, IncludesAreFollowedWithinLimits) {
  // The file sits next to the top-level one, and relative include paths are resolved from there.
  // Of the four path settings below, two deliver its URL, which is why the list holds it twice.
  TempDir::write(dir.path() / "extra.cfg", "[remote \"o\"]\nurl = https://h/inc\n");
  // Missing files are skipped; the same file twice is read twice; a path
  // setting in an include section with a subsection is not an include.
  EXPECT_EQ(urls_of("[include]\npath = missing.cfg\npath = extra.cfg\n"
                    "[include]\npath = ./extra.cfg\n[include \"x\"]\npath = extra.cfg\n"),
            (Urls{{"o", {"https://h/inc", "https://h/inc"}}}));

  fs::create_directories(dir.path() / "folder");
  // A folder is not treated like a missing file: it is an error, and the message names the
  // included path rather than the including file.
  EXPECT_EQ(error_of("[include]\npath = folder\n"), "invalid Git config at " +
                                                        (dir.path() / "folder").string() +
                                                        ": expected a regular config file");
  // The top-level file is itself called config, so this makes it include itself.
  EXPECT_EQ(error_of("[include]\npath = config\n"),
            "invalid Git config at " + top.string() + ": include cycle detected");

  // The tilde is expanded from the context's home, so the test sets it there and leaves the
  // process environment alone.
  context.home = dir.path().string();
  EXPECT_EQ(urls_of("[include]\npath = ~/extra.cfg\n"), (Urls{{"o", {"https://h/inc"}}}));
  context.home.reset();
  // Without a home there is no path to report, so the error names the file holding the include.
  EXPECT_EQ(error_of("[include]\npath = ~/extra.cfg\n"),
            "invalid Git config at " + top.string() + ": HOME is unavailable for included config");
}

TEST_F(GitConfigTest, EightNestedIncludesAreTheLimit) {
  // level-N includes level-(N+1); level-9 names a remote.
  for (int n = 1; n <= 9; ++n) {
    TempDir::write(dir.path() / ("level-" + std::to_string(n)),
                   n < 9 ? "[include]\npath = level-" + std::to_string(n + 1) + "\n"
                         : "[remote \"o\"]\nurl = https://h/deep\n");
  }
  // Counting from the top-level file, level-1 is the first include and level-8 the eighth, so
  // level-9 would be the ninth and is refused. The error names the file that went too deep.
  EXPECT_EQ(error_of("[include]\npath = level-1\n"),
            "invalid Git config at " + (dir.path() / "level-9").string() +
                ": include nesting exceeds the safety limit");
  // Starting one file later makes level-9 the eighth include, which is still read.
  EXPECT_EQ(urls_of("[include]\npath = level-2\n"), (Urls{{"o", {"https://h/deep"}}}));
}

TEST_F(GitConfigTest, FilesShareOneByteBudget) {
  // With the comment mark, the blank and the newline this is 140,003 bytes. One copy fits into
  // 262,144, but two come to 280,006, so the second include breaks the limit although neither file
  // does alone.
  const std::string filler = "# " + std::string(140'000, 'x') + "\n";
  TempDir::write(dir.path() / "big.cfg", filler);
  EXPECT_EQ(
      error_of("[include]\npath = big.cfg\npath = big.cfg\n"),
      "Git config exceeds the 262144 byte safety limit: " + (dir.path() / "big.cfg").string());
  // The bytes already spent are counted in the context, so a fresh one is needed before a single
  // copy can be shown to fit.
  context = {};
  EXPECT_TRUE(std::holds_alternative<GitConfigRemotes>(read("[include]\npath = big.cfg\n")));
}

}  // namespace
}  // namespace qx::testing
