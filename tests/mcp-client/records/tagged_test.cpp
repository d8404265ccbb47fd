#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-client/records/tagged.hpp"
#include "records_support.hpp"

namespace qx::client {
namespace {

using testing::Case;

std::string status_outcome(std::string_view text) {
  auto r = types::json::from_value<ReadinessStatus>(nlohmann::json::parse(text));
  return r ? std::string("ok ") + std::string(describe(static_cast<const ReadinessStatus*>(nullptr))
                                                  .words[static_cast<std::size_t>(*r)])
           : r.error().to_string();
}

TEST(EnumerationValues, FormsAndErrors) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"("verified")", "ok verified"},
      {R"({"verified":null})", "ok verified"},
      {R"({"stale":null})", "ok stale"},
      {R"({"verified":1})", "invalid type: integer `1`, expected unit"},
      {R"({"verified":"yes"})", "invalid type: string \"yes\", expected unit"},
      {R"({"verified":null,"stale":null})", "invalid value: map, expected map with a single key"},
      {"{}", "invalid value: map, expected map with a single key"},
      {"5", "invalid type: integer `5`, expected string or map"},
      {"[]", "invalid type: sequence, expected string or map"},
      {"null", "invalid type: null, expected string or map"},
      {"true", "invalid type: boolean `true`, expected string or map"},
      {R"("Verified")",
       "unknown variant `Verified`, expected one of `verified`, `inferred`, `pending`, "
       "`not_observable`, `stale`, `failed`"},
      {R"({"Verified":null})",
       "unknown variant `Verified`, expected one of `verified`, `inferred`, `pending`, "
       "`not_observable`, `stale`, `failed`"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(status_outcome(input), expected) << input;
}

TEST(EnumerationValues, EachEnumerationHasItsDecoder) {
  EXPECT_EQ(types::json::from_value<ClientKind>("openai-responses").value(),
            ClientKind::OpenaiResponses);
  EXPECT_EQ(types::json::from_value<ReadinessStage>({{"grounded", nullptr}}).value(),
            ReadinessStage::Grounded);
  EXPECT_EQ(types::json::from_value<ReadinessSource>("compliance_check").value(),
            ReadinessSource::ComplianceCheck);
  EXPECT_EQ(types::json::from_value<AccountContextSource>({{"api", nullptr}}).value(),
            AccountContextSource::Api);
  EXPECT_EQ(types::json::from_value<AccountContextSource>("API").error().to_string(),
            "unknown variant `API`, expected one of `unknown`, `api`, `auth_me`, `heuristic`");
}

// In reply text the object form allows nothing after the one member.
TEST(EnumerationText, ObjectFormErrors) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"verified":null})", "ok"},
      {R"( { "verified" : null } )", "ok"},
      {R"({"verified":null,"stale":null})", "expected value at line 1 column 16"},
      {R"({"verified":"yes"})", "invalid type: string \"yes\", expected unit at line 1 column 17"},
      {R"({"verified" null})", "expected `:` at line 1 column 13"},
      {R"({})", "expected value at line 1 column 2"},
      {R"(5)", "expected value at line 1 column 1"},
      {R"({"verified":null)", "EOF while parsing an object at line 1 column 16"},
  };
  for (const auto& [input, expected] : cases) {
    types::JsonReader in(input);
    auto r = types::json::read<ReadinessStatus>(in);
    const std::string outcome = r ? "ok" : r.error().to_string();
    EXPECT_EQ(outcome, expected) << input;
    if (r) {
      EXPECT_EQ(*r, ReadinessStatus::Verified);
    }
  }
}

TEST(AccountContextSourceWriter, WritesTheWordAndReadsItBack) {
  const std::pair<AccountContextSource, const char*> cases[] = {
      {AccountContextSource::Unknown, "unknown"},
      {AccountContextSource::Api, "api"},
      {AccountContextSource::AuthMe, "auth_me"},
      {AccountContextSource::Heuristic, "heuristic"},
  };
  for (const auto& [source, word] : cases) {
    nlohmann::json object = {{"source", 3}, {"other", true}};
    write_account_context_source(object, source);
    EXPECT_EQ(object["source"], word);
    EXPECT_EQ(object["other"], true);
    EXPECT_EQ(types::json::from_value<AccountContextSource>(std::move(object["source"])).value(),
              source);
  }
}

class ProfileApiKeyTable : public ::testing::TestWithParam<Case> {};
TEST_P(ProfileApiKeyTable, BothForms) { testing::check(GetParam()); }

const Case kKeyCases[] = {
    {"key: object", QX_FORMS(ProfileApiKey), R"({"id":"k1","secret":"s","label":"ignored"})",
     R"(ok {"id":"k1","secret":"s"})"},
    {"key: array", QX_FORMS(ProfileApiKey), R"(["k1","s"])", R"(ok {"id":"k1","secret":"s"})"},
    {"key: without secret", QX_FORMS(ProfileApiKey), R"({"id":"k1"})", "missing field `secret`"},
    {"key: without id", QX_FORMS(ProfileApiKey), R"({"secret":"s"})", "missing field `id`"},
    {"key: array of one", QX_FORMS(ProfileApiKey), R"(["k1"])",
     "invalid length 1, expected struct ProfileApiKey with 2 elements"},
    {"key: array of three", QX_FORMS(ProfileApiKey), R"(["k1","s",1])",
     "invalid length 3, expected fewer elements in array",
     "trailing characters at line 1 column 11"},
    // A bare string may be the key itself: it is not echoed.
    {"key: a bare string", QX_FORMS(ProfileApiKey), R"("k1:s")",
     "invalid type: string, expected struct ProfileApiKey"},
    {"key: a bare string in a list", QX_FORMS(std::vector<ProfileApiKey>), R"(["k1:s"])",
     "invalid type: string, expected struct ProfileApiKey"},
    {"key: a number", QX_FORMS(ProfileApiKey), "7",
     "invalid type: integer `7`, expected struct ProfileApiKey"},
    {"key: id a number", QX_FORMS(ProfileApiKey), R"({"id":1,"secret":"s"})",
     "invalid type: integer `1`, expected a string"},
};
INSTANTIATE_TEST_SUITE_P(Records, ProfileApiKeyTable, ::testing::ValuesIn(kKeyCases));

class ProfileTable : public ::testing::TestWithParam<Case> {};
TEST_P(ProfileTable, BothForms) { testing::check(GetParam()); }

const Case kTaggedCases[] = {
    {"profile: null is none", QX_FORMS(std::optional<StoredProfile>), "null", "ok null"},
    {"profile: empty object", QX_FORMS(std::optional<StoredProfile>), "{}",
     R"(ok {"kit_manifest":null})"},
    {"profile: manifest kept as sent", QX_FORMS(std::optional<StoredProfile>),
     R"({"kit_manifest":{"b":[[1,{"c":[]}],2.50],"a":null},"kit_version":"3","workspace_id":"ws-1"})",
     R"(ok {"workspace_id":"ws-1","kit_version":"3","kit_manifest":{"a":null,"b":[[1,{"c":[]}],2.5]}})"},
    {"profile: null manifest", QX_FORMS(std::optional<StoredProfile>), R"({"kit_manifest":null})",
     R"(ok {"kit_manifest":null})"},
    {"profile: null texts", QX_FORMS(std::optional<StoredProfile>),
     R"({"workspace_id":null,"kit_version":null})", R"(ok {"kit_manifest":null})"},
    {"profile: workspace as a number", QX_FORMS(std::optional<StoredProfile>),
     R"({"workspace_id":5})", "invalid type: integer `5`, expected a string"},
    {"profile: empty array", QX_FORMS(std::optional<StoredProfile>), "[]",
     R"(ok {"kit_manifest":null})"},
    {"profile: array of two", QX_FORMS(std::optional<StoredProfile>), R"(["w","2"])",
     R"(ok {"workspace_id":"w","kit_version":"2","kit_manifest":null})"},
    {"profile: array of three", QX_FORMS(std::optional<StoredProfile>), R"([null,null,[1]])",
     R"(ok {"kit_manifest":[1]})"},
    {"profile: array of four", QX_FORMS(std::optional<StoredProfile>), R"([null,null,null,null])",
     "invalid length 4, expected fewer elements in array",
     "trailing characters at line 1 column 17"},
    {"profile: a string", QX_FORMS(std::optional<StoredProfile>), R"("p")",
     "invalid type: string \"p\", expected struct StoredProfile"},
    {"profile: kit_version twice", QX_FORMS(std::optional<StoredProfile>),
     R"({"kit_version":"1","kit_version":"2"})", R"(ok {"kit_version":"2","kit_manifest":null})",
     "duplicate field `kit_version` at line 1 column 32"},

    {"envelope: data null", QX_FORMS(ApiEnvelope), R"({"data":null})", "ok {}"},
    {"envelope: without data", QX_FORMS(ApiEnvelope), R"({"ok":true})", "ok {}"},
    {"envelope: empty array", QX_FORMS(ApiEnvelope), "[]", "ok {}"},
    {"envelope: a profile", QX_FORMS(ApiEnvelope), R"({"data":{"kit_version":"1"}})",
     R"(ok {"data":{"kit_version":"1","kit_manifest":null}})"},
    {"envelope: data 3", QX_FORMS(ApiEnvelope), R"({"data":3})",
     "invalid type: integer `3`, expected struct StoredProfile"},
    {"envelope: a string", QX_FORMS(ApiEnvelope), R"("x")",
     "invalid type: string \"x\", expected struct ApiEnvelope"},
};
INSTANTIATE_TEST_SUITE_P(Records, ProfileTable, ::testing::ValuesIn(kTaggedCases));

TEST(StoredProfile, NullManifestIsPresentNull) {
  auto p = types::json::from_value<std::optional<StoredProfile>>(
      nlohmann::json::parse(R"({"kit_manifest":null})"));
  ASSERT_TRUE(p.ok());
  ASSERT_TRUE(p->has_value());
  EXPECT_TRUE((*p)->kit_manifest->is_null());
  EXPECT_FALSE((*p)->workspace_id.has_value());
}

}  // namespace
}  // namespace qx::client
