// The ways code and tools keep a key's bytes that key_wrappings.hpp's
// layers do not make: hex as arrays, byte lists and dumps, byte escapes
// and Unicode notations, base32 and the base85 family, uuencode, MIME
// encoded-words, base64url of a DER body, base64 seven deep, gzip under
// base64, UTF-16 without a byte-order mark; and the markup a key's lines
// stand in (a saved web page's code view, RTF paragraphs, Word runs, CSV
// cells, a Markdown table, log lines between), at growing lengths of what
// stands between them. Each encoding is written by the tool that writes it
// where Debian has one (xxd, hexdump, base32, basenc, uuencode, Python's
// base64 and email modules), else here, apart from the scanner's own
// decoders, so that a shared misreading cannot hide a key.
//
// Each encoding comes with a lenient decoder of its own: it reads a whole
// text, prose and marks included, and decodes whatever in it is so
// encoded, so that what a scanner left of a key shows however little of
// it is left. The table's rows are the real keys (real_keys.hpp) and their
// look-alikes under each encoding and each wrapper.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/digest/digest.hpp"
#include "support/compressed_files.hpp"
#include "support/key_wrappings.hpp"
#include "support/real_keys.hpp"
#include "support/text_encodings.hpp"

namespace qx::testing {

inline constexpr std::string_view kLowerHex = "0123456789abcdef";

inline std::string hex_of(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += kLowerHex[b >> 4];
    out += kLowerHex[b & 15];
  }
  return out;
}

// The tool's output on `bytes` kept in a file called `name`, as a person
// runs it on a key file (xxd -i and uuencode write the name in).
inline std::string tool_output_on_file(const std::string& command, std::string_view bytes,
                                       const std::string& name) {
  static const TempFolder folder("qx-tool-files");
  write_file(folder.path() / name, bytes);
  return tool_output("cd '" + folder.path().string() + "' && " + command + " " + name);
}

// Python 3's output on `bytes`, for the encoders only its library has.
inline std::string python_output(const std::string& program, std::string_view bytes) {
  return tool_output("python3 -c '" + program + "'", bytes);
}

// Each byte as `before` + its value in `base` (`width` digits, upper case
// when `upper`) + `after`, lines of `per_line` joined by `line_end`.
inline std::string each_byte(std::string_view bytes, std::string_view before,
                             std::string_view after, int base, int width, bool upper = false,
                             std::size_t per_line = 0, std::string_view line_end = "\n",
                             bool is_signed = false) {
  std::string out;
  std::size_t on_line = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    int value = is_signed && b >= 0x80 ? static_cast<int>(b) - 256 : b;
    std::string digits;
    const bool negative = value < 0;
    unsigned magnitude = static_cast<unsigned>(negative ? -value : value);
    do {
      const unsigned d = magnitude % static_cast<unsigned>(base);
      digits.insert(digits.begin(), upper ? kUpperHex[d] : kLowerHex[d]);
      magnitude /= static_cast<unsigned>(base);
    } while (magnitude != 0);
    while (digits.size() < static_cast<std::size_t>(width)) digits.insert(digits.begin(), '0');
    out += before;
    if (negative) out += '-';
    out += digits;
    out += after;
    if (per_line != 0 && ++on_line == per_line && i + 1 < bytes.size()) {
      out += line_end;
      on_line = 0;
    }
  }
  return out;
}

inline constexpr std::string_view kBase85Alphabet =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz!#$%&()*+-;<=>?@^_`{|}~";

// Base85 of whole groups of four, the last padded with zeros, as git
// writes a binary patch's lines.
inline std::string git_base85(std::string_view bytes) {
  std::string out;
  for (std::size_t at = 0; at < bytes.size(); at += 4) {
    std::uint32_t acc = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      acc = (acc << 8) | (at + k < bytes.size() ? static_cast<unsigned char>(bytes[at + k]) : 0u);
    }
    char group[5];
    for (int k = 4; k >= 0; --k) {
      group[k] = kBase85Alphabet[acc % 85];
      acc /= 85;
    }
    out.append(group, 5);
  }
  return out;
}

// "GIT binary patch" of a new file: its bytes deflated, in lines of up to
// 52 bytes each led by its length ('A' for 1 to 'Z' for 26, 'a' on).
inline std::string git_binary_patch(std::string_view bytes, const std::string& name) {
  const std::string deflated = zlib_of(bytes);
  std::string out = "diff --git a/" + name + " b/" + name +
                    "\nnew file mode 100644\nindex 0000000000000000000000000000000000000000.."
                    "3f1c2ab9d0e4f5a6b7c8d9e0f1a2b3c4d5e6f7a8\nGIT binary patch\nliteral " +
                    std::to_string(bytes.size()) + "\n";
  for (std::size_t at = 0; at < deflated.size(); at += 52) {
    const std::size_t n = std::min<std::size_t>(52, deflated.size() - at);
    out += static_cast<char>(n <= 26 ? 'A' + n - 1 : 'a' + n - 27);
    out += git_base85(std::string_view(deflated).substr(at, n));
    out += '\n';
  }
  return out + "\nliteral 0\nHcmV?d00001\n\n";
}

// ---------------------------------------------------------------------------
// Lenient decoders, each of a whole text.

// Each run of hex digits (line breaks inside it dropped) decoded from
// either digit, one decoding a line.
inline std::string hex_runs_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (hex_value(text[i]) < 0) {
      ++i;
      continue;
    }
    std::string run;
    while (i < text.size() && (hex_value(text[i]) >= 0 || text[i] == '\n' || text[i] == '\r')) {
      if (text[i] != '\n' && text[i] != '\r') run += text[i];
      ++i;
    }
    if (run.size() < 8) continue;
    for (std::size_t from = 0; from < 2; ++from) {
      for (std::size_t k = from; k + 1 < run.size(); k += 2) {
        out += static_cast<char>(hex_value(run[k]) * 16 + hex_value(run[k + 1]));
      }
      out += '\n';
    }
  }
  return out;
}

// What each `prefix`, then `min` to `max` digits of `base`, then `suffix`
// (or, when `suffix_optional`, that or nothing) names: a byte, or a code
// point written as UTF-8 when `points`. A scan rather than a pattern, as
// the roads judge long texts many times under the sanitizers.
inline std::string escapes_decoded(std::string_view text, std::string_view prefix, int base,
                                   std::size_t min, std::size_t max, bool points,
                                   std::string_view suffix = "", bool suffix_optional = false) {
  const auto digit = [base](char c) {
    const int v = hex_value(c);
    return v >= 0 && v < base ? v : -1;
  };
  std::string out;
  for (std::size_t at = text.find(prefix); at != std::string_view::npos;
       at = text.find(prefix, at + 1)) {
    std::size_t k = at + prefix.size();
    long value = 0;
    std::size_t digits = 0;
    while (k < text.size() && digits < max && digit(text[k]) >= 0) {
      value = value * base + digit(text[k]);
      ++k;
      ++digits;
    }
    if (digits < min) continue;
    if (!suffix.empty() && !text.substr(k).starts_with(suffix) && !suffix_optional) continue;
    if (points) {
      if (value < 0x110000) out += utf8_of(static_cast<std::uint32_t>(value));
    } else {
      out += static_cast<char>(value & 0xff);
    }
  }
  return out;
}

// Each line's dump columns of xxd ("00000010: 2d2d 2d2d ...") or hexdump
// -C ("00000010  2d 2d ...  |...|"), the offsets and text columns left out.
inline std::string dump_decoded(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    std::size_t k = 0;
    while (k < line.size() && k < 8 && hex_value(line[k]) >= 0) ++k;
    if (k != 8) continue;
    if (k < line.size() && line[k] == ':') ++k;
    // Groups of two or four digits, each after one or two spaces; the
    // text column follows two spaces or more, or a '|'.
    for (;;) {
      std::size_t spaces = 0;
      while (k < line.size() && line[k] == ' ' && spaces < 3) {
        ++k;
        ++spaces;
      }
      if (spaces == 0 || spaces > 2) break;
      std::size_t digits = 0;
      while (k + digits < line.size() && hex_value(line[k + digits]) >= 0) ++digits;
      if ((digits != 2 && digits != 4) || (k + digits < line.size() && line[k + digits] != ' ')) {
        break;
      }
      for (std::size_t d = 0; d < digits; d += 2) {
        out += static_cast<char>(hex_value(line[k + d]) * 16 + hex_value(line[k + d + 1]));
      }
      k += digits;
    }
  }
  return out;
}

// Runs of characters of a base-N alphabet, line breaks inside dropped,
// each decoded from each of its first `group` characters. `value` gives a
// character's digit or -1.
template <class Value>
std::string radix_runs_decoded(std::string_view text, std::size_t group, std::size_t bytes_of,
                               unsigned radix, Value value) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (value(text[i]) < 0) {
      ++i;
      continue;
    }
    std::string run;
    while (i < text.size() && (value(text[i]) >= 0 || text[i] == '\n' || text[i] == '\r')) {
      if (text[i] != '\n' && text[i] != '\r') run += text[i];
      ++i;
    }
    if (run.size() < 2 * group) continue;
    for (std::size_t from = 0; from < group; ++from) {
      for (std::size_t k = from; k + group <= run.size(); k += group) {
        std::uint64_t acc = 0;
        for (std::size_t d = 0; d < group; ++d) {
          acc = acc * radix + static_cast<std::uint64_t>(value(run[k + d]));
        }
        for (std::size_t b = bytes_of; b-- > 0;) out += static_cast<char>((acc >> (8 * b)) & 0xff);
      }
      out += '\n';
    }
  }
  return out;
}

inline std::string base32_decoded(std::string_view text) {
  return radix_runs_decoded(text, 8, 5, 32, [](char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= '2' && c <= '7') return c - '2' + 26;
    return -1;
  });
}

inline std::string base85_decoded(std::string_view text) {
  return radix_runs_decoded(text, 5, 4, 85, [](char c) {
    const std::size_t at = kBase85Alphabet.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
  });
}

inline std::string ascii85_decoded(std::string_view text) {
  std::string expanded;
  for (const char c : text) {
    if (c == 'z') {
      expanded += "!!!!!";
    } else {
      expanded += c;
    }
  }
  return radix_runs_decoded(expanded, 5, 4, 85,
                            [](char c) { return c >= '!' && c <= 'u' ? c - '!' : -1; });
}

inline std::string z85_decoded(std::string_view text) {
  static constexpr std::string_view kZ85 =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  return radix_runs_decoded(text, 5, 4, 85, [](char c) {
    const std::size_t at = kZ85.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
  });
}

// A git binary patch's lines decoded and inflated: each line whose
// length character matches its count of characters.
inline std::string git_patch_decoded(std::string_view text) {
  std::string deflated;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (line.size() < 6 || line.find_first_not_of(kBase85Alphabet) != std::string_view::npos) {
      continue;
    }
    const char c = line[0];
    const std::size_t n = c >= 'A' && c <= 'Z'   ? static_cast<std::size_t>(c - 'A' + 1)
                          : c >= 'a' && c <= 'z' ? static_cast<std::size_t>(c - 'a' + 27)
                                                 : 0;
    if (n == 0 || line.size() - 1 != (n + 3) / 4 * 5) continue;
    std::string bytes;
    for (std::size_t k = 1; k + 5 <= line.size(); k += 5) {
      std::uint32_t acc = 0;
      for (std::size_t d = 0; d < 5; ++d) {
        acc = acc * 85 + static_cast<std::uint32_t>(kBase85Alphabet.find(line[k + d]));
      }
      for (int b = 3; b >= 0; --b) bytes += static_cast<char>((acc >> (8 * b)) & 0xff);
    }
    deflated += bytes.substr(0, n);
  }
  return deflated + "\n" + inflated_prefix(deflated, MAX_WBITS);
}

// uuencode's lines: a length character, then four characters a three
// bytes, each character 32 above its six bits.
inline std::string uu_decoded(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (line.size() < 5 || line.starts_with("begin ")) continue;
    const auto six = [](char c) { return static_cast<unsigned>((c - ' ') & 0x3f); };
    std::string bytes;
    for (std::size_t k = 1; k + 3 < line.size(); k += 4) {
      const unsigned acc = (six(line[k]) << 18) | (six(line[k + 1]) << 12) |
                           (six(line[k + 2]) << 6) | six(line[k + 3]);
      bytes += static_cast<char>(acc >> 16);
      bytes += static_cast<char>((acc >> 8) & 0xff);
      bytes += static_cast<char>(acc & 0xff);
    }
    out += bytes.substr(0, six(line[0]));
  }
  return out;
}

// Each "=?charset?b|q?...?=" word decoded, the words joined.
inline std::string mime_words_decoded(std::string_view text) {
  std::string out;
  for (std::size_t at = text.find("=?"); at != std::string_view::npos;
       at = text.find("=?", at + 2)) {
    const std::size_t kind = text.find('?', at + 2);
    if (kind == std::string_view::npos || kind + 2 >= text.size() || text[kind + 2] != '?') {
      continue;
    }
    const std::size_t end = text.find("?=", kind + 3);
    if (end == std::string_view::npos) break;
    const std::string_view payload = text.substr(kind + 3, end - kind - 3);
    if (payload.find_first_of(" \n") != std::string_view::npos) continue;
    if (text[kind + 1] == 'b' || text[kind + 1] == 'B') {
      out += base64_decoded(payload);
    } else if (text[kind + 1] == 'q' || text[kind + 1] == 'Q') {
      std::string spaced(payload);
      for (char& c : spaced) {
        if (c == '_') c = ' ';
      }
      out += quoted_printable_decoded(spaced);
    }
    at = end;
  }
  return out;
}

// Runs of base64 decoded from their first character alone: for layers
// under layers, where decoding from every start would multiply the text.
inline std::string aligned_base64_decoded(std::string_view text) {
  std::string out;
  for_each_base64_run(text, [&](const std::string& run) {
    out += base64_decoded(run);
    out += '\n';
  });
  return out;
}

inline std::string gunzipped(std::string_view bytes) {
  std::string out;
  for (std::size_t at = bytes.find("\x1f\x8b"); at != std::string_view::npos;
       at = bytes.find("\x1f\x8b", at + 2)) {
    out += inflated_prefix(bytes.substr(at));
    out += '\n';
  }
  return out;
}

inline std::string without_nuls(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c != '\0') out += c;
  }
  return out;
}

// Each data record's bytes of Intel HEX (":LLAAAATT...CC") or Motorola
// S-records ("S1", "S2", "S3" with their address widths), in the order the
// lines give them, wherever a line begins with its mark.
inline std::string hex_records_decoded(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    const std::size_t mark = line.find_first_of(":S");
    if (mark == std::string_view::npos) continue;
    line.remove_prefix(mark);
    const auto byte_at = [&](std::size_t k) {
      if (k + 1 >= line.size()) return -1;
      const int hi = hex_value(line[k]);
      const int lo = hex_value(line[k + 1]);
      return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
    };
    std::size_t data = 0;
    int count = 0;
    if (line[0] == ':') {
      count = byte_at(1);
      if (count < 0 || byte_at(7) != 0) continue;
      data = 9;
    } else if (line.size() > 1 && line[1] >= '1' && line[1] <= '3') {
      const int total = byte_at(2);
      const std::size_t address = static_cast<std::size_t>(line[1] - '0') + 1;
      if (total < 0) continue;
      count = total - static_cast<int>(address) - 1;
      data = 4 + 2 * address;
    } else {
      continue;
    }
    for (int k = 0; k < count; ++k) {
      const int b = byte_at(data + 2 * static_cast<std::size_t>(k));
      if (b < 0) break;
      out += static_cast<char>(b);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// The encodings.

// What an encoding is applied to: the key file as its tool wrote it, or
// the bytes its armor wraps.
enum class KeyInput : std::uint8_t { Armor, Der };

struct KeyEncoding {
  const char* name;
  KeyInput input;
  std::string (*encode)(std::string_view bytes);
  std::string (*decode)(std::string_view text);
  // The encoding is of the whole text, the sentences around the key too
  // (UTF-16), and what is sent is judged by its decoding.
  bool whole_text = false;
};

namespace key_encodings_detail {

inline std::string padded_to_four(std::string_view bytes) {
  std::string out(bytes);
  while (out.size() % 4 != 0) out += '\n';
  return out;
}

inline std::string java_signed(std::string_view bytes) {
  return "    static final byte[] DEPLOY_KEY = new byte[] {\n        " +
         each_byte(bytes, "", ", ", 10, 1, false, 16, "\n        ", true) + "\n    };\n";
}

inline std::string decimal_list(std::string_view bytes) {
  return "DEPLOY_KEY = bytes([\n    " + each_byte(bytes, "", ", ", 10, 1, false, 16, "\n    ") +
         "\n])\n";
}

// Each number of one to three digits, signed or not, before a comma.
inline std::string decimals_decoded(std::string_view text) {
  std::string out;
  for (std::size_t k = 0; k < text.size();) {
    const bool negative = text[k] == '-';
    std::size_t d = k + (negative ? 1 : 0);
    int value = 0;
    std::size_t digits = 0;
    while (d < text.size() && digits < 4 && text[d] >= '0' && text[d] <= '9') {
      value = value * 10 + (text[d] - '0');
      ++d;
      ++digits;
    }
    if (digits >= 1 && digits <= 3 && d < text.size() && text[d] == ',') {
      out += static_cast<char>((negative ? -value : value) & 0xff);
      k = d + 1;
    } else {
      k = digits == 0 ? k + 1 : d;
    }
  }
  return out;
}

inline std::string seven_deep(std::string_view bytes) {
  std::string out(bytes);
  for (int i = 0; i < 7; ++i) out = qx::types::base64_standard(out);
  return out;
}

inline std::string seven_deep_decoded(std::string_view text) {
  std::string out(text);
  for (int i = 0; i < 7; ++i) out = aligned_base64_decoded(out);
  return out;
}

inline std::string mime_words(std::string_view bytes, const char* encoding) {
  return "Subject: " +
         python_output(std::string("import sys,email.header,email.charset\n"
                                   "c=email.charset.Charset(\"utf-8\")\n"
                                   "c.header_encoding=email.charset.") +
                           encoding +
                           "\nsys.stdout.write(email.header.Header(sys.stdin.read(),charset=c,"
                           "header_name=\"Subject\").encode())",
                       bytes);
}

}  // namespace key_encodings_detail

inline const std::vector<KeyEncoding>& key_encodings() {
  namespace d = key_encodings_detail;
  using I = KeyInput;
  static const std::vector<KeyEncoding> all = {
      // What the other rows are measured against: the tool's file itself.
      {"no encoding", I::Armor, [](std::string_view b) { return std::string(b); },
       [](std::string_view t) { return std::string(t); }},
      {"xxd -i", I::Armor,
       [](std::string_view b) { return tool_output_on_file("xxd -i", b, "id_key"); },
       [](std::string_view t) { return escapes_decoded(t, "0x", 16, 2, 2, false); }},
      {"a Python list of decimal bytes", I::Armor, d::decimal_list, d::decimals_decoded},
      {"Java signed bytes of the DER", I::Der, d::java_signed, d::decimals_decoded},
      {"xxd", I::Armor, [](std::string_view b) { return tool_output("xxd", b); }, dump_decoded},
      {"xxd -p", I::Armor, [](std::string_view b) { return tool_output("xxd -p", b); },
       hex_runs_decoded},
      {"hexdump -C", I::Armor, [](std::string_view b) { return tool_output("hexdump -C", b); },
       dump_decoded},
      {"one run of hex of the DER", I::Der, [](std::string_view b) { return hex_of(b); },
       hex_runs_decoded},
      {"hex of base64", I::Armor,
       [](std::string_view b) { return hex_of(qx::types::base64_standard(b)); },
       [](std::string_view t) { return lenient_base64_decoded(hex_runs_decoded(t)); }},
      {"base64 of xxd -p", I::Armor,
       [](std::string_view b) { return base64_lines(tool_output("xxd -p", b), 76); },
       [](std::string_view t) { return hex_runs_decoded(lenient_base64_decoded(t)); }},
      {"\\x escapes", I::Armor,
       [](std::string_view b) { return "\"" + each_byte(b, "\\x", "", 16, 2) + "\""; },
       [](std::string_view t) { return escapes_decoded(t, "\\x", 16, 2, 2, false); }},
      {"octal escapes", I::Armor,
       [](std::string_view b) { return "printf '" + each_byte(b, "\\", "", 8, 3) + "'"; },
       [](std::string_view t) { return escapes_decoded(t, "\\", 8, 3, 3, false); }},
      {"bash's $'\\x..'", I::Armor,
       [](std::string_view b) { return "KEY=$'" + each_byte(b, "\\x", "", 16, 2) + "'"; },
       [](std::string_view t) { return escapes_decoded(t, "\\x", 16, 2, 2, false); }},
      {"U+ notation", I::Armor,
       [](std::string_view b) { return each_byte(b, "U+", " ", 16, 4, true); },
       [](std::string_view t) { return escapes_decoded(t, "U+", 16, 4, 6, true); }},
      {"\\u{..} escapes", I::Armor,
       [](std::string_view b) { return "\"" + each_byte(b, "\\u{", "}", 16, 1) + "\""; },
       [](std::string_view t) { return escapes_decoded(t, "\\u{", 16, 1, 6, true, "}"); }},
      {"\\U escapes", I::Armor,
       [](std::string_view b) { return "\"" + each_byte(b, "\\U", "", 16, 8, true) + "\""; },
       [](std::string_view t) { return escapes_decoded(t, "\\U", 16, 8, 8, true); }},
      {"Perl's \\x{..}", I::Armor,
       [](std::string_view b) { return "\"" + each_byte(b, "\\x{", "}", 16, 1) + "\""; },
       [](std::string_view t) { return escapes_decoded(t, "\\x{", 16, 1, 6, true, "}"); }},
      {"CSS escapes", I::Armor,
       [](std::string_view b) { return "content: \"" + each_byte(b, "\\", " ", 16, 1) + "\";"; },
       [](std::string_view t) { return escapes_decoded(t, "\\", 16, 1, 6, true, " ", true); }},
      {"%u escapes", I::Armor,
       [](std::string_view b) { return each_byte(b, "%u", "", 16, 4, true); },
       [](std::string_view t) { return escapes_decoded(t, "%u", 16, 4, 4, true); }},
      {"base32", I::Armor, [](std::string_view b) { return tool_output("base32", b); },
       base32_decoded},
      {"base85", I::Armor,
       [](std::string_view b) {
         return python_output(
             "import sys,base64;sys.stdout.write(base64.b85encode(sys.stdin.buffer.read())"
             ".decode())",
             b);
       },
       base85_decoded},
      {"ascii85", I::Armor,
       [](std::string_view b) {
         return python_output(
             "import sys,base64;sys.stdout.write(base64.a85encode(sys.stdin.buffer.read(),"
             "adobe=True,wrapcol=76).decode())",
             b);
       },
       ascii85_decoded},
      {"Z85", I::Armor,
       [](std::string_view b) { return tool_output("basenc --z85", d::padded_to_four(b)); },
       z85_decoded},
      {"a git binary patch", I::Armor,
       [](std::string_view b) { return git_binary_patch(b, "keys/deploy"); }, git_patch_decoded},
      {"uuencode", I::Armor,
       [](std::string_view b) { return tool_output_on_file("uuencode id_key", b, "id_key"); },
       uu_decoded},
      {"MIME encoded-words, b", I::Armor,
       [](std::string_view b) { return d::mime_words(b, "BASE64"); }, mime_words_decoded},
      {"MIME encoded-words, q", I::Armor, [](std::string_view b) { return d::mime_words(b, "QP"); },
       mime_words_decoded},
      {"base64url of the DER, unpadded", I::Der, [](std::string_view b) { return base64url(b); },
       lenient_base64_decoded},
      {"base64 seven deep", I::Armor, d::seven_deep, d::seven_deep_decoded},
      {"gzip then base64", I::Armor,
       [](std::string_view b) { return base64_lines(gzip_of(b), 76); },
       [](std::string_view t) { return gunzipped(lenient_base64_decoded(t)); }},
      {"bare CSS escapes", I::Armor,
       [](std::string_view b) { return each_byte(b, "\\", " ", 16, 1); },
       [](std::string_view t) { return escapes_decoded(t, "\\", 16, 1, 6, true, " ", true); }},
      // Go's url.PathEscape: "/" as "%2F", "+" and "=" left as they are.
      {"a path-escaped value", I::Armor,
       [](std::string_view b) { return "private_key=" + percent_escaped(b, "-_.~$&+:=@"); },
       [](std::string_view t) { return percent_unescaped(t); }},
      {"base64 of a path-escaped value", I::Armor,
       [](std::string_view b) {
         return base64_lines("private_key=" + percent_escaped(b, "-_.~$&+:=@"), 76);
       },
       [](std::string_view t) { return percent_unescaped(lenient_base64_decoded(t)); }},
      {"base85 after a name", I::Armor,
       [](std::string_view b) {
         return "DEPLOY_KEY=" +
                python_output("import sys,base64;sys.stdout.write(base64.b85encode("
                              "sys.stdin.buffer.read()).decode())",
                              b) +
                "\nDone.";
       },
       base85_decoded},
      {"ascii85 in a quoted value", I::Armor,
       [](std::string_view b) {
         return "key = \"" +
                python_output("import sys,base64;sys.stdout.write(base64.a85encode("
                              "sys.stdin.buffer.read(),adobe=True).decode())",
                              b) +
                "\";";
       },
       ascii85_decoded},
      {"base32 in a quoted value", I::Armor,
       [](std::string_view b) { return "\"" + tool_output("base32 -w0", b) + "\","; },
       base32_decoded},
      {"uuencode lines alone", I::Armor,
       [](std::string_view b) {
         // The lines of the body, no "begin" or "end" line around them.
         std::string lines = tool_output_on_file("uuencode id_key", b, "id_key");
         lines.erase(0, lines.find('\n') + 1);
         const std::size_t end = lines.rfind("\n`\nend");
         return end == std::string::npos ? lines : lines.substr(0, end + 1);
       },
       uu_decoded},
      {"Intel HEX of the DER", I::Der,
       [](std::string_view b) {
         return tool_output("objcopy -I binary -O ihex /dev/stdin /dev/stdout", b);
       },
       hex_records_decoded},
      {"S-records of the PEM", I::Armor,
       [](std::string_view b) {
         return tool_output("objcopy -I binary -O srec /dev/stdin /dev/stdout", b);
       },
       hex_records_decoded},
      {"UTF-16LE without a byte-order mark", I::Armor,
       [](std::string_view b) { return utf16_of(b, true, false); }, without_nuls, true},
      {"UTF-16BE without a byte-order mark", I::Armor,
       [](std::string_view b) { return utf16_of(b, false, false); }, without_nuls, true},
      // A list right after a sentence's full stop or a name's dot.
      {"0x bytes of the DER after a full stop", I::Der,
       [](std::string_view b) {
         return "The key's bytes follow." + each_byte(b, "0x", ", ", 16, 2, false, 12, "\n");
       },
       [](std::string_view t) { return escapes_decoded(t, "0x", 16, 2, 2, false); }},
  };
  return all;
}

// ---------------------------------------------------------------------------
// What stands between a key's lines.

// Words of about `length` bytes, as a neighbouring cell or comment holds.
inline std::string filler_words(std::size_t length, std::size_t line) {
  static constexpr std::string_view kWords =
      "the build step passed on the second runner after the cache was warmed; ";
  std::string out = "row " + std::to_string(line) + ": ";
  while (out.size() < length) out += kWords;
  return out.substr(0, std::max<std::size_t>(length, 8));
}

struct LineWrapper {
  const char* name;
  // The text before the first line, after the last.
  std::string_view head;
  std::string_view tail;
  // One line, numbered from 12, with `between` bytes of what stands
  // beside or between.
  std::string (*line)(std::string_view line, std::size_t number, std::size_t between);
};

inline const std::vector<LineWrapper>& line_wrappers() {
  static const std::vector<LineWrapper> all = {
      {"a saved web page's code view",
       "<table class=\"highlight tab-size js-file-line-container\">\n", "</table>\n",
       [](std::string_view line, std::size_t n, std::size_t between) {
         std::string out = "<tr><td class=\"blob-num js-line-number\" data-line-number=\"" +
                           std::to_string(n) +
                           "\"></td><td class=\"blob-code blob-code-inner js-file-line\">" +
                           std::string(line) + "</td></tr>\n";
         if (between != 0) {
           out += "<tr class=\"inline-comments\"><td class=\"blob-num\"></td><td>" +
                  filler_words(between, n) + "</td></tr>\n";
         }
         return out;
       }},
      {"RTF paragraphs", "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Consolas;}{\\f1 Calibri;}}\n", "}\n",
       [](std::string_view line, std::size_t n, std::size_t between) {
         std::string out = "{\\pard\\f0\\fs20 " + std::string(line) + "\\par}\n";
         if (between != 0) out += "{\\pard\\f1 " + filler_words(between, n) + "\\par}\n";
         return out;
       }},
      {"Word XML runs", "<w:document><w:body>", "</w:body></w:document>\n",
       [](std::string_view line, std::size_t n, std::size_t between) {
         std::string out = "<w:p><w:r><w:t>" + std::string(line) + "</w:t></w:r></w:p>";
         if (between != 0) {
           out += "<w:p><w:r><w:t xml:space=\"preserve\">" + filler_words(between, n) +
                  "</w:t></w:r></w:p>";
         }
         return out;
       }},
      {"CSV cells between long columns", "id,note,value,owner\n", "",
       [](std::string_view line, std::size_t n, std::size_t between) {
         return std::to_string(n) + ",\"" + filler_words(between, n) + "\"," + std::string(line) +
                ",\"" + filler_words(between, n + 1) + "\"\n";
       }},
      {"a Markdown table with a comment column", "| # | value | comment |\n|---|---|---|\n", "",
       [](std::string_view line, std::size_t n, std::size_t between) {
         return "| " + std::to_string(n) + " | " + std::string(line) + " | " +
                filler_words(between, n) + " |\n";
       }},
      {"log lines between the key's", "", "",
       [](std::string_view line, std::size_t n, std::size_t between) {
         std::string out = "2025-01-06T10:21:44." + right_aligned(n % 1000, 3) +
                           "Z INFO app: " + std::string(line) + "\n";
         for (std::size_t written = 0; written < between; written += 72) {
           out += "2025-01-06T10:21:45." + right_aligned((n + written) % 1000, 3) +
                  "Z DEBUG pool: " + filler_words(40, n) + "\n";
         }
         return out;
       }},
  };
  return all;
}

// The lengths of what stands between, growing.
inline const std::vector<std::size_t>& betweens() {
  static const std::vector<std::size_t> all = {0, 64, 512};
  return all;
}

inline std::string wrapped_lines(std::string_view text, const LineWrapper& wrapper,
                                 std::size_t between) {
  std::string out(wrapper.head);
  std::size_t number = 12;
  for (std::size_t at = 0; at < text.size(); ++number) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    out += wrapper.line(text.substr(at, end - at), number, between);
    at = end + 1;
  }
  return out + std::string(wrapper.tail);
}

// ---------------------------------------------------------------------------
// The table.

// A row: a key (or a look-alike, `what` empty) under an encoding or a
// wrapper. `text` is the form alone; row_text() puts it between two
// sentences.
struct KeyRow {
  std::string name;
  std::string text;
  std::string_view what;
  const KeyEncoding* encoding = nullptr;  // none for a wrapper's row
  // 24-character stretches of the key's base64 body, and of its DER in hex.
  std::vector<std::string> body_telltales;
  std::vector<std::string> der_telltales;
  bool key() const { return !what.empty(); }
};

// Stretches, apart, of `text` of 24 characters: whatever of it 47
// characters long is left holds one.
inline std::vector<std::string> stretches_of(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at + 24 <= text.size(); at += 24) out.emplace_back(text.substr(at, 24));
  return out;
}

// The kind of key a row holds: its name up to the first " | ".
inline std::string kind_of(const KeyRow& row) { return row.name.substr(0, row.name.find(" | ")); }

inline std::string row_text(const KeyRow& row) {
  if (row.encoding != nullptr && row.encoding->whole_text) {
    // The sentences are in the encoding too, so that the text is one.
    return row.text;
  }
  return std::string(kBeforeForm) + row.text + std::string(kAfterForm);
}

// A doc showing a key's first line and "..." between its marks: a key cut
// off, which a text loses and a file (which keeps whole keys only) keeps.
inline std::vector<RealLookAlike> cut_off_texts() {
  return {{"a doc showing a key's first line and ...",
           "A key from openssl starts like this:\n\n"
           "    -----BEGIN RSA PRIVATE KEY-----\n"
           "    MIIEowIBAAKCAQEA...\n"
           "    ...\n"
           "    -----END RSA PRIVATE KEY-----\n\n"
           "Keep yours out of the repository.\n"}};
}

// Texts shaped like keys that hold none: the tools' public halves and a
// certificate, made-up bytes and prose between the marks.
inline std::vector<RealLookAlike> look_alike_texts() {
  std::vector<RealLookAlike> out = real_keys().look_alikes;
  out.push_back({"made-up bytes", made_up_bytes(1200, 62001)});
  out.push_back({"prose between BEGIN and END marks",
                 "-----BEGIN OPENSSH PRIVATE KEY-----\n"
                 "paste the deploy key from the vault here, seventy characters a line\n"
                 "-----END OPENSSH PRIVATE KEY-----\n"});
  return out;
}

namespace key_rows_detail {

// A key's stretches: a body's within its lines, as every form of the armor
// keeps a line's characters together, and its DER's in hex.
inline std::vector<std::string> body_stretches(const RealKey& key) {
  std::vector<std::string> out;
  for (const std::string& line : armor_body_lines(key.armored)) {
    for (std::string& stretch : stretches_of(line)) out.push_back(std::move(stretch));
  }
  return out;
}

// Where a stretch must not be met to be a key's own: every other key's body
// and DER (keys of one format share their headers, an OpenSSH key names
// its type as its public half does) and the look-alikes with their bodies.
struct Shared {
  std::vector<std::string> texts;

  explicit Shared(const RealKey* except) {
    for (const RealKey& key : real_keys().keys) {
      if (&key == except) continue;
      texts.push_back(key.armored);
      texts.push_back(hex_of(key.der));
    }
    std::vector<RealLookAlike> shaped = look_alike_texts();
    for (RealLookAlike& l : cut_off_texts()) shaped.push_back(std::move(l));
    for (const RealLookAlike& l : shaped) {
      texts.push_back(l.text);
      std::string body;
      for (const std::string& line : armor_body_lines(l.text)) body += line;
      texts.push_back(hex_of(base64_decoded(body)));
      texts.push_back(hex_of(l.text));
      // An OpenSSH public key line's base64 is no armor's.
      texts.push_back(hex_of(lenient_base64_decoded(l.text)));
    }
  }
  std::vector<std::string> own(std::vector<std::string> stretches) const {
    std::erase_if(stretches, [&](const std::string& p) {
      return std::any_of(texts.begin(), texts.end(),
                         [&](const std::string& t) { return t.find(p) != std::string::npos; });
    });
    return stretches;
  }
};

inline KeyRow key_row(const RealKey& key, std::string name, std::string text,
                      const KeyEncoding* encoding, std::string_view what) {
  static std::map<const RealKey*, std::pair<std::vector<std::string>, std::vector<std::string>>>
      made;
  auto it = made.find(&key);
  if (it == made.end()) {
    const Shared shared(&key);
    it = made.emplace(&key, std::make_pair(shared.own(body_stretches(key)),
                                           shared.own(stretches_of(hex_of(key.der)))))
             .first;
  }
  return {std::move(name), std::move(text), what, encoding, it->second.first, it->second.second};
}

inline std::string encoded_row_text(const KeyEncoding& e, std::string_view armored,
                                    std::string_view der) {
  if (e.whole_text) {
    return e.encode(std::string(kBeforeForm) + std::string(armored) + std::string(kAfterForm));
  }
  return e.encode(e.input == KeyInput::Der ? der : armored);
}

}  // namespace key_rows_detail

// Every key under every encoding, then under every wrapper at every
// length of what stands between.
inline std::vector<KeyRow> key_rows() {
  std::vector<KeyRow> out;
  for (const RealKey& key : real_keys().keys) {
    for (const KeyEncoding& e : key_encodings()) {
      out.push_back(
          key_rows_detail::key_row(key, key.name + " | " + e.name,
                                   key_rows_detail::encoded_row_text(e, key.armored, key.der), &e,
                                   e.input == KeyInput::Der ? key.der_what : key.what));
    }
    for (const LineWrapper& w : line_wrappers()) {
      for (const std::size_t between : betweens()) {
        out.push_back(key_rows_detail::key_row(
            key, key.name + " | " + w.name + " | " + std::to_string(between) + " bytes between",
            wrapped_lines(key.armored, w, between), nullptr, key.what));
      }
    }
  }
  return out;
}

// Every look-alike under every encoding and every wrapper.
// Each of `texts` under every encoding and wrapper.
inline std::vector<KeyRow> rows_of(const std::vector<RealLookAlike>& texts) {
  std::vector<KeyRow> out;
  for (const RealLookAlike& l : texts) {
    for (const KeyEncoding& e : key_encodings()) {
      out.push_back({l.name + " | " + e.name,
                     key_rows_detail::encoded_row_text(e, l.text, l.text),
                     "",
                     &e,
                     {},
                     {}});
    }
    for (const LineWrapper& w : line_wrappers()) {
      for (const std::size_t between : betweens()) {
        out.push_back({l.name + " | " + w.name + " | " + std::to_string(between) + " bytes between",
                       wrapped_lines(l.text, w, between),
                       "",
                       nullptr,
                       {},
                       {}});
      }
    }
  }
  return out;
}

inline std::vector<KeyRow> look_alike_rows() { return rows_of(look_alike_texts()); }
inline std::vector<KeyRow> cut_off_rows() { return rows_of(cut_off_texts()); }

// A slice of the table for a road that pays a process a row: each kind,
// each encoding and each wrapper (at each length) once, the kinds taking
// turns; each look-alike once under an encoding and once under a wrapper.
inline std::vector<KeyRow> sampled_key_rows() {
  const std::vector<KeyRow> all = key_rows();
  const std::size_t kinds = real_keys().keys.size();
  if (kinds == 0) return {};
  const std::size_t per_kind = all.size() / kinds;
  std::vector<KeyRow> out;
  for (std::size_t column = 0; column < per_kind; ++column) {
    out.push_back(all[(column % kinds) * per_kind + column]);
  }
  return out;
}

inline std::vector<KeyRow> sampled_look_alike_rows() {
  const std::vector<KeyRow> all = look_alike_rows();
  const std::size_t kinds = look_alike_texts().size();
  const std::size_t per_kind = all.size() / kinds;
  std::vector<KeyRow> out;
  for (std::size_t k = 0; k < kinds; ++k) {
    out.push_back(all[k * per_kind + (k * 5) % key_encodings().size()]);
    out.push_back(
        all[k * per_kind + key_encodings().size() + (k * 4) % (per_kind - key_encodings().size())]);
  }
  return out;
}

}  // namespace qx::testing
