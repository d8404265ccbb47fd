/*
 * Turns a failed HTTP response into one typed error with a short message. map_error_response reads
 * status, headers and body: a body that parses as JSON goes to extract_error_body_message,
 * anything else to summarize_html_error_page. The status alone then picks the kind of error: 429
 * carries a wait time, 402 carries credit counts and advice, and the rest carry a code. The text
 * helpers work on UTF-8 by scalar value, so neither cutting nor splitting breaks a character.
 * Nothing here keeps state between calls.
 */
#include "mcp-client/errors.hpp"

#include <spdlog/spdlog.h>

#include <cctype>
#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

#include "mcp-types/json/json_reader.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/text/echoed_input.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {

using types::ApiErrorCode;
using types::ClientError;

// A const at namespace scope is private to its file by default; the extern declaration in the
// included header is what lets other files link to this one.
const std::string_view kInsufficientCreditsAdvice =
    "Your account does not have enough credits for this request.\n"
    "Add credits or change your plan in the Quorvelantrix dashboard, then try again.";

namespace {

// Counted in scalar values, not bytes, so a text of four-byte characters may take up to 2000
// bytes.
constexpr std::size_t kPlainTextLimit = 500;

// Gives the first header of that name, or none if its value holds a byte other than tab or
// printable ASCII; one such byte discards the whole value. The returned view points into
// `headers`, which must outlive it.
std::optional<std::string_view> visible_header(const HttpHeaders& headers, std::string_view name) {
  auto value = find_header(headers, name);
  if (!value) return std::nullopt;
  for (unsigned char c : *value) {
    if (c != '\t' && (c < 32 || c > 126)) return std::nullopt;
  }
  return value;
}

// Optional sign, then digits only, within the signed 64-bit range.
std::optional<std::int64_t> header_integer(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  // The negative range reaches one further than the positive one, hence two limits for the
  // magnitude.
  const std::uint64_t limit =
      negative ? std::uint64_t{1} << 63 : std::uint64_t{std::numeric_limits<std::int64_t>::max()};
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checks before multiplying, so `n` never wraps. With the limit 9223372036854775807 and
    // 922337203685477580 read so far, a next digit 7 passes, while 8 lowers the quotient to
    // 922337203685477579 and the text is refused.
    if (n > (limit - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  // The magnitude 2^63 has no positive signed counterpart, so it can't be cast and negated like
  // the others and is answered directly.
  if (negative)
    return n == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                         : -static_cast<std::int64_t>(n);
  return static_cast<std::int64_t>(n);
}

// Decodes one scalar value of valid UTF-8 at `i` and moves past it.
char32_t next_scalar(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  // A sequence that would run past the end is read as a single byte, which keeps the loop below
  // inside the text. Since `i` moves by at least one, callers that loop until the end do finish.
  // For the bytes C3 A9 the length is 2 and the result (0x03 << 6) | 0x29 = 0xE9.
  if (i + static_cast<std::size_t>(len) > s.size()) len = 1;
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += static_cast<std::size_t>(len);
  return c;
}

// The first `limit` scalar values; `cut` tells whether anything was left.
std::string_view take_scalars(std::string_view s, std::size_t limit, bool& cut) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < limit && i < s.size(); ++n) next_scalar(s, i);
  cut = i < s.size();
  return s.substr(0, i);
}

// The search resumes after the inserted text, so a replacement is not itself searched for `from`.
// `from` must not be empty: it would match at every position and the loop would not end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
}

// The cast matters: isalnum is undefined for negative values, which a plain char holds for
// non-ASCII bytes where char is signed.
bool is_ascii_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// Joins the messages under details.errors into one line, or gives none so that the caller tries
// other members. All or nothing: one field that is neither a string nor an array holding a string
// discards the rest too. Inside an array, elements that are not strings are skipped.
std::optional<std::string> field_errors(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto details = value.find("details");
  if (details == value.end() || !details->is_object()) return std::nullopt;
  auto errors = details->find("errors");
  if (errors == details->end() || !errors->is_object()) return std::nullopt;
  std::vector<std::string> entries;
  for (const auto& [name, v] : errors->items()) {  // byte order of names
    std::string text;
    if (v.is_string()) {
      text = v.get<std::string>();
    } else if (v.is_array()) {
      bool any = false;
      for (const auto& e : v) {
        if (!e.is_string()) continue;
        if (any) text += ", ";
        text += e.get<std::string>();
        any = true;
      }
      if (!any) return std::nullopt;
    } else {
      return std::nullopt;
    }
    // With "title" holding ["is required", "too short"] and "due" holding "invalid", the result is
    // "due: invalid; title: is required, too short".
    entries.push_back(name + ": " + text);
  }
  if (entries.empty()) return std::nullopt;
  std::string joined;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) joined += "; ";
    joined += entries[i];
  }
  return joined;
}

// The pointer leads into `object` and is valid only as long as that lives unchanged. An empty
// string counts as found.
const nlohmann::json* string_member(const nlohmann::json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &*it;
}

// The low-level cast of a count to 32 bits would wrap; a count the service
// cannot mean literally is better shown at the edge of the range.
std::optional<std::int32_t> credit_count(const nlohmann::json& details, std::string_view name) {
  auto it = details.find(name);
  if (it == details.end()) return std::nullopt;
  std::int64_t n = 0;
  // Must come before the next test, because is_number_integer is true for unsigned numbers as
  // well. Fractions and numbers written as strings give none.
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    n = static_cast<std::int64_t>(u);
  } else if (it->is_number_integer()) {
    n = it->get<std::int64_t>();
  } else {
    return std::nullopt;
  }
  // Clamps instead of wrapping: 3000000000 becomes 2147483647.
  if (n > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (n < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(n);
}

// 402 and 429 have no case because map_error_response returns for them before asking for a code.
ApiErrorCode code_of_status(std::uint16_t status) {
  switch (status) {
    case 400:
      return ApiErrorCode::BadRequest;
    case 401:
      return ApiErrorCode::Unauthorized;
    case 403:
      return ApiErrorCode::Forbidden;
    case 404:
      return ApiErrorCode::NotFound;
    case 409:
      return ApiErrorCode::Conflict;
    case 422:
      return ApiErrorCode::ValidationError;
    case 500:
      return ApiErrorCode::InternalError;
    case 502:
      return ApiErrorCode::BadGateway;
    case 503:
      return ApiErrorCode::ServiceUnavailable;
    case 504:
      return ApiErrorCode::GatewayTimeout;
    default:
      return ApiErrorCode::UnknownError;
  }
}

std::string status_error(std::uint16_t status) {
  return "HTTP " + std::to_string(status) + " error";
}

}  // namespace

std::optional<std::int64_t> parse_rate_limit_headers(const HttpHeaders& headers) {
  auto limit = visible_header(headers, "X-RateLimit-Limit");
  if (!limit || !header_integer(*limit)) return std::nullopt;
  auto retry_after = visible_header(headers, "Retry-After");
  if (!retry_after) return std::nullopt;
  return header_integer(*retry_after);
}

namespace {

// The service's words go into every error line the agent sees; a body of
// megabytes must not become a reply of megabytes.
std::string quoted_service_message(std::string_view text) {
  return types::cut_echoed_input(text, types::current_settings().service_message_max_bytes);
}

// `text` must be non-null and hold a string, as what string_member finds does; get_ref throws on
// another type.
std::string quoted_service_message(const nlohmann::json* text) {
  return quoted_service_message(std::string_view(text->get_ref<const std::string&>()));
}

}  // namespace

// The most specific text wins: field errors, then error.message, then the top-level message, error
// and detail. "error" is looked at twice, since it may be an object with a message or a plain
// string. A body with none of these, an array for instance, leaves only the status line.
std::string extract_error_body_message(const nlohmann::json& value, std::uint16_t status) {
  if (auto fields = field_errors(value)) return quoted_service_message(std::string_view(*fields));
  if (value.is_object()) {
    auto error = value.find("error");
    if (error != value.end() && error->is_object()) {
      if (auto* m = string_member(*error, "message")) return quoted_service_message(m);
    }
    if (auto* m = string_member(value, "message")) return quoted_service_message(m);
    if (auto* m = string_member(value, "error")) return quoted_service_message(m);
    if (auto* m = string_member(value, "detail")) return quoted_service_message(m);
  }
  return status_error(status);
}

// Each '>' leaves a space, so "a<br>b" becomes "a b" and the words stay apart. Text after a '<'
// that is never closed is dropped.
std::string strip_html_tags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_tag = false;
  for (char c : text) {
    if (c == '<') {
      in_tag = true;
    } else if (c == '>') {
      out.push_back(' ');
      in_tag = false;
    } else if (!in_tag) {
      out.push_back(c);
    }
  }
  return out;
}

std::string decode_html_entities(std::string_view text) {
  std::string out(text);
  replace_all(out, "&nbsp;", " ");
  replace_all(out, "&amp;", "&");
  replace_all(out, "&lt;", "<");
  replace_all(out, "&gt;", ">");
  replace_all(out, "&quot;", "\"");
  replace_all(out, "&#39;", "'");
  return out;
}

// Copies word by word: `word_start` marks where the current word began, and `flush` appends it
// with one space before it unless it is the first. "  a \n b " thus gives "a b", without spaces at
// either end.
std::string collapse_whitespace(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  std::size_t word_start = 0;
  bool in_word = false;
  auto flush = [&](std::size_t end) {
    if (!out.empty()) out.push_back(' ');
    out.append(text.substr(word_start, end - word_start));
  };
  while (i < text.size()) {
    const std::size_t at = i;
    const char32_t c = next_scalar(text, i);
    if (types::is_unicode_white_space(c)) {
      if (in_word) flush(at);
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      word_start = at;
    }
  }
  // A word that reaches the end has no white space after it to trigger its flush.
  if (in_word) flush(text.size());
  return out;
}

std::string summarize_html_error_page(std::uint16_t status, std::string_view content_type,
                                      std::string_view text) {
  const std::string_view trimmed = types::trim_white_space(text);
  if (trimmed.empty()) return status_error(status);
  // Offsets found in `lower` are applied to `trimmed` below, so the lower-casing must keep every
  // byte in its place.
  const std::string lower = types::ascii_lowercase(trimmed);
  // A search rather than a comparison, as the header may read "text/html; charset=utf-8". The
  // start of the body decides when the header doesn't.
  const bool html = types::ascii_lowercase(content_type).find("text/html") != std::string::npos ||
                    lower.starts_with("<!doctype html") || lower.starts_with("<html");
  if (!html) {
    // Tags go before entities are decoded; in the other order "&lt;id&gt;" would turn into a tag
    // and vanish.
    const std::string plain = collapse_whitespace(decode_html_entities(strip_html_tags(trimmed)));
    if (plain.empty()) return status_error(status);
    bool cut = false;
    std::string shown(take_scalars(plain, kPlainTextLimit, cut));
    if (cut) shown += "...";
    return status_error(status) + ": " + shown;
  }

  std::string message;
  std::string title;
  const auto open = lower.find("<title>");
  // Without an opening tag `close` becomes npos too, which skips the title. 7 is the length of
  // "<title>": in "<title>Oops</title>" the closing tag is at 11, so the title is the 4 bytes from
  // 7.
  const auto close = open == std::string::npos ? open : lower.find("</title>", open + 7);
  if (close != std::string::npos) {
    title = collapse_whitespace(decode_html_entities(trimmed.substr(open + 7, close - open - 7)));
  }
  if (title.empty()) {
    message = status_error(status) + ": HTML error response";
  } else if (auto bar = title.find('|'); bar != std::string::npos) {
    const auto left = types::trim_white_space(std::string_view(title).substr(0, bar));
    const auto right = types::trim_white_space(std::string_view(title).substr(bar + 1));
    // The two sides swap places: "shop.test | 502: Bad gateway" becomes "Cloudflare 502: Bad
    // gateway (shop.test)".
    message = "Cloudflare " + std::string(right) + " (" + std::string(left) + ")";
  } else {
    message = status_error(status) + ": " + title;
  }

  // The id may sit in a tag of its own, so the label is searched with the tags gone: "Cloudflare
  // Ray ID: <b>8a1b</b>" leaves "8a1b" as the first run after it.
  const std::string stripped = strip_html_tags(trimmed);
  constexpr std::string_view kRayLabel = "Cloudflare Ray ID:";
  if (auto at = stripped.find(kRayLabel); at != std::string::npos) {
    std::string_view rest = std::string_view(stripped).substr(at + kRayLabel.size());
    // The first run of non-white-space characters.
    std::size_t i = 0;
    std::size_t start = std::string_view::npos;
    std::size_t end = rest.size();
    while (i < rest.size()) {
      const std::size_t here = i;
      const bool space = types::is_unicode_white_space(next_scalar(rest, i));
      if (start == std::string_view::npos) {
        if (!space) start = here;
      } else if (space) {
        end = here;
        break;
      }
    }
    if (start != std::string_view::npos) {
      // Trims punctuation stuck to the id, so "8a1b." is shown as "8a1b"; a run without any letter
      // or digit adds nothing.
      std::string_view run = rest.substr(start, end - start);
      while (!run.empty() && !is_ascii_alnum(run.front())) run.remove_prefix(1);
      while (!run.empty() && !is_ascii_alnum(run.back())) run.remove_suffix(1);
      if (!run.empty()) message += "; ray_id=" + std::string(run);
    }
  }
  return message;
}

ClientError map_error_response(HttpResponse&& response) {
  const std::uint16_t status = response.status;
  std::string content_type;
  if (auto ct = visible_header(response.headers, "content-type")) content_type = *ct;
  const auto retry_after = parse_rate_limit_headers(response.headers);

  nlohmann::json value;  // null when the body is no JSON at all
  if (auto parsed = types::parse_json(response.body)) value = std::move(parsed).value();
  // A body that is the JSON literal null takes the text path as well and reads "HTTP 500 error:
  // null" for a 500.
  std::string message =
      value.is_null()
          ? summarize_html_error_page(status, content_type, types::utf8_lossy(response.body))
          : extract_error_body_message(value, status);

  // Has to stay above the branches below, which move `message` away.
  if (types::is_nonblocking_parser_error_text(message)) {
    spdlog::warn(
        "API returned non-blocking ParserError; preserving for logs while sanitizing "
        "client-facing error status={} error={}",
        status, message);
  }

  // The wait is raised to zero before the cast, since -1 as an unsigned number would be a wait of
  // 18446744073709551615 seconds.
  if (status == 429) {
    ClientError::RateLimited e{std::move(message), std::nullopt};
    // A negative wait means "now"; the service is not expected to send one.
    if (retry_after)
      e.retry_after = static_cast<std::uint64_t>(std::max<std::int64_t>(0, *retry_after));
    return e;
  }
  if (status == 402) {
    ClientError::InsufficientCredits e{message + "\n\n" + std::string(kInsufficientCreditsAdvice),
                                       std::nullopt, std::nullopt};
    // The counts are extras, each read on its own: without error.details, or for a body that is no
    // JSON, the error still goes out with its message and advice.
    if (value.is_object()) {
      auto error = value.find("error");
      if (error != value.end() && error->is_object()) {
        auto details = error->find("details");
        if (details != error->end() && details->is_object()) {
          e.required = credit_count(*details, "required");
          e.available = credit_count(*details, "available");
        }
      }
    }
    return e;
  }
  return ClientError::Http{status, std::move(message), code_of_status(status), std::nullopt};
}

}  // namespace qx::client
