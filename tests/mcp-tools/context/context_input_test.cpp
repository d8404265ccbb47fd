// What an agent sees of `context` and what a turn takes from its arguments
// before anything else happens.
#include "mcp-tools/domains/context/context_input.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "mcp-client/request_context.hpp"
#include "mcp-tools/domains/context/context_tool.hpp"

namespace qx::tools {
namespace {

using Json = nlohmann::json;

// The declaration bound to a handler that hands back what it decoded.
Result<ContextInput, types::ClientError> decode_context_input(Json arguments) {
  // Filled by the handler through a reference, which is valid because the call finishes before
  // this function returns. When decoding fails the error is returned instead, so these default
  // values do not pass for decoded input.
  ContextInput seen;
  const auto tool =
      bind_tool<ContextInput>(CONTEXT_TOOL, [&seen](const ContextInput& in, ToolContext&) {
        seen = in;
        return ToolOutcome(types::ToolResult{});
      });
  auto outcome = tool->call(std::move(arguments));
  if (!outcome) return err(std::move(outcome).error());
  return seen;
}

std::string error_text(const types::ClientError& error) { return types::to_string(error); }

TEST(ContextInput, RefusalsCarryTheReadersText) {
  struct Case {
    Json arguments;
    std::string message_part;
  };
  // "encoding" is another name for tokenizer, so giving both is a duplicate even with equal
  // values, reported under the main name. Numbers must be whole and fit a signed 64-bit integer;
  // 18446744073709551615 is the largest unsigned one and does not.
  const Case cases[] = {
      {Json::object(), "missing field `user_message`"},
      {Json("hello"), "expected struct ContextInput"},
      {Json(nullptr), "expected struct ContextInput"},
      {Json{{"user_message", "m"}, {"tokenizer", "o200k_base"}, {"encoding", "o200k_base"}},
       "duplicate field `tokenizer`"},
      {Json{{"user_message", "m"}, {"max_tokens", 1.5}}, "floating point `1.5`, expected i64"},
      {Json{{"user_message", "m"}, {"max_tokens", 18446744073709551615ull}},
       "integer `18446744073709551615`, expected i64"},
      // Positional forms hold every field; optional ones are there as null.
      {Json::array({"only the message"}), "invalid length 1, expected struct ContextInput"},
      {Json{{"user_message", "m"}, {"distill", "yes"}}, "expected a boolean"},
      {Json::array(), "struct ContextInput with 17 elements"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_context_input(c.arguments);
    ASSERT_FALSE(decoded) << c.arguments.dump();
    EXPECT_EQ(decoded.error().kind(), types::ClientErrorKind::Validation);
    EXPECT_NE(error_text(decoded.error()).find(c.message_part), std::string::npos)
        << c.arguments.dump() << " -> " << error_text(decoded.error());
    EXPECT_TRUE(error_text(decoded.error()).starts_with("Validation error: "));
  }
  // One message and 17 nulls make 18 elements, one more than the record has. Null is valid for an
  // optional field, so the length alone is the reason for refusal.
  Json eighteen = Json::array({"m"});
  for (int i = 1; i < 18; ++i) eighteen.push_back(nullptr);
  EXPECT_FALSE(decode_context_input(eighteen));
}

TEST(ContextInput, ObjectsAliasesNullsAndThePositionalForm) {
  // An explicit null reads as an absent field, and an unknown member is ignored.
  auto object = decode_context_input(Json{{"user_message", "list tasks"},
                                          {"encoding", " o200k_base "},
                                          {"distill", nullptr},
                                          {"format", "yaml"},
                                          {"mode", "quick"},
                                          {"unknown", 1}});
  ASSERT_TRUE(object) << error_text(object.error());
  EXPECT_EQ(object->user_message, "list tasks");
  EXPECT_EQ(object->tokenizer, " o200k_base ");  // checked later, trimmed there
  EXPECT_FALSE(object->distill.has_value());
  EXPECT_EQ(object->format, "yaml");  // the enums advise; they are not enforced
  EXPECT_EQ(object->mode, "quick");

  // All 17 fields in declaration order: max_tokens is the 11th value, context_threshold the 13th.
  // None of the strings is a UUID, so the form of the workspace and project ids is not checked
  // while decoding. Moving a field in the record changes the meaning of such an array.
  Json all = Json::array({"m", "h", "w", "p", "/f", "s", "minified", "o200k_base", "fast", true,
                          300, 1000, 5000, false, "codex", "prev", "team"});
  auto positional = decode_context_input(all);
  ASSERT_TRUE(positional) << error_text(positional.error());
  EXPECT_EQ(positional->folder_path, "/f");
  EXPECT_EQ(positional->max_tokens, 300);
  EXPECT_EQ(positional->context_threshold, 5000);
  EXPECT_EQ(positional->save_exchange, false);
  EXPECT_EQ(positional->account_mode, "team");
}

TEST(ContextInput, BudgetMessageAndTokenizerChecks) {
  // The default of 2000 is for an absent value alone. A given value is brought into the range 50
  // to 4000, so 0 and -5 become 50 and 4001 becomes 4000.
  const std::pair<std::optional<std::int64_t>, std::int64_t> budgets[] = {
      {std::nullopt, 2000}, {0, 50},       {-5, 50},       {10, 50},
      {50, 50},             {1234, 1234},  {4000, 4000},   {4001, 4000},
      {1000000, 4000},
  };
  for (const auto& [given, expected] : budgets) {
    EXPECT_EQ(context_reply_budget(given), expected) << given.value_or(-1);
  }

  // The result is the error, if there is one, so false means that the message is accepted.
  EXPECT_FALSE(check_user_message(" x "));
  // The no-break space counts as blank too, so trimming only ASCII spaces would let this message
  // through.
  const auto blank = check_user_message(" \t\u00a0");
  ASSERT_TRUE(blank);
  EXPECT_EQ(error_text(*blank), "Validation error: user_message is required");

  EXPECT_EQ(validate_wire_tokenizer(std::nullopt).value(), std::nullopt);
  // The value returned is trimmed, so callers should go on with it and not with their input.
  EXPECT_EQ(validate_wire_tokenizer(" o200k_base ").value(), "o200k_base");
  // 64 bytes is the last accepted length.
  EXPECT_TRUE(validate_wire_tokenizer(std::string(64, 'a')));
  auto long_one = validate_wire_tokenizer(std::string(65, 'a'));
  ASSERT_FALSE(long_one);
  EXPECT_EQ(error_text(long_one.error()), "Validation error: tokenizer must be at most 64 bytes");
  // A tokenizer that is present but blank is an error, whereas an absent one is fine.
  auto blank_one = validate_wire_tokenizer("   ");
  ASSERT_FALSE(blank_one);
  EXPECT_EQ(error_text(blank_one.error()),
            "Validation error: tokenizer must be a non-empty encoding identifier");
}

TEST(ContextInput, TokenizerFromTheCachedModel) {
  struct Case {
    std::optional<std::string> tokenizer;
    std::optional<std::string> model;
    std::optional<std::string> expected;
  };
  // The model is consulted when the input names no tokenizer. A model that leads to no encoding
  // gives an empty result and no error, so the turn can go on without one.
  const Case cases[] = {
      {std::nullopt, "gpt-5.6-sol-high", "o200k_base"},
      {std::nullopt, "claude-opus-4.8", std::nullopt},
      {std::nullopt, "no-such-model", std::nullopt},
      {std::nullopt, "cursor", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
      {"cl100k_base", "gpt-5.6-sol-high", "cl100k_base"},  // the input wins
  };
  for (const auto& c : cases) {
    auto resolved = resolve_wire_tokenizer(c.tokenizer, c.model);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(*resolved, c.expected) << c.model.value_or("(none)");
  }
  // A blank tokenizer is refused; it does not fall back to the model, which would have supplied an
  // encoding here.
  EXPECT_FALSE(resolve_wire_tokenizer(std::string(" "), std::string("gpt-5.6-sol-high")));
}

TEST(ContextInput, RequestScopeComesFromTheRequestContext) {
  // Outside a request there is no scope, which also shows that none was left behind by earlier
  // code.
  EXPECT_FALSE(request_context_scope().workspace_id);
  client::RequestContext context;
  context.workspace_id = types::Uuid::parse("11111111-1111-4111-8111-111111111111").value();
  // The scope is read inside the callback, while the context is in force, and handed out as a
  // value.
  const RequestScope inside =
      client::with_request_context(context, [] { return request_context_scope(); });
  EXPECT_EQ(inside.workspace_id, context.workspace_id);
  EXPECT_FALSE(inside.project_id);
  EXPECT_EQ(opt_uuid_to_opt_string(context.workspace_id), "11111111-1111-4111-8111-111111111111");
  EXPECT_EQ(opt_uuid_to_opt_string(std::nullopt), std::nullopt);
}

TEST(ContextToolDefinition, OneRecordWithTheDeclaredValues) {
  const ToolDefinition& d = context_tool_definition();
  // Equal addresses show that repeated calls share one record and do not build a new one each
  // time.
  EXPECT_EQ(&d, &context_tool_definition());
  EXPECT_EQ(d.name, "context");
  EXPECT_EQ(d.title, "Get Smart Context");
  // Together with the fixed ending, the length makes any edit that changes the size of the
  // description fail here, so this number has to be updated with the text.
  EXPECT_EQ(d.description.size(), 221u);
  EXPECT_TRUE(d.description.ends_with("persist the exchange."));
  EXPECT_NE(d.description.find("save_exchange=true"), std::string::npos);
  EXPECT_FALSE(d.read_only);
  EXPECT_FALSE(d.destructive);
  EXPECT_TRUE(d.requires_confirmation);
  EXPECT_FALSE(d.idempotent);
  EXPECT_FALSE(d.long_running);
  EXPECT_TRUE(d.open_world);
  EXPECT_EQ(d.category, ToolCategory::Session);
}

TEST(ContextToolDefinition, SchemaIsGeneratedFromTheInputRecord) {
  // Const, so reading a property with [] cannot insert it and upset the count below.
  const Json schema = context_tool_input_schema();
  EXPECT_EQ(schema["type"], "object");
  EXPECT_EQ(schema["description"], "Get smart context for the current task");
  // Agrees with the decoder, where user_message is the one field whose absence is refused.
  EXPECT_EQ(schema["required"], Json::array({"user_message"}));
  const Json& p = schema["properties"];
  // The same 17 as in the positional form; a new field changes this count, the accepted array
  // length and the expected error text together.
  EXPECT_EQ(p.size(), 17u);
  // The decoder accepts this alias, but the schema does not advertise it.
  EXPECT_FALSE(p.contains("encoding"));
  EXPECT_EQ(p["user_message"]["description"], "The user's message/request. REQUIRED.");
  EXPECT_EQ(p["workspace_id"]["format"], "uuid");
  EXPECT_EQ(p["project_id"]["format"], "uuid");
  EXPECT_FALSE(p["folder_path"].contains("format"));
  // These lists guide the agent and do not bind the decoder, which took "yaml" and "quick" above.
  EXPECT_EQ(p["format"]["enum"], Json::array({"minified", "readable", "structured"}));
  EXPECT_EQ(p["mode"]["enum"], Json::array({"standard", "pack", "fast"}));
  EXPECT_EQ(p["account_mode"]["enum"], Json::array({"team", "personal", "auto"}));
  EXPECT_EQ(p["max_tokens"]["type"], "integer");
  EXPECT_EQ(p["distill"]["type"], "boolean");
  // Covers every property, so a field added without a type or description fails here under its own
  // name.
  for (const auto& [name, property] : p.items()) {
    EXPECT_TRUE(property.contains("type")) << name;
    EXPECT_TRUE(property.contains("description")) << name;
  }
}

}  // namespace
}  // namespace qx::tools
