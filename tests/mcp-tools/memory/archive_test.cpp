// The cold archive search: the provider chain, the fallback counter, the
// texts of every path, hit lines and hit objects.
#include "mcp-tools/domains/memory/archive.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "mcp-tools/acceleration_layer.hpp"
#include "mcp-tools/product_layer.hpp"
#include "mcp-types/metrics/metrics.hpp"
#include "support/fake_layers.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;

constexpr std::string_view kArWs = "0a1b2c3d-0000-4000-8000-0000000000a1";
constexpr std::string_view kArProj = "0a1b2c3d-0000-4000-8000-0000000000a2";

types::Uuid ar_uuid(std::string_view text) { return types::Uuid::parse(text).value(); }

types::Timestamp ar_time(std::string_view text) {
  return types::Timestamp::parse_rfc3339(text).value();
}

// Stands in for the primary provider: it logs the arguments of each call in three parallel vectors
// and replies with what the test has set. A set error wins over any hits, and a failed call is
// logged too. The limit is logged but not applied to the hits, so checks on it go through limits.
class FakeArchiveProvider final : public ArchiveProvider {
 public:
  Result<std::vector<ArchiveHit>, ArchiveProviderError> search(std::string_view query,
                                                               const ArchiveSearchRequest& request,
                                                               std::uint32_t limit) override {
    queries.emplace_back(query);
    requests.push_back(request);
    limits.push_back(limit);
    if (error) return qx::err(*error);
    return hits;
  }
  std::vector<std::string> queries;
  std::vector<ArchiveSearchRequest> requests;
  std::vector<std::uint32_t> limits;
  std::vector<ArchiveHit> hits;
  std::optional<ArchiveProviderError> error;
};

// Same pattern for the second provider in the chain. Separate logs let a test prove which of the
// two was asked.
class FakeColdArchive final : public ColdArchive {
 public:
  Result<std::vector<ColdArchiveHit>, ColdArchiveError> search(std::string_view query,
                                                               const ColdArchiveRequest& request,
                                                               std::uint32_t limit) override {
    queries.emplace_back(query);
    requests.push_back(request);
    limits.push_back(limit);
    if (error) return qx::err(*error);
    return hits;
  }
  std::vector<std::string> queries;
  std::vector<ColdArchiveRequest> requests;
  std::vector<std::uint32_t> limits;
  std::vector<ColdArchiveHit> hits;
  std::optional<ColdArchiveError> error;
};

std::string ar_text(const types::ToolResult& result) {
  return std::get<types::ContentItem::Text>(result.content.at(0).item).text;
}

// gtest builds a new fixture for each TEST_F, so counters start at zero and both providers start
// null. Rows of a table inside one test share the fixture and have to reset what they changed.
class ArchiveSearchTest : public ::testing::Test {
 protected:
  ArchiveSearchTest() : scoped_(metrics_) {}

  // The counter is looked up by name and label together. A missing snapshot reads as 0, so a test
  // can expect zero even when the fallback has never run and no counter exists yet.
  double fallback_count() const {
    auto snap = metrics_->snapshot("archive_search_vexal_fallback_total",
                                   {{"source", "memory_search_archive"}});
    return snap ? snap->value : 0;
  }
  // Plugs in the current provider and cold just before the call, so a test may set, replace or
  // null them beforehand. The layers' enabled flags are left alone: with both false, a plugged-in
  // provider is still searched, as the hit tests below show.
  Result<types::ToolResult, types::ClientError> search(ArchiveSearchArgs args) {
    acceleration->archive = provider;
    product->archive = cold;
    return memory_search_archive_action(args, acceleration, product);
  }
  ArchiveSearchArgs args_with_workspace() {
    ArchiveSearchArgs args;
    args.workspace_id = ar_uuid(kArWs);
    return args;
  }

  // Must stay declared above scoped_: members are built in declaration order, and the constructor
  // hands this registry to scoped_.
  std::shared_ptr<types::MetricsRegistry> metrics_ = std::make_shared<types::MetricsRegistry>();
  types::ScopedMetricsRegistry scoped_;
  // Both layers start switched off; the providers are plugged in per call.
  std::shared_ptr<qx::testing::FakeAccelerationLayer> acceleration = [] {
    auto layer = std::make_shared<qx::testing::FakeAccelerationLayer>();
    layer->enabled = layer->configured = false;
    return layer;
  }();
  std::shared_ptr<qx::testing::FakeProductLayer> product = [] {
    auto layer = std::make_shared<qx::testing::FakeProductLayer>();
    layer->enabled = false;
    return layer;
  }();
  std::shared_ptr<FakeArchiveProvider> provider;
  std::shared_ptr<FakeColdArchive> cold;
};

// Names match a collection whole and without regard to case; the singular "transcript", a leading
// space or an unknown word gives no filter rather than an error.
TEST(ArchiveInputs, CollectionFilterAndLimit) {
  const std::pair<std::optional<std::string>, std::optional<SearchCollection>> filters[] = {
      {"Transcripts", SearchCollection::Transcripts},
      {"DOCS", SearchCollection::Docs},
      {"qa_kb_items", SearchCollection::QaKbItems},
      {"transcript", std::nullopt},
      {" docs", std::nullopt},
      {"notes", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [scope, filter] : filters) {
    EXPECT_EQ(archive_collection_filter(scope), filter) << scope.value_or("(absent)");
  }
  // An absent limit becomes 20, and given ones are clamped to 1 through 50: -3 gives 1, 500 gives
  // 50.
  const std::pair<std::optional<std::int64_t>, std::uint32_t> limits[] = {
      {std::nullopt, 20}, {0, 1}, {-3, 1}, {1, 1}, {50, 50}, {500, 50}};
  for (const auto& [given, asked] : limits) EXPECT_EQ(archive_search_limit(given), asked);
}

TEST(ArchiveRender, LinesAndObjects) {
  // Filled by position, in the order id, snippet, subject, title, note, time, score, degraded,
  // collection. Reordering the members of ArchiveHit would shift these values, and neighbours of
  // the same type would still compile.
  ArchiveHit full{"a1", "snip", "subj", "Title", "note", ar_time("2026-03-01T10:00:00Z"),
                  0.5,  true,   SearchCollection::Lessons};
  ArchiveHit bare{"a2", "s", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                  std::nullopt, false, SearchCollection::QaAnswers};
  const std::vector<ArchiveHit> hits{full, bare};
  // Ten is the most lines wanted and 4 the first number, so the two hits become 4 and 5. A missing
  // title or time gets a placeholder, whereas a missing score and a false degraded flag leave no
  // trace in the line.
  EXPECT_EQ(render_archive_hits(hits, 10, 4),
            (std::vector<std::string>{
                "  4. [lessons] Title (archived 2026-03-01T10:00:00Z score 0.500 degraded)",
                "  5. [qa_answers] (untitled) (archived <unknown>)"}));
  EXPECT_EQ(render_archive_hits(hits, 1, 1).size(), 1u);

  // JSON has no NaN, so the score has to come out as a real null. The vector above holds copies,
  // so this change touches only the checks that follow.
  bare.score = std::nan("");
  EXPECT_EQ(archive_hits_to_json(std::vector<ArchiveHit>{full, bare}),
            json::parse(R"([
      {"id":"a1","subject_id":"subj","collection":"lessons","title":"Title","snippet":"snip",
       "archived_at":"2026-03-01T10:00:00Z","score":0.5,"degraded":true,"note":"note",
       "origin":"r2_archive"},
      {"id":"a2","subject_id":null,"collection":"qa_answers","title":null,"snippet":"s",
       "archived_at":null,"score":null,"degraded":false,"note":null,"origin":"r2_archive"}])"));

  const std::vector<ColdArchiveHit> cold{
      {"c1", "s", "T", ar_time("2026-03-01T10:00:00Z"), 0.87, SearchCollection::Docs}};
  EXPECT_EQ(render_cold_archive_hits(cold, 10, 1),
            (std::vector<std::string>{"  1. [docs] T (archived 2026-03-01T10:00:00Z score 0.870)"}));
  EXPECT_EQ(cold_archive_hits_to_json(cold),
            json::parse(R"([{"id":"c1","collection":"docs","title":"T","snippet":"s",
       "archived_at":"2026-03-01T10:00:00Z","score":0.87,"origin":"vexal_online_archive"}])"));
}

TEST_F(ArchiveSearchTest, NoWorkspaceFailsBeforeAnyProvider) {
  // A provider is present and would answer, so its empty query log proves that the workspace check
  // comes first.
  provider = std::make_shared<FakeArchiveProvider>();
  auto got = search({});
  ASSERT_FALSE(got.ok());
  ASSERT_NE(got.error().get<types::ClientError::Validation>(), nullptr);
  EXPECT_EQ(got.error().get<types::ClientError::Validation>()->text,
            "search_archive requires a resolved workspace_id");
  EXPECT_TRUE(provider->queries.empty());
}

// No provider is plugged in here, so the text hinges on the layers: one enabled layer is enough
// for "unavailable", while both off and null pointers read the same. The structured content is
// identical in all four rows.
TEST_F(ArchiveSearchTest, DisabledPaths) {
  // nlohmann reads a brace list of string-first pairs as an object, but the inner one-string list
  // as an array, so stages_used becomes an array with one name.
  const json structured = {{"available", false},
                           {"marker", "[ARCHIVE]"},
                           {"results", json::array()},
                           {"stages_used", {"r2_archive"}}};
  struct Case {
    const char* name;
    bool acceleration_enabled, product_enabled, null_layers;
    std::string text;
  };
  const std::string unavailable =
      "[ARCHIVE] disabled (archive provider unavailable for this deployment)";
  const std::string absent =
      "[ARCHIVE] disabled (this deployment does not include archive search; only available on "
      "hosted/remote deployments)";
  const Case cases[] = {
      {"both off", false, false, false, absent},
      {"no layers at all", false, false, true, absent},
      {"acceleration on", true, false, false, unavailable},
      {"product on", false, true, false, unavailable},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    acceleration->enabled = acceleration->configured = k.acceleration_enabled;
    product->enabled = k.product_enabled;
    auto got = k.null_layers ? memory_search_archive_action(args_with_workspace(), nullptr, nullptr)
                             : search(args_with_workspace());
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(ar_text(*got), k.text);
    EXPECT_FALSE(got->is_error);
    ASSERT_TRUE(got->structured_content);
    EXPECT_EQ(got->structured_content->get(), structured);
  }
  EXPECT_EQ(fallback_count(), 0);
}

// Both providers are set, so the empty log in cold and the zero counter show that the primary
// alone was asked.
TEST_F(ArchiveSearchTest, PrimaryProviderAnswersFirst) {
  provider = std::make_shared<FakeArchiveProvider>();
  cold = std::make_shared<FakeColdArchive>();
  // Twelve hits run past the ten lines the text shows. One degraded hit, index 11, lies beyond
  // that cut, so a count of 2 shows that the whole list is counted, not just the printed part.
  for (int i = 0; i < 12; ++i) {
    provider->hits.push_back({"h" + std::to_string(i), "s", std::nullopt,
                                            "T" + std::to_string(i), std::nullopt, std::nullopt,
                                            std::nullopt, i == 3 || i == 11,
                                            SearchCollection::Transcripts});
  }
  ArchiveSearchArgs args = args_with_workspace();
  args.project_id = ar_uuid(kArProj);
  // The padding survives to the provider and to the structured query; the header line shows it
  // trimmed.
  args.query = "  alpha  ";
  args.scope = "Decisions";
  args.limit = 500;
  auto got = search(args);
  ASSERT_TRUE(got.ok());

  const auto& seen = *provider;
  ASSERT_EQ(seen.queries.size(), 1u);
  EXPECT_EQ(seen.queries[0], "  alpha  ");
  EXPECT_EQ(seen.limits[0], 50u);
  EXPECT_EQ(seen.requests[0].workspace_id, ar_uuid(kArWs));
  EXPECT_EQ(seen.requests[0].project_id, std::optional<types::Uuid>(ar_uuid(kArProj)));
  EXPECT_EQ(seen.requests[0].collection, std::optional(SearchCollection::Decisions));
  EXPECT_FALSE(seen.requests[0].reserved || seen.requests[0].flag);
  EXPECT_TRUE(cold->queries.empty());
  EXPECT_EQ(fallback_count(), 0);

  const std::string text = ar_text(*got);
  const auto head_end = text.find('\n');
  ASSERT_NE(head_end, std::string::npos);
  const std::string head = text.substr(0, head_end);
  // The elapsed time sits in the middle of the header, so its start and its end are compared
  // apart. The 13 below is the length of "; 2 degraded)".
  EXPECT_EQ(head.rfind("[ARCHIVE] 12 hit(s) for `alpha` (", 0), 0u) << head;
  EXPECT_EQ(head.substr(head.size() - 13), "; 2 degraded)") << head;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 10);
  EXPECT_NE(text.find("\n  10. [transcripts] T9 (archived <unknown>)"), std::string::npos);
  EXPECT_EQ(text.find("  11."), std::string::npos);

  const json& s = got->structured_content->get();
  EXPECT_EQ(s.at("stages_used"), json::array({"r2_archive"}));
  EXPECT_EQ(s.at("available"), true);
  EXPECT_EQ(s.at("query"), "  alpha  ");
  EXPECT_EQ(s.at("result_count"), 12);
  EXPECT_EQ(s.at("degraded_count"), 2);
  EXPECT_EQ(s.at("results").size(), 12u);
  EXPECT_EQ(s.at("marker"), "[ARCHIVE]");
  EXPECT_TRUE(s.at("elapsed_ms").is_number_unsigned());
  EXPECT_EQ(s.size(), 8u);
}

// Leaving provider null is what sends the search on to the online archive, and the counter goes up
// by one. No query or limit is given: the search still runs, with the default limit of 20.
TEST_F(ArchiveSearchTest, OnlineArchiveIsTheCountedFallback) {
  cold = std::make_shared<FakeColdArchive>();
  cold->hits = {{"c1", "s", "T", std::nullopt, 0.25, SearchCollection::Docs}};
  ArchiveSearchArgs args = args_with_workspace();
  args.project_id = ar_uuid(kArProj);
  args.scope = "docs";
  auto got = search(args);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(fallback_count(), 1);
  ASSERT_EQ(cold->requests.size(), 1u);
  EXPECT_EQ(cold->queries[0], "");
  EXPECT_EQ(cold->limits[0], 20u);
  EXPECT_EQ(cold->requests[0].workspace_id, ar_uuid(kArWs));
  EXPECT_EQ(cold->requests[0].collection, std::optional(SearchCollection::Docs));

  const std::string text = ar_text(*got);
  EXPECT_EQ(text.rfind("[ARCHIVE] 1 hit(s) for `` (", 0), 0u) << text;
  // The header closes right after the time, with no degraded part; the structured reply likewise
  // drops degraded_count instead of reporting 0.
  EXPECT_NE(text.find("ms)\n  1. [docs] T (archived <unknown> score 0.250)"), std::string::npos)
      << text;
  const json& s = got->structured_content->get();
  EXPECT_EQ(s.at("stages_used"), json::array({"vexal_online_archive"}));
  EXPECT_FALSE(s.contains("degraded_count"));
  EXPECT_EQ(s.at("results").at(0).at("origin"), "vexal_online_archive");
}

// Each row plugs in one provider and expects its stage name in stages_used. A failing provider
// still yields an ok result: the error is told in the text and in the error member.
TEST_F(ArchiveSearchTest, EmptyAndFailedSearches) {
  struct Case {
    const char* name;
    bool primary;
    std::optional<ArchiveProviderError> primary_error;
    std::optional<ColdArchiveError> cold_error;
    std::string text_start;
    std::string stage;
  };
  // For an empty search the text is a prefix, as the elapsed time follows; for a failure it is the
  // complete text. A failed request passes its detail on ("503"), while the not-configured error
  // has a fixed text and drops the detail.
  const Case cases[] = {
      {"primary, no hits", true, std::nullopt, std::nullopt,
       "[ARCHIVE] 0 archived hits for `q` (", "r2_archive"},
      {"online, no hits", false, std::nullopt, std::nullopt,
       "[ARCHIVE] 0 archived hits for `q` (", "vexal_online_archive"},
      {"primary fails", true, ArchiveProviderError{ArchiveProviderError::Kind::RequestFailed, "503"},
       std::nullopt, "[ARCHIVE] error: archive request failed: 503", "r2_archive"},
      {"online fails", false, std::nullopt,
       ColdArchiveError{ColdArchiveError::Kind::NotConfigured, "ignored"},
       "[ARCHIVE] error: cold archive is not configured for this deployment",
       "vexal_online_archive"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Rows share the fixture, so both are cleared first; a primary left from an earlier row would
    // answer in place of the online archive.
    provider = nullptr;
    cold = nullptr;
    if (k.primary) {
      provider = std::make_shared<FakeArchiveProvider>();
      provider->error = k.primary_error;
    } else {
      cold = std::make_shared<FakeColdArchive>();
      cold->error = k.cold_error;
    }
    ArchiveSearchArgs args = args_with_workspace();
    args.query = "q";
    auto got = search(args);
    ASSERT_TRUE(got.ok());
    const std::string text = ar_text(*got);
    EXPECT_EQ(text.rfind(k.text_start, 0), 0u) << text;
    const json& s = got->structured_content->get();
    EXPECT_EQ(s.at("stages_used"), json::array({k.stage}));
    EXPECT_EQ(s.at("results"), json::array());
    const bool failed = k.primary_error || k.cold_error;
    if (failed) {
      EXPECT_EQ(text, k.text_start);
      // The error member is the text without its "[ARCHIVE] error: " prefix, and together with
      // stages_used and results it makes up the whole object.
      EXPECT_EQ("[ARCHIVE] error: " + s.at("error").get<std::string>(), text);
      EXPECT_EQ(s.size(), 3u);
    } else {
      const std::string tail = k.primary ? "ms; archive_manifest may be empty)"
                                         : "ms; archive may be empty until A5 nightly trigger "
                                           "has run)";
      EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
      EXPECT_EQ(s.at("result_count"), 0);
    }
  }
}

}  // namespace
}  // namespace qx::tools::testing
