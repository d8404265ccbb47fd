// The `capsule` tool's review actions on the wire: the audit path and
// query, the diff's two sides (one text request), the primer body and
// explain, which asks nothing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-tools/capsule/actions_fixture.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;
namespace replies = qx::testing::replies;

// Gives the review tests a suite of their own on the fixture they share with the content actions.
class CapsuleReviewActionsTest : public CapsuleActionsFixture {};

TEST_F(CapsuleReviewActionsTest, AuditChoosesItsPathAndQuery) {
  struct Case {
    const char* label;
    bool default_project;
    std::optional<std::string> capsule_id;
    std::optional<std::string> workspace_id;
    std::optional<std::string> project_id;
    std::optional<std::string> event_kind;
    std::optional<std::string> access_scope;
    std::optional<std::int64_t> limit;
    std::optional<std::int64_t> offset;
    std::string outcome;  // the target, or the refusal
  };
  // The path expected when the project comes from the configuration; built here because the id is
  // a constant of the fixture's header.
  const std::string default_project_path =
      std::string("/api/v1/projects/") + kCapsActDefaultPj + "/capsules/audit";
  // A capsule id wins over a project, and a project, even the default one, over a workspace. The
  // ids are validated before that choice, workspace first, so "abc" is refused even beside a
  // capsule id that would have been used. Unlike the content actions, audit does not trim the
  // capsule id: two spaces still select the capsule path as %20%20, while an empty string is
  // invalid and does not fall back to the default project. Filters are escaped, so the "&" and "="
  // in "public_share&x=1" cannot start a parameter of their own.
  const Case cases[] = {
      {"a capsule outranks the project", false, "cap_1", std::nullopt, kCapsActPj, std::nullopt,
       std::nullopt, std::nullopt, std::nullopt, "/api/v1/capsules/cap_1/audit"},
      {"the capsule id is taken untrimmed", false, " cap_1 ", std::nullopt, std::nullopt,
       std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       "/api/v1/capsules/%20cap_1%20/audit"},
      {"hostile capsule ids stay one segment", false, "a/b?c#d\xc3\xa9", std::nullopt, std::nullopt,
       std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       "/api/v1/capsules/a%2Fb%3Fc%23d%C3%A9/audit"},
      {"the default project outranks an explicit workspace", true, std::nullopt, kCapsActWs,
       std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, default_project_path},
      {"an explicit workspace without defaults", false, std::nullopt, kCapsActWs, std::nullopt,
       std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       std::string("/api/v1/workspaces/") + kCapsActWs + "/capsules/audit"},
      {"filters are encoded and come first", false, "cap_1", std::nullopt, std::nullopt,
       "share consumed", "public_share&x=1", 5, 10,
       "/api/v1/capsules/cap_1/audit?event_kind=share%20consumed&access_scope=public_share%26x%"
       "3D1&limit=5&offset=10"},
      {"numbers are passed on without caps", false, "cap_1", std::nullopt, std::nullopt,
       std::nullopt, std::nullopt, 5000, -3, "/api/v1/capsules/cap_1/audit?limit=5000&offset=-3"},
      {"the workspace is checked even with a capsule", false, "cap_1", "abc", std::nullopt,
       std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       "Validation error: Invalid workspace_id"},
      {"then the project", false, std::nullopt, std::nullopt, "abc", std::nullopt, std::nullopt,
       std::nullopt, std::nullopt, "Validation error: Invalid project_id"},
      {"no scope at all", false, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       std::nullopt, std::nullopt, std::nullopt,
       "Validation error: capsule_id, project_id, or workspace_id is required for capsule audit"},
      {"a dot is no capsule id", false, ".", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       std::nullopt, std::nullopt, "Validation error: Invalid capsule_id"},
      {"a blank capsule id is still the capsule's", true, "  ", kCapsActWs, std::nullopt,
       std::nullopt, std::nullopt, std::nullopt, std::nullopt, "/api/v1/capsules/%20%20/audit"},
      {"an empty one names no segment", true, "", std::nullopt, std::nullopt, std::nullopt,
       std::nullopt, std::nullopt, std::nullopt, "Validation error: Invalid capsule_id"},
  };
  // An empty event list is enough for the whole table, as only the request or the refusal is
  // compared.
  answer(replies::json("[]"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fake.clear_requests();
    // The client's configuration outlives a case, so the default project is set or cleared every
    // time; otherwise a row with a default would change the path of the rows after it.
    api.edit_config([&c](types::ClientConfig& config) {
      config.default_project_id =
          c.default_project ? std::optional<std::string>(kCapsActDefaultPj) : std::nullopt;
    });
    CapsuleInput input = input_for("audit");
    input.capsule_id = c.capsule_id;
    input.workspace_id = c.workspace_id;
    input.project_id = c.project_id;
    input.event_kind = c.event_kind;
    input.access_scope = c.access_scope;
    input.limit = c.limit;
    input.offset = c.offset;
    auto outcome = run(run_capsule_audit, input);
    expect_sent_or_refused(outcome, c.outcome, "GET");
  }
}

TEST_F(CapsuleReviewActionsTest, AuditAnswersWithTheEvents) {
  // Two of the three events share a kind, and the later two have no access_scope, which must not
  // stop them from being read.
  answer(replies::json(
      R"([{"id":"a1a1a1a1-0000-4000-8000-000000000001","event_kind":"share","access_scope":"public_share"},)"
      R"({"id":"a1a1a1a1-0000-4000-8000-000000000002","event_kind":"chunk"},)"
      R"({"id":"a1a1a1a1-0000-4000-8000-000000000003","event_kind":"share"}])"));
  CapsuleInput input = input_for("audit");
  input.capsule_id = "cap_1";
  auto outcome = run(run_capsule_audit, input);
  ASSERT_TRUE(outcome) << error_text(outcome);
  // The total counts events and the list counts kinds: 3 events, 2 kinds. The kinds are sorted, so
  // chunk precedes share although a share event comes first in the reply.
  EXPECT_EQ(capsact_text(*outcome),
            "Found 3 Sablecrate audit event(s) for cap_1.\nDistinct event_kind values: chunk, "
            "share.\n(Common kinds include chunk, stream, share, consumed, revoke_share, "
            "render_markdown, render_text.)");
  // The reply is a bare array, which the structured content wraps under "items". The events keep
  // the reply's order there, so the chunk event is still the second.
  const json items = capsact_structured(*outcome).at("items");
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[1].at("event_kind"), "chunk");
}

TEST_F(CapsuleReviewActionsTest, DiffResolvesEachSideAlone) {
  struct Case {
    std::optional<std::string> from;
    std::optional<std::string> to;
    std::string outcome;
  };
  const Case cases[] = {
      {"https://h/api/v1/capsules/cap_x", " cap_y ", "/api/v1/capsules/cap_x/diff/cap_y"},
      {" zelth_tok ", "https://h/c/abc",
       "/api/v1/capsules/zelth_tok/diff/https%3A%2F%2Fh%2Fc%2Fabc"},
      {"a b", "caf\xc3\xa9?#", "/api/v1/capsules/a%20b/diff/caf%C3%A9%3F%23"},
      {std::nullopt, "cap_y", "Validation error: from_capsule_id is required for action=diff"},
      {"  ", std::nullopt, "Validation error: from_capsule_id is required for action=diff"},
      {"cap_x", "   ", "Validation error: to_capsule_id is required for action=diff"},
      {" .. ", "cap_y", "Validation error: Invalid from_capsule_id"},
      {"cap_x", ".", "Validation error: Invalid to_capsule_id"},
  };
  const std::string markdown = "# Diff\n\n+ added \xe2\x9c\x93\n";
  answer(replies::text(markdown));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outcome);
    fake.clear_requests();
    CapsuleInput input = input_for("diff");
    input.from_capsule_id = c.from;
    input.to_capsule_id = c.to;
    auto outcome = run(run_capsule_diff, input);
    // The helper yields the request only when one was sent, so the checks inside are skipped for
    // the refused rows.
    if (const auto request = expect_sent_or_refused(outcome, c.outcome, "GET")) {
      EXPECT_EQ(request->header("Accept"), "text/markdown");
      EXPECT_EQ(capsact_text(*outcome), markdown);
      // Like the context document, the diff is returned as plain text with no structured copy.
      EXPECT_FALSE(outcome->structured_content.has_value());
    }
  }
}

TEST_F(CapsuleReviewActionsTest, DiffIsSentOnceAndStaysUnderTheCap) {
  int refreshes = 0;
  // Returns true so that a refresh would look successful and let the request go out again; the
  // count must still be 0 after both statuses.
  api.set_session_refresh_hook([&refreshes] {
    ++refreshes;
    return true;
  });
  // One input serves the failing runs and the oversized one, so they differ only in what the fake
  // answers and in the client used.
  CapsuleInput input = input_for("diff");
  input.from_capsule_id = "cap_a";
  input.to_capsule_id = "cap_b";
  for (int status : {503, 403}) {
    SCOPED_TRACE(status);
    fake.clear_requests();
    // The second reply would turn a retry into a success, so the failure expected below and the
    // count of 1 both rule one out.
    answer({replies::error(status, "nope"), replies::text("late")});
    auto outcome = run(run_capsule_diff, input);
    ASSERT_FALSE(outcome);
    const auto* http = outcome.error().get<types::ClientError::Http>();
    ASSERT_NE(http, nullptr) << error_text(outcome);
    EXPECT_EQ(http->status, status);
    EXPECT_EQ(fake.request_count(), 1u);
  }
  EXPECT_EQ(refreshes, 0);

  client::McpClientOptions options;
  options.http.max_response_body_bytes = std::size_t{1} << 20;
  // A separate client carries the lowered cap, and run_on sends through it in place of the
  // fixture's own.
  const client::McpClient capped = make_client(config(), std::move(options));
  // 1,048,577 bytes, one more than the cap, must be reported as a network error and not as a
  // shortened diff.
  answer(replies::text(std::string((std::size_t{1} << 20) + 1, '+')));
  auto over = run_on(capped, run_capsule_diff, input);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind(), types::ClientErrorKind::Network) << error_text(over);
}

TEST_F(CapsuleReviewActionsTest, PrimerSendsWhatItHas) {
  struct Case {
    const char* label;
    bool defaults;
    std::optional<std::string> workspace_id;
    std::optional<std::string> project_id;
    std::optional<std::string> folder_path;
    std::optional<std::string> name;
    std::string outcome;  // the body, or the refusal
  };
  // The bodies are compared as text, so key order matters: folder_path, project_id, title,
  // workspace_id. The input's name is sent as title. Absent fields are left out, but an empty name
  // is sent as "", and the folder path keeps its outer spaces. Defaults fill in one id at a time:
  // the third row sends its own workspace, with the final F lowercased, beside the default
  // project.
  const Case cases[] = {
      {"nothing at all", false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "{}"},
      {"the configuration's defaults", true, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       std::string(R"({"project_id":")") + kCapsActDefaultPj + R"(","workspace_id":")" +
           kCapsActWs + R"("})"},
      {"explicit ids win, in canonical form", true, "33333333-3333-4333-8333-33333333333F",
       std::nullopt, " /src/app ", "",
       std::string(R"({"folder_path":" /src/app ","project_id":")") + kCapsActDefaultPj +
           R"(","title":"","workspace_id":"33333333-3333-4333-8333-33333333333f"})"},
      {"the workspace is checked first", false, "bad", "bad", std::nullopt, std::nullopt,
       "Validation error: Invalid workspace_id"},
      {"then the project", false, std::nullopt, "bad", std::nullopt, std::nullopt,
       "Validation error: Invalid project_id"},
  };
  answer(replies::json(R"({"doc_id":"d1","title":"Primer","next_steps":["a"]})"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fake.clear_requests();
    // Both defaults are written for each row, so the refused rows run without any and cannot
    // inherit those of the row before.
    api.edit_config([&c](types::ClientConfig& config) {
      config.default_workspace_id =
          c.defaults ? std::optional<std::string>(kCapsActWs) : std::nullopt;
      config.default_project_id =
          c.defaults ? std::optional<std::string>(kCapsActDefaultPj) : std::nullopt;
    });
    CapsuleInput input = input_for("primer");
    input.workspace_id = c.workspace_id;
    input.project_id = c.project_id;
    input.folder_path = c.folder_path;
    input.name = c.name;
    auto outcome = run(run_capsule_primer, input);
    // The first character tells the two kinds of row apart: a JSON body opens with a brace, a
    // refusal does not.
    if (c.outcome.starts_with("{")) {
      ASSERT_TRUE(outcome) << error_text(outcome);
      const auto request = only_request();
      EXPECT_EQ(request.method, "POST");
      EXPECT_EQ(request.target, "/api/v1/capsules/primer");
      EXPECT_EQ(request.body, c.outcome);
      EXPECT_EQ(capsact_structured(*outcome),
                json::parse(R"({"doc_id":"d1","title":"Primer","next_steps":["a"]})"));
      // Only the first line is compared. Its doc_id and title are taken from the reply, so it is
      // the same for the rows that send different bodies.
      EXPECT_EQ(capsact_text(*outcome).substr(0, capsact_text(*outcome).find('\n')),
                "\u2713 primer drafted \u00b7 doc_id=d1 \u00b7 title=\"Primer\" \u00b7 "
                "workspace-scoped");
    } else {
      EXPECT_EQ(error_text(outcome), c.outcome);
      // The ids are checked before anything is sent, so a refusal leaves the fake without a
      // request.
      EXPECT_EQ(fake.request_count(), 0u);
    }
  }
}

TEST_F(CapsuleReviewActionsTest, ExplainAsksNothing) {
  CapsuleInput input = input_for("explain");
  // Neither value would pass in audit, which refuses a malformed workspace and a dot segment.
  // Explain must succeed regardless, which shows that it does not look at them.
  input.workspace_id = "not-a-uuid";
  input.capsule_id = "..";
  auto outcome = run(run_capsule_explain, input);
  ASSERT_TRUE(outcome) << error_text(outcome);
  // The text is fixed and compared in full, so a change of wording in the action has to be made
  // here as well.
  EXPECT_EQ(capsact_text(*outcome),
            "Sablecrate packages Quorvelantrix context into a portable artifact. Use `context` "
            "for normal turn-by-turn retrieval and `capsule` when you need a shareable, "
            "renderable, lazy-hydrated handoff or snapshot.");
  EXPECT_FALSE(outcome->structured_content.has_value());
  EXPECT_EQ(fake.request_count(), 0u);
}

}  // namespace
}  // namespace qx::tools::testing
