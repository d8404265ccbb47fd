// The typed tool binder. A tool is one declaration (what it says of itself,
// the facts the server reads from it, the record of its input) and a handler
// `(const Input&, ToolContext&) -> ToolOutcome`. The binder makes the
// registry's runtime object of the two: it decodes the arguments into the
// input record (a strict decoding failure is a Validation error with the
// reader's own text), publishes the schema generated from the record and
// runs the strict argument check the record declares.
//
//   constexpr ToolDeclaration kPingTool{
//       .name = "ping", .title = "Ping", .description = "Answers pong.",
//       .category = ToolCategory::Utility, .annotations = READ_ONLY,
//       .facts = {.surfaces = {.toolset = types::Toolset::Light}},
//       .input = &types::json::record_of<PingInput>,
//   };
//   ToolHandle make_ping_tool() {
//     return bind_tool<PingInput>(kPingTool, [](const PingInput& in, ToolContext&) -> ToolOutcome {
//       return types::ToolResult{{types::ContentItem::text("pong " + in.text)}};
//     });
//   }
#pragma once

#include <cassert>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "mcp-tools/tool.hpp"
#include "mcp-types/json/json_record.hpp"

namespace qx::tools {

// The six flags of a definition, in their order.
struct Annotations {
  bool read_only = false;
  bool destructive = false;
  bool requires_confirmation = false;
  bool idempotent = false;
  bool long_running = false;
  bool open_world = false;
};

// The flag sets most tools use.
inline constexpr Annotations READ_ONLY{.read_only = true, .idempotent = true, .open_world = true};
inline constexpr Annotations WRITES{.requires_confirmation = true, .open_world = true};
inline constexpr Annotations DESTRUCTIVE{
    .destructive = true, .requires_confirmation = true, .open_world = true};

enum class InputReading : std::uint8_t {
  strict,   // what does not decode is refused with the reader's text
  lenient,  // what does not fit is taken as absent; never refused
};

// Everything a tool states about itself, as constant data.
struct ToolDeclaration {
  std::string_view name{};
  std::string_view title{};
  std::string_view description{};
  ToolCategory category = ToolCategory::Utility;
  Annotations annotations{};
  ToolFacts facts{};
  // The record whose fields the schema shows and the strict check reads:
  // the input's own, unless the input is handed on untouched.
  const types::json::Record& (*input)() = nullptr;
  std::string_view schema_description{};  // the schema's own "description"
  InputReading reading = InputReading::strict;
  // JSON text merged into the generated schema (see input_schema_of), for
  // rules that the fields' facts cannot state.
  std::string_view schema_json{};
  // A field the request's text names twice refuses the call with the
  // record reader's "duplicate field `{}`", though the parsed arguments
  // kept only one of the two (strict reading only).
  bool repeated_fields_refused = false;
};

ToolDefinition definition_of(const ToolDeclaration& declaration);

// The input of a tool that takes no arguments.
struct NoArguments {};
const types::json::Record& describe(const NoArguments*);

class BoundTool final : public Tool {
 public:
  using Invoke = ToolOutcome (*)(const void* handler, nlohmann::json&& arguments,
                                 ToolContext& context, InputReading reading);

  BoundTool(const ToolDeclaration& declaration, std::shared_ptr<const void> handler,
            const void* handler_type, Invoke invoke);

  ToolOutcome run(nlohmann::json&& arguments, ToolContext& context) override;
  const ToolDefinition& definition() const override { return definition_; }
  nlohmann::json input_schema() const override;
  std::optional<std::string> refuse_arguments(const nlohmann::json& arguments) const override;

  const ToolDeclaration& declaration() const { return declaration_; }
  // The handler, when it is an `H`.
  template <class H>
  const H* handler_as() const;

 private:
  const ToolDeclaration& declaration_;
  ToolDefinition definition_;
  std::shared_ptr<const void> handler_;
  const void* handler_type_;
  Invoke invoke_;
};

namespace detail {
template <class H>
inline constexpr char kHandlerType = 0;
ToolOutcome refused_input(std::string message);
}  // namespace detail

template <class H>
const H* BoundTool::handler_as() const {
  return handler_type_ == &detail::kHandlerType<H> ? static_cast<const H*>(handler_.get())
                                                   : nullptr;
}

// `declaration` must outlive the tool (declarations are constants). The
// handler is called concurrently when the registry is shared, so it is
// const and keeps no call state of its own.
template <class Input, class Handler>
std::shared_ptr<BoundTool> bind_tool(const ToolDeclaration& declaration, Handler handler) {
  static_assert(std::is_invocable_r_v<ToolOutcome, const Handler&, const Input&, ToolContext&>,
                "a handler takes (const Input&, ToolContext&) and returns a ToolOutcome");
  if constexpr (types::json::Described<Input>) {
    assert(declaration.input == &types::json::record_of<Input> && "the declared input record");
  }
  const BoundTool::Invoke invoke = [](const void* h, nlohmann::json&& arguments,
                                      ToolContext& context, InputReading reading) -> ToolOutcome {
    const auto& run = *static_cast<const Handler*>(h);
    if (reading == InputReading::lenient) {
      const Input input = types::json::from_value_lenient<Input>(std::move(arguments));
      return run(input, context);
    }
    auto input = types::json::from_value<Input>(std::move(arguments));
    if (!input) return detail::refused_input(std::move(input).error().message);
    return run(*input, context);
  };
  return std::make_shared<BoundTool>(declaration,
                                     std::make_shared<const Handler>(std::move(handler)),
                                     &detail::kHandlerType<Handler>, invoke);
}

}  // namespace qx::tools
