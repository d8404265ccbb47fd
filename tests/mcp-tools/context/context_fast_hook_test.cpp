// The fast route's hook request and what is read from its answer.
#include "mcp-tools/domains/context/context_fast_hook.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-client/checkout/checkout_locator.hpp"
#include "mcp-client/client_fixture.hpp"

namespace qx::tools {
namespace {

using Json = nlohmann::json;

// Each id repeats a single digit and has one role, so a failure shows at once which id ended up in
// the wrong member. In the scope cases kB and kP are the configured defaults, kA and kQ the
// explicit choices.
const types::Uuid kA = types::Uuid::parse("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa").value();
const types::Uuid kB = types::Uuid::parse("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb").value();
const types::Uuid kP = types::Uuid::parse("cccccccc-cccc-4ccc-8ccc-cccccccccccc").value();
const types::Uuid kQ = types::Uuid::parse("dddddddd-dddd-4ddd-8ddd-dddddddddddd").value();
const types::Uuid kInstall = types::Uuid::parse("eeeeeeee-eeee-4eee-8eee-eeeeeeeeeeee").value();

TEST(FastContextHookBody, ScopeRuleAndCheckoutFields) {
  types::ClientConfig defaults;
  defaults.default_workspace_id = kB.to_string();
  defaults.default_project_id = kP.to_string();
  const types::ClientConfig none;
  struct Case {
    std::optional<types::Uuid> workspace, project;
    const types::ClientConfig* config;
    Json expected_workspace, expected_project;  // null: member left out
  };
  // Defaults fill in per member with one exception: an explicit workspace switches off the default
  // project. So kA alone sends no project, while kQ alone still gets the default workspace kB.
  const Case cases[] = {
      {kA, std::nullopt, &defaults, kA.to_string(), nullptr},  // explicit workspace: no default project
      {std::nullopt, kQ, &defaults, kB.to_string(), kQ.to_string()},
      {std::nullopt, std::nullopt, &defaults, kB.to_string(), kP.to_string()},
      {std::nullopt, std::nullopt, &none, nullptr, nullptr},
      {kA, kQ, &defaults, kA.to_string(), kQ.to_string()},
  };
  for (const auto& c : cases) {
    FastContextHookRequest r;
    r.workspace_id = c.workspace;
    r.project_id = c.project;
    // Copied into a Json, because the request body it comes from is a temporary that ends with
    // this statement.
    const Json body = fast_context_hook_body(r, *c.config, kInstall).value.get();
    EXPECT_EQ(body.value("workspace_id", Json()), c.expected_workspace) << body.dump();
    EXPECT_EQ(body.value("project_id", Json()), c.expected_project) << body.dump();
    EXPECT_FALSE(body.contains("installation_id"));  // no folder
    EXPECT_FALSE(body.contains("user_message"));
  }

  FastContextHookRequest with_folder;
  with_folder.folder_path = "/work/app";
  with_folder.user_message = "list tasks";
  with_folder.session_id = "s-1";
  // Kept in a variable, since the reference taken on the next line points into it.
  const auto sent = fast_context_hook_body(with_folder, none, kInstall);
  const Json& body = sent.value.get();
  EXPECT_EQ(body["installation_id"], kInstall.to_string());
  EXPECT_EQ(body["checkout_locator"], client::compute_checkout_locator(kInstall, "/work/app"));
  EXPECT_EQ(body["user_message"], "list tasks");
  EXPECT_EQ(body["session_id"], "s-1");
  // The folder is still set, but without an installation id there is nothing to bind it to, so the
  // id is left out.
  EXPECT_FALSE(fast_context_hook_body(with_folder, none, std::nullopt)
                   .value.get()
                   .contains("installation_id"));

  // The bytes sent: members in byte order of their names.
  const std::string locator = client::compute_checkout_locator(kInstall, "/work/app").value();
  // Compares the text itself, because a parsed comparison would hide the order of members. The
  // folder path is not among them; it is represented by the locator computed from it and the
  // installation id.
  EXPECT_EQ(
      fast_context_hook_body(with_folder, defaults, kInstall).text,
      R"({"checkout_locator":")" + locator +
          R"(","installation_id":"eeeeeeee-eeee-4eee-8eee-eeeeeeeeeeee",)"
          R"("project_id":"cccccccc-cccc-4ccc-8ccc-cccccccccccc","session_id":"s-1",)"
          R"("user_message":"list tasks","workspace_id":"bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb"})");
}

TEST(FastContextHook, AnswerTextAndHints) {
  // A string at the top wins over the one under "data". A top value of another type, such as 7, is
  // passed over and the inner one is used.
  EXPECT_EQ(fast_context_text(Json{{"context", "top"}, {"data", {{"context", "inner"}}}}), "top");
  EXPECT_EQ(fast_context_text(Json{{"context", 7}, {"data", {{"context", "inner"}}}}), "inner");
  EXPECT_EQ(fast_context_text(Json{{"data", {{"context", "inner"}}}}), "inner");
  EXPECT_EQ(fast_context_text(Json{{"data", "context"}}), std::nullopt);
  EXPECT_EQ(fast_context_text(Json::array({"context"})), std::nullopt);

  // Each occurrence is rewritten, also behind a name prefix, but the match is on the exact call:
  // another function name or a further argument leaves the text as it was.
  const std::pair<std::string, std::string> hints[] = {
      {R"(use search(mode="hybrid") then search(mode="hybrid"))",
       R"(use search(mode="auto") then search(mode="auto"))"},
      {R"(mcp__quorvelantrix__search(mode="hybrid"))", R"(mcp__quorvelantrix__search(mode="auto"))"},
      {R"(memory(mode="hybrid"))", R"(memory(mode="hybrid"))"},
      {R"(search(mode="hybrid", q=1))", R"(search(mode="hybrid", q=1))"},
  };
  for (const auto& [in, out] : hints) EXPECT_EQ(normalize_search_mode_hints(in), out) << in;
}

TEST(FastContextHook, CheckoutConfirmation) {
  const std::string locator = "checkout-locator-v1:abc";
  const ExpectedCheckout expected{kInstall, locator};
  const Json match = {{"matched", true},
                      {"installation_id", kInstall.to_string()},
                      {"checkout_locator", locator}};
  Json other_locator = match;
  // Differs from the expected locator in its last character only, so a prefix comparison would
  // wrongly accept it.
  other_locator["checkout_locator"] = "checkout-locator-v1:abd";
  Json unmatched = match;
  // Both ids still agree here; the answer must also say that it matched.
  unmatched["matched"] = false;
  struct Case {
    bool required;
    bool with_expected;
    Json answer;
    bool confirmed;
  };
  // When confirmation is not required, any answer passes. When it is, a missing expectation
  // refuses even a matching answer, and so does an answer that carries no checkout_scope. Unlike
  // the context text, an unreadable top-level value does not fall through to "data".
  const Case cases[] = {
      {false, false, Json("anything"), true},
      {true, false, Json{{"checkout_scope", match}}, false},
      {true, true, Json::array(), false},
      {true, true, Json{{"checkout_scope", match}}, true},
      {true, true, Json{{"data", {{"checkout_scope", match}}}}, true},
      {true, true, Json{{"checkout_scope", other_locator}}, false},
      {true, true, Json{{"checkout_scope", unmatched}}, false},
      // The top level wins, even when it does not read and "data" would match.
      {true, true, Json{{"checkout_scope", "bad"}, {"data", {{"checkout_scope", match}}}}, false},
      {true, true, Json{{"context", "x"}}, false},
  };
  for (const auto& c : cases) {
    const auto exp = c.with_expected ? std::optional<ExpectedCheckout>(expected) : std::nullopt;
    EXPECT_EQ(fast_context_checkout_confirmed(c.required, exp, c.answer), c.confirmed)
        << c.answer.dump();
  }
}

class FastContextHookRequestTest : public qx::testing::ClientFixture {};

TEST_F(FastContextHookRequestTest, PostsTheBodyAndFailsWithTheServiceError) {
  // The answer has to be registered before the fetch, which makes a real request to the fake
  // service.
  fake.route("POST", "/api/v1/context/hook", qx::testing::replies::json(R"({"context":"hi"})"));
  const client::McpClient api = make_client();
  FastContextHookRequest r;
  r.user_message = "list my open tasks";
  r.workspace_id = kA;
  auto answer = fetch_fast_context_hook(api, r);
  ASSERT_TRUE(answer) << types::to_string(answer.error());
  EXPECT_EQ(fast_context_text(answer->get()), "hi");
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  // Compares the whole body, so optional members that were not set must be absent and not sent as
  // null.
  EXPECT_EQ(Json::parse(requests[0].body),
            (Json{{"user_message", "list my open tasks"}, {"workspace_id", kA.to_string()}}));

  // Registering the same method and path again replaces the earlier answer, so the same request
  // now fails.
  fake.route("POST", "/api/v1/context/hook", qx::testing::replies::error(404, "nope"));
  auto failed = fetch_fast_context_hook(api, r);
  ASSERT_FALSE(failed);
  // The service's 404 reaches the caller as an Http error instead of an empty answer.
  EXPECT_EQ(failed.error().kind(), types::ClientErrorKind::Http);
}

}  // namespace
}  // namespace qx::tools
