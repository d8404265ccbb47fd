// `rg` as the content search: its command line, how each exit status and
// output line becomes an outcome, the detection over a candidate list, and
// the same fixture searched by `rg` and by the built-in walk, with Git's
// own `check-ignore` deciding which files may be found at all.
#include "mcp-tools/domains/search/local_search/ripgrep.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "mcp-tools/search/local_search/local_tree.hpp"
#include "mcp-types/process/process.hpp"
#include "support/settings_scope.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;
using qx::testing::LocalTree;
using PathSet = std::set<std::string, std::less<>>;

// The first tests need no program: `match_line` and `finished` make up a process result, and
// `read_ripgrep_output` turns it into an outcome. This root need not exist for them, since it is
// used as text to shorten paths. `WalkerVsRipgrep` then builds one folder tree, works out in
// `oracle` which files may be found, and holds the built-in walk and the real `rg` to that list.
// Tests that need `rg` are skipped where it is not installed. The detection tests use candidates
// that fail and a small script that counts its runs.
constexpr std::string_view kRgRoot = "/w/repo";

// One record as `rg --json` prints it, closed by a line break because the output is read line by
// line. `dump` throws on text that is not valid UTF-8, so the arguments have to be valid.
std::string match_line(std::string_view path, std::int64_t line, std::string_view text) {
  return json{{"type", "match"},
              {"data", {{"path", {{"text", path}}}, {"line_number", line}, {"lines", {{"text", text}}}}}}
             .dump() +
         "\n";
}

// Stands for a process that has ended. For `rg`, 0 means matches, 1 means none and 2 means an
// error, perhaps with some matches printed before it.
types::ProcessOutput finished(int code, std::string out, std::string err = {}) {
  types::ProcessOutput output;
  output.status.code = code;
  output.out = std::move(out);
  output.err = std::move(err);
  return output;
}

TEST(RipgrepArguments, FixedOrderWithContextAndGlobs) {
  // The query looks like an option; standing after "--" it is taken as text. Without context or
  // extensions, "-C" and "--glob" are left out.
  auto plain = ripgrep_arguments("/r", "-e", std::nullopt, 0);
  EXPECT_EQ(plain, (std::vector<std::string>{"--json", "--max-count", "3", "--max-filesize", "1M", "-i",
                                             "--no-heading", "--", "-e", "/r"}));
  // Nine lines of context are cut to 6. The extensions come from a sorted set, so the order of the
  // globs is fixed.
  auto wide = ripgrep_arguments("/r", "q", PathSet{"rs", "ts"}, 9);
  EXPECT_EQ(wide, (std::vector<std::string>{"--json", "--max-count", "3", "--max-filesize", "1M", "-i",
                                            "--no-heading", "-C", "6", "--glob", "*.rs", "--glob", "*.ts", "--",
                                            "q", "/r"}));
}

TEST(RipgrepOutput, ExitStatusesWithoutOutput) {
  struct Case {
    types::ProcessOutput output;
    std::optional<std::string> code;
    std::string message;
  };
  // Status 1 is an ordinary empty outcome. For status 2 the code depends on the error text, where
  // "permission denied" is recognised in any case; the text goes into the message without its
  // final line break, and an empty one is replaced by "and no stdout".
  const Case cases[] = {
      {finished(1, ""), std::nullopt, ""},
      {finished(2, "", "rg: /w/repo/x: Permission Denied (os error 13)\n"), "permission_denied",
       "ripgrep exited with status exit status: 2: rg: /w/repo/x: Permission Denied (os error 13)"},
      {finished(2, "", "rg: regex parse error"), "ripgrep_failed",
       "ripgrep exited with status exit status: 2: rg: regex parse error"},
      {finished(2, ""), "ripgrep_failed", "ripgrep exited with status exit status: 2 and no stdout"},
  };
  for (const auto& c : cases) {
    auto outcome = read_ripgrep_output(c.output, std::string(kRgRoot), {}, 50, false);
    EXPECT_TRUE(outcome.results.empty());
    // Asserted, not just expected, because the lines below read the error.
    ASSERT_EQ(outcome.error.has_value(), c.code.has_value()) << c.message;
    if (c.code) {
      EXPECT_EQ(outcome.error->code, *c.code);
      EXPECT_EQ(outcome.error->message, c.message);
      EXPECT_EQ(outcome.error->root, kRgRoot);
    }
  }
}

TEST(RipgrepOutput, OneResultPerFileFromItsFirstMatch) {
  std::string out = R"({"type":"begin","data":{"path":{"text":"/w/repo/src/a.rs"}}})" "\n";
  out += match_line("/w/repo/src/a.rs", 4, "first hit\n");
  out += match_line("/w/repo/src/a.rs", 9, "second hit\n");
  // "b.rs" appears in a context record alone, which is no match. The line after it is not JSON and
  // is passed over without ending the reading.
  out += R"({"type":"context","data":{"path":{"text":"/w/repo/src/b.rs"}}})" "\n";
  out += "not json\n";
  // A build output folder is dropped here too, although `rg` itself reported the file.
  out += match_line("/w/repo/web/dist/x.js", 1, "built\n");
  out += match_line("/w/repo/known.rs", 2, "known\n");
  out += match_line("/w/repo/wide.txt", 1, "h\xc3\xa9llo " + std::string(60, 'z') + "\n");
  auto outcome = read_ripgrep_output(finished(0, out), std::string(kRgRoot), {"known.rs"}, 50, false);
  // Of the four files with a match record, the build output and the known path fall away, which
  // leaves "src/a.rs" and "wide.txt".
  ASSERT_EQ(outcome.results.size(), 2u);
  const auto& a = outcome.results[0];
  EXPECT_EQ(a.file_path, "src/a.rs");
  EXPECT_EQ(a.id, "src/a.rs");
  EXPECT_EQ(a.start_line, 4);
  EXPECT_EQ(a.content, "first hit\n");  // its own line ending, within the limit
  EXPECT_EQ(a.score, 1.0);
  EXPECT_EQ(a.language, "rs");
  EXPECT_EQ(a.metadata->get(), json::parse(R"({"match":"content","snippet_source":"rg","source":"local_ripgrep"})"));
  const auto& wide = outcome.results[1];
  // "héllo " is 6 characters in 7 bytes, so 44 more letters make 50. Counting bytes would leave
  // one letter fewer. Unlike the snippets of the walk, the cut adds no dots.
  EXPECT_EQ(wide.content, "h\xc3\xa9llo " + std::string(44, 'z'));  // 50 characters, no ellipsis
  EXPECT_FALSE(outcome.error.has_value());

  // The same output with known paths let in: "known.rs" joins the other two.
  auto with_known = read_ripgrep_output(finished(0, out), std::string(kRgRoot), {"known.rs"}, 50, true);
  EXPECT_EQ(with_known.results.size(), 3u);
}

TEST(RipgrepOutput, PartialFailureKeepsWhatWasRead) {
  // Status 2 after some output keeps the rows and reports the error beside them, so a caller has
  // to look at both.
  auto outcome = read_ripgrep_output(finished(2, match_line("/w/repo/a.rs", 1, "x\n"), "rg: b: some error\n"),
                                     std::string(kRgRoot), {}, 50, false);
  ASSERT_EQ(outcome.results.size(), 1u);
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_EQ(outcome.error->code, "ripgrep_partial_failure");
  EXPECT_EQ(outcome.error->message, "ripgrep returned partial results with status exit status: 2: rg: b: some error");

  // Without any error text there is nothing to report, and the rows stand alone.
  auto silent = read_ripgrep_output(finished(2, match_line("/w/repo/a.rs", 1, "x\n")), std::string(kRgRoot), {}, 50,
                                    false);
  EXPECT_EQ(silent.results.size(), 1u);
  EXPECT_FALSE(silent.error.has_value());
}

TEST(RipgrepOutput, ThirtyResultsAtMost) {
  std::string out;
  // Forty different files, as repeated matches in one file would give a single row.
  for (int i = 0; i < 40; ++i) out += match_line("/w/repo/f" + std::to_string(i), 1, "x\n");
  EXPECT_EQ(read_ripgrep_output(finished(0, out), std::string(kRgRoot), {}, 50, false).results.size(),
            kLocalContentResultCap);
}

bool have_rg() { return std::filesystem::exists("/usr/bin/rg"); }

TEST(RipgrepDetection, PassesOverCandidatesThatFail) {
  if (!have_rg()) GTEST_SKIP() << "no /usr/bin/rg";
  // The first candidate cannot start, and "false" starts but exits with a failure. Both have to be
  // passed over to reach the third.
  const std::array<std::string_view, 3> candidates{"/nonexistent/rg", "false", "/usr/bin/rg"};
  EXPECT_EQ(probe_ripgrep_candidates(candidates), "/usr/bin/rg");
  const std::array<std::string_view, 2> none{"/nonexistent/rg", "false"};
  EXPECT_EQ(probe_ripgrep_candidates(none), std::nullopt);
}

TEST(RipgrepSearch, ProgramThatCannotStartIsAnError) {
  auto outcome = ripgrep_search("/nonexistent/rg", "/w/repo", "x", {}, std::nullopt, 0, 50, false);
  ASSERT_TRUE(outcome.error.has_value());
  // The code follows the kind of error, and a program that is not found gives the same kind as a
  // missing folder. The message is what tells the two apart.
  EXPECT_EQ(outcome.error->code, "missing_root");
  EXPECT_TRUE(outcome.error->message.starts_with("ripgrep failed: ")) << outcome.error->message;
}

// One fixture for both searches: ignore files at every level Git reads,
// hidden entries, links, files on both sides of the size limit.
// In a repository and outside one (where only ".ignore" files count).
class WalkerVsRipgrep : public ::testing::TestWithParam<bool> {
 protected:
  bool in_repository() const { return GetParam(); }

  void SetUp() override {
    if (!have_rg()) GTEST_SKIP() << "no /usr/bin/rg";
    if (in_repository()) tree.init_repository();
    // The scratch home names a global ignore file that hides "*.glob", a rule that counts in a
    // repository but not in a plain folder.
    LocalTree::write(tree.home() / ".gitconfig",
                     "[core]\n\texcludesFile = " + (tree.base() / "global-ignore").string() + "\n");
    LocalTree::write(tree.base() / "global-ignore", "*.glob\n");
    // Set here in the settings and below in the process environment, which a started `rg`
    // inherits. Both have to name the same home, or the two searches could follow different global
    // rules.
    settings.set("HOME", tree.home().string());
    settings.set("XDG_CONFIG_HOME", (tree.home() / "xdg").string());
    // Copied into a string before the variable is overwritten, as the pointer from `getenv` may
    // not outlast that. An empty optional records that the variable was not set.
    saved_home = ::getenv("HOME") ? std::optional<std::string>(::getenv("HOME")) : std::nullopt;
    saved_xdg = ::getenv("XDG_CONFIG_HOME") ? std::optional<std::string>(::getenv("XDG_CONFIG_HOME")) : std::nullopt;
    // Set after the old values are saved and before the first change, so `TearDown` restores
    // nothing it has not read.
    environment_changed = true;
    ::setenv("HOME", tree.home().string().c_str(), 1);  // what `rg` reads
    ::setenv("XDG_CONFIG_HOME", (tree.home() / "xdg").string().c_str(), 1);
    // A user's rg configuration that would widen the search: it must not.
    saved_rg_config = ::getenv("RIPGREP_CONFIG_PATH") ? std::optional<std::string>(::getenv("RIPGREP_CONFIG_PATH"))
                                                      : std::nullopt;
    LocalTree::write(tree.base() / "rgrc", "--hidden\n--no-ignore\n");
    ::setenv("RIPGREP_CONFIG_PATH", (tree.base() / "rgrc").string().c_str(), 1);

    // The search runs in "pkg"; the repository's top holds rules for it.
    tree.file(".gitignore", "pkg/top-ignored.txt\n");
    // An ".ignore" file counts with or without a repository, so this file is missing from both
    // expected lists.
    tree.file(".ignore", "pkg/parent-dot-ignored.txt\n");
    // Above the repository's top: its ".ignore" counts, its ".gitignore" not.
    LocalTree::write(tree.base() / ".ignore", "checkout/pkg/above-dot-ignored.txt\n");
    // Git reads no ignore file above the top of its repository, so "above-git.txt" stays findable
    // in both runs.
    LocalTree::write(tree.base() / ".gitignore", "checkout/pkg/above-git.txt\n");
    if (in_repository()) LocalTree::write(tree.root() / ".git/info/exclude", "*.excluded\n");
    // Holds every query of the comparison, so a file missing from the results was skipped and not
    // simply without a match.
    const std::string body = "call foo( -e --files here\n";
    const std::vector<std::string> files = {
        "pkg/kept.txt",          "pkg/top-ignored.txt", "pkg/sub/deep.txt", "pkg/sub/gi.txt",
        "pkg/sub/dot-ignored.txt", "pkg/x.excluded",    "pkg/y.glob",       "pkg/.hidden.txt",
        "pkg/.dir/inside.txt",   "pkg/negated.log",     "pkg/other.log",    "pkg/parent-dot-ignored.txt",
        "pkg/above-dot-ignored.txt", "pkg/above-git.txt",
    };
    for (const auto& f : files) tree.file(f, body);
    // Hides "gi.txt" in the repository run alone; the plain folder run expects to find it.
    tree.file("pkg/sub/.gitignore", "gi.txt\n");
    // The later rule wins: "*.log" hides both logs and "!negated.log" brings one back. The first
    // rule is relative to "pkg", where this file lies.
    tree.file("pkg/.ignore", "sub/dot-ignored.txt\n*.log\n!negated.log\n");
    // Three files of a byte below, exactly at and a byte above the limit. The searchable text
    // closes each one, so a search that stopped early would miss it.
    tree.file("pkg/under.bin", std::string(kLocalSearchMaxFileBytes - 1 - body.size(), 'x') + body);
    tree.file("pkg/exact.bin", std::string(kLocalSearchMaxFileBytes - body.size(), 'x') + body);
    tree.file("pkg/over.bin", std::string(kLocalSearchMaxFileBytes + 1 - body.size(), 'x') + body);
    // A link to a file that is found under its own name, and further down a link to a folder
    // outside. Neither may add a result, though both lead to matching text.
    tree.link("pkg/link.txt", tree.root() / "pkg/kept.txt");
    LocalTree::write(tree.outside() / "far.txt", body);
    tree.link("pkg/away", tree.outside());
  }
  void TearDown() override {
    // `TearDown` runs even when `SetUp` has skipped. Without this check, empty optionals would
    // unset variables that were never changed.
    if (!environment_changed) return;  // skipped before it was
    restore("HOME", saved_home);
    restore("XDG_CONFIG_HOME", saved_xdg);
    restore("RIPGREP_CONFIG_PATH", saved_rg_config);
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    // A variable that was not set before is removed, as setting it to an empty string would not be
    // the same.
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

  // The search starts below the top of the repository, so both searches have to look upwards for
  // the rules that apply here.
  std::string root() const { return (tree.root() / "pkg").string(); }

  // Regular, visible, not ignored (by Git's own judgement in a repository),
  // within the size limit when the search has one.
  std::vector<std::string> oracle(bool size_limit = true) const {
    std::vector<std::string> candidates;
    for (auto it = std::filesystem::recursive_directory_iterator(root()); it != std::filesystem::recursive_directory_iterator();
         ++it) {
      const std::string rel = std::filesystem::relative(it->path(), root()).string();
      if (it->path().filename().string().starts_with('.')) {
        // The folder must not be entered: "inside.txt" has no dot of its own and would pass as
        // visible.
        if (it->is_directory()) it.disable_recursion_pending();
        continue;
      }
      // `is_regular_file` follows links, so "link.txt" would pass without the second check. The
      // iterator does not enter linked folders by default, which keeps "away" out.
      if (!it->is_regular_file() || it->is_symlink()) continue;
      // A file of exactly the limit stays in.
      if (size_limit && it->file_size() > kLocalSearchMaxFileBytes) continue;
      candidates.push_back(rel);
    }
    std::set<std::string> ignored;
    if (in_repository()) {
      std::string input;
      // `git` runs at the top of the checkout, so each path needs the "pkg/" in front.
      // `check-ignore` prints back the ignored ones.
      for (const auto& c : candidates) input += "pkg/" + c + "\n";
      auto cmd = tree.git();
      cmd.args({"check-ignore", "--stdin"}).stdin_bytes(input);
      auto ignored_out = types::run_process(cmd);
      EXPECT_TRUE(ignored_out.ok());
      std::size_t start = 0;
      const std::string& out = ignored_out->out;
      while (start < out.size()) {
        auto end = out.find('\n', start);
        // For "pkg/sub/gi.txt", 14 characters long, this takes 10 from the fifth on: "sub/gi.txt".
        ignored.insert(out.substr(start + 4, end - start - 4));  // without "pkg/"
        start = end + 1;
      }
    }
    // `.ignore` files are not Git's: their rules are applied by hand here.
    ignored.insert("sub/dot-ignored.txt");
    ignored.insert("other.log");
    ignored.insert("parent-dot-ignored.txt");
    ignored.insert("above-dot-ignored.txt");
    std::vector<std::string> expected;
    for (const auto& c : candidates) {
      if (!ignored.contains(c)) expected.push_back(c);
    }
    std::sort(expected.begin(), expected.end());
    return expected;
  }

  // Sorted because the two searches may report files in different orders. Each result needs a
  // path, as it is read without a check.
  static std::vector<std::string> sorted_paths(const LocalSearchOutcome& outcome) {
    std::vector<std::string> out;
    for (const auto& r : outcome.results) out.push_back(*r.file_path);
    std::sort(out.begin(), out.end());
    return out;
  }

  LocalTree tree;
  qx::testing::ScopedSettings settings;
  std::optional<std::string> saved_home;
  std::optional<std::string> saved_xdg;
  std::optional<std::string> saved_rg_config;
  bool environment_changed = false;
};

TEST_P(WalkerVsRipgrep, SameFilesForEveryQuery) {
  // The literal lists below check the oracle itself; otherwise a mistake in it could agree with a
  // mistake in both searches.
  const auto expected = oracle();
  if (in_repository()) {
    EXPECT_EQ(expected, (std::vector<std::string>{"above-git.txt", "exact.bin", "kept.txt", "negated.log",
                                                  "sub/deep.txt", "under.bin"}));
  } else {
    // Four files more than in the repository: those hidden by the top and nested ".gitignore", by
    // the exclude file and by the global one. The ".ignore" rules still hold.
    EXPECT_EQ(expected, (std::vector<std::string>{"above-git.txt", "exact.bin", "kept.txt", "negated.log",
                                                  "sub/deep.txt", "sub/gi.txt", "top-ignored.txt", "under.bin",
                                                  "x.excluded", "y.glob"}));
  }
  // The first two look like options, and the others hold an open bracket that is no complete
  // regular expression. All have to be taken as text, and the last also in any case. No file name
  // contains one of them, so the walk's name matches add nothing.
  for (std::string_view query : {"-e", "--files", "foo(", "FOO( -E"}) {
    auto walked = search_local_files_by_walk(root(), query, {}, std::nullopt, 0, 50, false);
    auto rg = ripgrep_search("/usr/bin/rg", root(), query, {}, std::nullopt, 0, 50, false);
    EXPECT_FALSE(walked.error.has_value()) << query;
    EXPECT_FALSE(rg.error.has_value()) << query << ": " << (rg.error ? rg.error->message : "");
    EXPECT_EQ(sorted_paths(walked), expected) << query;
    EXPECT_EQ(sorted_paths(rg), expected) << query;
  }
}

// The path search has no size limit, and neither has `rg --files`.
TEST_P(WalkerVsRipgrep, PathSearchListsWhatRipgrepLists) {
  const auto expected = oracle(false);
  // Makes sure the list really has the file that the content search leaves out for its size.
  EXPECT_NE(std::find(expected.begin(), expected.end(), "over.bin"), expected.end());
  // The configuration file from `SetUp` is taken away here, since its "--hidden" and "--no-ignore"
  // would widen the listing.
  auto listed = types::run_process(
      types::Command("/usr/bin/rg").args({"--files", "--", root()}).env_remove("RIPGREP_CONFIG_PATH"));
  ASSERT_TRUE(listed.ok() && listed->status.success()) << (listed.ok() ? listed->err : "");
  std::vector<std::string> rg_files;
  std::string_view rest = listed->out;
  while (!rest.empty()) {
    auto newline = rest.find('\n');
    rg_files.push_back(relative_to_root(rest.substr(0, newline), root()));
    // A last line without a line break is taken whole, and the rest then becomes empty, which ends
    // the loop.
    rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
  }
  std::sort(rg_files.begin(), rg_files.end());
  EXPECT_EQ(rg_files, expected);
  // '*' crosses folders, so this one pattern lists every file the path search may see.
  EXPECT_EQ(sorted_paths(search_local_paths(root(), "*", {})), expected);
}

// Runs each test twice, as "PlainFolder" for false and as "Repository" for true.
INSTANTIATE_TEST_SUITE_P(Checkouts, WalkerVsRipgrep, ::testing::Bool(),
                         [](const auto& param_info) { return param_info.param ? "Repository" : "PlainFolder"; });

// Detection runs once per detector; a detector that finds nothing leaves the
// content search to the walk.
TEST(RipgrepDetection, OnceOnlyAndTheWalkWithoutAProgram) {
  LocalTree tree;
  const auto counter = tree.base() / "probes";
  const auto fake = tree.base() / "fake-rg";
  // The script adds a line to the counter file on each run, so the file tells how often it was
  // started. Its exit status of 0 makes it pass as usable.
  LocalTree::write(fake, "#!/bin/sh\necho probe >> '" + counter.string() + "'\nexit 0\n");
  // A file written through a stream is not executable, and the detector could not start it.
  std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
  RipgrepDetector counted({"/nonexistent/rg", fake.string()});
  EXPECT_EQ(counted.program(), fake.string());
  EXPECT_EQ(counted.program(), fake.string());
  std::ifstream probes(counter);
  std::string all((std::istreambuf_iterator<char>(probes)), std::istreambuf_iterator<char>());
  // Two calls but one line: the second answer was remembered from the first.
  EXPECT_EQ(all, "probe\n");

  tree.file("src/a.rs", "fn parse_config() {}\n");
  RipgrepDetector none({"/nonexistent/rg", "false"});
  // Comes before `program` is asked, so the search itself has to run the detection and cope with
  // finding nothing.
  auto outcome = search_local_files_using(none, tree.root().string(), "parse_config", {}, std::nullopt, 0, 50, false);
  EXPECT_FALSE(none.program().has_value());
  ASSERT_EQ(outcome.results.size(), 1u);
  // Names the walk as the source; a row from `rg` would say "local_ripgrep".
  EXPECT_EQ(outcome.results[0].metadata->get().at("source"), "local_filesystem");
  EXPECT_EQ(outcome.results[0].start_line, 1);
}

}  // namespace
}  // namespace qx::tools
