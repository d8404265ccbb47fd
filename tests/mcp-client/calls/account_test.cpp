// Current user and project creation against the fake service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-client/calls/account.hpp"
#include "mcp-client/client_fixture.hpp"

namespace qx::testing {
namespace {

using client::ProjectCreation;
using types::JsonValue;

// The two workspace ids differ so that a request body shows which source supplied it: the client's
// configuration or the running request.
constexpr std::string_view kWs = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kCtxWs = "22222222-2222-4222-8222-222222222222";

class AccountCallsTest : public ClientFixture {};

// The reply comes inside a data wrapper that the call must remove, and it has no name, which must
// read as unset and not as a failure.
TEST_F(AccountCallsTest, CurrentUser) {
  fake.route("GET", "/api/v1/auth/me",
             replies::data_wrapped(R"({"id":"11111111-1111-4111-8111-111111111111",)"
                                   R"("email":"a@b.example","created_at":"2026-01-01"})"));
  auto me = client::get_auth_me(make_client());
  ASSERT_TRUE(me.ok()) << types::to_string(me.error());
  EXPECT_EQ(me->email, "a@b.example");
  EXPECT_FALSE(me->name.has_value());
}

TEST_F(AccountCallsTest, RepositoryAddresses) {
  // 18 characters of prefix and 8200 of path make 8218, and nothing but the length is wrong with
  // this address.
  const std::string long_url = "https://h.example/" + std::string(8200, 'a');
  struct Case {
    std::string url;
    bool ok;
  };
  // Most refused rows differ from the first in a single point. Surrounding blanks are refused, not
  // trimmed, and a bare host fails with or without its slash. The last two non-ASCII rows belong
  // together: U+0085 is refused while é passes, so the check cannot simply reject bytes above
  // 0x7F.
  const Case cases[] = {
      {"https://github.example/org/repo", true},
      {"http://github.example/org/repo", false},
      {"https://user@github.example/org/repo", false},
      {"https://github.example/org/repo?x=1", false},
      {"https://github.example/org/repo#top", false},
      {"https://github.example", false},
      {"https://github.example/", false},
      {" https://github.example/org/repo", false},
      {"https://github.example/org/repo ", false},
      {"https://github.example/org/\trepo", false},
      {"https://github.example/org/\u0085repo", false},  // a C1 control
      {"https://github.example/org/r\u00e9po", true},
      {long_url, false},
  };
  for (const auto& k : cases) {
    // Cut to 60 characters so that a failure on the long address stays readable.
    SCOPED_TRACE(k.url.substr(0, 60));
    EXPECT_EQ(client::is_canonical_repository_url(k.url), k.ok);
  }
}

// Requests are counted across the whole test: two projects are created, and the two refusals after
// them must send nothing.
TEST_F(AccountCallsTest, CreateProjectBodyAndRefusals) {
  fake.route("POST", "/api/v1/projects", replies::json(R"({"id":"p"})", 201));
  auto cfg = config();
  cfg.default_workspace_id = std::string(kWs);
  auto c = make_client(cfg);

  auto made = client::create_project<JsonValue>(c, ProjectCreation{"demo", {}, {}, {}});
  ASSERT_TRUE(made.ok());
  auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 1u);
  // A missing description is sent as an explicit null, while a missing repository address is left
  // out of the body.
  EXPECT_EQ(nlohmann::json::parse(seen[0].body),
            (nlohmann::json{{"name", "demo"}, {"description", nullptr}, {"workspace_id", kWs}}));

  // The running request's workspace wins over the configured default.
  client::RequestScopeReader reader;
  reader.context = [] {
    return std::optional(
        client::CallContext{{}, {}, types::Uuid::parse(kCtxWs).value(), {}, false});
  };
  // The reader is installed outside the client, so the existing client c picks it up on its next
  // call.
  client::set_request_scope_reader(reader);
  ASSERT_TRUE(client::create_project<JsonValue>(
                  c, ProjectCreation{"d", "text", {}, "https://git.example/o/r"})
                  .ok());
  // The list is fetched again because the earlier one held a single request; the new one is at
  // index 1.
  seen = fake.requests();
  EXPECT_EQ(nlohmann::json::parse(seen[1].body),
            (nlohmann::json{{"name", "d"},
                            {"description", "text"},
                            {"workspace_id", kCtxWs},
                            {"repository_url", "https://git.example/o/r"}}));
  // The reader must be removed before the next part, or its workspace would satisfy the call that
  // is meant to lack one.
  client::set_request_scope_reader({});

  auto bare = make_client();
  auto no_ws = client::create_project<JsonValue>(bare, ProjectCreation{"d", {}, {}, {}});
  ASSERT_FALSE(no_ws.ok());
  EXPECT_THAT(types::to_string(no_ws.error()),
              ::testing::StartsWith("Validation error: workspace_id is required to create a "
                                    "project. Run init(folder_path=\"...\")"));
  // This input has two faults, no workspace and a plain http address. The address is the one
  // reported, so it is checked first.
  auto both_bad =
      client::create_project<JsonValue>(bare, ProjectCreation{"d", {}, {}, "http://x.example/r"});
  ASSERT_FALSE(both_bad.ok());
  EXPECT_EQ(types::to_string(both_bad.error()),
            "Validation error: repository_url must be a credential-free canonical HTTPS URL");
  EXPECT_EQ(fake.request_count(), 2u);
}

}  // namespace
}  // namespace qx::testing
