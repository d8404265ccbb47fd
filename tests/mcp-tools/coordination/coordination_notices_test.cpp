/*
 * Checks the text that render_coordination_notices makes from a JSON reply and an optional current
 * project id. The helpers build the expected lines, and tables of cases compare them with the
 * whole rendered string, so a stray or missing character fails. The tests move from the wording of
 * a single notice, through the tag for notices from another project, to where the list is found in
 * the reply and how notices that are not shown are counted.
 */
#include "mcp-tools/domains/coordination/coordination_notices.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <nlohmann/json.hpp>
#include <string>

namespace qx::tools::testing {
namespace {

using nlohmann::json;

// The two ids consist of letters where case matters, so the upper-case form of the first one
// really is a different text for the same UUID.
constexpr std::string_view kNoticeProject = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
constexpr std::string_view kOtherProject = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";

// The escapes are the UTF-8 bytes of an em dash. The space after them is needed: a hex escape
// takes in every hex digit that follows, so the "a" of "ack" would otherwise become part of it. An
// empty id still prints as notice_id="".
std::string ack_line(std::string_view body, std::string_view id) {
  return "[COORDINATION] " + std::string(body) +
         " \xE2\x80\x94 ack via coordination(action=\"ack\", notice_id=\"" + std::string(id) +
         "\")\n";
}

// Here n is the number of notices left out, not the total. The first escape is an ellipsis, the
// second an em dash.
std::string more_line(int n) {
  return "[COORDINATION] \xE2\x80\xA6 " + std::to_string(n) +
         " more \xE2\x80\x94 coordination(action=\"inbox\") lists them; ack each one "
         "explicitly.\n";
}

// The reasons count from r1 and the notices carry no id, so numbered_lines can rebuild the
// matching lines with an empty id. Keep the two loops in step.
json numbered_notices(int n) {
  json list = json::array();
  for (int i = 1; i <= n; ++i) list.push_back({{"reason", "r" + std::to_string(i)}});
  return list;
}

std::string numbered_lines(int n) {
  std::string out;
  for (int i = 1; i <= n; ++i) out += ack_line("r" + std::to_string(i), "");
  return out;
}

// The body is the trimmed reason if that is a non-blank string, else the title exactly as written,
// else "shared context". A notice that is not an object still gets a line with that last text.
// Urgency is trimmed and shown in its own letter case, unless it is empty, not a string, or
// "normal" in any case.
TEST(CoordinationNotices, NoticeLines) {
  struct Case {
    const char* name;
    json notice;
    std::string line;
  };
  const Case cases[] = {
      {"reason, id and urgency",
       {{"reason", "API freeze"}, {"id", "note-a"}, {"urgency", "high"}},
       ack_line("API freeze (urgency=high)", "note-a")},
      {"reason trimmed, urgency trimmed",
       {{"reason", "  spaced  "}, {"urgency", " Urgent\t"}},
       ack_line("spaced (urgency=Urgent)", "")},
      {"normal urgency in any case is not shown", {{"reason", "a"}, {"urgency", " NorMal "}},
       ack_line("a", "")},
      {"empty urgency is not shown", {{"reason", "a"}, {"urgency", ""}}, ack_line("a", "")},
      {"urgency that is no string is not shown", {{"reason", "a"}, {"urgency", 3}},
       ack_line("a", "")},
      {"blank reason gives way to the title, untrimmed",
       {{"reason", "   "}, {"title", " Schema change"}},
       ack_line(" Schema change", "")},
      {"reason that is no string gives way to the title", {{"reason", 5}, {"title", "t"}},
       ack_line("t", "")},
      {"neither reason nor title", {{"id", "x"}}, ack_line("shared context", "x")},
      {"id that is no string", {{"reason", "a"}, {"id", 7}}, ack_line("a", "")},
      {"a string notice", "just text", ack_line("shared context", "")},
      {"a number notice", 42, ack_line("shared context", "")},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Without a current project no notice can be tagged, so these cases test the wording alone.
    EXPECT_EQ(render_coordination_notices(json{{"notices", json::array({k.notice})}},
                                          std::nullopt),
              k.line);
  }
}

// The tag needs a current project and a notice whose project parses to a different id. The members
// are tried in the order from_project_id, project_id, source_project_id, and the first one that is
// a string decides. The number 5 is passed over, but "not-a-uuid" ends the search, so the other
// project behind it goes unnoticed and no tag appears.
TEST(CoordinationNotices, OtherProjectTag) {
  const auto current = types::Uuid::parse(kNoticeProject).value();
  std::string upper(kNoticeProject);
  // The cast to unsigned char is required because toupper is undefined for negative values, which
  // a plain char can hold.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* name;
    json members;
    std::optional<types::Uuid> project;
    bool tagged;
  };
  const Case cases[] = {
      {"same project written in upper case", {{"from_project_id", upper}}, current, false},
      {"different project", {{"from_project_id", kOtherProject}}, current, true},
      {"number passed over for the next member",
       {{"from_project_id", 5}, {"project_id", kOtherProject}},
       current,
       true},
      {"first string decides", {{"project_id", kNoticeProject}, {"source_project_id", kOtherProject}},
       current, false},
      {"source project last", {{"source_project_id", kOtherProject}}, current, true},
      {"unparsable text", {{"from_project_id", "not-a-uuid"}, {"project_id", kOtherProject}},
       current, false},
      {"no current project", {{"from_project_id", kOtherProject}}, std::nullopt, false},
      {"notice without project", json::object(), current, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    json notice = k.members;
    // Every notice gets the same reason, so the tag is the only thing that can differ between the
    // expected lines.
    notice["reason"] = "x";
    const std::string text =
        render_coordination_notices(json{{"notices", json::array({notice})}}, k.project);
    EXPECT_EQ(text, ack_line(k.tagged ? "[other project] x" : "x", ""));
  }
}

// At most five notices are shown. A total_pending above the number shown gives the remainder: with
// 6 notices and a total of 40, five lines and "35 more" appear. When it is negative or fractional,
// the list itself counts, so 7 notices leave 2. With 3 notices and a total of 2, only a truncated
// flag that is a true boolean adds a line, and it says 1. No listed notices means no text,
// whatever the total says. A data member, even null, takes the place of the top level.
TEST(CoordinationNotices, PayloadAndRemainder) {
  struct Case {
    const char* name;
    json reply;
    std::string text;
  };
  const Case cases[] = {
      {"no notices member", json{{"total_pending", 9}}, ""},
      {"empty notices", json{{"notices", json::array()}, {"truncated", true}}, ""},
      {"notices not an array", json{{"notices", json::object()}}, ""},
      {"reply not an object", json::array({1}), ""},
      {"data null renders nothing", json{{"data", nullptr}, {"notices", numbered_notices(1)}}, ""},
      {"notices under data", json{{"data", {{"notices", numbered_notices(2)}}}}, numbered_lines(2)},
      {"eight notices", json{{"notices", numbered_notices(8)}}, numbered_lines(5) + more_line(3)},
      {"total pending beyond shown",
       json{{"notices", numbered_notices(3)}, {"total_pending", 10}},
       numbered_lines(3) + more_line(7)},
      {"total pending not above shown, truncated",
       json{{"notices", numbered_notices(3)}, {"total_pending", 2}, {"truncated", true}},
       numbered_lines(3) + more_line(1)},
      {"total pending not above shown, not truncated",
       json{{"notices", numbered_notices(3)}, {"total_pending", 2}, {"truncated", false}},
       numbered_lines(3)},
      {"negative total pending ignored",
       json{{"notices", numbered_notices(7)}, {"total_pending", -4}},
       numbered_lines(5) + more_line(2)},
      {"fractional total pending ignored",
       json{{"notices", numbered_notices(2)}, {"total_pending", 9.0}}, numbered_lines(2)},
      {"truncated as text is no flag",
       json{{"notices", numbered_notices(2)}, {"truncated", "true"}}, numbered_lines(2)},
      {"total pending counts over five shown",
       json{{"notices", numbered_notices(6)}, {"total_pending", 40}},
       numbered_lines(5) + more_line(35)},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(render_coordination_notices(k.reply, std::nullopt), k.text);
  }
}

}  // namespace
}  // namespace qx::tools::testing
