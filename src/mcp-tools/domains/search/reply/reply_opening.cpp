/*
 * Trims the served response to the agent's limit, settles the hit counts and writes the first
 * block of the reply text. open_reply drives this in a fixed order: reduce to paths if asked, cut,
 * count, then gather the notes that earlier steps left on the run and join them. The cut changes
 * the served response itself, so later readers see the shortened lists. Nothing happens when no
 * response was served.
 */
#include "mcp-tools/domains/search/reply/reply_opening.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "mcp-tools/domains/init/init_input.hpp"
#include "mcp-tools/domains/search/enrichment/project_route.hpp"
#include "mcp-tools/domains/search/reply/reply_helpers.hpp"
#include "mcp-tools/domains/search/reply/result_lines.hpp"
#include "mcp-tools/domains/search/run_state/search_run.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

std::size_t effective_result_limit(std::optional<std::int64_t> limit) {
  if (!limit.has_value()) {
    return 100;
  }
  // Clamping comes before the cast, since a negative limit would otherwise wrap to a huge unsigned
  // value: -5 becomes 1 and 250 becomes 100.
  return static_cast<std::size_t>(std::clamp<std::int64_t>(*limit, 1, 100));
}

std::optional<std::string> cut_to_result_limit(client::SearchResponse& response, std::size_t limit,
                                               std::optional<std::int64_t> offset) {
  // An absent, zero or negative offset counts as the start of the list. The next page is start +
  // limit: offset 200 with limit 100 suggests offset=300.
  const std::uint64_t start = offset.has_value() && *offset >= 1 ? std::uint64_t(*offset) : 0;
  std::optional<std::string> note;
  if (response.results.size() > limit) {
    const std::size_t before = response.results.size();
    response.results.resize(limit);
    // Keeps the total from falling below what the server sent. With 130 results cut to 100, a
    // missing total or one of 40 becomes 130, while a total of 500 stays.
    if (!response.total.has_value() || *response.total < static_cast<std::int64_t>(before)) {
      response.total = static_cast<std::int64_t>(before);
    }
    note = fmt::format(
        "[OUTPUT_BUDGET] Server returned {} result(s); showing the first {}. Paginate with "
        "offset={} (limit={}), or narrow the query/file_types.",
        before, limit, start + limit, limit);
  }
  if (response.paths.size() > limit) {
    const std::size_t before = response.paths.size();
    response.paths.resize(limit);
    // When the results were cut too, their note already explains paging, so only a short sentence
    // is added.
    if (note.has_value()) {
      *note += fmt::format(" Path list also truncated to {}.", limit);
    } else {
      note = fmt::format(
          "[OUTPUT_BUDGET] Server returned {} path(s); showing the first {}. Paginate with "
          "offset={} (limit={}), or narrow the query/file_types.",
          before, limit, start + limit, limit);
    }
  }
  return note;
}

// A negative total counts as zero, which keeps it from wrapping in the unsigned result.
std::uint64_t displayed_total(const client::SearchResponse& response) {
  if (response.total.has_value()) {
    return *response.total < 0 ? 0 : static_cast<std::uint64_t>(*response.total);
  }
  return response.results.size();
}

std::string opening_block(const OpeningNotes& notes) {
  std::string text;
  bool head = false;
  // These four notes appear even in concise mode, and one blank line sets them off from the rest
  // if at least one was written.
  for (const auto* line : {&notes.routing_warning, &notes.checkout_note, &notes.index_trust_line,
                           &notes.output_budget_note}) {
    if (line->has_value()) {
      text += **line;
      text += '\n';
      head = true;
    }
  }
  if (head) {
    text += '\n';
  }
  if (notes.auto_mode.has_value() && !notes.concise) {
    text += fmt::format("Mode auto-selected: `{}`. {}\n", search_mode_label(*notes.auto_mode),
                        notes.mode_reason);
  }
  // Concise mode drops the explanations when there are hits, but an empty result brings them back
  // because the caller then needs to know where the search looked. The auto-selected mode line
  // does not return this way.
  const bool explain = !notes.concise || notes.no_hits;
  if (notes.scope_fallback_note.has_value() && explain) {
    text += *notes.scope_fallback_note;
    text += '\n';
  }
  if (notes.enrichment_warning.has_value()) {
    text += *notes.enrichment_warning;
    text += '\n';
  }
  if (explain) {
    for (const auto* line : {&notes.editor_advisory, &notes.editor_authority}) {
      if (line->has_value()) {
        text += **line;
        text += '\n';
      }
    }
  }
  if (notes.route_lines.has_value()) {
    text += *notes.route_lines;
  }
  // The closing blank line follows the mode and scope notes only; an enrichment warning or route
  // lines alone do not add it.
  if (!notes.concise && (notes.auto_mode.has_value() || notes.scope_fallback_note.has_value())) {
    text += '\n';
  }
  return text;
}

}  // namespace qx::tools

namespace qx::tools {

// Has to be called again after any change to the served results or their total, since both fields
// are computed once and stored.
void update_hit_totals(SearchReplyState& state) {
  if (!state.served.has_value()) {
    state.displayed_total = 0;
    state.no_hits = true;
    return;
  }
  state.displayed_total = displayed_total(state.served->response);
  state.no_hits = state.displayed_total == 0;
}

void open_reply(SearchRun& run) {
  auto& state = run.reply;
  if (!state.served.has_value()) {
    return;
  }
  auto& response = state.served->response;
  state.paths_listing = types::ascii_lowercase(run.input.output_format.value_or("")) == "paths";
  if (state.paths_listing) {
    // Done before the cut, so that the limit applies to the listing that will be shown.
    to_paths_only_response(response);
  }
  state.effective_limit = effective_result_limit(run.input.limit);
  state.output_budget_note = cut_to_result_limit(response, state.effective_limit, run.input.offset);
  // Follows the cut, which may have raised the total, and precedes the notes, which take `no_hits`
  // from here.
  update_hit_totals(state);

  OpeningNotes notes;
  notes.routing_warning = state.project_routing_warning;
  notes.checkout_note = state.index_checkout_note;
  notes.index_trust_line = state.index_trust_line;
  notes.output_budget_note = state.output_budget_note;
  if (run.mode_auto_selected) {
    notes.auto_mode = run.mode;
  }
  notes.mode_reason = run.mode_reason;
  notes.scope_fallback_note = scope_fallback_note(state);
  notes.enrichment_warning = state.local_enrichment_warning;
  notes.editor_advisory = state.editor_advisory;
  notes.editor_authority = state.editor_authority;
  if (run.enrichment.project_map_route.has_value()) {
    notes.route_lines = project_route_lines(*run.enrichment.project_map_route, debug_enabled());
  }
  notes.concise = concise_tool_text_enabled();
  notes.no_hits = state.no_hits;
  // Assigns rather than appends, so text added to the reply before this point would be lost.
  state.text = opening_block(notes);
}

}  // namespace qx::tools
