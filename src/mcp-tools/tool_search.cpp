#include "mcp-tools/tool_search.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "mcp-tools/registry.hpp"
#include "mcp-types/unicode_text.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;
using Texts = std::vector<std::string_view>;

struct Card {
  std::string_view latency_class;
  bool parallel_safe;
  bool batch_safe;
  std::string_view when_to_use;
  std::string_view avoid_when;
  Texts aliases;
  Texts tags;
  Texts examples;
};

struct NamedCard {
  std::string_view name;
  Card card;
};

const std::vector<NamedCard>& hand_written_cards() {
  static const std::vector<NamedCard> cards = {
      {"init",
       {"medium",
        false,
        false,
        "First call in a new session to resolve workspace/project state and bootstrap indexing "
        "context.",
        "Do not use for ordinary turn-by-turn retrieval after the session is already initialized.",
        {"bootstrap", "setup session", "initialize quorvelantrix"},
        {"startup", "session", "workspace", "indexing"},
        {"initialize context for this repo", "start a new Quorvelantrix session for this folder"}}},
      {"help",
       {"fast",
        true,
        true,
        "Inspect available tools, auth state, version info, bundles, and generated rules.",
        "Do not use to execute business operations directly.",
        {"tools help", "version", "auth status"},
        {"help", "metadata", "version", "bundles"},
        {"show available tools", "check MCP version and auth status"}}},
      {"feed",
       {"fast",
        false,
        false,
        "Read curated workspace/project/topic activity (what changed and why it matters), post "
        "agent findings, follow or share feeds, tune sources, and trigger curation.",
        "Do not use for durable notes or docs (memory), live agent notices (coordination), or "
        "ownership transfer (entity handoff).",
        {"context feed", "context feeds", "activity feed", "what changed", "workspace digest",
         "project digest", "post to feed"},
        {"feed", "digest", "activity", "curation", "grounding", "share"},
        {"what changed in this project this week", "show unread items in the engineering feed",
         "post these findings to the workspace feed",
         "share this feed with the platform workspace"}}},
      {"skill",
       {"fast",
        true,
        true,
        "Manage and execute reusable skills (instruction + action bundles). Import skills from "
        "other tools, create custom skills, execute skill actions.",
        "Do not use for one-off instructions or session-scoped memory \u2014 use session capture "
        "or flash for those.",
        {"skills", "skill locker", "reusable instructions", "run skill"},
        {"skill", "instructions", "actions", "portable", "import"},
        {"list available skills", "run the deploy-checker skill", "import skills from CLAUDE.md"}}},
      {"graph",
       {"variable",
        true,
        true,
        "Use for structural code graph analysis, dependency blast radius, Code Health dashboard "
        "data, saved scan history, trends, freshness, and recommendation-oriented quality "
        "summaries.",
        "Do not use for keyword/content search in files; use search for code text and "
        "memory/session for durable knowledge.",
        {"code health", "dependency analysis", "quality dashboard", "circular dependencies",
         "unused code", "complexity metrics", "scan history"},
        {"graph", "dependencies", "code-health", "quality", "dashboard", "recommendations"},
        {"show code health trends for this project",
         "find circular dependencies and recommend what to fix first",
         "get dependency blast radius for this module", "summarize saved quality scan history"}}},
      {"search",
       {"fast",
        true,
        true,
        "Primary tool for code/file discovery, symbol lookup, semantic code search, and "
        "exhaustive usage scans.",
        "Do not use for memory-only queries, plans, or docs retrieval unless you explicitly need "
        "indexed code results.",
        {"code search", "find code", "lookup symbol"},
        {"code", "files", "semantic", "keyword", "refactor"},
        {"find where UserService is used", "search code for route definition"}}},
      {"answer",
       {"medium",
        false,
        false,
        "Synthesize one evidence-backed answer across the caller's authorized Quorvelantrix "
        "knowledge, recover a durable Answer receipt without replay, or record explicit "
        "receipt-bound feedback.",
        "Do not use for exact code/file discovery; use search. Do not retry a failed query, "
        "receipt, or feedback transport automatically; feedback acknowledgement means "
        "recorded_only.",
        {"ask quorvelantrix", "natural language context query", "what changed recently",
         "recover answer receipt", "answer feedback"},
        {"answer", "current truth", "recent changes", "cross-workspace", "evidence", "receipt",
         "feedback"},
        {"what changed recently across my team's workspaces?",
         "what is the current truth about our rollout?",
         "recover the durable result for this Answer request ID",
         "record that this Answer cited the wrong project"}}},
      {"memory",
       {"fast",
        true,
        true,
        "Query or mutate durable knowledge such as docs, decisions, notes, todos, and tasks. Also "
        "use when user asks about memories, context, or past decisions.",
        "Do not use for codebase search; use search for code and files.",
        {"notes", "docs", "decisions", "memory search", "AI memory", "my memories",
         "recent memories", "preferences", "saved preferences", "lessons", "saved lessons"},
        {"knowledge", "docs", "decisions", "preferences", "tasks", "context", "memories"},
        {"list docs about deployment", "search memory for decisions about auth",
         "search memory for saved preferences", "find lessons from prior mistakes",
         "show me my recent memories", "what decisions have we made", "list my AI memories"}}},
      {"context",
       {"medium",
        false,
        false,
        "Primary pre-work retrieval for instructions, lessons, preferences, and task-specific "
        "context.",
        "Do not use as a generic search substitute when you need exact code or file matches.",
        {"context pack", "load context", "refresh context"},
        {"guidance", "lessons", "preferences", "routing"},
        {"get context before editing auth code", "refresh context for this user request"}}},
      {"session",
       {"fast",
        true,
        false,
        "Capture lessons/decisions, recall prior context, remember things for future sessions, or "
        "manage session-level plans.",
        "Do not use for exact code/file discovery or workspace administration.",
        {"lessons", "recall", "capture", "plan management", "remember", "save memory", "save plan",
         "save lesson", "save preference", "show context"},
        {"session", "lessons", "recall", "capture", "plan", "remember", "context", "memory"},
        {"get lessons for migrations", "capture a decision from this conversation",
         "remember this for next time", "show me recent context",
         "what do you remember about this project"}}},
      {"project",
       {"medium",
        true,
        false,
        "Inspect project scope, refresh indexing, or resolve local repo/project associations.",
        "Do not use for workspace-level membership/admin work.",
        {"index project", "ingest repo", "project status"},
        {"project", "indexing", "repo", "status"},
        {"check whether this repo is indexed", "refresh the project index for this folder"}}},
      {"instruct",
       {"fast",
        true,
        false,
        "Read or acknowledge session-scoped instruction entries between turns.",
        "Do not use for durable notes or docs; use memory/session capture instead.",
        {"instructions cache", "session instructions", "flash memory"},
        {"cache", "session", "instruction", "hot state"},
        {"load session instructions", "acknowledge consumed instruction entries"}}},
      {"workspace",
       {"fast",
        true,
        true,
        "List or manage workspaces and associate folders with workspace scope.",
        "Do not use when a project-scoped tool already answers the question.",
        {"workspace admin", "workspace info", "team context"},
        {"workspace", "membership", "association", "bootstrap"},
        {"list available workspaces", "associate this folder with a workspace"}}},
      {"integration",
       {"medium",
        true,
        true,
        "Query connected integrations, team activity, provider-specific resources, or external "
        "knowledge synced into Quorvelantrix.",
        "Do not use for core codebase search or local project indexing operations.",
        {"integrations", "github", "slack", "notion", "team activity"},
        {"integration", "external", "github", "slack", "notion"},
        {"check connected integrations for this workspace",
         "search GitHub issues through the integration tool"}}},
      {"tool_search",
       {"fast",
        true,
        true,
        "Discover the best direct tool or hidden operation when the capability is unclear.",
        "Do not use when you already know the exact tool to call.",
        {"find tool", "discover operation", "tool lookup"},
        {"discovery", "routing", "tooling"},
        {"find the best tool for integration sync status", "search for a tool to list decisions"}}},
      {"capture_plan",
       {"medium",
        false,
        false,
        "Save the canonical implementation plan to Quorvelantrix and create linked tasks by "
        "default.",
        "Do not use for generic notes, docs, or tickets.",
        {"save plan", "capture plan", "store plan", "persist plan"},
        {"session", "plan", "write", "save", "tasks"},
        {"save this implementation plan", "capture plan and create linked tasks",
         "persist the plan to Quorvelantrix"}}},
      {"session_remember",
       {"fast",
        false,
        false,
        "Quick-save important context, user preferences, or durable memory for future sessions.",
        "Do not use for structured lessons; use session_capture_lesson when prevention/impact "
        "matters.",
        {"remember", "save memory", "save preference", "remember preference"},
        {"session", "memory", "preferences", "remember", "write", "save"},
        {"remember this preference", "save this note for next time",
         "remember that the user prefers concise output"}}},
      {"execute_operation",
       {"variable",
        false,
        false,
        "Execute a hidden or deferred capability returned by tool_search or operations listing.",
        "Do not use blindly; pick a named operation first via tool_search or operations.",
        {"run operation", "deferred tool call", "hidden operation"},
        {"operations", "deferred", "router"},
        {"execute an operation returned by tool_search",
         "run a hidden integration operation by name"}}},
      {"session_capture_lesson",
       {"fast",
        false,
        false,
        "Persist a lesson learned from a correction, mistake, or workflow insight so it resurfaces "
        "later.",
        "Do not use for general code search or ordinary notes without a lesson/prevention "
        "pattern.",
        {"save lesson", "capture lesson", "lesson learned", "remember lesson"},
        {"session", "lessons", "write", "save", "memory"},
        {"save lesson learned about test verification",
         "capture this mistake so it does not happen again"}}},
  };
  return cards;
}

Texts category_tags(ToolCategory category) {
  switch (category) {
    case ToolCategory::Session:
      return {"session"};
    case ToolCategory::Search:
      return {"search", "code"};
    case ToolCategory::Memory:
      return {"memory", "knowledge"};
    case ToolCategory::Graph:
      return {"graph", "dependencies"};
    case ToolCategory::Workspace:
      return {"workspace"};
    case ToolCategory::Project:
      return {"project", "indexing"};
    case ToolCategory::Ai:
      return {"ai"};
    case ToolCategory::Reminders:
      return {"reminders"};
    case ToolCategory::Integrations:
      return {"integrations"};
    case ToolCategory::Utility:
      return {"utility"};
  }
  return {};
}

Card default_card(const ToolDefinition& d) {
  return Card{d.long_running ? "slow" : "fast",
              d.read_only && !d.long_running,
              d.read_only && d.idempotent,
              "Use when this tool best matches the requested capability.",
              "Avoid when a more specific tool or code search path exists.",
              {},
              category_tags(d.category),
              {}};
}

Card card_for(std::string_view registered_name, const ToolDefinition& d) {
  for (const auto& named : hand_written_cards()) {
    if (named.name == registered_name) return named.card;
  }
  return default_card(d);
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && types::ascii_lowercase(a) == types::ascii_lowercase(b);
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// `lowered` holds the texts already ASCII-lowered.
bool any_equals(const std::vector<std::string>& lowered, std::string_view needle) {
  return std::find(lowered.begin(), lowered.end(), needle) != lowered.end();
}
bool any_contains(const std::vector<std::string>& lowered, std::string_view needle) {
  return std::any_of(lowered.begin(), lowered.end(),
                     [&](const std::string& t) { return contains(t, needle); });
}

std::vector<std::string> lowered_all(const Texts& texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (std::string_view t : texts) out.push_back(types::ascii_lowercase(t));
  return out;
}

// Decodes one scalar of well-formed UTF-8 at `i` and advances past it.
char32_t next_scalar(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  if (i + len > s.size()) len = s.size() - i;
  char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t k = 1; k < len; ++k)
    c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return c;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t start = std::string_view::npos;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t at = i;
    if (types::is_unicode_white_space(next_scalar(text, i))) {
      if (start != std::string_view::npos) tokens.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) tokens.push_back(text.substr(start));
  return tokens;
}

bool name_segment_equals(std::string_view name, std::string_view token) {
  std::size_t start = 0;
  while (true) {
    const std::size_t end = name.find('_', start);
    if (name.substr(start, end == std::string_view::npos ? end : end - start) == token) {
      return true;
    }
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

json texts_to_json(const Texts& texts) {
  json out = json::array();
  for (std::string_view t : texts) out.push_back(t);
  return out;
}

}  // namespace

std::optional<json> build_tool_search_cards(std::string_view registered_name,
                                            const RegisteredTool& entry,
                                            std::optional<std::string_view> category, bool visible,
                                            std::string_view lowered_query) {
  const ToolDefinition& d = entry.definition;
  const std::string_view label = category_label(d.category);
  if (category && !equals_ignoring_ascii_case(label, *category)) return std::nullopt;

  const Card card = card_for(registered_name, d);
  const std::string name = types::ascii_lowercase(registered_name);
  const std::string title = types::ascii_lowercase(d.title);
  const std::string description = types::ascii_lowercase(d.description);
  const std::string when_to_use = types::ascii_lowercase(card.when_to_use);
  const auto aliases = lowered_all(card.aliases);
  const auto tags = lowered_all(card.tags);
  const auto examples = lowered_all(card.examples);

  const std::string_view q = lowered_query;
  std::int64_t score = 0;
  if (name == q) score += 120;
  if (title == q) score += 100;
  if (contains(name, q)) score += 70;
  if (contains(title, q)) score += 50;
  if (contains(description, q)) score += 25;
  if (any_equals(aliases, q)) score += 80;
  if (any_equals(tags, q)) score += 45;

  for (std::string_view token : split_white_space(q)) {
    if (name_segment_equals(name, token)) {
      score += 18;
    } else if (contains(name, token)) {
      score += 10;
    }
    if (contains(title, token)) score += 8;
    if (contains(description, token)) score += 4;
    if (any_contains(aliases, token)) score += 14;
    if (any_contains(tags, token)) score += 10;
    if (contains(when_to_use, token)) score += 6;
    if (any_contains(examples, token)) score += 6;
  }
  if (score <= 0) return std::nullopt;

  return json{
      {"name", d.name},
      {"title", d.title},
      {"description", d.description},
      {"category", label},
      {"call_mode", visible ? "direct" : "execute_operation"},
      {"aliases", texts_to_json(card.aliases)},
      {"tags", texts_to_json(card.tags)},
      {"when_to_use", card.when_to_use},
      {"avoid_when", card.avoid_when},
      {"examples", texts_to_json(card.examples)},
      {"latency_class", card.latency_class},
      {"parallel_safe", card.parallel_safe},
      {"batch_safe", card.batch_safe},
      {"annotations",
       {{"read_only", d.read_only},
        {"destructive", d.destructive},
        {"requires_confirmation", d.requires_confirmation},
        {"idempotent", d.idempotent},
        {"long_running", d.long_running}}},
      {"inputSchema", *entry.input_schema},
      {"score", score},
  };
}

std::vector<json> search_tools(const ToolRegistry& registry, std::string_view query,
                               std::optional<std::string_view> category, std::size_t limit) {
  const std::string_view trimmed = types::trim_white_space(query);
  if (trimmed.empty()) return {};
  const std::string lowered = types::ascii_lowercase(trimmed);
  limit = std::clamp<std::size_t>(limit, 1, 20);

  std::vector<json> cards;
  for (const NamedTool& t : registry.named_tool_entries(ToolMap::Direct)) {
    auto card = build_tool_search_cards(t.name, *t.entry, category,
                                        registry.is_tool_visible(t.name), lowered);
    if (card) cards.push_back(std::move(*card));
  }
  for (const NamedTool& t : registry.named_tool_entries(ToolMap::Operations)) {
    if (registry.has_direct_tool(t.name)) continue;
    auto card = build_tool_search_cards(t.name, *t.entry, category, false, lowered);
    if (card) cards.push_back(std::move(*card));
  }

  const auto name_of = [](const json& card) -> std::string_view {
    auto it = card.find("name");
    return it != card.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>())
                                               : std::string_view();
  };
  std::stable_sort(cards.begin(), cards.end(), [&](const json& a, const json& b) {
    const auto sa = a["score"].get<std::int64_t>();
    const auto sb = b["score"].get<std::int64_t>();
    if (sa != sb) return sa > sb;
    return name_of(a) < name_of(b);
  });
  if (cards.size() > limit) cards.resize(limit);
  return cards;
}

std::vector<json> ToolRegistry::search_tools(std::string_view query,
                                             std::optional<std::string_view> category,
                                             std::size_t limit) const {
  return tools::search_tools(*this, query, category, limit);
}

}  // namespace qx::tools
