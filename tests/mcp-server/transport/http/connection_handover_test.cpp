// A connection the table takes for room closes whatever it was doing: here
// in the moment HTTP/1.1 hands its socket to HTTP/2, driven through the
// listener core's seam for it, over a real loopback socket.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "mcp-server/transport/http/connection_io.hpp"
#include "mcp-server/transport/http/connection_table.hpp"
#include "mcp-server/transport/http/h2c_client.hpp"
#include "mcp-server/transport/http/serve_core.hpp"

namespace qx::server::http {
namespace {

HttpPeer handover_peer(const std::string& address) { return HttpPeer{address, 40000, false}; }

// The moment HTTP/1.1 hands its socket to HTTP/2 is one where the close
// for room once went to the record that had just given the socket up: the
// HTTP/2 connection then ran on outside the cap, answering no request,
// until its keep-alive ended it.
TEST(ConnectionHandOver, AConnectionTakenForRoomAsItTurnsToHttp2ClosesAtOnce) {
  namespace net = boost::asio;
  using tcp = net::ip::tcp;
  using namespace std::chrono_literals;
  using Clock = std::chrono::steady_clock;

  auto core = std::make_shared<ServeCore>();
  core->limits.head_timeout = 60s;
  core->limits.keep_alive = 60s;
  core->connections = std::make_shared<ConnectionTable>(1);
  core->held_replies = std::make_shared<H2cHeldReplies>(std::size_t{1} << 20);
  core->handler = [](HttpRequest&) { return HttpResponse::empty(200); };
  std::unique_ptr<ConnectionSlot> newcomer;
  // The cap is one: the newcomer takes the place of the one turning.
  core->handing_over = [&] { newcomer = core->connections->admit(handover_peer("192.0.2.3")); };

  tcp::acceptor acceptor(core->ioc, tcp::endpoint(net::ip::address_v4::loopback(), 0));
  wire::H2cClient client(acceptor.local_endpoint().port());
  ASSERT_TRUE(client.connected());
  tcp::socket served = acceptor.accept(net::make_strand(core->ioc));
  const HttpPeer peer = peer_of(served.remote_endpoint());
  auto slot = core->connections->admit(peer);
  ASSERT_TRUE(slot);
  serve_connection(ConnectionIo(std::move(served), std::move(slot)), core, core->limits, peer);
  std::thread io([&core] { core->ioc.run(); });

  // The first PING goes with the preface; each answered one is a
  // connection still open.
  const auto started = Clock::now();
  bool open = true;
  while (open && Clock::now() - started < 10s) open = client.ping(100ms);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  core->ioc.stop();
  io.join();

  EXPECT_FALSE(open) << "still answering PINGs " << took.count()
                     << " ms after the hand-over, under a keep-alive of 60 s";
  ASSERT_TRUE(newcomer) << "the hand-over never came, or the table refused the newcomer";
  // The place is the newcomer's alone: with it busy, the cap is full.
  ASSERT_TRUE(newcomer->handler_started());
  EXPECT_FALSE(core->connections->admit(handover_peer("192.0.2.4")));
  newcomer->handler_ended();
  newcomer.reset();
  EXPECT_TRUE(core->connections->admit(handover_peer("192.0.2.4")));
}

}  // namespace
}  // namespace qx::server::http
