// The capsule create request: how its scope is resolved (session, explicit,
// a freshly indexed folder, a named project, the workspace) and the body
// built from it, with the session defaults.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "mcp-client/calls/capsule_create.hpp"
#include "mcp-client/state_home.hpp"

namespace qx::testing::capsule_create {
namespace {

using client::CapsuleCreateRequest;
using client::CapsuleScopeResolution;
using nlohmann::json;
using types::Uuid;

// Checks the two steps that turn a capsule create request into a body. Resolution tries its rules
// in order; the first that fits decides the method, the confidence and the source, and may write
// the project it found into the request. The body is built from the request afterwards, so a
// project found through a folder is sent only if resolution ran first. Configured defaults fill in
// ids that the request leaves open, and a session scope gets further defaults of its own. The
// fixture supplies a registry with one indexed folder; the body tests do without it.
constexpr std::string_view kCapWs = "3c8d2e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f";
constexpr std::string_view kCapProject = "0b5f3c1e-2a4d-4f6b-8c9e-1d2f3a4b5c6d";
constexpr std::string_view kIndexed = "aaaaaaaa-1111-4222-8333-444444444444";
constexpr std::string_view kTranscript = "bbbbbbbb-1111-4222-8333-444444444444";

Uuid cap_id(std::string_view text) { return Uuid::parse(text).value(); }

// The two flags are independent, so a test can leave out either default and see what fills the
// gap.
types::ClientConfig capsule_config(bool workspace, bool project) {
  types::ClientConfig config;
  if (workspace) config.default_workspace_id = std::string(kCapWs);
  if (project) config.default_project_id = std::string(kCapProject);
  return config;
}

// Returns the parsed value, for comparisons that ignore member order. The text form is checked
// separately at the end.
json capsule_create_value(CapsuleCreateRequest request, const types::ClientConfig& config) {
  return client::build_capsule_create_body(std::move(request), config).value.get();
}

class CapsuleCreateTest : public StateHome {
 protected:
  CapsuleCreateTest() : registry(client::IndexedProjects::user()) {
    // canonical fails on a path that does not exist, so it is applied to home and the new folder's
    // name is appended after it.
    indexed = std::filesystem::canonical(home) / "checkout";
    std::filesystem::create_directories(indexed);
    // Stamped with the current time, so the entry counts as freshly indexed when the tests look it
    // up.
    registry.record_project_indexed(indexed, cap_id(kIndexed), types::Timestamp::now());
  }

  client::IndexedProjects registry;
  std::filesystem::path indexed;
};

// Several cases satisfy more than one rule, to pin the precedence: session, then a given or
// configured project, then an indexed folder, then the name, then the workspace. With a folder and
// a name both given, the known folder wins at 0.95; if the folder is unknown, the name is used at
// 0.0 and no project is set.
TEST_F(CapsuleCreateTest, ResolutionTakesTheFirstMatchingRule) {
  // Never recorded in the registry, so the folder rule cannot apply to it.
  const std::string other_folder = (home / "elsewhere").string();
  struct Case {
    const char* label;
    CapsuleCreateRequest request;
    bool configured_project;
    std::string method;
    float confidence;
    std::optional<std::string> from;
    std::optional<std::string_view> project;
  };
  const Case cases[] = {
      {"session by transcript",
       {.scope = "session", .session_id = "s1", .transcript_id = cap_id(kTranscript)},
       true, "transcript_id", 1.0F, std::string(kTranscript), std::nullopt},
      {"session by session id, configured project ignored",
       {.scope = "session", .session_id = "s1"}, true, "session_id", 0.9F, "s1", std::nullopt},
      {"session without an id", {.scope = "session"}, false, "session_id", 0.9F, std::nullopt,
       std::nullopt},
      {"a capitalised scope is no session", {.scope = "Session", .session_id = "s1"}, true,
       "explicit", 1.0F, std::nullopt, kCapProject},
      {"configured project beats folder and name",
       {.folder_path = indexed.string(), .project_name = "web"}, true, "explicit", 1.0F,
       std::nullopt, kCapProject},
      {"given project", {.project_id = cap_id(kIndexed)}, false, "explicit", 1.0F, std::nullopt,
       kIndexed},
      {"freshly indexed folder", {.folder_path = indexed.string(), .project_name = "web"}, false,
       "folder_path", 0.95F, indexed.string(), kIndexed},
      {"unknown folder falls to the name", {.folder_path = other_folder, .project_name = "web"},
       false, "project_name", 0.0F, "web", std::nullopt},
      {"nothing", {}, false, "workspace", 0.0F, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // Works on a copy, because resolution may change the request and the cases are const.
    CapsuleCreateRequest request = c.request;
    const CapsuleScopeResolution got =
        client::resolve_capsule_scope(request, capsule_config(true, c.configured_project), registry);
    EXPECT_EQ(got.resolution_method, c.method) << c.label;
    EXPECT_EQ(got.confidence, c.confidence) << c.label;
    EXPECT_EQ(got.resolved_from, c.from) << c.label;
    // A session resolution reports no project, even with one configured.
    EXPECT_EQ(got.project_id, c.project ? std::optional(cap_id(*c.project)) : std::nullopt)
        << c.label;
    // The workspace comes from the configuration in all cases, whichever rule decided the rest.
    EXPECT_EQ(got.workspace_id, cap_id(kCapWs)) << c.label;
  }
}

// The order matters: resolving writes the project into the request, and building then reads it
// from there.
TEST_F(CapsuleCreateTest, AFolderResolutionCarriesItsProjectIntoTheBody) {
  CapsuleCreateRequest request{.folder_path = indexed.string()};
  const auto config = capsule_config(false, false);
  const auto resolution = client::resolve_capsule_scope(request, config, registry);
  EXPECT_EQ(resolution.workspace_id, std::nullopt);
  // The request named only a folder, so this id can only have come from the registry.
  EXPECT_EQ(request.project_id, cap_id(kIndexed));
  // No scope was given. The project now in the request makes it "project", where an empty request
  // gets "workspace".
  EXPECT_EQ(
      capsule_create_value(request, config),
      json({{"scope", "project"}, {"project_id", kIndexed}, {"folder_path", indexed.string()}}));
}

TEST(CapsuleCreateBody, DefaultsAndLeftOutMembers) {
  EXPECT_EQ(capsule_create_value({}, capsule_config(false, false)), json({{"scope", "workspace"}}));

  // The ids come from the configuration, the remaining members from the session scope itself.
  const json session_defaults = {{"scope", "session"},
                                 {"workspace_id", kCapWs},
                                 {"project_id", kCapProject},
                                 {"purpose", "handoff"},
                                 {"mode", "snapshot"},
                                 {"include_personal", true},
                                 {"include_code", "lazy"},
                                 {"redaction_level", "standard"}};
  EXPECT_EQ(capsule_create_value({.scope = "session"}, capsule_config(true, true)),
            session_defaults);
  // Given values win over the session defaults; a non-session scope gets none.
  EXPECT_EQ(
      capsule_create_value({.scope = "session", .include_personal = false, .include_code = "eager"},
                           capsule_config(false, false)),
      json({{"scope", "session"},
            {"purpose", "handoff"},
            {"mode", "snapshot"},
            {"include_personal", false},
            {"include_code", "eager"},
            {"redaction_level", "standard"}}));
  // The scope is compared with its case, so "SESSION" is sent unchanged and gets no session
  // defaults. The configured project is still added.
  EXPECT_EQ(capsule_create_value({.scope = "SESSION"}, capsule_config(false, true)),
            json({{"scope", "SESSION"}, {"project_id", kCapProject}}));

  // Blank notes and empty lists are left out; empty sections are sent.
  EXPECT_EQ(capsule_create_value({.sections = std::vector<std::string>{},
                                  .pin_items = std::vector<types::JsonValue>{},
                                  .notes = "   ",
                                  .external_refs = std::vector<types::JsonValue>{}},
                                 capsule_config(true, false)),
            json({{"scope", "workspace"}, {"workspace_id", kCapWs}, {"sections", json::array()}}));

  // Gives a workspace but no project, so the body must keep the given workspace over the
  // configured one and take the project from the configuration.
  const CapsuleCreateRequest full_request{
      .scope = "project",
      .workspace_id = cap_id(kIndexed),
      .session_id = "s",
      .transcript_id = cap_id(kTranscript),
      .project_name = "web",
      .name = "n",
      .sections = std::vector<std::string>{"a", "b"},
      .audience = "team",
      .permissions = "read",
      .max_inline_tokens = 4000,
      .refresh_if_stale = false,
      .pin_items = std::vector<types::JsonValue>{json{{"id", 1}}},
      .notes = " x ",
      .external_refs = std::vector<types::JsonValue>{json("ref")}};
  const json full = capsule_create_value(full_request, capsule_config(true, true));
  // A false refresh_if_stale is sent, since it is set and not merely absent. Notes that are not
  // blank keep their surrounding spaces.
  EXPECT_EQ(full, json({{"scope", "project"},
                        {"workspace_id", kIndexed},
                        {"project_id", kCapProject},
                        {"session_id", "s"},
                        {"transcript_id", kTranscript},
                        {"project_name", "web"},
                        {"name", "n"},
                        {"sections", {"a", "b"}},
                        {"audience", "team"},
                        {"permissions", "read"},
                        {"max_inline_tokens", 4000},
                        {"refresh_if_stale", false},
                        {"pin_items", {{{"id", 1}}}},
                        {"notes", " x "},
                        {"external_refs", {"ref"}}}));
  // Members go out in byte order of their names.
  EXPECT_EQ(client::build_capsule_create_body(full_request, capsule_config(true, true)).text,
            R"({"audience":"team","external_refs":["ref"],"max_inline_tokens":4000,"name":"n",)"
            R"("notes":" x ","permissions":"read","pin_items":[{"id":1}],"project_id":")" +
                std::string(kCapProject) +
                R"(","project_name":"web","refresh_if_stale":false,"scope":"project",)"
                R"("sections":["a","b"],"session_id":"s","transcript_id":")" +
                std::string(kTranscript) + R"(","workspace_id":")" + std::string(kIndexed) +
                R"("})");
}

}  // namespace
}  // namespace qx::testing::capsule_create
