// Smart-context request: the body's scope rule and normalisations, the
// time-out setting, and no back-off retries.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-client/calls/context_smart.hpp"
#include "mcp-client/client_fixture.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/teaching/rules_hash.hpp"

namespace qx::testing {
namespace {

using nlohmann::json;

// Checks how a smart-context request becomes a JSON body and how the call is set up. Most tests
// build a request with smart_msg, convert it against a chosen config and inspect the body without
// any network; the last one sends requests to the fake server. The four ids are all different, so
// an assertion shows whether a value came from the request or from the config. The rules hash is
// state of the whole process, so tests touching it depend on what ran before them.
constexpr std::string_view kSmartWs = "99999999-9999-4999-8999-999999999999";
constexpr std::string_view kSmartProj = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
constexpr std::string_view kSmartDefWs = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
constexpr std::string_view kSmartDefProj = "cccccccc-cccc-4ccc-8ccc-cccccccccccc";

client::ContextSmartRequestBody smart_msg(std::string message) {
  client::ContextSmartRequestBody body;
  body.user_message = std::move(message);
  return body;
}

json smart_value(client::ContextSmartRequestBody request, const types::ClientConfig& config) {
  return client::context_smart_request_to_value(std::move(request), config).value.get();
}

types::ClientConfig smart_defaults() {
  types::ClientConfig cfg;
  cfg.default_workspace_id = std::string(kSmartDefWs);
  cfg.default_project_id = std::string(kSmartDefProj);
  return cfg;
}

TEST(ContextSmartBody, ScopeRule) {
  const auto cfg = smart_defaults();
  // An explicit workspace shuts out the configured project. Otherwise kSmartWs would be sent
  // together with kSmartDefProj, a project configured alongside another workspace.
  client::ContextSmartRequestBody with_ws = smart_msg("hi");
  with_ws.workspace_id = types::Uuid::parse(kSmartWs).value();
  json body = smart_value(with_ws, cfg);
  EXPECT_EQ(body.at("workspace_id"), kSmartWs);
  // A scope id without a value is sent as null; at() would throw if the member were missing.
  EXPECT_TRUE(body.at("project_id").is_null());

  body = smart_value(smart_msg("hi"), cfg);
  EXPECT_EQ(body.at("workspace_id"), kSmartDefWs);
  EXPECT_EQ(body.at("project_id"), kSmartDefProj);

  client::ContextSmartRequestBody with_proj = smart_msg("hi");
  with_proj.project_id = types::Uuid::parse(kSmartProj).value();
  // The config is empty here, so the workspace has no default to fall back on and stays null
  // beside the explicit project.
  body = smart_value(with_proj, types::ClientConfig{});
  EXPECT_TRUE(body.at("workspace_id").is_null());
  EXPECT_EQ(body.at("project_id"), kSmartProj);
  // The same version text stands in the full body expected by EveryMemberByName, so both tests
  // have to change together.
  EXPECT_EQ(body.at("client_version"), "1.0.5");
  EXPECT_EQ(body.at("rules_version"), "1.0.5");
  EXPECT_EQ(body.at("notice_inline"), false);
  EXPECT_EQ(body.at("tool_surface_profile"), "default");
  // Unlike the scope ids, these members are left out altogether when the request does not set
  // them.
  for (const char* absent : {"folder_path", "format", "session_id", "installation_id",
                             "checkout_locator", "turn_number"})
    EXPECT_FALSE(body.contains(absent)) << absent;
}

TEST(ContextSmartBody, EveryMemberByName) {
  client::ContextSmartRequestBody r = smart_msg("m");
  r.max_tokens = 10;
  r.session_tokens = 20;
  r.context_threshold = 30;
  r.grounding_handle = "g";
  r.checkout_locator = "loc";
  r.folder_path = "/f";
  r.session_id = "s";
  r.format = "TEXT";
  r.tokenizer = "tk";
  r.mode = "md";
  r.client_name = "cn";
  r.assistant_message = "am";
  r.delta_since = "ds";
  r.installation_id = types::Uuid::parse(kSmartProj).value();
  r.distill = true;
  r.save_exchange = false;
  r.turn_number = 7;
  // The rules hash is the process's own, recorded once by whichever test runs first.
  const auto hash = types::current_rules_hash();
  // The expected text takes in the hash only if one is already recorded, which keeps this test
  // independent of the order in which tests run.
  const std::string hash_member = hash ? R"("rules_content_hash":")" + *hash + "\"," : "";
  // Members come out in alphabetical order, which is why the hash sits between project_id and
  // rules_version. Comparing the whole text also catches a member that is added or renamed. The
  // "TEXT" given above is sent as "readable".
  EXPECT_EQ(client::context_smart_request_to_value(r, smart_defaults()).text,
            R"({"assistant_message":"am","checkout_locator":"loc","client_name":"cn",)"
            R"("client_version":"1.0.5","context_threshold":30,"delta_since":"ds","distill":true,)"
            R"("folder_path":"/f","format":"readable","grounding_handle":"g","installation_id":")" +
                std::string(kSmartProj) +
                R"(","max_tokens":10,"mode":"md","notice_inline":false,"project_id":")" +
                std::string(kSmartDefProj) + "\"," + hash_member +
                R"("rules_version":"1.0.5","save_exchange":false,"session_id":"s",)"
                R"("session_tokens":20,"tokenizer":"tk","tool_surface_profile":"default",)"
                R"("turn_number":7,"user_message":"m","workspace_id":")" +
                std::string(kSmartDefWs) + R"("})");
}

TEST(ContextSmartBody, FormatNormalisation) {
  // Known names match after trimming and in either letter case, and both "text" and "plain" become
  // "readable". An unknown name such as "Markdown" keeps its spelling, while a blank one drops the
  // member.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"  TEXT ", "readable"}, {"plain", "readable"}, {"Structured", "structured"},
      {"MINIFIED", "minified"}, {"Markdown", "Markdown"}, {" \t", std::nullopt},
  };
  for (const auto& [given, sent] : cases) {
    client::ContextSmartRequestBody r = smart_msg("m");
    r.format = given;
    const json body = smart_value(r, types::ClientConfig{});
    ASSERT_EQ(body.contains("format"), sent.has_value()) << given;
    if (sent) {
      EXPECT_EQ(body.at("format"), *sent) << given;
    }
  }
}

TEST(ContextSmartBody, CheckoutIdentityNeedsBothMembers) {
  const auto install = types::Uuid::parse(kSmartWs).value();
  // Either half of the checkout identity alone is left out without an error; just the pair is
  // sent.
  client::ContextSmartRequestBody only_install = smart_msg("m");
  only_install.installation_id = install;
  json body = smart_value(only_install, types::ClientConfig{});
  EXPECT_FALSE(body.contains("installation_id"));

  client::ContextSmartRequestBody only_locator = smart_msg("m");
  only_locator.checkout_locator = "loc";
  body = smart_value(only_locator, types::ClientConfig{});
  EXPECT_FALSE(body.contains("checkout_locator"));

  auto both = only_locator;
  both.installation_id = install;
  // A negative limit goes through as given, neither clamped nor refused.
  both.max_tokens = -4;
  both.turn_number = 3;
  both.tool_surface_profile = "custom";
  body = smart_value(both, types::ClientConfig{});
  EXPECT_EQ(body.at("installation_id"), kSmartWs);
  EXPECT_EQ(body.at("checkout_locator"), "loc");
  EXPECT_EQ(body.at("max_tokens"), -4);
  EXPECT_EQ(body.at("turn_number"), 3);
  EXPECT_EQ(body.at("tool_surface_profile"), "custom");

  // With no profile in the request, the config's profile is used. Its name in the body differs
  // from the enumerator's, so renaming one does not rename the other.
  types::ClientConfig agentic;
  agentic.tool_surface_profile = types::ToolSurfaceProfile::AdaptiveAgentic;
  EXPECT_EQ(smart_value(smart_msg("m"), agentic).at("tool_surface_profile"), "openai_agentic");
}

TEST(ContextSmartBody, RulesHashOnlyOnceRecordedAndFirstWins) {
  // Nothing else in this process records the hash.
  ASSERT_FALSE(types::current_rules_hash().has_value());
  EXPECT_FALSE(smart_value(smart_msg("m"), {}).contains("rules_content_hash"));
  // The first recorded hash wins, so "h2" has no effect. "h1" stays in place after this test, for
  // whatever else runs in the same process.
  types::record_current_rules_hash("h1");
  types::record_current_rules_hash("h2");
  EXPECT_EQ(smart_value(smart_msg("m"), {}).at("rules_content_hash"), "h1");
}

TEST(ContextSmartTimeout, Setting) {
  using std::chrono::seconds;
  // Whole seconds from 5 to 55 are accepted, both ends included. Values outside fall back to 15
  // instead of being clamped: "56" gives 15, not 55. Surrounding white space and a single plus
  // sign are allowed, but a unit suffix, a second plus or a number too large to hold gives the
  // default.
  const std::pair<std::optional<std::string>, seconds> cases[] = {
      {std::nullopt, seconds(15)}, {"", seconds(15)},      {"4", seconds(15)},
      {"56", seconds(15)},         {"0", seconds(15)},     {"-5", seconds(15)},
      {"30s", seconds(15)},        {"+", seconds(15)},     {"5", seconds(5)},
      {"55", seconds(55)},         {" +55 ", seconds(55)}, {"\t20\n", seconds(20)},
      {"++20", seconds(15)},       {"99999999999999999999999", seconds(15)},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(client::smart_context_timeout(text), expected) << text.value_or("<unset>");
}

class ContextSmartCallsTest : public ClientFixture {};

TEST_F(ContextSmartCallsTest, OwnTimeoutAndNoBackOffRetries) {
  types::Settings settings;
  settings.context_smart_timeout_secs = "20";
  // The override is a named local so that it lasts for the whole test; a temporary would be gone
  // before the calls below.
  types::SettingsOverride scoped(settings);
  auto c = make_client();
  const auto prepared = client::prepare_context_smart(c, smart_msg("warmup"));
  EXPECT_EQ(prepared.options.timeout, std::chrono::milliseconds(20000));
  // Zero is set explicitly; an empty optional would not equal it.
  EXPECT_EQ(prepared.options.max_retries, std::optional<std::uint32_t>(0));

  fake.route("POST", "/api/v1/context/smart", replies::error(503, "busy"));
  // Without a record type as template argument the call hands back raw JSON, hence get().at()
  // below.
  auto failed = client::context_smart(c, smart_msg("warmup"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(fake.request_count(), 1u);
  EXPECT_TRUE(recorded_delays().empty());

  fake.route("POST", "/api/v1/context/smart", replies::json(R"({"context":"c"})"));
  auto ok = client::context_smart(c, smart_msg("warmup"));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->get().at("context"), "c");
  // The request log was not cleared after the 503, so the successful call is the second entry.
  const auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(json::parse(seen[1].body).at("user_message"), "warmup");
}

}  // namespace
}  // namespace qx::testing
