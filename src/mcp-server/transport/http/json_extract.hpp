// The refusals that come before a handler reads a JSON body or a query, in
// their order (content type, body limit, syntax; the record's own decoding
// is the caller's), with the plain-text reasons clients have seen all along.
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "mcp-server/transport/http/message.hpp"
#include "mcp-types/json/json_reader.hpp"
#include "mcp-types/protocol/protocol.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::http {

// application/json, or application/<subtype>+json, parameters allowed.
bool is_json_content_type(const HttpRequest& request);

// 415, 413 or 400 when the body cannot be read as JSON; else its value,
// which keeps the last of a name an object gives twice; such names go to
// `repeated` when one is given.
Result<nlohmann::json, HttpResponse> extract_json_body(const HttpRequest& request,
                                                       types::RepeatedNames* repeated = nullptr);

// One JSON-RPC request from the body, with the refusals and names repeated
// in it that extract_json_body and then decode_json_rpc_request of the body
// would give (422 for a body that is JSON but no request), the body read
// once when it is a plain request.
Result<types::JsonRpcRequest, HttpResponse> extract_json_rpc_body(
    const HttpRequest& request, types::RepeatedNames* repeated = nullptr);

// 415 "Expected request with `Content-Type: application/json`".
HttpResponse content_type_refusal();
// 413 "Failed to buffer the request body: length limit exceeded".
HttpResponse body_limit_response();
// 422 "Failed to deserialize the JSON body into the target type: {detail}".
HttpResponse json_decode_rejection(std::string_view detail);
// 400 "Failed to deserialize query string: {detail}".
HttpResponse query_rejection(std::string_view detail);

// A record of type T from the body: read once by `one_pass`, which gives
// none for any body it cannot answer as both readings would, else read as
// JSON (extract_json_body's refusals and repeated names) and then by
// `decode` of the body's text (422 where it fails).
template <typename T, typename OnePass, typename Decode>
Result<T, HttpResponse> extract_record_body(const HttpRequest& request,
                                            types::RepeatedNames* repeated, OnePass one_pass,
                                            Decode decode) {
  if (!is_json_content_type(request)) return err(content_type_refusal());
  if (request.body_over_limit) return err(body_limit_response());
  // Names the one pass noted before it gave up are the two readings' to
  // note again, so it notes them apart.
  types::RepeatedNames noted;
  if (repeated != nullptr) noted.keep = repeated->keep;
  if (auto plain = one_pass(request.body, repeated != nullptr ? &noted : nullptr)) {
    if (repeated != nullptr) *repeated = std::move(noted);
    return std::move(*plain);
  }
  auto body = extract_json_body(request, repeated);
  if (!body) return err(std::move(body).error());
  auto decoded = decode(request.body);
  if (!decoded) return err(json_decode_rejection(decoded.error().to_string()));
  return std::move(decoded).value();
}

// The values of `keys` in the form-encoded query ("+" is a space, "%XX" a
// byte; a malformed escape stays as written); other keys are ignored. A key
// given twice is refused with 400.
using QueryFields = std::map<std::string, std::string, std::less<>>;
Result<QueryFields, HttpResponse> extract_query(const HttpRequest& request,
                                                std::initializer_list<std::string_view> keys);

}  // namespace qx::server::http
