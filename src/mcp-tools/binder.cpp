/*
 * Holds the parts of a bound tool that need no knowledge of its input or handler type. A BoundTool
 * refers to its declaration, owns a definition copied from it and shares a type-erased handler,
 * which run passes to a function pointer that knows the real type. The schema and the argument
 * check both read the declaration's input record, so they follow the same fields.
 */
#include "mcp-tools/binder.hpp"

#include <nlohmann/json.hpp>

#include "mcp-tools/schema.hpp"

namespace qx::tools {

ToolDefinition definition_of(const ToolDeclaration& d) {
  ToolDefinition out;
  out.name = std::string(d.name);
  out.title = std::string(d.title);
  out.description = std::string(d.description);
  out.read_only = d.annotations.read_only;
  out.destructive = d.annotations.destructive;
  out.requires_confirmation = d.annotations.requires_confirmation;
  out.idempotent = d.annotations.idempotent;
  out.long_running = d.annotations.long_running;
  out.open_world = d.annotations.open_world;
  out.category = d.category;
  out.facts = d.facts;
  return out;
}

const types::json::Record& describe(const NoArguments*) {
  static constexpr types::json::Record record{"NoArguments", {}};
  return record;
}

namespace detail {
ToolOutcome refused_input(std::string message) {
  return err(types::ClientError(types::ClientError::Validation{std::move(message)}));
}
}  // namespace detail

BoundTool::BoundTool(const ToolDeclaration& declaration, std::shared_ptr<const void> handler,
                     const void* handler_type, Invoke invoke)
    : declaration_(declaration),
      definition_(definition_of(declaration)),
      handler_(std::move(handler)),
      handler_type_(handler_type),
      invoke_(invoke) {}

ToolOutcome BoundTool::run(nlohmann::json&& arguments, ToolContext& context) {
  if (declaration_.repeated_fields_refused && declaration_.reading == InputReading::strict) {
    const auto* repeated = context.host_as<RepeatedArgumentNames>();
    // The tool name is compared so that names noted for another tool cannot refuse this call.
    if (repeated != nullptr && repeated->tool == declaration_.name) {
      const types::json::Record& record = declaration_.input();
      for (const std::string& name : repeated->names) {
        // Names that match no field are passed over; the first match refuses the call, and the
        // text shows the record's field name.
        if (const auto field = types::json::identify_field(record, name)) {
          return detail::refused_input("duplicate field `" +
                                       std::string(record.fields[*field].name) + "`");
        }
      }
    }
  }
  // The handler pointer must have the type invoke_ casts it to; bind_tool keeps this by making
  // both from one Handler.
  return invoke_(handler_.get(), std::move(arguments), context, declaration_.reading);
}

nlohmann::json BoundTool::input_schema() const {
  return input_schema_of(declaration_.input(), declaration_.schema_description,
                         declaration_.schema_json);
}

std::optional<std::string> BoundTool::refuse_arguments(const nlohmann::json& arguments) const {
  // The qualifier is needed because the bare name would find this member, which hides the
  // namespace function.
  return tools::refuse_arguments(declaration_.input(), arguments);
}

}  // namespace qx::tools
