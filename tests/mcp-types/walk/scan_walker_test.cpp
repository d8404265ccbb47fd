// The walk is held against Git's own listing of the same tree where Git has
// an answer, and against the option it exercises elsewhere.
#include "mcp-types/walk/scan_walker.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mcp-types/files/upload_policy.hpp"
#include "mcp-types/process/process.hpp"
#include "support/settings_scope.hpp"

namespace qx::types {
namespace {

namespace fs = std::filesystem;

// Runs walk_tree over trees built in a temporary folder and compares what it reports with Git's
// ls-files or check-ignore, or with a fixed list. WalkTree lays out the walked tree, a home, a
// global excludes file and a place outside the tree side by side. The walker learns of the home
// through the settings and Git through its environment, so both read the same .gitconfig. walk()
// gathers the visitor's calls into a Walked, whose leaves() are the part Git can be compared with.
// A test writes its tree and ignore files first and walks afterwards.
class WalkTree {
 public:
  WalkTree() {
    std::string pattern = (fs::temp_directory_path() / "qx-walk-XXXXXX").string();
    // Canonical because tests compare absolute paths as text; a temporary folder reached through a
    // link would otherwise differ from the resolved paths the walker's helpers return.
    base_ = fs::canonical(::mkdtemp(pattern.data()));
    fs::create_directories(tree());
    fs::create_directories(home());
    // Names the global file before any test writes it. A test that never does simply has no global
    // rules.
    write(home() / ".gitconfig", "[core]\n\texcludesFile = " + global().string() + "\n");
    settings_.set("HOME", home().string());
  }
  ~WalkTree() {
    std::error_code ec;
    // Tests take permissions away from folders, and remove_all cannot empty a folder it may not
    // read. The permissions are restored in the loop body, before increment steps into that
    // folder. Links are skipped, since changing permissions through one would reach its target.
    for (auto it = fs::recursive_directory_iterator(base_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, ec);
    }
    fs::remove_all(base_, ec);
  }
  WalkTree(const WalkTree&) = delete;
  WalkTree& operator=(const WalkTree&) = delete;

  fs::path tree() const { return base_ / "tree"; }
  fs::path home() const { return base_ / "home"; }
  fs::path global() const { return base_ / "global-ignore"; }
  fs::path outside() const { return base_ / "outside"; }

  // The command runs in `cwd`, so Git takes and prints paths relative to it, as the walk does
  // relative to its root. Inherited GIT_DIR and GIT_WORK_TREE are removed because they would
  // override the repository found from there.
  Command git(const fs::path& cwd) const {
    Command cmd("git");
    cmd.cwd(cwd.string())
        .env("HOME", home().string())
        .env("XDG_CONFIG_HOME", (home() / "xdg").string())
        .env("GIT_CONFIG_NOSYSTEM", "1")
        .env_remove("GIT_DIR")
        .env_remove("GIT_WORK_TREE");
    return cmd;
  }

  void init_repository() const {
    auto out = run_process(git(tree()).args({"init", "-q", "."}));
    // ASSERT leaves only this helper, not the test that called it, and it requires the helper to
    // return void.
    ASSERT_TRUE(out.ok() && out->status.success());
  }

  // Files by relative path; "->target" makes a link, a trailing "/" a folder.
  void build(const std::map<std::string, std::string>& files) const {
    for (const auto& [path, content] : files) {
      if (path.ends_with('/')) {
        fs::create_directories(tree() / path);
      } else if (content.starts_with("->")) {
        fs::create_directories((tree() / path).parent_path());
        // The target is stored as written and need not exist: a relative one is resolved from the
        // link's own folder, and "->nowhere" makes a dangling link.
        fs::create_symlink(content.substr(2), tree() / path);
      } else {
        write(tree() / path, content);
      }
    }
  }

  static void write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }

 private:
  fs::path base_;
  qx::testing::ScopedSettings settings_;
};

// All that one walk reported, in the order of the calls. Pointers from find() lead into `entries`,
// so they last only as long as this object and while no entry is added.
struct Walked {
  std::vector<WalkEntry> entries;
  std::vector<WalkIssue> issues;
  WalkSummary summary;

  // Files and links, the entries Git lists.
  std::vector<std::string> leaves() const {
    std::vector<std::string> out;
    for (const auto& e : entries) {
      // Folders are dropped because Git lists none: "empty/" has an entry in the walk and no line
      // in Git's output.
      if (e.kind == WalkEntryKind::File || e.kind == WalkEntryKind::Symlink) out.push_back(e.relative);
    }
    return out;
  }
  // Looks for the exact path relative to the root and gives null when the walk did not report it,
  // which many tests use to show that something was left out.
  const WalkEntry* find(const std::string& relative) const {
    for (const auto& e : entries) {
      if (e.relative == relative) return &e;
    }
    return nullptr;
  }
};

// Walks `root` and records every call of the visitor. An error from walk_tree fails the test at
// once but still returns a Walked, with whatever was gathered before it.
Walked walk(const fs::path& root, const WalkOptions& options, std::size_t stop_after = SIZE_MAX) {
  Walked w;
  WalkVisitor visitor;
  visitor.entry = [&](const WalkEntry& e) {
    w.entries.push_back(e);
    // The entry is stored before the count is compared, so stop_after = 3 leaves exactly three
    // entries. The default can never be reached.
    return w.entries.size() >= stop_after ? WalkStep::Stop : WalkStep::Continue;
  };
  visitor.issue = [&](const WalkIssue& i) { w.issues.push_back(i); };
  auto result = walk_tree(root.string(), options, visitor);
  EXPECT_TRUE(result.ok());
  if (result.ok()) w.summary = *result;
  return w;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// What Git would show below `cwd`: tracked files and untracked ones that the standard ignore files
// do not exclude. The two groups are sorted together, as the walk makes no difference between
// them. -z keeps Git from quoting unusual names.
std::vector<std::string> git_listing(const WalkTree& t, const fs::path& cwd) {
  auto out = run_process(t.git(cwd).args({"ls-files", "--cached", "--others", "--exclude-standard", "-z"}));
  EXPECT_TRUE(out.ok() && out->status.success());
  std::vector<std::string> paths;
  if (!out.ok()) return paths;
  std::string_view rest = out->out;
  while (!rest.empty()) {
    auto nul = rest.find('\0');
    paths.emplace_back(rest.substr(0, nul));
    // Steps over the NUL as well; when there is none the rest is used up, so the loop still ends.
    rest.remove_prefix(nul == std::string_view::npos ? rest.size() : nul + 1);
  }
  return sorted(paths);
}

// Nested, negated, anchored and folder rules, info/exclude, the global file,
// hidden entries and links of every kind.
const std::map<std::string, std::string> kRepoTree = {
    {".gitignore", "*.log\n!keep.log\nbuild/\n/top-only\n**/gen/*.c\n"},
    {".git/info/exclude", "secret*\n"},
    {"sub/.gitignore", "*.tmp\n!x.tmp\n"},
    {"sub/deep/.gitignore", "!*.log\n"},
    {"a.txt", "a"},
    {"a.log", "l"},
    {"keep.log", "k"},
    {"build/out.o", "o"},
    {"src/build/x", "x"},
    {"src/gen/a.c", "c"},
    {"src/gen/a.h", "h"},
    {"top-only", "t"},
    {"sub/top-only", "t"},
    {"sub/a.tmp", "t"},
    {"sub/x.tmp", "t"},
    {"sub/c.log", "l"},
    {"sub/deep/a.log", "l"},
    {"sub/deep/b.tmp", "t"},
    {"secret.txt", "s"},
    {"sub/secret2", "s"},
    {"f.swp", "s"},
    {"sub/f.swp", "s"},
    {".hidden/h.txt", "h"},
    {".eslintrc.json", "{}"},
    {"UPPER.TXT", "u"},
    {"empty/", ""},
    {"link-to-file", "->a.txt"},
    {"link-to-dir", "->sub"},
};

// A new tree for each test, since the fixture is built anew every time: tests may add files
// without disturbing one another.
class ScanWalkerRepo : public ::testing::Test {
 protected:
  void SetUp() override {
    t_.init_repository();
    // Comes after the repository is made, so the table's info/exclude replaces any file that init
    // left at that path.
    t_.build(kRepoTree);
    WalkTree::write(t_.global(), "*.swp\n");
    fs::create_directories(t_.outside() / "far");
    WalkTree::write(t_.outside() / "far/file.txt", "far");
    // Made here and not in the table because its target is an absolute path known only at run
    // time. The target lies beside the tree, so following the link would leave the root.
    fs::create_symlink(t_.outside(), t_.tree() / "link-outside");
  }
  WalkTree t_;
};

TEST_F(ScanWalkerRepo, ListsWhatGitListsFromTheTopAndFromASubfolder) {
  // The second root shows that rules from above it still count: sub/c.log is left out by "*.log"
  // in the top file, while sub/deep/a.log returns through "!*.log" in its own folder.
  for (const std::string sub : {"", "sub"}) {
    SCOPED_TRACE("root: '" + sub + "'");
    // Joining an empty name would add a trailing slash to the root, so the top is used as it is.
    fs::path root = sub.empty() ? t_.tree() : t_.tree() / sub;
    Walked w = walk(root, checkout_scan_walk_options());
    EXPECT_TRUE(w.summary.in_repository);
    EXPECT_TRUE(w.summary.complete);
    EXPECT_TRUE(w.issues.empty());
    EXPECT_EQ(sorted(w.leaves()), git_listing(t_, root));
  }
}

// A bare repository is Git's own files as a .git folder is, known by what
// it holds whatever it is called: left out with all below it, and a root
// in one or in .git walks nothing. A folder holding the same names that
// Git would not open (a HEAD naming no ref) is walked.
TEST_F(ScanWalkerRepo, ABareRepositoryIsLeftOutAsAGitFolderIs) {
  // One name ends in ".git" and the other does not, so a check by name alone would miss the
  // second.
  for (const char* bare : {"vendor/mirror.git", "vendor/plain"}) {
    auto made = run_process(t_.git(t_.tree()).args({"init", "-q", "--bare", bare}));
    ASSERT_TRUE(made.ok() && made->status.success()) << bare;
  }
  // The look-alike has the HEAD, objects and refs of a repository, but its HEAD holds just "main",
  // without the "ref: " that Git expects.
  t_.build({{"fixtures/look-alike/HEAD", "main\n"},
            {"fixtures/look-alike/objects/", ""},
            {"fixtures/look-alike/refs/", ""},
            {"vendor/notes.md", "n"}});
  const Walked w = walk(t_.tree(), checkout_scan_walk_options());
  for (const WalkEntry& e : w.entries) {
    EXPECT_FALSE(e.relative.starts_with("vendor/mirror.git/")) << e.relative;
    EXPECT_FALSE(e.relative.starts_with("vendor/plain/")) << e.relative;
  }
  EXPECT_NE(w.find("vendor/notes.md"), nullptr);
  EXPECT_NE(w.find("fixtures/look-alike/HEAD"), nullptr);
  // The bare folder itself keeps its entry; only its contents are missing. A ".git" folder
  // differs: it gets no entry at all.
  EXPECT_NE(w.find("vendor/mirror.git"), nullptr);
  for (const char* root : {".git", ".git/objects", "vendor/mirror.git", "vendor/plain/refs"}) {
    SCOPED_TRACE(root);
    // The last root, "refs", lies below the bare repository's top, so the walker has to look at
    // the folders above its root too.
    EXPECT_TRUE(walk(t_.tree() / root, checkout_scan_walk_options()).entries.empty());
  }
}

// Git's folder is .git in any case: on a mount that folds case, .GIT or
// .Git is the folder Git opens, and the named uploads refuse each. Every
// spelling, as a copy of a real .git with its objects, as a .git file
// beside it and deeper down, is left out with all below it; the names
// around it are walked.
TEST_F(ScanWalkerRepo, AGitFolderInAnyCaseIsLeftOut) {
  // The commit puts real objects into .git, so the copies made below are whole repositories and
  // not empty shells.
  auto committed = run_process(t_.git(t_.tree()).args({"add", "a.txt"}));
  ASSERT_TRUE(committed.ok() && committed->status.success());
  // The name and mail address are passed on the command line because the test's own HOME sets
  // neither, and a commit needs both.
  committed = run_process(t_.git(t_.tree()).args(
      {"-c", "user.name=t", "-c", "user.email=t@example.com", "commit", "-q", "-m", "one"}));
  ASSERT_TRUE(committed.ok() && committed->status.success());
  std::vector<std::string> spellings;
  for (int mask = 0; mask < 8; ++mask) {
    std::string name = ".git";
    for (int i = 0; i < 3; ++i) {
      // Bit i of the mask turns letter i + 1 into a capital by taking away 32, the distance
      // between the cases in ASCII: mask 5 has bits 0 and 2 and gives ".GiT", mask 0 leaves
      // ".git".
      if ((mask & (1 << i)) != 0) name[static_cast<std::size_t>(i) + 1] -= 'a' - 'A';
    }
    spellings.push_back(name);
  }
  // Starts at 1 because spelling 0 is the plain ".git" that serves as the source of the copies.
  // Each spelling gets a numbered folder of its own: side by side, they would be one and the same
  // name on a disk that folds case.
  for (std::size_t i = 1; i < spellings.size(); ++i) {
    const std::string& name = spellings[i];
    fs::create_directories(t_.tree() / ("copies" + std::to_string(i)));
    fs::copy(t_.tree() / ".git", t_.tree() / ("copies" + std::to_string(i)) / name,
             fs::copy_options::recursive);
    // The same name as a file, the form that a linked worktree or a submodule has. It must vanish
    // just like the folder.
    WalkTree::write(t_.tree() / ("files" + std::to_string(i)) / name, "gitdir: ../.git\n");
    WalkTree::write(t_.tree() / "deep" / std::to_string(i) / name / "notes.md", "n");
  }
  // Names one character away from ".git", or containing it, which a loose prefix or suffix test
  // would drop by mistake.
  const std::vector<std::string> kept = {".gitx", ".git~", "git",   ".github",
                                         ".gi",   "_git",  ".gitt", "x.git"};
  for (const std::string& name : kept) WalkTree::write(t_.tree() / "near" / name, "k");
  const Walked w = walk(t_.tree(), checkout_scan_walk_options());
  for (const WalkEntry& e : w.entries) {
    // Checks each component and not only the last, so a file somewhere below such a folder is
    // caught as well.
    for (const fs::path& part : fs::path(e.relative)) {
      EXPECT_FALSE(is_git_folder_name(part.native())) << e.relative;
    }
  }
  for (std::size_t i = 1; i < spellings.size(); ++i) {
    // The parent is found while the folder inside it is not, which shows that the walk got that
    // far and left out only the Git folder.
    EXPECT_NE(w.find("copies" + std::to_string(i)), nullptr) << spellings[i];
    EXPECT_EQ(w.find("copies" + std::to_string(i) + "/" + spellings[i]), nullptr) << spellings[i];
  }
  for (const std::string& name : kept) EXPECT_NE(w.find("near/" + name), nullptr) << name;
  // A root inside one walks nothing.
  for (std::size_t i = 1; i < spellings.size(); ++i) {
    const fs::path inside = t_.tree() / ("copies" + std::to_string(i)) / spellings[i] / "objects";
    EXPECT_TRUE(walk(inside, checkout_scan_walk_options()).entries.empty()) << spellings[i];
  }
}

TEST_F(ScanWalkerRepo, LinksAreReportedNeverFollowed) {
  Walked w = walk(t_.tree(), checkout_scan_walk_options());
  for (const char* link : {"link-to-file", "link-to-dir", "link-outside"}) {
    SCOPED_TRACE(link);
    const WalkEntry* e = w.find(link);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind, WalkEntryKind::Symlink);
  }
  for (const auto& e : w.entries) {
    // No path may run through a link. The files of "sub" come under "sub/" only, so each is
    // reported once although link-to-dir leads there too.
    EXPECT_FALSE(e.relative.starts_with("link-to-dir/") || e.relative.starts_with("link-outside/")) << e.relative;
    EXPECT_FALSE(e.relative == ".git" || e.relative.starts_with(".git/")) << e.relative;
  }
  // The link's target is walked under its own path.
  ASSERT_NE(w.find("a.txt"), nullptr);
  EXPECT_EQ(w.find("a.txt")->kind, WalkEntryKind::File);
  EXPECT_EQ(w.find("a.txt")->path, (t_.tree() / "a.txt").string());
}

// canonical_within_root resolves links and ".." first and judges the result. A link inside the
// root gives the path of its target, while a path that ends up outside gives nothing. The outside
// file does exist, so it is refused for its place and not for being absent. The root itself is not
// inside the root.
TEST_F(ScanWalkerRepo, CandidatesAreProvenInsideTheRoot) {
  const std::string root = t_.tree().string();
  struct Case {
    std::string candidate;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {root + "/a.txt", root + "/a.txt"},
      {root + "/link-to-file", root + "/a.txt"},
      {root + "/link-to-dir/x.tmp", root + "/sub/x.tmp"},
      {root + "/link-outside/far/file.txt", std::nullopt},
      {root + "/sub/../../outside/far/file.txt", std::nullopt},
      {root, std::nullopt},
      {root + "/missing", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.candidate);
    EXPECT_EQ(canonical_within_root(root, c.candidate), c.expected);
  }
  // A sibling whose name starts with the root's is not inside it.
  fs::create_directories(t_.tree().string() + "-sibling");
  // Comparing plain text would accept ".../tree-sibling/f" because it begins with ".../tree"; the
  // match has to end at a slash.
  WalkTree::write(t_.tree().string() + "-sibling/f", "x");
  EXPECT_EQ(canonical_within_root(root, root + "-sibling/f"), std::nullopt);
}

// One set of options with the leaves it must give. The options come as a function, so the table
// stays plain data and each test builds its own copy. `expected` has to be in byte order, since it
// is compared with a sorted list.
struct OptionCase {
  const char* name;
  WalkOptions (*options)();
  std::vector<std::string> expected;
};

WalkOptions scan_options() { return checkout_scan_walk_options(); }
WalkOptions search_options() { return local_search_walk_options(); }
// Local search with one switch changed. Compared with the plain row of the table, only g.txt and
// x.glob go away: the first by .gitignore, the second by the global file.
WalkOptions search_options_with_git_rules() {
  WalkOptions o = local_search_walk_options();
  o.git_rules_outside_repo = true;
  return o;
}

// Outside a repository: which ignore files count depends on the options.
const OptionCase kOutsideCases[] = {
    {"checkout_scan",
     scan_options,
     {".contextignore", ".gitignore", ".hid", ".ignore", "Upper.txt", "plain.txt", "s.txt", "sub/.contextignore"}},
    {"local_search", search_options, {"Upper.txt", "c.txt", "g.txt", "plain.txt", "s.txt", "sub/s.txt", "x.glob"}},
    {"local_search_git_rules", search_options_with_git_rules,
     {"Upper.txt", "c.txt", "plain.txt", "s.txt", "sub/s.txt"}},
};

class ScanWalkerOutsideRepo : public ::testing::TestWithParam<OptionCase> {};

TEST_P(ScanWalkerOutsideRepo, HonoursTheIgnoreFilesItsOptionsName) {
  const OptionCase& c = GetParam();
  WalkTree t;
  // Each ignore file names one file of its own, so a missing name tells which file was read.
  // "UPPER.TXT" must not hide Upper.txt, as matching minds case, and the rule in
  // sub/.contextignore hides sub/s.txt but not s.txt at the top.
  t.build({{".gitignore", "g.txt\nUPPER.TXT\n"},
           {".ignore", "i.txt\n"},
           {".contextignore", "c.txt\n"},
           {"sub/.contextignore", "s.txt\n"},
           {"g.txt", "g"},
           {"i.txt", "i"},
           {"c.txt", "c"},
           {"x.glob", "x"},
           {".hid", "h"},
           {"plain.txt", "p"},
           {"Upper.txt", "u"},
           {"s.txt", "s"},
           {"sub/s.txt", "s"}});
  WalkTree::write(t.global(), "*.glob\n");
  Walked w = walk(t.tree(), c.options());
  // With no repository around, the Git rules count only if the options ask for them, as the
  // expected lists show.
  EXPECT_FALSE(w.summary.in_repository);
  EXPECT_EQ(sorted(w.leaves()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Options, ScanWalkerOutsideRepo, ::testing::ValuesIn(kOutsideCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Git's own ignore files only, so `git check-ignore` can judge every path:
// nested, negated, anchored and folder rules, "**", info/exclude, the global
// file, hidden entries and links.
const std::map<std::string, std::string> kGitRulesTree = {
    {".gitignore", "*.log\n!keep.log\nbuild/\n/top-only\n**/gen/*.c\nsub/**/deep-*\n"},
    {"sub/.gitignore", "*.tmp\n!x.tmp\n/anchored\n"},
    {"sub/deep/.gitignore", "!*.log\n"},
    {"a.txt", "a"},
    {"a.log", "l"},
    {"keep.log", "k"},
    {"build/out.o", "o"},
    {"src/build/x", "x"},
    {"src/gen/a.c", "c"},
    {"src/gen/a.h", "h"},
    {"top-only", "t"},
    {"sub/top-only", "t"},
    {"sub/anchored", "t"},
    {"sub/q/anchored", "t"},
    {"sub/a.tmp", "t"},
    {"sub/x.tmp", "t"},
    {"sub/c.log", "l"},
    {"sub/deep/a.log", "l"},
    {"sub/deep/deep-1", "d"},
    {"sub/x/y/deep-2", "d"},
    {"secret.txt", "s"},
    {"f.swp", "s"},
    {"sub/f.swp", "s"},
    {".hidden/h.txt", "h"},
    {".hidden/h.log", "h"},
    {".dotfile", "d"},
    {"sub/.dot.tmp", "d"},
    {"link-to-file", "->a.txt"},
    {"link-to-dir", "->sub"},
    {"dangling.log", "->nowhere"},
    {"dangling", "->nowhere"},
};

// One walk to be judged by check-ignore. `repository` decides whether the tree is a repository
// while it is walked; for the comparison Git gets one in either case.
struct GitOracleCase {
  const char* name;
  WalkOptions (*options)();
  bool repository;
  const char* sub;  // the walk's root below the tree
};

const GitOracleCase kGitOracleCases[] = {
    {"checkout_scan_in_repo", scan_options, true, ""},
    {"checkout_scan_in_repo_sub", scan_options, true, "sub"},
    {"checkout_scan_outside_repo", scan_options, false, ""},
    {"local_search_in_repo", search_options, true, ""},
    {"local_search_in_repo_sub", search_options, true, "sub"},
};

class ScanWalkerVsCheckIgnore : public ::testing::TestWithParam<GitOracleCase> {};

// Every file and link below `root` (links not followed, Git's folder left
// out), hidden ones only when the options walk them.
std::vector<std::string> walkable_leaves(const fs::path& root, bool hidden) {
  std::vector<std::string> out;
  // The iterator does not follow links to folders by default, so what lies behind link-to-dir is
  // not listed a second time.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (name == ".git" || (!hidden && name.starts_with('.'))) {
      // Skipping the entry alone would still let the iterator go into the folder; this call stops
      // that. It is made only for real folders, since a link is not entered anyway.
      if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
      continue;
    }
    // The link test comes first because is_regular_file looks through a link: a dangling one is no
    // regular file to it, yet the walk reports it.
    if (it->is_symlink() || it->is_regular_file()) out.push_back(it->path().lexically_relative(root).string());
  }
  return sorted(out);
}

// The expected result is worked out apart from the walker: list each candidate, let Git name the
// ignored ones, and keep the rest. Candidates, walk and Git share one root, so their relative
// paths can be compared directly.
TEST_P(ScanWalkerVsCheckIgnore, WalksWhatGitDoesNotIgnore) {
  const GitOracleCase& c = GetParam();
  WalkTree t;
  if (c.repository) t.init_repository();
  t.build(kGitRulesTree);
  // Written only for a repository. In the outside case secret.txt therefore stays in the expected
  // list.
  if (c.repository) WalkTree::write(t.tree() / ".git/info/exclude", "secret*\n");
  WalkTree::write(t.global(), "*.swp\n");
  const fs::path root = t.tree() / c.sub;
  const WalkOptions options = c.options();

  const std::vector<std::string> candidates = walkable_leaves(root, options.walk_hidden);
  Walked w = walk(root, options);
  EXPECT_EQ(w.summary.in_repository, c.repository);

  // Git judges only inside a repository: outside one, the walk is done
  // first and Git then asked about the same tree made a repository, without
  // its index, which is what Git's rules outside a repository mean.
  if (!c.repository) t.init_repository();
  std::string input;
  // One path per line is enough, as no name in the tree holds a line break.
  for (const auto& path : candidates) input += path + '\n';
  Command ask = t.git(root);
  if (c.repository) {
    ask.args({"check-ignore", "--stdin"});
  } else {
    ask.args({"check-ignore", "--no-index", "--stdin"});
  }
  ask.stdin_bytes(input);
  auto answered = run_process(ask);
  ASSERT_TRUE(answered.ok());
  ASSERT_LE(answered->status.code, 1) << answered->err;  // 1: nothing ignored
  std::set<std::string> ignored;
  std::string_view rest = answered->out;
  while (!rest.empty()) {
    auto newline = rest.find('\n');
    ignored.emplace(rest.substr(0, newline));
    rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
  }
  // If Git had ignored nothing, the comparison would prove little: a walker that reads no ignore
  // files would pass it too.
  ASSERT_FALSE(ignored.empty());
  std::vector<std::string> expected;
  for (const auto& path : candidates) {
    // The candidates are sorted already, so `expected` is as well and needs no further sorting.
    if (!ignored.contains(path)) expected.push_back(path);
  }

  EXPECT_EQ(sorted(w.leaves()), expected);
}

INSTANTIATE_TEST_SUITE_P(Options, ScanWalkerVsCheckIgnore, ::testing::ValuesIn(kGitOracleCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The folders above the root: their ".ignore" always counts, their
// ".gitignore" where Git rules apply and Git would read it (not above a
// repository's top).
TEST(ScanWalker, IgnoreFilesAboveTheRoot) {
  // The rows are the two sets of options, each outside and inside a repository. Only the scan
  // outside a repository loses git-above.txt; dot-above.txt is missing from all of them.
  struct Case {
    const char* name;
    WalkOptions (*options)();
    bool repository;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"scan_outside_repo", scan_options, false, {"kept.txt"}},
      {"search_outside_repo", search_options, false, {"git-above.txt", "kept.txt"}},
      {"scan_in_repo", scan_options, true, {"git-above.txt", "kept.txt"}},
      {"search_in_repo", search_options, true, {"git-above.txt", "kept.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WalkTree t;
    if (c.repository) t.init_repository();
    const fs::path above = t.tree().parent_path();
    // A pattern with a slash is tied to the folder of its file, so it matches only if the walker
    // takes the path from that folder, as "tree/sub/dot-above.txt", and not from its own root.
    WalkTree::write(above / ".ignore", "tree/sub/dot-above.txt\n");
    WalkTree::write(above / ".gitignore", "tree/sub/git-above.txt\n");
    t.build({{"sub/dot-above.txt", "d"}, {"sub/git-above.txt", "g"}, {"sub/kept.txt", "k"}});
    // The root is "sub", so the ignore files lie two levels above it, and in the repository rows
    // one level above the repository's top.
    Walked w = walk(t.tree() / "sub", c.options());
    EXPECT_EQ(sorted(w.leaves()), c.expected);
  }
}

// info/exclude is read from the common directory a linked worktree's
// `.git` file leads to; a `.git` folder is its own, whatever it holds.
TEST(ScanWalker, InfoExcludeOfTheCommonDirectory) {
  const std::map<std::string, std::string> files = {
      {"kept.txt", "k"}, {"own.txt", "o"}, {"main.txt", "m"}};
  {
    SCOPED_TRACE("a linked worktree");
    WalkTree t;
    const fs::path store = t.tree().parent_path() / "store";
    WalkTree::write(t.tree() / ".git", "gitdir: " + (store / "wt").string() + "\n");
    // A relative commondir is read from the folder that holds it: "../main" in store/wt leads to
    // store/main. Only the exclude file there counts, so main.txt is hidden and own.txt, named in
    // the worktree's own folder, stays.
    WalkTree::write(store / "wt" / "commondir", "../main\n");
    WalkTree::write(store / "wt" / "info" / "exclude", "own.txt\n");
    WalkTree::write(store / "main" / "info" / "exclude", "main.txt\n");
    t.build(files);
    EXPECT_EQ(sorted(walk(t.tree(), scan_options()).leaves()),
              (std::vector<std::string>{"kept.txt", "own.txt"}));
  }
  {
    SCOPED_TRACE("a .git folder holding a commondir");
    WalkTree t;
    const fs::path main = t.tree().parent_path() / "main";
    // The same commondir file within a real .git folder must have no effect. The outcome is the
    // reverse of the block above: own.txt is hidden and main.txt stays.
    WalkTree::write(t.tree() / ".git" / "commondir", main.string() + "\n");
    WalkTree::write(t.tree() / ".git" / "info" / "exclude", "own.txt\n");
    WalkTree::write(main / "info" / "exclude", "main.txt\n");
    t.build(files);
    EXPECT_EQ(sorted(walk(t.tree(), scan_options()).leaves()),
              (std::vector<std::string>{"kept.txt", "main.txt"}));
  }
}

TEST(ScanWalker, SortedWalkRunsInComponentOrder) {
  WalkTree t;
  // Created out of order so the folder's own listing order does not help.
  t.build({{"f", "f"}, {"c-e", "e"}, {"c/d", "d"}, {"b", "b"}, {"a", "a"}});
  Walked ordered = walk(t.tree(), checkout_scan_walk_options());
  // Plain byte order would put "c-e" before "c/d", since "-" is 0x2D and "/" is 0x2F. By
  // components "c" comes before "c-e", so the folder and all it holds come first.
  std::vector<std::string> expected = {"a", "b", "c", "c/d", "c-e", "f"};
  std::vector<std::string> got;
  for (const auto& e : ordered.entries) got.push_back(e.relative);
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end(), [](const auto& a, const auto& b) { return walk_order_less(a, b); }));

  // Local search promises no order, so just the set of entries is compared.
  Walked unordered = walk(t.tree(), local_search_walk_options());
  std::vector<std::string> any;
  for (const auto& e : unordered.entries) any.push_back(e.relative);
  EXPECT_EQ(sorted(any), sorted(expected));
}

TEST(ScanWalker, WalkOrderComparesComponents) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
  };
  // "ab" is not less than "a/c", because the first components "ab" and "a" decide. The last row
  // requires unsigned bytes: 0xC3 is greater than "z", but as a signed char it would be negative
  // and come first.
  const Case cases[] = {
      {"c/d", "c-e", true}, {"c-e", "c/d", false}, {"c", "c/d", true}, {"a/z", "b", true},
      {"a", "a", false},    {"a/b", "a/b", false}, {"ab", "a/c", false}, {"\xC3\xA9", "z", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " < " + c.b);
    EXPECT_EQ(walk_order_less(c.a, c.b), c.less);
  }
}

// A file of exactly the cap is still within it; one byte more is over. Files over the cap are
// marked and still reported, so leaving them out is up to the caller.
TEST(ScanWalker, SizeCapMarksFilesStrictlyLarger) {
  WalkTree t;
  struct Case {
    const char* name;
    WalkOptions options;
    std::uint64_t cap;
  };
  const Case cases[] = {{"scan", checkout_scan_walk_options(), kCheckoutScanSizeCap},
                        {"search", local_search_walk_options(), kLocalSearchSizeCap}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path dir = t.tree() / c.name;
    fs::create_directories(dir);
    for (std::uint64_t size : {c.cap - 1, c.cap, c.cap + 1}) {
      WalkTree::write(dir / std::to_string(size), "");
      // The file is created empty and then stretched, so no content of that length has to be built
      // in memory. Its name is its size, by which it is found again below.
      fs::resize_file(dir / std::to_string(size), size);
    }
    Walked w = walk(dir, c.options);
    for (std::uint64_t size : {c.cap - 1, c.cap, c.cap + 1}) {
      const WalkEntry* e = w.find(std::to_string(size));
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->size, size);
      EXPECT_EQ(e->over_cap, size > c.cap) << size;
    }
    WalkOptions uncapped = c.options;
    // Without a cap no file can be over it, whatever its size.
    uncapped.size_cap.reset();
    Walked all = walk(dir, uncapped);
    ASSERT_NE(all.find(std::to_string(c.cap + 1)), nullptr);
    EXPECT_FALSE(all.find(std::to_string(c.cap + 1))->over_cap);
  }
}

// A caller that takes the files' stats itself gets the same walk, its
// regular files unsized and unlooked at; links and folders keep their kinds.
TEST(ScanWalker, ListedFilesCanBeLeftUnstatted) {
  WalkTree t;
  t.build({{"a/inner.txt", "i"}, {"link", "->big.txt"}, {"z.txt", "z"}});
  WalkTree::write(t.tree() / "big.txt", "");
  // Larger than the scan's cap, so the full walk must mark it. That proves the missing mark in the
  // lean walk comes from the option and not from a small file.
  fs::resize_file(t.tree() / "big.txt", kCheckoutScanSizeCap + 1);
  WalkOptions options = checkout_scan_walk_options();
  options.stat_listed_files = false;
  Walked lean = walk(t.tree(), options);
  Walked full = walk(t.tree(), checkout_scan_walk_options());
  EXPECT_TRUE(lean.issues.empty());
  ASSERT_EQ(lean.entries.size(), full.entries.size());
  // Compared position by position, which works because both walks are sorted; the sizes were
  // checked to be equal just before, so the index fits both.
  for (std::size_t i = 0; i < lean.entries.size(); ++i) {
    const WalkEntry& e = lean.entries[i];
    SCOPED_TRACE(e.relative);
    EXPECT_EQ(e.relative, full.entries[i].relative);
    EXPECT_EQ(e.kind, full.entries[i].kind);
    // Only regular files lose their details. Links and folders have had their kind compared and
    // are done here.
    if (e.kind != WalkEntryKind::File) continue;
    EXPECT_EQ(e.status, nullptr);
    EXPECT_FALSE(e.size_known);
    EXPECT_FALSE(e.over_cap);
  }
  ASSERT_NE(full.find("big.txt"), nullptr);
  EXPECT_TRUE(full.find("big.txt")->over_cap);
  ASSERT_NE(lean.find("link"), nullptr);
  EXPECT_EQ(lean.find("link")->kind, WalkEntryKind::Symlink);
}

// A folder whose listing takes the kernel several reads comes whole.
TEST(ScanWalker, LargeFolderIsListedWhole) {
  WalkTree t;
  std::vector<std::string> expected;
  for (int i = 0; i < 1500; ++i) {
    // Counting from 10000 keeps the numbers at five digits, so the names are created in sorted
    // order and `expected` needs no sorting; "z.txt" comes after "big/".
    const std::string name = "a-long-name-to-fill-the-listing-" + std::to_string(10000 + i) + ".txt";
    WalkTree::write(t.tree() / "big" / name, "x");
    expected.push_back("big/" + name);
  }
  WalkTree::write(t.tree() / "z.txt", "z");
  expected.push_back("z.txt");
  // The sorted and the unsorted walk are both checked, so an entry lost between two reads shows up
  // in either mode.
  for (bool sorted_walk : {true, false}) {
    WalkOptions options = checkout_scan_walk_options();
    options.sorted = sorted_walk;
    Walked w = walk(t.tree(), options);
    EXPECT_TRUE(w.issues.empty());
    EXPECT_EQ(sorted(w.leaves()), expected) << sorted_walk;
  }
}

TEST(ScanWalker, PrunedFoldersAreNotEnteredAndTheVisitorCanStop) {
  WalkTree t;
  // "node_modules" appears once as a folder and once as a plain file, so the filter has to look at
  // the kind as well as the name.
  t.build({{"node_modules/pkg/index.js", "x"}, {"src/node_modules", "a file, kept"}, {"src/a.js", "a"}, {"z.js", "z"}});
  WalkOptions options = checkout_scan_walk_options();
  std::vector<std::string> asked;
  options.keep = [&](const WalkEntry& e) {
    asked.push_back(e.relative);
    return !(e.name() == "node_modules" && e.kind == WalkEntryKind::Directory);
  };
  Walked w = walk(t.tree(), options);
  EXPECT_EQ(sorted(w.leaves()), (std::vector<std::string>{"src/a.js", "src/node_modules", "z.js"}));
  // The filter was never asked about anything below the refused folder, which shows that it was
  // not entered, rather than entered and its files thrown away one by one.
  for (const auto& p : asked) EXPECT_FALSE(p.starts_with("node_modules/")) << p;

  Walked stopped = walk(t.tree(), checkout_scan_walk_options(), 3);
  EXPECT_FALSE(stopped.summary.complete);
  ASSERT_EQ(stopped.entries.size(), 3u);
  // The walk without the filter begins with node_modules, then node_modules/pkg, then this file.
  // The entry on which the visitor stops is thus the last one, and `complete` is false.
  EXPECT_EQ(stopped.entries.back().relative, "node_modules/pkg/index.js");
}

TEST(ScanWalker, UnreadableFolderIsOneIssueAndTheWalkGoesOn) {
  // Root may read any folder whatever its permissions, so no issue would arise and the test would
  // fail for no reason.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  WalkTree t;
  t.build({{"a.txt", "a"}, {"locked/inner.txt", "i"}, {"z.txt", "z"}});
  fs::permissions(t.tree() / "locked", fs::perms::none);
  Walked w = walk(t.tree(), checkout_scan_walk_options());
  ASSERT_EQ(w.issues.size(), 1u);
  EXPECT_EQ(w.issues[0].path, (t.tree() / "locked").string());
  EXPECT_FALSE(w.issues[0].message.empty());
  // The leaves are not sorted here, since the scan already walks in order. z.txt after the locked
  // folder shows that the walk went on.
  EXPECT_EQ(w.leaves(), (std::vector<std::string>{"a.txt", "z.txt"}));
  // A folder that could not be read is told through its issue; `complete` still holds, since no
  // visitor stopped the walk.
  EXPECT_TRUE(w.summary.complete);
}

// A folder that can be listed but not searched: its files' metadata cannot
// be read, so they come with an unknown size, never over the cap.
TEST(ScanWalker, FilesWithoutMetadataComeUnsized) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  WalkTree t;
  t.build({{"listed/big.txt", std::string(2048, 'x')}});
  // Read permission alone lets the names be listed, while looking up a file's metadata needs
  // search permission on the folder.
  fs::permissions(t.tree() / "listed", fs::perms::owner_read);
  WalkOptions options = local_search_walk_options();
  // The file has 2048 bytes, so with its size known it would be over this cap. The missing mark
  // below shows that an unknown size is not taken for a large one.
  options.size_cap = 1024;
  Walked w = walk(t.tree(), options);
  fs::permissions(t.tree() / "listed", fs::perms::owner_all);
  // The problem is reported for the file and not for its folder, and it does not replace the
  // entry: the same file comes as both an issue and an entry.
  ASSERT_EQ(w.issues.size(), 1u);
  EXPECT_EQ(w.issues[0].path, (t.tree() / "listed" / "big.txt").string());
  const auto file = std::find_if(w.entries.begin(), w.entries.end(),
                                 [](const WalkEntry& e) { return e.relative == "listed/big.txt"; });
  ASSERT_NE(file, w.entries.end());
  EXPECT_EQ(file->kind, WalkEntryKind::File);
  EXPECT_FALSE(file->size_known);
  EXPECT_FALSE(file->over_cap);
}

TEST(ScanWalker, MissingRootIsAnError) {
  WalkTree t;
  // An empty visitor is enough, as the walk fails before there is an entry to report. A missing
  // root is an error of the call itself, unlike an unreadable folder further down, which is only
  // an issue.
  auto result = walk_tree((t.tree() / "missing").string(), checkout_scan_walk_options(), WalkVisitor{});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().path, (t.tree() / "missing").string());
  WalkTree::write(t.tree() / "file", "x");
  // A root that exists but is a plain file is refused too; it is not walked as a tree of one
  // entry.
  EXPECT_FALSE(walk_tree((t.tree() / "file").string(), checkout_scan_walk_options(), WalkVisitor{}).ok());
}

}  // namespace
}  // namespace qx::types
