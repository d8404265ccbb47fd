/*
 * Declares the search tools and turns a raw JSON call into a search. SearchTool and
 * LegacySearchTool both end in run_search_call, which decodes the arguments and picks the path: a
 * guided mode runs as a separate task under a timer, any other mode runs directly on the calling
 * thread. The legacy adapter rewrites the mode and providers first, then re-enters through the
 * same decoder. The start time is taken before decoding, so that work counts against the guided
 * budget.
 */
#include "mcp-tools/domains/search/tool.hpp"

#include <nlohmann/json.hpp>
#include <stop_token>
#include <utility>

#include "mcp-tools/domains/search/description.hpp"
#include "mcp-tools/domains/search/flow.hpp"
#include "mcp-tools/product_layer.hpp"
#include "mcp-types/runtime/runtime.hpp"

namespace qx::tools {
namespace {

constexpr std::string_view kSearchToolBundles[] = {"core", "search"};
constexpr std::string_view kLegacySearchBundles[] = {"search"};

// Titles and card live at namespace scope because SEARCH_TOOL stores their addresses, and a
// constexpr object may only point at static storage.
constexpr DisplayTitles kSearchToolTitles{"Searching Quorvelantrix index",
                                          "Quorvelantrix search complete"};

constexpr std::string_view kSearchToolAliases[] = {"code search", "find code", "lookup symbol"};
constexpr std::string_view kSearchToolTags[] = {"code", "files", "semantic", "keyword",
                                                "refactor"};
constexpr std::string_view kSearchToolExamples[] = {"find where UserService is used",
                                                    "search code for route definition"};
constexpr SearchCard kSearchToolCard{
    "fast",
    true,
    true,
    "Primary tool for code/file discovery, symbol lookup, semantic code search, and "
    "exhaustive usage scans.",
    "Do not use for memory-only queries, plans, or docs retrieval unless you explicitly need "
    "indexed code results.",
    kSearchToolAliases,
    kSearchToolTags,
    kSearchToolExamples};

}  // namespace

// The extern declaration in tool.hpp gives this constexpr object external linkage; without it the
// constant would be local to this file.
constexpr ToolDeclaration SEARCH_TOOL{
    .name = "search",
    .title = "Search Codebase",
    .description = SEARCH_TOOL_DESCRIPTION,
    .category = ToolCategory::Search,
    .annotations = READ_ONLY,
    .facts = {.surfaces = {.toolset = types::Toolset::Light,
                           .core = true,
                           .consolidated = true,
                           .always_on = true,
                           .bundles = kSearchToolBundles},
              .titles = &kSearchToolTitles,
              .card = &kSearchToolCard},
    .input = &types::json::record_of<SearchInput>,
    .schema_description = "Search the indexed codebase",
};

// The three legacy declarations share one input schema and carry no mode; the mode word is handed
// separately to make_legacy_search_tool and must match the declaration.
constexpr ToolDeclaration SEARCH_SEMANTIC_TOOL{
    .name = "search_semantic",
    .title = "Semantic Search",
    .description = SEARCH_SEMANTIC_DESCRIPTION,
    .category = ToolCategory::Search,
    .annotations = READ_ONLY,
    .facts = {.surfaces = {.toolset = types::Toolset::Full, .bundles = kLegacySearchBundles}},
    .input = &legacy_search_schema_record,
};

constexpr ToolDeclaration SEARCH_HYBRID_TOOL{
    .name = "search_hybrid",
    .title = "Hybrid Search",
    .description = SEARCH_HYBRID_DESCRIPTION,
    .category = ToolCategory::Search,
    .annotations = READ_ONLY,
    .facts = {.surfaces = {.toolset = types::Toolset::Full, .bundles = kLegacySearchBundles}},
    .input = &legacy_search_schema_record,
};

constexpr ToolDeclaration SEARCH_KEYWORD_TOOL{
    .name = "search_keyword",
    .title = "Keyword Search",
    .description = SEARCH_KEYWORD_DESCRIPTION,
    .category = ToolCategory::Search,
    .annotations = READ_ONLY,
    .facts = {.surfaces = {.toolset = types::Toolset::Full, .bundles = kLegacySearchBundles}},
    .input = &legacy_search_schema_record,
};

const ToolDefinition& search_tool_definition() {
  // A function-local static: one build, concurrent first callers wait.
  static const ToolDefinition definition = definition_of(SEARCH_TOOL);
  return definition;
}

namespace {

// The guided call under its timer. The search runs as its own task on a
// copy of the context, so that when the timer wins it can run on (and end
// its transfers through the stop token) after this call has answered.
ToolOutcome run_guided_search_call(SearchInput input, SearchClock::time_point started,
                                   const SearchToolContext& context) {
  const GuidedDeadlines deadlines = compute_guided_deadlines(started, GUIDED_SEARCH_BUDGET);
  types::Runtime* runtime = types::Runtime::current();
  // With no runtime to spawn on, the search runs inline: it still receives the deadlines, but
  // nothing here cuts the wait short.
  if (runtime == nullptr) return execute_search(std::move(input), started, deadlines, context);

  // Copied before the lambda takes the input by move, because the timeout reply still needs it.
  SearchInput copy = input;
  std::stop_source stop;
  // Everything is captured by value: after a detach the task outlives this frame, and a reference
  // to the caller's context could dangle.
  auto task = runtime->spawn_blocking(
      [input = std::move(input), started, deadlines, context, token = stop.get_token()]() mutable {
        return execute_search(std::move(input), started, deadlines, context, token);
      });
  // A search that has finished by the time the wait ends wins, even late.
  if (auto finished = task.join_for(types::Deadline::at(deadlines.hard_deadline))) {
    return std::move(*finished);
  }
  // The stop state is shared with the task's token, so the request still reaches the search after
  // `stop` is destroyed. Detaching lets this call answer without waiting for it.
  stop.request_stop();
  task.detach();
  return guided_end_to_end_timeout_reply(copy, deadlines);
}

}  // namespace

ToolOutcome run_search_call(nlohmann::json&& arguments, const SearchToolContext& context) {
  const SearchClock::time_point started = SearchClock::now();
  auto decoded = search_input_from_value(std::move(arguments));
  // Arguments that do not decode return their error here, before any search or timer starts.
  if (!decoded) return err(std::move(decoded).error());
  SearchInput input = std::move(decoded).value();
  if (is_guided_mode_word(input.mode)) {
    return run_guided_search_call(std::move(input), started, context);
  }
  return execute_search(std::move(input), started, std::nullopt, context);
}

// The arguments are const while run_search_call consumes its JSON, hence the copy.
ToolOutcome SearchTool::operator()(const types::JsonValue& arguments, ToolContext&) const {
  nlohmann::json copy = arguments.get();
  return run_search_call(std::move(copy), context);
}

// Decodes, overrides the mode, and serializes again so that run_search_call can decode the result.
// Bad arguments fail at the first decode.
ToolOutcome LegacySearchTool::operator()(const types::JsonValue& arguments, ToolContext&) const {
  nlohmann::json copy = arguments.get();
  auto decoded = search_input_from_value(std::move(copy));
  if (!decoded) return err(std::move(decoded).error());
  SearchInput input = std::move(decoded).value();
  // Forced over whatever the caller sent, "guided" included: these tools
  // never run under the guided timer.
  input.mode = std::string(forced_mode);
  // A copy for each call, so the shared context keeps its empty providers.
  SearchToolContext context = shared;
  context.providers = disabled_vexal_layer();
  return run_search_call(serialize_search_input(input), context);
}

std::shared_ptr<BoundTool> make_search_tool(SearchToolContext context) {
  return bind_tool<types::JsonValue>(SEARCH_TOOL, SearchTool{std::move(context)});
}

std::shared_ptr<BoundTool> make_legacy_search_tool(const ToolDeclaration& declaration,
                                                   std::string_view forced_mode,
                                                   SearchToolContext shared) {
  // Drops whatever providers the caller's context held; the call operator fills in the disabled
  // layer.
  shared.providers = nullptr;
  return bind_tool<types::JsonValue>(declaration,
                                     LegacySearchTool{forced_mode, std::move(shared)});
}

}  // namespace qx::tools
