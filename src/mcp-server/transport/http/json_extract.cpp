/*
 * Turns the body or the query of a request into JSON, a typed record or a map of fields, or else
 * into the finished plain-text response that turns the request down. A body passes the content
 * type check, then the over-limit flag, then the parser, so a request with several faults is
 * answered for the earliest. A query takes its own path: cut at "&", cut at "=", and only then
 * unescaped. Nothing is kept between calls.
 */
#include "mcp-server/transport/http/json_extract.hpp"

#include <algorithm>

#include "mcp-types/json/json_reader.hpp"

namespace qx::server::http {

namespace {

// Changes ASCII letters alone, by arithmetic, so the result does not depend on the locale and
// other bytes pass as they are.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

HttpResponse json_body_refusal(int status, std::string text) {
  return HttpResponse::text(status, std::move(text));
}

}  // namespace

bool is_json_content_type(const HttpRequest& request) {
  const auto value = request.header("content-type");
  if (!value) return false;
  // The whole value is looked at here, parameters included, so a control byte after the ";"
  // refuses it too; a tab is let through.
  for (char c : *value) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u >= 0x7f) return false;
  }
  // type "/" subtype, each a token, then optional parameters after ";".
  std::string_view media = *value;
  const auto semi = media.find(';');
  if (semi != std::string_view::npos) media = media.substr(0, semi);
  while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.remove_suffix(1);
  while (!media.empty() && (media.front() == ' ' || media.front() == '\t')) media.remove_prefix(1);
  const auto slash = media.find('/');
  // "json", "/json" and "application/" all end here; past this line both parts have at least one
  // character.
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == media.size()) return false;
  const std::string_view type = media.substr(0, slash);
  const std::string_view subtype = media.substr(slash + 1);
  for (char c : type) {
    if (!is_token_char(c)) return false;
  }
  for (char c : subtype) {
    if (!is_token_char(c)) return false;
  }
  if (lower(type) != "application") return false;
  const std::string sub = lower(subtype);
  // The size test asks for something before the suffix: "problem+json" passes, while a bare
  // "+json" does not.
  return sub == "json" || (sub.size() > 5 && sub.ends_with("+json"));
}

HttpResponse content_type_refusal() {
  return json_body_refusal(415, "Expected request with `Content-Type: application/json`");
}

HttpResponse body_limit_response() {
  return json_body_refusal(413, "Failed to buffer the request body: length limit exceeded");
}

HttpResponse json_decode_rejection(std::string_view detail) {
  return json_body_refusal(
      422, "Failed to deserialize the JSON body into the target type: " + std::string(detail));
}

HttpResponse query_rejection(std::string_view detail) {
  return json_body_refusal(400, "Failed to deserialize query string: " + std::string(detail));
}

Result<nlohmann::json, HttpResponse> extract_json_body(const HttpRequest& request,
                                                       types::RepeatedNames* repeated) {
  if (!is_json_content_type(request)) {
    return err(content_type_refusal());
  }
  // Comes before the parser, so an oversized body is answered with 413 whether or not its text is
  // JSON.
  if (request.body_over_limit) return err(body_limit_response());
  auto parsed = types::parse_json(request.body, nullptr, repeated);
  if (!parsed) {
    return err(json_body_refusal(
        400, "Failed to parse the request body as JSON: " + parsed.error().to_string()));
  }
  return std::move(parsed).value();
}

Result<types::JsonRpcRequest, HttpResponse> extract_json_rpc_body(const HttpRequest& request,
                                                                  types::RepeatedNames* repeated) {
  // Both readers get the same body text; the second runs only when the first gives none, and its
  // failure is what becomes the 422.
  return extract_record_body<types::JsonRpcRequest>(
      request, repeated,
      [](std::string_view text, types::RepeatedNames* noted) {
        return types::read_plain_json_rpc_request(text, noted);
      },
      [](std::string_view text) { return types::decode_json_rpc_request(text); });
}

namespace {

// Gives -1 for a character that is no hex digit, which the decoder tests before it does arithmetic
// with the value.
int query_hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string query_form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      // One pass, and decoded output is not read again: "%2B" gives 2 * 16 + 11 = 43, a plus sign
      // that stays a plus, and "%252B" gives the text "%2B". A "%4" at the end fails the length
      // test and is copied.
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && query_hex_digit(text[i + 1]) >= 0 &&
               query_hex_digit(text[i + 2]) >= 0) {
      out += static_cast<char>(query_hex_digit(text[i + 1]) * 16 + query_hex_digit(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

Result<QueryFields, HttpResponse> extract_query(const HttpRequest& request,
                                                std::initializer_list<std::string_view> keys) {
  QueryFields fields;
  std::string_view rest = request.query;
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    // With no "&" left, amp is npos and substr takes all that remains; rest then becomes empty and
    // ends the loop.
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    // Cut before decoding, so an escaped "&" or "=" stays part of its key or value. The key is
    // decoded before the comparison: "%61=1" counts as "a". Only the first "=" divides, so "a=b=c"
    // has the value "b=c".
    std::string key = query_form_decode(pair.substr(0, eq));
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) continue;
    std::string value =
        eq == std::string_view::npos ? std::string() : query_form_decode(pair.substr(eq + 1));
    // Two equal values are refused as well. Keys that were not asked for never get this far, so
    // they may repeat.
    if (fields.contains(key)) return err(query_rejection("duplicate field `" + key + "`"));
    fields.emplace(std::move(key), std::move(value));
  }
  return fields;
}

}  // namespace qx::server::http
