/*
 * Pins the exact text that two section renderers produce, one for version control items and one
 * for transcript snapshots. Each test builds an ItemList and hands its refs to a renderer, with
 * true for the compact form and false for the readable one. Whole strings are compared wherever
 * possible, so a changed blank or line feed in a section fails here.
 */
#include "mcp-tools/domains/context/context_text_builders.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace qx::tools {
namespace {

const std::string kClaimSuffix =
    " [historical status claim; verify newer work before treating as current]";
const std::string kSnapshotHeader =
    "\xF0\x9F\x93\xB8 [TRANSCRIPT_SNAPSHOTS] Historical prior session context for continuity; "
    "verify current-state claims before relying:\n";
const std::string kSnapshotFooter =
    "Use session(action=\"recall\", query=\"...\") for deeper recall; verify newer work before "
    "treating snapshots as current state.\n\n";

// Items kept alive beside the references handed to the builders.
struct ItemList {
  std::vector<client::SmartContextItem> items;
  std::vector<SmartContextItemRef> refs;

  explicit ItemList(const std::vector<std::string>& values, const char* typ = "VC") {
    for (const auto& v : values) {
      client::SmartContextItem i;
      i.typ = typ;
      i.value = v;
      items.push_back(i);
    }
    // Filled in a second pass, once items has its final size: a push_back that reallocates would
    // move the items and leave earlier references dangling.
    for (const auto& i : items) refs.emplace_back(i);
  }
};

TEST(VcsItemsSection, BothFormsOfOneItem) {
  const ItemList one({"x"});
  EXPECT_EQ(render_vcs_items(one.refs, true), "\n[VCS]\n x");
  EXPECT_EQ(render_vcs_items(one.refs, false),
            "\xF0\x9F\x94\x80 [VCS] Version control context:\n  x\n\n");
  const ItemList empty_value({""});
  EXPECT_EQ(render_vcs_items(empty_value.refs, true), "\n[VCS]\n ");
}

TEST(VcsItemsSection, FiveItemsOfAtMostFiveHundredCharactersKeptAsTheyAre) {
  std::vector<std::string> values;
  for (int i = 1; i <= 7; ++i) values.push_back("v" + std::to_string(i));
  // 600 characters of two bytes each: the cut counts characters.
  std::string long_value;
  for (int i = 0; i < 600; ++i) long_value += "\xC3\xA9";
  values[1] = long_value;
  values[2] = "line one\n  line  two";
  const ItemList list(values);

  // 500 characters of two bytes each make 1000 bytes, hence substr(0, 1000). Line feeds and double
  // blanks inside a value survive, and v6 and v7 fall beyond the cap of five.
  std::string expected =
      "\n[VCS]\n v1\n " + long_value.substr(0, 1000) + "\n line one\n  line  two\n v4\n v5";
  EXPECT_EQ(render_vcs_items(list.refs, true), expected);
  const std::string readable = render_vcs_items(list.refs, false);
  EXPECT_NE(readable.find("  v5\n\n"), std::string::npos);
  EXPECT_EQ(readable.find("v6"), std::string::npos);
}

TEST(SnapshotSection, CompactFormWithClaimMarks) {
  // The claim phrase counts in upper case too. Runs of blanks, tabs and line feeds shrink to one
  // space and the outer ones go, while an empty value still gets its own line.
  const ItemList list({"Assistant produced NO OUTPUT", "  fixed\tthe\n\nbuild  ", ""}, "TN");
  EXPECT_EQ(render_transcript_snapshot_items(list.refs, true),
            "\n[SNAPSHOT] historical=true verify_current_state_before_relying"
            "\n prior-session evidence: Assistant produced NO OUTPUT" +
                kClaimSuffix +
                "\n prior-session evidence: fixed the build"
                "\n prior-session evidence: ");
}

TEST(SnapshotSection, ReadableFormNumbersThreeEntries) {
  // Only three entries are numbered, so "fourth" is dropped.
  const ItemList list({"first", "second not run", "third", "fourth"}, "TN");
  EXPECT_EQ(render_transcript_snapshot_items(list.refs, false),
            kSnapshotHeader + "1. first\n2. second not run" + kClaimSuffix + "\n3. third\n" +
                kSnapshotFooter);
}

TEST(SnapshotSection, ClaimIsJudgedOnTheWholeValue) {
  // The phrase sits beyond the 500 characters that are shown.
  const std::string value = std::string(520, 'a') + " silent failure";
  // The phrase starts after 520 letters and the cut comes at 500, yet the suffix appears: the
  // check has to run before the value is shortened.
  const ItemList list({value}, "TN");
  EXPECT_EQ(render_transcript_snapshot_items(list.refs, true),
            "\n[SNAPSHOT] historical=true verify_current_state_before_relying"
            "\n prior-session evidence: " +
                std::string(500, 'a') + kClaimSuffix);
}

}  // namespace
}  // namespace qx::tools
