// What the tool families' input and record tests ask of a decoder: the text
// it refuses arguments with, positional arguments padded to a length, and a
// reply with one member changed at a JSON pointer.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mcp-types/client_error.hpp"
#include "mcp-types/json/json_reader.hpp"

namespace qx::testing {

// A tool input's decoder refuses with a validation error: its text. Any
// other client error reads as a line saying so, which the failing
// expectation then shows.
inline std::string refusal_text(const types::ClientError& error) {
  const auto* validation = error.get<types::ClientError::Validation>();
  return validation != nullptr ? validation->text : "not a validation error";
}

// The record reader's refusal: its message, without the position a refusal
// of a text also carries.
inline std::string refusal_text(const types::DecodeError& error) { return error.message; }

inline std::string refusal_text(const std::string& error) { return error; }

// "decoded" when the decoder took the arguments, else its refusal's text.
template <class Decoded>
std::string decode_failure(const Decoded& decoded) {
  return decoded ? std::string("decoded") : refusal_text(decoded.error());
}

// decode_failure of one decoder, called with the arguments alone.
template <class Decode>
auto decode_failure_of(Decode decode) {
  return
      [decode](nlohmann::json arguments) { return decode_failure(decode(std::move(arguments))); };
}

// Arguments in positional form: `leading`, then nulls up to `length`
// elements.
inline nlohmann::json positional(std::size_t length, std::vector<nlohmann::json> leading) {
  nlohmann::json out = nlohmann::json::array();
  for (auto& element : leading) out.push_back(std::move(element));
  while (out.size() < length) out.push_back(nullptr);
  return out;
}

// `base` with the member at `pointer` set to `value`, or removed when
// `value` is none.
inline nlohmann::json with_member(nlohmann::json base, const std::string& pointer,
                                  const std::optional<nlohmann::json>& value) {
  const nlohmann::json::json_pointer at(pointer);
  if (value) {
    base[at] = *value;
  } else {
    base[at.parent_pointer()].erase(at.back());
  }
  return base;
}

}  // namespace qx::testing
