#include "mcp-types/key_check/asn1parse.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "mcp-types/key_check/decoders/colon_hex.hpp"
#include "mcp-types/key_check/decoders/escaped_breaks.hpp"

namespace qx::types::key_shapes {

namespace asn1parse {
namespace {

namespace colon_hex = decoders::colon_hex;

constexpr std::size_t npos = std::string_view::npos;
// A private number shorter than this is no key's, as in openssl's text
// form (the scan reads at values of this many bytes' digits).
constexpr std::size_t kLeastPrivate = kLeastAsn1parseDigits / 2;
// The longest private scalar of a curve openssl names (sect571's).
constexpr std::size_t kLongestScalar = 72;
// The bytes before a value on its line: a gutter, the offset, depth and
// lengths, -i's indent and the type's padded name.
constexpr std::size_t kLongestHead = 200;
// A line walked back over: the value of a 16384-bit modulus, and more.
constexpr std::size_t kLongestLine = 8192;
// The lines between a value and the SEQUENCE it stands in (a PKCS #8
// key's algorithm lies between its version and its inner key), and the
// lines of a form read before it is let go as no key's.
constexpr std::size_t kLinesBack = 16;
constexpr std::size_t kMostLines = 64;

// The key algorithms a PKCS #8 key's names, as asn1parse prints them. The
// key is named as its DER is, whatever its algorithm.
constexpr auto kAlgorithms = std::to_array<std::string_view>(
    {"rsaEncryption", "rsassaPss", "dsaEncryption", "id-ecPublicKey", "ED25519", "X25519", "ED448",
     "X448", "dhKeyAgreement", "X9.42 DH"});

bool blank(char c) { return c == ' ' || c == '\t'; }

// Where the line from `i` ends: its '\r' or '\n', escaped too in a
// string, or the text's end.
std::size_t line_end(std::string_view text, std::size_t i, std::size_t limit) {
  limit = std::min(limit, text.size());
  while (i < limit && text[i] != '\n' && text[i] != '\r' &&
         decoders::escaped_break_at(text, i) == 0) {
    ++i;
  }
  return i;
}

// The first byte of the line `i` stands in, looking back `most` bytes at
// the most: npos where its start lies further back.
std::size_t line_start(std::string_view text, std::size_t i, std::size_t most) {
  const std::size_t floor = i > most ? i - most : 0;
  for (; i > floor; --i) {
    const char c = text[i - 1];
    if (c == '\n' || c == '\r') return i;
    if ((c == 'n' || c == 'r' || c == 'a' || c == 'A' || c == 'd' || c == 'D') &&
        decoders::escaped_break_before(text, i) != npos) {
      return i;
    }
  }
  return i == 0 ? 0 : npos;
}

// Where the line before the one that begins at `start` ends: before its
// break ("\n", "\r\n", or either escaped); npos where no break stands
// there.
std::size_t previous_end(std::string_view text, std::size_t start) {
  if (start >= 1 && text[start - 1] == '\n') {
    return start >= 2 && text[start - 2] == '\r' ? start - 2 : start - 1;
  }
  if (start >= 1 && text[start - 1] == '\r') return start - 1;
  if (const std::size_t b = decoders::escaped_break_before(text, start); b != npos) {
    const std::size_t r = decoders::escaped_break_before(text, b);
    return r != npos && !decoders::escaped_return_at(text, b) &&
                   decoders::escaped_return_at(text, r)
               ? r
               : b;
  }
  return npos;
}

struct Line {
  std::size_t begin = 0;  // the offset's first digit
  std::size_t eol = 0;
  std::size_t depth = 0;
  bool cons = false;
  std::string_view type;
  std::string_view value;  // after the ':', where the line has one
  std::size_t value_end = 0;
  std::size_t bytes = 0;  // the value's, where it is all pairs of hex digits
};

bool literal(std::string_view text, std::size_t& i, std::string_view word) {
  if (text.compare(i, word.size(), word) != 0) return false;
  i += word.size();
  return true;
}

bool number(std::string_view text, std::size_t& i, std::size_t* out = nullptr) {
  std::size_t value = 0;
  const std::size_t from = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - from < 12) {
    value = value * 10 + static_cast<std::size_t>(text[i++] - '0');
  }
  if (out != nullptr) *out = value;
  return i > from;
}

// A string's escaped tab is the blank it stands for.
void blanks(std::string_view text, std::size_t& i, std::size_t eol) {
  while (i < eol) {
    if (blank(text[i])) {
      ++i;
    } else if (const std::size_t tab = decoders::escaped_tab_at(text, i);
               tab != 0 && i + tab <= eol) {
      i += tab;
    } else {
      break;
    }
  }
}

std::string_view trimmed(std::string_view s) {
  for (;;) {
    if (!s.empty() && blank(s.back())) {
      s.remove_suffix(1);
    } else if (s.ends_with("\\t")) {
      s.remove_suffix(2);
    } else if (s.ends_with("\\u0009")) {
      s.remove_suffix(6);
    } else {
      return s;
    }
  }
}

// The asn1parse line that begins at `start` ("    4:d=1  hl=2 l=   1
// prim: INTEGER           :00"), behind whatever gutter stands before its
// offset; none where the line is no such line.
std::optional<Line> line_at(std::string_view text, std::size_t start) {
  const std::size_t eol = line_end(text, start, npos);
  // The line's last ":d=", wherever it stands: behind a gutter or a quote,
  // and on the form's first line behind whatever a text or a body holds
  // before it on that line (a JSON body's other members). No line of the
  // form holds two.
  const std::size_t found = text.substr(start, eol - start).rfind(":d=");
  const std::size_t depth_at = found == npos ? npos : start + found;
  if (depth_at == npos || depth_at == start ||
      !is_alnum(static_cast<unsigned char>(text[depth_at - 1]))) {
    return std::nullopt;
  }
  Line line;
  line.eol = eol;
  line.begin = depth_at;
  while (line.begin > start && text[line.begin - 1] >= '0' && text[line.begin - 1] <= '9') {
    --line.begin;
  }
  if (line.begin == depth_at) return std::nullopt;
  std::size_t i = depth_at + 3;
  if (!number(text, i, &line.depth)) return std::nullopt;
  blanks(text, i, eol);
  if (!literal(text, i, "hl=") || !number(text, i)) return std::nullopt;
  blanks(text, i, eol);
  if (!literal(text, i, "l=")) return std::nullopt;
  blanks(text, i, eol);
  if (!number(text, i) && !literal(text, i, "inf")) return std::nullopt;
  blanks(text, i, eol);
  if (literal(text, i, "cons:")) {
    line.cons = true;
  } else if (!literal(text, i, "prim:")) {
    return std::nullopt;
  }
  blanks(text, i, eol);
  const std::size_t colon = std::min(text.substr(0, eol).find(':', i), eol);
  line.type = trimmed(text.substr(i, colon - i));
  if (line.type.ends_with("[HEX DUMP]")) {
    line.type = trimmed(line.type.substr(0, line.type.size() - 10));
  }
  if (colon < eol) {
    line.value = trimmed(text.substr(colon + 1, eol - colon - 1));
    line.value_end = colon + 1 + line.value.size();
    const bool pairs =
        line.value.size() % 2 == 0 && std::all_of(line.value.begin(), line.value.end(), [](char c) {
          return decoders::kHexValues[static_cast<unsigned char>(c)] >= 0;
        });
    if (pairs) line.bytes = line.value.size() / 2;
  }
  return line;
}

// The start of the line before the one that begins at `start`, or npos.
std::size_t line_before(std::string_view text, std::size_t start) {
  const std::size_t end = previous_end(text, start);
  if (end == npos) return npos;
  // A line longer than that is the form's first behind a long text: the
  // bytes looked back over are taken for it, where its ":d=" stands.
  const std::size_t line = line_start(text, end, kLongestLine);
  return line != npos ? line : end - kLongestLine;
}

struct Element {
  Line line;
  // A SEQUENCE's first element's value, where that is an object's name.
  std::string_view object;
};

bool is_integer(const std::vector<Element>& elements, std::size_t k) {
  return k < elements.size() && elements[k].line.type == "INTEGER" && elements[k].line.bytes > 0;
}
std::size_t bytes_of(const std::vector<Element>& elements, std::size_t k) {
  return k < elements.size() ? elements[k].line.bytes : 0;
}

// What the SEQUENCE's elements say the key is, or none where they hold no
// private number.
std::string_view what_of(const std::vector<Element>& e) {
  if (e.empty() || e[0].line.type != "INTEGER") return {};
  const std::string_view version = e[0].line.value;
  if (version != "00" && version != "01") return {};
  std::size_t integers = 0;
  while (is_integer(e, integers)) ++integers;
  const bool zero = version == "00";
  // RSA's public exponent is a few bytes, DSA's q twenty or more; a
  // modulus is longer than any private number.
  const bool rsa_shape =
      integers >= 4 && bytes_of(e, 1) >= kLeastPrivate && bytes_of(e, 2) < kLeastPrivate;
  const bool rsa_private = bytes_of(e, 3) >= kLeastPrivate ||
                           (integers > 4 && bytes_of(e, 4) >= kLeastPrivate) ||
                           (integers > 5 && bytes_of(e, 5) >= kLeastPrivate);
  // A version of 1 is a key of more than two primes, which has them all.
  if (rsa_shape && rsa_private && (zero || integers >= 9)) return "an RSA private key";
  if (zero && integers >= 6 && bytes_of(e, 2) >= kLeastPrivate && bytes_of(e, 5) >= kLeastPrivate) {
    return "a DSA private key";
  }
  if (!zero && e.size() >= 2 && e[1].line.type == "OCTET STRING" &&
      e[1].line.bytes >= kLeastPrivate && e[1].line.bytes <= kLongestScalar) {
    return "an EC private key";
  }
  if (e.size() >= 3 && e[1].line.type == "SEQUENCE" && e[2].line.type == "OCTET STRING" &&
      e[2].line.bytes >= kLeastPrivate) {
    if (std::find(kAlgorithms.begin(), kAlgorithms.end(), e[1].object) != kAlgorithms.end()) {
      return "a PKCS #8 private key";
    }
  }
  return {};
}

}  // namespace
}  // namespace asn1parse

bool asn1parse_value_at(std::string_view text, std::size_t value) {
  namespace colon_hex = decoders::colon_hex;
  if (value < 2 || text[value - 1] != ':' || (text[value - 2] != ' ' && text[value - 2] != ']')) {
    return false;
  }
  std::size_t k = value;
  while (k - value < kLeastAsn1parseDigits && colon_hex::hex_at(text, k)) ++k;
  return k - value == kLeastAsn1parseDigits;
}

Found asn1parse_at(std::string_view text, std::size_t value) {
  using namespace asn1parse;
  const Found none{std::nullopt, value + 1};
  const std::size_t start = line_start(text, value, kLongestHead);
  if (start == npos) return none;
  const auto here = line_at(text, start);
  if (!here || here->depth == 0) return none;
  // Back to the SEQUENCE the value's line stands in, over its elements
  // and theirs.
  std::optional<Line> head;
  std::size_t at = start;
  for (std::size_t k = 0; k < kLinesBack && !head; ++k) {
    at = line_before(text, at);
    if (at == npos) return none;
    auto line = line_at(text, at);
    if (!line || line->depth + 1 < here->depth) return none;
    if (line->depth + 1 == here->depth) {
      if (!line->cons || line->type != "SEQUENCE") return {std::nullopt, here->eol};
      head = line;
    }
  }
  if (!head) return none;
  // Its elements, and where the form ends: at the first line that is no
  // element's, or past the lines a key's form holds.
  std::vector<Element> elements;
  std::size_t end = head->eol;
  std::size_t stopped = head->eol;
  std::size_t line = colon_hex::past_line_break(text, head->eol);
  bool first_inner = false;  // the line after an element's
  for (std::size_t k = 0; k < kMostLines && line != npos; ++k) {
    const auto next = line_at(text, line);
    if (!next || next->depth <= head->depth) break;
    if (next->depth == head->depth + 1) {
      elements.push_back({*next, {}});
    } else if (first_inner && elements.back().line.type == "SEQUENCE" && next->type == "OBJECT") {
      elements.back().object = next->value;
    }
    first_inner = next->depth == head->depth + 1;
    if (next->value_end > 0) end = next->value_end;
    stopped = next->eol;
    line = colon_hex::past_line_break(text, next->eol);
  }
  const std::size_t resume = std::max(stopped, value + 1);
  const std::string_view what = what_of(elements);
  if (what.empty()) return {std::nullopt, resume};
  return {PrivateKeySpan{head->begin, end, what}, resume};
}

}  // namespace qx::types::key_shapes
