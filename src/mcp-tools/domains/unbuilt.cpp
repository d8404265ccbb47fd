#include "mcp-tools/domains/unbuilt.hpp"

#include <nlohmann/json.hpp>
#include <string>

namespace qx::tools {
namespace {

using C = ToolCategory;
using types::Toolset::Light;
using types::Toolset::Standard;

constexpr Annotations kJob{.requires_confirmation = true, .long_running = true, .open_world = true};

constexpr std::string_view kCoreBundle[] = {"core"};
constexpr std::string_view kFeedsBundle[] = {"feeds"};
constexpr std::string_view kSessionBundle[] = {"session"};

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
constexpr ActionTitle kFeedActions[] = {
    {"list", "Listing Quorvelantrix feeds"},
    {"ensure", "Preparing Quorvelantrix feed"},
    {"get", "Loading Quorvelantrix feed"},
    {"update", "Updating Quorvelantrix feed"},
    {"archive", "Archiving Quorvelantrix feed"},
    {"items", "Reading Quorvelantrix feed"},
    {"post", "Posting to Quorvelantrix feed"},
    {"follow", "Following Quorvelantrix feed"},
    {"unfollow", "Unfollowing Quorvelantrix feed"},
    {"read", "Marking Quorvelantrix feed read"},
    {"share", "Sharing Quorvelantrix feed"},
    {"unshare", "Revoking Quorvelantrix feed share"},
    {"feedback", "Rating Quorvelantrix feed item"},
    {"curate", "Curating Quorvelantrix feed"},
    {"runs", "Listing Quorvelantrix feed runs"},
    {"sources", "Updating Quorvelantrix feed sources"},
    {"ground", "Grounding from Quorvelantrix feeds"},
};
constexpr ActionTitle kInstructActions[] = {
    {"bootstrap", "Bootstrapping Quorvelantrix session"},
    {"push", "Pushing instructions to Quorvelantrix"},
    {"ack", "Acknowledging Quorvelantrix instructions"},
    {"clear", "Clearing Quorvelantrix instructions"},
    {"get", "Loading Quorvelantrix instructions"},
    {"stats", "Loading Quorvelantrix instruction stats"},
    {"checkpoint", "Checkpointing Quorvelantrix instructions"},
    {"verify", "Verifying Quorvelantrix instructions"},
};
constexpr ActionTitle kSkillActions[] = {
    {"create", "Saving skill to Quorvelantrix"},
    {"update", "Updating skill in Quorvelantrix"},
    {"delete", "Deleting skill in Quorvelantrix"},
    {"list", "Listing Quorvelantrix skills"},
    {"get", "Loading Quorvelantrix skill"},
    {"run", "Running Quorvelantrix skill"},
    {"import", "Importing skills into Quorvelantrix"},
};

constexpr DisplayTitles kVcsTitles{"Linking VCS with Quorvelantrix",
                                   "VCS linked with Quorvelantrix", kVcsActions};
constexpr DisplayTitles kIntegrationTitles{
    "Updating Quorvelantrix integration", "Quorvelantrix integration updated", kIntegrationActions};
constexpr DisplayTitles kReminderTitles{"Setting reminder in Quorvelantrix",
                                        "Reminder saved to Quorvelantrix", kReminderActions};
constexpr DisplayTitles kFeedTitles{"Updating Quorvelantrix feed", "Quorvelantrix feed updated",
                                    kFeedActions};
constexpr DisplayTitles kInstructTitles{"Updating session instructions in Quorvelantrix",
                                        "Session instructions updated", kInstructActions};
constexpr DisplayTitles kSkillTitles{"Running Quorvelantrix skill", "Quorvelantrix skill complete",
                                     kSkillActions};
constexpr DisplayTitles kChartTitles{"Rendering Quorvelantrix chart", "Quorvelantrix chart ready"};
constexpr DisplayTitles kAsyncJobTitles{"Running Quorvelantrix async job",
                                        "Quorvelantrix async job complete"};

// ---- tool search cards ----

// feed
constexpr std::string_view kFeedAliases[] = {"context feed", "context feeds",    "activity feed",
                                             "what changed", "workspace digest", "project digest",
                                             "post to feed"};
constexpr std::string_view kFeedTags[] = {"feed",     "digest",    "activity",
                                          "curation", "grounding", "share"};
constexpr std::string_view kFeedExamples[] = {
    "what changed in this project this week", "show unread items in the engineering feed",
    "post these findings to the workspace feed", "share this feed with the platform workspace"};
constexpr SearchCard kFeedCard{
    "fast",
    false,
    false,
    "Read curated workspace/project/topic activity (what changed and why it matters), post "
    "agent findings, follow or share feeds, tune sources, and trigger curation.",
    "Do not use for durable notes or docs (memory), live agent notices (coordination), or "
    "ownership transfer (entity handoff).",
    kFeedAliases,
    kFeedTags,
    kFeedExamples};

// skill
constexpr std::string_view kSkillAliases[] = {"skills", "skill locker", "reusable instructions",
                                              "run skill"};
constexpr std::string_view kSkillTags[] = {"skill", "instructions", "actions", "portable",
                                           "import"};
constexpr std::string_view kSkillExamples[] = {
    "list available skills", "run the deploy-checker skill", "import skills from CLAUDE.md"};
constexpr SearchCard kSkillCard{
    "fast",
    true,
    true,
    "Manage and execute reusable skills (instruction + action bundles). Import skills from "
    "other tools, create custom skills, execute skill actions.",
    "Do not use for one-off instructions or session-scoped memory \u2014 use session capture "
    "or flash for those.",
    kSkillAliases,
    kSkillTags,
    kSkillExamples};

// instruct
constexpr std::string_view kInstructAliases[] = {"instructions cache", "session instructions",
                                                 "flash memory"};
constexpr std::string_view kInstructTags[] = {"cache", "session", "instruction", "hot state"};
constexpr std::string_view kInstructExamples[] = {"load session instructions",
                                                  "acknowledge consumed instruction entries"};
constexpr SearchCard kInstructCard{
    "fast",
    true,
    false,
    "Read or acknowledge session-scoped instruction entries between turns.",
    "Do not use for durable notes or docs; use memory/session capture instead.",
    kInstructAliases,
    kInstructTags,
    kInstructExamples};

// integration
constexpr std::string_view kIntegrationAliases[] = {"integrations", "github", "slack", "notion",
                                                    "team activity"};
constexpr std::string_view kIntegrationTags[] = {"integration", "external", "github", "slack",
                                                 "notion"};
constexpr std::string_view kIntegrationExamples[] = {
    "check connected integrations for this workspace",
    "search GitHub issues through the integration tool"};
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

constexpr StandIn kRows[] = {
    stand_in("instruct", "Session Instructions", DESTRUCTIVE, C::Session,
             {.surfaces = {.toolset = Standard,
                           .core = true,
                           .consolidated = true,
                           .always_on = true,
                           .bundles = kSessionBundle},
              .titles = &kInstructTitles,
              .card = &kInstructCard},
             {.sessions = true}),
    stand_in("coordination", "Cross-workspace Agent Coordination", DESTRUCTIVE, C::Memory,
             {.surfaces = {.toolset = Standard, .consolidated = true, .bundles = kCoreBundle}}, {}),
    stand_in("feed", "Context Feeds", DESTRUCTIVE, C::Memory,
             {.surfaces = {.toolset = Standard, .consolidated = true, .bundles = kFeedsBundle},
              .titles = &kFeedTitles,
              .card = &kFeedCard},
             {.sessions = true}),
    stand_in("skill", "Skill", DESTRUCTIVE, C::Memory,
             {.surfaces = {.toolset = Standard, .consolidated = true},
              .titles = &kSkillTitles,
              .card = &kSkillCard},
             {.sessions = true, .product = true}),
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
    stand_in("chart", "Workspace charts", READ_ONLY, C::Utility,
             {.surfaces = {.toolset = Standard, .consolidated = true},
              .titles = &kChartTitles,
              .second_name = "vexal_chart"},
             {.client = false, .product = true, .acceleration = true}),
    stand_in("async_job", "Async export jobs", kJob, C::Utility,
             {.surfaces = {.toolset = Standard, .consolidated = true},
              .titles = &kAsyncJobTitles,
              .second_name = "vexal_job"},
             {.client = false, .product = true, .acceleration = true}),
};

}  // namespace

std::span<const StandIn> stand_in_rows() { return kRows; }

const StandIn* find_stand_in(std::string_view name) {
  for (const StandIn& row : kRows) {
    if (row.declaration.name == name) return &row;
  }
  return nullptr;
}

ToolOutcome tool_not_built(std::string_view name) {
  return err(types::ClientError(
      types::ClientError::Tool{"`" + std::string(name) + "` is not available in this build"}));
}

ToolOutcome StandInTool::operator()(const NoArguments&, ToolContext&) const {
  return tool_not_built(name);
}

std::shared_ptr<BoundTool> make_stand_in_tool(const StandIn& row, ToolDeps deps) {
  return bind_tool<NoArguments>(row.declaration,
                                StandInTool{row.declaration.name, std::move(deps)});
}

}  // namespace qx::tools
