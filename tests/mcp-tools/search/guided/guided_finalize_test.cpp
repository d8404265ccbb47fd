// Around the guided reply: hybrid evidence as a guided record, the two
// reason labels, the unconfirmed-checkout mark and the deadline-bounded
// finalisation worker.
#include "mcp-tools/domains/search/guided/guided_finalize.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace qx::tools {
namespace {

using nlohmann::json;

// Builds a hit in which each of the three path sources can be absent on its own, because an absent
// path and a blank one are treated differently.
client::SearchResult hit(std::optional<std::string> file_path, std::optional<std::string> location,
                         std::optional<std::string> breadcrumb) {
  client::SearchResult r;
  r.id = "id";
  r.file_path = std::move(file_path);
  r.location = std::move(location);
  r.breadcrumb = std::move(breadcrumb);
  return r;
}

// The path is the first one present in the order file_path, location, breadcrumb, and blankness is
// judged only after that choice. The second hit is therefore dropped although its location is
// usable: a present but blank file_path ends the lookup. Five hits give three rows, in their
// original order.
TEST(GuidedReplyFromHybrid, RowsTakeTheFirstPathAndSkipBlankOnes) {
  client::SearchResponse hybrid;
  hybrid.results.push_back(hit(std::nullopt, std::nullopt, "crumb/only.rs"));
  hybrid.results.push_back(hit("  ", "loc/ignored.rs", std::nullopt));  // blank path: skipped
  hybrid.results.push_back(hit(std::nullopt, "loc/b.rs", "crumb/b.rs"));
  hybrid.results.push_back(hit(std::nullopt, std::nullopt, std::nullopt));  // none: skipped
  hybrid.results.push_back(hit(" src/spaced.rs ", std::nullopt, std::nullopt));

  const auto ws = types::Uuid::parse("11111111-1111-4111-8111-111111111111").value();
  auto reply = guided_reply_from_hybrid(hybrid, "find it", ws, std::nullopt);
  ASSERT_EQ(reply.results.size(), 3u);
  EXPECT_EQ(reply.results[0].file_path, "crumb/only.rs");
  EXPECT_EQ(reply.results[1].file_path, "loc/b.rs");
  EXPECT_EQ(reply.results[2].file_path, " src/spaced.rs ");  // kept untrimmed
  // The evidence count follows the 3 rows kept, not the 5 hits received.
  EXPECT_EQ(reply.code_evidence_count, 3u);
  EXPECT_EQ(reply.query, "find it");
  EXPECT_EQ(reply.workspace_id, ws);
  EXPECT_FALSE(reply.project_id.has_value());
}

// A hit's own start_line beats the one in metadata, and end_line comes from metadata or else
// repeats the start. With an own start of 4 and metadata 9 to 8, the row runs from 4 to 8: the
// metadata end still applies although its start lost.
TEST(GuidedReplyFromHybrid, LinesSnippetLanguageAndSourceType) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> start_line;
    json metadata;
    std::int64_t start;
    std::int64_t end;
  };
  // A metadata start counts only if it is an integer that fits a signed 64-bit value. 3.5 is not
  // rounded to 3, and 18446744073709551615, the largest unsigned 64-bit value, does not wrap to
  // -1; both give 0.
  const Case cases[] = {
      {"own start, no metadata", 7, json(nullptr), 7, 7},
      {"metadata start only", std::nullopt, json{{"start_line", 12}}, 12, 12},
      {"metadata start and end", std::nullopt, json{{"start_line", 12}, {"end_line", 30}}, 12, 30},
      {"fractional start", std::nullopt, json{{"start_line", 3.5}}, 0, 0},
      {"own start wins, metadata end", 4, json{{"start_line", 9}, {"end_line", 8}}, 4, 8},
      {"metadata not an object", std::nullopt, json::array({1, 2}), 0, 0},
      {"start too large for i64", std::nullopt, json{{"start_line", 18446744073709551615ULL}}, 0, 0},
  };
  for (const Case& c : cases) {
    client::SearchResponse hybrid;
    client::SearchResult r = hit("a.rs", std::nullopt, std::nullopt);
    r.start_line = c.start_line;
    // Null in the table means that the hit carries no metadata at all, which is a different input
    // from metadata that holds a non-object, as in the array row.
    if (!c.metadata.is_null()) r.metadata = types::JsonValue(c.metadata);
    hybrid.results.push_back(r);
    auto reply = guided_reply_from_hybrid(hybrid, "q", std::nullopt, std::nullopt);
    ASSERT_EQ(reply.results.size(), 1u) << c.name;
    EXPECT_EQ(reply.results[0].start_line, c.start) << c.name;
    EXPECT_EQ(reply.results[0].end_line, c.end) << c.name;
  }

  // The three hits cover the choice of snippet: content beats metadata, a metadata string serves
  // when content is absent, and the number 5 is ignored, which leaves the snippet empty. A hit
  // without an origin gets the source type hybrid_fallback.
  client::SearchResponse hybrid;
  client::SearchResult with_content = hit("a.rs", std::nullopt, std::nullopt);
  with_content.content = "fn a() {}";
  with_content.metadata = types::JsonValue(json{{"snippet", "ignored"}});
  with_content.language = "rust";
  with_content.origin = "lexical";
  client::SearchResult snippet_only = hit("b.rs", std::nullopt, std::nullopt);
  snippet_only.metadata = types::JsonValue(json{{"snippet", "from metadata"}});
  client::SearchResult bare = hit("c.rs", std::nullopt, std::nullopt);
  bare.metadata = types::JsonValue(json{{"snippet", 5}});
  hybrid.results = {with_content, snippet_only, bare};
  hybrid.query_time_ms = 42;
  client::CheckoutScopeStatus scope;
  scope.matched = true;
  scope.checkout_locator = "loc";
  hybrid.checkout_scope = scope;

  auto reply = guided_reply_from_hybrid(hybrid, "q", std::nullopt, std::nullopt);
  ASSERT_EQ(reply.results.size(), 3u);
  EXPECT_EQ(reply.results[0].snippet, "fn a() {}");
  EXPECT_EQ(reply.results[0].language, "rust");
  EXPECT_EQ(reply.results[0].source_type, "lexical");
  EXPECT_EQ(reply.results[1].snippet, "from metadata");
  EXPECT_EQ(reply.results[1].source_type, "hybrid_fallback");
  EXPECT_EQ(reply.results[2].snippet, "");
  EXPECT_EQ(reply.results[2].language, "");
  EXPECT_TRUE(reply.degraded);
  EXPECT_EQ(reply.degradation_reason, "transport_fallback");
  // The single hybrid query time of 42 ms fills the total, guidance and retrieval figures, while
  // the navigator figure stays 0 because no navigator took part.
  EXPECT_EQ(reply.total_latency_ms, 42);
  EXPECT_EQ(reply.guidance_latency_ms, 42);
  EXPECT_EQ(reply.retrieval_latency_ms, 42);
  EXPECT_EQ(reply.navigator_latency_ms, 0);
  EXPECT_EQ(reply.memory_evidence_count, 0u);
  EXPECT_FALSE(reply.guidance.has_value());
  EXPECT_FALSE(reply.guidance_recovery_reason.has_value());
  EXPECT_FALSE(reply.grounding_handle.has_value());
  ASSERT_TRUE(reply.checkout_scope.has_value());
  EXPECT_EQ(reply.checkout_scope->checkout_locator, "loc");
}

// Having no rows does not change the degraded mark, and the absent query time becomes a latency of
// 0.
TEST(GuidedReplyFromHybrid, EmptyReplyIsDegradedWithoutEvidence) {
  auto reply = guided_reply_from_hybrid({}, "q", std::nullopt, std::nullopt);
  EXPECT_TRUE(reply.results.empty());
  EXPECT_EQ(reply.code_evidence_count, 0u);
  EXPECT_EQ(reply.total_latency_ms, 0);
  EXPECT_TRUE(reply.degraded);
  EXPECT_FALSE(reply.checkout_scope.has_value());
}

// The recovery label trims its input and treats blank text as no reason. The degraded label takes
// the text as it stands, so an empty string is api_unknown, while an absent reason has its own
// label, api_unspecified. Both compare case-sensitively and fold unlisted texts into api_unknown,
// which keeps the set of metric label values bounded. The lists differ too: zero_evidence is kept
// only by the degraded label.
TEST(GuidedReasonLabels, KeptCodesOtherTextsAndAbsence) {
  struct Recovery {
    std::optional<std::string> in;
    std::optional<std::string_view> out;
  };
  const Recovery recovery[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \t ", std::nullopt},
      {" provider_error ", "provider_error"},
      {"parse_error", "parse_error"},
      {"navigator_timeout", "navigator_timeout"},
      {"validation_rejected", "validation_rejected"},
      {"zero_evidence", "api_unknown"},
      {"Parse_error", "api_unknown"},
  };
  for (const auto& c : recovery) {
    EXPECT_EQ(canonical_guidance_recovery_reason(c.in), c.out) << c.in.value_or("<none>");
  }

  struct Degraded {
    std::optional<std::string> in;
    std::string_view out;
  };
  const Degraded degraded[] = {
      {std::nullopt, "api_unspecified"},
      {"api_unknown", "api_unknown"},
      {"api_unspecified", "api_unspecified"},
      {"Parse_error", "api_unknown"},
      {" parse_error", "api_unknown"},  // not trimmed
      {"end_to_end_timeout", "end_to_end_timeout"},
      {"transport_fallback", "transport_fallback"},
      {"code_retrieval_timeout", "code_retrieval_timeout"},
      {"zero_evidence", "zero_evidence"},
      {"", "api_unknown"},
  };
  for (const auto& c : degraded) {
    EXPECT_EQ(degraded_metric_reason(c.in), c.out) << c.in.value_or("<none>");
  }
}

constexpr std::string_view kNote =
    "[CHECKOUT_SCOPE] Search used canonical project evidence, but the MCP could not derive an "
    "exact active-checkout locator. Do not infer that uncommitted worktree changes were included.";

TEST(MarkCheckoutScopeUnconfirmed, TextItemOrNewItemAndStructuredKeys) {
  types::ToolResult text_first;
  text_first.content.push_back(types::ContentItem::text("body"));
  text_first.structured_content = types::JsonValue(json{{"checkout_scope_reason", "old"}});
  // The note joins the existing text item after a blank line, so the item count stays at 1. In the
  // structured object the old reason is overwritten, not kept beside the new one.
  auto marked = mark_checkout_scope_unconfirmed(text_first);
  ASSERT_EQ(marked.content.size(), 1u);
  EXPECT_EQ(std::get<types::ContentItem::Text>(marked.content[0].item).text,
            "body\n\n" + std::string(kNote));
  EXPECT_EQ(marked.structured_content->get(),
            (json{{"checkout_scope_unconfirmed", true},
                  {"checkout_scope_reason", "checkout_routing_scope_unavailable"}}));

  types::ToolResult image_only;
  image_only.content.push_back(types::ContentItem{types::ContentItem::Image{"AAAA", "image/png"}});
  image_only.structured_content = types::JsonValue(json::array());
  marked = mark_checkout_scope_unconfirmed(image_only);
  // Without a text item the note becomes a new item behind the image, which keeps its position at
  // index 0.
  ASSERT_EQ(marked.content.size(), 2u);
  EXPECT_EQ(std::get<types::ContentItem::Text>(marked.content[1].item).text, kNote);
  EXPECT_EQ(marked.structured_content->get(), json::array());  // not an object: untouched

  marked = mark_checkout_scope_unconfirmed(types::ToolResult{});
  ASSERT_EQ(marked.content.size(), 1u);
  EXPECT_FALSE(marked.structured_content.has_value());
}

types::ToolResult reply_with(std::string text) {
  types::ToolResult r;
  r.content.push_back(types::ContentItem::text(std::move(text)));
  return r;
}

// Expects the first item to be text: at() throws on an empty reply and std::get throws on another
// kind of item.
std::string text_of(const types::ToolResult& r) {
  return std::get<types::ContentItem::Text>(r.content.at(0).item).text;
}

// Runs the finalisation worker on a real two-thread runtime with a fitter steered by the text of
// the reply. "primary-slow" blocks until release(), "primary-throws" throws, and other texts gain
// the suffix " fitted", which shows both which reply was chosen and that it went through the
// fitter.
class FinalizationWorker : public ::testing::Test {
 protected:
  FinalizationWorker() : runtime_(2) { types::Runtime::set_current(&runtime_); }
  ~FinalizationWorker() override {
    // Release has to come first: a primary left behind by a timed-out test still occupies a
    // runtime thread, and shutdown would otherwise wait on it. Shutdown then runs before the mutex
    // and condition variable that the fitter uses are destroyed.
    release();
    types::Runtime::set_current(nullptr);
    runtime_.shutdown(types::Deadline::after(std::chrono::seconds(5)));
  }
  // Lets a fitter held by `hold` finish.
  void release() {
    {
      // The flag changes under the mutex so that a waiter cannot test it, miss the notification
      // and then sleep for good.
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }
  // Marks what it fitted; holds the primary until released.
  SearchResultFitter fitter() {
    return [this](types::ToolResult r) {
      // Counted on entry, so a call that blocks or throws is included.
      ++calls_;
      if (text_of(r) == "primary-slow") {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return released_; });
      }
      if (text_of(r) == "primary-throws") throw std::runtime_error("boom");
      r.content[0] = types::ContentItem::text(text_of(r) + " fitted");
      return r;
    };
  }

  types::Runtime runtime_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  std::atomic<int> calls_{0};
};

// One call in total shows that the fallback is not fitted when the primary succeeds.
TEST_F(FinalizationWorker, PrimaryFittedInTime) {
  auto out = guided_search_finalization_worker(reply_with("primary"), reply_with("fallback"),
                                               fitter(), types::Deadline::after(std::chrono::seconds(30)),
                                               std::chrono::milliseconds(5000));
  EXPECT_EQ(text_of(out), "primary fitted");
  EXPECT_EQ(calls_.load(), 1);
}

// The slow primary would block if it were fitted on the calling thread, since nothing releases it
// before teardown. Returning at all, with one call counted, shows that the deadline is checked
// before the primary is started.
TEST_F(FinalizationWorker, PassedDeadlineFitsTheFallbackWithoutAWorker) {
  auto out = guided_search_finalization_worker(
      reply_with("primary-slow"), reply_with("fallback"), fitter(),
      types::Deadline::at(types::Deadline::Clock::now() - std::chrono::seconds(1)),
      std::chrono::milliseconds(5000));
  EXPECT_EQ(text_of(out), "fallback fitted");
  EXPECT_EQ(calls_.load(), 1);  // the primary was never handed to a worker
}

// The primary stays blocked past the 100 ms deadline and is released by the fixture's destructor.
// The call count is not checked here, because the abandoned primary may have been counted as well.
TEST_F(FinalizationWorker, WorkerPastTheDeadlineGivesTheFallback) {
  auto out = guided_search_finalization_worker(
      reply_with("primary-slow"), reply_with("fallback"), fitter(),
      types::Deadline::after(std::chrono::milliseconds(100)), std::chrono::milliseconds(5000));
  EXPECT_EQ(text_of(out), "fallback fitted");
}

// With 30 seconds left, the fallback can only come from the exception, which must not reach the
// caller.
TEST_F(FinalizationWorker, FailingWorkerGivesTheFallback) {
  auto out = guided_search_finalization_worker(
      reply_with("primary-throws"), reply_with("fallback"), fitter(),
      types::Deadline::after(std::chrono::seconds(30)), std::chrono::milliseconds(5000));
  EXPECT_EQ(text_of(out), "fallback fitted");
}

}  // namespace
}  // namespace qx::tools
