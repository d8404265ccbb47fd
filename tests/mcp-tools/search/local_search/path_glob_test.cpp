// The pattern-mode glob: stars cross folders, folder runs may be empty,
// classes, alternates, escapes, and the patterns that do not compile.
#include "mcp-tools/domains/search/local_search/path_glob.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace qx::tools {
namespace {

struct GlobCase {
  std::string_view pattern;
  std::string_view text;
  bool matches;
};

TEST(PathGlob, MatchesAsTheCommonDefaultsDo) {
  const GlobCase cases[] = {
      {"**/*.rs", "main.rs", true},            // a folder run may be empty
      {"**/*.rs", "src/deep/lib.rs", true},
      {"**/*.rs", "src/lib.rsx", false},
      {"*.rs", "src/lib.rs", true},            // '*' crosses '/'
      {"src/*.ts", "src/a/b.ts", true},
      {"src/**/b.ts", "src/b.ts", true},
      {"src/**/b.ts", "src/a/c/b.ts", true},
      {"src/**/b.ts", "srcx/b.ts", false},
      {"src/**", "src/a/b", true},
      {"src/**", "src", false},
      {"?.md", "a.md", true},
      {"?.md", "ab.md", false},
      {"a?b", "a/b", true},                    // '?' crosses '/' too
      {"**/Foo.ts", "lib/foo.ts", false},      // case-sensitive
      {"**/*.{ts,tsx}", "x/y.tsx", true},
      {"**/*.{ts,tsx}", "x/y.js", false},
      {"**/[abc].txt", "d/b.txt", true},
      {"**/[!abc].txt", "d/b.txt", false},
      {"**/[a-c]x", "q/bx", true},
      {"**/\\*.md", "doc/*.md", true},         // an escaped star is literal
      {"**/\\*.md", "doc/a.md", false},
      {"**/é?.txt", "x/éa.txt", true},         // characters, not bytes
      {"a**b", "a/x/b", true},
  };
  for (const auto& c : cases) {
    auto glob = PathGlob::compile(c.pattern);
    ASSERT_TRUE(glob.has_value()) << c.pattern;
    EXPECT_EQ(glob->matches(c.text), c.matches) << c.pattern << " vs " << c.text;
  }
}

TEST(PathGlob, MalformedPatternsDoNotCompile) {
  for (std::string_view bad : {"[abc", "{a,b", "{a,{b,c}}", "trailing\\", "[z-a]"}) {
    EXPECT_FALSE(PathGlob::compile(bad).has_value()) << bad;
  }
}

TEST(PathGlob, ManyStarsStayCheap) {
  auto glob = PathGlob::compile("*a*a*a*a*a*a*a*a*a*a*b");
  ASSERT_TRUE(glob.has_value());
  EXPECT_FALSE(glob->matches(std::string(2000, 'a')));
}

}  // namespace
}  // namespace qx::tools
