// Every answer of the matcher is held against Git's own: each case builds a
// real tree with its ignore files and asks `git check-ignore` about each path.
#include "mcp-types/walk/ignore_matcher.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "mcp-types/process/process.hpp"
#include "support/settings_scope.hpp"

namespace qx::types {
namespace {

namespace fs = std::filesystem;

// Builds real trees with ignore files and holds the matcher to Git's answer for each path: not
// only whether a rule matched, but which file, line and pattern decided it. An IgnoreCase is
// written to disk by IgnoreTree and parsed into an IgnoreStack from the same text, then Git and
// the stack are asked about the same paths. The shape tests need no Git: they hold the lookup in
// one IgnoreFile against a plain scan of its rules with wildcard_match. The last test checks where
// the user's excludes file is looked for.
struct IgnoreCase {
  const char* name;
  // Ignore files by path: ".gitignore" files anywhere, ".git/info/exclude",
  // and "global" for the user's excludes file.
  std::map<std::string, std::string> files;
  // Paths asked about; a trailing "/" makes a folder.
  std::vector<std::string> paths;
};

// Git's verdict on one path, kept as the text it prints. All three fields are empty when no rule
// matched, so an empty pattern stands for "no match"; a negated rule that decided the path still
// fills them.
struct GitAnswer {
  std::string source;
  std::string line;
  std::string pattern;
};

class IgnoreTree {
 public:
  IgnoreTree() {
    std::string pattern = (fs::temp_directory_path() / "qx-ignore-XXXXXX").string();
    // mkdtemp fills in the X's in place, so it needs the writable buffer of `pattern`. The
    // canonical form matters because the path of the global file is later compared as text with
    // the source Git prints.
    root_ = fs::canonical(::mkdtemp(pattern.data()));
    fs::create_directories(root_ / "repo");
    fs::create_directories(root_ / "home");
  }
  ~IgnoreTree() {
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the whole test program.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  IgnoreTree(const IgnoreTree&) = delete;
  IgnoreTree& operator=(const IgnoreTree&) = delete;

  fs::path repo() const { return root_ / "repo"; }
  fs::path global() const { return root_ / "global-ignore"; }

  // A Git cut off from the machine's own setup: HOME and the config home are an empty folder and
  // the system config is off. GIT_DIR and GIT_WORK_TREE are dropped because an inherited value
  // would point the command at a repository other than repo().
  Command git() const {
    Command cmd("git");
    cmd.cwd(repo().string())
        .env("HOME", (root_ / "home").string())
        .env("XDG_CONFIG_HOME", (root_ / "home").string())
        .env("GIT_CONFIG_NOSYSTEM", "1")
        .env_remove("GIT_DIR")
        .env_remove("GIT_WORK_TREE");
    return cmd;
  }

  static void write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }

 private:
  fs::path root_;
};

std::map<std::string, GitAnswer> ask_git(const IgnoreTree& tree, const std::vector<std::string>& paths) {
  std::string input;
  for (const auto& p : paths) {
    // The trailing "/" is only the table's mark for a folder. Git gets the bare path and looks on
    // disk for its kind, so the paths must exist before this function is called.
    input += p.ends_with('/') ? p.substr(0, p.size() - 1) : p;
    input += '\0';
  }
  Command cmd = tree.git();
  // With -z each answer is four NUL-ended fields: source, line, pattern, path. -n adds a record
  // for paths that no rule matched, and --no-index judges by the rules alone, whatever the index
  // holds.
  cmd.args({"-c", "core.excludesFile=" + tree.global().string(), "check-ignore", "--no-index", "-v", "-n",
            "-z", "--stdin"})
      .stdin_bytes(input);
  auto out = run_process(cmd);
  // The exit status is left unchecked on purpose of the protocol: check-ignore also exits with 1
  // when none of the paths is ignored, which is a valid answer here.
  EXPECT_TRUE(out.ok());
  std::map<std::string, GitAnswer> answers;
  if (!out.ok()) return answers;
  std::vector<std::string> fields;
  std::string_view rest = out->out;
  while (!rest.empty()) {
    // Empty fields are kept, or the groups of four would shift: an unmatched "x" arrives as three
    // NULs, "x" and a NUL, and gives "", "", "", "x". The npos branch ends the loop when the last
    // field has no NUL.
    auto nul = rest.find('\0');
    fields.emplace_back(rest.substr(0, nul));
    rest.remove_prefix(nul == std::string_view::npos ? rest.size() : nul + 1);
  }
  EXPECT_EQ(fields.size() % 4, 0u) << out->err;
  for (std::size_t i = 0; i + 3 < fields.size(); i += 4) {
    answers[fields[i + 3]] = GitAnswer{fields[i], fields[i + 1], fields[i + 2]};
  }
  return answers;
}

// Counts the folders in a base path: "" gives 0, "sub" gives 1 and "sub/deeper" gives 2. The empty
// base needs its own branch, since it has no slash either and would count as 1.
std::size_t depth(const std::string& base) {
  return base.empty() ? 0 : 1 + static_cast<std::size_t>(std::count(base.begin(), base.end(), '/'));
}

const IgnoreCase kIgnoreCases[] = {
    {"negation_and_last_rule_wins",
     {{".gitignore", "*.log\n!keep.log\nkeep.log.d/\n!*.txt\n*.txt\n"}},
     {"a.log", "keep.log", "sub/keep.log", "sub/b.log", "x.txt", "keep.log.d/", "src/main.c"}},
    {"dir_only",
     {{".gitignore", "build/\nout\n"}},
     {"build/", "build/x.o", "src/build", "lib/build/", "lib/build/z", "out", "deep/out/y", "more/out/"}},
    {"anchors",
     {{".gitignore", "/top\nmid/name\n/a/b/\nany\n"}},
     {"top", "x/top", "mid/name", "x/mid/name", "a/b/", "a/b/c", "x/a/b/", "any", "p/q/any"}},
    {"double_star",
     {{".gitignore", "**/logs\n**/cache/*.tmp\nvendor/**\nsrc/**/gen\na**b\nfoo/**/\n"}},
     {"logs/", "x/y/logs/", "cache/a.tmp", "q/cache/a.tmp", "q/cache/sub/a.tmp", "vendor/", "vendor/m/n.go",
      "src/gen", "src/a/b/gen", "src/a/gen2", "axxb", "ax/xb", "foo/", "foo/bar/", "foo/bar/file", "foo/file"}},
    {"classes",
     {{".gitignore", "[abc].x\n[!abc].y\n[^0-9]z\nfile[0-9][0-9]\n[[:digit:]]d\n[]]r\n[a-c-e]s\n[x/]w\n"}},
     {"a.x", "d.x", "a.y", "d.y", "5z", "qz", "file12", "file1a", "7d", "xd", "]r", "ar", "bs", "-s", "ds", "es",
      "xw", "a/w"}},
    {"escapes_and_spaces",
     {{".gitignore", "\\#hash\n# comment\n\\!bang\ntrail   \nkept\\ \\ \n\\*star\nq\\?\n\r\nwin\r\n"}},
     {"#hash", "comment", "!bang", "trail", "trail   ", "kept  ", "kept", "*star", "xstar", "q?", "qa", "win"}},
    {"parent_excluded_cannot_reinclude",
     {{".gitignore", "build/\n!build/keep.txt\ndata/*\n!data/keep/\ndata/keep/*.bin\n"}},
     {"build/keep.txt", "build/other", "data/a", "data/keep/", "data/keep/ok.txt", "data/keep/x.bin",
      "data/drop/", "data/drop/ok.txt"}},
    {"nested_files_and_globals",
     {{".gitignore", "*.tmp\n!important.tmp\n"},
      {"sub/.gitignore", "important.tmp\n!*.tmp\n/local\n"},
      {"sub/deeper/.gitignore", "!/local\n*.o\n"},
      {".git/info/exclude", "*.o\nsecret\n"},
      {"global", "*.o\n*.swp\nsecret\n!secret\n"}},
     {"a.tmp", "important.tmp", "sub/a.tmp", "sub/important.tmp", "sub/local", "sub/deeper/local", "x/local",
      "b.o", "sub/deeper/b.o", "c.swp", "sub/c.swp", "secret", "sub/secret"}},
};

class IgnoreMatcherVsGit : public ::testing::TestWithParam<IgnoreCase> {};

TEST_P(IgnoreMatcherVsGit, AgreesWithCheckIgnore) {
  const IgnoreCase& c = GetParam();
  IgnoreTree tree;
  auto init = run_process(tree.git().args({"init", "-q", "."}));
  ASSERT_TRUE(init.ok() && init->status.success());

  IgnoreStack stack;
  std::vector<IgnoreFile> folders;
  auto global = c.files.find("global");
  IgnoreTree::write(tree.global(), global == c.files.end() ? "" : global->second);
  // Pushed before info/exclude, which outranks it in Git, just as a later folder file outranks an
  // earlier one. The source is the same absolute path that ask_git hands to Git, so both sides
  // name the file alike.
  stack.push_global(IgnoreFile::parse(global == c.files.end() ? "" : global->second, "", tree.global().string()));
  for (const auto& [path, content] : c.files) {
    if (path == "global") continue;
    IgnoreTree::write(tree.repo() / path, content);
    if (path == ".git/info/exclude") {
      stack.push_global(IgnoreFile::parse(content, "", path));
    } else {
      // The rules of a nested file are read against its own folder: "sub/.gitignore" gives the
      // base "sub", and the top ".gitignore" gives "".
      std::string base = fs::path(path).parent_path().string();
      folders.push_back(IgnoreFile::parse(content, base, path));
    }
  }
  // Parents must be pushed before their subfolders, because the deeper file has the last word. The
  // map's order does not ensure that: "-x/.gitignore" sorts before ".gitignore", as "-" is the
  // smaller byte.
  std::stable_sort(folders.begin(), folders.end(),
                   [](const IgnoreFile& a, const IgnoreFile& b) { return depth(a.base()) < depth(b.base()); });
  for (auto& f : folders) stack.push(std::move(f));
  for (const auto& p : c.paths) {
    if (p.ends_with('/')) {
      fs::create_directories(tree.repo() / p);
    } else {
      IgnoreTree::write(tree.repo() / p, "x");
    }
  }

  auto answers = ask_git(tree, c.paths);
  for (const auto& p : c.paths) {
    bool is_dir = p.ends_with('/');
    std::string path = is_dir ? p.substr(0, p.size() - 1) : p;
    SCOPED_TRACE(path);
    auto git = answers.find(path);
    ASSERT_NE(git, answers.end());
    // The stack is told the kind of the path, while Git reads it from disk. Both must also account
    // for excluded parents: "build/keep.txt" is answered by the rule "build/", although a later
    // line tries to bring the file back.
    IgnoreMatch ours = stack.check(path, is_dir);
    if (git->second.pattern.empty()) {
      // The message is only evaluated when the check fails, and then the rule is not null, so
      // reading its text is fine.
      EXPECT_EQ(ours.rule, nullptr) << "matched " << ours.rule->text;
      continue;
    }
    ASSERT_NE(ours.rule, nullptr) << "git matched " << git->second.pattern;
    // A match by the wrong rule fails here even when the path would end up ignored all the same. A
    // negated rule is compared with its "!" in the text.
    EXPECT_EQ(ours.file->source(), git->second.source);
    EXPECT_EQ(std::to_string(ours.rule->line), git->second.line);
    EXPECT_EQ(ours.rule->text, git->second.pattern);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, IgnoreMatcherVsGit, ::testing::ValuesIn(kIgnoreCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Names and paths that nearly match the shapes below.
std::vector<std::string> near_matches() {
  return {"",        "a.o",       "a.oo",     "x/a.o",    ".o",       "a.mod.c",  "mod.c",
          ".hidden", "x/.hidden", "build",    "builds",   "x/build",  "Makefile", "Makefile.am",
          "a/b",     "a/bc",      "a/b/c",    "a/x.c",    "a/y/x.c",  "w/x",      "w/v/x",
          "x",       "g.asn1.c",  "g.asn1.h", "g.asn1.o", "k.c.0.i",  "k.c.x.i",  "m.o.cmd",
          "foo",     "p/foo",     "foo/bar",  "a/q/r/b",  "xzy",      "x/y",      "*lit",
          "alit",    "lit*",      "lita",     "ab",       "aba",      "abba",     "abxba",
          "f.a",     "b",         "n~",       "a]",       "t.tar.gz", "core.1",   "dir"};
}

// The shortcuts a file takes for common patterns answer as the general
// matcher does, for every pattern shape against names and paths that
// nearly match.
TEST(IgnoreFileShapes, AgreeWithTheWildcardMatcher) {
  const std::vector<std::string> patterns = {
      "*.o",    "*.mod.c", ".*",   "*",           "build",        "Makefile*", "a/b",
      "a/b*",   "a/*.c",   "*/x",  "*.asn1.[ch]", "*.c.[012]*.*", "*.o.*",     "**/foo",
      "foo/**", "a/**/b",  "x?y",  "\\*lit",      "lit\\*",       "*[!a]",     "*]",
      "ab*ba",  "*.[oa]",  "[abc", "*~",          "*.tar.*",      "dir/",      "core.*"};
  const std::vector<std::string> texts = near_matches();
  for (const std::string& pattern : patterns) {
    const IgnoreFile file = IgnoreFile::parse(pattern + "\n", "", "shapes");
    // A pattern that parsing dropped would leave front() below without a rule to return.
    ASSERT_EQ(file.rules().size(), 1u) << pattern;
    const IgnoreRule& rule = file.rules().front();
    for (const std::string& text : texts) {
      for (const bool is_dir : {false, true}) {
        // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the name is the whole
        // text; "x/a.o" gives "a.o".
        const std::string_view name = std::string_view(text).substr(text.rfind('/') + 1);
        // The answer concerns the path itself, not its parents: "a/b" is not expected to match
        // "a/b/c". A folder rule such as "dir/" needs is_dir as well.
        const bool expected = (!rule.dir_only || is_dir) &&
                              wildcard_match(rule.pattern, rule.basename_only ? name : text);
        EXPECT_EQ(file.last_match(text, is_dir) != nullptr, expected)
            << "pattern " << pattern << " text " << text << " dir " << is_dir;
      }
    }
  }
}

// A file of many rules looks up the ones that may end a path with its last
// byte; the rule it reports is still the last one matching, negations and
// folder rules included, below the root and below a folder.
TEST(IgnoreFileShapes, ManyRulesReportTheLastMatchingOne) {
  const std::vector<std::string> lines = {
      "*.o",    "*.mod.c", ".*",   "*",           "build",        "Makefile*", "a/b",
      "a/b*",   "a/*.c",   "*/x",  "*.asn1.[ch]", "*.c.[012]*.*", "*.o.*",     "**/foo",
      "foo/**", "a/**/b",  "x?y",  "\\*lit",      "lit\\*",       "*[!a]",     "*]",
      "!a.o",   "ab*ba",   "*.[oa]", "!*.c",      "[abc",         "*~",        "*.tar.*",
      "dir/",   "core.*",  "!build", "!/Makefile", "!a/x.c",      "!*[!a]"};
  std::vector<std::string> texts = near_matches();
  texts.push_back("x/");
  // From every line on, so that each rule is in turn the last one.
  for (std::size_t from = 0; from + 16 <= lines.size(); ++from) {
    std::string content;
    for (std::size_t i = from; i < lines.size(); ++i) content += lines[i] + "\n";
    for (const std::string base : {"", "sub"}) {
      const IgnoreFile file = IgnoreFile::parse(content, base, "many");
      ASSERT_EQ(file.rules().size(), lines.size() - from);
      for (const std::string& text : texts) {
        for (const bool is_dir : {false, true}) {
          const std::string_view name = std::string_view(text).substr(text.rfind('/') + 1);
          const IgnoreRule* expected = nullptr;
          // The plain scan overwrites `expected` at each match, which leaves the last one. A
          // negated rule counts as a match like the others.
          for (const IgnoreRule& rule : file.rules()) {
            if ((!rule.dir_only || is_dir) &&
                wildcard_match(rule.pattern, rule.basename_only ? name : text)) {
              expected = &rule;
            }
          }
          const std::string path = base.empty() ? text : base + "/" + text;
          // Compares addresses within this file's rules, so another rule that also matches does
          // not pass for the right one.
          EXPECT_EQ(file.last_match(path, is_dir), expected)
              << "from " << from << " base " << base << " text " << text << " dir " << is_dir;
        }
      }
    }
  }
}

TEST(GlobalExcludes, SettingThenDefaultFileFromTheSnapshot) {
  std::string pattern = (fs::temp_directory_path() / "qx-excludes-XXXXXX").string();
  const fs::path home = fs::path(::mkdtemp(pattern.data()));
  const fs::path xdg = home / "xdg";
  fs::create_directories(xdg / "git");
  auto write_file = [](const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
  };
  using Vars = std::map<std::string, std::string>;
  {
    // No setting anywhere: the default file under the config home.
    qx::testing::ScopedSettings settings(Vars{{"HOME", home.string()}});
    // Neither the folder nor the file exists at this point: the function answers where the file
    // would be, not whether it is there.
    EXPECT_EQ(global_excludes_path(), (home / ".config/git/ignore").string());
    settings.set("XDG_CONFIG_HOME", xdg.string());
    EXPECT_EQ(global_excludes_path(), (xdg / "git/ignore").string());
    // The config home's setting, "~/" read against HOME.
    write_file(xdg / "git/config", "[core]\n\texcludesFile = ~/from-xdg\n");
    EXPECT_EQ(global_excludes_path(), (home / "from-xdg").string());
    // ~/.gitconfig wins over it.
    write_file(home / ".gitconfig", "[Core]\nexcludesfile = /abs/from-home\n");
    // The section and key are spelt in another case than before, as Git's config allows, and an
    // absolute path comes back unchanged.
    EXPECT_EQ(global_excludes_path(), "/abs/from-home");
  }
  {
    qx::testing::ScopedSettings settings(Vars{});
    // With neither HOME nor XDG_CONFIG_HOME there is no place to look, which is an empty optional
    // and not an empty path.
    EXPECT_EQ(global_excludes_path(), std::nullopt);
  }
  fs::remove_all(home);
}

}  // namespace
}  // namespace qx::types
