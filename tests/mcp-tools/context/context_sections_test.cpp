/*
 * Checks the text that append_context_sections builds from a service reply, in the full and the
 * compact layout. Each test writes the reply as JSON, reply_of decodes it with the client's own
 * decoder, and pack_of renders it with a set of options. Many expectations compare the whole pack,
 * so a changed space, line break or section order fails them. The routing notice is remembered per
 * request user scope, so the test for it opens a separately named scope for each independent
 * check.
 */
#include "mcp-tools/domains/context/context_sections.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-client/records/context_response.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-tools/session_fixture.hpp"
#include "mcp-types/teaching/rules_hash.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// Both suggested rules carry this id, so the id cannot tell which of them was printed; the
// instruction text does that.
constexpr const char* kRuleId = "9d9d9d9d-0000-4000-8000-00000000000a";
constexpr const char* kSectionsWs = "9e9e9e9e-0000-4000-8000-00000000000b";

// Decodes a reply and records a failure if it does not decode. EXPECT is used because the ASSERT
// macros return without a value and so do not compile in a function that returns one. After a
// failure the caller goes on with an empty response, and its own comparisons may then fail as
// well.
client::ContextResponse reply_of(json value) {
  auto decoded = client::context_response_from_value(std::move(value));
  EXPECT_TRUE(decoded) << (decoded ? "" : decoded.error().message);
  return decoded ? std::move(decoded).value() : client::ContextResponse{};
}

// The defaults stand for concise text with a structured object beside it. The string_view members
// own nothing, so the text given to them must outlive the pack_of call; string literals do. The
// default message must not ask for a diagram, or the diagram hint would turn up in the exact
// comparisons.
struct PackOptions {
  std::string_view message = "please look";
  bool concise = true;
  bool structured = true;
  bool codex = false;
  bool agentic = false;
  std::optional<std::string> folder;
  std::optional<std::string> rules_hash;
  std::string_view grounding;
  std::string_view team_block;
};

// Renders one pack. The project is left unconfirmed and the ids and request folder unset, so these
// inputs are the same in all the tests here. Designated initializers have to follow the order in
// which ContextSectionsInput declares its members.
std::string pack_of(const client::ContextResponse& r, bool compact, const PackOptions& o = {}) {
  const ContextSectionsInput in{
      .response = r,
      .user_message = o.message,
      .project_confirmed = false,
      .workspace_id = std::nullopt,
      .project_id = std::nullopt,
      .request_folder = std::nullopt,
      .folder_path = o.folder,
      .concise_text = o.concise,
      .codex_like_client = o.codex,
      .agentic_tool_surface = o.agentic,
      .include_structured_content = o.structured,
      .current_rules_hash = o.rules_hash,
      .grounding_text = o.grounding,
      .team_block = o.team_block,
  };
  // The pack starts empty, so a line break at the start of an expected string was written by the
  // section itself and is not a separator after earlier text.
  std::string pack;
  append_context_sections(pack, in, compact);
  return pack;
}

// With concise text on and no context text, the compact pack closes with
// this line.
const std::string kNoContext = "\nContext loaded.";

// A hex escape in a literal runs on for as long as hex digits follow. Text after such bytes must
// therefore start with another character, such as a space, or in a new literal, as it does when
// these constants are joined with +.
const std::string kWarnSign = "\xE2\x9A\xA0\xEF\xB8\x8F";
const std::string kDash = " \xE2\x80\x94 ";

// One reply field with its text in both layouts. The compact text is given without the closing
// kNoContext line, which the loop adds.
struct SectionCase {
  const char* name;
  json reply;
  std::string full;
  std::string compact;
};

// Each reply holds a single field and no context text, so the pack shows that section alone. An
// empty expected text means the section leaves out its heading too, as for a version notice that
// is not behind or for empty instructions.
TEST(ContextSections, EachSectionInBothLayouts) {
  // Longer than both limits on an entry's content: the full layout keeps 500 characters and the
  // compact one 300. It is used for decisions and for memory nodes.
  const std::string x600(600, 'x');
  const SectionCase cases[] = {
      {"version notice",
       {{"version_notice", {{"behind", true}, {"current", "1.0"}}}},
       "\xF0\x9F\x9A\xA8 [VERSION_NOTICE] MCP Server Update Available!\nVersion: 1.0 \xE2\x86\x92 "
       "unknown\nUpdate: npm update -g @quorvelantrix/mcp-server\n\n",
       "\n[VERSION] 1.0 -> ?"},
      {"version notice not behind", {{"version_notice", {{"latest", "9"}}}}, "", ""},
      {"instructions",
       {{"instructions", "Use the staging API"}},
       "\xF0\x9F\xA7\xAD [INSTRUCTIONS] API guidance for this turn:\nUse the staging API\n\n",
       "\n[INSTRUCTIONS]\nUse the staging API\n"},
      {"empty instructions", {{"instructions", ""}}, "", ""},
      {"decisions with a conflict",
       {{"recent_decisions",
         json::array({{{"title", "Use Postgres"}, {"content", "chosen"}},
                      {{"content", x600},
                       {"metadata", {{"possible_conflicts", json::array({{{"summary", "Use MySQL"}}})}}}}})}},
       "\xF0\x9F\x93\x8B [RECENT_DECISIONS] Relevant past decisions:\n1. Use Postgres" + kDash +
           "chosen\n2. Untitled" + kDash + std::string(500, 'x') + " " + kWarnSign +
           " possible conflict with \"Use MySQL\" (earlier) from another session\n" + kWarnSign +
           " [DECISION_CONFLICT] A decision above overlaps another session's decision on the "
           "same subject. Do not pick one silently: confirm with the user which stands, then "
           "supersede the other via memory(action=\"decisions\") decision actions.\n\n",
       "\n[DECISIONS]\n  \xF0\x9F\x93\x8B Use Postgres: chosen\n  \xF0\x9F\x93\x8B Untitled: " +
           std::string(300, 'x') + " " + kWarnSign +
           " possible conflict with \"Use MySQL\" (earlier) from another session\n  "
           "[DECISION_CONFLICT] A " + kWarnSign +
           " decision above overlaps another session's decision on the same subject. Do not "
           "pick one silently: confirm with the user which stands, then supersede the other "
           "(memory(action=\"decisions\") decision actions)."},
      {"decisions without conflicts",
       {{"recent_decisions", json::array({{{"title", "T"}}})}},
       "\xF0\x9F\x93\x8B [RECENT_DECISIONS] Relevant past decisions:\n1. T" + kDash + "\n\n",
       "\n[DECISIONS]\n  \xF0\x9F\x93\x8B T: "},
      {"flash suggestions",
       {{"flash_suggestions",
         json::array({"plain", {{"content", "c"}}, {{"text", "t"}}, {{"other", 1}}})}},
       "\xF0\x9F\x92\xA1 [FLASH_SUGGESTIONS] AI-analyzed context you should know about:\n  "
       "\xF0\x9F\x92\xA1 plain\n  \xF0\x9F\x92\xA1 c\n  \xF0\x9F\x92\xA1 t\n  \xF0\x9F\x92\xA1 \n\n",
       "\n[FLASH]\n  \xF0\x9F\x92\xA1 plain\n  \xF0\x9F\x92\xA1 c\n  \xF0\x9F\x92\xA1 t\n  "
       "\xF0\x9F\x92\xA1 "},
      {"memory nodes",
       {{"memory_nodes",
         json::array({{{"node_type", "decision"}, {"title", "T"}, {"content", "body"}},
                      {{"summary", "S"}, {"details", "d"}},
                      {{"content", x600}}})}},
       "\xF0\x9F\xA7\xA0 [MEMORY_NODES] Relevant stored knowledge:\n1. [decision] T" + kDash +
           "body\n2. [fact] S" + kDash + "d\n3. [fact] Untitled" + kDash + std::string(500, 'x') +
           "\n\n",
       "\n[MEMORY]\n  [decision] T: body\n  [fact] S: d\n  [fact] Untitled: " +
           std::string(300, 'x')},
      {"rules missing",
       {{"rules_notice", {{"status", "missing"}, {"latest", "2"}, {"update_command", "qx fix"}}}},
       "[RULES_NOTICE] Rules missing. Run `qx fix` in a terminal to install them; "
       "help(action=\"editor_rules\") previews the content without writing files.\n\n",
       "\n[RULES_NOTICE] Rules missing. Run `qx fix` in a terminal to install them; "
       "help(action=\"editor_rules\") previews the content without writing files."},
      {"rules behind without a current version",
       {{"rules_notice", {{"status", "behind"}, {"latest", "2"}}}},
       "[RULES_NOTICE] Rules none \xE2\x86\x92 2. Run `quorvelantrix-mcp update` in a terminal "
       "to refresh installed rules; help(action=\"editor_rules\") previews the content.\n\n",
       "\n[RULES_NOTICE] Rules none \xE2\x86\x92 2. Run `quorvelantrix-mcp update` in a terminal "
       "to refresh installed rules; help(action=\"editor_rules\") previews the content."},
      {"team surface",
       {{"team_recommendations",
         json::array({{{"title", "R"}, {"action", "a"}, {"rationale", "w"}, {"priority", 3}}})}},
       "\xF0\x9F\x91\xA5 [TEAM_CONTEXT] Team-aware guidance:\nTeam recommendations:\n1. R "
       "(priority 3)\n   action: a\n   why: w\n\n",
       "\xF0\x9F\x91\xA5 [TEAM_CONTEXT] Team-aware guidance:\nTeam recommendations:\n1. R "
       "(priority 3)\n   action: a\n   why: w\n\n"},
  };
  for (const auto& c : cases) {
    const client::ContextResponse r = reply_of(c.reply);
    EXPECT_EQ(pack_of(r, false), c.full) << c.name;
    // The closing line is expected even where the section is empty, so in those rows it is the
    // whole compact pack.
    EXPECT_EQ(pack_of(r, true), c.compact + kNoContext) << c.name;
  }
}

TEST(ContextSections, SuggestedRules) {
  // The first rule is dropped, and the second is printed as number 1, so the numbers count the
  // rules that are shown and not their places in the reply.
  json rules = json::array({
      {{"id", kRuleId}, {"instruction", "Short"}, {"category", "ci"}},
      {{"id", kRuleId},
       {"instruction", "Run the integration suite before merging"},
       {"category", "ci"},
       {"keywords", {"tests", "merge"}},
       {"confidence", 0.92},
       {"occurrence_count", 3}},
  });
  const client::ContextResponse r = reply_of({{"suggested_rules", rules}});
  std::string bar;
  // The character takes three bytes, so the string(count, char) constructor cannot repeat it. 66
  // rounds give 198 bytes.
  for (int i = 0; i < 66; ++i) bar += "\xE2\x94\x81";
  // The confidence 0.92 is printed as 92%. The repeated-action block has no field of its own in
  // this reply: it comes along with the suggested rules.
  EXPECT_EQ(pack_of(r, false),
            "[SUGGESTED_RULES] Quorvelantrix detected recurring patterns and generated rule "
            "suggestions.\nPresent these to the user. They can accept or reject each one.\n" +
                bar +
                "\n1. [ci] Run the integration suite before merging (confidence: 92%, seen "
                "3x)\n   Keywords: tests, merge\n   Rule ID: " +
                kRuleId +
                "\nTo accept: session(action=\"suggested_rule_action\", rule_id=\"<id>\", "
                "rule_action=\"accept\")\nTo reject: session(action=\"suggested_rule_action\", "
                "rule_id=\"<id>\", rule_action=\"reject\")\n" +
                bar +
                "\n\n\xF0\x9F\x94\x81 [REPEATED_ACTION] Quorvelantrix detected a recurring "
                "workflow pattern.\nIf this task repeats, persist it now:\n- lesson: "
                "session(action=\"capture_lesson\", title=\"...\", trigger=\"...\", "
                "impact=\"...\", prevention=\"...\")\n- reusable workflow: "
                "skill(action=\"create\", name=\"...\", instruction_body=\"...\", "
                "trigger_patterns=[...])\n\n");
  // The compact entry leaves out the keywords and puts the id on the same line. The first literal
  // is wrapped in std::string because kRuleId is a plain pointer, and two pointers cannot be
  // joined with +.
  EXPECT_EQ(pack_of(r, true),
            std::string("\n[SUGGESTED_RULES] Quorvelantrix detected patterns and suggests new "
                        "rules. Present these to the user and let them accept/reject via "
                        "session(action=\"suggested_rule_action\", rule_id=\"...\", "
                        "rule_action=\"accept|reject\").\n  [ci] Run the integration suite "
                        "before merging (confidence: 92%, seen 3x) id=") +
                kRuleId +
                "\n[REPEATED_ACTION] Recurring workflow detected. If this keeps repeating: "
                "session(action=\"capture_lesson\", title=\"...\", trigger=\"...\", "
                "impact=\"...\", prevention=\"...\") and promote to a reusable skill via "
                "skill(action=\"create\", name=\"...\", instruction_body=\"...\", "
                "trigger_patterns=[...])." +
                kNoContext);

  // Only noise: no section at all.
  const client::ContextResponse noise = reply_of({{"suggested_rules", json::array({rules[0]})}});
  // The repeated-action block has to go as well when no rule is left, or the pack would not be
  // empty.
  EXPECT_EQ(pack_of(noise, false), "");
}

TEST(ContextSections, JsonSkillListLabels) {
  // The priorities sit on both sides of the limit: 80 gives MUST RUN, 79 gives RECOMMENDED, and a
  // skill without a priority is just available. The blanks around "team" are there to be trimmed,
  // and the visibility is given once inside sharing and once directly on the skill.
  const client::ContextResponse r = reply_of(
      {{"matched_skills",
        json::array({{{"name", "deploy"},
                      {"title", "Deploy"},
                      {"priority", 80},
                      {"scope", " team "},
                      {"sharing", {{"visibility", "org"}}},
                      {"workspace_id", kSectionsWs}},
                     {{"name", "lint"}, {"priority", 79}, {"visibility", "private"}},
                     {{"description", "d"}}})}});
  const std::string run = "\n   \xE2\x86\x92 Run: skill(action=\"run\", name=\"";
  // The title is what the user reads, while the run call takes the name. Without a description the
  // priority fills its place, as in "priority 80". A skill without a name becomes "unnamed" in
  // both places, and one without scope data gets no brackets.
  EXPECT_EQ(pack_of(r, false),
            "\xE2\x9A\xA1 [MATCHED_SKILLS \xE2\x80\x94 ACTION REQUIRED] Skills matched this task. "
            "You MUST run high-priority skills immediately:\n1. [\xE2\x9A\xA1 MUST RUN] Deploy "
            "(scope=team, visibility=org, workspace=" + std::string(kSectionsWs) + ")" + kDash +
                "priority 80" + run + "deploy\")\n2. [\xE2\x96\xB6 RECOMMENDED] lint "
                "(visibility=private)" + kDash + "priority 79" + run +
                "lint\")\n3. [\xE2\x97\x8B available] unnamed" + kDash + "d" + run +
                "unnamed\")\n\n");
  // Compact has two marks where full has three: the skill with priority 79 and the one without a
  // priority look alike here. The scope, visibility and workspace are left out.
  EXPECT_EQ(pack_of(r, true),
            "\n[SKILLS \xE2\x80\x94 ACTION REQUIRED] These skills matched your query. Run them "
            "NOW:\n  \xE2\x9A\xA1 MUST RUN Deploy: priority 80 \xE2\x86\x92 skill(action=\"run\", "
            "name=\"deploy\")\n  \xF0\x9F\x94\xA7 lint: priority 79 \xE2\x86\x92 "
            "skill(action=\"run\", name=\"lint\")\n  \xF0\x9F\x94\xA7 unnamed: d \xE2\x86\x92 "
            "skill(action=\"run\", name=\"unnamed\")" +
                kNoContext);

  // With no skill at the top level the heading itself changes from ACTION REQUIRED to RECOMMENDED,
  // in both layouts. Just the start is compared, since the entry's ending is covered above.
  const client::ContextResponse low =
      reply_of({{"matched_skills", json::array({{{"name", "x"}}})}});
  EXPECT_TRUE(pack_of(low, false).starts_with(
      "\xF0\x9F\x94\xA7 [MATCHED_SKILLS \xE2\x80\x94 RECOMMENDED] Skills matched this task. Run "
      "them for better results:\n1. [\xE2\x97\x8B available] x"));
  EXPECT_TRUE(pack_of(low, true).starts_with(
      "\n[SKILLS \xE2\x80\x94 RECOMMENDED] These skills matched your query. Run them for best "
      "results:\n  \xF0\x9F\x94\xA7 x: "));
}

// Six items are one more than a pack shows, so the last one must disappear. The two spellings of
// "critical" test whether the case of the letters matters.
json six_remember_items() {
  json items = json::array({{{"content", "first"}, {"importance", "critical"}},
                            {{"content", "second"}, {"importance", "Critical"}}});
  for (int i = 3; i <= 6; ++i) items.push_back({{"content", "item " + std::to_string(i)}});
  return items;
}

TEST(ContextSections, ReplyListsWithoutItems) {
  const client::ContextResponse r = reply_of(
      {{"remember_items", six_remember_items()},
       {"lessons", json::array({{{"title", "L1"}, {"prevention", "p"}, {"severity", "high"}},
                                {{"title", "L2"}, {"trigger", "t"}, {"severity", "High"}}})}});
  // Both spellings of the severity print as [HIGH]. L2 has no prevention, so its trigger is shown
  // in that place.
  const std::string lessons_full =
      "\xF0\x9F\x9A\xA8 [LESSONS_WARNING] Apply these lessons before proceeding; keep them active "
      "for this task.\n1. [HIGH] L1: p\n2. [HIGH] L2: t\n\n";
  // "Critical" with a capital gets the ordinary pin and not the alarm sign, so importance is
  // matched exactly. The list stops at item 5, and the lessons come before the preferences.
  EXPECT_EQ(pack_of(r, false),
            lessons_full +
                "\xF0\x9F\x93\x8C USER PREFERENCES - MUST FOLLOW\n1. \xF0\x9F\x9A\xA8 first\n2. "
                "\xF0\x9F\x93\x8C second\n3. \xF0\x9F\x93\x8C item 3\n4. \xF0\x9F\x93\x8C item "
                "4\n5. \xF0\x9F\x93\x8C item 5\n\n");

  // These lessons carry no score, hence relevance=n/a. The severity is put in lower case, so
  // "High" reads as "high" for L2.
  const std::string l1 = "\n[LESSONS_WARNING] severity=high relevance=n/a L1: p";
  const std::string l2 = "\n[LESSONS_WARNING] severity=high relevance=n/a L2: t";
  PackOptions text_only;
  // Without a structured object the text is all the client gets, so both lessons and the
  // preferences have to be in it.
  text_only.structured = false;
  EXPECT_EQ(pack_of(r, true, text_only),
            l1 + l2 + "\n[PREFS]\n first\n second\n item 3\n item 4\n item 5" + kNoContext);
  // The structured object carries the rest: only the exactly "high" lesson.
  EXPECT_EQ(pack_of(r, true), l1 + kNoContext);
}

TEST(ContextSections, ItemsReplaceTheReplyLists) {
  // Each source has wording of its own, so a leftover can be traced: "first" comes from
  // remember_items, "json-skill" from matched_skills, "reply lesson" from lessons, and the "old"
  // lines from the context text. The items are listed in another order than the markers below,
  // with the skill second and the lesson fourth, so the pack cannot pass by simply keeping the
  // reply's order.
  const client::ContextResponse r = reply_of({
      {"context", "Intro\n[PREFERENCE] old pref line\n[LESSONS_WARNING] old lesson line\nend"},
      {"items", json::array({{{"typ", "PR"}, {"value", "Use tabs"}, {"score", 0.9}},
                             {{"typ", "SK"}, {"value", "[SKILL:deploy] go"}, {"score", 0.9}},
                             {{"typ", "VC"}, {"value", "PR #12 open"}, {"score", 0.5}},
                             {{"typ", "L"}, {"value", "# Lesson\nDo it"}, {"score", 0.8}},
                             {{"typ", "TN"}, {"value", "old chat"}, {"score", 0.4}}})},
      {"remember_items", six_remember_items()},
      {"matched_skills", json::array({{{"name", "json-skill"}}})},
      {"lessons", json::array({{{"title", "reply lesson"}}})},
  });
  for (const bool compact : {false, true}) {
    const std::string pack = pack_of(r, compact);
    EXPECT_EQ(pack.find("first"), std::string::npos) << pack;
    EXPECT_EQ(pack.find("json-skill"), std::string::npos) << pack;
    EXPECT_EQ(pack.find("reply lesson"), std::string::npos) << pack;
    EXPECT_EQ(pack.find("old pref line"), std::string::npos) << pack;
    EXPECT_EQ(pack.find("old lesson line"), std::string::npos) << pack;
    // Preferences, lessons, VCS, skills, snapshots: in this order.
    const std::vector<std::string> markers = {"[PREFERENCE", "[LESSONS_WARNING]", "[VCS]",
                                              "[SKILL", "SNAPSHOT"};
    // Each search starts where the previous marker was found. A marker that stands only before
    // that place gives npos, and the ASSERT then ends the test.
    std::size_t last = 0;
    for (const auto& marker : markers) {
      const std::size_t at = pack.find(marker, last);
      ASSERT_NE(at, std::string::npos) << marker << " in " << pack;
      last = at;
    }
  }
}

TEST(ContextSections, ContextTextFirstInFullLastInCompact) {
  // Both summary and context are filled, and the summary must win: "the long context" may not show
  // up. The prose after [/CTX] tells whether the text was distilled.
  const client::ContextResponse r = reply_of({
      {"summary", "[CTX]\nW: summary line\n[/CTX]\nprose"},
      {"context", "the long context"},
      {"instructions", "Be brief"},
  });
  PackOptions verbose;
  verbose.concise = false;
  const std::string full = pack_of(r, false, verbose);
  EXPECT_TRUE(full.starts_with("[CTX]\nW: summary line\n[/CTX]\nprose\n\n\xF0\x9F\xA7\xAD "
                               "[INSTRUCTIONS]"))
      << full;
  EXPECT_EQ(full.find("the long context"), std::string::npos);

  // The context text moves to the end here, and with concise text off its prose is kept.
  const std::string compact = pack_of(r, true, verbose);
  EXPECT_TRUE(compact.ends_with("\nBe brief\n\n[CTX]\nW: summary line\n[/CTX]\nprose")) << compact;

  // Concise text distils the context in the compact layout only.
  EXPECT_TRUE(pack_of(r, true).ends_with("\n[CTX]\nW: summary line\n[/CTX]"));
  // The same options that cut the prose in compact leave it in place in full.
  EXPECT_TRUE(pack_of(r, false).starts_with("[CTX]\nW: summary line\n[/CTX]\nprose\n\n"));
  EXPECT_EQ(pack_of(reply_of(json::object()), true), kNoContext);
  // The closing line belongs to concise text: with that off, an empty reply does not produce it.
  EXPECT_EQ(pack_of(reply_of(json::object()), true, verbose).find("Context loaded."),
            std::string::npos);
}

TEST(ContextSections, GroundingRoutingAndTeamBlockOrder) {
  const json routing = {{"status", "ambiguous"}};
  const client::ContextResponse r = reply_of({{"context", "ctx"}, {"project_routing", routing}});
  PackOptions o;
  o.grounding = "<grounding>";
  o.team_block = "<team>";
  const std::string routing_full =
      "\xF0\x9F\xA7\xAD [PROJECT_ROUTING] Project scope needs confirmation\n";
  const std::string routing_compact = "\n[PROJECT_ROUTING] status=ambiguous";

  // The scope remembers which notice it has shown, so the order of the calls matters: the first
  // pack must show the notice for the second to leave it out. Reusing a scope name elsewhere could
  // hide a notice that a test expects.
  client::with_request_user_scope("sections-scope-a", [&] {
    const std::string full = pack_of(r, false, o);
    EXPECT_TRUE(full.starts_with("ctx\n\n<grounding>" + routing_full)) << full;
    // Four line breaks, because the notice ends with two and the team block brings two of its own.
    // In the next pack the notice is gone and just the team block's two remain.
    EXPECT_TRUE(full.ends_with("\n\n\n\n<team>")) << full;

    // Shown once per scope: the same notice is not repeated...
    EXPECT_EQ(pack_of(r, false, o), "ctx\n\n<grounding>\n\n<team>");
    // ...until it changes.
    const client::ContextResponse changed =
        reply_of({{"context", "ctx"}, {"project_routing", {{"status", "unresolved"}}}});
    // The new status counts as a change, so the notice returns although this scope has already
    // shown one.
    EXPECT_NE(pack_of(changed, true, o).find("[PROJECT_ROUTING] status=unresolved"),
              std::string::npos);
  });

  // A new scope has seen nothing, so the same reply shows its notice again.
  client::with_request_user_scope("sections-scope-b", [&] {
    const std::string compact = pack_of(r, true, o);
    EXPECT_TRUE(compact.starts_with("<grounding>" + routing_compact)) << compact;
    // "ctx" has no [CTX] block to distil, so the compact pack ends with the closing line although
    // the reply did bring context text.
    EXPECT_NE(compact.find(" action=Confirm the project scope before project-scoped search or "
                           "writes.\n\n<team>\nContext loaded."),
              std::string::npos)
        << compact;
  });

  // A notice the service already put into the context text is not repeated.
  const client::ContextResponse noted =
      reply_of({{"context", "[PROJECT_ROUTING] from the service"}, {"project_routing", routing}});
  // In a scope that has shown nothing yet, the notice cannot be missing because of an earlier
  // pack; the label inside the context text must be the cause.
  client::with_request_user_scope("sections-scope-c", [&] {
    EXPECT_EQ(pack_of(noted, true, o).find("status=ambiguous"), std::string::npos);
  });
}

TEST(ContextSections, DriftCheckRunsUnlessTheServiceReported) {
  testing::TempTree tree;
  // The file is marked with one hash while the options below name another as current, and this
  // difference is the drift. The marker comes from the shared formatter, so its form is not
  // repeated here.
  tree.file("CLAUDE.md", types::format_rules_hash_marker("aaaaaaaa11"));
  PackOptions o;
  o.folder = tree.root().string();
  o.rules_hash = "bbbbbbbb22";
  // The hashes have ten characters and the notice shows the first eight: "aaaaaaaa11" appears as
  // "aaaaaaaa".
  const std::string drift =
      "[RULES_NOTICE] Rules content drifted (aaaaaaaa \xE2\x86\x92 bbbbbbbb). Run "
      "`quorvelantrix-mcp update` in a terminal to refresh installed rules; "
      "help(action=\"editor_rules\") previews the content.";

  // A status of "current" does not stop the local check, and neither does a reply without any
  // rules notice.
  const client::ContextResponse current =
      reply_of({{"rules_notice", {{"status", "current"}, {"latest", "2"}}}});
  EXPECT_EQ(pack_of(current, false, o), drift + "\n\n");
  EXPECT_EQ(pack_of(current, true, o), "\n" + drift + kNoContext);
  EXPECT_EQ(pack_of(reply_of(json::object()), false, o), drift + "\n\n");

  const client::ContextResponse behind =
      reply_of({{"rules_notice", {{"status", "behind"}, {"current", "1"}, {"latest", "2"}}}});
  // The service has reported the rules as behind, so the local check must not add a second notice,
  // even though the hashes still differ.
  EXPECT_EQ(pack_of(behind, false, o).find("drifted"), std::string::npos);
  // The service's word is compared exactly.
  const client::ContextResponse upper =
      reply_of({{"rules_notice", {{"status", "Behind"}, {"latest", "2"}}}});
  // The whole pack is compared, so "Behind" neither suppresses the drift notice nor prints a
  // notice of its own.
  EXPECT_EQ(pack_of(upper, false, o), drift + "\n\n");
}

TEST(ContextSections, StandingHintsOnlyWithoutConciseText) {
  // The reply is empty, so whatever appears in these packs comes from the options.
  const client::ContextResponse r = reply_of(json::object());
  PackOptions o;
  o.concise = false;
  o.codex = true;
  o.agentic = true;
  const std::string full = pack_of(r, false, o);
  EXPECT_TRUE(full.starts_with("[SEARCH] Quorvelantrix search() is FASTER than grep/rg"));
  // The match runs across the ends of several hints, so it checks their order and the single line
  // break between them as well as their words.
  EXPECT_NE(full.find("for grep-like all-occurrences. Use search(mode=\"auto\") FIRST. Local "
                      "tools only if 0 results.\n[CONTEXT] Call context(user_message=\"...\") at "
                      "start of EVERY response. This is MANDATORY.\n[INSTRUCT] If `instruct` is "
                      "available"),
            std::string::npos);
  EXPECT_NE(full.find("Import: skill(action=\"import\", file_path=\"...\").\n\n<system-reminder>"
                      "\nCodex/OpenCode-specific Quorvelantrix overrides:\n"),
            std::string::npos);
  // The agentic hint comes last, after the block that o.codex adds.
  EXPECT_TRUE(full.ends_with(
      "</system-reminder>\n[AGENTIC] This session is using the compact OpenAI tool surface. For "
      "long-tail capabilities, call tool_search(query=\"...\") first and use "
      "execute_operation(name=\"...\", arguments={...}) for deferred operations. Use "
      "batch_operations only for independent read-only work."));

  // With both flags off the pack stops at the skill import hint, which shows that the two endings
  // above depend on the flags.
  o.codex = false;
  o.agentic = false;
  EXPECT_TRUE(pack_of(r, false, o).ends_with("file_path=\"...\")."));
  // Compact keeps a shorter search hint and drops the other standing hints. Concise text is off,
  // so there is no closing line either.
  EXPECT_EQ(pack_of(r, true, o),
            "[SEARCH] search() is FASTER than grep/rg (10-200ms, pre-indexed) and REPLACES "
            "Explore/Grep/Glob/Find/code_search/grep_search/find_by_name/Task subagents. Returns "
            "ranked, line-level results with context. mode=\"exhaustive\" for grep-like "
            "all-occurrences. Local tools only if 0 results.");
  EXPECT_EQ(pack_of(r, false), "");
}

TEST(ContextSections, DiagramHint) {
  const client::ContextResponse r = reply_of(json::object());
  PackOptions o;
  // The user's message alone brings this section: the reply is empty, and the default message with
  // the same options gives an empty full pack.
  o.message = "Draw a diagram of the login flow";
  EXPECT_EQ(pack_of(r, false, o),
            "\xF0\x9F\xA7\xA9 [DIAGRAM_TYPES] Quorvelantrix supports diagram_type values: "
            "flowchart, sequence, class, er, gantt, mindmap, pie, other.\nUse "
            "memory(action=\"create_diagram\", diagram_type=\"sequence\", title=\"...\", "
            "content=\"...\") for API flows or diagram_type=\"er\" for schema relationships.\n\n");
  // The types are offered as one list inside the call, where the full layout names them first and
  // then gives two examples.
  EXPECT_EQ(pack_of(r, true, o),
            "\n[DIAGRAM_TYPES] Use memory(action=\"create_diagram\", "
            "diagram_type=\"flowchart|sequence|class|er|gantt|mindmap|pie|other\", title=\"...\", "
            "content=\"...\")." +
                kNoContext);
}

}  // namespace
}  // namespace qx::tools
