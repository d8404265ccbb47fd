// Decisions named by id or title, recorded (with the memory-event fallback)
// and moved through their lifecycle, against the fake service.
#include "mcp-tools/domains/memory/decisions.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-client/request_context.hpp"
#include "node_fixture.hpp"

namespace qx::testing::memory_nodes {
namespace {

using nlohmann::json;
using tools::CreateDecisionInput;
using tools::DecisionActionInput;
using types::Uuid;

const std::string kDecisions = "/api/v1/memory/decisions";

class DecisionReferenceTest : public NodeToolsTest {};

// Five spellings of one UUID (plain, padded upper case, braced, URN, without hyphens) come out in
// the same canonical form. There is no note because no title was resolved, and the zero request
// count at the end also covers the blank reference, which is refused locally.
TEST_F(DecisionReferenceTest, IdsAreTakenWithoutAskingTheService) {
  const auto c = make_client();
  for (const std::string& text :
       {std::string(kIdA), std::string(" AAAAAAAA-1111-4222-8333-444444444444 "),
        "{" + std::string(kIdA) + "}", "urn:uuid:" + std::string(kIdA),
        std::string("aaaaaaaa111142228333444444444444")}) {
    SCOPED_TRACE(text);
    auto found = tools::resolve_decision_reference(text, c, std::nullopt, std::nullopt);
    ASSERT_TRUE(found.ok()) << types::to_string(found.error());
    EXPECT_EQ(found->id.to_string(), kIdA);
    EXPECT_FALSE(found->note.has_value());
  }
  auto blank = tools::resolve_decision_reference("   ", c, std::nullopt, std::nullopt);
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(types::to_string(blank.error()), "Validation error: decision_id is required");
  EXPECT_EQ(fake.request_count(), 0u);
}

// Each reference costs exactly one listing request, whatever the outcome; the titles in the reply
// then decide it. An empty expected_id marks the rows that must be refused.
TEST_F(DecisionReferenceTest, LookupRequestAndOutcomes) {
  struct Case {
    const char* name;
    std::string reply;
    std::string reference;
    std::string expected_id;  // empty: refused
    std::string expected;     // the note, or the refusal's display text
  };
  const std::string a(kIdA), b(kIdB), c_id(kIdC);
  // "USE postgres" fits both titles once case and punctuation are ignored, and the one spelled
  // with a space wins over "use-postgres!" silently. "auth tokens" is inside two titles with no
  // winner; the refusal lists them as expire, rotate although the reply had them the other way
  // round. "cache layer" is inside one title only, so it resolves, but with a note telling what
  // was picked. A listing whose items member is an object is treated as empty, not as an error.
  const Case cases[] = {
      {"equal titles modulo case and punctuation: no note",
       decisions_listing({{"use-postgres!", kIdA}, {"Use Postgres", kIdB}}), " USE postgres ", b,
       ""},
      {"two titles containing the text: refused with both",
       decisions_listing({{"auth tokens rotate", kIdB}, {"auth tokens expire", kIdA}}),
       "auth tokens", "",
       "Validation error: Multiple decisions match \"auth tokens\". Retry with an explicit "
       "decision id:\n\n1. **auth tokens expire** (id: " +
           a + ")\n2. **auth tokens rotate** (id: " + b + ")\n"},
      {"a clear winner: with the note",
       decisions_listing({{"cache layer uses redis", kIdA}, {"redis pool", kIdC}}), "cache layer",
       a, "Resolved decision \"cache layer\" to **cache layer uses redis** (id: " + a + ")."},
      {"nothing matches", decisions_listing({{"Use Postgres", kIdA}}), "kafka", "",
       "Validation error: No decisions match \"kafka\". Use memory(action=\"decisions\", "
       "query=\"kafka\", status=\"all\") to inspect candidates."},
      {"items that are no array count as none",
       R"({"items":{"id":"x"},"schema_version":"decisions.v1"})", "x", "",
       "Validation error: No decisions match \"x\". Use memory(action=\"decisions\", "
       "query=\"x\", status=\"all\") to inspect candidates."},
  };
  const auto c = make_client();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    fake.clear_requests();
    fake.route("GET", kDecisions, replies::json(k.reply));
    auto found = tools::resolve_decision_reference(k.reference, c, std::nullopt, std::nullopt);
    if (k.expected_id.empty()) {
      ASSERT_FALSE(found.ok());
      EXPECT_EQ(types::to_string(found.error()), k.expected);
    } else {
      ASSERT_TRUE(found.ok()) << types::to_string(found.error());
      EXPECT_EQ(found->id.to_string(), k.expected_id);
      EXPECT_EQ(found->note.value_or(""), k.expected);
    }
    ASSERT_EQ(fake.request_count(), 1u);
  }

  // The query is the trimmed text, encoded; every status, 25 at most.
  fake.clear_requests();
  (void)tools::resolve_decision_reference(" a&b=c/.. d\xC3\xA9 ", c, Uuid::parse(kWs).value(),
                                          Uuid::parse(kProject).value());
  ASSERT_EQ(fake.request_count(), 1u);
  // Worked through: the outer spaces go; the ampersand, equals sign, slash and inner space become
  // %26, %3D, %2F and %20; the dots stay; and the two UTF-8 bytes of the accented letter become
  // %C3%A9. Without the encoding, "&b=c" would read as a parameter of its own.
  EXPECT_EQ(fake.requests()[0].target,
            kDecisions + "?workspace_id=" + std::string(kWs) +
                "&project_id=" + std::string(kProject) +
                "&query=a%26b%3Dc%2F..%20d%C3%A9&status=all&limit=25&format=envelope");
}

TEST_F(DecisionReferenceTest, AmbiguityListsFiveOfTheEightKept) {
  json items = json::array();
  for (int i = 0; i < 12; ++i) {
    // Room for the 36 characters of a UUID and the closing zero. The index is padded to eight
    // digits, so each id is distinct and well formed: 7 starts the id with 00000007.
    char id[37];
    std::snprintf(id, sizeof id, "%08d-1111-4222-8333-444444444444", i);
    items.push_back({{"id", id}, {"title", "billing rule " + std::to_string(i)}});
  }
  fake.route("GET", kDecisions, replies::json(json{{"items", items}}.dump()));
  auto found =
      tools::resolve_decision_reference("billing rule", make_client(), std::nullopt, std::nullopt);
  ASSERT_FALSE(found.ok());
  const std::string text = types::to_string(found.error());
  EXPECT_NE(text.find("\n5. **"), std::string::npos) << text;
  EXPECT_EQ(text.find("\n6. **"), std::string::npos) << text;
}

class CreateDecisionTest : public NodeToolsTest {
 protected:
  static CreateDecisionInput minimal() {
    CreateDecisionInput in;
    in.title = "Use Postgres";
    in.content = "We store state in Postgres";
    return in;
  }
};

TEST_F(CreateDecisionTest, RefusalsSendNothing) {
  struct Case {
    const char* name;
    CreateDecisionInput input;
    bool default_workspace;
    std::string message;
  };
  CreateDecisionInput blank_title = minimal();
  blank_title.title = "   ";
  CreateDecisionInput no_content = minimal();
  no_content.content = "  ";
  no_content.rationale = "\t";
  CreateDecisionInput both = no_content;
  both.title = "";
  // Blank means whitespace only, tabs included, and a rationale can stand in for content, so both
  // have to be blank for that refusal. In the last row the input is valid, but neither it nor the
  // services name a workspace.
  const Case cases[] = {
      {"blank title", blank_title, true, "title is required"},
      {"blank content and rationale", no_content, true, "content (or rationale) is required"},
      {"title checked first", both, true, "title is required"},
      {"no workspace anywhere", minimal(), false,
       "workspace_id is required to create a decision. Run init first."},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto made = tools::memory_create_decision(k.input, services(k.default_workspace));
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(types::to_string(made.error()), "Validation error: " + k.message);
  }
  EXPECT_EQ(fake.request_count(), 0u);
}

// The first request is compared as raw text, which works because nlohmann keeps object keys
// sorted; that also pins how numbers are written (1.0). The second is compared as JSON, where a
// missing key fails just as an extra one does.
TEST_F(CreateDecisionTest, BodyCarriesAllTwelveMembers) {
  fake.route("POST", kDecisions, replies::json(R"({"id":"d1"})", 201));
  CreateDecisionInput in;
  in.title = "  Cache layer  ";
  // With blank content the rationale takes its place, trimmed to "latency matters"; the rationale
  // member itself keeps its spaces.
  in.content = "   ";
  in.rationale = "  latency matters ";
  // Five entries go in and three come out: the blank string and the number are dropped, the padded
  // "Redis" is trimmed and wrapped as an option object, and objects pass unchanged, even an empty
  // one.
  in.alternatives = std::vector<types::JsonValue>{
      json(""), json(3), json("  Redis "),
      json{{"option", "SQLite"}, {"rejected_reason", "no concurrency"}}, json::object()};
  // Trimming differs by member: title, scope and the superseded id lose their outer spaces, while
  // category and tags are sent as given.
  in.scope = " backend ";
  in.confidence = 1.0;
  in.supersedes = " " + std::string(kIdB) + " ";
  in.category = " infra ";
  in.tags = std::vector<std::string>{"a", " b"};
  in.session_id = "s-1";
  in.project_id = std::string(kProject);
  auto made = tools::memory_create_decision(in, services());
  ASSERT_TRUE(made.ok()) << types::to_string(made.error());
  // A UUID reference needs no listing.
  ASSERT_EQ(traffic(), std::vector<std::string>{"POST " + kDecisions});
  EXPECT_EQ(
      tool_requests()[0].body,
      R"({"alternatives":[{"option":"Redis"},{"option":"SQLite","rejected_reason":"no concurrency"},{}],)"
      R"("category":" infra ","confidence":1.0,"content":"latency matters",)"
      R"("project_id":")" +
          std::string(kProject) +
          R"(","rationale":"  latency matters ","scope":"backend","session_id":"s-1",)"
          R"("supersedes":")" +
          std::string(kIdB) + R"(","tags":["a"," b"],"title":"Cache layer","workspace_id":")" +
          std::string(kWs) + R"("})");

  // Nothing optional given: nulls, and the scope's workspace without the
  // configured project.
  fake.clear_requests();
  CreateDecisionInput bare = minimal();
  // Neither entry is usable, and a list with nothing left is sent as null, not as an empty array.
  bare.alternatives = std::vector<types::JsonValue>{json(nullptr), json(" ")};
  bare.scope = "  ";
  bare.supersedes = "  ";
  // JSON has no NaN, so such a confidence goes out as null.
  bare.confidence = std::nan("");
  ASSERT_TRUE(tools::memory_create_decision(bare, services()).ok());
  EXPECT_EQ(body_of(0), (json{{"workspace_id", kWs},
                              {"project_id", nullptr},
                              {"title", "Use Postgres"},
                              {"content", "We store state in Postgres"},
                              {"rationale", nullptr},
                              {"alternatives", nullptr},
                              {"scope", nullptr},
                              {"confidence", nullptr},
                              {"supersedes", nullptr},
                              {"category", nullptr},
                              {"tags", nullptr},
                              {"session_id", nullptr}}));
}

// The text names node and event ids where the reply has them, and adds the duplicate remark when
// deduplicated is true. An id that isn't a string, such as 7, reads as unknown; so does a reply
// that is not an object, and the decision still counts as recorded.
TEST_F(CreateDecisionTest, ReplyTexts) {
  struct Case {
    std::string answer;
    std::string text;
  };
  const Case cases[] = {
      {R"({"id":"d1","node_id":"n1","deduplicated":true})",
       "Decision recorded: Use Postgres (id: d1, node_id: n1) \u2014 deduplicated against an "
       "existing decision.\nProgress: completed."},
      {R"({"id":"d1","event_id":"e1","deduplicated":false})",
       "Decision recorded: Use Postgres (id: d1, event_id: e1).\nProgress: completed."},
      {R"({"id":7,"node_id":"n1","event_id":"e1"})",
       "Decision recorded: Use Postgres (id: unknown, node_id: n1, event_id: e1).\nProgress: "
       "completed."},
      {R"("stored")", "Decision recorded: Use Postgres (id: unknown).\nProgress: completed."},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.answer);
    fake.route("POST", kDecisions, replies::json(k.answer));
    auto made = tools::memory_create_decision(minimal(), services());
    ASSERT_TRUE(made.ok()) << types::to_string(made.error());
    EXPECT_EQ(text_of(*made), k.text);
    const json structured = structured_of(*made);
    // An object reply gains an operation_status member. A bare string has nowhere to put one, so
    // it is wrapped as value and no status is added.
    if (json::parse(k.answer).is_object()) {
      EXPECT_EQ(structured["operation_status"],
                (json{{"operation", "create_decision"}, {"state", "completed"}}));
    } else {
      EXPECT_EQ(structured, (json{{"value", "stored"}}));
    }
  }
}

// A decision is not created with an unresolved predecessor: for "kafka" the traffic is the single
// lookup, and no POST follows. For "use mysql" the lookup comes first and the POST second, which
// is why the body is read at index 1.
TEST_F(CreateDecisionTest, SupersedesByTitleMustResolve) {
  fake.route("GET", kDecisions, replies::json(decisions_listing({{"Use MySQL", kIdA}})));
  fake.route("POST", kDecisions, replies::json(R"({"id":"d1"})"));
  CreateDecisionInput in = minimal();
  in.supersedes = "kafka";
  auto made = tools::memory_create_decision(in, services());
  ASSERT_FALSE(made.ok());
  EXPECT_NE(types::to_string(made.error()).find("No decisions match \"kafka\""), std::string::npos);
  EXPECT_EQ(traffic().size(), 1u);

  fake.clear_requests();
  in.supersedes = "use mysql";
  ASSERT_TRUE(tools::memory_create_decision(in, services()).ok());
  ASSERT_EQ(traffic().size(), 2u);
  EXPECT_EQ(body_of(1)["supersedes"], kIdA);
}

TEST_F(CreateDecisionTest, CachesAreSweptOnlyAfterARecordedDecision) {
  const auto svc = services();
  const auto run = [&] {
    return client::with_request_credential(client::RequestAuth::local_process(), [&] {
      return tools::memory_create_decision(minimal(), svc);
    });
  };
  fake.route("POST", kDecisions, replies::error(500, "boom"));
  // This entry must outlive the failed call, since nothing was recorded, and be gone after the
  // successful one, or later searches could be answered without the new decision. Both calls use
  // the same svc, so the seeding and the sweep meet in one cache.
  std::string key = seed_memory_search(svc.client);
  auto failed = run();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), types::ClientErrorKind::Http);
  EXPECT_TRUE(client::response_cache_get(svc.client.cache(), key).has_value());

  fake.route("POST", kDecisions, replies::json(R"({"id":"d1"})"));
  ASSERT_TRUE(run().ok());
  EXPECT_FALSE(client::response_cache_get(svc.client.cache(), key).has_value());
}

// The typed endpoint answers 404, so the same decision is stored through the events endpoint, and
// the caller still gets an ok result. The detour is told by a [PARTIAL] line in the text and by
// fallback and degraded in the structured content.
TEST_F(CreateDecisionTest, MissingEndpointStoresAMemoryEvent) {
  fake.route("POST", kDecisions, replies::error(404, "Not Found"));
  fake.route("POST", "/api/v1/memory/events", replies::json(R"({"id":"ev-1"})"));
  CreateDecisionInput in = minimal();
  in.rationale = " speed ";
  // Each entry hits another rendering case: a plain string, an option with a reason, an object
  // with no option, and a blank reason. In the event's content they become "Redis", "SQLite" with
  // its rejection, "(unnamed)" and plain "Files".
  in.alternatives = std::vector<types::JsonValue>{
      json(" Redis "), json{{"option", "SQLite"}, {"rejected_reason", "no concurrency"}},
      json::object(), json{{"option", "Files"}, {"rejected_reason", "  "}}};
  in.scope = " api ";
  in.confidence = 0.85;
  in.category = "infra";
  in.tags = std::vector<std::string>{"db"};
  in.session_id = "s-9";
  auto made = tools::memory_create_decision(in, services());
  ASSERT_TRUE(made.ok()) << types::to_string(made.error());
  EXPECT_EQ(text_of(*made),
            "Decision recorded as a memory event: Use Postgres (ID: ev-1).\n[PARTIAL] typed "
            "decision endpoint unavailable (404 on POST /memory/decisions); stored via "
            "/memory/events with the structured fields in provenance.\nProgress: completed.");
  // Both id and event_id repeat the id of the stored event; node_id is null, as the events reply
  // names no node. The reply itself is kept under raw.
  EXPECT_EQ(
      structured_of(*made),
      (json{{"id", "ev-1"},
            {"event_id", "ev-1"},
            {"node_id", nullptr},
            {"deduplicated", false},
            {"fallback", "memory_events"},
            {"degraded", json::array({{{"source", "decisions_create"},
                                       {"detail",
                                        "POST /memory/decisions returned 404; decision stored as a "
                                        "memory event"}}})},
            {"raw", {{"id", "ev-1"}}},
            {"operation_status", {{"operation", "create_decision"}, {"state", "completed"}}}}));
  ASSERT_EQ(traffic(),
            (std::vector<std::string>{"POST " + kDecisions, "POST /api/v1/memory/events"}));
  const json event = body_of(1);
  EXPECT_EQ(event["title"], "Use Postgres");
  EXPECT_EQ(event["event_type"], "decision");
  EXPECT_EQ(event["session_id"], "s-9");
  EXPECT_EQ(event["tags"], json::array({"db"}));
  // The content is for reading: the decision's own fields are folded in as Markdown with trimmed
  // values. Provenance, checked next, holds them as data, where the rationale keeps its spaces and
  // the blank rejected_reason stays.
  EXPECT_EQ(event["content"],
            "We store state in Postgres\n\n### Rationale\nspeed\n\n### Alternatives considered\n"
            "- Redis\n- SQLite \u2014 rejected: no concurrency\n- (unnamed)\n- Files\n\n"
            "**Scope:** api\n**Confidence:** 0.85");
  EXPECT_EQ(event["provenance"],
            (json{{"source", "create_decision_fallback"},
                  {"structured",
                   {{"rationale", " speed "},
                    {"alternatives",
                     json::array({{{"option", "Redis"}},
                                  {{"option", "SQLite"}, {"rejected_reason", "no concurrency"}},
                                  json::object(),
                                  {{"option", "Files"}, {"rejected_reason", "  "}}})},
                    {"scope", "api"},
                    {"confidence", 0.85},
                    {"supersedes", nullptr},
                    {"category", "infra"}}}}));

  // A whole-number confidence reads without a fraction.
  in.confidence = 1.0;
  in.alternatives.reset();
  fake.clear_requests();
  // The earlier 404 is not remembered: this call asks the typed endpoint again, so the event is
  // once more the second request. With no alternatives the heading goes too, rather than standing
  // over an empty list.
  ASSERT_TRUE(tools::memory_create_decision(in, services()).ok());
  const std::string content = body_of(1)["content"];
  EXPECT_TRUE(content.ends_with("\n\n**Scope:** api\n**Confidence:** 1")) << content;
  EXPECT_EQ(content.find("Alternatives"), std::string::npos);
}

// A 409 is not taken as a missing endpoint, so no event is stored: the single request and the Http
// error with its status show that the failure reaches the caller as it is.
TEST_F(CreateDecisionTest, OtherFailuresPassThrough) {
  fake.route("POST", kDecisions, replies::error(409, "conflict"));
  auto made = tools::memory_create_decision(minimal(), services());
  ASSERT_FALSE(made.ok());
  ASSERT_NE(made.error().get<types::ClientError::Http>(), nullptr);
  EXPECT_EQ(made.error().get<types::ClientError::Http>()->status, 409);
  EXPECT_EQ(fake.request_count(), 1u);
}

class DecisionActionTest : public NodeToolsTest {
 protected:
  std::string actions_path(std::string_view id = kIdA) const {
    return kDecisions + "/" + std::string(id) + "/actions";
  }
  // The decision is given as a UUID, so no lookup is made for it, and the action is request 0
  // unless a test names something by title.
  static DecisionActionInput action(std::string word) {
    DecisionActionInput in;
    in.decision_id = std::string(kIdA);
    in.decision_action = std::move(word);
    return in;
  }
};

// The word is matched as a whole, so "verify!" fails. The zero count shows that neither a lookup
// nor an action went out.
TEST_F(DecisionActionTest, WordIsCheckedBeforeAnything) {
  const std::string list = "supersede, dispute, verify, invalidate, choose_successor";
  for (const std::string word : {"retire", "", "verify!"}) {
    auto done = tools::memory_apply_decision_action(action(word), services());
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(types::to_string(done.error()),
              "Validation error: Invalid decision_action '" + word + "'. Use one of: " + list);
  }
  EXPECT_EQ(fake.request_count(), 0u);
  // Two checks share the work: this one refuses an absent word but lets an empty one through, and
  // the empty one is then refused as invalid by the action itself, as in the loop above.
  auto absent = tools::require_decision_action(std::nullopt);
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(types::to_string(absent.error()),
            "Validation error: decision_action is required (one of: " + list + ")");
  EXPECT_TRUE(tools::require_decision_action(std::string()).ok());
}

TEST_F(DecisionActionTest, TypedActionBodyAndReply) {
  // The status is read from the nested metadata and trimmed for the text, and the degraded entry
  // turns into a [PARTIAL] line made of its source and detail.
  fake.route("POST", actions_path(),
             replies::json(R"({"applied":true,"decision":{"title":"Use Postgres",)"
                           R"("metadata":{"status":" superseded "}},)"
                           R"("degraded":[{"source":"graph","detail":"late"}]})"));
  // The word is trimmed and lower-cased before it is sent and shown; the reason goes out with its
  // spaces.
  DecisionActionInput in = action(" Supersede ");
  in.successor_id = std::string(kIdB);
  in.reason = " faster ";
  const auto svc = services();
  const std::string key = seed_memory_search(svc.client);
  auto done = client::with_request_credential(client::RequestAuth::local_process(), [&] {
    return tools::memory_apply_decision_action(in, svc);
  });
  ASSERT_TRUE(done.ok()) << types::to_string(done.error());
  EXPECT_EQ(traffic(), std::vector<std::string>{"POST " + actions_path()});
  EXPECT_EQ(fake.requests()[0].body,
            R"({"action":"supersede","reason":" faster ","successor_id":")" + std::string(kIdB) +
                R"(","title":null})");
  EXPECT_EQ(
      text_of(*done),
      "[DECISION_ACTION] supersede applied=true \u2014 Use Postgres (id=" + std::string(kIdA) +
          ") status=superseded\n   successor=" + std::string(kIdB) + "\n[PARTIAL] graph: late\n");
  EXPECT_EQ(structured_of(*done)["applied"], true);
  EXPECT_FALSE(client::response_cache_get(svc.client.cache(), key).has_value());
}

// A boolean applied is shown as true or false, so the string "yes" reads unknown. With no decision
// record, the id takes the place of the title and the status is unknown as well.
TEST_F(DecisionActionTest, ReplyWithoutDecisionRecord) {
  fake.route("POST", actions_path(), replies::json(R"({"applied":"yes"})"));
  auto done = tools::memory_apply_decision_action(action("verify"), services());
  ASSERT_TRUE(done.ok()) << types::to_string(done.error());
  EXPECT_EQ(text_of(*done), "[DECISION_ACTION] verify applied=unknown \u2014 " + std::string(kIdA) +
                                " (id=" + std::string(kIdA) + ") status=unknown\n");
}

TEST_F(DecisionActionTest, SuccessorRules) {
  fake.route("POST", actions_path(), replies::json(R"({"applied":true})"));
  fake.route("GET", kDecisions,
             replies::json(decisions_listing({{"Use Postgres", kIdA}, {"Use SQLite", kIdB}})));
  // choose_successor with neither: refused after the decision lookup.
  DecisionActionInput by_title = action("choose_successor");
  // Naming the decision by title makes the lookup visible in the traffic; the lone GET also proves
  // that no action was sent.
  by_title.decision_id = "use postgres";
  auto refused = tools::memory_apply_decision_action(by_title, services());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(types::to_string(refused.error()),
            "Validation error: successor_id (or title for a new successor) is required for "
            "decision_action=\"choose_successor\"");
  ASSERT_EQ(traffic().size(), 1u);
  EXPECT_TRUE(traffic()[0].starts_with("GET " + kDecisions + "?"));

  // A blank successor with a title: sent with a null successor.
  fake.clear_requests();
  DecisionActionInput titled = action("choose_successor");
  // Whitespace counts as no successor. That is accepted here since the title can name a new one,
  // and the title is sent with its spaces.
  titled.successor_id = "  ";
  titled.title = " Next ";
  ASSERT_TRUE(tools::memory_apply_decision_action(titled, services()).ok());
  EXPECT_EQ(body_of(0), (json{{"action", "choose_successor"},
                              {"successor_id", nullptr},
                              {"reason", nullptr},
                              {"title", " Next "}}));

  // dispute with a successor named by title resolves it and shows it.
  fake.clear_requests();
  DecisionActionInput disputed = action("dispute");
  // A successor goes through the same lookup as a decision, so the GET is request 0 and the action
  // request 1. The decision itself is a UUID and adds no request.
  disputed.successor_id = "Use SQLite";
  auto done = tools::memory_apply_decision_action(disputed, services());
  ASSERT_TRUE(done.ok()) << types::to_string(done.error());
  EXPECT_EQ(body_of(1)["successor_id"], kIdB);
  EXPECT_NE(text_of(*done).find("   successor=" + std::string(kIdB) + "\n"), std::string::npos);
}

// "postgres" is only part of the title, so the reply says which decision was meant: the note comes
// before the action's own text. A reply of applied=false is still an ok result.
TEST_F(DecisionActionTest, DecisionNamedByTitleStartsWithTheNote) {
  fake.route("GET", kDecisions,
             replies::json(decisions_listing({{"Use Postgres for state", kIdA}})));
  fake.route("POST", actions_path(), replies::json(R"({"applied":false})"));
  DecisionActionInput in = action("invalidate");
  in.decision_id = "postgres";
  auto done = tools::memory_apply_decision_action(in, services());
  ASSERT_TRUE(done.ok()) << types::to_string(done.error());
  EXPECT_TRUE(text_of(*done).starts_with(
      "Resolved decision \"postgres\" to **Use Postgres for state** (id: " + std::string(kIdA) +
      ").\n[DECISION_ACTION] invalidate applied=false"))
      << text_of(*done);
}

// Supersede with a successor id is the one action with a fallback: on a 404 it writes the link
// between the two decisions and reports ok, with a [PARTIAL] text saying that status and freshness
// were not updated. The other actions are refused with an error.
TEST_F(DecisionActionTest, MissingTypedEndpoint) {
  fake.route("POST", actions_path(), replies::error(404, "Not Found"));
  const std::string link = "/api/v1/memory/nodes/" + std::string(kIdA) + "/supersede";
  fake.route("POST", link, replies::json(R"({"ok":true})"));

  DecisionActionInput in = action("supersede");
  in.successor_id = std::string(kIdB);
  auto done = tools::memory_apply_decision_action(in, services());
  ASSERT_TRUE(done.ok()) << types::to_string(done.error());
  EXPECT_EQ(traffic(), (std::vector<std::string>{"POST " + actions_path(), "POST " + link}));
  EXPECT_EQ(fake.requests()[1].body, R"({"superseded_by":")" + std::string(kIdB) + R"("})");
  const std::string a(kIdA), b(kIdB);
  EXPECT_EQ(text_of(*done), "[DECISION_ACTION] supersede applied via /memory/nodes/" + a +
                                "/supersede \u2014 " + a + " \u2192 " + b +
                                "\n[PARTIAL] typed decision actions unavailable (404 on POST "
                                "/memory/decisions/" +
                                a +
                                "/actions); only the supersede link was written, "
                                "status/freshness were not updated.");
  EXPECT_EQ(structured_of(*done),
            (json{{"applied", true},
                  {"action", "supersede"},
                  {"decision_id", a},
                  {"successor_id", b},
                  {"fallback", "memory_nodes_supersede"},
                  {"degraded", json::array({{{"source", "decision_actions"},
                                             {"detail",
                                              "POST /memory/decisions/:id/actions returned 404; "
                                              "used /memory/nodes/:id/supersede"}}})},
                  {"raw", {{"ok", true}}}}));

  struct Case {
    const char* word;
    std::optional<std::string> title;
  };
  // Here "supersede" has a title but no successor id: the link needs an existing id, so this form
  // has no fallback either. "choose_successor" carries a title to get past the successor rule and
  // reach the 404.
  for (const Case& k : {Case{"supersede", " New one "}, Case{"verify", {}}, Case{"dispute", {}},
                        Case{"invalidate", {}}, Case{"choose_successor", "x"}}) {
    SCOPED_TRACE(k.word);
    fake.clear_requests();
    DecisionActionInput other = action(k.word);
    other.title = k.title;
    auto refused = tools::memory_apply_decision_action(other, services());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(types::to_string(refused.error()),
              "Validation error: decision_action \"" + std::string(k.word) +
                  "\" needs the typed decisions endpoint (POST /memory/decisions/" + a +
                  "/actions), which this server does not expose (404). No fallback exists for "
                  "this action; nothing was changed.");
    EXPECT_EQ(traffic(), std::vector<std::string>{"POST " + actions_path()});
  }
}

}  // namespace
}  // namespace qx::testing::memory_nodes
