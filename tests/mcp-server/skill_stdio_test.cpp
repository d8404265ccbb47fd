// The skill tool through the built executable over stdio: a skill created,
// found by its name, shared and removed, an import of a local file, and a
// refusal, against the fake's skill store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "executable.hpp"
#include "fake-service/fake_service.hpp"
#include "fake-service/skill_store.hpp"
#include "fake-service/tool_domain_routes.hpp"
#include "support/temp_folder.hpp"
#include "tool_calls.hpp"

namespace qx::server::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

constexpr const char* kSkillStdioWs = "5b0c7a0e-2f43-4c1d-9a51-0d6f1e2a3b41";

TEST(SkillStdioTest, ASkillIsMadeFoundSharedAndRemoved) {
  qx::testing::FakeService fake;
  qx::testing::install_tool_domain_routes(fake);
  auto skills = qx::testing::SkillStore::install(fake);
  skills->set_import_reply({{"imported", 1}, {"skipped", 0}});
  qx::testing::TempFolder home{"qx-skill-stdio"};
  const auto rules = home.path() / "rules.md";
  qx::testing::write_file(rules, "# Deploy\nAlways run the checks.\n");
  const auto results = call_tools(
      {{"skill", {{"action", "create"},
                  {"name", "deploy-checker"},
                  {"workspace_id", kSkillStdioWs},
                  {"trigger_patterns", R"(["deploy"])"},
                  {"instruction_body", "Run the deploy checks before every release, then report."}}},
       {"skill", {{"action", "Get"}, {"name", "Deploy-Checker"}, {"workspace_id", kSkillStdioWs}}},
       {"skill", {{"action", "share"}, {"name", "deploy-checker"}, {"scope", "public"},
                  {"workspace_id", kSkillStdioWs}}},
       {"skill", {{"action", "import"}, {"file_path", rules.string()}, {"workspace_id", kSkillStdioWs}}},
       {"skill", {{"action", "delete"}, {"name", "deploy-checker"}, {"workspace_id", kSkillStdioWs}}},
       {"skill", {{"action", "archive"}}}},
      service_env(home.path().string(), fake.base_url()));
  ASSERT_EQ(results.size(), 6u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(results[i].value("isError", false), false) << results[i].dump();
  }
  EXPECT_THAT(first_text(results[0]), HasSubstr("Skill 'deploy-checker' created (id="));
  EXPECT_THAT(first_text(results[1]), HasSubstr("**deploy-checker** (deploy-checker)\n"));
  EXPECT_THAT(first_text(results[2]), HasSubstr(" shared with scope=public."));
  EXPECT_EQ(first_text(results[3]), "Import complete: 1 imported, 0 skipped (duplicates).");
  EXPECT_THAT(first_text(results[4]), HasSubstr(" deleted."));
  EXPECT_EQ(results[5].value("isError", false), true);
  EXPECT_THAT(first_text(results[5]), HasSubstr("Invalid action: 'archive'. Valid actions: list, get,"));
  EXPECT_TRUE(skills->skills().empty());
}

}  // namespace
}  // namespace qx::server::testing
