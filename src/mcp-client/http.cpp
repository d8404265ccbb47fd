#include "mcp-client/http.hpp"

#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "mcp-client/curl_library.hpp"
#include "mcp-client/key_marks.hpp"
#include "mcp-client/retry.hpp"

namespace qx::client {

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool is_https_url(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  return url.size() >= kScheme.size() && ascii_iequals(url.substr(0, kScheme.size()), kScheme);
}

std::optional<std::string_view> find_header(const HttpHeaders& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (ascii_iequals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

std::string_view to_string(HttpErrorKind kind) {
  switch (kind) {
    case HttpErrorKind::InvalidRequest:
      return "invalid request";
    case HttpErrorKind::Connect:
      return "connect";
    case HttpErrorKind::Timeout:
      return "timeout";
    case HttpErrorKind::Cancelled:
      return "cancelled";
    case HttpErrorKind::Transfer:
      return "transfer";
    case HttpErrorKind::TooLarge:
      return "too large";
  }
  return "transfer";
}

std::vector<std::string> curl_supported_encodings() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  std::vector<std::string> out;
  if ((info->features & CURL_VERSION_LIBZ) != 0) {
    out.emplace_back("deflate");
    out.emplace_back("gzip");
  }
  if ((info->features & CURL_VERSION_BROTLI) != 0) out.emplace_back("br");
  if ((info->features & CURL_VERSION_ZSTD) != 0) out.emplace_back("zstd");
  return out;
}

namespace {

bool is_token_char(char c) {
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_token_char);
}

bool is_header_value(std::string_view s) {
  return std::none_of(s.begin(), s.end(),
                      [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

HttpError make_error(HttpErrorKind kind, bool surely_not_sent, std::string message) {
  return HttpError{kind, surely_not_sent, std::move(message)};
}

// Response of one transfer, filled by curl's callbacks.
class CurlSlist {
 public:
  CurlSlist() = default;
  ~CurlSlist() { curl_slist_free_all(list_); }
  CurlSlist(const CurlSlist&) = delete;
  CurlSlist& operator=(const CurlSlist&) = delete;
  bool append(const std::string& line) {
    curl_slist* next = curl_slist_append(list_, line.c_str());
    if (next == nullptr) return false;
    list_ = next;
    return true;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

// One request on the wire. The caller fills it and waits; the transfer
// thread runs it and fills in the outcome, then lets go of it for good.
struct Transfer {
  CURL* easy = nullptr;
  std::string method;
  std::string url;
  CurlSlist headers;
  std::stop_token stop;
  std::array<char, CURL_ERROR_SIZE> error_text{};
  HttpResponse response;
  // Decoded body bytes the response may carry.
  std::size_t body_limit = 0;
  // A HEAD request: its response announces a length but carries no body.
  bool head = false;
  // Status of the response whose headers are being read.
  int header_status = 0;
  // The body went past the limit, or announced that it would.
  bool too_large = false;
  // A body that curl reads once and cannot rewind.
  const std::string* upload = nullptr;
  std::size_t upload_pos = 0;

  // Set by the caller's stop callback; the transfer thread drops the
  // transfer on its next turn.
  std::atomic<bool> cancel{false};
  // The request's own: a stop after the whole of it went out waits for
  // the answer. Read and set by whoever drives the handle.
  bool answered_once_sent = false;
  std::size_t body_size = 0;
  std::optional<std::chrono::steady_clock::time_point> stop_seen;

  // Outcome, written by the transfer thread before `done`.
  CURLcode rc = CURLE_OK;
  bool cancelled = false;
  // Some byte of the request (header or body) was handed to the connection.
  bool request_bytes_out = false;
  // The request must not go out twice, and libcurl asks before each sending.
  bool send_once = false;
  // libcurl was about to send it again on its own; the transfer was ended.
  bool resend_refused = false;
  long status = 0;
  std::string redirect_url;

  std::mutex mu;
  std::condition_variable cv;
  bool done = false;

  void wait() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return done; });
  }
  // Notifies under the lock: once `done` is seen the waiter may destroy the
  // transfer, condition variable included.
  void finish() {
    std::lock_guard lock(mu);
    done = true;
    cv.notify_all();
  }
};

// A short count from a callback makes curl drop the transfer and close its
// connection, so nothing past the limit is read, let alone kept.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (n > t->body_limit - t->response.body.size()) {
    t->too_large = true;
    return 0;
  }
  t->response.body.append(data, n);
  return n;
}

// Only an unencoded length tells the size of the decoded body; responses
// without a body (HEAD, 1xx, 204, 304) may announce any length. None when
// the length is unknown; past the 64-bit range reads as the largest.
std::optional<std::uint64_t> announced_body_length(const Transfer& t) {
  const int status = t.header_status;
  if (t.head || status < 200 || status == 204 || status == 304) return std::nullopt;
  const HttpHeaders& headers = t.response.headers;
  if (find_header(headers, "Transfer-Encoding")) return std::nullopt;
  if (auto coding = find_header(headers, "Content-Encoding");
      coding && !ascii_iequals(*coding, "identity")) {
    return std::nullopt;
  }
  auto length = find_header(headers, "Content-Length");
  if (!length) return std::nullopt;
  std::uint64_t n = 0;
  const char* end = length->data() + length->size();
  auto [stop, ec] = std::from_chars(length->data(), end, n);
  if (ec == std::errc::result_out_of_range) return UINT64_MAX;
  // A malformed length is curl's to refuse.
  if (ec != std::errc() || stop != end) return std::nullopt;
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new status line (after 100 Continue, say): earlier headers belong
    // to an interim response.
    t->response.headers.clear();
    t->response.reason.clear();
    t->header_status = 0;
    auto first = line.find(' ');
    auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (first != std::string_view::npos) {
      auto code = line.substr(first + 1, second == std::string_view::npos ? 3 : second - first - 1);
      std::from_chars(code.data(), code.data() + code.size(), t->header_status);
    }
    if (second != std::string_view::npos) t->response.reason = trim_ows(line.substr(second + 1));
    return size * count;
  }
  if (line == "\r\n" || line == "\n") {
    // The end of a response's headers, before any of its body.
    const std::optional<std::uint64_t> length = announced_body_length(*t);
    if (length && *length > t->body_limit) {
      t->too_large = true;
      return 0;
    }
    // A body grown bit by bit would pass through one and a half times
    // its size on the way; the announced length is room enough.
    if (length) t->response.body.reserve(static_cast<std::size_t>(*length));
    return size * count;
  }
  if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
    if (!t->response.headers.empty()) {
      auto& last = t->response.headers.back().value;
      last += ' ';
      last += trim_ows(line);
    }
    return size * count;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    t->response.headers.push_back(HttpHeader{std::string(trim_ows(line.substr(0, colon))),
                                             std::string(trim_ows(line.substr(colon + 1)))});
  }
  return size * count;
}

size_t on_read(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = std::min(size * count, t->upload->size() - t->upload_pos);
  std::memcpy(buffer, t->upload->data() + t->upload_pos, n);
  t->upload_pos += n;
  return n;
}

int on_seek(void*, curl_off_t, int) { return CURL_SEEKFUNC_CANTSEEK; }

// Whether any byte of the request (header or body) was handed to the
// connection so far. libcurl counts the header bytes written in the
// request size and the body bytes sent after them in the upload size, both
// kept across its own resends, so a count above zero stays true for the
// rest of the transfer. Reading the counters spares libcurl's verbose mode,
// which formats a line of text at every step of every transfer.
bool request_went_out(Transfer& t) {
  if (t.request_bytes_out) return true;
  long header_bytes = 0;
  curl_off_t body_bytes = 0;
  if (curl_easy_getinfo(t.easy, CURLINFO_REQUEST_SIZE, &header_bytes) == CURLE_OK &&
      header_bytes > 0) {
    t.request_bytes_out = true;
  } else if (curl_easy_getinfo(t.easy, CURLINFO_SIZE_UPLOAD_T, &body_bytes) == CURLE_OK &&
             body_bytes > 0) {
    t.request_bytes_out = true;
  }
  return t.request_bytes_out;
}

// libcurl sends a request again by itself when a kept-alive connection
// dies before any answer. The service may have acted on the first copy, so
// a request that must not run twice ends there instead.
int on_prereq(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->send_once || !request_went_out(*t)) return CURL_PREREQFUNC_OK;
  t->resend_refused = true;
  return CURL_PREREQFUNC_ABORT;
}

// Every byte of the request, its whole body included, was handed to the
// connection.
bool whole_request_went_out(Transfer& t) {
  if (t.body_size == 0) return request_went_out(t);
  curl_off_t body_bytes = 0;
  return curl_easy_getinfo(t.easy, CURLINFO_SIZE_UPLOAD_T, &body_bytes) == CURLE_OK &&
         body_bytes >= static_cast<curl_off_t>(t.body_size);
}

// Whether a stopped transfer is to end now: not while the answer to a
// request that went out in full is still awaited (see answered_once_sent).
bool ends_at_stop(Transfer& t) {
  if (!t.stop.stop_requested() && !t.cancel.load()) return false;
  if (!t.answered_once_sent || !whole_request_went_out(t)) return true;
  const auto now = std::chrono::steady_clock::now();
  if (!t.stop_seen) t.stop_seen = now;
  return now - *t.stop_seen >= kAnswerAfterStop;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return ends_at_stop(*static_cast<Transfer*>(user)) ? 1 : 0;
}

bool is_connect_failure(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
    case CURLE_PROXY:
      return true;
    default:
      return false;
  }
}

struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return std::nullopt;
  std::optional<Origin> out;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      Origin o{scheme, host, port};
      for (auto* s : {&o.scheme, &o.host}) {
        std::transform(s->begin(), s->end(), s->begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      }
      out = std::move(o);
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return out;
}

// The part of an absolute URL before its path: "scheme://authority". Empty
// unless the URL has a "://" and, after the authority, a path of printable
// ASCII: the only shape whose origin is taken from memory.
std::string_view authority_prefix(std::string_view url) {
  // The parser refuses inputs past its length limit (8 MB); far shorter
  // than that, and the question never comes up.
  if (url.size() > 65'536) return {};
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return {};
  const auto end = url.find_first_of("/?#", sep + 3);
  if (end == std::string_view::npos || url[end] != '/') return {};
  const std::string_view rest = url.substr(end);
  if (!std::all_of(rest.begin(), rest.end(), [](char c) { return c > ' ' && c < 0x7f; })) {
    return {};
  }
  return url.substr(0, end);
}

// The origin of a request's URL, remembered per thread for the last
// "scheme://authority" seen: every request goes to the one service, and
// libcurl's URL parser would otherwise run on each send. The parser reads
// the authority up to the first "/", "?" or "#" and takes any path made of
// printable ASCII, so two such URLs with the same prefix stand or fall
// together and share their origin.
std::optional<Origin> request_origin(const std::string& url) {
  struct Memo {
    std::string prefix;
    std::optional<Origin> origin;
  };
  thread_local Memo memo;
  const std::string_view prefix = authority_prefix(url);
  if (!prefix.empty() && memo.origin && prefix == memo.prefix) return memo.origin;
  std::optional<Origin> origin = origin_of(url);
  if (!prefix.empty() && origin) memo = Memo{std::string(prefix), origin};
  return origin;
}

bool is_redirect(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// All transfers run around one multi handle: its connection cache is the
// client's pool (libcurl does not support one connection cache shared by
// transfers on several threads at once), and concurrent requests to the
// service share connections, multiplexed on HTTP/2. DNS answers and TLS
// sessions sit in a share object.
//
// One thread at a time drives the handle. A request that finds nobody
// driving drives it itself until its own transfer is done, so a lone
// request never waits for a thread hand-off; requests that arrive
// meanwhile ride along, and whatever is still running when the driver's
// own transfer ends passes to the client's transfer thread.
class CurlHttpClient final : public HttpClient {
 public:
  CurlHttpClient(const HttpClientOptions& options, CURLSH* share, CURLM* multi)
      : options_(options), share_(share), multi_(multi) {
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS,
                      static_cast<long>(options_.max_idle_connections));
  }

  ~CurlHttpClient() override {
    {
      std::lock_guard lock(queue_mu_);
      quit_ = true;
    }
    work_cv_.notify_all();
    curl_multi_wakeup(multi_);
    if (thread_.joinable()) thread_.join();
    for (CURL* e : idle_) curl_easy_cleanup(e);
    curl_multi_cleanup(multi_);
    curl_share_cleanup(share_);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<CurlHttpClient*>(user)->locks_[index(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<CurlHttpClient*>(user)->locks_[index(data)].unlock();
  }

  HttpResult send(const HttpRequest& request) override;

 private:
  static std::size_t index(curl_lock_data data) {
    auto i = static_cast<std::size_t>(data);
    return i < kLocks ? i : 0;
  }

  CURL* acquire() {
    {
      std::lock_guard lock(pool_mu_);
      if (!idle_.empty()) {
        CURL* e = idle_.back();
        idle_.pop_back();
        return e;
      }
    }
    return curl_easy_init();
  }

  void release(CURL* e) {
    // Drop every pointer into the finished transfer.
    curl_easy_reset(e);
    std::lock_guard lock(pool_mu_);
    if (idle_.size() < kMaxIdleHandles) {
      idle_.push_back(e);
    } else {
      curl_easy_cleanup(e);
    }
  }

  // Queues the transfer and waits for its outcome, driving the handle
  // when nobody else is.
  void run_transfer(Transfer* t) {
    bool drive = false;
    {
      std::lock_guard lock(queue_mu_);
      incoming_.push_back(t);
      if (!thread_driving_ && !caller_driving_) {
        caller_driving_ = true;
        drive = true;
      }
    }
    if (!drive) {
      curl_multi_wakeup(multi_);
      t->wait();
      return;
    }
    while (!turn()) {
      {
        std::lock_guard own(t->mu);
        if (t->done) break;
      }
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
    bool hand_over = false;
    {
      std::lock_guard lock(queue_mu_);
      caller_driving_ = false;
      hand_over = !incoming_.empty() || !active_.empty();
      // Started at the first hand-over only: a process that makes one
      // request at a time (a hook) never pays for the thread.
      if (hand_over && !thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    if (hand_over) work_cv_.notify_one();
  }

  void complete(Transfer* t, bool cancelled) {
    t->cancelled = cancelled;
    request_went_out(*t);
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &t->status);
    char* location = nullptr;
    curl_easy_getinfo(t->easy, CURLINFO_REDIRECT_URL, &location);
    if (location != nullptr) t->redirect_url = location;
    curl_multi_remove_handle(multi_, t->easy);
    t->finish();  // the last touch: the caller owns it again
  }

  // One turn of the transfer loop, by whoever drives the handle: takes in
  // new transfers, drops cancelled ones, moves the rest on and completes
  // the finished. True when the client is shutting down.
  bool turn() {
    std::vector<Transfer*> arrived;
    bool quitting = false;
    {
      std::lock_guard lock(queue_mu_);
      arrived.swap(incoming_);
      quitting = quit_;
    }
    for (Transfer* t : arrived) {
      if (curl_multi_add_handle(multi_, t->easy) != CURLM_OK) {
        t->rc = CURLE_FAILED_INIT;
        t->finish();
        continue;
      }
      active_.push_back(t);
    }
    // Cancelled ones leave at once; their connection is closed.
    std::erase_if(active_, [&](Transfer* t) {
      if (!quitting && !ends_at_stop(*t)) return false;
      complete(t, true);
      return true;
    });
    if (quitting) return true;

    int running = 0;
    curl_multi_perform(multi_, &running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      auto it = std::find_if(active_.begin(), active_.end(),
                             [&](Transfer* t) { return t->easy == msg->easy_handle; });
      if (it == active_.end()) continue;
      Transfer* t = *it;
      active_.erase(it);
      t->rc = msg->data.result;
      complete(t, false);
    }
    return false;
  }

  // The transfer thread drives the handle whenever work is left and no
  // request is driving it.
  void run() {
    std::unique_lock lock(queue_mu_);
    for (;;) {
      work_cv_.wait(lock, [&] {
        return quit_ || (!caller_driving_ && (!incoming_.empty() || !active_.empty()));
      });
      thread_driving_ = true;
      lock.unlock();
      for (;;) {
        if (turn()) return;
        lock.lock();
        if (incoming_.empty() && active_.empty()) break;
        lock.unlock();
        curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
      }
      thread_driving_ = false;
    }
  }

  struct Hop {
    std::string method;
    std::string url;
    const std::optional<std::string>* body;
  };

  HttpResult perform(const Hop& hop, const HttpRequest& request, types::Deadline deadline,
                     std::string* redirect_url);

  static constexpr std::size_t kLocks = CURL_LOCK_DATA_LAST;
  static constexpr std::size_t kMaxIdleHandles = 32;

  HttpClientOptions options_;
  CURLSH* share_;
  CURLM* multi_;
  std::array<std::mutex, kLocks> locks_;

  std::mutex pool_mu_;
  std::vector<CURL*> idle_;

  std::mutex queue_mu_;
  std::condition_variable work_cv_;
  std::vector<Transfer*> incoming_;
  bool quit_ = false;
  // Who drives the handle; at most one of the two, both under queue_mu_.
  bool thread_driving_ = false;
  bool caller_driving_ = false;
  // Transfers on the handle: only the driver touches them.
  std::vector<Transfer*> active_;

  // Started under queue_mu_, at the first hand-over.
  std::thread thread_;
};

HttpResult CurlHttpClient::perform(const Hop& hop, const HttpRequest& request,
                                   types::Deadline deadline, std::string* redirect_url) {
  // A transfer that libcurl ends at its limit must find the deadline passed,
  // or the caller reads the limit as a failure of the service. Rounded up,
  // and one millisecond more: libcurl counts in whole milliseconds and
  // calls its limit reached up to a fraction of one before our clock does.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline.remaining());
  if (left <= std::chrono::milliseconds::zero()) {
    return qx::err(make_error(HttpErrorKind::Timeout, true, "time limit reached before sending"));
  }
  const long total_ms = static_cast<long>(left.count() + 1);
  // Where the deadline comes before the connect limit, the two limits are
  // one: libcurl 7.88, given a connect limit a millisecond short of the
  // transfer's, can lose the transfer's and let it run on past the deadline.
  const long connect_ms = options_.connect_timeout >= left
                              ? total_ms
                              : static_cast<long>(options_.connect_timeout.count());

  Transfer t;
  t.method = hop.method;
  t.url = hop.url;
  t.stop = request.stop;
  t.answered_once_sent = request.answered_once_sent;
  t.body_size = hop.body->has_value() ? (*hop.body)->size() : 0;
  t.body_limit = options_.max_response_body_bytes;
  t.head = hop.method == "HEAD";
  bool has_expect = false;
  bool has_content_type = false;
  for (const auto& h : request.headers) {
    has_expect = has_expect || ascii_iequals(h.name, "Expect");
    has_content_type = has_content_type || ascii_iequals(h.name, "Content-Type");
    // "Name;" is curl's spelling of a header sent with an empty value.
    if (!t.headers.append(h.value.empty() ? h.name + ";" : h.name + ": " + h.value)) {
      return qx::err(make_error(HttpErrorKind::InvalidRequest, true, "out of memory"));
    }
  }
  // No 100-continue round trip before a large body.
  if (!has_expect) t.headers.append("Expect:");
  // Otherwise curl labels a POST body as a form.
  if (!has_content_type) t.headers.append("Content-Type:");

  t.easy = acquire();
  if (t.easy == nullptr) {
    return qx::err(make_error(HttpErrorKind::InvalidRequest, true, "cannot allocate a transfer"));
  }
  CURL* e = t.easy;
  curl_easy_setopt(e, CURLOPT_SHARE, share_);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_URL, t.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");  // every coding the build decodes
  // The whole transfer, body included; redirects share the one deadline.
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, total_ms);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN,
                   static_cast<long>(options_.idle_connection_lifetime.count()));
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error_text.data());

  // When a kept-alive connection dies before any answer, curl quietly sends
  // the request again on a new one. The service may have acted on the first
  // copy, so a request that must not run twice is refused a second sending
  // (on_prereq). A libcurl too old to ask gets a body that cannot be rewound
  // (the resend then fails instead), or, without a body, a connection of its
  // own; both cost time on every such request.
  const bool send_once = !is_idempotent_method(t.method);
  t.send_once = send_once &&
                curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, on_prereq) == CURLE_OK &&
                curl_easy_setopt(e, CURLOPT_PREREQDATA, &t) == CURLE_OK;
  const bool unguarded = send_once && !t.send_once;
  if (hop.body->has_value()) {
    const std::string& body = **hop.body;
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    if (unguarded) {
      t.upload = &body;
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      curl_easy_setopt(e, CURLOPT_READFUNCTION, on_read);
      curl_easy_setopt(e, CURLOPT_READDATA, &t);
      curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, on_seek);
      curl_easy_setopt(e, CURLOPT_SEEKDATA, &t);
    } else {
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
    }
    if (t.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, t.method.c_str());
  } else if (send_once) {
    if (unguarded) curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    if (t.method == "POST") {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
    } else {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, t.method.c_str());
    }
  } else if (t.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (t.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, t.method.c_str());
  }

  {
    std::stop_callback wake(request.stop, [this, &t] {
      t.cancel.store(true);
      curl_multi_wakeup(multi_);
    });
    run_transfer(&t);
  }
  if (redirect_url != nullptr) *redirect_url = std::move(t.redirect_url);
  release(t.easy);
  t.easy = nullptr;

  // Until a byte of the request was written, the service cannot have seen
  // it. A reused connection counts as connected from the start, so the
  // connect timers cannot tell this.
  const bool not_sent = !t.request_bytes_out;

  if (t.resend_refused) {
    return qx::err(make_error(HttpErrorKind::Transfer, false, "connection closed before any response"));
  }
  if (t.cancelled || t.rc == CURLE_ABORTED_BY_CALLBACK) {
    return qx::err(make_error(HttpErrorKind::Cancelled, not_sent, "request cancelled"));
  }
  if (t.too_large) {
    return qx::err(make_error(HttpErrorKind::TooLarge, false,
                              "response body exceeds the limit of " +
                                  std::to_string(t.body_limit) + " bytes"));
  }
  if (t.rc != CURLE_OK) {
    std::string detail = t.error_text[0] != '\0' ? std::string(t.error_text.data())
                                                 : std::string(curl_easy_strerror(t.rc));
    if (t.rc == CURLE_SEND_FAIL_REWIND) {
      detail = "connection closed before any response";
    }
    if (t.rc == CURLE_OPERATION_TIMEDOUT) {
      return qx::err(make_error(HttpErrorKind::Timeout, not_sent, std::move(detail)));
    }
    if (is_connect_failure(t.rc)) {
      return qx::err(make_error(HttpErrorKind::Connect, true, std::move(detail)));
    }
    if (t.rc == CURLE_URL_MALFORMAT || t.rc == CURLE_UNSUPPORTED_PROTOCOL ||
        t.rc == CURLE_BAD_FUNCTION_ARGUMENT) {
      return qx::err(make_error(HttpErrorKind::InvalidRequest, true, std::move(detail)));
    }
    return qx::err(make_error(HttpErrorKind::Transfer, not_sent, std::move(detail)));
  }
  t.response.status = static_cast<std::uint16_t>(t.status);
  return std::move(t.response);
}

HttpResult CurlHttpClient::send(const HttpRequest& request) {
  if (!is_token(request.method)) {
    return qx::err(make_error(HttpErrorKind::InvalidRequest, true, "invalid HTTP method"));
  }
  for (const auto& h : request.headers) {
    if (!is_token(h.name) || !is_header_value(h.value)) {
      return qx::err(make_error(HttpErrorKind::InvalidRequest, true,
                                "invalid header field " + (is_token(h.name) ? h.name : "name")));
    }
  }
  auto start_origin = request_origin(request.url);
  if (!start_origin) {
    return qx::err(make_error(HttpErrorKind::InvalidRequest, true, "invalid URL"));
  }
  if (request.stop.stop_requested()) {
    return qx::err(make_error(HttpErrorKind::Cancelled, true, "request cancelled"));
  }
  const auto timeout = request.timeout.value_or(options_.total_timeout);
  const types::Deadline deadline = request.deadline.min(types::Deadline::after(timeout));

  // Every text bound for the service passes here, whichever road built it,
  // so no private key it holds leaves; one scan each when it holds none.
  // A body of files' bytes was judged file by file as the reader read them,
  // and one whose texts its maker judged was judged there, so each byte is
  // judged once on its way up.
  std::optional<std::string> marked_url = url_without_private_keys(request.url);
  std::optional<std::string> marked_body;
  if (request.body && !request.body_holds_read_files && !request.body_judged) {
    marked_body = body_without_private_keys(*request.body);
  }
  if (marked_url || marked_body) {
    spdlog::debug("A private key in a request to {}://{}:{} was replaced by its mark",
                  start_origin->scheme, start_origin->host, start_origin->port);
  }
  const std::optional<std::string>& body = marked_body ? marked_body : request.body;

  const std::optional<std::string> no_body;
  Hop hop{request.method, marked_url ? std::move(*marked_url) : request.url, &body};
  for (int hops = 0;; ++hops) {
    std::string next;
    HttpResult result = perform(hop, request, deadline, &next);
    if (!result.ok() || !is_redirect(result->status) || next.empty()) return result;
    auto next_origin = origin_of(next);
    if (!next_origin || !(*next_origin == *start_origin)) {
      // The service's own address is the only place credentials go.
      if (next_origin) {
        spdlog::warn("Redirect to another origin not followed: {}://{}:{}", next_origin->scheme,
                     next_origin->host, next_origin->port);
      }
      return result;
    }
    if (hops >= options_.max_redirects) {
      return qx::err(make_error(HttpErrorKind::Transfer, false, "too many redirects"));
    }
    // Browsers' rules: 303 always, 301/302 for POST, turn into a bodiless GET.
    const auto status = result->status;
    if ((status == 303 && hop.method != "HEAD") ||
        ((status == 301 || status == 302) && hop.method == "POST")) {
      hop.method = "GET";
      hop.body = &no_body;
    }
    hop.url = std::move(next);
  }
}

}  // namespace

Result<std::shared_ptr<HttpClient>, std::string> make_curl_http_client(
    const HttpClientOptions& options) {
  if (auto loaded = load_curl_library(); !loaded) {
    return qx::err(std::string("Failed to create HTTP client: ") + loaded.error());
  }
  static std::once_flag global_init;
  static CURLcode global_rc = CURLE_OK;
  std::call_once(global_init, [] { global_rc = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global_rc != CURLE_OK) {
    return qx::err(std::string("Failed to create HTTP client: ") + curl_easy_strerror(global_rc));
  }
  CURLSH* share = curl_share_init();
  CURLM* multi = curl_multi_init();
  if (share == nullptr || multi == nullptr) {
    curl_share_cleanup(share);
    curl_multi_cleanup(multi);
    return qx::err(std::string("Failed to create HTTP client: out of memory"));
  }
  for (auto data : {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
    if (curl_share_setopt(share, CURLSHOPT_SHARE, data) != CURLSHE_OK) {
      curl_share_cleanup(share);
      curl_multi_cleanup(multi);
      return qx::err(std::string("Failed to create HTTP client: cannot share TLS sessions"));
    }
  }
  auto client = std::make_shared<CurlHttpClient>(options, share, multi);
  curl_share_setopt(share, CURLSHOPT_USERDATA, client.get());
  curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &CurlHttpClient::lock);
  curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &CurlHttpClient::unlock);
  return std::shared_ptr<HttpClient>(std::move(client));
}

}  // namespace qx::client

namespace qx::client {

Result<UrlParts, std::string> parse_absolute_url(std::string_view text) {
  if (auto loaded = load_curl_library(); !loaded) return qx::err(loaded.error());
  CURLU* u = curl_url();
  if (u == nullptr) return qx::err(std::string("out of memory"));
  const std::string owned(text);
  // Any scheme parses, so that the caller can name the one it refuses.
  unsigned int flags = CURLU_NON_SUPPORT_SCHEME;
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, owned.c_str(), flags);
  if (rc == CURLUE_NO_HOST) {
    // "http:///x" is a URL without a host rather than no URL at all.
    flags |= CURLU_NO_AUTHORITY;
    rc = curl_url_set(u, CURLUPART_URL, owned.c_str(), flags);
  }
  Result<UrlParts, std::string> out = qx::err(std::string(curl_url_strerror(rc)));
  if (rc == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    const CURLUcode scheme_rc = curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
    const CURLUcode host_rc = curl_url_get(u, CURLUPART_HOST, &host, 0);
    if (scheme_rc != CURLUE_OK) {
      out = qx::err(std::string(curl_url_strerror(scheme_rc)));
    } else {
      UrlParts parts{scheme, host_rc == CURLUE_OK && host != nullptr ? host : ""};
      std::transform(parts.scheme.begin(), parts.scheme.end(), parts.scheme.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      out = std::move(parts);
    }
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(u);
  return out;
}

namespace {

// Large enough that a fast local store is not held back by callback turns,
// small enough that memory does not grow with the file.
constexpr long kObjectUploadBufferBytes = 512L * 1024;

struct ObjectUploadTransfer {
  std::uint64_t length = 0;
  std::uint64_t offset = 0;
  std::stop_token stop;
  std::optional<std::size_t> (*source)(void*, char*, std::size_t) = nullptr;
  void* source_context = nullptr;
  bool source_stopped = false;
  bool file_ended_early = false;
  // libcurl was about to send the request a second time; it was ended.
  bool resend_refused = false;
  int sendings = 0;
  std::array<char, CURL_ERROR_SIZE> error_text{};
};

// A kept connection the store closed is found closed before it is used,
// and a new one opened. One that dies under the request before any answer
// makes libcurl send it again on its own: the store may have taken the
// first copy whole, and the body's source reads on from where it was, so
// the transfer ends there instead and the caller is told. A libcurl too
// old to ask fails the second sending all the same, unable to rewind the
// body.
int object_upload_prereq(void* user, char*, char*, int, int) {
  auto* t = static_cast<ObjectUploadTransfer*>(user);
  if (++t->sendings == 1) return CURL_PREREQFUNC_OK;
  t->resend_refused = true;
  return CURL_PREREQFUNC_ABORT;
}

// The handles finished uploads leave, each with the connection it kept
// open: the next upload to the same store goes on it, where a new
// connection (and, over https, its handshake) for each file cost more
// than a small file's judging. Few, as uploads rarely run side by side;
// never freed, as a kept connection serves until the process ends.
class ObjectUploadHandles {
 public:
  static ObjectUploadHandles& shared() {
    static auto* handles = new ObjectUploadHandles;
    return *handles;
  }
  CURL* take() {
    {
      const std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        CURL* e = idle_.back();
        idle_.pop_back();
        return e;
      }
    }
    return curl_easy_init();
  }
  // Every option is dropped, and with them every pointer into the
  // finished transfer; the connection stays.
  void give(CURL* e) {
    curl_easy_reset(e);
    const std::lock_guard lock(mutex_);
    if (idle_.size() < kMostIdle) {
      idle_.push_back(e);
      return;
    }
    curl_easy_cleanup(e);
  }

 private:
  static constexpr std::size_t kMostIdle = 4;
  std::mutex mutex_;
  std::vector<CURL*> idle_;
};

size_t object_upload_read(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<ObjectUploadTransfer*>(user);
  const std::uint64_t left = t->length - t->offset;
  const size_t want = static_cast<size_t>(std::min<std::uint64_t>(size * count, left));
  if (want == 0) return 0;
  const auto n = t->source(t->source_context, buffer, want);
  if (!n) {
    t->source_stopped = true;
    return CURL_READFUNC_ABORT;
  }
  // Bytes were still owed, so an end here is a file that shrank: abort
  // rather than send a short body the store would take as a truncated
  // object.
  if (*n == 0) {
    t->file_ended_early = true;
    return CURL_READFUNC_ABORT;
  }
  t->offset += *n;
  return *n;
}

// The reply's body carries nothing the upload needs.
size_t object_upload_discard(char*, size_t size, size_t count, void*) { return size * count; }

int object_upload_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<ObjectUploadTransfer*>(user)->stop.stop_requested() ? 1 : 0;
}

bool object_upload_url_supported(const std::string& url) {
  auto parts = parse_absolute_url(url);
  return parts && (parts->scheme == "http" || parts->scheme == "https") && !parts->host.empty();
}

}  // namespace

Result<ObjectUploadResponse, HttpError> put_object(const ObjectUpload& upload) {
  if (auto loaded = load_curl_library(); !loaded) {
    return qx::err(make_error(HttpErrorKind::InvalidRequest, true,
                              "Failed to create HTTP client: " + loaded.error()));
  }
  if (!object_upload_url_supported(upload.url)) {
    return qx::err(make_error(HttpErrorKind::InvalidRequest, true, "unsupported upload URL"));
  }
  CurlSlist headers;
  bool has_expect = false;
  bool has_accept = false;
  for (const auto& h : upload.headers) {
    if (!is_token(h.name) || !is_header_value(h.value)) {
      return qx::err(
          make_error(HttpErrorKind::InvalidRequest, true, "invalid upload header " + h.name));
    }
    has_expect = has_expect || ascii_iequals(h.name, "Expect");
    has_accept = has_accept || ascii_iequals(h.name, "Accept");
    if (!headers.append(h.value.empty() ? h.name + ";" : h.name + ": " + h.value)) {
      return qx::err(make_error(HttpErrorKind::InvalidRequest, true, "out of memory"));
    }
  }
  // Only the listed headers: curl's own Accept and its 100-continue wait
  // are left out.
  if (!has_expect) headers.append("Expect:");
  if (!has_accept) headers.append("Accept:");
  if (upload.stop.stop_requested()) {
    return qx::err(make_error(HttpErrorKind::Cancelled, true, "request cancelled"));
  }
  if (upload.body_source == nullptr && upload.content_length > 0) {
    return qx::err(make_error(HttpErrorKind::InvalidRequest, true, "the upload has no body source"));
  }

  CURL* e = ObjectUploadHandles::shared().take();
  if (e == nullptr) {
    return qx::err(make_error(HttpErrorKind::InvalidRequest, true, "cannot allocate a transfer"));
  }
  ObjectUploadTransfer t;
  t.source = upload.body_source;
  t.source_context = upload.body_source_context;
  t.length = upload.content_length;
  t.stop = upload.stop;
  const long limit_ms = static_cast<long>(std::max<std::int64_t>(1, upload.time_limit.count()));
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_URL, upload.url.c_str());
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, limit_ms);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, std::min(limit_ms, 10'000L));
  // The API client's limit for an idle connection; a store that closes its
  // own sooner is found to have before the connection is used.
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN,
                   static_cast<long>(HttpClientOptions{}.idle_connection_lifetime.count()));
  // One kept connection a handle, so the few kept handles hold as few.
  curl_easy_setopt(e, CURLOPT_MAXCONNECTS, 1L);
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, object_upload_prereq);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);
  curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(upload.content_length));
  curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, kObjectUploadBufferBytes);
  curl_easy_setopt(e, CURLOPT_READFUNCTION, object_upload_read);
  curl_easy_setopt(e, CURLOPT_READDATA, &t);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, object_upload_discard);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, object_upload_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error_text.data());

  const CURLcode rc = curl_easy_perform(e);
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  ObjectUploadHandles::shared().give(e);

  if (t.resend_refused || rc == CURLE_SEND_FAIL_REWIND) {
    return qx::err(
        make_error(HttpErrorKind::Transfer, false, "connection closed before any response"));
  }
  if (t.source_stopped) {
    return qx::err(make_error(HttpErrorKind::Transfer, false, "the body's source stopped"));
  }
  if (t.file_ended_early) {
    return qx::err(make_error(HttpErrorKind::Transfer, false,
                              "the file ended before its " + std::to_string(t.length) + " bytes"));
  }
  if (rc == CURLE_ABORTED_BY_CALLBACK) {
    return qx::err(make_error(HttpErrorKind::Cancelled, false, "request cancelled"));
  }
  if (rc != CURLE_OK) {
    std::string detail = t.error_text[0] != '\0' ? std::string(t.error_text.data())
                                                 : std::string(curl_easy_strerror(rc));
    if (rc == CURLE_OPERATION_TIMEDOUT) {
      return qx::err(make_error(HttpErrorKind::Timeout, false, std::move(detail)));
    }
    if (is_connect_failure(rc)) {
      return qx::err(make_error(HttpErrorKind::Connect, true, std::move(detail)));
    }
    return qx::err(make_error(HttpErrorKind::Transfer, false, std::move(detail)));
  }
  return ObjectUploadResponse{static_cast<std::uint16_t>(status)};
}

}  // namespace qx::client
