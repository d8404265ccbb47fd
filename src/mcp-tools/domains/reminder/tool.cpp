/*
 * Declares the `reminder` tool and binds it to its handler. The definition, the input schema and
 * the bound tool all draw on the single REMINDER_TOOL constant. A call reaches ReminderTool, which
 * forwards its stored client and the input to run_reminder_call.
 */
#include "mcp-tools/domains/reminder/tool.hpp"

#include <nlohmann/json.hpp>

#include "mcp-tools/domains/reminder/dispatch.hpp"
#include "mcp-tools/schema.hpp"

namespace qx::tools {
namespace {

constexpr ActionTitle kReminderActionTitles[] = {
    {"create", "Setting reminder in Quorvelantrix"},
    {"update", "Updating reminder in Quorvelantrix"},
    {"delete", "Deleting reminder in Quorvelantrix"},
    {"list", "Listing Quorvelantrix reminders"},
    {"active", "Loading active Quorvelantrix reminders"},
};
constexpr DisplayTitles kReminderToolTitles{"Setting reminder in Quorvelantrix",
                                            "Reminder saved to Quorvelantrix",
                                            kReminderActionTitles};

}  // namespace

// The header's extern declaration gives this constant external linkage, which constexpr alone
// would not. `input` holds the address of a function, so the record is fetched when needed rather
// than stored here.
constexpr ToolDeclaration REMINDER_TOOL{
    .name = "reminder",
    .title = "Reminder Operations",
    .description = "Reminder management. Actions: list (all reminders), active (pending/overdue), "
                   "create (new reminder), snooze, complete, dismiss.",
    .category = ToolCategory::Reminders,
    .annotations = DESTRUCTIVE,
    .facts = {.surfaces = {.toolset = types::Toolset::Standard, .consolidated = true},
              .titles = &kReminderToolTitles},
    .input = &types::json::record_of<ReminderInput>,
    .schema_description = "Reminder operations",
};

const ToolDefinition& reminder_tool_definition() {
  static const ToolDefinition definition = definition_of(REMINDER_TOOL);
  return definition;
}

nlohmann::json reminder_input_schema() {
  return input_schema_of(types::json::record_of<ReminderInput>(), REMINDER_TOOL.schema_description);
}

// The context is left unread, so no session state influences a reminder call.
ToolOutcome ReminderTool::operator()(const ReminderInput& input, ToolContext&) const {
  return run_reminder_call(client, input);
}

// The client is taken by value and moved into the handler, which then owns it for as long as the
// bound tool lives.
std::shared_ptr<BoundTool> make_reminder_tool(client::McpClient client) {
  return bind_tool<ReminderInput>(REMINDER_TOOL, ReminderTool{std::move(client)});
}

}  // namespace qx::tools
