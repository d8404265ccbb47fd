// The saved onboarding profile: where it stands in the reply, no-content
// replies, and what setup takes from its manifest.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-client/calls/profile.hpp"
#include "mcp-client/client_fixture.hpp"

namespace qx::testing {
namespace {

using nlohmann::json;

// Checks how a stored profile is dug out of a reply and how its manifest is read. The first test
// swaps the fake's reply for each row and fetches again, separating three outcomes: a profile,
// success without one, and an error. The second needs no service, since it hands manifests
// straight to the function that picks the choices.
class ProfileCallsTest : public ClientFixture {};

TEST_F(ProfileCallsTest, WhereTheProfileStands) {
  const std::string profile = R"({"workspace_id":"w1","kit_version":"3"})";
  struct Case {
    const char* name;
    Reply reply;
    // Whether the call itself succeeds; where this is false the workspace is not looked at.
    bool ok;
    std::optional<std::string> workspace;  // none: no profile
  };
  // The profile may sit under no, one or two data members. A null at either level, or a blank
  // body, means that none is saved, which is a success and not an error.
  const Case cases[] = {
      {"data wrapped once", replies::data_wrapped(profile), true, "w1"},
      {"data wrapped twice", replies::data_wrapped(R"({"data":)" + profile + "}"), true, "w1"},
      {"bare profile", replies::json(profile), true, "w1"},
      {"inner data null", replies::data_wrapped(R"({"data":null})"), true, std::nullopt},
      {"outer data null", replies::json(R"({"data":null})"), true, std::nullopt},
      {"no content", replies::no_content(), true, std::nullopt},
      {"blank body", replies::json("  "), true, std::nullopt},
      {"other content type", replies::text(R"({"data":)" + profile + "}"), true, "w1"},
      {"workspace of the wrong type", replies::json(R"({"workspace_id":5})"), false, {}},
      {"error status", replies::error(500, "down"), false, {}},
  };
  auto cfg = config();
  auto c = make_client(cfg);
  client::RetryPolicy no_retries;
  // Leaves the 500 row with a single attempt.
  no_retries.max_retries = 0;
  c.set_retry_policy(no_retries);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    fake.route("GET", "/api/v1/onboarding/profile", k.reply);
    auto got = client::fetch_onboarding_profile(c);
    ASSERT_EQ(got.ok(), k.ok);
    if (!got.ok()) continue;
    // Has to be fatal, as the profile is dereferenced below.
    ASSERT_EQ(got->has_value(), k.workspace.has_value());
    if (k.workspace) {
      EXPECT_EQ((*got)->workspace_id, k.workspace);
    }
  }
}

TEST(ProfileManifest, EditorsAndRulesMode) {
  struct Case {
    const char* name;
    json manifest;
    std::vector<std::string> editors;
    std::optional<std::string> rules_mode;
  };
  // Entries that are not strings are skipped one by one, so ["a", 1, "b"] gives a and b, while a
  // rules mode that is not a string is dropped. A manifest that is not an object gives no choices:
  // the "a" in the bare array is not taken for an editor.
  const Case cases[] = {
      {"mixed editors", {{"recommended_editors", {"a", 1, "b"}}, {"rules_mode", "strict"}},
       {"a", "b"}, "strict"},
      {"numeric rules mode", {{"recommended_editors", json::array()}, {"rules_mode", 2}}, {},
       std::nullopt},
      {"empty object", json::object(), {}, std::nullopt},
      {"array", json::array({"a"}), {}, std::nullopt},
      {"string", "x", {}, std::nullopt},
      {"missing", json(), {}, std::nullopt},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    client::StoredProfile p;
    p.kit_manifest = types::JsonValue(k.manifest);
    const auto choices = client::profile_manifest_choices(p);
    EXPECT_EQ(choices.recommended_editors, k.editors);
    EXPECT_EQ(choices.rules_mode, k.rules_mode);
  }
}

}  // namespace
}  // namespace qx::testing
