/*
 * Keeps a compile-time table of tools, turns it into a JSON catalogue and lays that out as text.
 * The two halves meet only through JSON: build_tool_catalog copies the matching rows into an
 * object, and render_tool_catalog picks a layout for such an object without looking at the table.
 * The layouts therefore read members through helpers that tolerate missing or mistyped values. The
 * renderer ignores the catalogue's "format" member, so a caller has to pass the format to both
 * functions.
 */
#include "mcp-tools/domains/help/help_catalogue.hpp"

#include <map>
#include <nlohmann/json.hpp>
#include <span>
#include <string_view>

#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

// The rows below fill these fields by position, and neighbours share types: swapping name with
// category, or actions with key_parameters, still compiles and only shows in the listing. The
// views own nothing, so they must point at storage that lasts as long as the table, as string
// literals and the constexpr arrays do.
struct CatalogEntry {
  std::string_view name;
  // Compared exactly by the filter and used as the heading of a group. It can differ from the tool
  // name: the tool reminder has the category reminders, so filtering by "reminder" finds nothing.
  std::string_view category;
  std::string_view description;
  // Empty: the entry has no "actions" member at all.
  std::span<const std::string_view> actions;
  std::span<const std::string_view> key_parameters;
  std::string_view example;
};

// The key lists are a selection, not a full signature: the example of search passes output_format,
// which kSearchKeys does not hold. Their order is the order printed after "Key parameters:".
constexpr std::string_view kInitKeys[] = {"folder_path", "workspace_id", "project_id",
                                          "session_id"};
constexpr std::string_view kContextKeys[] = {"user_message", "session_id", "mode", "save_exchange"};
constexpr std::string_view kSearchKeys[] = {"query", "mode", "project_id", "workspace_id",
                                            "include_content"};
// Prints as "Actions: query, recent_changes" in the full layout. A tool whose row has {} in this
// place gets no such line, even when "action" is among its key parameters, as for memory.
constexpr std::string_view kAnswerActions[] = {"query", "recent_changes"};
constexpr std::string_view kAnswerKeys[] = {"action",      "question",   "workspace_ids",
                                            "project_ids", "visibility", "timezone"};
constexpr std::string_view kInstructActions[] = {"get", "ack"};
constexpr std::string_view kInstructKeys[] = {"action", "session_id", "ids"};
constexpr std::string_view kSessionActions[] = {"capture",
                                                "retro_capture",
                                                "capture_lesson",
                                                "get_lessons",
                                                "update_lesson",
                                                "delete_lesson",
                                                "recall",
                                                "ground",
                                                "set_account_mode",
                                                "remember",
                                                "user_context",
                                                "summary",
                                                "compress",
                                                "delta",
                                                "smart_search",
                                                "decision_trace",
                                                "restore_context",
                                                "capture_plan",
                                                "get_plan",
                                                "update_plan",
                                                "list_plans",
                                                "list_recaps",
                                                "trigger_recap",
                                                "list_suggested_rules",
                                                "suggested_rule_action",
                                                "suggested_rules_stats"};
constexpr std::string_view kSessionKeys[] = {"action", "workspace_id", "project_id", "session_id"};
constexpr std::string_view kMemoryKeys[] = {"action", "workspace_id", "project_id"};
constexpr std::string_view kGraphKeys[] = {"action", "project_id", "target_type", "target_id"};
constexpr std::string_view kProjectKeys[] = {"action", "project_id", "folder_path"};
constexpr std::string_view kWorkspaceKeys[] = {"action", "workspace_id", "folder_path"};
constexpr std::string_view kReminderKeys[] = {"action", "reminder_id", "due_at"};
constexpr std::string_view kCoordinationActions[] = {"check_in", "inbox", "list",    "get",
                                                     "share",    "ack",   "dismiss", "settings"};
constexpr std::string_view kCoordinationKeys[] = {"action",     "workspace_id", "project_id",
                                                  "session_id", "notice_id",    "title"};
constexpr std::string_view kFeedActions[] = {
    "list", "ensure", "get",     "update",   "archive", "items", "post",    "follow", "unfollow",
    "read", "share",  "unshare", "feedback", "curate",  "runs",  "sources", "ground"};
constexpr std::string_view kFeedKeys[] = {"action", "feed_id", "workspace_id", "project_id",
                                          "view",   "item_id", "title",        "content"};
constexpr std::string_view kIntegrationKeys[] = {"action", "workspace_id", "project_id"};
constexpr std::string_view kMediaKeys[] = {"action", "content_type", "file_path", "query"};
constexpr std::string_view kSkillKeys[] = {"action", "name", "project_id"};
constexpr std::string_view kCapsuleKeys[] = {"action", "scope", "session_id", "capsule_id"};
constexpr std::string_view kQaKeys[] = {"action", "question", "workspace_id", "project_id"};
constexpr std::string_view kEntityKeys[] = {"kind", "action", "id", "body", "query"};
constexpr std::string_view kVcsKeys[] = {"action", "repo_ref", "number", "query"};
constexpr std::string_view kChartKeys[] = {"action", "chart", "range", "workspace_id"};
constexpr std::string_view kAsyncJobKeys[] = {"action", "collection", "job_id", "limit"};
// Repeats HELP_ACTIONS of help.hpp, with the same names in the same order. Nothing ties the two
// together, so a new action must be added to both to appear in the listing.
constexpr std::string_view kHelpActions[] = {"tools",         "auth",       "billing",
                                             "version",       "workflow",   "editor_rules",
                                             "enable_bundle", "team_status"};
constexpr std::string_view kHelpKeys[] = {"action", "category", "format"};

// Row order is visible: it is the order of the JSON array, of the full and minimal layouts, and of
// the entries inside each group. The filter "session" yields init, context, instruct and session
// in that order, although other rows stand between them.
constexpr CatalogEntry kCatalog[] = {
    {"init",
     "session",
     "Initialize session scope and return project context.",
     {},
     kInitKeys,
     "init(folder_path=\"/path/to/project\", session_id=\"session-123\")"},
    {"context",
     "session",
     "Get task-specific rules, lessons, preferences, and relevant prior work.",
     {},
     kContextKeys,
     "context(user_message=\"fix the login regression\", session_id=\"session-123\")"},
    {"search",
     "search",
     "Search indexed source code with keyword, semantic, pattern, refactor, and exhaustive modes.",
     {},
     kSearchKeys,
     "search(query=\"AuthService\", mode=\"refactor\", output_format=\"paths\")"},
    {"answer", "ai",
     "Ask a natural-language question across authorized Quorvelantrix knowledge with "
     "current-truth, evidence, freshness, and coverage metadata.",
     kAnswerActions, kAnswerKeys,
     "answer(action=\"recent_changes\", question=\"What changed recently?\")"},
    {"instruct", "session", "Read and acknowledge session-scoped injected instructions.",
     kInstructActions, kInstructKeys, "instruct(action=\"get\", session_id=\"session-123\")"},
    {"session", "session",
     "Ground, capture, recall, and restore durable session context; manage lessons and plans; "
     "access Daily Recaps.",
     kSessionActions, kSessionKeys,
     "session(action=\"ground\", user_message=\"continue the refactor\")"},
    {"memory",
     "memory",
     "Manage durable nodes, events, tasks, todos, docs, diagrams, and transcripts.",
     {},
     kMemoryKeys,
     "memory(action=\"list_docs\", doc_type=\"runbook\")"},
    {"graph",
     "graph",
     "Inspect dependencies, impact, code health, complexity, cycles, and unused code.",
     {},
     kGraphKeys,
     "graph(action=\"circular_dependencies\", project_id=\"<uuid>\")"},
    {"project",
     "project",
     "List, inspect, create, index, and manage projects.",
     {},
     kProjectKeys,
     "project(action=\"index_status\")"},
    {"workspace",
     "workspace",
     "List, inspect, create, and associate workspaces.",
     {},
     kWorkspaceKeys,
     "workspace(action=\"list\")"},
    {"reminder",
     "reminders",
     "List, create, snooze, complete, dismiss, and delete reminders.",
     {},
     kReminderKeys,
     "reminder(action=\"active\")"},
    {"coordination", "memory",
     "Coordinate live agents across workspaces and projects. Distinct from handoffs and capsules.",
     kCoordinationActions, kCoordinationKeys, "coordination(action=\"inbox\")"},
    {"feed", "memory",
     "Read, follow, post to, share, and curate Context Feeds: curated workspace, project, and "
     "topic activity streams.",
     kFeedActions, kFeedKeys, "feed(action=\"items\", feed_id=\"<uuid>\", view=\"unread\")"},
    {"integration",
     "integrations",
     "Query and manage connected GitHub, Slack, Notion, Jira, and Linear data.",
     {},
     kIntegrationKeys,
     "integration(action=\"status\", workspace_id=\"<uuid>\")"},
    {"media",
     "memory",
     "Index, search, list, inspect, and clip images, video, audio, and documents.",
     {},
     kMediaKeys,
     "media(action=\"search\", query=\"architecture diagram\", content_types=[\"image\"])"},
    {"skill",
     "memory",
     "List, create, update, import, and run reusable instruction/action skills.",
     {},
     kSkillKeys,
     "skill(action=\"list\")"},
    {"capsule",
     "memory",
     "Create, share, open, and hydrate portable context capsules.",
     {},
     kCapsuleKeys,
     "capsule(action=\"create\", scope=\"session\", session_id=\"session-123\", "
     "purpose=\"handoff\")"},
    {"qa",
     "memory",
     "Ask grounded questions and curate the workspace knowledge base.",
     {},
     kQaKeys,
     "qa(action=\"ask\", question=\"How does authentication work?\")"},
    {"entity",
     "memory",
     "Manage structured tickets, handoffs, incidents, releases, experiments, goals, sprints, "
     "reviews, risks, and coordination items.",
     {},
     kEntityKeys,
     "entity(kind=\"ticket\", action=\"list\", query={\"status\":\"open\"})"},
    {"vcs",
     "integrations",
     "Read and update linked VCS repositories, pull requests, issues, commits, and notifications.",
     {},
     kVcsKeys,
     "vcs(action=\"list_issues\", repo_ref=\"owner/repo\", state=\"open\")"},
    {"chart",
     "graph",
     "Render allowlisted workspace analytics charts on hosted deployments.",
     {},
     kChartKeys,
     "chart(action=\"render\", chart=\"tool_latency_p95\", range=\"24h\")"},
    {"async_job",
     "memory",
     "Run paginated exports and aggregates over durable memory on hosted deployments.",
     {},
     kAsyncJobKeys,
     "async_job(action=\"submit_export\", collection=\"decisions\")"},
    {"help", "utility",
     "Discover tools, auth/billing state, runtime versions, workflow rules, and bundle metadata.",
     kHelpActions, kHelpKeys, "help(action=\"tools\", format=\"full\")"},
};

nlohmann::json strings_json(std::span<const std::string_view> items) {
  nlohmann::json out = nlohmann::json::array();
  for (auto item : items) out.push_back(std::string(item));
  return out;
}

nlohmann::json entry_json(const CatalogEntry& e) {
  nlohmann::json out = {
      {"name", std::string(e.name)},
      {"category", std::string(e.category)},
      {"description", std::string(e.description)},
      {"key_parameters", strings_json(e.key_parameters)},
      {"example", std::string(e.example)},
  };
  // A reader of the JSON must test for "actions" before using it, whereas "key_parameters" is
  // written even for an empty span.
  if (!e.actions.empty()) out["actions"] = strings_json(e.actions);
  return out;
}

// A member read for display: its text, or the fallback when it is missing or
// not a text (an entry that is no object has no members).
std::string text_member(const nlohmann::json& entry, const char* key, std::string_view fallback) {
  if (entry.is_object()) {
    const auto it = entry.find(key);
    // An empty text counts as present and is returned as it is, not replaced by the fallback.
    if (it != entry.end() && it->is_string()) return it->get<std::string>();
  }
  return std::string(fallback);
}

std::vector<std::string> list_member(const nlohmann::json& entry, const char* key) {
  if (!entry.is_object()) return {};
  const auto it = entry.find(key);
  // The end iterator must not be dereferenced, so a missing member is passed on as a null pointer,
  // which the reader turns into an empty list.
  return trimmed_string_items(it == entry.end() ? nullptr : &*it);
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.append(", ");
    out.append(items[i]);
  }
  return out;
}

std::string without_trailing_space(std::string text) {
  // Only the end is trimmed, so the result is a prefix and cutting to its length is enough. "- a:
  // b\n" has 7 characters and is cut to 6.
  text.resize(types::trim_white_space_end(text).size());
  return text;
}

// Collects all groups first, then prints them. The map holds pointers into tools, which must stay
// unchanged until the text is built. For the whole table the groups start with ai, graph,
// integrations and memory, unlike the table itself.
std::string grouped_layout(const nlohmann::json& tools) {
  // Groups in byte order of the category; entries keep catalogue order.
  std::map<std::string, std::vector<const nlohmann::json*>> groups;
  // An entry without a usable category goes under "other", and one that is no object still prints
  // as "- unknown: No description provided.", so the number in the heading matches the bullets.
  for (const auto& entry : tools) groups[text_member(entry, "category", "other")].push_back(&entry);
  std::string text = "Available tools (" + std::to_string(tools.size()) + "):";
  for (const auto& [category, entries] : groups) {
    // Each entry already ends its own line, so these two newlines leave two empty lines between
    // groups but only one below the heading.
    text.append("\n\n").append(category).append(":\n");
    for (const auto* entry : entries) {
      text.append("- ")
          .append(text_member(*entry, "name", "unknown"))
          .append(": ")
          .append(text_member(*entry, "description", "No description provided."))
          .append("\n");
    }
  }
  return without_trailing_space(std::move(text));
}

// Keeps the array's order and prints one block per entry, set off by an empty line and opened by a
// line such as "reminder [reminders]". list_member drops blank items, so a list of nothing but
// blanks loses its line just as a missing one does.
std::string full_layout(const nlohmann::json& tools) {
  std::string text = "Available tools (" + std::to_string(tools.size()) + "):\n";
  for (const auto& entry : tools) {
    text.append("\n")
        .append(text_member(entry, "name", "unknown"))
        .append(" [")
        .append(text_member(entry, "category", "other"))
        .append("]\n  ")
        .append(text_member(entry, "description", "No description provided."))
        .append("\n");
    if (const auto actions = list_member(entry, "actions"); !actions.empty()) {
      text.append("  Actions: ").append(joined(actions)).append("\n");
    }
    if (const auto keys = list_member(entry, "key_parameters"); !keys.empty()) {
      text.append("  Key parameters: ").append(joined(keys)).append("\n");
    }
    // The example has no fallback text, hence the direct lookup in place of text_member: without a
    // text the line is left out.
    if (entry.is_object()) {
      const auto it = entry.find("example");
      if (it != entry.end() && it->is_string()) {
        text.append("  Example: ").append(it->get<std::string>()).append("\n");
      }
    }
  }
  return without_trailing_space(std::move(text));
}

// Counts only entries with a text name, so the number can be lower than in the other layouts: of
// three entries with one unnamed, this one reports 2, while the others report 3 and show
// "unknown".
std::string minimal_layout(const nlohmann::json& tools) {
  std::vector<std::string> names;
  for (const auto& entry : tools) {
    if (!entry.is_object()) continue;
    const auto it = entry.find("name");
    if (it != entry.end() && it->is_string()) names.push_back(it->get<std::string>());
  }
  return "Available tools (" + std::to_string(names.size()) + "): " + joined(names);
}

}  // namespace

// An unknown category or format is no error here. "Memory" matches no row, since the comparison is
// case-sensitive, and gives an empty "tools" array; a format such as "xml" is echoed untouched,
// and the renderer falls back to the grouped layout for it.
nlohmann::json build_tool_catalog(const std::optional<std::string>& category,
                                  const std::optional<std::string>& format) {
  std::string_view filter;
  // Only the comparison uses the trimmed text: " graph " selects graph and chart, while the
  // "category" member below keeps the spaces. A blank category trims to an empty filter, which
  // acts like none.
  if (category) filter = types::trim_white_space(*category);
  nlohmann::json tools = nlohmann::json::array();
  for (const auto& entry : kCatalog) {
    if (filter.empty() || entry.category == filter) tools.push_back(entry_json(entry));
  }
  nlohmann::json out = nlohmann::json::object();
  out["tools"] = std::move(tools);
  out["format"] = format ? *format : std::string("grouped");
  out["category"] = category ? nlohmann::json(*category) : nlohmann::json(nullptr);
  return out;
}

// Items of other types are skipped, not converted, and order and duplicates are kept: [" a ", "",
// 7, "b"] gives "a" and "b".
std::vector<std::string> trimmed_string_items(const nlohmann::json* value) {
  std::vector<std::string> out;
  if (value == nullptr || !value->is_array()) return out;
  for (const auto& item : *value) {
    if (!item.is_string()) continue;
    const auto trimmed = types::trim_white_space(item.get_ref<const std::string&>());
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  return out;
}

// Does not clear the list, so several calls can gather into one, and duplicates stay. {"b": "x",
// "a": [" y ", 1]} adds "y", then "x". The recursion goes as deep as the value is nested, and
// stack use grows with it.
void collect_string_leaves(const nlohmann::json& value, std::vector<std::string>& out) {
  if (value.is_string()) {
    const auto trimmed = types::trim_white_space(value.get_ref<const std::string&>());
    if (!trimmed.empty()) out.emplace_back(trimmed);
  } else if (value.is_array() || value.is_object()) {
    // Object iteration visits values in key order.
    for (const auto& item : value) collect_string_leaves(item, out);
  }
}

std::string render_tool_catalog(const nlohmann::json& catalog,
                                const std::optional<std::string>& format) {
  // Stays null when the catalogue is no object or its "tools" member is missing, not an array or
  // empty. One test then covers all these cases, and the layouts can count on a non-empty array.
  const nlohmann::json* tools = nullptr;
  if (catalog.is_object()) {
    const auto it = catalog.find("tools");
    if (it != catalog.end() && it->is_array() && !it->empty()) tools = &*it;
  }
  if (tools == nullptr) return "No tools matched the requested category.";
  // An absent format equals neither text and the match is exact, so no format, "Full" and "xml"
  // all reach the grouped layout.
  if (format == "full") return full_layout(*tools);
  if (format == "minimal") return minimal_layout(*tools);
  return grouped_layout(*tools);
}

}  // namespace qx::tools
