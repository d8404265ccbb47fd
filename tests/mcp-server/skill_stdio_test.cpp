// The skill tool through the built executable over stdio: a skill created,
// found by its name, shared and removed, an import of a local file, and a
// refusal, against the fake's skill store; and the files no import or
// media upload reads for the service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "executable.hpp"
#include "fake-service/fake_service.hpp"
#include "fake-service/skill_store.hpp"
#include "fake-service/tool_domain_routes.hpp"
#include "mcp-server/server_process.hpp"
#include "support/key_material.hpp"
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
  // Where the agent keeps it: nothing is bound, and the import still reads it.
  const auto rules = home.path() / ".claude" / "CLAUDE.md";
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

// The server's own environment holds its key: neither it, nor its command
// line, nor a secret of the checkout, nor a link to any of them goes out;
// none of these calls sends its request, and no request the server makes
// meanwhile carries any of their bytes.
TEST(SkillStdioTest, PseudoFilesAndSecretsAreRefusedUnsent) {
  qx::testing::FakeService fake;
  qx::testing::install_tool_domain_routes(fake);
  auto skills = qx::testing::SkillStore::install(fake);
  skills->set_import_reply({{"imported", 1}, {"skipped", 0}});
  qx::testing::TempFolder home{"qx-skill-stdio-refused"};
  const auto checkout = home.path() / "checkout";
  qx::testing::write_file(checkout / ".env", "API_KEY=checkout-secret\n");
  qx::testing::write_file(checkout / "rules.md", "# Rules\n");
  std::filesystem::create_symlink("/proc/self/environ", checkout / "environ.md");
  EnvChanges env = service_env(home.path().string(), fake.base_url());
  env["QX_UPLOAD_TEST_MARKER"] = "environment-marker-5d1c";

  const auto import = [](const std::filesystem::path& p) {
    return ToolCall{
        "skill",
        {{"action", "import"}, {"file_path", p.string()}, {"workspace_id", kSkillStdioWs}}};
  };
  const auto index = [](const std::filesystem::path& p) {
    return ToolCall{"media",
                    {{"action", "index"},
                     {"file_path", p.string()},
                     {"allow_broad", true},
                     {"workspace_id", kSkillStdioWs}}};
  };
  const std::string refused = "[ERROR] Validation error: ";
  const std::string pseudo =
      "' because it is on the proc pseudo-filesystem, live system state rather than a stored file";
  struct Case {
    ToolCall call;
    std::string text;
  };
  const std::vector<Case> cases = {
      {import("/proc/self/environ"),
       refused + "Failed to read file: refusing '/proc/self/environ" + pseudo},
      {import("/proc/self/cmdline"),
       refused + "Failed to read file: refusing '/proc/self/cmdline" + pseudo},
      {import(checkout / ".env"), refused + "Failed to read file: refusing '" +
                                      (checkout / ".env").string() +
                                      "' because '.env' marks it as a secret: environment files, "
                                      "keys, credentials and what lies in "
                                      "credential folders are never uploaded"},
      {import(checkout / "environ.md"),
       refused + "Failed to read file: refusing '" + (checkout / "environ.md").string() + pseudo},
      {index("/proc/self/environ"), refused + "media upload refused: '/proc/self/environ" + pseudo},
      {index(checkout / "environ.md"),
       refused + "media upload refused: '" + (checkout / "environ.md").string() + pseudo},
  };
  std::vector<ToolCall> calls;
  for (const Case& c : cases) calls.push_back(c.call);
  const auto results = call_tools(calls, env);
  ASSERT_EQ(results.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(results[i].value("isError", false), true) << results[i].dump();
    EXPECT_EQ(first_text(results[i]), cases[i].text);
  }
  const auto sent_for_the_calls = [&] {
    std::vector<std::string> out;
    for (const auto& r : fake.requests()) {
      if (r.path.find("/skills") != std::string::npos ||
          r.path.find("/content") != std::string::npos) {
        out.push_back(r.method + " " + r.path);
      }
      EXPECT_EQ(r.body.find("environment-marker-5d1c"), std::string::npos) << r.target;
      EXPECT_EQ(r.body.find("checkout-secret"), std::string::npos) << r.target;
    }
    return out;
  };
  EXPECT_EQ(sent_for_the_calls(), std::vector<std::string>{});

  // The same server bound to the checkout imports a stored file of it.
  fake.route(
      "POST", "/api/v1/session/init",
      qx::testing::replies::json(std::string(R"({"workspace_id":")") + kSkillStdioWs + "\"}"));
  const auto plain = call_tools({import(checkout / "rules.md")}, env, {.cwd = checkout.string()});
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(first_text(plain[0]), "Import complete: 1 imported, 0 skipped (duplicates).");
  EXPECT_EQ(sent_for_the_calls(), std::vector<std::string>{"POST /api/v1/skills/import"});
}

// A caller's text of escapes on escapes ("kty" escaped twice, the worst
// input the key check knows) goes up as it came, and its import takes
// memory of about its own size: undone layer by layer, it was placed
// byte by byte in tables that no row asked of, several times the text
// itself and faulted in afresh on every call.
TEST(SkillStdioTest, AnImportOfEscapesOnEscapesGoesAsItCameInMemoryOfItsSize) {
  using namespace std::chrono_literals;
  qx::testing::FakeService fake;
  qx::testing::install_tool_domain_routes(fake);
  auto skills = qx::testing::SkillStore::install(fake);
  skills->set_import_reply({{"imported", 1}, {"skipped", 0}});
  fake.keep_bodies_up_to(std::size_t{64} << 20);
  qx::testing::TempFolder home{"qx-skill-escapes"};
  std::string content;
  for (const auto& form : qx::testing::key_mark_floods(std::size_t{4} << 20)) {
    if (std::filesystem::path(form.file).stem() == "kty-nested") content = form.bytes;
  }
  ASSERT_FALSE(content.empty());
  ServerProcess server({}, service_env(home.path().string(), fake.base_url()));
  int id = 0;
  const auto import = [&](const std::string& text) {
    const json call = {
        {"jsonrpc", "2.0"},
        {"id", ++id},
        {"method", "tools/call"},
        {"params",
         {{"name", "skill"},
          {"arguments",
           {{"action", "import"}, {"content", text}, {"workspace_id", kSkillStdioWs}}}}}};
    if (!server.send(call.dump() + "\n")) return json();
    const auto line = server.read_line(120s);
    return line ? json::parse(*line, nullptr, false) : json();
  };
  // The session's start and the first connection are no text's memory.
  ASSERT_EQ(import("# warm").at("result").value("isError", true), false) << server.err();
  const auto before = server.status_kib("VmHWM");
  ASSERT_TRUE(before.has_value());
  const json reply = import(content);
  const auto after = server.status_kib("VmHWM");
  ASSERT_TRUE(after.has_value());
  ASSERT_TRUE(reply.contains("result")) << server.err();
  EXPECT_EQ(first_text(reply["result"]), "Import complete: 1 imported, 0 skipped (duplicates).");
  const auto requests = fake.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(json::parse(requests.back().body).value("content", ""), content);
  // The request's line, its value, the body that carries the text on and
  // the check's layers each hold a copy or so of it, some twice as they
  // grow (and a sanitizer's allocator keeps what was freed for a while):
  // some 24 times the text, where the tables of its places made it 68.
  const std::uint64_t grown = *after - *before;
  EXPECT_LT(grown * 1024, content.size() * 40)
      << "the peak grew by " << grown << " KiB for " << content.size() / 1024 << " KiB of text";
  EXPECT_EQ(server.finish(), 0) << server.err();
}

}  // namespace
}  // namespace qx::server::testing
