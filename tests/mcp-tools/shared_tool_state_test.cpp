/*
 * Checks the slots of a tool state that threads share: they start with a zero count, no flag and
 * no time, and concurrent updates to one slot lose nothing. The state is built on a client that is
 * not called and on no-op layers, because only the slots matter here.
 */
#include "mcp-tools/shared_tool_state.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "mcp-tools/acceleration_layer.hpp"
#include "mcp-tools/product_layer.hpp"

namespace qx::tools {
namespace {

TEST(SharedToolState, SlotsStartEmptyAndTakeConcurrentUpdates) {
  types::ClientConfig config;
  config.base_url = "http://127.0.0.1:9";
  SharedToolState state(client::new_mcp_client(config).value(), nullptr,
                        std::make_shared<NoopAccelerationLayer>(),
                        std::make_shared<NoopProductLayer>());
  for (const auto& slot : state.slots) {
    const auto v = slot.load();
    EXPECT_EQ(v.count, 0u);
    EXPECT_FALSE(v.flag);
    EXPECT_FALSE(v.at.has_value());
  }

  // Read-modify-write from many threads loses no update.
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        // Count, flag and time change inside one callback. With a separate load and store, two
        // threads could both read 5 and both write 6.
        state.slots[3].update([](ToolStateSlot::Value& v) {
          ++v.count;
          v.flag = !v.flag;
          v.at = std::chrono::steady_clock::now();
        });
      }
    });
  }
  for (auto& t : threads) t.join();
  const auto v = state.slots[3].load();
  // 8 threads times 2000 rounds makes 16000 updates.
  EXPECT_EQ(v.count, static_cast<std::uint64_t>(kThreads * kRounds));
  EXPECT_FALSE(v.flag);  // an even number of flips
  EXPECT_TRUE(v.at.has_value());
  // The neighbouring slot stays at zero, so an update touches only its own slot.
  EXPECT_EQ(state.slots[2].load().count, 0u);
}

}  // namespace
}  // namespace qx::tools
