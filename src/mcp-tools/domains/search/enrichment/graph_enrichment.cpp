/*
 * Turns the top search hits into a short list of related files by asking the service's code graph
 * about them. Targets are picked from the result paths, a lookup is started for each under one
 * shared deadline, and the finishing half waits for them in target order and gathers their
 * entries. Time decides for the whole block: once the deadline is missed, entries already gathered
 * are dropped too. Starting and finishing are separate so that a caller can do other work in
 * between; the branch object carries the deadline and the tasks from one half to the other, and
 * finishing empties its task list.
 */
#include "mcp-tools/domains/search/enrichment/graph_enrichment.hpp"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "mcp-client/calls/graph.hpp"
#include "mcp-client/records/search_response.hpp"
#include "mcp-tools/domains/search/query/query_words.hpp"
#include "mcp-types/text/code_identifier.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

// Counts results that carry a path, not targets. One path can give two targets, so three paths
// could give six before the target limit cuts them to four.
constexpr std::size_t kGraphPathLimit = 3;
constexpr std::size_t kGraphLinesPerEntry = 5;
constexpr std::int64_t kUsagesCount = 10;

// The last component, trailing separators ignored; none for "..", "." or
// an empty path.
std::optional<std::string_view> file_name(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // A bare name has no slash and is taken whole. A path of slashes alone shrinks to "/", whose
  // last part is empty and gives none.
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

// The file name without its final extension; a name whose only dot leads
// is its own stem.
std::optional<std::string_view> file_stem(std::string_view path) {
  auto name = file_name(path);
  if (!name) return std::nullopt;
  auto dot = name->rfind('.');
  // Only the last extension goes, so "Foo.test.ts" gives "Foo.test".
  if (dot == std::string_view::npos || dot == 0) return name;
  return name->substr(0, dot);
}

bool starts_upper_case(std::string_view text) {
  if (text.empty()) return false;
  auto first = types::decode_utf8_at(text, 0);
  std::string_view ch = text.substr(0, first.length == 0 ? 1 : first.length);
  if (first.code_point < 0x80) return first.code_point >= 'A' && first.code_point <= 'Z';
  // Outside ASCII a character counts as upper case when lower-casing changes it, so "É" does and a
  // character without case does not.
  return types::unicode_lowercase(ch) != ch;
}

std::string backticked(std::string_view path) { return "`" + std::string(path) + "`"; }

client::RequestOptions lookup_options(std::optional<std::chrono::milliseconds> timeout) {
  client::RequestOptions options;
  if (timeout) {
    // A retry could never land inside the budget.
    options.timeout = *timeout;
    options.max_retries = 0;
  }
  return options;
}

}  // namespace

// A module reply is read as dependencies[].target.path, with "file_path" tried only when "path" is
// absent; a component reply is read as usages[].file_path. A path that is present but not a string
// just skips its item.
std::optional<GraphContextEntry> graph_entry_from_reply(const GraphTarget& target, const nlohmann::json& reply) {
  const bool module = target.kind == "module";
  if (!module && target.kind != "component") return std::nullopt;
  if (!reply.is_object()) return std::nullopt;
  auto list = reply.find(module ? "dependencies" : "usages");
  if (list == reply.end() || !list->is_array() || list->empty()) return std::nullopt;

  GraphContextEntry entry;
  std::size_t examined = 0;
  for (const auto& item : *list) {
    // The count rises for skipped items as well, so when the first five items are unusable there
    // is no entry, even if a sixth has a path.
    if (examined++ == kGraphLinesPerEntry) break;
    if (!item.is_object()) continue;
    const nlohmann::json* path = nullptr;
    if (module) {
      auto t = item.find("target");
      if (t == item.end() || !t->is_object()) continue;
      auto p = t->find("path");
      if (p == t->end()) p = t->find("file_path");
      if (p != t->end()) path = &*p;
    } else {
      auto p = item.find("file_path");
      if (p != item.end()) path = &*p;
    }
    if (path != nullptr && path->is_string()) entry.related.push_back(backticked(path->get_ref<const std::string&>()));
  }
  if (entry.related.empty()) return std::nullopt;
  if (module) {
    // The label shows the file name alone: "src/net/pool.cpp" becomes "pool.cpp (deps)". When
    // there is no such name, or it is not valid UTF-8, the whole target name is used.
    auto name = file_name(target.name);
    entry.label = std::string(name && types::valid_utf8(*name) ? *name : std::string_view(target.name)) + " (deps)";
  } else {
    entry.label = target.name;
  }
  return entry;
}

std::optional<GraphContextEntry> enrich_results_with_graph(const GraphTarget& target,
                                                           const std::optional<types::Uuid>& project_id,
                                                           const client::McpClient& client,
                                                           std::optional<std::chrono::milliseconds> timeout) {
  // A placeholder, since the result must hold something before the kind is known; both lookup
  // branches overwrite it.
  Result<types::JsonValue, types::ClientError> reply = qx::err(types::ClientError(types::ClientError::Cancelled{}));
  if (target.kind == "module") {
    client::GraphDependenciesQuery query;
    query.target_type = "module";
    query.target_path = target.name;
    query.max_depth = 1;
    query.include_transitive = false;
    query.project_id = project_id;
    reply = client::graph_dependencies(client, query, lookup_options(timeout));
  } else if (target.kind == "component") {
    reply = client::graph_usages(client, target.name, "component", project_id, kUsagesCount, lookup_options(timeout));
  } else {
    return std::nullopt;
  }
  // The error is dropped here, so to the caller a failed lookup looks the same as a reply without
  // paths.
  if (!reply) return std::nullopt;
  return graph_entry_from_reply(target, reply->get());
}

// Hits "a/Foo.cpp", "a/Foo.hpp" and "b/bar.cpp" give the component Foo, the module a/Foo.cpp and
// the module b/bar.cpp; the second hit repeats the stem Foo and adds nothing.
std::vector<GraphTarget> select_graph_targets(const std::vector<SearchResult>& results) {
  std::vector<GraphTarget> targets;
  std::set<std::string, std::less<>> seen;
  std::size_t paths = 0;
  for (const auto& result : results) {
    if (paths == kGraphPathLimit) break;
    if (!result.file_path) continue;
    // Counted before the stem is looked at, so a path skipped below still uses up one of the three
    // places.
    ++paths;
    const std::string& path = *result.file_path;
    auto stem = file_stem(path);
    if (!stem || !types::valid_utf8(*stem)) continue;
    // Skips the module lookup of the path as well, not just the component one.
    if (*stem == "mod" || *stem == "lib" || *stem == "index") continue;
    if (!seen.insert(std::string(*stem)).second) continue;
    // The component stands before the module of its path, which matters when the list is cut:
    // three different upper-case stems make six targets, and the third path loses both of its own.
    if (starts_upper_case(*stem)) targets.push_back({std::string(*stem), "component"});
    targets.push_back({path, "module"});
  }
  if (targets.size() > kGraphTargetLimit) targets.resize(kGraphTargetLimit);
  return targets;
}

bool graph_enrichment_skipped(std::string_view query, std::string_view output_format,
                              const std::vector<SearchResult>& results) {
  return types::ascii_lowercase(output_format) == "count" || results.empty() ||
         types::looks_like_code_identifier(query) || is_identifier_style_query(query);
}

GraphEnrichmentBranch start_graph_enrichment(std::string_view query, std::string_view output_format,
                                             const std::vector<SearchResult>& results,
                                             const std::optional<types::Uuid>& project_id,
                                             const client::McpClient& client, std::chrono::milliseconds budget) {
  GraphEnrichmentBranch branch;
  if (graph_enrichment_skipped(query, output_format, results)) return branch;
  branch.skipped = false;
  // Fixed before the targets are chosen and queued, so time a lookup spends waiting for a thread
  // counts against the budget.
  branch.deadline = types::Deadline::after(budget);
  branch.budget = budget;
  types::Runtime* runtime = types::Runtime::current();
  for (auto& target : select_graph_targets(results)) {
    // The lambda holds its own target, project id and client, because a lookup left behind after a
    // timeout can outlive this call and its arguments.
    auto lookup = [target = std::move(target), project_id, client, budget] {
      return enrich_results_with_graph(target, project_id, client, budget);
    };
    if (runtime != nullptr) {
      branch.lookups.push_back(runtime->spawn_blocking(std::move(lookup)));
    } else {
      // Without a runtime the lookup runs right here and its value goes into a task already marked
      // done, so the finishing half needs no second path. The lookups then run one after another.
      auto state = std::make_shared<types::detail::TaskState<std::optional<GraphContextEntry>>>();
      state->value.emplace(lookup());
      state->done = true;
      branch.lookups.emplace_back(std::move(state));
    }
  }
  return branch;
}

std::optional<std::vector<GraphContextEntry>> finish_graph_enrichment(GraphEnrichmentBranch& branch) {
  if (branch.skipped) return std::nullopt;
  std::vector<GraphContextEntry> entries;
  bool timed_out = false;
  for (auto& lookup : branch.lookups) {
    if (timed_out) {
      lookup.detach();
      continue;
    }
    // The outer optional is empty when the wait ran out, the inner one when the lookup ended
    // without an entry.
    std::optional<std::optional<GraphContextEntry>> done;
    try {
      done = lookup.join_for(branch.deadline);
    } catch (...) {
      done.emplace();  // a failed lookup gives no entry
    }
    if (!done) {
      timed_out = true;
      lookup.detach();
      continue;
    }
    // An entry that arrived is kept without a look at the clock; only an empty answer is checked
    // against the deadline.
    if (*done) {
      entries.push_back(std::move(**done));
    } else if (branch.deadline.expired()) {
      // Its request ran into the same deadline a moment before the wait
      // did: the budget ran out all the same.
      timed_out = true;
    }
  }
  branch.lookups.clear();
  if (timed_out) {
    spdlog::debug("search graph enrichment timed out; returning search results without graph context timeout_ms={}",
                  branch.budget.count());
    return std::nullopt;
  }
  if (entries.empty()) return std::nullopt;
  return entries;
}

std::optional<std::vector<GraphContextEntry>> run_graph_enrichment(std::string_view query,
                                                                   std::string_view output_format,
                                                                   const std::vector<SearchResult>& results,
                                                                   const std::optional<types::Uuid>& project_id,
                                                                   const client::McpClient& client,
                                                                   std::chrono::milliseconds budget) {
  auto branch = start_graph_enrichment(query, output_format, results, project_id, client, budget);
  return finish_graph_enrichment(branch);
}

}  // namespace qx::tools
