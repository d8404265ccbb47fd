// The climb to a checkout's Git metadata over real folders, under the three
// rule sets its callers walk with: where each stops, what it passes over,
// and the fault each reports.
#include "mcp-types/walk/git_metadata.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "support/temp_folder.hpp"

namespace qx::types {
namespace {

namespace fs = std::filesystem;

// Faults are compared as one line of text, so each enumerator needs a printable name. Without a
// default case, a compiler that warns about unhandled enumerators will point here when one is
// added.
const char* place_name(GitMetadataPlace place) {
  switch (place) {
    case GitMetadataPlace::DotGit:
      return "DotGit";
    case GitMetadataPlace::GitDir:
      return "GitDir";
    case GitMetadataPlace::CommonDirFile:
      return "CommonDirFile";
    case GitMetadataPlace::CommonDir:
      return "CommonDir";
  }
  return "?";
}

const char* kind_name(GitMetadataFaultKind kind) {
  switch (kind) {
    case GitMetadataFaultKind::Unreadable:
      return "Unreadable";
    case GitMetadataFaultKind::Symlink:
      return "Symlink";
    case GitMetadataFaultKind::NotFileOrFolder:
      return "NotFileOrFolder";
    case GitMetadataFaultKind::NotRegularFile:
      return "NotRegularFile";
    case GitMetadataFaultKind::NotOneLine:
      return "NotOneLine";
    case GitMetadataFaultKind::MissingDirective:
      return "MissingDirective";
    case GitMetadataFaultKind::EmptyPath:
      return "EmptyPath";
  }
  return "?";
}

// Each test plants a tree with build(), runs the climb through walk() and compares one line of
// text. with_folder() and shown() are opposites: the first puts the temporary folder's path in
// place of "$", the second puts "$" back, so the expected text does not depend on where that
// folder lies.
class GitMetadataWalkTest : public ::testing::Test {
 protected:
  // Paths relative to the test's folder; "->target" makes a link, "|fifo"
  // a FIFO, a trailing "/" a folder. "$" in a content is the test's folder.
  void build(const std::map<std::string, std::string>& entries) {
    for (const auto& [name, content] : entries) {
      const fs::path path = folder_.path() / name;
      // Expanded before the kind is chosen, so a link target such as "->$/r/.git" is already
      // absolute when the arrow is cut off.
      const std::string text = with_folder(content);
      if (name.ends_with('/')) {
        fs::create_directories(path);
      } else if (text.starts_with("->")) {
        fs::create_directories(path.parent_path());
        // The target need not exist yet. The map goes by name, so o/in/.git is linked before
        // r/.git is made, and the dangling row relies on a target that never appears.
        fs::create_symlink(text.substr(2), path);
      } else if (text == "|fifo") {
        fs::create_directories(path.parent_path());
        // A fatal assertion needs a function returning void, and it ends build() only; the calling
        // test goes on.
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      } else {
        testing::write_file(path, text);
      }
    }
  }

  std::string with_folder(const std::string& text) const {
    std::string out;
    for (char c : text) {
      if (c == '$') {
        out += folder_.path().string();
      } else {
        out += c;
      }
    }
    return out;
  }

  std::string shown(const fs::path& path) const {
    std::string text = path.string();
    const std::string base = folder_.path().string();
    // The search goes on one past the "$" just written. Only the folder's path is replaced, so
    // ".." parts stay visible as the walk joined them.
    for (auto at = text.find(base); at != std::string::npos; at = text.find(base, at + 1)) {
      text.replace(at, base.size(), "$");
    }
    return text;
  }

  // The walk's answer, or the test's own text for its error.
  std::string walk(const std::string& start, const GitMetadataRules& rules) {
    // No settle callback is set here, so paths come back as joined, for example $/w/../store/wt.
    GitMetadataWalk<std::string> walk;
    walk.rules = rules;
    walk.read = [this](const fs::path& path,
                       std::uintmax_t size) -> Result<std::string, std::string> {
      // A small limit lets one row provoke a refusal: its .git file has 108 bytes. The expanded
      // folder path counts towards the 64 bytes in the rows that use "$", so keep their contents
      // short.
      if (size > 64) return qx::err("read " + shown(path));
      std::ifstream in(path, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    walk.fault_error = [this](const GitMetadataFault& fault) {
      std::string text = std::string(place_name(fault.place)) + " " + kind_name(fault.kind) + " " +
                         shown(fault.path);
      // Zero means that no system call failed, and then no reason is added.
      if (fault.error_number != 0)
        text += std::string(" (") + std::strerror(fault.error_number) + ")";
      return text;
    };
    // There are three outcomes to tell apart in this order: an error, a climb that found nothing,
    // and a checkout. The last is shown as top, Git folder and common folder with blanks between.
    auto found = walk_git_metadata(folder_.path() / start, walk);
    if (!found) return found.error();
    if (!*found) return "none";
    return shown((*found)->top) + " " + shown((*found)->git_dir) + " " +
           shown((*found)->common_dir);
  }

  // GoogleTest makes a new fixture object for each test, so no tree is left over from another
  // test.
  testing::TempFolder folder_{"qx-git-metadata"};
};

// The rules of the scan, the ingest guard and the checkout identity.
constexpr GitMetadataRules kLenient{GitMetadataStrictness::Lenient, GitMetadataProbe::WithoutLinks,
                                    GitPointerSyntax::Loose, false};
// Following links makes a dangling .git look absent, so the climb goes on, while a link that leads
// to something is a Symlink fault. Trimmed syntax takes all that follows the directive, even a
// second line.
constexpr GitMetadataRules kThroughLinks{
    GitMetadataStrictness::Strict, GitMetadataProbe::ThroughLinks, GitPointerSyntax::Trimmed, true};
// Looks at the link itself, so a dangling .git is a fault here too. OneLine refuses a second line,
// and it reports a commondir of white space as NotOneLine where the set above reports EmptyPath.
constexpr GitMetadataRules kStrict{GitMetadataStrictness::Strict, GitMetadataProbe::WithoutLinks,
                                   GitPointerSyntax::OneLine, true};

TEST_F(GitMetadataWalkTest, EachRuleSetOverTheSameTrees) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> tree;
    const char* start;
    // Each column holds the paths found, "none" or the text of the fault, in the form walk()
    // returns.
    std::string lenient, through_links, strict;  // "=" repeats the column before
  };
  // The answer when o/in/.git is passed over and the climb reaches o/.git. Without that outer
  // folder, passing over a bad entry would look the same as finding nothing.
  const std::string outer = "$/o $/o/.git $/o/.git";
  // The row expecting "none" needs a temporary folder with no .git in any folder above it, since
  // nothing here tells the walk where to stop.
  const std::vector<Case> cases = {
      {"a .git folder above the start",
       {{"r/.git/", ""}, {"r/sub/deep/", ""}},
       "r/sub/deep",
       "$/r $/r/.git $/r/.git",
       "=",
       "="},
      {"no .git anywhere above", {{"plain/", ""}}, "plain", "none", "=", "="},
      {"an absolute gitdir",
       {{"w/.git", "gitdir: $/store/wt\n"}, {"store/wt/", ""}},
       "w",
       "$/w $/store/wt $/store/wt",
       "=",
       "="},
      {"a relative gitdir and a relative commondir",
       {{"w/.git", "gitdir: ../store/wt"},
        {"store/wt/commondir", "../main\n"},
        {"store/main/", ""}},
       "w",
       "$/w $/w/../store/wt $/w/../store/wt/../main",
       "=",
       "="},
      {"an absolute commondir",
       {{"w/.git", "gitdir:$/store/wt"}, {"store/wt/commondir", "$/store/main"}},
       "w",
       "$/w $/store/wt $/store/main",
       "=",
       "="},
      {"a .git file without the directive",
       {{"o/.git/", ""}, {"o/in/.git", "worktree: x"}},
       "o/in",
       outer,
       "DotGit MissingDirective $/o/in/.git",
       "="},
      {"white space around the directive",
       {{"o/.git/", ""}, {"o/in/.git", "  gitdir:\tx \n"}},
       "o/in",
       outer,
       "$/o/in $/o/in/x $/o/in/x",
       "="},
      {"nothing after the directive",
       {{"o/.git/", ""}, {"o/in/.git", "gitdir: \n"}},
       "o/in",
       "$/o/in $/o/in/ $/o/in/",
       "DotGit EmptyPath $/o/in/.git",
       "="},
      {"several lines",
       {{"o/.git/", ""}, {"o/in/.git", "gitdir: a\ngitdir: b\n"}},
       "o/in",
       "$/o/in $/o/in/a\ngitdir: b $/o/in/a\ngitdir: b",
       "=",
       "DotGit NotOneLine $/o/in/.git"},
      {"a .git link to a Git folder",
       {{"o/.git/", ""}, {"r/.git/", ""}, {"o/in/.git", "->$/r/.git"}},
       "o/in",
       outer,
       "DotGit Symlink $/o/in/.git",
       "="},
      {"a dangling .git link",
       {{"o/.git/", ""}, {"o/in/.git", "->$/nowhere"}},
       "o/in",
       outer,
       outer,
       "DotGit Symlink $/o/in/.git"},
      {"a .git FIFO",
       {{"o/.git/", ""}, {"o/in/.git", "|fifo"}},
       "o/in",
       outer,
       "DotGit NotFileOrFolder $/o/in/.git",
       "="},
      {"a .git file the reader refuses",
       {{"o/.git/", ""}, {"o/in/.git", "gitdir: " + std::string(100, 'x')}},
       "o/in",
       outer,
       "read $/o/in/.git",
       "="},
      {"a .git folder's own commondir",
       {{"r/.git/commondir", "$/main"}},
       "r",
       "$/r $/r/.git $/r/.git",
       "$/r $/r/.git $/main",
       "="},
      {"a commondir folder",
       {{"w/.git", "gitdir: ../g"}, {"g/commondir/", ""}},
       "w",
       "$/w $/w/../g $/w/../g",
       "CommonDirFile NotRegularFile $/w/../g/commondir",
       "="},
      {"a commondir link to a file",
       {{"w/.git", "gitdir: ../g"}, {"g/commondir", "->$/c"}, {"c", "$/main"}},
       "w",
       "$/w $/w/../g $/w/../g",
       "CommonDirFile NotRegularFile $/w/../g/commondir",
       "="},
      {"a commondir of white space",
       {{"w/.git", "gitdir: ../g"}, {"g/commondir", " \n"}},
       "w",
       "$/w $/w/../g $/w/../g/",
       "CommonDirFile EmptyPath $/w/../g/commondir",
       "CommonDirFile NotOneLine $/w/../g/commondir"},
      {"a gitdir naming a file",
       {{"w/.git", "gitdir: ../f"}, {"f", "x"}},
       "w",
       "$/w $/w/../f $/w/../f",
       "=",
       "CommonDirFile Unreadable $/w/../f/commondir (Not a directory)"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    // Each case in a folder of its own, so that no case sees another's .git.
    const std::string root = "case" + std::to_string(i) + "/";
    std::map<std::string, std::string> tree;
    for (const auto& [name, content] : c.tree) {
      // Only the first "$" is replaced, so a content may hold just one. In the third row "gitdir:
      // $/store/wt" becomes "gitdir: $/case2/store/wt", and build() later expands the "$" that is
      // left.
      std::string text = content;
      if (text.find('$') != std::string::npos) {
        text.replace(text.find('$'), 1, "$/" + root.substr(0, root.size() - 1));
      }
      tree[root + name] = text;
    }
    build(tree);
    const std::string prefix = "$/" + root.substr(0, root.size() - 1);
    const auto expected = [&](const std::string& text) {
      std::string out = text;
      // The replacement itself begins with "$", so the search must resume after the whole prefix;
      // from the same place it would find that sign again and never end.
      for (auto at = out.find('$'); at != std::string::npos;
           at = out.find('$', at + prefix.size())) {
        out.replace(at, 1, prefix);
      }
      return out;
    };
    const std::string through = c.through_links == "=" ? c.lenient : c.through_links;
    // Falls back to the resolved middle column, not the raw one, which may itself be "=".
    const std::string strict = c.strict == "=" ? through : c.strict;
    EXPECT_EQ(walk(root + c.start, kLenient), expected(c.lenient));
    EXPECT_EQ(walk(root + c.start, kThroughLinks), expected(through));
    EXPECT_EQ(walk(root + c.start, kStrict), expected(strict));
  }
}

// What settle returns replaces the path for the steps after it: the commondir is joined to the
// canonical $/store/wt, not to $/w/../store/wt. Its error ends the walk and reaches the caller
// unchanged, without passing through fault_error.
TEST_F(GitMetadataWalkTest, TheCallersFolderCheckAnswersForEachPlace) {
  build({{"w/.git", "gitdir: ../store/wt"},
         {"store/wt/commondir", "../main"},
         {"store/main/", ""},
         {"r/.git/", ""}});
  std::vector<std::string> asked;
  GitMetadataWalk<std::string> walk;
  walk.rules = kStrict;
  walk.read = [](const fs::path& path, std::uintmax_t) -> Result<std::string, std::string> {
    return testing::read_file(path);
  };
  walk.settle = [&](const fs::path& path, GitMetadataPlace place) -> Result<fs::path, std::string> {
    asked.push_back(std::string(place_name(place)) + " " + shown(path));
    if (path.filename() == "main") return qx::err(std::string("refused"));
    // canonical() also resolves links in the temporary folder's own path, so the comparisons below
    // need that path to be free of them.
    return fs::canonical(path);
  };
  walk.fault_error = [](const GitMetadataFault&) { return std::string("fault"); };

  auto linked = walk_git_metadata(folder_.path() / "w", walk);
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error(), "refused");
  EXPECT_EQ(asked,
            (std::vector<std::string>{"GitDir $/w/../store/wt", "CommonDir $/store/wt/../main"}));

  // The callback holds a reference to this list and would add to the first walk's entries.
  asked.clear();
  auto plain = walk_git_metadata(folder_.path() / "r", walk);
  ASSERT_TRUE(plain.ok() && plain->has_value());
  EXPECT_EQ((*plain)->git_dir, folder_.path() / "r" / ".git");
  // A .git folder is settled once, as DotGit. With no commondir file in it, no other place is
  // asked about.
  EXPECT_EQ(asked, std::vector<std::string>{"DotGit $/r/.git"});
}

}  // namespace
}  // namespace qx::types
