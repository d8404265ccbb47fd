#include "mcp-server/server/display_titles.hpp"

#include <nlohmann/json.hpp>
#include <span>

namespace qx::server {

namespace {

struct ActionTitle {
  std::string_view action;
  std::string_view title;
};

struct ToolTitles {
  std::string_view name;
  std::string_view in_progress;
  std::string_view completed;
  std::span<const ActionTitle> actions;  // empty: the tool has no per-action titles
};

constexpr ActionTitle kSessionActions[] = {
    {"capture", "Saving session note to Quorvelantrix"},
    {"capture_lesson", "Saving lesson to Quorvelantrix"},
    {"remember", "Saving memory to Quorvelantrix"},
    {"capture_plan", "Saving plan to Quorvelantrix"},
    {"update_plan", "Updating plan in Quorvelantrix"},
    {"suggested_rule_action", "Updating suggested rule in Quorvelantrix"},
    {"recall", "Recalling Quorvelantrix session"},
    {"ground", "Grounding from Quorvelantrix"},
    {"get_lessons", "Loading Quorvelantrix lessons"},
    {"get_plan", "Loading plan from Quorvelantrix"},
    {"list_plans", "Listing Quorvelantrix plans"},
    {"summary", "Loading Quorvelantrix session summary"},
    {"compress", "Compressing Quorvelantrix session"},
    {"delta", "Loading Quorvelantrix session delta"},
    {"smart_search", "Searching Quorvelantrix memory"},
    {"decision_trace", "Tracing Quorvelantrix decision"},
    {"restore_context", "Restoring Quorvelantrix context"},
    {"list_suggested_rules", "Listing suggested Quorvelantrix rules"},
    {"suggested_rules_stats", "Loading Quorvelantrix rule stats"},
    {"user_context", "Loading Quorvelantrix user context"},
    {"remember_user", "Saving user context to Quorvelantrix"},
};
constexpr ActionTitle kMemoryActions[] = {
    {"create_node", "Saving memory node to Quorvelantrix"},
    {"update_node", "Updating memory node in Quorvelantrix"},
    {"delete_node", "Deleting memory node in Quorvelantrix"},
    {"supersede_node", "Updating memory node in Quorvelantrix"},
    {"create_event", "Saving event to Quorvelantrix"},
    {"update_event", "Updating event in Quorvelantrix"},
    {"delete_event", "Deleting event in Quorvelantrix"},
    {"distill_event", "Distilling event in Quorvelantrix"},
    {"import_batch", "Importing batch to Quorvelantrix"},
    {"create_task", "Saving task to Quorvelantrix"},
    {"update_task", "Updating task in Quorvelantrix"},
    {"delete_task", "Deleting task in Quorvelantrix"},
    {"reorder_tasks", "Updating task order in Quorvelantrix"},
    {"create_todo", "Saving todo to Quorvelantrix"},
    {"update_todo", "Updating todo in Quorvelantrix"},
    {"delete_todo", "Deleting todo in Quorvelantrix"},
    {"complete_todo", "Completing todo in Quorvelantrix"},
    {"create_diagram", "Saving diagram to Quorvelantrix"},
    {"update_diagram", "Updating diagram in Quorvelantrix"},
    {"delete_diagram", "Deleting diagram in Quorvelantrix"},
    {"create_doc", "Saving doc to Quorvelantrix"},
    {"update_doc", "Updating doc in Quorvelantrix"},
    {"delete_doc", "Deleting doc in Quorvelantrix"},
    {"create_roadmap", "Saving roadmap to Quorvelantrix"},
    {"delete_transcript", "Deleting transcript in Quorvelantrix"},
    {"search", "Searching Quorvelantrix memory"},
    {"decisions", "Loading Quorvelantrix decisions"},
    {"timeline", "Loading Quorvelantrix timeline"},
    {"summary", "Loading Quorvelantrix summary"},
    {"list_nodes", "Listing Quorvelantrix memory nodes"},
    {"list_events", "Listing Quorvelantrix events"},
    {"list_tasks", "Listing Quorvelantrix tasks"},
    {"list_todos", "Listing Quorvelantrix todos"},
    {"list_docs", "Listing Quorvelantrix docs"},
    {"list_diagrams", "Listing Quorvelantrix diagrams"},
    {"list_transcripts", "Listing Quorvelantrix transcripts"},
    {"get_node", "Loading Quorvelantrix memory node"},
    {"get_event", "Loading Quorvelantrix event"},
    {"get_task", "Loading Quorvelantrix task"},
    {"get_todo", "Loading Quorvelantrix todo"},
    {"get_doc", "Loading Quorvelantrix doc"},
    {"get_diagram", "Loading Quorvelantrix diagram"},
    {"get_transcript", "Loading Quorvelantrix transcript"},
    {"search_transcripts", "Searching Quorvelantrix transcripts"},
    {"search_archive", "Searching Quorvelantrix archive"},
    {"team_tasks", "Listing team tasks in Quorvelantrix"},
    {"team_todos", "Listing team todos in Quorvelantrix"},
    {"team_diagrams", "Listing team diagrams in Quorvelantrix"},
    {"team_docs", "Listing team docs in Quorvelantrix"},
};
constexpr ActionTitle kWorkspaceActions[] = {
    {"create", "Creating Quorvelantrix workspace"},
    {"update", "Updating Quorvelantrix workspace"},
    {"list", "Listing Quorvelantrix workspaces"},
    {"get", "Loading Quorvelantrix workspace"},
};
constexpr ActionTitle kProjectActions[] = {
    {"create", "Creating Quorvelantrix project"},
    {"update", "Updating Quorvelantrix project"},
    {"delete", "Deleting Quorvelantrix project"},
    {"list", "Listing Quorvelantrix projects"},
    {"get", "Loading Quorvelantrix project"},
    {"index", "Indexing Quorvelantrix project"},
    {"ingest_local", "Ingesting local files into Quorvelantrix"},
    {"index_status", "Checking Quorvelantrix index status"},
};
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
constexpr ActionTitle kEntityActions[] = {
    {"create", "Saving entity to Quorvelantrix"},   {"update", "Updating entity in Quorvelantrix"},
    {"delete", "Deleting entity in Quorvelantrix"}, {"list", "Listing Quorvelantrix entities"},
    {"get", "Loading Quorvelantrix entity"},
};
constexpr ActionTitle kMediaActions[] = {
    {"index", "Indexing media in Quorvelantrix"},
    {"delete", "Deleting media in Quorvelantrix"},
    {"list", "Listing Quorvelantrix media"},
    {"search", "Searching Quorvelantrix media"},
    {"status", "Checking Quorvelantrix media status"},
    {"get_clip", "Extracting clip from Quorvelantrix media"},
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
constexpr ActionTitle kCapsuleActions[] = {
    {"create", "Saving Quorvelantrix capsule"},    {"update", "Updating Quorvelantrix capsule"},
    {"delete", "Deleting Quorvelantrix capsule"},  {"list", "Listing Quorvelantrix capsules"},
    {"get", "Loading Quorvelantrix capsule"},      {"export", "Exporting Quorvelantrix capsule"},
    {"import", "Importing Quorvelantrix capsule"},
};
constexpr ToolTitles kTitles[] = {
    {"context", "Loading Quorvelantrix context", "Quorvelantrix context loaded", {}},
    {"init", "Initializing Quorvelantrix session", "Quorvelantrix session ready", {}},
    {"session", "Updating Quorvelantrix session", "Quorvelantrix session updated", kSessionActions},
    {"search", "Searching Quorvelantrix index", "Quorvelantrix search complete", {}},
    {"memory", "Saving in Quorvelantrix memory", "Saved to Quorvelantrix memory", kMemoryActions},
    {"graph", "Analyzing Quorvelantrix code graph", "Quorvelantrix graph analysis complete", {}},
    {"workspace", "Updating Quorvelantrix workspace", "Quorvelantrix workspace updated",
     kWorkspaceActions},
    {"project", "Updating Quorvelantrix project", "Quorvelantrix project updated", kProjectActions},
    {"qa", "Asking Quorvelantrix Q&A", "Quorvelantrix Q&A complete", {}},
    {"vcs", "Linking VCS with Quorvelantrix", "VCS linked with Quorvelantrix", kVcsActions},
    {"integration", "Updating Quorvelantrix integration", "Quorvelantrix integration updated",
     kIntegrationActions},
    {"reminder", "Setting reminder in Quorvelantrix", "Reminder saved to Quorvelantrix",
     kReminderActions},
    {"feed", "Updating Quorvelantrix feed", "Quorvelantrix feed updated", kFeedActions},
    {"instruct", "Updating session instructions in Quorvelantrix", "Session instructions updated",
     kInstructActions},
    {"entity", "Updating Quorvelantrix entity", "Quorvelantrix entity updated", kEntityActions},
    {"media", "Saving media in Quorvelantrix", "Media saved to Quorvelantrix", kMediaActions},
    {"skill", "Running Quorvelantrix skill", "Quorvelantrix skill complete", kSkillActions},
    {"help", "Looking up Quorvelantrix help", "Quorvelantrix help complete", {}},
    {"capsule", "Saving Quorvelantrix capsule", "Quorvelantrix capsule saved", kCapsuleActions},
    {"chart", "Rendering Quorvelantrix chart", "Quorvelantrix chart ready", {}},
    {"vexal_chart", "Rendering Quorvelantrix chart", "Quorvelantrix chart ready", {}},
    {"async_job", "Running Quorvelantrix async job", "Quorvelantrix async job complete", {}},
    {"vexal_job", "Running Quorvelantrix async job", "Quorvelantrix async job complete", {}},
    {"capture_plan", "Saving plan to Quorvelantrix", "Plan saved to Quorvelantrix", {}},
    {"session_capture",
     "Saving session note to Quorvelantrix",
     "Session note saved to Quorvelantrix",
     {}},
    {"session_remember", "Saving memory to Quorvelantrix", "Memory saved to Quorvelantrix", {}},
    {"session_capture_lesson",
     "Saving lesson to Quorvelantrix",
     "Lesson saved to Quorvelantrix",
     {}},
    {"memory_create_doc", "Saving doc to Quorvelantrix", "Doc saved to Quorvelantrix", {}},
    {"memory_update_doc", "Updating doc in Quorvelantrix", "Doc updated in Quorvelantrix", {}},
    {"memory_delete_doc", "Deleting doc in Quorvelantrix", "Doc deleted in Quorvelantrix", {}},
    {"memory_create_task", "Saving task to Quorvelantrix", "Task saved to Quorvelantrix", {}},
    {"memory_update_task", "Updating task in Quorvelantrix", "Task updated in Quorvelantrix", {}},
    {"memory_create_todo", "Saving todo to Quorvelantrix", "Todo saved to Quorvelantrix", {}},
    {"memory_complete_todo",
     "Completing todo in Quorvelantrix",
     "Todo completed in Quorvelantrix",
     {}},
    {"memory_create_event", "Saving event to Quorvelantrix", "Event saved to Quorvelantrix", {}},
};

const ToolTitles* find_titles(std::string_view name) {
  for (const ToolTitles& row : kTitles) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

constexpr std::string_view kDash = " \u2014 ";

std::string generic_in_progress(std::string_view title, bool read_only) {
  std::string out(read_only ? "Calling Quorvelantrix" : "Saving with Quorvelantrix");
  out += kDash;
  out += title;
  return out;
}

std::string generic_completed(std::string_view title, bool read_only) {
  std::string out("Quorvelantrix");
  out += kDash;
  out += title;
  out += read_only ? " complete" : " saved";
  return out;
}

struct GlyphRow {
  std::string_view word;
  std::string_view glyph;
};

constexpr GlyphRow kGlyphs[] = {
    {"save", "\u2295"},    {"create", "\u2295"},  {"update", "\u21BB"},   {"delete", "\u2296"},
    {"list", "\u2630"},    {"get", "\u25B8"},     {"search", "\u2315"},   {"recall", "\u27F2"},
    {"restore", "\u27F2"}, {"capture", "\u2605"}, {"complete", "\u2713"}, {"ingest", "\u21E3"},
    {"import", "\u21E3"},  {"export", "\u21E1"},  {"index", "\u229E"},    {"run", "\u25B6"},
    {"link", "\u27F7"},    {"sync", "\u27F7"},
};

constexpr std::string_view kDefaultGlyph = "\u232C";

}  // namespace

nlohmann::json tool_display_info(std::string_view name, std::string_view title, bool read_only) {
  nlohmann::json info = nlohmann::json::object();
  if (const ToolTitles* row = find_titles(name)) {
    info["in_progress"] = row->in_progress;
    info["completed"] = row->completed;
    if (!row->actions.empty()) {
      nlohmann::json actions = nlohmann::json::object();
      for (const ActionTitle& a : row->actions) actions[std::string(a.action)] = a.title;
      info["actions"] = std::move(actions);
    }
    return info;
  }
  info["in_progress"] = generic_in_progress(title, read_only);
  info["completed"] = generic_completed(title, read_only);
  return info;
}

std::string call_display_title(std::string_view name, std::string_view title, bool read_only,
                               const nlohmann::json& arguments) {
  // Runs on every tool call, so it reads the tables directly instead of
  // building the whole display object.
  const ToolTitles* row = find_titles(name);
  if (row == nullptr) return generic_in_progress(title, read_only);
  if (!row->actions.empty() && arguments.is_object()) {
    auto it = arguments.find("action");
    if (it != arguments.end() && it->is_string()) {
      const auto& action = it->get_ref<const std::string&>();
      for (const ActionTitle& a : row->actions) {
        if (a.action == action) return std::string(a.title);
      }
    }
  }
  return std::string(row->in_progress);
}

std::string_view tool_glyph(std::string_view name) {
  const auto first_end = name.find('_');
  const std::string_view first = name.substr(0, first_end);
  std::string_view second;
  const bool has_second = first_end != std::string_view::npos;
  if (has_second) {
    const std::string_view rest = name.substr(first_end + 1);
    second = rest.substr(0, rest.find('_'));
  }
  for (const GlyphRow& row : kGlyphs) {
    if (row.word == first || (has_second && row.word == second)) return row.glyph;
  }
  return kDefaultGlyph;
}

}  // namespace qx::server
