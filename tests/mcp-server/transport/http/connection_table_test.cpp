// Which open connection the table closes to make room for a new one.
#include "mcp-server/transport/http/connection_table.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qx::server::http {
namespace {

HttpPeer table_peer(const std::string& address) {
  const bool loopback = address.starts_with("127.") || address == "::1";
  return HttpPeer{address, 40000, loopback};
}

TEST(ConnectionOrigin, IPv4IsItsAddressAndIPv6ItsSlash64) {
  struct Case {
    std::string address;
    std::string key;
  } const cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"127.0.0.1", "127.0.0.1"},
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"::1", "::/64"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(connection_origin(table_peer(c.address)).key, c.key) << c.address;
  }
  EXPECT_TRUE(connection_origin(table_peer("::1")).loopback);
  EXPECT_FALSE(connection_origin(table_peer("2001:db8::1")).loopback);
}

struct Admitted {
  std::unique_ptr<ConnectionSlot> slot;
  std::shared_ptr<bool> closed = std::make_shared<bool>(false);
};

Admitted table_admit(ConnectionTable& table, const std::string& address) {
  Admitted a{table.admit(table_peer(address))};
  if (a.slot) a.slot->close_with([closed = a.closed] { *closed = true; });
  return a;
}

TEST(ConnectionTable, ARemoteClientGivesRoomBeforeThisMachinesEvenWhenItMoves) {
  auto table = std::make_shared<ConnectionTable>(2);
  Admitted local = table_admit(*table, "127.0.0.1");
  Admitted remote = table_admit(*table, "192.0.2.2");
  // The local one stalled since its accept; the remote one moves.
  remote.slot->moved();
  Admitted next = table_admit(*table, "192.0.2.3");
  ASSERT_TRUE(next.slot);
  EXPECT_TRUE(*remote.closed);
  EXPECT_FALSE(*local.closed);
}

TEST(ConnectionTable, AnIPv6Slash64CountsAsOneClientHoldingMany) {
  auto table = std::make_shared<ConnectionTable>(4);
  Admitted other_a = table_admit(*table, "192.0.2.10");
  Admitted other_b = table_admit(*table, "192.0.2.10");
  Admitted spread_a = table_admit(*table, "2001:db8:64::1");
  Admitted spread_b = table_admit(*table, "2001:db8:64::2");
  Admitted spread_c = table_admit(*table, "2001:db8:64::3");
  ASSERT_TRUE(spread_c.slot);
  // The /64 held two against the other's two, and among equals the
  // longest stalled went: the other's first.
  EXPECT_TRUE(*other_a.closed);
  Admitted spread_d = table_admit(*table, "2001:db8:64::4");
  ASSERT_TRUE(spread_d.slot);
  // Now the /64 holds the most.
  EXPECT_TRUE(*spread_a.closed);
  EXPECT_FALSE(*other_b.closed);
}

TEST(ConnectionTable, AConnectionTakenForRoomRunsNoHandlerAndABusyOneIsNeverTaken) {
  auto table = std::make_shared<ConnectionTable>(2);
  Admitted busy = table_admit(*table, "192.0.2.2");
  Admitted idle = table_admit(*table, "192.0.2.2");
  ASSERT_TRUE(busy.slot->handler_started());
  Admitted next = table_admit(*table, "192.0.2.3");
  ASSERT_TRUE(next.slot);
  EXPECT_FALSE(*busy.closed);
  EXPECT_TRUE(*idle.closed);
  // Its request, read a moment too late, does not run.
  EXPECT_FALSE(idle.slot->handler_started());

  ASSERT_TRUE(next.slot->handler_started());
  // Every connection in a handler: the new one is refused.
  EXPECT_FALSE(table_admit(*table, "127.0.0.1").slot);
  busy.slot->handler_ended();
  EXPECT_TRUE(table_admit(*table, "127.0.0.1").slot);
  EXPECT_TRUE(*busy.closed);
}

// Between its events a stream waits on us; when its next event's write
// begins, a second after the last one ended, it has not stalled that second.
TEST(ConnectionTable, AStreamWhoseEventIsBeingWrittenHasNotStalledWhileItWaitedOnUs) {
  auto table = std::make_shared<ConnectionTable>(2);
  Admitted stream = table_admit(*table, "127.0.0.1");
  Admitted trickle = table_admit(*table, "127.0.0.1");
  stream.slot->moved();
  stream.slot->waiting_on_us(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  trickle.slot->moved();
  // Its next event's write begins and has not yet gone out.
  stream.slot->waiting_on_us(false);
  Admitted next = table_admit(*table, "127.0.0.1");
  ASSERT_TRUE(next.slot);
  EXPECT_FALSE(*stream.closed);
  EXPECT_TRUE(*trickle.closed);
}

}  // namespace
}  // namespace qx::server::http
