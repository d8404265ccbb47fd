// The error of every cloud API call and of the client-side work around it:
// fifteen kinds with fixed one-line display texts, a debug form for logs, the
// upper-case wire code reported back to the service, and the rule that turns
// a harmless parser warning from the service into a reassuring sentence.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

namespace qx::types {

// The service's error code carried by an HTTP error.
enum class ApiErrorCode : std::uint8_t {
  NetworkError,
  BadRequest,
  Unauthorized,
  Forbidden,
  NotFound,
  Conflict,
  ValidationError,
  RateLimited,
  PaymentRequired,
  InternalError,
  BadGateway,
  ServiceUnavailable,
  GatewayTimeout,
  UnknownError,
};

// "NOT_FOUND", ...
std::string_view api_error_code_wire(ApiErrorCode code) noexcept;
// "NotFound", ...
std::string_view api_error_code_name(ApiErrorCode code) noexcept;

inline constexpr std::string_view MISSING_CREDENTIALS_TEXT =
    "Missing credentials: Set QUORVELANTRIX_API_KEY or QUORVELANTRIX_JWT for authentication";

// Shown instead of an error that only reports a non-blocking parser warning.
inline constexpr std::string_view PARSE_WARNING_SENTENCE =
    "Quorvelantrix completed with an internal parse warning. The session can continue.";

enum class ClientErrorKind : std::uint8_t {
  Http,
  Network,
  Config,
  MissingCredentials,
  Validation,
  Tool,
  Serialization,
  InvalidUuid,
  Io,
  RateLimited,
  InsufficientCredits,
  PlanRestriction,
  IntegrationNotConnected,
  Cancelled,
  Timeout,
};

class ClientError {
 public:
  struct Http {
    std::uint16_t status = 0;
    std::string message;
    ApiErrorCode code = ApiErrorCode::UnknownError;
    // Text of the underlying cause, when there was one; never displayed.
    std::optional<std::string> source;
  };
  struct Network {
    std::string text;
  };
  struct Config {
    std::string text;
  };
  struct MissingCredentials {};
  struct Validation {
    std::string text;
  };
  struct Tool {
    std::string text;
  };
  // The JSON reader's failure; the position is known only when the reader
  // worked on text.
  struct Serialization {
    std::string message;
    std::optional<std::uint64_t> line;
    std::optional<std::uint64_t> column;
  };
  // The UUID parser's failure text.
  struct InvalidUuid {
    std::string text;
  };
  struct Io {
    Io() = default;
    explicit Io(std::error_code ec, std::string detail = {})
        : code(ec), text(detail.empty() ? ec.message() : std::move(detail)) {}
    std::error_code code;
    std::string text;  // what the display shows
  };
  struct RateLimited {
    std::string message;
    std::optional<std::uint64_t> retry_after;  // seconds
  };
  struct InsufficientCredits {
    std::string message;
    std::optional<std::int32_t> required;
    std::optional<std::int32_t> available;
  };
  struct PlanRestriction {
    std::string text;
  };
  struct IntegrationNotConnected {
    std::string text;
  };
  struct Cancelled {};
  struct Timeout {
    std::uint64_t seconds = 0;
  };

  // Alternatives in the order of ClientErrorKind.
  using Value = std::variant<Http, Network, Config, MissingCredentials, Validation, Tool,
                             Serialization, InvalidUuid, Io, RateLimited, InsufficientCredits,
                             PlanRestriction, IntegrationNotConnected, Cancelled, Timeout>;

  template <class K>
  requires std::is_constructible_v<Value, K&&> ClientError(K&& kind)  // NOLINT: implicit
      : value_(std::forward<K>(kind)) {}

  ClientErrorKind kind() const noexcept { return static_cast<ClientErrorKind>(value_.index()); }
  const Value& value() const noexcept { return value_; }
  template <class K>
  const K* get() const noexcept {
    return std::get_if<K>(&value_);
  }

 private:
  Value value_;
};

// Appends the display text to `sink`.
void fmt_client_error(const ClientError& error, std::string& sink);
std::string to_string(const ClientError& error);

// "Http { status: 404, message: \"nope\", code: NotFound, source: None }",
// "Network(\"...\")", "Cancelled", ...; the messages of RateLimited and
// InsufficientCredits stay out of it.
std::string client_error_debug(const ClientError& error);

// The text the kind carries, for the kinds that carry one.
std::optional<std::string_view> client_error_message(const ClientError& error) noexcept;

// Upper-case code used when the error is reported to the service.
std::string_view wire_code(const ClientError& error) noexcept;

// True when the text names a parser error and says it was non-blocking.
bool is_nonblocking_parser_error_text(std::string_view text);
bool is_nonblocking_parser_error(const ClientError& error);

// The parse-warning sentence for a non-blocking parser error, otherwise the
// display text.
std::string client_error_user_message(const ClientError& error);

}  // namespace qx::types
