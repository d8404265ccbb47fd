// The knowledge tools (`capsule`, `answer`, `qa`, the graph tools, `entity`) over
// stdio against the in-process fake, which answers every route at once from
// replies made beforehand. One
// server takes every case in turn, round after round, so the floors (`help`
// and a 30 KB `memory` `list_tasks`) are measured beside the cases they
// bound. A case's figure is the median of its local share: the round trip
// less the fake's time serving it (see stdio_cases.hpp).
//
// Counters: each case's median in milliseconds, and for each bounded case
// its ratio to the bound's base (1.0 = the base itself).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "fake-service/project_store.hpp"
#include "fake-service/tool_domain_routes.hpp"
#include "stdio_cases.hpp"
#include "stdio_server_child.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using qx::testing::FakeService;
using qx::testing::RecordedRequest;
using qx::testing::Reply;
namespace replies = qx::testing::replies;
using Server = qx::bench::StdioServer;

// These two ids appear both in the records given to the fake and in the arguments of the calls.
// The two sides must stay equal, or the scope check would not find the workspace or project a call
// names.
constexpr const char* kKnowWorkspace = "5b0c7a0e-2f43-4c1d-9a51-0d6f1e2a3b41";
constexpr const char* kKnowGraphProject = "5b0c7a0e-2f43-4c1d-9a51-0d6f1e2a3b42";
// An odd number of rounds has a single middle value, so a median over them is a time that was
// really measured and not the mean of two.
constexpr int kKnowRounds = 41;

// A capsule whose sections hold `sections` entries of about 600 bytes each.
Json know_capsule(const std::string& id, int sections) {
  // Starts as an empty array and not as a null value, so a capsule of no sections would still be
  // written with [] in that place.
  Json list = Json::array();
  for (int i = 0; i < sections; ++i) {
    // The summary is 36 characters of words and 520 of filling, which dominates the entry. Six
    // sections therefore give the reply of about 4 KB and fifty the one of over 30 KB that the
    // case names speak of.
    list.push_back({{"id", "decisions_" + std::to_string(i)},
                    {"title", "Decisions " + std::to_string(i)},
                    {"summary", "Why the parser keeps its own arena: " + std::string(520, 's')},
                    {"item_count", 12},
                    {"stale_count", 0}});
  }
  return Json{{"schema_version", "1"},
              {"capsule_id", id},
              {"name", "Parser rewrite handoff"},
              {"sections", list}};
}

// The acknowledgement for the share call; its capsule_id has to name the capsule whose share route
// it is installed on.
Json know_share() {
  return Json{{"id", "5f1d7c2e-8a4b-4c3d-9e6f-0a1b2c3d4e5f"},
              {"capsule_id", "cap_small"},
              {"token_prefix", "zelth_ab"},
              {"share_url", "https://share.example.invalid/c/zelth_abcdef"},
              {"audience", "team"},
              {"use_count", 0},
              {"single_use", false},
              {"unlock_key_active", false},
              {"warnings", Json::array()}};
}

// A related-nodes reply of `n` nodes, and a dependencies reply of `n`
// dependencies (about 120 bytes each) with a tenth as many dependents.
Json know_graph_related(int n) {
  Json nodes = Json::array();
  for (int i = 0; i < n; ++i) {
    nodes.push_back({{"id", "node-" + std::to_string(i)},
                     {"name", "parse_section_" + std::to_string(i)},
                     {"kind", "function"},
                     {"path", "src/parser/section_" + std::to_string(i) + ".rs"}});
  }
  return Json{{"nodes", nodes}, {"edges", Json::array({{{"from", 0}, {"to", 1}}})}};
}
// The number of dependents uses integer division: 2,000 dependencies come with 200 dependents, and
// fewer than ten come with an empty list.
Json know_graph_dependencies(int n) {
  Json deps = Json::array();
  for (int i = 0; i < n; ++i) {
    deps.push_back({{"node", {{"name", "module_" + std::to_string(i)},
                              {"type", "module"},
                              {"path", "src/core/module_" + std::to_string(i) + ".rs"}}},
                    {"relation", "imports"}});
  }
  Json reverse = Json::array();
  for (int i = 0; i < n / 10; ++i) reverse.push_back({{"id", i}});
  return Json{{"dependencies", deps}, {"reverse_dependencies", reverse}};
}

// A ticket list of 100 records of about 300 bytes each (~30 KB); record i
// is titled "Ticket {i} ...", and one of them carries the lookup title.
constexpr const char* kKnowTicket = "7c1e2a3b-4d5e-4f60-8a7b-0c1d2e3f4a5b";
// The lookup case sends this title in lower case, so finding the ticket depends on a comparison
// that ignores case. Changing the words here means changing them in that case too.
constexpr const char* kKnowTicketTitle = "Parser arena rewrite";

// Number 7 becomes an id ending in 000000000007. The result is 36 characters, which fits the
// buffer with its closing null. These ids cannot equal kKnowTicket, whose last group contains
// letters.
std::string know_ticket_id(int i) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "7c1e2a3b-4d5e-4f60-8a7b-%012d", i);
  return buf;
}

// Used for the records in the list and for the single ticket served by id, so the ticket found by
// lookup and the one fetched directly have the same fields.
Json know_ticket(const std::string& id, const std::string& title) {
  return Json{{"id", id},
              {"title", title},
              {"kind", "task"},
              {"status", "open"},
              {"priority", "P2"},
              {"workspace_id", kKnowWorkspace},
              {"description", "Keeps the parser's allocations in one arena: " + std::string(20, 'd')},
              {"created_at", "2026-01-01T00:00:00Z"}};
}

// The ticket to be found sits at position 57, away from both ends, so it is not simply the first
// record seen. The other titles, such as "Ticket 12 of the parser backlog", share a word with the
// lookup but never match it whole. The list is returned as text because the route serves it as it
// is and its size is printed later.
std::string know_ticket_list() {
  Json items = Json::array();
  for (int i = 0; i < 100; ++i) {
    items.push_back(i == 57 ? know_ticket(kKnowTicket, kKnowTicketTitle)
                            : know_ticket(know_ticket_id(i), "Ticket " + std::to_string(i) +
                                                                 " of the parser backlog"));
  }
  return Json{{"items", items}, {"total", 100}}.dump();
}

// A cycle report of about 30 KB: 230 cycles of four modules each.
Json know_graph_cycles() {
  // A path such as src/module_100/part_0.rs is 24 characters, so a cycle of four takes about 130
  // bytes and 230 of them about 30 KB. The total_count below is a literal and has to follow the
  // loop bound.
  Json cycles = Json::array();
  for (int i = 0; i < 230; ++i) {
    Json cycle = Json::array();
    for (int m = 0; m < 4; ++m) {
      cycle.push_back("src/module_" + std::to_string(i) + "/part_" + std::to_string(m) + ".rs");
    }
    cycles.push_back({{"modules", cycle}, {"length", 4}});
  }
  return Json{{"cycles", cycles}, {"total_count", 230}};
}

// The arguments the project-wide graph calls have in common. They name the project registered with
// the fake, and a caller may add fields to the returned object, as the cycles case does with its
// limit.
Json know_graph(std::string action) {
  return Json{{"action", std::move(action)},
              {"workspace_id", kKnowWorkspace},
              {"project_id", kKnowGraphProject}};
}

// The entry with index 0 carries this id, so the get_kb case asks for an item that the list_kb
// page also contains.
constexpr const char* kKnowQaItem = "7c1d2e3f-4a5b-4c6d-8e7f-901a2b3c4d5e";
constexpr const char* kKnowQaAnswer = "8d2e3f4a-5b6c-4d7e-9f80-a1b2c3d4e5f6";

// A KB item as the service stores it.
Json know_qa_item(int i) {
  // Index 0 gets the fixed id, and the others a number padded to twelve digits, so index 7 ends in
  // 000000000007. The padding is computed from the number's length, which for an int stays below
  // twelve.
  return Json{{"id", i == 0 ? std::string(kKnowQaItem) : "7c1d2e3f-4a5b-4c6d-8e7f-" + std::string(12 - std::to_string(i).size(), '0') + std::to_string(i)},
              {"workspace_id", kKnowWorkspace},
              {"project_id", nullptr},
              {"title", "Deploy freeze " + std::to_string(i)},
              {"content", "No deploys on Friday afternoons; roll back first, then page the owner."},
              {"kind", "runbook"},
              {"tags", {"ops", "deploy"}},
              {"created_by", "9e3f4a5b-6c7d-4e8f-a091-b2c3d4e5f607"},
              {"created_at", "2026-01-01T09:30:00Z"},
              {"updated_at", "2026-01-02T09:30:00.120Z"}};
}

// A page of `count` prior questions, each with one answer of about 600 bytes.
Json know_qa_search_page(int count) {
  Json items = Json::array();
  for (int i = 0; i < count; ++i) {
    // The number goes into the session, the question text and the padded question id. The answer
    // repeats that question id, which keeps each pair linked, while all the answers share one
    // fixed answer id.
    const std::string n = std::to_string(i);
    items.push_back({{"question",
                      {{"id", "1a2b3c4d-5e6f-4a7b-8c9d-" + std::string(12 - n.size(), '0') + n},
                       {"workspace_id", kKnowWorkspace},
                       {"session_id", "sess-" + n},
                       {"question_text", "Why does the parser keep its own arena? (" + n + ")"},
                       {"created_at", "2026-01-01T09:30:00.005Z"}}},
                     {"answers",
                      {{{"id", kKnowQaAnswer},
                        {"question_id", "1a2b3c4d-5e6f-4a7b-8c9d-" + std::string(12 - n.size(), '0') + n},
                        {"workspace_id", kKnowWorkspace},
                        {"answer_text", "Because allocation dominated parse time: " + std::string(560, 'a')},
                        {"model_name", "fake-qa"},
                        {"confidence", 0.87},
                        {"feedback_score", 1},
                        {"created_at", "2026-01-01T09:30:01Z"}}}}});
  }
  // The total follows the count passed in, while the page size stays at 20, so a count above 20
  // would describe a page larger than it claims to be.
  return Json{{"items", items}, {"total", count}, {"page", 1}, {"per_page", 20}};
}

Json know_qa_kb_page(int count) {
  Json items = Json::array();
  // Counting from 0 puts the item with the fixed id first on the page.
  for (int i = 0; i < count; ++i) items.push_back(know_qa_item(i));
  return Json{{"items", items}, {"total", count}, {"page", 1}, {"per_page", 20}};
}

// Holds what the server under test needs around it: a home directory of its own, the fake service
// and the reply bodies. Two of the handlers installed below capture this object's address, so it
// must stay where it was constructed and must not be copied or moved while the fake is in use.
struct KnowBench {
  KnowBench() {
    // mkdtemp replaces the six X characters in place and creates the directory under the resulting
    // name. It therefore needs a writable string that ends in them, which is why the path is
    // copied into a local variable first.
    std::string pattern = (fs::temp_directory_path() / "qx-knowledge-bench-XXXXXX").string();
    home = ::mkdtemp(pattern.data());
    // The scope resolver checks the session's workspace and the graph's
    // project against the service's records.
    const auto projects = qx::testing::ProjectStore::install(fake);
    // The workspace goes in before the project that refers to it.
    projects->add_workspace("bench", kKnowWorkspace);
    projects->add_project("graph", std::string(kKnowWorkspace), std::nullopt, kKnowGraphProject);
    // The answer and account routes first; the routes below win.
    qx::testing::install_tool_domain_routes(fake);
    // The first call's automatic init binds the session, as the service's
    // answer does; a refused init would be tried again before every call.
    fake.route("POST", "/api/v1/session/init",
               replies::json(Json{{"workspace_id", kKnowWorkspace}}.dump()));
    // The reply for the list_tasks floor comes from the shared helper and is made once here, so
    // serving it costs the fake no building.
    fake.route("GET", "/api/v1/tasks", replies::json(qx::bench::list_tasks_floor_listing()));
    // Two capsules of the same shape and different length: the first serves the get and share
    // cases and the second the open case.
    fake.route("GET", "/api/v1/capsules/cap_small", replies::json(know_capsule("cap_small", 6).dump()));
    fake.route("GET", "/api/v1/capsules/cap_large",
               replies::json(know_capsule("cap_large", 50).dump()));
    fake.route("POST", "/api/v1/capsules/cap_small/share", replies::json(know_share().dump()));
    // Kept as a member because its size is printed after the run; the lookup case and the list
    // case both receive this same text.
    ticket_list = know_ticket_list();
    fake.route("GET", "/api/v1/tickets", replies::json(ticket_list));
    // The same id and title as the record at position 57 of the list, so fetching by id and
    // finding by title lead to one ticket.
    fake.route("GET", std::string("/api/v1/tickets/") + kKnowTicket,
               replies::json(know_ticket(kKnowTicket, kKnowTicketTitle).dump()));
    // The answers are made for the same request id that the receipt and feedback cases send.
    const std::string request_id(qx::testing::kFakeAnswerRequestId);
    // 58 items and 58 citations with a text of 3,000 characters give the reply the case name calls
    // 30 KB. The real size is printed after the run, so a change to these numbers can be checked
    // there.
    answer_30kb = qx::testing::fake_completed_answer(request_id, std::string(3000, 'a'), 58, 58);
    // The ceiling: 100 items, 250 citations and a text of about 8,192 tokens.
    answer_ceiling =
        qx::testing::fake_completed_answer(request_id, std::string(32000, 'a'), 100, 250);
    answer_small = qx::testing::fake_completed_answer(request_id, "Stored answer", 3, 3);
    fake.route("POST", "/api/v1/answers", [this](const RecordedRequest& r) {
      // Parsing with exceptions turned off turns a malformed body into a value that is no object.
      // The question is then empty, and the handler still answers with the 30 KB reply.
      const Json body = Json::parse(r.body, nullptr, false);
      const std::string question = body.is_object() ? body.value("question", "") : "";
      // The first word of the question picks the reply: "ceiling 3" gets the ceiling answer and
      // "What shipped 3" the 30 KB one. The wording of the two answer cases is therefore part of
      // this fixture.
      return replies::json(question.starts_with("ceiling") ? answer_ceiling : answer_30kb);
    });
    // The last path segment is a parameter, so the same small answer comes back for any receipt
    // id.
    fake.route("GET", "/api/v1/answers/receipts/:id", replies::json(answer_small));
    // The acknowledgement echoes what was judged, as the service's does.
    fake.route("POST", "/api/v1/answers/feedback", [this](const RecordedRequest& r) {
      const Json body = Json::parse(r.body, nullptr, false);
      // The key is looked for before it is read, because indexing a constant object with a missing
      // key is undefined behaviour. A field the call left out, or a body that is no object, comes
      // back as null in the acknowledgement.
      auto echoed = [&body](const char* key) {
        return body.is_object() && body.contains(key) ? body[key] : Json();
      };
      const Json ack = {{"schema_version", echoed("schema_version")},
                        {"feedback_id", echoed("feedback_id")},
                        {"request_id", echoed("request_id")},
                        {"target", echoed("target")},
                        {"signal", echoed("signal")},
                        {"status", "accepted"},
                        {"effect", "recorded_only"},
                        {"recorded_at", "2026-01-01T00:00:00Z"}};
      return replies::json(ack.dump());
    });
    fake.route("POST", "/api/v1/graph/knowledge/related",
               replies::json(know_graph_related(12).dump()));
    fake.route("POST", "/api/v1/graph/dependencies",
               replies::json(know_graph_dependencies(2000).dump()));
    // The last segment matches any project id, here and in the cycles route below, so the reply
    // does not depend on which project the call names.
    fake.route("POST", "/api/v1/graph/quality-snapshot/:p",
               replies::json(R"({"status":"recorded","snapshot_id":"s1"})"));
    fake.route("GET", "/api/v1/graph/circular-dependencies/:p",
               replies::json(know_graph_cycles().dump()));
    fake.route("GET", "/api/v1/qa_agent/search", replies::json(know_qa_search_page(5).dump()));
    fake.route("GET", "/api/v1/qa_agent/kb", replies::json(know_qa_kb_page(10).dump()));
    fake.route("GET", "/api/v1/qa_agent/kb/:id", replies::json(know_qa_item(0).dump()));
    fake.route("POST", "/api/v1/qa_agent/feedback",
               replies::json(Json{{"answer_id", kKnowQaAnswer},
                                        {"feedback_score", 1},
                                        {"updated_at", "2026-01-01T10:00:00Z"}}
                                       .dump()));
  }
  // Uses the form of remove_all that reports through an error code, so a directory that cannot be
  // removed does not throw out of the destructor.
  ~KnowBench() {
    std::error_code ec;
    fs::remove_all(home, ec);
  }
  // Must be called once home and the fake exist, since the child's environment names both. The
  // capsule setting is added on top of the environment the helper prepares, because the cases
  // below call the capsule tool.
  std::vector<std::string> env() const {
    std::vector<std::string> out = qx::bench::quiet_server_env(home, fake.base_url(), true);
    out.emplace_back("QUORVELANTRIX_CAPSULE_ENABLED=1");
    return out;
  }

  fs::path home;
  FakeService fake;
  // The reply bodies have to outlive the requests: the handler for new answers reads the first two
  // through this object each time it is called. The sizes printed after the run are taken from
  // here as well.
  std::string answer_30kb;
  std::string answer_ceiling;
  std::string answer_small;
  std::string ticket_list;
};

using qx::bench::StdioBound;
using qx::bench::StdioCase;
// A constant at namespace scope, so the case functions can use this short name without capturing
// anything.
constexpr auto know_tool = qx::bench::tool_call;

// Starts one server, runs all the cases on it, prints the reply sizes and then reports the bounds.
// The fixture is declared before the server, so the server is destroyed first, while the service
// it talks to and its home directory still exist.
void BM_KnowledgeCases(benchmark::State& state) {
  KnowBench bench;
  Server server(bench.env());
  // The protocol handshake comes before any tool call and outside the loop, so it is part of no
  // case's figure.
  qx::bench::initialize_server(server);

  const std::string request_id(qx::testing::kFakeAnswerRequestId);
  // Each entry is a name, a function from the round number to the call, and a final true on the
  // cases whose call is meant to be refused. The bounds further down find a case by its name, so a
  // name changed here must be changed there as well.
  std::vector<StdioCase> cases = {
      {"help", [](int) { return know_tool("help", {{"action", "tools"}, {"category", "project"}}); }},
      {"list_tasks",
       [](int n) {
         // The limit grows with the round, 203 in round 3, so no two rounds send the same
         // arguments. The other cases that use their number do it for the same effect.
         return know_tool("memory", {{"action", "list_tasks"},
                                     {"workspace_id", kKnowWorkspace},
                                     {"limit", 200 + n}});
       }},
      {"capsule refusal", [](int) { return know_tool("capsule", {{"action", "nope"}}); }, true},
      {"capsule explain", [](int) { return know_tool("capsule", {{"action", "explain"}}); }},
      {"capsule get (4 KB)",
       [](int) { return know_tool("capsule", {{"action", "get"}, {"capsule_id", "cap_small"}}); }},
      {"capsule share",
       [](int) {
         return know_tool("capsule",
                          {{"action", "share"}, {"capsule_id", "cap_small"}, {"audience", "team"}});
       }},
      {"capsule open (30 KB)",
       [](int) { return know_tool("capsule", {{"action", "open"}, {"capsule_id", "cap_large"}}); }},
      {"entity refusal",
       [](int) { return know_tool("entity", {{"kind", "epic"}, {"action", "list"}}); }, true},
      {"entity get (uuid)",
       [](int) {
         // A full UUID is given, so the ticket can be fetched directly, in contrast to the lookup
         // case, which gives a title in the same field.
         return know_tool("entity", {{"kind", "ticket"}, {"action", "get"}, {"id", kKnowTicket},
                                     {"workspace_id", kKnowWorkspace}});
       }},
      {"entity list (30 KB)",
       [](int n) {
         return know_tool("entity", {{"kind", "ticket"}, {"action", "list"},
                                     {"workspace_id", kKnowWorkspace},
                                     {"query", {{"limit", 100 + n}}}});
       }},
      {"entity get (lookup)",
       [](int) {
         // The id is a title here, so the ticket has to be found among the 100 of the list first.
         // That is why this case is measured against the 30 KB list_tasks and not against help.
         return know_tool("entity", {{"kind", "ticket"}, {"action", "get"},
                                     {"id", "parser arena rewrite"},
                                     {"workspace_id", kKnowWorkspace}});
       }},
      {"answer refusal", [](int) { return know_tool("answer", {{"questions", "x"}}); }, true},
      {"answer receipt",
       [request_id](int) {
         return know_tool("answer", {{"action", "receipt"}, {"request_id", request_id}});
       }},
      {"answer feedback",
       [request_id](int) {
         // The feedback id is the same in every round, and the fake accepts the repeats because it
         // keeps no record of earlier ones.
         return know_tool("answer", {{"action", "feedback"},
                                     {"request_id", request_id},
                                     {"feedback_id", "1b1b1b1b-1b1b-41b1-81b1-1b1b1b1b1b1b"},
                                     {"signal", "relevant"}});
       }},
      {"answer (30 KB)",
       [](int n) { return know_tool("answer", {{"question", "What shipped " + std::to_string(n)}}); }},
      {"answer ceiling",
       [](int n) { return know_tool("answer", {{"question", "ceiling " + std::to_string(n)}}); }},
      {"graph_related (12 nodes)",
       [](int) {
         return know_tool("graph_related", {{"node_id", "a1b2c3d4-e5f6-4789-8abc-def012345678"}});
       }},
      {"graph_dependencies (2,000)",
       [](int n) {
         // Only the depth changes between rounds, 5 for number 3; the fake returns its 2,000
         // dependencies whatever depth is asked for.
         return know_tool("graph_dependencies", {{"target_type", "module"},
                                                 {"target_id", "src/core/lib.rs"},
                                                 {"max_depth", 2 + n}});
       }},
      {"graph quality snapshot", [](int) { return know_tool("graph", know_graph("quality_snapshot")); }},
      {"graph refusal (action)", [](int) { return know_tool("graph", {{"action", "Cycles"}}); }, true},
      {"graph refusal (decode)",
       [](int) {
         // The relation types arrive as one string with a comma in it, and this is the argument
         // the call is refused for.
         return know_tool("graph", {{"action", "related"}, {"relation_types", "calls,imports"}});
       },
       true},
      {"graph refusal (path)",
       [](int) { return know_tool("graph", {{"action", "path"}, {"source_node_id", "x"}}); }, true},
      {"graph refusal (project)",
       [](int) { return know_tool("graph", {{"action", "quality_trends"}}); }, true},
      {"graph cycles (30 KB)",
       [](int n) {
         // The limit starts at 500, above the 230 cycles the fake sends.
         Json arguments = know_graph("circular_dependencies");
         arguments["limit"] = 500 + n;  // every round a page of its own
         return know_tool("graph", arguments);
       }},
      {"qa refusal", [](int) { return know_tool("qa", {{"action", "get_kb"}, {"id", "42"}}); }, true},
      {"qa explain", [](int) { return know_tool("qa", {{"action", "explain"}}); }},
      {"qa search",
       [](int n) { return know_tool("qa", {{"action", "search"}, {"query", "arena " + std::to_string(n)}}); }},
      {"qa list_kb",
       [](int) { return know_tool("qa", {{"action", "list_kb"}, {"workspace_id", kKnowWorkspace}}); }},
      {"qa get_kb", [](int) { return know_tool("qa", {{"action", "get_kb"}, {"id", kKnowQaItem}}); }},
      {"qa feedback",
       [](int) { return know_tool("qa", {{"action", "feedback"}, {"answer_id", kKnowQaAnswer}, {"score", 1}}); }},
  };

  // Filled by the run and read by the report at the end, so it is declared outside the loop.
  qx::bench::StdioFigures figures;
  for (auto _ : state) {
    // A false result leaves the function at once, so neither sizes nor bounds are reported from an
    // incomplete run.
    if (!qx::bench::run_stdio_cases(state, server, bench.fake, cases, kKnowRounds, figures)) return;
  }

  // The large capsule was handed to its route without being kept, so it is built again here for
  // its size. The arguments must be the ones used in the fixture, 50 here and 12 and 2,000 for the
  // graph replies, or the printed sizes would describe other replies.
  std::printf("\nservice replies: capsule %zu bytes, answer %zu bytes, ceiling answer %zu bytes, "
              "ticket list %zu bytes\n",
              know_capsule("cap_large", 50).dump().size(), bench.answer_30kb.size(),
              bench.answer_ceiling.size(), bench.ticket_list.size());
  std::printf("graph replies: related %zu bytes, dependencies %zu bytes, cycles %zu bytes\n",
              know_graph_related(12).dump().size(), know_graph_dependencies(2000).dump().size(),
              know_graph_cycles().dump().size());
  // Each entry names a case, the case it is measured against and the largest ratio meant for it.
  // With help at 0.2 ms, a bound of 3.0 stands for 0.6 ms. Small replies are held to help and
  // large ones to list_tasks, whose reply is about 30 KB itself. Every case other than those two
  // bases has an entry, so a new case needs one too.
  const std::vector<StdioBound> bounds = {
      {"capsule refusal", "help", 3.0},          {"capsule explain", "help", 3.0},
      {"capsule get (4 KB)", "help", 3.0},       {"capsule share", "help", 3.0},
      {"answer refusal", "help", 3.0},           {"answer receipt", "help", 3.0},
      {"answer feedback", "help", 3.0},
      {"entity refusal", "help", 3.0},           {"entity get (uuid)", "help", 3.0},
      {"entity list (30 KB)", "list_tasks", 1.0}, {"entity get (lookup)", "list_tasks", 1.5},
      {"capsule open (30 KB)", "list_tasks", 1.0}, {"answer (30 KB)", "list_tasks", 1.0},
      {"answer ceiling", "list_tasks", 4.0},
      {"graph_related (12 nodes)", "help", 3.0},
      {"graph_dependencies (2,000)", "list_tasks", 1.0},
      {"graph quality snapshot", "help", 3.0},   {"graph refusal (action)", "help", 3.0},
      {"graph refusal (decode)", "help", 3.0},   {"graph refusal (path)", "help", 3.0},
      {"graph refusal (project)", "help", 3.0},  {"graph cycles (30 KB)", "list_tasks", 1.0},
      {"qa refusal", "help", 3.0},             {"qa explain", "help", 3.0},
      {"qa search", "help", 3.0},              {"qa list_kb", "help", 3.0},
      {"qa get_kb", "help", 3.0},              {"qa feedback", "help", 3.0},
  };
  qx::bench::report_stdio_bounds(state, figures, bounds);
}
// One iteration is enough because the rounds are counted inside the run. Left to choose, the
// library could repeat the complete set of rounds to fill its minimum time.
BENCHMARK(BM_KnowledgeCases)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
