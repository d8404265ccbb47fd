// An HTTP/2 client without TLS over one plain socket to 127.0.0.1, on
// nghttp2's client session: many streams open at once on one connection,
// and each stream's status, body and the moment its last byte arrived, so
// that tests can time replies and load the gateway's streams.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <nghttp2/nghttp2.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qx::server::http::wire {

struct H2cReply {
  int status = 0;
  std::string body;
  bool closed = false;
  std::chrono::steady_clock::time_point closed_at{};
};

// What follows a stream's body: its trailer fields, or nothing more at all
// (the stream stays open, as a client that stalls leaves it; it announces
// no length).
struct H2cBodyEnd {
  std::vector<std::pair<std::string, std::string>> trailers;
  bool held_open = false;
};

class H2cClient {
 public:
  using Clock = std::chrono::steady_clock;

  // `window`: the streams' initial window this client announces; 0 lets no
  // reply's body out until it opens it, which this client never does.
  explicit H2cClient(std::uint16_t port, std::int32_t window = kWindow)
      : authority_("127.0.0.1:" + std::to_string(port)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    // nghttp2 hands each frame over on its own: a request's DATA frame would
    // otherwise wait for the acknowledgement of its HEADERS, and every time
    // taken would be this side's.
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_send_callback(callbacks, &H2cClient::on_send);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, &H2cClient::on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &H2cClient::on_data);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &H2cClient::on_close);
    // Header blocks past nghttp2's 64 KiB are sent too, for the server's
    // limits to judge.
    nghttp2_option* option = nullptr;
    nghttp2_option_new(&option);
    nghttp2_option_set_max_send_header_block_length(option, kMaxSentHeaderBlock);
    nghttp2_session_client_new2(&session_, callbacks, this, option);
    nghttp2_option_del(option);
    nghttp2_session_callbacks_del(callbacks);
    // Windows wide enough that a large reply never waits for this side.
    const nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<std::uint32_t>(window)},
    };
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, 2);
    nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, kWindow);
  }
  ~H2cClient() {
    if (session_ != nullptr) nghttp2_session_del(session_);
    if (fd_ >= 0) ::close(fd_);
  }
  H2cClient(const H2cClient&) = delete;
  H2cClient& operator=(const H2cClient&) = delete;

  bool connected() const { return fd_ >= 0 && session_ != nullptr; }

  // Sends what is due and reads for `wait`, replies as they come.
  void pump_for(std::chrono::milliseconds wait) {
    (void)pump([] { return false; }, Clock::now() + wait);
  }

  // The port of this end of the connection; 0 when it is not connected.
  std::uint16_t local_port() const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
  }

  // Opens a stream; its id, or a negative nghttp2 error.
  std::int32_t submit(std::string_view method, std::string_view path, std::string body = {},
                      const std::vector<std::pair<std::string, std::string>>& headers = {},
                      H2cBodyEnd end = {}) {
    std::vector<std::pair<std::string, std::string>> fields{{":method", std::string(method)},
                                                            {":scheme", "http"},
                                                            {":authority", authority_},
                                                            {":path", std::string(path)}};
    for (const auto& h : headers) fields.push_back(h);
    if (!body.empty() && !end.held_open) {
      fields.emplace_back("content-length", std::to_string(body.size()));
    }
    std::vector<nghttp2_nv> nva = name_values(fields);
    auto pending = std::make_unique<PendingBody>(PendingBody{std::move(body), 0, std::move(end)});
    nghttp2_data_provider provider{};
    provider.source.ptr = pending.get();
    provider.read_callback = &H2cClient::read_body;
    const std::int32_t id =
        nghttp2_submit_request(session_, nullptr, nva.data(), nva.size(),
                               pending->bytes.empty() ? nullptr : &provider, nullptr);
    if (id > 0) {
      bodies_[id] = std::move(pending);
      replies_[id];
    }
    return id;
  }

  // More of a held-open stream's body, sent now as a frame of its own.
  bool send_more(std::int32_t id, std::string_view bytes) {
    const auto it = bodies_.find(id);
    if (it == bodies_.end() || !it->second->end.held_open) return false;
    it->second->bytes += bytes;
    // Fails when the body is not waiting: its next read takes the bytes.
    (void)nghttp2_session_resume_data(session_, id);
    return pump([] { return true; }, Clock::now() + std::chrono::seconds(1));
  }

  // The rest of a held-open stream's body, and its end.
  bool finish(std::int32_t id, std::string_view bytes) {
    const auto it = bodies_.find(id);
    if (it == bodies_.end() || !it->second->end.held_open) return false;
    it->second->bytes += bytes;
    it->second->end.held_open = false;
    (void)nghttp2_session_resume_data(session_, id);
    return pump([] { return true; }, Clock::now() + std::chrono::seconds(1));
  }

  // Sends what is due and reads until every stream opened so far has
  // closed; false when the deadline passed or the connection failed first.
  bool wait_all(Clock::time_point deadline) {
    return pump(
        [this] {
          for (const auto& [id, reply] : replies_) {
            if (!reply.closed) return false;
          }
          return true;
        },
        deadline);
  }

  // One request, answered within `limit`; the reply (status 0 when it did
  // not arrive whole).
  H2cReply request(std::string_view method, std::string_view path, std::string body = {},
                   const std::vector<std::pair<std::string, std::string>>& headers = {},
                   std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    const std::int32_t id = submit(method, path, std::move(body), headers);
    if (id <= 0) return {};
    if (!pump([this, id] { return replies_[id].closed; }, Clock::now() + limit)) return {};
    return replies_[id];
  }

  const std::map<std::int32_t, H2cReply>& replies() const { return replies_; }

  // Sends a PING and reads for `wait`; false once the server has ended the
  // connection.
  bool ping(std::chrono::milliseconds wait) {
    if (!connected() || ended_) return false;
    if (nghttp2_submit_ping(session_, NGHTTP2_FLAG_NONE, nullptr) != 0) return false;
    (void)pump([] { return false; }, Clock::now() + wait);
    return !ended_ && !failed_;
  }

 private:
  static constexpr std::int32_t kWindow = 1 << 24;
  static constexpr std::size_t kMaxSentHeaderBlock = std::size_t{1} << 20;

  // nghttp2's view of `fields`, which must outlive it.
  static std::vector<nghttp2_nv> name_values(
      std::vector<std::pair<std::string, std::string>>& fields) {
    std::vector<nghttp2_nv> nva;
    for (auto& [name, value] : fields) {
      nva.push_back({reinterpret_cast<std::uint8_t*>(name.data()),
                     reinterpret_cast<std::uint8_t*>(value.data()), name.size(), value.size(),
                     NGHTTP2_NV_FLAG_NONE});
    }
    return nva;
  }

  struct PendingBody {
    std::string bytes;
    std::size_t sent;
    H2cBodyEnd end;
  };

  bool pump(const std::function<bool()>& done, Clock::time_point deadline) {
    if (!connected()) return false;
    for (;;) {
      if (nghttp2_session_send(session_) != 0 || failed_) return false;
      if (done()) return true;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      char chunk[65536];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ended_ = true;
        return false;
      }
      if (nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(chunk),
                                   static_cast<std::size_t>(n)) < 0) {
        return false;
      }
    }
  }

  static ssize_t on_send(nghttp2_session*, const std::uint8_t* data, std::size_t length, int,
                         void* user) {
    auto* self = static_cast<H2cClient*>(user);
    std::size_t done = 0;
    while (done < length) {
      const ssize_t n = ::send(self->fd_, data + done, length - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        self->failed_ = true;
        return NGHTTP2_ERR_CALLBACK_FAILURE;
      }
      done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(length);
  }

  static ssize_t read_body(nghttp2_session* session, std::int32_t stream_id, std::uint8_t* buf,
                           std::size_t length, std::uint32_t* flags, nghttp2_data_source* source,
                           void*) {
    auto* pending = static_cast<PendingBody*>(source->ptr);
    const std::size_t n = std::min(length, pending->bytes.size() - pending->sent);
    if (n == 0 && pending->end.held_open) return NGHTTP2_ERR_DEFERRED;
    std::memcpy(buf, pending->bytes.data() + pending->sent, n);
    pending->sent += n;
    if (pending->sent < pending->bytes.size() || pending->end.held_open) {
      return static_cast<ssize_t>(n);
    }
    *flags |= NGHTTP2_DATA_FLAG_EOF;
    if (!pending->end.trailers.empty()) {
      const std::vector<nghttp2_nv> nva = name_values(pending->end.trailers);
      if (nghttp2_submit_trailer(session, stream_id, nva.data(), nva.size()) == 0) {
        *flags |= NGHTTP2_DATA_FLAG_NO_END_STREAM;
      }
    }
    return static_cast<ssize_t>(n);
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                       std::size_t name_length, const std::uint8_t* value, std::size_t value_length,
                       std::uint8_t, void* user) {
    auto* self = static_cast<H2cClient*>(user);
    const std::string_view key(reinterpret_cast<const char*>(name), name_length);
    if (key == ":status") {
      self->replies_[frame->hd.stream_id].status =
          std::stoi(std::string(reinterpret_cast<const char*>(value), value_length));
    }
    return 0;
  }

  static int on_data(nghttp2_session*, std::uint8_t, std::int32_t stream_id,
                     const std::uint8_t* data, std::size_t length, void* user) {
    auto* self = static_cast<H2cClient*>(user);
    self->replies_[stream_id].body.append(reinterpret_cast<const char*>(data), length);
    return 0;
  }

  static int on_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t, void* user) {
    auto* self = static_cast<H2cClient*>(user);
    H2cReply& reply = self->replies_[stream_id];
    reply.closed = true;
    reply.closed_at = Clock::now();
    return 0;
  }

  std::string authority_;
  int fd_ = -1;
  nghttp2_session* session_ = nullptr;
  bool failed_ = false;
  bool ended_ = false;
  std::map<std::int32_t, H2cReply> replies_;
  std::map<std::int32_t, std::unique_ptr<PendingBody>> bodies_;
};

}  // namespace qx::server::http::wire
