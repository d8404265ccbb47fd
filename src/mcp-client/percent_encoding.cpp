/*
 * Encodes text byte by byte for use in a path or query, decodes it again, and joins the pieces
 * into a request path. One appending encoder does the work behind the returning overload, the
 * segment check and the query parameters, so they agree on which bytes stay.
 */
#include "mcp-client/percent_encoding.hpp"

#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {

namespace {

// Spelled-out ASCII ranges keep the answer independent of the locale; bytes from 0x80 up match
// none of them.
bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

void percent_encode_component(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // At most three bytes per input byte: the buffer never grows while encoding.
  out.reserve(out.size() + 3 * text.size());
  for (const unsigned char c : text) {
    if (is_unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // The unsigned byte keeps both indexes within 0 to 15: "/" is 0x2F, so 2 and 15 give "%2F".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
}

std::string percent_encode_component(std::string_view text) {
  std::string out;
  percent_encode_component(out, text);
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The index i + 2 must exist, as it holds the second digit.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = types::hex_digit_value(text[i + 1]);
      const int low = types::hex_digit_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        // Skips both digits, so decoded output is not decoded again: "%2541" becomes "%41".
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::optional<std::string> encode_path_segment(std::string_view value) {
  // Dots are unreserved, so encoding alone would let "." and ".." through unchanged.
  if (value.empty() || value == "." || value == "..") return std::nullopt;
  return percent_encode_component(value);
}

void push_encoded_param(std::vector<std::string>& params, std::string_view name,
                        const std::optional<std::string>& value) {
  if (!value) return;
  std::string param(name);
  param += '=';
  percent_encode_component(param, *value);
  params.push_back(std::move(param));
}

std::string path_with_query(std::string_view path, std::span<const std::string> params) {
  std::string out(path);
  for (std::size_t i = 0; i < params.size(); ++i) {
    out += i == 0 ? '?' : '&';
    out += params[i];
  }
  return out;
}

}  // namespace qx::client
