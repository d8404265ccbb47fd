// Success bodies of the cloud API into the record a call asks for. A JSON
// content type takes the value road (parse, unwrap `data`, decode from the
// value); anything else the text road (decode straight from the text). An
// empty body decodes as {} and, failing that, as null.
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "mcp-client/http.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/json/json_reader.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

// What a tool keeps of each list of a service reply that can run far
// longer than anything the tool shows (memory hits, recalled items, search
// hits, context items): lists of at most this many elements come through
// whole, the elements after them go to the call's ListBound.
inline constexpr std::size_t REPLY_LIST_KEEP = 10000;

struct SuccessBody {
  enum class Road { Empty, Value, Text };
  Road road = Road::Empty;
  types::JsonValue value;  // the unwrapped value on the value road
  std::string text;        // the lossy UTF-8 text on the text road
};

// Chooses the road and does what precedes the record decoder. The body is
// let go of once it is parsed (value road) or taken over (text road). On
// the value road the lists keep what `bound` lets them; the text road
// leaves that to the record decoder.
Result<SuccessBody, types::ClientError> prepare_success_body(HttpResponse&& response,
                                                             types::ListBound* bound = nullptr);

// {"data": x} gives x (null included); any other value comes back as it is.
nlohmann::json unwrap_data_envelope(nlohmann::json&& value);

types::ClientError invalid_json_response_error(const types::DecodeError& error);
types::ClientError serialization_error(types::DecodeError error);

types::JsonValue empty_json_object();
types::JsonValue json_null();

// The copy for the plain JSON value: an empty body gives {}.
Result<types::JsonValue, types::ClientError> decode_json_value_response(
    HttpResponse&& response, types::ListBound* bound = nullptr);

// An empty success body reads as {} when the record takes it, else as null.
template <class T>
Result<T, types::ClientError> decode_empty_success() {
  namespace json = types::json;
  types::JsonValue empty = empty_json_object();
  if (auto decoded = json::from_value<T>(std::move(empty.get()))) return std::move(decoded).value();
  types::JsonValue null = json_null();
  auto decoded = json::from_value<T>(std::move(null.get()));
  if (!decoded) return qx::err(serialization_error(std::move(decoded).error()));
  return std::move(decoded).value();
}

// The copy for a record of the JSON layer.
template <class T>
Result<T, types::ClientError> decode_record_response(HttpResponse&& response,
                                                     types::ListBound* bound = nullptr) {
  namespace json = types::json;
  auto body = prepare_success_body(std::move(response), bound);
  if (!body) return qx::err(std::move(body).error());
  switch (body->road) {
    case SuccessBody::Road::Value: {
      auto decoded = json::from_value<T>(std::move(body->value.get()));
      if (!decoded) return qx::err(serialization_error(std::move(decoded).error()));
      return std::move(decoded).value();
    }
    case SuccessBody::Road::Text: {
      auto decoded = json::from_text<T>(body->text, bound);
      if (!decoded) return qx::err(serialization_error(std::move(decoded).error()));
      return std::move(decoded).value();
    }
    case SuccessBody::Road::Empty:
      break;
  }
  return decode_empty_success<T>();
}

// The body of a reply that decode_record_response would parse as JSON and
// decode from the value, when that value would be the body's own (it holds
// no `data` envelope to unwrap); none otherwise.
std::optional<std::string_view> record_text_of(const HttpResponse& response);

// The body of a reply that decode_record_response would parse as JSON when
// it is an object that may hold a `data` envelope; none otherwise.
std::optional<std::string_view> enveloped_record_text_of(const HttpResponse& response);

// An object's `data` member as the record it holds, its other members read
// through: what the value road decodes once unwrap_data_envelope took the
// envelope off.
template <class T>
struct DataEnvelope {
  T data;
};

template <class T>
const types::json::Record& describe(const DataEnvelope<T>*) {
  static constexpr types::json::Field fields[] = {
      types::json::field<&DataEnvelope<T>::data>("data"),
  };
  static constexpr types::json::Record record{"DataEnvelope", fields};
  return record;
}

// The same record or error as decode_record_response, without a parsed value
// in between when the body allows: read straight from the text as the value
// road would read it, the record inside a `data` envelope too (a write's
// answer echoing a large text, say), and only a failure goes that road for
// its error.
template <class T>
Result<T, types::ClientError> decode_record_text_first(HttpResponse&& response) {
  namespace json = types::json;
  if (const auto text = record_text_of(response)) {
    if (auto decoded = json::from_text_as_parsed<T>(*text)) return std::move(decoded).value();
  } else if (const auto enveloped = enveloped_record_text_of(response)) {
    if (auto decoded = json::from_text_as_parsed<DataEnvelope<T>>(*enveloped)) {
      return std::move(decoded->data);
    }
  }
  return decode_record_response<T>(std::move(response));
}

template <class T>
Result<T, types::ClientError> decode_json_response(HttpResponse&& response,
                                                   types::ListBound* bound = nullptr) {
  if constexpr (std::is_same_v<T, types::JsonValue>) {
    return decode_json_value_response(std::move(response), bound);
  } else {
    // Lists cut to a bound are cut while the value is built.
    if (bound == nullptr) return decode_record_text_first<T>(std::move(response));
    return decode_record_response<T>(std::move(response), bound);
  }
}

}  // namespace qx::client
