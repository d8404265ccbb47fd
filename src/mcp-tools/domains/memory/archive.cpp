/*
 * Answers an archive search from the first source that is present and renders the result twice, as
 * short text lines and as full JSON. The source is chosen by availability and not by success: once
 * a provider is found, its error is the answer and the next source is not tried. Both branches
 * take the same path of search, timing, text and structured object, with small helpers that keep
 * their wording and keys alike. Only a missing workspace is returned as an error.
 */
#include "mcp-tools/domains/memory/archive.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "mcp-tools/acceleration_layer.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/keeper/keeper_log.hpp"
#include "mcp-tools/domains/memory/reply.hpp"
#include "mcp-tools/product_layer.hpp"
#include "mcp-types/json/json_or_null.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

// These names go into "stages_used" and into each hit's "origin", so a reader of the JSON can tell
// which source answered. They are part of the reply's format.
constexpr std::string_view kArchivePrimaryStage = "r2_archive";
constexpr std::string_view kArchiveFallbackStage = "vexal_online_archive";

std::string archive_title(const std::optional<std::string>& title) {
  return title ? *title : std::string("(untitled)");
}

std::string archive_time(const std::optional<types::Timestamp>& at) {
  // Only the text shows this placeholder. The JSON converters pass the optional itself to
  // json_or_null.
  return at ? at->to_rfc3339() : std::string("<unknown>");
}

std::string archive_score_note(const std::optional<double>& score) {
  // Starts with its own space, so the line template needs none and a missing score leaves no gap.
  // A score of 0.8 gives " score 0.800".
  return score ? fmt::format(" score {:.3f}", *score) : std::string();
}

// Uses the steady clock, so a change of the system time during a search cannot make the difference
// negative before the unsigned cast. Parts of a millisecond are cut off: 1.9 ms gives 1.
std::uint64_t archive_elapsed_ms(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - start)
                                        .count());
}

std::string archive_joined_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The break goes before each line but the first, so the text has no trailing newline and an
    // empty list gives an empty string.
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

// Turns a provider failure into a normal tool reply and logs it as a warning. The object has an
// empty "results" array, so code that loops over the results still works, but unlike a finished
// search it has no "available", "query" or "marker" member.
types::ToolResult archive_error_reply(std::string_view stage, std::string_view warning,
                                      const std::string& error_text) {
  keeper_log(KeeperLevel::Warn, warning, {{"error", error_text}});
  nlohmann::json structured = nlohmann::json::object();
  structured["stages_used"] = nlohmann::json::array({std::string(stage)});
  structured["error"] = error_text;
  structured["results"] = nlohmann::json::array();
  return tool_result_from_text_and_json("[ARCHIVE] error: " + error_text, std::move(structured));
}

// Every reply object of a finished search, in the order its members are
// built (the JSON objects keep them sorted by name).
nlohmann::json archive_found_object(std::string_view stage, const std::string& query,
                                    std::uint64_t elapsed, std::size_t count) {
  nlohmann::json structured = nlohmann::json::object();
  structured["stages_used"] = nlohmann::json::array({std::string(stage)});
  structured["available"] = true;
  structured["query"] = query;
  structured["elapsed_ms"] = elapsed;
  // The number of hits found, which can be larger than the number of lines in the text.
  structured["result_count"] = count;
  structured["marker"] = "[ARCHIVE]";
  return structured;
}

}  // namespace

std::optional<SearchCollection> archive_collection_filter(const std::optional<std::string>& scope) {
  if (!scope) return std::nullopt;
  // Lower-cases but does not trim. An unknown name gives the same empty result as no scope, so a
  // misspelt scope widens the search instead of failing.
  return search_collection_from_name(types::ascii_lowercase(*scope));
}

std::uint32_t archive_search_limit(std::optional<std::int64_t> limit) {
  // Clamps while the value is still 64-bit and signed, then narrows. In the other order a negative
  // limit would wrap to a huge one. -5 and 0 give 1, 1000 gives 50.
  return limit ? static_cast<std::uint32_t>(std::clamp<std::int64_t>(*limit, 1, 50)) : 20;
}

std::vector<std::string> render_archive_hits(std::span<const ArchiveHit> hits, std::size_t take,
                                             std::size_t first) {
  std::vector<std::string> lines;
  // Stops at the shorter of the list and `take`, so a `take` beyond the end is fine and an empty
  // list gives no lines.
  for (std::size_t i = 0; i < hits.size() && i < take; ++i) {
    const ArchiveHit& hit = hits[i];
    // With `first` 1, an untitled, undated, degraded hit scored 0.5 ends as "(untitled) (archived
    // <unknown> score 0.500 degraded)" after its number and collection.
    lines.push_back(fmt::format("  {}. [{}] {} (archived {}{}{})", first + i,
                                search_collection_name(hit.collection), archive_title(hit.title),
                                archive_time(hit.archived_at), archive_score_note(hit.score),
                                hit.degraded ? " degraded" : ""));
  }
  return lines;
}

std::vector<std::string> render_cold_archive_hits(std::span<const ColdArchiveHit> hits,
                                                  std::size_t take, std::size_t first) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < hits.size() && i < take; ++i) {
    const ColdArchiveHit& hit = hits[i];
    // The same layout as for the other hit type, without a degraded mark. Keep the two templates
    // in step, since both kinds of line appear under the same heading.
    lines.push_back(fmt::format("  {}. [{}] {} (archived {}{})", first + i,
                                search_collection_name(hit.collection), archive_title(hit.title),
                                archive_time(hit.archived_at), archive_score_note(hit.score)));
  }
  return lines;
}

// Converts every hit, with no cut at ARCHIVE_LINES_SHOWN, so the JSON holds hits that the text
// leaves out. Optional members go through json_or_null and their keys are written for each hit.
nlohmann::json archive_hits_to_json(std::span<const ArchiveHit> hits) {
  nlohmann::json out = nlohmann::json::array();
  for (const ArchiveHit& hit : hits) {
    nlohmann::json object = nlohmann::json::object();
    object["id"] = hit.id;
    object["subject_id"] = types::json_or_null(hit.subject_id);
    object["collection"] = std::string(search_collection_name(hit.collection));
    object["title"] = types::json_or_null(hit.title);
    object["snippet"] = hit.snippet;
    object["archived_at"] = types::json_or_null(hit.archived_at, [](const types::Timestamp& t) { return t.to_rfc3339(); });
    object["score"] = types::json_or_null(hit.score);
    object["degraded"] = hit.degraded;
    object["note"] = types::json_or_null(hit.note);
    object["origin"] = std::string(kArchivePrimaryStage);
    out.push_back(std::move(object));
  }
  return out;
}

// Fallback hits have no "subject_id", "degraded" or "note" key, so a reader of both sources must
// treat those as optional. "origin" tells the two kinds apart.
nlohmann::json cold_archive_hits_to_json(std::span<const ColdArchiveHit> hits) {
  nlohmann::json out = nlohmann::json::array();
  for (const ColdArchiveHit& hit : hits) {
    nlohmann::json object = nlohmann::json::object();
    object["id"] = hit.id;
    object["collection"] = std::string(search_collection_name(hit.collection));
    object["title"] = types::json_or_null(hit.title);
    object["snippet"] = hit.snippet;
    object["archived_at"] = types::json_or_null(hit.archived_at, [](const types::Timestamp& t) { return t.to_rfc3339(); });
    object["score"] = types::json_or_null(hit.score);
    object["origin"] = std::string(kArchiveFallbackStage);
    out.push_back(std::move(object));
  }
  return out;
}

Result<types::ToolResult, types::ClientError> memory_search_archive_action(
    const ArchiveSearchArgs& args, const std::shared_ptr<AccelerationLayer>& acceleration,
    const std::shared_ptr<ProductLayer>& product) {
  // Checked before anything dereferences the optional; both requests below rely on it.
  if (!args.workspace_id) {
    return qx::err(types::ClientError(
        types::ClientError::Validation{"search_archive requires a resolved workspace_id"}));
  }
  const std::uint32_t limit = archive_search_limit(args.limit);
  const std::string query = args.query.value_or("");
  // Trimmed for the text only. The search and the structured "query" get the query as given, and a
  // missing query becomes an empty string.
  const std::string shown_query(types::trim_white_space(query));
  const std::optional<SearchCollection> collection = archive_collection_filter(args.scope);

  // A null layer and a layer without a provider both give null here and lead on to the cold
  // archive. The shared pointer keeps the provider alive for the whole search.
  if (std::shared_ptr<ArchiveProvider> provider =
          acceleration ? acceleration->archive_provider() : nullptr) {
    const ArchiveSearchRequest request{*args.workspace_id, std::nullopt, collection, false,
                                       args.project_id};
    const auto start = std::chrono::steady_clock::now();
    auto found = provider->search(query, request, limit);
    // Answers at once: a failing provider does not fall through to the cold archive, which is used
    // only when no provider exists.
    if (!found) {
      return archive_error_reply(kArchivePrimaryStage, "acceleration-archive: provider call failed",
                                 archive_provider_error_text(found.error()));
    }
    const std::uint64_t elapsed = archive_elapsed_ms(start);
    const std::vector<ArchiveHit>& hits = found.value();
    // Counted over all hits, not just those shown. With 12 hits of which 3 are degraded, the
    // heading says "12 hit(s)" and "; 3 degraded" above ten lines.
    const auto degraded = static_cast<std::size_t>(
        std::count_if(hits.begin(), hits.end(), [](const ArchiveHit& h) { return h.degraded; }));
    std::string text =
        hits.empty()
            ? fmt::format("[ARCHIVE] 0 archived hits for `{}` ({}ms; archive_manifest may be empty)",
                          shown_query, elapsed)
            : fmt::format("[ARCHIVE] {} hit(s) for `{}` ({}ms{})\n{}", hits.size(), shown_query,
                          elapsed, degraded > 0 ? fmt::format("; {} degraded", degraded) : "",
                          archive_joined_lines(render_archive_hits(hits, ARCHIVE_LINES_SHOWN, 1)));
    nlohmann::json structured = archive_found_object(kArchivePrimaryStage, query, elapsed, hits.size());
    structured["degraded_count"] = degraded;
    structured["results"] = archive_hits_to_json(hits);
    return tool_result_from_text_and_json(std::move(text), std::move(structured));
  }

  if (std::shared_ptr<ColdArchive> archive = product ? product->cold_archive() : nullptr) {
    // Counted before the search runs, so the counter measures how often the fallback was used,
    // failed searches included.
    archive_fallback_counter().increment();
    // Carries the workspace and the collection but not args.project_id, unlike the request to the
    // archive provider above.
    const ColdArchiveRequest request{*args.workspace_id, std::nullopt, collection};
    const auto start = std::chrono::steady_clock::now();
    auto found = archive->search(query, request, limit);
    if (!found) {
      return archive_error_reply(kArchiveFallbackStage, "vexal-archive: provider call failed",
                                 cold_archive_error_text(found.error()));
    }
    const std::uint64_t elapsed = archive_elapsed_ms(start);
    const std::vector<ColdArchiveHit>& hits = found.value();
    std::string text =
        hits.empty()
            ? fmt::format("[ARCHIVE] 0 archived hits for `{}` ({}ms; archive may be empty until "
                          "A5 nightly trigger has run)",
                          shown_query, elapsed)
            : fmt::format("[ARCHIVE] {} hit(s) for `{}` ({}ms)\n{}", hits.size(), shown_query,
                          elapsed,
                          archive_joined_lines(render_cold_archive_hits(hits, ARCHIVE_LINES_SHOWN, 1)));
    nlohmann::json structured = archive_found_object(kArchiveFallbackStage, query, elapsed, hits.size());
    structured["results"] = cold_archive_hits_to_json(hits);
    return tool_result_from_text_and_json(std::move(text), std::move(structured));
  }

  // Reached only when neither layer supplied an archive. The flag chooses between two notices: a
  // layer is on but has no archive, or no layer is on at all.
  const bool enabled =
      (acceleration && acceleration->is_enabled()) || (product && product->is_enabled());
  std::string text =
      enabled ? "[ARCHIVE] disabled (archive provider unavailable for this deployment)"
              : "[ARCHIVE] disabled (this deployment does not include archive search; only "
                "available on hosted/remote deployments)";
  nlohmann::json structured = nlohmann::json::object();
  // Names the primary stage although no search ran; "available" set to false is what tells this
  // reply from a search with no hits.
  structured["stages_used"] = nlohmann::json::array({std::string(kArchivePrimaryStage)});
  structured["available"] = false;
  structured["results"] = nlohmann::json::array();
  structured["marker"] = "[ARCHIVE]";
  return tool_result_text_with_structured(text, std::move(structured));
}

}  // namespace qx::tools
