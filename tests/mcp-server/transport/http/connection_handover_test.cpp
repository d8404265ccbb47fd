// A connection the table takes for room closes whatever it was doing: here
// in the moment HTTP/1.1 hands its socket to HTTP/2, driven through the
// listener core's seam for it, over a real loopback socket. And what a
// connection's first read took is never judged as nothing sent.
#include <gtest/gtest.h>
#include <poll.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "mcp-server/transport/http/connection_io.hpp"
#include "mcp-server/transport/http/connection_table.hpp"
#include "mcp-server/transport/http/h2c_client.hpp"
#include "mcp-server/transport/http/raw_http.hpp"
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

// Asio's read took a request out of the socket as the read began (the
// bytes were there) and marked the connection only in its completion,
// posted behind other work: an accept before that found the socket empty
// and closed the caller in place of a connection that had sent nothing.
// The io_context is not run until the newcomer is admitted, so whatever the
// read began with has happened and its completion has not.
TEST(ConnectionFirstRead, BytesItsFirstReadTakesKeepTheConnectionsPlace) {
  namespace net = boost::asio;
  using tcp = net::ip::tcp;
  using namespace std::chrono_literals;

  net::io_context ioc;
  auto table = std::make_shared<ConnectionTable>(2);
  tcp::acceptor acceptor(ioc, tcp::endpoint(net::ip::address_v4::loopback(), 0));
  const std::string request = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  wire::RawConnection client(acceptor.local_endpoint().port());
  ASSERT_TRUE(client.send(request));
  tcp::socket served = acceptor.accept(net::make_strand(ioc));
  pollfd readable{served.native_handle(), POLLIN, 0};
  ASSERT_EQ(::poll(&readable, 1, 10000), 1) << "the request never reached the socket";

  const auto closed_for_room = [](const std::shared_ptr<bool>& closed) {
    return [closed] { *closed = true; };
  };
  auto caller_closed = std::make_shared<bool>(false);
  auto caller = table->admit(handover_peer("192.0.2.2"));
  ASSERT_TRUE(caller);
  caller->close_with(closed_for_room(caller_closed));
  // Accepted after the caller and silent: the one that gives room.
  auto silent_closed = std::make_shared<bool>(false);
  auto silent = table->admit(handover_peer("192.0.2.3"));
  ASSERT_TRUE(silent);
  silent->close_with(closed_for_room(silent_closed));

  ConnectionIo io(std::move(served), std::move(caller));
  std::string got(request.size(), '\0');
  std::optional<std::size_t> read;
  io.read_some(net::buffer(got), [&](boost::system::error_code ec, std::size_t n) {
    EXPECT_FALSE(ec) << ec.message();
    read = n;
  });
  auto newcomer = table->admit(handover_peer("192.0.2.4"));
  ASSERT_TRUE(newcomer);
  EXPECT_TRUE(*silent_closed) << "the room came from another than the silent connection";
  EXPECT_FALSE(*caller_closed) << "the caller was closed with its request read";

  ioc.run_for(10s);
  ASSERT_TRUE(read) << "the read never completed";
  EXPECT_EQ(got.substr(0, *read), request.substr(0, *read));
  EXPECT_GT(*read, 0U);
}

}  // namespace
}  // namespace qx::server::http
