/*
 * Builds the opening line of a reply with hits from the total, query, executed mode and optional
 * timing, then adds a notice if the server found the hits by rewriting the query. The run overload
 * appends it to the reply text and does nothing without a served response or when there are no
 * hits.
 */
#include "mcp-tools/domains/search/reply/result_header.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "mcp-tools/domains/search/run_state/search_run.hpp"

namespace qx::tools {

std::string result_header(std::uint64_t total, std::string_view query, SearchMode mode,
                          const client::SearchResponse& response) {
  std::string took;
  if (response.query_time_ms.has_value()) {
    took = fmt::format(" in {}ms", *response.query_time_ms);
  }
  std::string text = fmt::format("🔍 {} results for \"{}\" ({} search{}):\n\n", total, query,
                                 search_mode_label(mode), took);
  // An unset flag does not equal true, so the notice needs an explicit true from the server.
  if (response.recovered_via_rewrite == true) {
    std::string joined;
    if (response.rewritten_queries.has_value()) {
      for (const auto& rewrite : *response.rewritten_queries) {
        if (!joined.empty()) {
          joined += ", ";
        }
        joined += '"';
        joined += rewrite;
        joined += '"';
      }
    }
    // Rewrites `foo` and `bar` are listed as "foo", "bar"; an unset or empty list gets the general
    // sentence instead of an empty enumeration.
    if (!joined.empty()) {
      text += fmt::format(
          "0 direct hits for the original query — results recovered via server-side rewrites: "
          "{}.\n\n",
          joined);
    } else {
      text +=
          "0 direct hits for the original query — results recovered via server-side query "
          "rewrite.\n\n";
    }
  }
  return text;
}

void append_result_header(SearchRun& run) {
  auto& reply = run.reply;
  if (!reply.served.has_value() || reply.no_hits) {
    return;
  }
  reply.text += result_header(reply.displayed_total, run.input.query, reply.served->executed_mode,
                              reply.served->response);
}

}  // namespace qx::tools
