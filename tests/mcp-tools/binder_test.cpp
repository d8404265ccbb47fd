/*
 * Binds a small echo handler to a declaration and an input record, and checks what the binder
 * derives from them: the definition, the JSON schema, argument decoding and the strict argument
 * check. A call decodes JSON into EchoInput, then runs the handler with a context that carries the
 * tool name. Direct calls use the declared name, while calls through a registry use the name that
 * was looked up.
 */
#include "mcp-tools/binder.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-tools/registry.hpp"
#include "mcp-types/json/json_writer.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;
namespace j = types::json;

// The member types decide what is required: `text` must be given, while the optional `times` may
// be left out.
struct EchoInput {
  std::string text;
  std::optional<std::int64_t> times;
};
// The pointer argument is never read; it only selects the overload for this input type. The tables
// are static because the returned reference must outlive the call.
const j::Record& describe(const EchoInput*) {
  static constexpr j::Field fields[] = {
      j::field<&EchoInput::text>("text").facts({.description = "What to echo",
                                                .constraint = j::Constraint::non_empty,
                                                .refusal = "echo arguments.text must be text"}),
      j::field<&EchoInput::times>("times").facts({.description = "How often"}),
  };
  static constexpr j::Record record{"EchoInput", fields};
  return record;
}

constexpr ToolDeclaration kEcho{
    .name = "echo",
    .title = "Echo",
    .description = "Says it back.",
    .category = ToolCategory::Utility,
    .annotations = READ_ONLY,
    .facts = {.surfaces = {.toolset = types::Toolset::Light, .consolidated = true}},
    .input = &j::record_of<EchoInput>,
    .schema_description = "Echo input",
};

// Leaving out `times` repeats the text once; zero or a negative count leaves only the prefix, the
// name and the colon.
struct Echo {
  std::string prefix;
  ToolOutcome operator()(const EchoInput& in, ToolContext& context) const {
    std::string out = prefix + std::string(context.name) + ":";
    for (std::int64_t i = 0; i < in.times.value_or(1); ++i) out += in.text;
    return types::ToolResult{{types::ContentItem::text(out)}, std::nullopt, false};
  }
};

// Needs a successful outcome whose first item is text; an empty content list or another kind of
// item throws.
std::string text_of(const ToolOutcome& outcome) {
  return std::get<types::ContentItem::Text>(outcome->content.at(0).item).text;
}

TEST(Binder, OneDeclarationGivesDefinitionSchemaAndTypedCalls) {
  const auto tool = bind_tool<EchoInput>(kEcho, Echo{">"});
  const ToolDefinition& d = tool->definition();
  EXPECT_EQ(d.name, "echo");
  // These flags all come from the READ_ONLY annotations in the declaration.
  EXPECT_TRUE(d.read_only && d.idempotent && d.open_world);
  EXPECT_FALSE(d.destructive || d.requires_confirmation || d.long_running);
  EXPECT_EQ(d.facts.surfaces.toolset, types::Toolset::Light);
  // The keys come out in sorted order. The field's refusal text and its non-empty constraint do
  // not appear in the schema.
  EXPECT_EQ(j::dump(tool->input_schema()),
            R"({"description":"Echo input","properties":{)"
            R"("text":{"description":"What to echo","type":"string"},)"
            R"("times":{"description":"How often","type":"integer"}},)"
            R"("required":["text"],"type":"object"})");
  ToolDeclaration merged = kEcho;
  merged.schema_json = R"({"properties":{"times":{"minimum":1}}})";
  // The extra schema is merged in depth: `minimum` is added while the record's description and
  // type for the same property survive.
  EXPECT_EQ(bind_tool<EchoInput>(merged, Echo{})->input_schema()["properties"]["times"],
            json::parse(R"({"description":"How often","minimum":1,"type":"integer"})"));

  const ToolOutcome echoed = tool->call(json{{"text", "ab"}, {"times", 2}});
  ASSERT_TRUE(echoed.ok());
  // Prefix ">", then the declared name "echo" and a colon, then "ab" twice.
  EXPECT_EQ(text_of(echoed), ">echo:abab");
  ASSERT_NE(tool->handler_as<Echo>(), nullptr);
  EXPECT_EQ(tool->handler_as<Echo>()->prefix, ">");
  // Asking for a type other than the bound handler's gives null.
  EXPECT_EQ(tool->handler_as<int>(), nullptr);
}

TEST(Binder, StrictInputIsRefusedWithTheReadersText) {
  const auto tool = bind_tool<EchoInput>(kEcho, Echo{});
  struct Case {
    json arguments;
    const char* text;
  };
  const Case cases[] = {
      {json::object(), "Validation error: missing field `text`"},
      {json{{"text", 5}}, "Validation error: invalid type: integer `5`, expected a string"},
      {json(nullptr), "Validation error: invalid type: null, expected struct EchoInput"},
  };
  for (const Case& c : cases) {
    const ToolOutcome outcome = tool->call(c.arguments);
    ASSERT_FALSE(outcome.ok()) << c.arguments;
    EXPECT_EQ(outcome.error().kind(), types::ClientErrorKind::Validation);
    EXPECT_EQ(types::to_string(outcome.error()), c.text);
  }
  // Positional arrays decode as the record layer reads them.
  EXPECT_EQ(text_of(tool->call(json::array({"x", 3}))), "echo:xxx");
}

TEST(Binder, LenientInputTakesWhatDoesNotFitAsAbsent) {
  ToolDeclaration lenient = kEcho;
  lenient.reading = InputReading::lenient;
  const auto tool = bind_tool<EchoInput>(lenient, Echo{});
  // The number 5 is no string, so `text` stays empty; "two" is no integer, so `times` is absent
  // and the empty text is repeated once.
  EXPECT_EQ(text_of(tool->call(json{{"text", 5}, {"times", "two"}})), "echo:");
  // A positional array, which strict reading accepts, counts here as no input at all.
  EXPECT_EQ(text_of(tool->call(json::array({"x", 3}))), "echo:");
}

TEST(Binder, StrictCheckOfArgumentsComesFromTheRecord) {
  const auto tool = bind_tool<EchoInput>(kEcho, Echo{});
  EXPECT_EQ(tool->refuse_arguments(json{{"text", ""}}), "echo arguments.text must be text");
  EXPECT_EQ(tool->refuse_arguments(json::array()), "echo arguments.text must be text");
  // The bad `times` passes this check because its field declares no refusal text.
  EXPECT_EQ(tool->refuse_arguments(json{{"text", "x"}, {"times", "y"}}), std::nullopt);
}

TEST(Binder, TheRegistryPassesTheCalledNameAndItself) {
  types::ClientConfig config;
  ToolRegistry registry(config);
  // The handler holds the registry by reference, so the registry must outlive every call made
  // through it.
  const auto tool = bind_tool<EchoInput>(kEcho, [&registry](const EchoInput& in, ToolContext& c) {
    EXPECT_EQ(c.registry, &registry);
    return ToolOutcome(types::ToolResult{
        {types::ContentItem::text(std::string(c.name) + in.text)}, std::nullopt, false});
  });
  registry.register_tool("echo", tool);
  registry.register_tool("echo_again", tool);
  // The handler sees the called name, "echo_again", although the declaration says "echo".
  EXPECT_EQ(text_of(registry.call_tool("echo_again", json{{"text", "!"}})), "echo_again!");
}

}  // namespace
}  // namespace qx::tools
