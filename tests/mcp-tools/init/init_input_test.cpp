#include "mcp-tools/domains/init/init_input.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-tools/domains/init/init.hpp"
#include "mcp-tools/schema.hpp"

namespace qx::tools {
namespace {

using Json = nlohmann::json;

constexpr const char* kW1 = "11111111-1111-4111-8111-111111111111";
constexpr const char* kP1 = "22222222-2222-4222-8222-222222222222";
constexpr const char* kW2 = "33333333-3333-4333-8333-333333333333";
constexpr const char* kP2 = "44444444-4444-4444-8444-444444444444";

types::Uuid id(const char* text) { return *types::Uuid::parse(text); }

// The init declaration bound to a handler that hands back what it decoded.
Result<InitInput, types::ClientError> decode_init_input(Json arguments) {
  InitInput seen;
  const auto tool = bind_tool<InitInput>(INIT_TOOL, [&seen](const InitInput& in, ToolContext&) {
    seen = in;
    return ToolOutcome(types::ToolResult{});
  });
  auto outcome = tool->call(std::move(arguments));
  if (!outcome) return err(std::move(outcome).error());
  return seen;
}

TEST(InitInput, DecodingRefusesWhatTheReaderRefuses) {
  struct Case {
    Json arguments;
    std::string message_part;
  };
  const Case cases[] = {
      {Json{{"force", "yes"}}, "expected a boolean"},
      {Json(nullptr), "expected struct InitInput"},
      {Json("init"), "expected struct InitInput"},
      {Json::array({nullptr, nullptr}), "struct InitInput with 16 elements"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_init_input(c.arguments);
    ASSERT_FALSE(decoded) << c.arguments.dump();
    EXPECT_EQ(decoded.error().kind(), types::ClientErrorKind::Validation);
    EXPECT_NE(types::to_string(decoded.error()).find(c.message_part), std::string::npos)
        << types::to_string(decoded.error());
  }
}

TEST(InitInput, DecodesObjectsAndTheSixteenElementArray) {
  auto object = decode_init_input(
      Json{{"folder_path", "/w/p"}, {"force", nullptr}, {"auto_index", false}, {"unknown", 1}});
  ASSERT_TRUE(object);
  EXPECT_EQ(object->folder_path, "/w/p");
  EXPECT_FALSE(object->force.has_value());  // null is absent
  EXPECT_EQ(object->auto_index, false);

  Json array = Json::array();
  for (int i = 0; i < 16; ++i) array.push_back(nullptr);
  array[2] = "/w/p";
  array[14] = true;
  auto positional = decode_init_input(array);
  ASSERT_TRUE(positional);
  EXPECT_EQ(positional->folder_path, "/w/p");
  EXPECT_EQ(positional->force, true);
}

TEST(InitInput, DefinitionAndSchemaAreWhatAgentsSee) {
  const ToolDefinition d = definition_of(INIT_TOOL);
  EXPECT_EQ(d.name, "init");
  EXPECT_EQ(d.title, "Initialize Session");
  EXPECT_TRUE(d.requires_confirmation);
  EXPECT_TRUE(d.idempotent);
  EXPECT_TRUE(d.open_world);
  EXPECT_FALSE(d.read_only);
  EXPECT_EQ(d.category, ToolCategory::Session);

  const Json schema = input_schema_of(INIT_TOOL.input(), INIT_TOOL.schema_description);
  EXPECT_EQ(schema["type"], "object");
  EXPECT_EQ(schema["description"], "Initialize a Quorvelantrix session");
  EXPECT_FALSE(schema.contains("required"));
  EXPECT_EQ(schema["properties"].size(), 16u);
  EXPECT_EQ(schema["properties"]["workspace_id"]["format"], "uuid");
  EXPECT_EQ(schema["properties"]["account_mode"]["enum"], Json({"team", "personal", "auto"}));
  EXPECT_EQ(schema["properties"]["force"]["type"], "boolean");
}

TEST(InitInput, DerivedValues) {
  InitInput input;
  input.session_id = "   ";
  auto d = derive_init_values(input, std::string("from-request"), std::nullopt, std::nullopt);
  EXPECT_EQ(d.session_id, "from-request");  // blank counts as absent
  input.session_id = "  s-1 ";
  d = derive_init_values(input, std::string("from-request"), std::nullopt, std::nullopt);
  EXPECT_EQ(d.session_id, "s-1");

  input.is_post_compact = true;
  EXPECT_TRUE(derive_init_values(input, {}, {}, {}).full_init);
  input.is_post_compact.reset();
  input.force = false;
  EXPECT_FALSE(derive_init_values(input, {}, {}, {}).full_init);

  InitInput named;
  named.client_name = "Windsurf";
  EXPECT_FALSE(derive_init_values(named, {}, {}, {}).windsurf);
  named.client_name = "windsurf";
  EXPECT_TRUE(derive_init_values(named, {}, {}, {}).windsurf);
}

TEST(InitInput, FolderSetsAsideOnlyTheScopeTheRequestPinned) {
  InitInput input;
  input.workspace_id = "not-a-uuid";
  input.project_id = kP1;
  // Without a folder the pinned workspace stands in for the bad id.
  auto d = derive_init_values(input, {}, id(kW2), id(kP2));
  EXPECT_EQ(d.workspace, id(kW2));
  EXPECT_EQ(d.project, id(kP1));

  input.folder_path = "/w/p";
  d = derive_init_values(input, {}, id(kW2), id(kP2));
  EXPECT_FALSE(d.workspace.has_value());  // came from the request only
  EXPECT_EQ(d.project, id(kP1));          // named by the input
  EXPECT_EQ(d.pinned_workspace, id(kW2));
  EXPECT_EQ(d.pinned_project, id(kP1));

  input.workspace_id = kW1;
  d = derive_init_values(input, {}, id(kW2), std::nullopt);
  EXPECT_EQ(d.workspace, id(kW1));
}

TEST(InitInput, RepositoryUrlShape) {
  const std::string base = "git@github.example:team/repo.git";
  EXPECT_TRUE(repository_url_shape_ok(base));
  EXPECT_FALSE(repository_url_shape_ok(""));
  EXPECT_FALSE(repository_url_shape_ok(" " + base));
  EXPECT_FALSE(repository_url_shape_ok(base + "\n"));
  EXPECT_FALSE(
      repository_url_shape_ok("https://h/a\x01"
                              "b"));
  EXPECT_FALSE(
      repository_url_shape_ok("https://h/a\xc2\x85"
                              "b"));  // U+0085
  const std::string prefix = "https://host.example/";
  EXPECT_TRUE(repository_url_shape_ok(prefix + std::string(8192 - prefix.size(), 'a')));
  EXPECT_FALSE(repository_url_shape_ok(prefix + std::string(8193 - prefix.size(), 'a')));
}

TEST(InitInput, CanonicalRepositoryUrl) {
  struct Case {
    std::optional<std::string> given;
    std::optional<std::string> url;  // none: refused
  };
  const Case cases[] = {
      {"git@git.example.com:team/app.git", "https://git.example.com/team/app.git"},
      {"https://user:secret@git.example.com/team/app", "https://git.example.com/team/app.git"},
      {"git-remote-v1:git.example.com/team/app", "https://git.example.com/team/app.git"},
      {" git@git.example.com:team/app.git", std::nullopt},
      {"/local/path/repo", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = canonical_repository_url(c.given, std::nullopt);
    if (c.url) {
      ASSERT_TRUE(got) << *c.given;
      EXPECT_EQ(*got, c.url) << *c.given;
    } else {
      ASSERT_FALSE(got) << *c.given;
      EXPECT_EQ(types::to_string(got.error()),
                "Validation error: repository_url must identify a valid Git repository remote");
    }
  }
  // A folder that is no checkout gives none, never an error; nothing gives none.
  auto folder = canonical_repository_url(std::nullopt, std::string("/nonexistent/qx-folder"));
  ASSERT_TRUE(folder);
  EXPECT_FALSE(folder->has_value());
  EXPECT_FALSE(canonical_repository_url(std::nullopt, std::nullopt)->has_value());
}

TEST(InitInput, ConciseSwitch) {
  struct Case {
    std::optional<std::string> value;
    bool on;
  };
  const Case cases[] = {{std::nullopt, true}, {"", true},    {"OFF", false},
                        {"0", false},         {"no", false}, {"False", false},
                        {" off", true},       {"1", true},   {"\xff", true}};
  for (const auto& c : cases) {
    EXPECT_EQ(concise_tool_text_from(c.value), c.on) << c.value.value_or("<unset>");
  }
}

TEST(InitReply, HeadingIdsNoticesAndReminders) {
  InitReplyFacts none;
  std::string text = init_reply_text(none, Json::object());
  EXPECT_EQ(text,
            "Session initialized without a resolved workspace_id.\nNo usable workspace_id was "
            "returned. Run init(folder_path=\"...\") after checking workspace access, or pass "
            "workspace_id explicitly.");

  InitReplyFacts bound;
  bound.workspace = id(kW1);
  bound.project_name = "api";
  bound.notice = "Heads up.";
  const Json reply = {{"workspace", {{"name", "Acme"}}},
                      {"context", "pack body"},
                      {"project_routing",
                       {{"status", "auto_created"}, {"suggested_action", "Created project api."}}}};
  text = init_reply_text(bound, reply);
  EXPECT_EQ(text, std::string("Session ready for workspace: Acme, project: api\nResolved "
                              "workspace_id: ") +
                      kW1 +
                      "\n\nCreated project api.\n\nHeads up.\n\n--- Context Pack ---\npack body");

  bound.concise = false;
  bound.windsurf = true;
  text = init_reply_text(bound, Json::object());
  const auto search = text.find("\n\n<system-reminder>\nCRITICAL");
  const auto windsurf = text.find("\n\n<system-reminder>\nWindsurf-specific");
  ASSERT_NE(search, std::string::npos);
  ASSERT_NE(windsurf, std::string::npos);
  EXPECT_LT(search, windsurf);
  EXPECT_NE(text.find("query=\"foo\\\\s+bar\""), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 18), "</system-reminder>");
}

TEST(InitReply, DisplayNameAndGroundingHandle) {
  EXPECT_EQ(workspace_display_name(Json{{"workspace_name", "A"}, {"workspace", {{"name", "B"}}}},
                                   std::string("F")),
            "A");
  EXPECT_EQ(workspace_display_name(Json{{"workspace_name", 3}, {"workspace", {{"name", "B"}}}},
                                   std::nullopt),
            "B");
  EXPECT_EQ(workspace_display_name(Json::array(), std::string("F")), "F");
  EXPECT_EQ(workspace_display_name(Json::object(), std::nullopt), "Unknown");

  EXPECT_EQ(grounding_handle_from_reply(Json{{"grounding_handle", "  gh  "}}), "gh");
  EXPECT_EQ(grounding_handle_from_reply(Json{{"data", {{"grounding_handle", "inner"}}}}), "inner");
  // The top-level member decides once present, even when unusable.
  EXPECT_FALSE(grounding_handle_from_reply(
      Json{{"grounding_handle", 5}, {"data", {{"grounding_handle", "inner"}}}}));
  EXPECT_FALSE(grounding_handle_from_reply(Json{{"grounding_handle", "   "}}));
  EXPECT_FALSE(grounding_handle_from_reply(Json{{"grounding_handle", std::string(1025, 'a')}}));
  EXPECT_TRUE(grounding_handle_from_reply(Json{{"grounding_handle", std::string(1024, 'a')}}));
}

TEST(InitReply, ScopeSourceLabel) {
  EXPECT_EQ(scope_source_label(false, true, true, true), "unresolved");
  EXPECT_EQ(scope_source_label(true, true, true, true), "inherited");
  EXPECT_EQ(scope_source_label(true, false, true, true), "explicit");
  EXPECT_EQ(scope_source_label(true, false, false, true), "local_mapping");
  EXPECT_EQ(scope_source_label(true, false, false, false), "folder_match");
}

}  // namespace
}  // namespace qx::tools
