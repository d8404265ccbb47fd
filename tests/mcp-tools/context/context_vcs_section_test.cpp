/*
 * Pins the text of the linked repository section, rendered from a VcsContext in a compact form
 * (true) and a readable form (false). Tests fill its lists with JSON entries through entries() or
 * repeated(), then compare the result with a fixed frame around the expected body. Many entries
 * have missing members or members of the wrong type, since the renderer has to give a fallback for
 * these and not fail. The rest cover how many entries are shown and where long texts are cut.
 */
#include "mcp-tools/domains/context/context_vcs_section.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-client/records/context_nested.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;

// Starts with a line feed and ends without one, while the readable closing line does the reverse.
const std::string kCompactClose =
    "\nUse vcs(action=\"...\") for full details. Actions: list_pulls, list_issues, get_activity, "
    "list_notifications.";
const std::string kReadableHead =
    "\n\n\xF0\x9F\x94\x97 [VCS_CONTEXT] Linked Repository Context\n";
const std::string kReadableClose =
    "Use vcs(action=\"...\") for full details. Actions: list_pulls, get_pull, list_issues, "
    "get_issue, get_activity, list_notifications, review_pull, comment_pull, merge_pull, "
    "create_issue.\n";

// 66 copies of a three-byte character and a line feed make 66 * 3 + 1 = 199 bytes, the size
// checked below.
std::string rule_line() {
  std::string out;
  for (int i = 0; i < 66; ++i) out += "\xE2\x94\x81";
  return out + "\n";
}

// In nlohmann::json a braced list whose elements are all pairs starting with a string becomes an
// object, and other lists become arrays. An extra or missing pair of braces in a test therefore
// changes the kind of entry.
std::vector<types::JsonValue> entries(std::initializer_list<json> list) {
  std::vector<types::JsonValue> out;
  for (const json& e : list) out.emplace_back(e);
  return out;
}

// Numbers from 1: repeated(3, "title", "p") gives entries with the titles p1, p2 and p3.
std::vector<types::JsonValue> repeated(int n, const std::string& key, const std::string& stem) {
  std::vector<types::JsonValue> out;
  for (int i = 1; i <= n; ++i) out.emplace_back(json{{key, stem + std::to_string(i)}});
  return out;
}

TEST(VcsSection, FixedFrameAndLengths) {
  const client::VcsContext empty;
  // These sizes guard the constants themselves: an edit that changes a length fails here even if
  // the renderer was changed to match.
  ASSERT_EQ(kCompactClose.size(), 108u);
  ASSERT_EQ(rule_line().size(), 199u);
  ASSERT_EQ(kReadableClose.size(), 182u);
  // A context with no lists still gets the whole frame; in the readable form the two rules then
  // stand directly under each other.
  EXPECT_EQ(render_vcs_context_section(empty, true), "\n[VCS_CONTEXT]" + kCompactClose);
  EXPECT_EQ(render_vcs_context_section(empty, false),
            kReadableHead + rule_line() + rule_line() + kReadableClose);
}

TEST(VcsSection, CompactForm) {
  struct Case {
    const char* name;
    client::VcsContext vcs;
    std::string body;  // between "\n[VCS_CONTEXT]" and the closing line
  };
  client::VcsContext two_pulls;
  // The second pull request is an empty object, which shows as "PR ?" with no number.
  two_pulls.open_pulls = entries({{{"number", 12}, {"title", "Fix login"}}, json::object()});
  client::VcsContext pull_and_issue;
  pull_and_issue.open_pulls = entries({{{"number", 12}, {"title", "Fix login"}}});
  pull_and_issue.open_issues = entries({{{"number", 7}, {"title", "Crash"}}});
  client::VcsContext seven_repos;
  seven_repos.repos = repeated(7, "full_name", "acme/r");
  client::VcsContext odd_names;
  // All four entries count, but only one gives a name. In the first, full_name is present as a
  // number, so its repo_ref is not tried; "name" is not a member that is looked at; and a bare
  // string is not an object.
  odd_names.repos = entries({{{"full_name", 5}, {"repo_ref", "ref/a"}},
                             {{"repo_ref", "ref/b"}},
                             {{"name", "x"}},
                             "plain"});
  client::VcsContext nameless;
  nameless.repos = entries({{{"provider", "github"}}, json::array()});
  client::VcsContext four_pulls;
  four_pulls.open_pulls = repeated(4, "title", "p");
  client::VcsContext counts_only;
  counts_only.notifications = entries({json::object(), json::object()});
  counts_only.recent_activity = entries({json::object()});
  client::VcsContext long_title;
  // 79 letters and a two-byte character make 81 bytes, so byte 80 falls inside that character. It
  // is kept whole and "tail" goes.
  long_title.open_issues = entries({{{"title", std::string(79, 'a') + "\xC3\xA9" + "tail"}}});
  client::VcsContext all_lists;
  all_lists.repos = entries({{{"full_name", "acme/api"}}});
  all_lists.open_pulls = entries({{{"number", 1}, {"title", "P"}}});
  all_lists.open_issues = entries({{{"number", 2}, {"title", "I"}}});
  all_lists.notifications = entries({json::object()});
  all_lists.recent_activity = entries({json::object()});

  const Case cases[] = {
      {"pull requests alone begin with a bar", two_pulls,
       " | 2 open PR(s)\n  PR#12 Fix login\n  PR ?"},
      {"issue count follows the last pull line", pull_and_issue,
       " | 1 open PR(s)\n  PR#12 Fix login | 1 open issue(s)\n  ISS#7 Crash"},
      {"seven repositories, five names", seven_repos,
       " 7 linked repo(s): acme/r1, acme/r2, acme/r3, acme/r4, acme/r5"},
      {"names only from a string in the first present member", odd_names,
       " 4 linked repo(s): ref/b"},
      {"no usable name leaves the colon out", nameless, " 2 linked repo(s)"},
      {"three of four pull requests shown", four_pulls,
       " | 4 open PR(s)\n  PR p1\n  PR p2\n  PR p3"},
      {"notifications and activity as counts", counts_only,
       " | 2 unread notification(s) | 1 recent event(s)"},
      {"title clipped at 80 bytes on a character boundary", long_title,
       " | 1 open issue(s)\n  ISS " + std::string(79, 'a') + "\xC3\xA9"},
      {"all lists in their order", all_lists,
       " 1 linked repo(s): acme/api | 1 open PR(s)\n  PR#1 P | 1 open issue(s)\n  ISS#2 I"
       " | 1 unread notification(s) | 1 recent event(s)"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Both ends of the section are compared along with the body, so nothing can slip in between
    // them.
    EXPECT_EQ(render_vcs_context_section(k.vcs, true), "\n[VCS_CONTEXT]" + k.body + kCompactClose);
  }
}

TEST(VcsSection, ReadableWhole) {
  client::VcsContext vcs;
  // The number in full_name rules out the repo_ref beside it, and the missing provider falls back
  // as well, which gives "unknown (unknown)".
  vcs.repos = entries({{{"full_name", "acme/api"}, {"provider", "github"}},
                       {{"full_name", 5}, {"repo_ref", "ref"}}});
  // The second pull request has neither number nor user. Its line keeps the space that follows the
  // number, so "Draft" stands after three blanks.
  vcs.open_pulls = entries({{{"number", 4}, {"title", "Add cache"}, {"user", {{"login", "alice"}}}},
                            {{"title", "Draft"}}});
  // Of the four labels only the string and the object with a name are shown. A negative number is
  // printed with its sign.
  vcs.open_issues = entries(
      {{{"number", -3}, {"title", "Crash"}, {"labels", {"urgent", {{"name", "ui"}}, 7, json::object()}}}});
  // An entry that is plain text becomes "Notification", without a reason in brackets.
  vcs.notifications =
      entries({{{"subject", {{"title", "Review requested"}}}, {"reason", "review_requested"}},
               "just text"});
  // The empty object yields "[event] " with a blank at the end, because the description is empty
  // but its separator stays.
  vcs.recent_activity = entries({{{"event_type", "push"}, {"description", "merged"}},
                                 json::object()});
  const std::string expected =
      kReadableHead + rule_line() +
      "\xF0\x9F\x93\xA6 Linked Repositories:\n"
      "  acme/api (github)\n"
      "  unknown (unknown)\n"
      "\n\xF0\x9F\x94\x80 Open Pull Requests (2):\n"
      "  #4 Add cache by alice\n"
      "   Draft\n"
      "\n\xF0\x9F\x90\x9B Open Issues (1):\n"
      "  #-3 Crash [urgent, ui]\n"
      "\n\xF0\x9F\x94\x94 Unread Notifications (2):\n"
      "  Review requested (review_requested)\n"
      "  Notification\n"
      "\n\xF0\x9F\x93\x8A Recent Activity (2):\n"
      "  [push] merged\n"
      "  [event] \n" +
      rule_line() + kReadableClose;
  EXPECT_EQ(render_vcs_context_section(vcs, false), expected);
}

// One pull request or issue line of the readable form.
std::string readable_line(const json& entry, bool issue) {
  client::VcsContext vcs;
  (issue ? vcs.open_issues : vcs.open_pulls) = entries({entry});
  const std::string text = render_vcs_context_section(vcs, false);
  // The heading of a list ends with its count, as in "(1):", so the entry's line starts three
  // bytes after this match.
  const auto start = text.find("):\n") + 3;
  return text.substr(start, text.find('\n', start) - start);
}

TEST(VcsSection, ReadableEntryRules) {
  // For the author, the first member present decides: a null user yields no name and still keeps
  // "author" from being tried. Labels without a usable name leave out the square brackets
  // altogether, but an empty string counts as a name, so "" and "x" give "[, x]".
  struct Case {
    const char* name;
    json entry;
    bool issue;
    std::string line;
  };
  // A number is printed only if it is a JSON integer within the signed 64-bit range:
  // 9223372036854775807 appears, one more does not, and neither do 3.5 or the text "5". A title of
  // another type turns into "?".
  const Case cases[] = {
      {"fractional number", {{"number", 3.5}, {"title", "t"}}, false, "   t"},
      {"integer one above the signed range", {{"number", 9223372036854775808ULL}, {"title", "t"}},
       false, "   t"},
      {"largest signed integer", {{"number", 9223372036854775807LL}, {"title", "t"}}, false,
       "  #9223372036854775807 t"},
      {"number as text", {{"number", "5"}, {"title", "t"}}, false, "   t"},
      {"title of another type", {{"number", 1}, {"title", 9}}, false, "  #1 ?"},
      {"author text", {{"title", "t"}, {"author", "bob"}}, false, "   t by bob"},
      {"empty user text", {{"title", "t"}, {"user", ""}}, false, "   t"},
      {"user object with empty login", {{"title", "t"}, {"user", {{"login", ""}}}}, false, "   t"},
      {"null user hides the author", {{"title", "t"}, {"user", nullptr}, {"author", "bob"}}, false,
       "   t"},
      {"user of another type", {{"title", "t"}, {"user", 3}}, false, "   t"},
      {"empty labels", {{"title", "t"}, {"labels", json::array()}}, true, "   t"},
      {"labels without names", {{"title", "t"}, {"labels", {1, json::object()}}}, true, "   t"},
      {"labels not an array", {{"title", "t"}, {"labels", "bug"}}, true, "   t"},
      {"empty label name kept", {{"title", "t"}, {"labels", {"", "x"}}}, true, "   t [, x]"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(readable_line(k.entry, k.issue), k.line);
  }
}

TEST(VcsSection, ReadableCapsAndClips) {
  client::VcsContext nine;
  nine.open_pulls = repeated(9, "title", "p");
  const std::string text = render_vcs_context_section(nine, false);
  // The heading counts all nine, but five are listed. The rule directly after p5 shows that no
  // sixth line follows.
  EXPECT_NE(text.find("Open Pull Requests (9):\n   p1\n   p2\n   p3\n   p4\n   p5\n" + rule_line()),
            std::string::npos)
      << text;

  // 99 ASCII bytes and a 3-byte character: the character that straddles
  // byte 100 stays whole.
  const std::string title = std::string(99, 'x') + "\xE2\x82\xAC" + "more";
  // The result is 99 + 3 = 102 bytes long, and "more" is gone.
  EXPECT_EQ(readable_line({{"title", title}}, false), "   " + std::string(99, 'x') + "\xE2\x82\xAC");

  client::VcsContext activity;
  // Uses "message" and "type" where the test above uses "description" and "event_type"; either
  // pair is accepted.
  activity.recent_activity = entries({{{"message", std::string(130, 'm')}, {"type", "ci"}}});
  // 130 letters are cut to 120, and the line feed and rule right after them show that nothing
  // marks the cut.
  EXPECT_NE(render_vcs_context_section(activity, false)
                .find("  [ci] " + std::string(120, 'm') + "\n" + rule_line()),
            std::string::npos);
}

}  // namespace
}  // namespace qx::tools::testing
