// The encodings a text passes through on its way into a file, a request
// or a log (base64, percent and form encoding, JSON strings, HTML
// character references, quoted-printable, UTF-16), each written as the
// common tools write it, and read back leniently: a decoder takes a whole
// text, prose and marks included, and decodes whatever in it is encoded,
// so that what a scanner left of a key shows whatever stands around it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/digest/digest.hpp"
#include "mcp-types/json/json_writer.hpp"

namespace qx::testing {

inline constexpr std::string_view kUpperHex = "0123456789ABCDEF";

inline bool ascii_alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline std::string utf8_of(std::uint32_t point) {
  std::string out;
  if (point < 0x80) {
    out += static_cast<char>(point);
  } else if (point < 0x800) {
    out += static_cast<char>(0xc0 | (point >> 6));
    out += static_cast<char>(0x80 | (point & 0x3f));
  } else if (point < 0x10000) {
    out += static_cast<char>(0xe0 | (point >> 12));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (point & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (point >> 18));
    out += static_cast<char>(0x80 | ((point >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (point & 0x3f));
  }
  return out;
}

// Base64 in lines of `width` joined by "\n", with no line end after the
// last, as a tool prints it into a value.
inline std::string base64_lines(std::string_view bytes, std::size_t width) {
  const std::string text = qx::types::base64_standard(bytes);
  std::string out;
  for (std::size_t at = 0; at < text.size(); at += width) {
    if (at != 0) out += '\n';
    out += text.substr(at, width);
  }
  return out;
}

// Every byte but an ASCII letter, a digit and those in `keep` as "%XX".
inline std::string percent_escaped(std::string_view text, std::string_view keep = "") {
  std::string out;
  for (const char c : text) {
    if (ascii_alnum(c) || keep.find(c) != std::string_view::npos) {
      out += c;
    } else {
      const auto b = static_cast<unsigned char>(c);
      out += '%';
      out += kUpperHex[b >> 4];
      out += kUpperHex[b & 15];
    }
  }
  return out;
}

// As JavaScript's encodeURIComponent writes a value.
inline std::string uri_component_escaped(std::string_view text) {
  return percent_escaped(text, "-_.!~*'()");
}

// application/x-www-form-urlencoded as a browser writes a form's field:
// a space as "+", "*-._" kept, every other byte "%XX".
inline std::string form_escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == ' ') {
      out += '+';
    } else {
      out += percent_escaped(std::string_view(&c, 1), "*-._");
    }
  }
  return out;
}

// `text` as a JSON string literal, quotes included, as the program's own
// writer writes it; `slashes` writes "/" as "\/", as PHP's json_encode
// does by default.
inline std::string json_quoted(std::string_view text, bool slashes = false) {
  std::string literal;
  qx::types::json::write_string(literal, text);
  if (!slashes) return literal;
  std::string out;
  for (const char c : literal) {
    if (c == '/') out += '\\';
    out += c;
  }
  return out;
}

// A JSON string as the writers that escape every control character write
// it: a line break as "\u000a" (in `capitals`, "\u000A", with '/' as
// "\/" too).
inline std::string json_quoted_as_points(std::string_view text, bool capitals = false) {
  static constexpr char kLower[] = "0123456789abcdef";
  static constexpr char kUpper[] = "0123456789ABCDEF";
  const char* digits = capitals ? kUpper : kLower;
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      out += "\\u00";
      out += digits[u >> 4];
      out += digits[u & 15];
    } else if (c == '/' && capitals) {
      out += "\\/";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// A JSON string as the writers that keep to ASCII write it (Python's
// json.dumps by default): the short escapes where JSON has one, other
// control characters as "\u00XX", and every code point past ASCII as
// "\uXXXX", one above 0xFFFF as its UTF-16 pair. `html_safe`: as the
// writers that also escape what HTML and a script's text give a meaning
// to do by default ('&', '<', '>', '\'', '+', '`' and '"' as "\u0026" and
// the like, in capitals). `text` is UTF-8.
inline std::string json_quoted_in_ascii(std::string_view text, bool html_safe = false) {
  const char* digits = html_safe ? "0123456789ABCDEF" : "0123456789abcdef";
  const auto unit = [&](std::string& out, std::uint32_t u) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += digits[(u >> shift) & 15];
  };
  const auto html = [&](unsigned char c) {
    return html_safe &&
           std::string_view("&<>'+`\"").find(static_cast<char>(c)) != std::string_view::npos;
  };
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (html(c)) {
      unit(out, c);
      ++i;
      continue;
    }
    if (c < 0x80) {
      // A run of ASCII as the program's own writer writes it.
      std::size_t end = i;
      while (end < text.size() && static_cast<unsigned char>(text[end]) < 0x80 &&
             !html(static_cast<unsigned char>(text[end]))) {
        ++end;
      }
      const std::string quoted = json_quoted(text.substr(i, end - i));
      out.append(quoted, 1, quoted.size() - 2);
      i = end;
      continue;
    }
    const std::size_t n = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
    std::uint32_t cp = c & (n == 4 ? 0x07u : n == 3 ? 0x0fu : 0x1fu);
    for (std::size_t k = 1; k < n && i + k < text.size(); ++k) {
      cp = cp << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3fu);
    }
    i += n;
    if (cp >= 0x10000) {
      unit(out, 0xd800 + ((cp - 0x10000) >> 10));
      unit(out, 0xdc00 + ((cp - 0x10000) & 0x3ff));
    } else {
      unit(out, cp);
    }
  }
  return out + "\"";
}

// Character references for every ASCII mark, as the strict HTML encoders
// write them: "&#45;" for "-", "&#x2F;" for "/", "&NewLine;" for a line
// break; letters, digits, spaces and non-ASCII bytes as they are.
inline std::string html_escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (ascii_alnum(c) || c == ' ' || b >= 0x80) {
      out += c;
    } else if (c == '\n') {
      out += "&NewLine;";
    } else if (c == '/') {
      out += "&#x2F;";
    } else {
      out += "&#" + std::to_string(b) + ";";
    }
  }
  return out;
}

// Quoted-printable as a mail client writes a body: "=" as "=3D", bytes
// outside printable ASCII as "=XX", a space or tab before a line's end
// escaped, hard line breaks kept, and a soft break "=\n" before a line
// would pass 76 characters.
inline std::string quoted_printable(std::string_view text) {
  std::string out;
  std::size_t line = 0;
  const auto put = [&](std::string_view fragment) {
    if (line + fragment.size() > 75) {
      out += "=\n";
      line = 0;
    }
    out += fragment;
    line += fragment.size();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      out += '\n';
      line = 0;
      continue;
    }
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += "\r\n";
      line = 0;
      ++i;
      continue;
    }
    const bool line_end = i + 1 == text.size() || text[i + 1] == '\n' || text[i + 1] == '\r';
    const auto b = static_cast<unsigned char>(c);
    if (((c == ' ' || c == '\t') && !line_end) || (b >= 33 && b <= 126 && c != '=')) {
      put(std::string_view(&c, 1));
    } else {
      const char escape[3] = {'=', kUpperHex[b >> 4], kUpperHex[b & 15]};
      put(std::string_view(escape, 3));
    }
  }
  return out;
}

// The code points of UTF-8 `text`.
inline std::vector<std::uint32_t> code_points_of(std::string_view text) {
  std::vector<std::uint32_t> points;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const std::size_t length = b < 0x80 ? 1 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
    std::uint32_t point = length == 1   ? b
                          : length == 2 ? (b & 0x1fu)
                          : length == 3 ? (b & 0x0fu)
                                        : (b & 0x07u);
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
      point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3fu);
    }
    i += length;
    points.push_back(point);
  }
  return points;
}

// UTF-8 `text` as UTF-16, little-endian or big, after its byte-order mark
// when `bom`.
inline std::string utf16_of(std::string_view text, bool little_endian, bool bom = true) {
  std::string out;
  const auto unit = [&](std::uint32_t u) {
    const char high = static_cast<char>(u >> 8);
    const char low = static_cast<char>(u & 0xff);
    out += little_endian ? low : high;
    out += little_endian ? high : low;
  };
  if (bom) unit(0xfeff);
  for (const std::uint32_t point : code_points_of(text)) {
    if (point >= 0x10000) {
      unit(0xd800 + ((point - 0x10000) >> 10));
      unit(0xdc00 + ((point - 0x10000) & 0x3ff));
    } else {
      unit(point);
    }
  }
  return out;
}

// UTF-8 `text` as UTF-32 (Python's encode('utf-32')), likewise.
inline std::string utf32_of(std::string_view text, bool little_endian, bool bom = true) {
  std::string out;
  const auto unit = [&](std::uint32_t u) {
    for (int k = 0; k < 4; ++k) {
      out += static_cast<char>(u >> (little_endian ? 8 * k : 24 - 8 * k));
    }
  };
  if (bom) unit(0xfeff);
  for (const std::uint32_t point : code_points_of(text)) unit(point);
  return out;
}

// ---------------------------------------------------------------------------
// Lenient decoders: each reads a whole text and decodes what in it is
// encoded, leaving every other byte as it is.

inline int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

// Hands `each` every run of base64 (or base64url) characters of 8 or more
// in `text`, its line breaks dropped.
template <class Each>
void for_each_base64_run(std::string_view text, Each each) {
  for (std::size_t i = 0; i < text.size();) {
    if (base64_value(text[i]) < 0) {
      ++i;
      continue;
    }
    std::string run;
    while (i < text.size() && (base64_value(text[i]) >= 0 || text[i] == '\n' || text[i] == '\r')) {
      if (base64_value(text[i]) >= 0) run += text[i];
      ++i;
    }
    if (run.size() >= 8) each(run);
  }
}

// Each run of base64 in `text` decoded from each of its first four
// characters, so that a part of an encoded text decodes wherever it was
// cut: the decodings one a line.
inline std::string lenient_base64_decoded(std::string_view text) {
  std::string out;
  for_each_base64_run(text, [&](const std::string& run) {
    for (std::size_t from = 0; from < 4; ++from) {
      unsigned acc = 0;
      int bits = 0;
      for (std::size_t k = from; k < run.size(); ++k) {
        acc = (acc << 6) | static_cast<unsigned>(base64_value(run[k]));
        bits += 6;
        if (bits >= 8) {
          bits -= 8;
          out += static_cast<char>((acc >> bits) & 0xff);
        }
      }
      out += '\n';
    }
  });
  return out;
}

inline std::string percent_unescaped(std::string_view text, bool plus_is_space = false) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else if (plus_is_space && text[i] == '+') {
      out += ' ';
    } else {
      out += text[i];
    }
  }
  return out;
}

inline std::string form_unescaped(std::string_view text) { return percent_unescaped(text, true); }

// Every JSON escape in `text`, inside a string or not.
inline std::string json_unescaped(std::string_view text) {
  std::string out;
  const auto unit_at = [&](std::size_t at) -> int {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    int value = 0;
    for (std::size_t k = at + 2; k < at + 6; ++k) {
      const int h = hex_value(text[k]);
      if (h < 0) return -1;
      value = value * 16 + h;
    }
    return value;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char e = text[i + 1];
    const std::string_view simple = "\"\\/bfnrt";
    const std::string_view meant = "\"\\/\b\f\n\r\t";
    if (const std::size_t k = simple.find(e); k != std::string_view::npos) {
      out += meant[k];
      ++i;
    } else if (const int unit = unit_at(i); unit >= 0) {
      std::uint32_t point = static_cast<std::uint32_t>(unit);
      i += 5;
      if (unit >= 0xd800 && unit < 0xdc00) {
        if (const int low = unit_at(i + 1); low >= 0xdc00 && low < 0xe000) {
          point = 0x10000 + ((point - 0xd800) << 10) + static_cast<std::uint32_t>(low - 0xdc00);
          i += 6;
        }
      }
      out += utf8_of(point);
    } else {
      out += text[i];
    }
  }
  return out;
}

// Numeric character references and the named ones these encoders write.
inline std::string html_unescaped(std::string_view text) {
  struct Named {
    std::string_view name;
    char meant;
  };
  constexpr Named kNamed[] = {{"&NewLine;", '\n'}, {"&Tab;", '\t'}, {"&amp;", '&'},  {"&lt;", '<'},
                              {"&gt;", '>'},       {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    bool done = false;
    for (const Named& n : kNamed) {
      if (text.substr(i).starts_with(n.name)) {
        out += n.meant;
        i += n.name.size() - 1;
        done = true;
        break;
      }
    }
    if (done) continue;
    if (i + 2 < text.size() && text[i + 1] == '#') {
      const bool hex = text[i + 2] == 'x' || text[i + 2] == 'X';
      std::size_t k = i + (hex ? 3 : 2);
      std::uint32_t point = 0;
      const std::size_t digits_at = k;
      while (k < text.size() && k - digits_at < 8 &&
             (hex ? hex_value(text[k]) >= 0 : (text[k] >= '0' && text[k] <= '9'))) {
        point = point * (hex ? 16 : 10) +
                static_cast<std::uint32_t>(hex ? hex_value(text[k]) : text[k] - '0');
        ++k;
      }
      if (k > digits_at && k < text.size() && text[k] == ';' && point < 0x110000) {
        out += utf8_of(point);
        i = k;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

inline std::string quoted_printable_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '=') {
      out += text[i];
    } else if (text.substr(i).starts_with("=\r\n")) {
      i += 2;
    } else if (text.substr(i).starts_with("=\n")) {
      i += 1;
    } else if (i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace qx::testing
