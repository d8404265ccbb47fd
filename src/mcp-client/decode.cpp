#include "mcp-client/decode.hpp"

#include <nlohmann/json.hpp>

#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {

using types::ClientError;

namespace {

bool visible_ascii(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 32 || c > 126)) return false;
  }
  return true;
}

bool only_json_white_space(std::string_view body) {
  return body.find_first_not_of(" \t\n\f\r") == std::string_view::npos;
}

bool json_content_type(const HttpResponse& response) {
  std::string_view content_type;
  if (auto ct = find_header(response.headers, "content-type"); ct && visible_ascii(*ct)) {
    content_type = *ct;
  }
  return content_type.find("application/json") != std::string_view::npos;
}

// The body prepare_success_body parses as JSON: a success with a JSON
// content type and more than white space.
bool parsed_as_json(const HttpResponse& response) {
  return response.status != 204 && json_content_type(response) &&
         !only_json_white_space(response.body);
}

// Whether the body is an object with a member named "data", the envelope
// unwrap_data_envelope takes off; a body it cannot tell about counts as one.
bool may_hold_data_envelope(std::string_view body) {
  // Unescaped, "data" is only ever that very string in the text; spelled
  // with escapes, its letters need a \u one.
  if (body.find("\"data\"") == std::string_view::npos &&
      body.find("\\u") == std::string_view::npos) {
    return false;
  }
  types::JsonReader probe(body);
  if (probe.peek_ws() != '{') return false;
  probe.eat();
  for (bool first = true;; first = false) {
    int c = probe.peek_ws();
    if (c == '}') return false;
    if (!first) {
      if (c != ',') return true;
      probe.eat();
      c = probe.peek_ws();
    }
    if (c != '"') return true;
    probe.eat();
    std::string_view key;
    if (!probe.string(key)) return true;
    if (key == "data") return true;
    if (probe.peek_ws() != ':') return true;
    probe.eat();
    if (!probe.skip_value()) return true;
  }
}

}  // namespace

std::optional<std::string_view> record_text_of(const HttpResponse& response) {
  if (!parsed_as_json(response) || may_hold_data_envelope(response.body)) return std::nullopt;
  return std::string_view(response.body);
}

std::optional<std::string_view> enveloped_record_text_of(const HttpResponse& response) {
  // Only an object: a record's array form read as the envelope would take
  // its one element for the record, where the value road reads the array.
  if (!parsed_as_json(response) || types::JsonReader(response.body).peek_ws() != '{' ||
      !may_hold_data_envelope(response.body)) {
    return std::nullopt;
  }
  return std::string_view(response.body);
}

nlohmann::json unwrap_data_envelope(nlohmann::json&& value) {
  if (value.is_object()) {
    auto it = value.find("data");
    if (it != value.end()) return std::move(*it);
  }
  return std::move(value);
}

ClientError invalid_json_response_error(const types::DecodeError& error) {
  return ClientError::Serialization{"invalid JSON response: " + error.to_string(), {}, {}};
}

ClientError serialization_error(types::DecodeError error) {
  ClientError::Serialization out{std::move(error.message), {}, {}};
  if (error.line != 0) {
    out.line = error.line;
    out.column = error.column;
  }
  return out;
}

types::JsonValue empty_json_object() { return types::JsonValue(nlohmann::json::object()); }
types::JsonValue json_null() { return types::JsonValue(nlohmann::json()); }

Result<types::JsonValue, ClientError> decode_json_value_response(HttpResponse&& response,
                                                                 types::ListBound* bound) {
  auto body = prepare_success_body(std::move(response), bound);
  if (!body) return qx::err(std::move(body).error());
  switch (body->road) {
    case SuccessBody::Road::Value:
      return std::move(body->value);
    case SuccessBody::Road::Text: {
      auto parsed = types::parse_json(body->text, bound);
      if (!parsed) return qx::err(serialization_error(std::move(parsed).error()));
      return types::JsonValue(std::move(parsed).value());
    }
    case SuccessBody::Road::Empty:
      break;
  }
  return empty_json_object();
}

Result<SuccessBody, ClientError> prepare_success_body(HttpResponse&& response,
                                                     types::ListBound* bound) {
  SuccessBody out;
  if (bound != nullptr) bound->text_bytes += response.body.size();
  if (response.status == 204) return out;
  if (json_content_type(response)) {
    if (only_json_white_space(response.body)) return out;
    auto parsed = types::parse_json(response.body, bound);
    // The text is not needed past here; the parsed value is all that stays.
    std::string().swap(response.body);
    if (!parsed) return qx::err(invalid_json_response_error(parsed.error()));
    out.road = SuccessBody::Road::Value;
    out.value = types::JsonValue(unwrap_data_envelope(std::move(parsed).value()));
    return out;
  }
  // Well-formed text is taken over as it is rather than copied.
  std::string text = types::valid_utf8(response.body) ? std::move(response.body)
                                                      : types::utf8_lossy(response.body);
  std::string().swap(response.body);
  if (types::trim_white_space(text).empty()) return out;
  out.road = SuccessBody::Road::Text;
  out.text = std::move(text);
  return out;
}

}  // namespace qx::client
