// Reading the questionnaire answers saved on the account.
#include "mcp-server/setup/profile/onboarding_profile.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace qx::server::setup {
namespace {

using nlohmann::json;

// Each row hands one JSON reply to the decoder, and a value of the wrong type costs only itself:
// in the mixed list the 7 and the null drop out, while claude and cursor keep their order. A reply
// that is no object at all gives empty details, not an error.
TEST(OnboardingProfile, KeepsStringsAndSkipsEverythingElse) {
  struct Case {
    const char* name;
    json reply;
    std::vector<std::string> editors;
    std::optional<std::string> rules_mode;
  };
  const Case cases[] = {
      {"mixed list", {{"recommended_editors", {"claude", 7, "cursor", nullptr}}, {"rules_mode", "strict"}},
       {"claude", "cursor"}, "strict"},
      {"no editors", {{"rules_mode", "light"}}, {}, "light"},
      {"editors not a list", {{"recommended_editors", "claude"}}, {}, std::nullopt},
      {"rules mode a number", {{"recommended_editors", {"aider"}}, {"rules_mode", 3}}, {"aider"},
       std::nullopt},
      {"a list reply", json::array({"claude"}), {}, std::nullopt},
      {"a string reply", "claude", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    const ProfileDetails details = profile_details_from_onboarding(c.reply);
    EXPECT_EQ(details.editors, c.editors) << c.name;
    EXPECT_EQ(details.rules_mode, c.rules_mode) << c.name;
    // No row carries a workspace or a kit version, so these three must stay unset whatever the
    // shape of the reply.
    EXPECT_FALSE(details.workspace_id) << c.name;
    EXPECT_FALSE(details.workspace_name) << c.name;
    EXPECT_FALSE(details.kit_version) << c.name;
  }
}

}  // namespace
}  // namespace qx::server::setup
