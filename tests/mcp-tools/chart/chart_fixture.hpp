// What the chart tool's tests share: fake analytics and embedding
// providers that answer what the test sets and record what they were
// asked, the fake layers holding them, a session manager whose workspace a
// test binds, and readers of an outcome.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/chart/providers.hpp"
#include "mcp-tools/domains/chart/tool.hpp"
#include "support/fake_layers.hpp"
#include "support/test_client.hpp"
#include "support/tool_outcome.hpp"

namespace qx::tools::testing {

// The two workspace ids differ so that a recorded request shows whether the argument or the
// session supplied its workspace. They are in lower-case hyphenated form, so they compare directly
// with Uuid::to_string().
inline constexpr const char* kChartWs = "11111111-1111-4111-8111-111111111111";
inline constexpr const char* kChartSessionWs = "22222222-2222-4222-8222-222222222222";
inline constexpr const char* kChartPj = "33333333-3333-4333-8333-333333333333";

class FakeAnalyticsProvider final : public AnalyticsProvider {
 public:
  Result<std::vector<AnalyticsChartDefinition>, types::AnalyticsProviderError> list_charts()
      override {
    std::lock_guard lock(mu_);
    // Counted before the error check, so a listing that fails is counted too.
    ++list_calls;
    if (list_error) return err(*list_error);
    return charts;
  }
  Result<AnalyticsChartRender, types::AnalyticsProviderError> render_chart(
      const AnalyticsRenderRequest& request) override {
    // The delay is copied under the lock and slept through after the lock is released, so
    // overlapping renders wait side by side instead of queueing on the mutex.
    std::chrono::milliseconds wait{0};
    {
      std::lock_guard lock(mu_);
      // Recorded before the wait and the error check, so slow and failing renders also leave their
      // request behind.
      requests.push_back(request);
      wait = delay;
    }
    if (wait.count() > 0) std::this_thread::sleep_for(wait);
    std::lock_guard lock(mu_);
    // A set error wins over `rendered`. It stays set, so later renders fail too until the test
    // clears it.
    if (render_error) return err(*render_error);
    return rendered;
  }

  // Set before the provider is shared.
  std::vector<AnalyticsChartDefinition> charts;
  std::optional<types::AnalyticsProviderError> list_error;
  AnalyticsChartRender rendered;
  std::optional<types::AnalyticsProviderError> render_error;
  std::chrono::milliseconds delay{0};
  // What was asked.
  int list_calls = 0;
  std::vector<AnalyticsRenderRequest> requests;

 private:
  std::mutex mu_;
};

class FakeChartEmbedProvider final : public ChartEmbedProvider {
 public:
  Result<ChartEmbed, types::ChartError> render_embed(LegacyChartKind kind,
                                                     const ChartEmbedRequest& request) override {
    std::lock_guard lock(mu_);
    requests.emplace_back(kind, request);
    if (error) return err(*error);
    return embed;
  }
  // Takes no lock, unlike render_embed, so `configured` must not change while another thread may
  // be calling.
  std::vector<LegacyChartKind> configured_charts() const override { return configured; }

  std::vector<LegacyChartKind> configured;
  ChartEmbed embed;
  std::optional<types::ChartError> error;
  std::vector<std::pair<LegacyChartKind, ChartEmbedRequest>> requests;

 private:
  std::mutex mu_;
};

class ChartFixture : public ::testing::Test {
 protected:
  std::shared_ptr<qx::testing::FakeProductLayer> product =
      std::make_shared<qx::testing::FakeProductLayer>();
  std::shared_ptr<qx::testing::FakeAccelerationLayer> acceleration =
      std::make_shared<qx::testing::FakeAccelerationLayer>();
  std::shared_ptr<FakeAnalyticsProvider> analytics = std::make_shared<FakeAnalyticsProvider>();
  std::shared_ptr<FakeChartEmbedProvider> embeds = std::make_shared<FakeChartEmbedProvider>();
  // Starts with no workspace bound; a test that needs a session fallback calls
  // bind_session_workspace first.
  std::shared_ptr<session::SessionManager> sessions = std::make_shared<session::SessionManager>(
      qx::testing::fake_client(qx::testing::fake_client_config("http://127.0.0.1:9")),
      types::ClientConfig{});

  // The analytics path serves unless a test takes its provider away.
  ChartFixture() {
    acceleration->analytics_provider = analytics;
    product->chart_embed = embeds;
  }

  void bind_session_workspace(const char* workspace) {
    // The text must be a valid UUID, because the parse result is unwrapped without a check.
    sessions->replace_scope(std::nullopt, types::Uuid::parse(workspace).value(), std::nullopt);
  }

  ToolOutcome call(nlohmann::json arguments, std::string_view name = "chart") {
    // A new tool is built for each call, while the layers and the session manager are shared. A
    // test can therefore swap a provider or flip `enabled` between two calls, and the next call
    // sees it.
    auto tool = make_chart_tool({product, acceleration, sessions});
    ToolContext context{.name = name};
    return tool->run(std::move(arguments), context);
  }

};

// The text must be valid RFC 3339, since the parse result is unwrapped without a check.
inline types::Timestamp chart_time(const char* text) {
  return types::Timestamp::parse_rfc3339(text).value();
}

}  // namespace qx::tools::testing
