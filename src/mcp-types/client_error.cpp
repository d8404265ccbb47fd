/*
 * Renders a ClientError as the texts and codes other code needs: a display line, a debug form, its
 * carried message, a wire code and the sentence shown to a user. Display, debug and message
 * extraction visit the variant, while the wire code switches on kind(), which is the variant's
 * index cast to an enum. The user sentence looks at the carried message first and falls back to
 * the display line. Nothing is remembered between calls; the only shared data is a constant table
 * of code names.
 */
#include "mcp-types/client_error.hpp"

#include <fmt/format.h>

#include <array>
#include <iterator>

#include "mcp-types/overloaded.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::types {
namespace {

// Pairs the spelling used in the debug form with the one sent to the service. Both views point at
// string literals, so callers may keep them for as long as they like.
struct CodeNames {
  std::string_view name;
  std::string_view wire;
};

// Indexed by the numeric value of ApiErrorCode, so the rows must stay in the enum's order:
// NotFound is 4 and picks row 4, "NOT_FOUND". A row inserted out of place still compiles but
// shifts every later code, and a missing row leaves empty names at the end.
constexpr std::array<CodeNames, 14> kApiErrorCodes = {{
    {"NetworkError", "NETWORK_ERROR"},
    {"BadRequest", "BAD_REQUEST"},
    {"Unauthorized", "UNAUTHORIZED"},
    {"Forbidden", "FORBIDDEN"},
    {"NotFound", "NOT_FOUND"},
    {"Conflict", "CONFLICT"},
    {"ValidationError", "VALIDATION_ERROR"},
    {"RateLimited", "RATE_LIMITED"},
    {"PaymentRequired", "PAYMENT_REQUIRED"},
    {"InternalError", "INTERNAL_ERROR"},
    {"BadGateway", "BAD_GATEWAY"},
    {"ServiceUnavailable", "SERVICE_UNAVAILABLE"},
    {"GatewayTimeout", "GATEWAY_TIMEOUT"},
    {"UnknownError", "UNKNOWN_ERROR"},
}};

void append_serialization(std::string& sink, const ClientError::Serialization& e) {
  sink += e.message;
  if (e.line && e.column)
    fmt::format_to(std::back_inserter(sink), " at line {} column {}", *e.line, *e.column);
}

void append_tuple(std::string& sink, std::string_view name, std::string_view text) {
  sink += name;
  sink.push_back('(');
  append_quoted(sink, text);
  sink.push_back(')');
}

}  // namespace

// The index is not range-checked, so the code must be one of the declared enumerators.
std::string_view api_error_code_wire(ApiErrorCode code) noexcept {
  return kApiErrorCodes[static_cast<std::size_t>(code)].wire;
}

std::string_view api_error_code_name(ApiErrorCode code) noexcept {
  return kApiErrorCodes[static_cast<std::size_t>(code)].name;
}

// Appends without clearing, so text already in the sink stays in front.
void fmt_client_error(const ClientError& error, std::string& sink) {
  // The inserter holds only a pointer to the sink, so writes through it and direct appends to the
  // sink can be mixed and still land in call order.
  auto out = std::back_inserter(sink);
  // There is no catch-all handler, so a kind added to the variant will not compile until it is
  // given a display text here.
  std::visit(
      Overloaded{
          [&](const ClientError::Http& e) {
            fmt::format_to(out, "HTTP error ({}): {}", e.status, e.message);
          },
          [&](const ClientError::Network& e) { fmt::format_to(out, "Network error: {}", e.text); },
          [&](const ClientError::Config& e) {
            fmt::format_to(out, "Configuration error: {}", e.text);
          },
          [&](const ClientError::MissingCredentials&) { sink += MISSING_CREDENTIALS_TEXT; },
          [&](const ClientError::Validation& e) {
            fmt::format_to(out, "Validation error: {}", e.text);
          },
          [&](const ClientError::Tool& e) { fmt::format_to(out, "Tool error: {}", e.text); },
          [&](const ClientError::Serialization& e) {
            sink += "Serialization error: ";
            append_serialization(sink, e);
          },
          [&](const ClientError::InvalidUuid& e) {
            fmt::format_to(out, "Invalid UUID: {}", e.text);
          },
          [&](const ClientError::Io& e) { fmt::format_to(out, "IO error: {}", e.text); },
          [&](const ClientError::RateLimited& e) {
            fmt::format_to(out, "Rate limited: {}", e.message);
          },
          [&](const ClientError::InsufficientCredits& e) { sink += e.message; },
          [&](const ClientError::PlanRestriction& e) {
            fmt::format_to(out, "Feature not available: {}", e.text);
          },
          [&](const ClientError::IntegrationNotConnected& e) {
            fmt::format_to(out, "Integration not connected: {}", e.text);
          },
          [&](const ClientError::Cancelled&) { sink += "Request cancelled"; },
          [&](const ClientError::Timeout& e) {
            fmt::format_to(out, "Request timeout after {} seconds", e.seconds);
          },
      },
      error.value());
}

std::string to_string(const ClientError& error) {
  std::string s;
  fmt_client_error(error, s);
  return s;
}

// Unlike the display text, this names the kind and quotes its strings, and it includes fields the
// display leaves out, such as the HTTP source and the retry delay.
std::string client_error_debug(const ClientError& error) {
  std::string s;
  std::visit(Overloaded{
                 [&](const ClientError::Http& e) {
                   // The doubled brace is fmt's escape for a single one. The closing brace is
                   // appended as plain text further down and so is not doubled.
                   fmt::format_to(std::back_inserter(s), "Http {{ status: {}, message: ", e.status);
                   append_quoted(s, e.message);
                   s += ", code: ";
                   s += api_error_code_name(e.code);
                   s += ", source: ";
                   append_optional_form(s, e.source);
                   s += " }";
                 },
                 [&](const ClientError::Network& e) { append_tuple(s, "Network", e.text); },
                 [&](const ClientError::Config& e) { append_tuple(s, "Config", e.text); },
                 [&](const ClientError::MissingCredentials&) { s += "MissingCredentials"; },
                 [&](const ClientError::Validation& e) { append_tuple(s, "Validation", e.text); },
                 [&](const ClientError::Tool& e) { append_tuple(s, "Tool", e.text); },
                 [&](const ClientError::Serialization& e) {
                   std::string text;
                   append_serialization(text, e);
                   append_tuple(s, "Serialization", text);
                 },
                 [&](const ClientError::InvalidUuid& e) { append_tuple(s, "InvalidUuid", e.text); },
                 [&](const ClientError::Io& e) { append_tuple(s, "Io", e.text); },
                 [&](const ClientError::RateLimited& e) {
                   s += "RateLimited { retry_after: ";
                   append_optional_form(s, e.retry_after);
                   s += " }";
                 },
                 [&](const ClientError::InsufficientCredits& e) {
                   s += "InsufficientCredits { required: ";
                   append_optional_form(s, e.required);
                   s += ", available: ";
                   append_optional_form(s, e.available);
                   s += " }";
                 },
                 [&](const ClientError::PlanRestriction& e) {
                   append_tuple(s, "PlanRestriction", e.text);
                 },
                 [&](const ClientError::IntegrationNotConnected& e) {
                   append_tuple(s, "IntegrationNotConnected", e.text);
                 },
                 [&](const ClientError::Cancelled&) { s += "Cancelled"; },
                 [&](const ClientError::Timeout& e) {
                   fmt::format_to(std::back_inserter(s), "Timeout({})", e.seconds);
                 },
             },
             error.value());
  return s;
}

// The returned view points into the error's own string, so it must not outlive the error.
// Serialization, InvalidUuid and Io hold text too, yet fall to the generic handler and give
// nullopt, as does any kind added later without its own handler. An empty message still counts as
// present.
std::optional<std::string_view> client_error_message(const ClientError& error) noexcept {
  return std::visit(
      Overloaded{
          [](const ClientError::Http& e) -> std::optional<std::string_view> { return e.message; },
          [](const ClientError::Network& e) -> std::optional<std::string_view> { return e.text; },
          [](const ClientError::Config& e) -> std::optional<std::string_view> { return e.text; },
          [](const ClientError::Validation& e) -> std::optional<std::string_view> {
            return e.text;
          },
          [](const ClientError::Tool& e) -> std::optional<std::string_view> { return e.text; },
          [](const ClientError::RateLimited& e) -> std::optional<std::string_view> {
            return e.message;
          },
          [](const ClientError::InsufficientCredits& e) -> std::optional<std::string_view> {
            return e.message;
          },
          [](const ClientError::PlanRestriction& e) -> std::optional<std::string_view> {
            return e.text;
          },
          [](const ClientError::IntegrationNotConnected& e) -> std::optional<std::string_view> {
            return e.text;
          },
          [](const auto&) -> std::optional<std::string_view> { return std::nullopt; },
      },
      error.value());
}

// Several kinds share a code, for example Cancelled and Network, so a wire code cannot be mapped
// back to a kind.
std::string_view wire_code(const ClientError& error) noexcept {
  switch (error.kind()) {
    case ClientErrorKind::Http:
      // The pointer cannot be null here, because kind() has just reported Http. This is the one
      // kind that brings its own code; the others have fixed ones.
      return api_error_code_wire(error.get<ClientError::Http>()->code);
    case ClientErrorKind::Network:
      return "NETWORK_ERROR";
    case ClientErrorKind::Config:
      return "BAD_REQUEST";
    case ClientErrorKind::MissingCredentials:
      return "UNAUTHORIZED";
    case ClientErrorKind::Validation:
      return "VALIDATION_ERROR";
    case ClientErrorKind::Tool:
      return "INTERNAL_ERROR";
    case ClientErrorKind::Serialization:
      return "BAD_REQUEST";
    case ClientErrorKind::InvalidUuid:
      return "VALIDATION_ERROR";
    case ClientErrorKind::Io:
      return "INTERNAL_ERROR";
    case ClientErrorKind::RateLimited:
      return "RATE_LIMITED";
    case ClientErrorKind::InsufficientCredits:
      return "PAYMENT_REQUIRED";
    case ClientErrorKind::PlanRestriction:
      return "FORBIDDEN";
    case ClientErrorKind::IntegrationNotConnected:
      return "NOT_FOUND";
    case ClientErrorKind::Cancelled:
      return "NETWORK_ERROR";
    case ClientErrorKind::Timeout:
      return "GATEWAY_TIMEOUT";
  }
  // Reached only if the variant holds no value, since every enumerator returns above.
  return "UNKNOWN_ERROR";
}

// Needs both halves: a parser name and a non-blocking word, anywhere in the text and in any order.
// "Tree-sitter: non-blocking" passes; "PARSERERROR nonblocking" does not, as its parser spelling
// is neither exact nor one of the separated forms.
bool is_nonblocking_parser_error_text(std::string_view text) {
  if (text.empty()) return false;
  const std::string lower = ascii_lowercase(text);
  // Searches the lower-cased copy, so needles must be written in lower case.
  const auto has = [&](std::string_view needle) { return lower.find(needle) != std::string::npos; };
  // "ParserError" is the service's own class name, so only its exact
  // spelling counts; the other spellings are matched in any case.
  const bool parser = text.find("ParserError") != std::string_view::npos || has("parser_error") ||
                      has("parser error") || has("tree-sitter");
  const bool nonblocking = has("non-blocking") || has("non_blocking") || has("nonblocking");
  return parser && nonblocking;
}

// Kinds for which client_error_message gives nullopt never qualify, whatever text they hold.
bool is_nonblocking_parser_error(const ClientError& error) {
  const auto message = client_error_message(error);
  return message && is_nonblocking_parser_error_text(*message);
}

std::string client_error_user_message(const ClientError& error) {
  // Tested before rendering, and for any kind with a message, so a matching HTTP error loses its
  // status and prefix as well.
  if (is_nonblocking_parser_error(error)) return std::string(PARSE_WARNING_SENTENCE);
  return to_string(error);
}

}  // namespace qx::types
