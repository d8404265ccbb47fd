/*
 * Checks the marker line that carries a rules hash inside a file, from writing it to finding it
 * again in surrounding text, and the process-wide current hash. That hash is shared state settled
 * at its first reading, so the last test needs a process in which nothing has set it earlier.
 */
#include "mcp-types/teaching/rules_hash.hpp"

#include <gtest/gtest.h>

namespace qx::types {
namespace {

TEST(RulesHash, MarkerLine) {
  // The 31 characters include the blank after the colon, which is why "hash:abc123" is not taken
  // as a marker below.
  EXPECT_EQ(RULES_HASH_MARKER_OPEN.size(), 31u);
  EXPECT_EQ(format_rules_hash_marker("abc123"), "<!-- quorvelantrix-rules-hash: abc123 -->\n");
  EXPECT_EQ(parse_rules_hash_marker("# Rules\n" + format_rules_hash_marker("f00d") + "body\n"),
            "f00d");
}

TEST(RulesHash, Parse) {
  // Blanks around the hash are trimmed, and a hash that is empty after that gives nullopt.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"<!-- quorvelantrix-rules-hash: abc123 -->", "abc123"},
      {"<!-- quorvelantrix-rules-hash: abc123  -->", "abc123"},
      {"<!-- quorvelantrix-rules-hash:    abc123 -->", "abc123"},
      {"<!-- quorvelantrix-rules-hash:  -->", std::nullopt},
      {"<!-- quorvelantrix-rules-hash: -->", std::nullopt},
      {"<!-- quorvelantrix-rules-hash:abc123 -->", std::nullopt},
      {"<!-- Quorvelantrix-rules-hash: abc123 -->", std::nullopt},
      {"<!-- quorvelantrix-rules-hash: abc123", std::nullopt},
      {"", std::nullopt},
      // The first marker wins.
      {"<!-- quorvelantrix-rules-hash: one -->\n<!-- quorvelantrix-rules-hash: two -->", "one"},
      // A marker line without closer runs to the next closer in the file.
      {"<!-- quorvelantrix-rules-hash: abc\nrules text\n<!-- END managed -->\n",
       "abc\nrules text\n<!-- END managed"},
  };
  for (const auto& [text, hash] : cases) EXPECT_EQ(parse_rules_hash_marker(text), hash) << text;
}

TEST(RulesHash, FileNames) {
  ASSERT_EQ(RULES_FILE_NAMES.size(), 11u);
  EXPECT_EQ(RULES_FILE_NAMES.front(), "CLAUDE.md");
  EXPECT_EQ(RULES_FILE_NAMES[8], ".github/copilot-instructions.md");
  EXPECT_EQ(RULES_FILE_NAMES.back(), "quorvelantrix.md");
}

int g_source_calls = 0;
std::string counted_source() {
  ++g_source_calls;
  return "from-source";
}
std::string other_source() { return "other"; }

TEST(RulesHash, RegisteredSourceRunsAtTheFirstReadingOnly) {
  // Nothing else in this process records or registers the hash.
  set_current_rules_hash_source(&counted_source);
  // The first source registered stays; this second call has no effect.
  set_current_rules_hash_source(&other_source);
  EXPECT_EQ(g_source_calls, 0);
  EXPECT_EQ(current_rules_hash(), "from-source");
  EXPECT_EQ(current_rules_hash(), "from-source");
  EXPECT_EQ(g_source_calls, 1);
  // The hash is already settled by the readings above, so recording one now changes nothing.
  record_current_rules_hash("late");
  EXPECT_EQ(current_rules_hash(), "from-source");
}

}  // namespace
}  // namespace qx::types
