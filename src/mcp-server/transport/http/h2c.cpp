#include "mcp-server/transport/http/h2c.hpp"

#include <nghttp2/nghttp2.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
#include <utility>
#include <vector>

namespace qx::server::http {

namespace {

constexpr std::uint32_t kH2cMaxConcurrentStreams = 100;
// What a refused request may still send of its body, as HTTP/1.1's linger.
constexpr std::size_t kH2cDiscardLimit = std::size_t{8} << 20;

std::string h2c_lowercase(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Fields that only mean something to one HTTP/1.1 connection; HTTP/2 makes
// a message that carries them malformed.
bool h2c_connection_field(std::string_view lower) {
  return lower == "connection" || lower == "keep-alive" || lower == "proxy-connection" ||
         lower == "transfer-encoding" || lower == "upgrade" || lower == "content-length";
}

bool h2c_writable_field(std::string_view lower, std::string_view value) {
  if (lower.empty() || !std::all_of(lower.begin(), lower.end(), is_token_char)) return false;
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// nghttp2 is C: nothing may unwind through it. What a callback throws
// fails the session instead, which ends this connection and no other.
template <auto Callback>
struct H2cGuarded;
template <typename R, typename... Args, R (*Callback)(Args...)>
struct H2cGuarded<Callback> {
  static R call(Args... args) noexcept {
    try {
      return Callback(args...);
    } catch (const std::exception& e) {
      spdlog::error("HTTP/2 connection failed: {}", e.what());
    } catch (...) {
      spdlog::error("HTTP/2 connection failed");
    }
    return NGHTTP2_ERR_CALLBACK_FAILURE;
  }
};

}  // namespace

struct H2cSession::State {
  struct Stream {
    std::int32_t id = 0;
    HttpRequest request;
    std::size_t head_bytes = 0;
    bool head_too_large = false;
    bool late = false;
    // A header block (the head's or the trailer's) is part-way in: one left
    // late cannot be answered on its stream, as its end is still unread.
    bool header_block_open = false;
    bool request_complete = false;
    bool dispatched = false;
    bool response_done = false;
    bool head_request = false;
    bool reset_sent = false;
    std::size_t discarded = 0;
    // :authority as sent, until a host field repeats it.
    std::optional<std::string> authority;
    // When the part the client is sending must be in: the head from its
    // first frame, the body from the end of the head, a refused body's rest
    // from the end of the refusal.
    Clock::time_point due{};
    std::shared_ptr<std::stop_source> stop = std::make_shared<std::stop_source>();
    std::optional<std::stop_callback<std::function<void()>>> shutdown_link;

    // The reply's body: what is queued for DATA frames and how far it went.
    bool responding = false;
    std::string body;
    std::size_t offset = 0;
    std::shared_ptr<ResponseStream> stream;
    // A streamed step waiting for its time.
    std::optional<Clock::time_point> step_due;
    std::string step_bytes;
    // Since when the reply (or its latest streamed step) has been ready to
    // go, and what its held bytes count in the gateway's bound.
    Clock::time_point ready_at{};
    std::size_t charged = 0;

    // The client owes more of this stream: a request part-way in, or a
    // refused body still arriving after its reply. One whose reply is being
    // made owes nothing until the reply is out.
    bool owes_request() const {
      return !request_complete && !reset_sent && (!dispatched || response_done);
    }
  };

  H2cLimits limits;
  HttpPeer peer;
  std::stop_token shutdown;
  Dispatch dispatch;
  nghttp2_session* session = nullptr;
  std::map<std::int32_t, std::unique_ptr<Stream>> streams;
  // Until the first stream's head begins: when it is due.
  std::optional<Clock::time_point> first_head_due;
  Clock::time_point idle_since{};
  std::uint64_t reply_data_frames = 0;
  bool failed = false;

  ~State() {
    for (auto& [id, s] : streams) uncharge(*s);
    if (session != nullptr) nghttp2_session_del(session);
  }

  // What a stream's held reply counted in the gateway's bound is given back.
  void uncharge(Stream& s) {
    if (s.charged > 0 && limits.held_replies) limits.held_replies->change(s.charged, 0);
    s.charged = 0;
  }

  Stream* find(std::int32_t id) {
    const auto it = streams.find(id);
    return it == streams.end() ? nullptr : it->second.get();
  }

  void hand_out(Stream& s) {
    if (s.dispatched) return;
    s.dispatched = true;
    s.head_request = s.request.method == "HEAD";
    HttpRequest request = std::move(s.request);
    s.request = HttpRequest{};
    if (request.body_over_limit) std::string().swap(request.body);
    const auto question = request.target.find('?');
    request.path = request.target.substr(0, question);
    if (question != std::string::npos) request.query = request.target.substr(question + 1);
    request.version = 20;
    request.peer = peer;
    request.stop = s.stop->get_token();
    s.shutdown_link.emplace(shutdown, [stop = s.stop] { stop->request_stop(); });
    if (s.head_too_large) {
      // Refused here, before any handler, as HTTP/1.1 refuses a long head.
      submit(s, HttpResponse::empty(431));
      return;
    }
    if (s.late) {
      submit(s, HttpResponse::empty(408));
      return;
    }
    if (held_past_budget(s)) {
      // Its reply would only be made to be reset: the work is not done.
      reset_for_budget(s);
      return;
    }
    try {
      dispatch(s.id, std::move(request));
    } catch (const std::exception& e) {
      spdlog::error("could not hand out an HTTP/2 request: {}", e.what());
      submit(s, HttpResponse::empty(500));
    }
  }

  void submit(Stream& s, HttpResponse response) {
    if (s.responding) return;
    s.responding = true;
    s.ready_at = Clock::now();
    const bool head_request = s.head_request;
    const bool bodiless = head_request || status_without_body(response.status);

    std::vector<std::pair<std::string, std::string>> fields;
    fields.emplace_back(":status", std::to_string(response.status));
    for (const auto& h : response.headers) {
      std::string lower = h2c_lowercase(h.name);
      if (h2c_connection_field(lower)) continue;
      if (!h2c_writable_field(lower, h.value)) {
        spdlog::debug("reply header {} left out: not writable", h.name);
        continue;
      }
      fields.emplace_back(std::move(lower), h.value);
    }
    if (!response.stream && !status_without_body(response.status)) {
      std::uint64_t length = response.body.size();
      if (head_request && response.body.empty()) {
        if (auto announced = response.header("content-length")) {
          if (auto n = parse_content_length(*announced)) length = *n;
        }
      }
      fields.emplace_back("content-length", std::to_string(length));
    }
    std::vector<nghttp2_nv> nva;
    nva.reserve(fields.size());
    for (auto& [name, value] : fields) {
      nva.push_back(nghttp2_nv{reinterpret_cast<std::uint8_t*>(name.data()),
                               reinterpret_cast<std::uint8_t*>(value.data()), name.size(),
                               value.size(), NGHTTP2_NV_FLAG_NONE});
    }

    nghttp2_data_provider provider{};
    const nghttp2_data_provider* with_body = nullptr;
    if (!bodiless) {
      if (response.stream) {
        s.stream = std::move(response.stream);
      } else {
        s.body = std::move(response.body);
      }
      if (s.stream || !s.body.empty()) {
        provider.source.ptr = &s;
        provider.read_callback = &H2cGuarded<&State::read_body>::call;
        with_body = &provider;
      }
    }
    const int rv = nghttp2_submit_response(session, s.id, nva.data(), nva.size(), with_body);
    if (rv != 0)
      spdlog::debug("HTTP/2 reply on stream {} not sent: {}", s.id, nghttp2_strerror(rv));
  }
  static ssize_t read_body(nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t length,
                           std::uint32_t* flags, nghttp2_data_source* source, void*) {
    auto& s = *static_cast<Stream*>(source->ptr);
    if (s.offset >= s.body.size() && s.stream && !s.step_due) {
      State::pull_step_of(s);
    }
    if (s.offset < s.body.size()) {
      const std::size_t n = std::min(length, s.body.size() - s.offset);
      std::memcpy(buf, s.body.data() + s.offset, n);
      s.offset += n;
      if (s.offset >= s.body.size()) {
        std::string().swap(s.body);
        s.offset = 0;
        if (!s.stream) *flags |= NGHTTP2_DATA_FLAG_EOF;
      }
      return static_cast<ssize_t>(n);
    }
    if (s.stream || s.step_due) return NGHTTP2_ERR_DEFERRED;
    *flags |= NGHTTP2_DATA_FLAG_EOF;
    return 0;
  }
  static void pull_step_of(Stream& s);

  // A reply to `s` could not leave, and the gateway's bound has no room for
  // one like the last it refused: it would be held past the bound.
  bool held_past_budget(const Stream& s) const {
    if (!limits.held_replies || !limits.held_replies->full()) return false;
    return nghttp2_session_get_remote_window_size(session) <= 0 ||
           nghttp2_session_get_stream_remote_window_size(session, s.id) <= 0;
  }
  void reset_for_budget(Stream& s) {
    uncharge(s);
    s.reset_sent = true;
    s.stop->request_stop();
    std::string().swap(s.body);
    std::string().swap(s.step_bytes);
    s.offset = 0;
    s.stream.reset();
    s.step_due.reset();
    (void)nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, s.id, NGHTTP2_ENHANCE_YOUR_CALM);
  }

  // Called once nothing more can be produced: what is left of the replies
  // waits on the client's windows. Past the connection's bound, which
  // counts the oldest reply and always keeps it, streams are reset, newest
  // last kept; and a reply that would first be held past the gateway's
  // bound is reset whatever its place. A reply already held keeps its place
  // as it drains or grows.
  // True when one was reset.
  bool limit_held_replies() {
    std::size_t held = 0;
    bool kept_one = false;
    bool reset = false;
    for (auto& [id, s] : streams) {
      if (!s->responding || s->response_done || s->reset_sent) {
        uncharge(*s);
        continue;
      }
      const std::size_t waiting = s->body.size() - s->offset + s->step_bytes.size();
      if (waiting == 0) {
        uncharge(*s);
        continue;
      }
      // The gateway's bound counts what the process holds for it: the
      // buffers' whole size, the part already sent included until the
      // last of it goes.
      const auto kept = [](const std::string& bytes) {
        return bytes.empty() ? 0 : bytes.capacity();
      };
      const std::size_t holds = kept(s->body) + kept(s->step_bytes);
      if (!kept_one || held + waiting <= limits.max_held_reply_bytes) {
        if (s->charged > 0 || !limits.held_replies) {
          if (limits.held_replies) limits.held_replies->change(s->charged, holds);
          s->charged = limits.held_replies ? holds : 0;
          kept_one = true;
          held += waiting;
          continue;
        }
        if (!held_past_budget(*s) && limits.held_replies->take(holds)) {
          s->charged = holds;
          kept_one = true;
          held += waiting;
          continue;
        }
      }
      reset_for_budget(*s);
      reset = true;
    }
    return reset;
  }

  static State& of(void* user) { return *static_cast<State*>(user); }

  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    if (frame->hd.type != NGHTTP2_HEADERS) return 0;
    auto& self = of(user);
    if (frame->headers.cat == NGHTTP2_HCAT_HEADERS) {
      if (Stream* s = self.find(frame->hd.stream_id)) s->header_block_open = true;
      return 0;
    }
    if (frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    auto s = std::make_unique<Stream>();
    s->id = frame->hd.stream_id;
    s->due = self.first_head_due.value_or(Clock::now() + self.limits.head_timeout);
    self.first_head_due.reset();
    s->header_block_open = true;
    self.streams[s->id] = std::move(s);
    return 0;
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                       std::size_t namelen, const std::uint8_t* value, std::size_t valuelen,
                       std::uint8_t, void* user) {
    if (frame->hd.type != NGHTTP2_HEADERS) return 0;
    // A trailer counts against the head limit with the head, as HTTP/1.1's
    // does, and is never read as headers.
    const bool trailer = frame->headers.cat == NGHTTP2_HCAT_HEADERS;
    if (frame->headers.cat != NGHTTP2_HCAT_REQUEST && !trailer) return 0;
    Stream* s = of(user).find(frame->hd.stream_id);
    if (s == nullptr) return 0;
    s->head_bytes += namelen + valuelen + 4;
    if (s->head_bytes > of(user).limits.max_head_bytes) {
      s->head_too_large = true;
      s->request.headers.clear();
      return 0;
    }
    if (s->head_too_large || trailer) return 0;
    const std::string_view n(reinterpret_cast<const char*>(name), namelen);
    std::string v(reinterpret_cast<const char*>(value), valuelen);
    if (n == ":method") {
      s->request.method = std::move(v);
    } else if (n == ":path") {
      s->request.target = std::move(v);
    } else if (n == ":authority") {
      // HTTP/2's Host. A host field that repeats it names the same site
      // once; any other host field stays beside it, and a request naming
      // two sites is refused as HTTP/1.1's two Host fields are.
      s->authority = v;
      s->request.headers.push_back({"host", std::move(v)});
    } else if (n.front() != ':') {
      if (n == "host" && s->authority == v) {
        s->authority.reset();
        return 0;
      }
      s->request.headers.push_back({std::string(n), std::move(v)});
    }
    return 0;
  }

  static int on_data_chunk(nghttp2_session* session, std::uint8_t, std::int32_t stream_id,
                           const std::uint8_t* data, std::size_t len, void* user) {
    auto& self = of(user);
    Stream* s = self.find(stream_id);
    if (s == nullptr) return 0;
    if (s->dispatched) {
      // The rest of a body past the limit is read and dropped, so the client
      // gets to read the refusal; one that goes on sending after it is
      // asked to stop. (A reset right after the reply would be sound, but
      // common clients then drop the reply they already have.)
      s->discarded += len;
      if (s->discarded > kH2cDiscardLimit && s->response_done && !s->reset_sent) {
        s->reset_sent = true;
        (void)nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, stream_id, NGHTTP2_NO_ERROR);
      }
      return 0;
    }
    if (s->request.body.size() + len > self.limits.max_body_bytes) {
      // Answered at once, as HTTP/1.1 answers an announced length past the
      // limit; the rest of the body is read and dropped.
      s->request.body_over_limit = true;
      self.hand_out(*s);
      return 0;
    }
    s->request.body.append(reinterpret_cast<const char*>(data), len);
    return 0;
  }

  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    auto& self = of(user);
    if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
    Stream* s = self.find(frame->hd.stream_id);
    if (s == nullptr) return 0;
    const bool ends = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    if (ends) s->request_complete = true;
    // nghttp2 hands over HEADERS and its CONTINUATIONs as one frame, once
    // the block has ended.
    if (frame->hd.type == NGHTTP2_HEADERS) s->header_block_open = false;
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST && !ends) {
      s->due = Clock::now() + self.limits.head_timeout;
      if (s->head_too_large) {
        self.hand_out(*s);
        return 0;
      }
      if (auto announced = s->request.header("content-length")) {
        const auto n = parse_content_length(*announced);
        if (n && *n > self.limits.max_body_bytes) {
          s->request.body_over_limit = true;
          self.hand_out(*s);
        }
      }
      return 0;
    }
    if (ends) self.hand_out(*s);
    return 0;
  }

  static int on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
    auto& self = of(user);
    if (frame->hd.type == NGHTTP2_DATA && frame->hd.length > 0) ++self.reply_data_frames;
    if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0) return 0;
    if (Stream* s = self.find(frame->hd.stream_id)) {
      s->response_done = true;
      // The rest of a refused body has the head's time from here.
      s->due = Clock::now() + self.limits.head_timeout;
    }
    return 0;
  }

  static int on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t, void* user) {
    auto& self = of(user);
    const auto it = self.streams.find(stream_id);
    if (it == self.streams.end()) return 0;
    // Reset or cut off before its reply was out: the handler's work ends.
    if (!it->second->response_done) it->second->stop->request_stop();
    self.uncharge(*it->second);
    self.streams.erase(it);
    if (self.streams.empty()) self.idle_since = Clock::now();
    return 0;
  }
};

// Pulls the next step of a streamed body: bytes due now go straight to the
// queue; a wait parks them until `run_due_steps`.
void H2cSession::State::pull_step_of(Stream& s) {
  std::optional<StreamStep> step;
  try {
    step = s.stream->next();
  } catch (const std::exception& e) {
    spdlog::error("response stream failed: {}", e.what());
  } catch (...) {
    spdlog::error("response stream failed");
  }
  if (!step) {
    s.stream.reset();
    return;
  }
  if (step->wait.count() <= 0 && !step->bytes.empty()) {
    s.body = std::move(step->bytes);
    s.offset = 0;
    return;
  }
  // An empty step, or one that waits, goes through the timer, so a stream
  // of empty steps never spins inside one write.
  s.step_due = Clock::now() + std::max(step->wait, std::chrono::milliseconds(0));
  s.step_bytes = std::move(step->bytes);
}

H2cSession::H2cSession(H2cLimits limits, HttpPeer peer, std::stop_token shutdown, Dispatch dispatch,
                       Clock::time_point accepted)
    : state_(std::make_unique<State>()) {
  state_->limits = limits;
  state_->first_head_due = accepted + limits.head_timeout;
  state_->idle_since = Clock::now();
  state_->peer = std::move(peer);
  state_->shutdown = std::move(shutdown);
  state_->dispatch = std::move(dispatch);

  nghttp2_session_callbacks* callbacks = nullptr;
  if (nghttp2_session_callbacks_new(&callbacks) != 0) {
    state_->failed = true;
    return;
  }
  nghttp2_session_callbacks_set_on_begin_headers_callback(
      callbacks, &H2cGuarded<&State::on_begin_headers>::call);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, &H2cGuarded<&State::on_header>::call);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(
      callbacks, &H2cGuarded<&State::on_data_chunk>::call);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks,
                                                       &H2cGuarded<&State::on_frame_recv>::call);
  nghttp2_session_callbacks_set_on_frame_send_callback(callbacks,
                                                       &H2cGuarded<&State::on_frame_send>::call);
  nghttp2_session_callbacks_set_on_stream_close_callback(
      callbacks, &H2cGuarded<&State::on_stream_close>::call);
  const int rv = nghttp2_session_server_new(&state_->session, callbacks, state_.get());
  nghttp2_session_callbacks_del(callbacks);
  if (rv != 0) {
    state_->session = nullptr;
    state_->failed = true;
    return;
  }
  const nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kH2cMaxConcurrentStreams},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE,
       static_cast<std::uint32_t>(std::min<std::size_t>(limits.max_head_bytes, UINT32_MAX))},
  };
  if (nghttp2_submit_settings(state_->session, NGHTTP2_FLAG_NONE, settings,
                              sizeof settings / sizeof settings[0]) != 0) {
    state_->failed = true;
  }
}

H2cSession::~H2cSession() = default;

bool H2cSession::receive(std::string_view bytes) {
  if (state_->failed) return false;
  const auto n = nghttp2_session_mem_recv(
      state_->session, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  if (n < 0) {
    spdlog::debug("HTTP/2 connection ended: {}", nghttp2_strerror(static_cast<int>(n)));
    if (n != NGHTTP2_ERR_BAD_CLIENT_MAGIC && n != NGHTTP2_ERR_NOMEM) {
      (void)nghttp2_session_terminate_session(state_->session, NGHTTP2_PROTOCOL_ERROR);
    }
    return false;
  }
  return true;
}

bool H2cSession::produce(std::string& out, std::size_t max) {
  if (state_->failed) return false;
  while (out.size() < max) {
    const std::uint8_t* data = nullptr;
    const auto n = nghttp2_session_mem_send(state_->session, &data);
    if (n < 0) {
      spdlog::debug("HTTP/2 write failed: {}", nghttp2_strerror(static_cast<int>(n)));
      state_->failed = true;
      return false;
    }
    if (n == 0) {
      // Nothing more goes out until the client's windows open: what the
      // replies still hold is bounded, and the resets go out now.
      if (state_->limit_held_replies()) continue;
      break;
    }
    out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
  }
  return true;
}

void H2cSession::respond(std::int32_t stream_id, HttpResponse response) {
  State::Stream* s = state_->find(stream_id);
  if (s == nullptr || state_->failed) return;
  state_->submit(*s, std::move(response));
}

bool H2cSession::reset_if_held_past_budget(std::int32_t stream_id) {
  State::Stream* s = state_->find(stream_id);
  if (s == nullptr || state_->failed || s->reset_sent) return true;
  if (!state_->held_past_budget(*s)) return false;
  state_->reset_for_budget(*s);
  return true;
}

std::optional<H2cSession::Clock::time_point> H2cSession::next_step_due() const {
  std::optional<Clock::time_point> due;
  for (const auto& [id, s] : state_->streams) {
    if (s->step_due && (!due || *s->step_due < *due)) due = s->step_due;
  }
  return due;
}

void H2cSession::run_due_steps(Clock::time_point now) {
  for (auto& [id, s] : state_->streams) {
    if (!s->step_due || *s->step_due > now) continue;
    s->step_due.reset();
    s->body.erase(0, s->offset);
    s->offset = 0;
    s->body += s->step_bytes;
    std::string().swap(s->step_bytes);
    s->ready_at = now;
    (void)nghttp2_session_resume_data(state_->session, id);
  }
}

std::optional<H2cSession::Clock::time_point> H2cSession::request_due() const {
  std::optional<Clock::time_point> due = state_->first_head_due;
  for (const auto& [id, s] : state_->streams) {
    if (s->owes_request() && (!due || s->due < *due)) due = s->due;
  }
  return due;
}

bool H2cSession::end_late_requests(Clock::time_point now) {
  if (state_->failed) return false;
  if (state_->first_head_due && *state_->first_head_due <= now) return false;
  for (auto& [id, s] : state_->streams) {
    if (!s->owes_request() || s->due > now) continue;
    if (s->header_block_open) return false;
    if (s->dispatched) {
      // Its reply is out; a client that still has not ended the body is
      // asked to stop.
      if (!s->reset_sent) {
        s->reset_sent = true;
        (void)nghttp2_submit_rst_stream(state_->session, NGHTTP2_FLAG_NONE, id, NGHTTP2_NO_ERROR);
      }
      continue;
    }
    s->late = true;
    state_->hand_out(*s);
  }
  return true;
}

std::optional<H2cSession::Clock::time_point> H2cSession::idle_since() const {
  if (!state_->streams.empty()) return std::nullopt;
  return state_->idle_since;
}

std::optional<H2cSession::Clock::time_point> H2cSession::replies_wait_since() const {
  std::optional<Clock::time_point> since;
  for (const auto& [id, s] : state_->streams) {
    if (!s->responding || s->response_done || s->reset_sent || s->step_due) continue;
    if (!since || s->ready_at < *since) since = s->ready_at;
  }
  return since;
}

std::uint64_t H2cSession::reply_data_frames() const { return state_->reply_data_frames; }

bool H2cSession::finished() const {
  if (state_->failed) return true;
  return nghttp2_session_want_read(state_->session) == 0 &&
         nghttp2_session_want_write(state_->session) == 0;
}

void H2cSession::abandon() {
  for (auto& [id, s] : state_->streams) {
    if (!s->response_done) s->stop->request_stop();
    s->stream.reset();
    state_->uncharge(*s);
  }
  state_->streams.clear();
  state_->failed = true;
}

}  // namespace qx::server::http
