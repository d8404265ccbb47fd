/*
 * Checks the [PARTIAL] lines that render_degraded_notes makes from the degraded list of a JSON
 * reply, first for elements of mixed shape and then for replies that give no text.
 */
#include "mcp-tools/degraded_notes.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace qx::tools {
namespace {

TEST(DegradedNotes, RendersOneLinePerElement) {
  const auto reply = nlohmann::json::parse(R"({
    "items": [],
    "degraded": [
      {"source": "graph", "detail": "timed out"},
      {"source": "search", "reason": "index stale"},
      {"detail": 7, "reason": "fallback used"},
      {"source": 3, "detail": "no source text"},
      {"source": "cache", "detail": null, "reason": false},
      12
    ]})");
  // A source that is not a string becomes "server". A detail that is not a string gives way to the
  // reason, and with neither the text is "degraded", so the bare 12 takes both fallbacks.
  EXPECT_EQ(render_degraded_notes(reply),
            "[PARTIAL] graph: timed out\n"
            "[PARTIAL] search: index stale\n"
            "[PARTIAL] server: fallback used\n"
            "[PARTIAL] server: no source text\n"
            "[PARTIAL] cache: degraded\n"
            "[PARTIAL] server: degraded\n");
}

TEST(DegradedNotes, NothingWithoutANonEmptyList) {
  // The fourth reply holds a filled list, but inside an array; only a top-level object is
  // searched.
  for (const char* text : {R"({"degraded": []})", R"({"degraded": "yes"})", R"({"other": 1})",
                           R"([{"degraded": [1]}])", "null"}) {
    EXPECT_EQ(render_degraded_notes(nlohmann::json::parse(text)), "") << text;
  }
}

}  // namespace
}  // namespace qx::tools
