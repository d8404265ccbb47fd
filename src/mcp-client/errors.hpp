// Error answers of the cloud API into one ClientError. The kind and code
// follow from the status alone; the body gives one short line of message:
// the service's own words or field errors from a JSON body, the title and
// ray id of an edge-network error page, or the start of a plain-text body.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/http.hpp"
#include "mcp-types/client_error.hpp"

namespace qx::client {

// Appended after two line breaks to the message of a 402.
extern const std::string_view kInsufficientCreditsAdvice;

types::ClientError map_error_response(HttpResponse&& response);

// Retry-After in seconds, taken only when X-RateLimit-Limit is a valid
// integer too (and Retry-After is one: an HTTP date gives none).
std::optional<std::int64_t> parse_rate_limit_headers(const HttpHeaders& headers);

// The service's text is quoted up to `service_message_max_bytes`, cut on a
// UTF-8 boundary and marked by "…".
std::string extract_error_body_message(const nlohmann::json& value, std::uint16_t status);
std::string summarize_html_error_page(std::uint16_t status, std::string_view content_type,
                                      std::string_view text);

std::string strip_html_tags(std::string_view text);
std::string decode_html_entities(std::string_view text);
std::string collapse_whitespace(std::string_view text);

}  // namespace qx::client
