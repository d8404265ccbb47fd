// The scope chain with the real mode ladder as its attempt, against the
// fake: which service errors move the chain on to the next candidate and
// which end the search.
#include <string>
#include <vector>

#include "mcp-tools/domains/search/ladder/ladder.hpp"
#include "mcp-tools/domains/search/scope_chain/scope_chain.hpp"
#include "mcp-tools/search/request/ladder_fixture.hpp"

namespace qx::tools {
namespace {

using namespace ladder_testing;
namespace replies = qx::testing::replies;

constexpr std::string_view kFirstProject = "dddddddd-0000-4000-8000-0000000000c1";
constexpr std::string_view kSecondProject = "dddddddd-0000-4000-8000-0000000000c2";

class ScopeChainOnFake : public LadderServiceTest {
 protected:
  // Semantic search where the first project answers `first` and the second
  // one a hit.
  void answer_first_with(Reply first) {
    search->set_handler(endpoint::SEMANTIC, [first](const SearchCall& call) {
      if (call.body().value("project_id", "") == kFirstProject) return first;
      return hits_reply({"src/budget.rs"}, 0.8);
    });
  }

  qx::Result<void, types::ClientError> run_chain(SearchReplyState& state) {
    state.candidates.add(ladder_uuid(kFirstProject));
    state.candidates.add(ladder_uuid(kSecondProject));
    client::SearchRequest base = request_for("how the retry budget is shared");
    base.workspace_id = ladder_uuid(kLadderWs);
    state.base_request = base;
    ScopeSignals signals;
    signals.mode = SearchMode::semantic;
    signals.explicit_workspace = ladder_uuid(kLadderWs);
    const AttemptRunner ladder = [this](client::SearchRequest request, SearchMode mode,
                                        bool prose) -> Result<AttemptOutcome, types::ClientError> {
      auto outcome = run_search_mode_ladder(request, api(), request.query, mode, prose);
      if (!outcome) return qx::err(std::move(outcome).error());
      return AttemptOutcome{std::move(outcome->response), outcome->executed_mode,
                            std::move(outcome->note), outcome->learning_request_id};
    };
    return run_candidate_chain(state, signals, ladder);
  }
};

TEST_F(ScopeChainOnFake, ProjectScopeAndTransportErrorsMoveOnOthersEndTheSearch) {
  struct Case {
    std::string name;
    Reply first;
    bool tolerated;
    std::string error;  // of an ended search
  };
  const std::vector<Case> cases = {
      {"404 about the project", replies::error(404, "Project not found"), true, ""},
      {"400 about project_id and the workspace",
       replies::error(400, "project_id does not belong to workspace"), true, ""},
      {"503 after the client's retries", replies::error(503, "busy"), true, ""},
      {"404 about something else", replies::error(404, "route missing"), false,
       "HTTP error (404): route missing"},
      {"400 about the query", replies::error(400, "query too long"), false,
       "HTTP error (400): query too long"},
  };
  for (const Case& c : cases) {
    search->clear_calls();
    answer_first_with(c.first);
    SearchReplyState state;
    auto chained = run_chain(state);
    if (c.tolerated) {
      ASSERT_TRUE(chained.ok()) << c.name << ": " << types::to_string(chained.error());
      ASSERT_TRUE(state.served.has_value()) << c.name;
      EXPECT_EQ(state.served->index, 1u) << c.name;
      EXPECT_EQ(state.served->project, ladder_uuid(kSecondProject)) << c.name;
      EXPECT_EQ(state.served->executed_mode, SearchMode::semantic) << c.name;
      EXPECT_EQ(state.stages.labels(),
                (std::vector<std::string>{"requested:semantic", "candidate:1:semantic"}))
          << c.name;
    } else {
      ASSERT_FALSE(chained.ok()) << c.name;
      EXPECT_EQ(types::to_string(chained.error()), c.error) << c.name;
      EXPECT_FALSE(state.served.has_value()) << c.name;
      // The second project was never asked.
      for (const auto& body : search->bodies(endpoint::SEMANTIC)) {
        EXPECT_EQ(body.value("project_id", ""), kFirstProject) << c.name;
      }
    }
  }
}

}  // namespace
}  // namespace qx::tools
