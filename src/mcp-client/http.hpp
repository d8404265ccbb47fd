// The HTTP transport of the cloud API client: an abstract client that sends
// one request and returns the whole response, and a factory for the libcurl
// implementation. Nothing here knows about the API: headers, bodies and
// retries belong to the request core above it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/result.hpp"
#include "mcp-types/runtime/runtime.hpp"

namespace qx::client {

struct HttpHeader {
  std::string name;
  std::string value;
};

// Headers in the order they are sent or were received; a name may repeat.
using HttpHeaders = std::vector<HttpHeader>;

// First value whose name equals `name` ASCII case-insensitively.
std::optional<std::string_view> find_header(const HttpHeaders& headers, std::string_view name);

bool ascii_iequals(std::string_view a, std::string_view b);

// Whether `url` names the https scheme (in any case): what is sent there is
// encrypted on the way.
bool is_https_url(std::string_view url);

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Sent in this order after the transport's own (Host, Accept,
  // Accept-Encoding). Never logged: they carry credentials.
  HttpHeaders headers;
  std::optional<std::string> body;
  // The body carries files' bytes as the guarded reader read them to be
  // uploaded, each judged whole as a file there (a file holding a key is
  // refused before it is read into any body), so it goes as it was read,
  // judged once. Any other body is a text, whose keys are marked even where
  // one is cut off at its end (key_marks.hpp).
  bool body_holds_read_files = false;
  // The body is JSON whose every text its maker judged whole on its way in
  // (a hook's event, its report judged as the JSON text it is carried as):
  // the escaped copy of those texts is not judged again, so each byte of a
  // text is judged once.
  bool body_judged = false;
  // Total time limit of this request; the client's default when absent.
  std::optional<std::chrono::milliseconds> timeout;
  // The call chain's deadline; the request ends at whichever comes first.
  types::Deadline deadline = types::Deadline::never();
  // Aborts the transfer promptly once stop is requested.
  std::stop_token stop;
  // Once the whole request went out, a stop no longer ends the transfer:
  // the service has all of it and may act on it, so its answer is waited
  // for instead, for at most kAnswerAfterStop from the stop. A request
  // stopped before that is cut off short, which the service cannot act on.
  bool answered_once_sent = false;
};

// Long enough for a service to read what was already on its way to it.
inline constexpr std::chrono::seconds kAnswerAfterStop{3};

struct HttpResponse {
  std::uint16_t status = 0;
  std::string reason;  // empty on HTTP/2, which has no reason phrase
  HttpHeaders headers;
  std::string body;  // decoded when the service compressed it
};

enum class HttpErrorKind {
  InvalidRequest,  // bad method, URL or header; nothing was sent
  Connect,         // name resolution, TCP connect, proxy or TLS handshake failed
  Timeout,         // the time limit or deadline ran out
  Cancelled,       // the stop token was set
  Transfer,        // the connection failed after the request may have been sent
  TooLarge,        // the response body ran past the client's size limit
};

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::Transfer;
  // True only when the service cannot have seen the request, so that even a
  // non-idempotent request may be sent again.
  bool surely_not_sent = false;
  // One line for logs and error texts; never holds header values.
  std::string message;
};

std::string_view to_string(HttpErrorKind kind);

using HttpResult = Result<HttpResponse, HttpError>;

// Sends requests; safe to use from many threads at once.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Blocks until the whole response is read, the request fails, the time
  // limit runs out or stop is requested. The time limit covers the whole
  // exchange, redirects and body included. Redirects are followed only within
  // the request's origin (scheme, host and port); a redirect to any other
  // origin is returned as the response itself, so credentials never travel
  // to a host other than the configured one.
  virtual HttpResult send(const HttpRequest& request) = 0;
};

struct HttpClientOptions {
  // Used when a request names no time limit of its own.
  std::chrono::milliseconds total_timeout{30'000};
  std::chrono::milliseconds connect_timeout{10'000};
  // Idle connections kept open; the client talks to one service, so this is
  // the limit per host in practice.
  std::size_t max_idle_connections = 10;
  // An idle connection older than this is closed rather than reused.
  std::chrono::seconds idle_connection_lifetime{90};
  // Same-origin redirects followed before giving up.
  int max_redirects = 10;
  // Decoded body bytes a response may carry. Past it the transfer is dropped
  // with TooLarge, and a Content-Length above it is refused before any body
  // is read: a broken proxy or a compression bomb must not grow the process
  // without end.
  std::size_t max_response_body_bytes = std::size_t{64} << 20;
};

// HTTP/1.1 and HTTP/2 (negotiated over TLS), TLS with the system's root
// certificates, proxies from the environment (http_proxy, HTTPS_PROXY,
// ALL_PROXY, NO_PROXY), and every content coding the libcurl build decodes.
// A private key in a request's URL or body leaves as its mark
// (key_marks.hpp).
// Fails with "Failed to create HTTP client: {cause}".
Result<std::shared_ptr<HttpClient>, std::string> make_curl_http_client(
    const HttpClientOptions& options = {});

// An absolute URL as libcurl's URL parser reads it, any scheme accepted.
struct UrlParts {
  std::string scheme;  // lower case
  // As the parser gives it: an IPv6 literal in brackets, an IPv4 literal
  // written in decimal, octal or hex in dotted-decimal form. Empty when the
  // URL has no authority.
  std::string host;
};

// The parser's own error text when the text is not an absolute URL.
Result<UrlParts, std::string> parse_absolute_url(std::string_view text);

// One PUT of a file to an object store's pre-signed address. This is a
// client of its own, not the API's: it sends only the listed headers (no
// credentials, no API headers), follows no redirect, never retries, and
// streams the body from its source, so memory stays small however large
// the file is. Uploads to one store go on the connection the last one kept.
struct ObjectUpload {
  // Absolute http or https, sent as given: a pre-signed address is signed
  // over its exact text, so nothing is re-encoded or normalised.
  std::string url;
  HttpHeaders headers;
  // Where the body comes from (required): up to `size` bytes into `out`, 0
  // at its end; none stops the transfer, and the source keeps why.
  std::optional<std::size_t> (*body_source)(void* context, char* out, std::size_t size) = nullptr;
  void* body_source_context = nullptr;
  // Sent as Content-Length; a file that ends sooner fails the transfer.
  std::uint64_t content_length = 0;
  std::chrono::milliseconds time_limit{60'000};
  std::stop_token stop;
};

struct ObjectUploadResponse {
  std::uint16_t status = 0;
};

// Refuses before anything is sent, with InvalidRequest, a URL that is not
// absolute http or https ("unsupported upload URL") and a header whose name
// is not a token or whose value holds CR, LF or NUL ("invalid upload header
// {name}").
Result<ObjectUploadResponse, HttpError> put_object(const ObjectUpload& upload);

// Content codings the libcurl build decodes ("gzip", "br", "zstd", ...).
std::vector<std::string> curl_supported_encodings();

}  // namespace qx::client
