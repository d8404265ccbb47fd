// The best-effort tool-call events: which layer gets one, the counts of the
// other outcomes, and the one debug line a failing sink costs.
#include "mcp-server/transport/http/transport_events.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-tools/acceleration_layer.hpp"
#include "mcp-tools/product_layer.hpp"
#include "mcp-tools/registry.hpp"
#include "mcp-types/metrics/metrics.hpp"
#include "support/captured_log.hpp"
#include "support/fake_layers.hpp"

namespace qx::server::http {
namespace {

// Has to stay text that Uuid::parse accepts, because both tests call value() on the result without
// checking it first.
constexpr const char* kEventWorkspace = "5d2c1f3e-8b4a-4c6d-9e7f-0a1b2c3d4e5f";

// Stands in for a stream whose every emit fails. It notes the kind before returning the error, so
// a test can tell an emit that was tried and failed from one that never happened.
class UnconfiguredStream final : public tools::IndexEventStream {
 public:
  Result<void, std::string> emit(std::string_view kind, const types::Uuid&,
                                 const std::optional<types::Uuid>&,
                                 const types::JsonValue&) override {
    kinds.emplace_back(kind);
    // The first test expects this text word for word after "error=" in the log line, so the two
    // change together.
    return err(std::string("index stream is not configured for this deployment"));
  }
  std::vector<std::string> kinds;
};

// A counter with no snapshot under these two labels reads as 0, so a missing count fails an
// expectation of 1 instead of crashing the test.
double counted(const types::MetricsRegistry& registry, std::string_view name) {
  const auto snapshot =
      registry.snapshot(name, {{"source", "http_transport"}, {"signal_type", "tool_call"}});
  return snapshot ? snapshot->value : 0;
}

TEST(TransportEvents, FailingStreamCostsOneDebugLineAndNothingAboveDebug) {
  UnconfiguredStream stream;
  const auto workspace = types::Uuid::parse(kEventWorkspace).value();
  {
    qx::testing::CapturedLog log;
    emit_index_stream_event(stream, IndexEventKind::ToolCall, workspace, std::nullopt,
                            types::JsonValue(nlohmann::json::object()));
    // Comparing the whole vector also catches a second line, not just a wrong one.
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "vexal-stream: tool_call emit failed (best-effort; ignored) kind=tool_call "
                  "error=index stream is not configured for this deployment"}));
  }
  {
    qx::testing::CapturedLog log;
    // At info level the debug line is dropped, while a line at info or above would still be
    // captured and fail the check below.
    spdlog::default_logger()->set_level(spdlog::level::info);
    emit_index_stream_event(stream, IndexEventKind::ToolCall, workspace, std::nullopt,
                            types::JsonValue(nlohmann::json::object()));
    EXPECT_TRUE(log.lines().empty());
  }
  // Two entries show that the quieter log level hides the line but does not skip the emit.
  EXPECT_EQ(stream.kinds, (std::vector<std::string>{"tool_call", "tool_call"}));
}

TEST(TransportEvents, DisabledSignalsAreCountedElseTheStreamFallbackIsCountedAndSent) {
  auto metrics = std::make_shared<types::MetricsRegistry>();
  // The emitter is not handed a registry, so this scope is what leads its counts to the one read
  // below.
  types::ScopedMetricsRegistry scope(metrics);
  const ToolCallEvent event{"search", false, std::chrono::milliseconds(12),
                            types::Uuid::parse(kEventWorkspace).value(), std::nullopt};

  types::ClientConfig config;
  auto off = std::make_shared<tools::ToolRegistry>(config);
  auto signals_off = std::make_shared<qx::testing::FakeAccelerationLayer>();
  signals_off->enabled = signals_off->configured = false;
  signals_off->signals_off = true;
  off->set_acceleration_layer(signals_off);
  auto stream = std::make_shared<UnconfiguredStream>();
  auto product = std::make_shared<qx::testing::FakeProductLayer>();
  // A working route to the stream is in place even here, so an empty kinds list means the disabled
  // signals stopped the event.
  product->events = stream;
  off->set_product_layer(product);
  emit_tool_call_event(McpServer{off, nullptr, nullptr, nullptr}, event);
  EXPECT_EQ(counted(*metrics, "acceleration_signal_disabled_total"), 1);
  EXPECT_TRUE(stream->kinds.empty());

  auto fallback = std::make_shared<tools::ToolRegistry>(config);
  fallback->set_acceleration_layer(std::make_shared<tools::NoopAccelerationLayer>());
  fallback->set_product_layer(product);
  emit_tool_call_event(McpServer{fallback, nullptr, nullptr, nullptr}, event);
  // The fallback counts as 1 although this stream returns an error.
  EXPECT_EQ(counted(*metrics, "acceleration_signal_vexal_fallback_total"), 1);
  // The stream is shared with the first call, so a single entry belongs to the second call alone.
  EXPECT_EQ(stream->kinds, (std::vector<std::string>{"tool_call"}));
}

}  // namespace
}  // namespace qx::server::http
