/*
 * Supplies placeholder tools that carry full declarations but refuse every call. A compile-time
 * table holds one row per tool, built by a helper that fills in what the rows have in common. Rows
 * are reached as a span or by name and then bound into a tool, whose call ends in the same refusal
 * whatever its arguments. The table is static, so pointers and spans into it stay valid for the
 * life of the process.
 */
#include "mcp-tools/domains/unbuilt.hpp"

#include <nlohmann/json.hpp>
#include <string>

namespace qx::tools {
namespace {

using C = ToolCategory;
using types::Toolset::Standard;

// Kept at namespace scope so that the coordination row can refer to it for as long as the table
// exists.
constexpr std::string_view kCoreBundle[] = {"core"};

// ---- display titles ----

constexpr ActionTitle kVcsActions[] = {
    {"link", "Linking VCS with Quorvelantrix"},   {"unlink", "Unlinking VCS from Quorvelantrix"},
    {"list", "Listing Quorvelantrix VCS links"},  {"get", "Loading Quorvelantrix VCS link"},
    {"search", "Searching VCS in Quorvelantrix"}, {"sync", "Syncing VCS with Quorvelantrix"},
};
constexpr ActionTitle kIntegrationActions[] = {
    {"create", "Saving Quorvelantrix integration"},
    {"update", "Updating Quorvelantrix integration"},
    {"delete", "Deleting Quorvelantrix integration"},
    {"list", "Listing Quorvelantrix integrations"},
    {"get", "Loading Quorvelantrix integration"},
    {"test", "Testing Quorvelantrix integration"},
};
constexpr ActionTitle kReminderActions[] = {
    {"create", "Setting reminder in Quorvelantrix"},
    {"update", "Updating reminder in Quorvelantrix"},
    {"delete", "Deleting reminder in Quorvelantrix"},
    {"list", "Listing Quorvelantrix reminders"},
    {"active", "Loading active Quorvelantrix reminders"},
};

// The rows store the addresses of these titles, and a constexpr table can hold only addresses of
// objects with static storage, so they cannot become locals or temporaries.
constexpr DisplayTitles kVcsTitles{"Linking VCS with Quorvelantrix",
                                   "VCS linked with Quorvelantrix", kVcsActions};
constexpr DisplayTitles kIntegrationTitles{
    "Updating Quorvelantrix integration", "Quorvelantrix integration updated", kIntegrationActions};
constexpr DisplayTitles kReminderTitles{"Setting reminder in Quorvelantrix",
                                        "Reminder saved to Quorvelantrix", kReminderActions};

// ---- tool search cards ----

// integration
constexpr std::string_view kIntegrationAliases[] = {"integrations", "github", "slack", "notion",
                                                    "team activity"};
constexpr std::string_view kIntegrationTags[] = {"integration", "external", "github", "slack",
                                                 "notion"};
constexpr std::string_view kIntegrationExamples[] = {
    "check connected integrations for this workspace",
    "search GitHub issues through the integration tool"};
// Filled by position: the lists at the end must stay in the order aliases, tags, examples.
constexpr SearchCard kIntegrationCard{
    "medium",
    true,
    true,
    "Query connected integrations, team activity, provider-specific resources, or external "
    "knowledge synced into Quorvelantrix.",
    "Do not use for core codebase search or local project indexing operations.",
    kIntegrationAliases,
    kIntegrationTags,
    kIntegrationExamples};


// Fixes what the rows share: one description, an input record without arguments and lenient
// reading. The parameters are what may differ between tools. Takes is stored beside the
// declaration, not inside it.
constexpr StandIn stand_in(std::string_view name, std::string_view title, Annotations annotations,
                           ToolCategory category, ToolFacts facts, Takes takes) {
  return StandIn{ToolDeclaration{.name = name,
                                 .title = title,
                                 .description = UNBUILT_TOOL_DESCRIPTION,
                                 .category = category,
                                 .annotations = annotations,
                                 .facts = facts,
                                 .input = &types::json::record_of<NoArguments>,
                                 .reading = InputReading::lenient},
                 takes};
}

// Facts a row leaves out keep their defaults: coordination names neither titles nor a card, and
// only integration has a card and a non-empty Takes. Names should stay unique, because a lookup
// stops at the first match.
constexpr StandIn kRows[] = {
    stand_in("coordination", "Cross-workspace Agent Coordination", DESTRUCTIVE, C::Memory,
             {.surfaces = {.toolset = Standard, .consolidated = true, .bundles = kCoreBundle}}, {}),
    stand_in("reminder", "Reminder Operations", DESTRUCTIVE, C::Reminders,
             {.surfaces = {.toolset = Standard, .consolidated = true}, .titles = &kReminderTitles},
             {}),
    stand_in("integration", "Integration Operations", DESTRUCTIVE, C::Integrations,
             {.surfaces = {.toolset = Standard, .consolidated = true},
              .titles = &kIntegrationTitles,
              .card = &kIntegrationCard},
             {.sessions = true}),
    stand_in("vcs", "VCS", DESTRUCTIVE, C::Integrations,
             {.surfaces = {.toolset = Standard, .consolidated = true}, .titles = &kVcsTitles}, {}),
};

}  // namespace

std::span<const StandIn> stand_in_rows() { return kRows; }

// Compares names exactly, case included: "vcs" finds the last row, while "VCS" is only that row's
// title and gives null. Callers have to test for null before they use the row.
const StandIn* find_stand_in(std::string_view name) {
  for (const StandIn& row : kRows) {
    if (row.declaration.name == name) return &row;
  }
  return nullptr;
}

// The refusal travels as an error outcome, not as an exception or a successful text. The name is
// put into the message without being looked up in the table, so any name gets the same wording.
ToolOutcome tool_not_built(std::string_view name) {
  return err(types::ClientError(
      types::ClientError::Tool{"`" + std::string(name) + "` is not available in this build"}));
}

ToolOutcome StandInTool::operator()(const NoArguments&, ToolContext&) const {
  return tool_not_built(name);
}

// The dependencies arrive by value and are moved into the tool, which then holds them itself; the
// refusal needs only the name.
std::shared_ptr<BoundTool> make_stand_in_tool(const StandIn& row, ToolDeps deps) {
  return bind_tool<NoArguments>(row.declaration,
                                StandInTool{row.declaration.name, std::move(deps)});
}

}  // namespace qx::tools
