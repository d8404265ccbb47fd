#include "mcp-types/key_check/openssl_text.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "mcp-types/key_check/decoders/colon_hex.hpp"

namespace qx::types::key_shapes {

namespace openssl_text {
namespace {

namespace colon_hex = decoders::colon_hex;

constexpr std::size_t npos = std::string_view::npos;
// A number's name is a word or two ("privateExponent", "ASN1 OID"); a
// longer one is prose, and ends the form.
constexpr std::size_t kLongestName = 32;
// A private number shorter than this is no key's (an Ed25519 key's is 32
// bytes, RSA's exponent and primes far longer).
constexpr std::size_t kLeastPrivate = 16;
// What follows "Private-Key:" on its line.
constexpr std::size_t kLongestHead = 40;

// The names whose value stands on their own line, and may close the form:
// another name with a value after it is prose.
constexpr auto kNamedValues = std::to_array<std::string_view>(
    {"publicExponent", "ASN1 OID", "NIST CURVE", "recommended-private-length", "GROUP"});
constexpr auto kPrivateNames =
    std::to_array<std::string_view>({"privateExponent", "prime1", "prime2", "exponent1",
                                     "exponent2", "coefficient", "priv", "private-key"});

bool is_one_of(std::string_view name, std::span<const std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Where the line from `i` ends: its '\r' or '\n' (escaped too, in a
// string), or the text's end; `limit` at the most.
std::size_t line_end(std::string_view text, std::size_t i, std::size_t limit = npos) {
  limit = std::min(limit, text.size());
  while (i < limit && text[i] != '\n' && text[i] != '\r' &&
         decoders::escaped_break_at(text, i) == 0) {
    ++i;
  }
  return i;
}

// The start of the line after the one ending at `eol`, or npos where the
// text ends there.
std::size_t next_line(std::string_view text, std::size_t eol) {
  return colon_hex::past_line_break(text, eol);
}

bool blank_to(std::string_view text, std::size_t from, std::size_t to) {
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from),
                     text.begin() + static_cast<std::ptrdiff_t>(to),
                     [](char c) { return c == ' ' || c == '\t'; });
}

// The name of a line at `i` ("modulus:", "ASN1 OID: prime256v1"): a letter
// first, then letters, digits, blanks and '-' up to a ':'. Empty where the
// line is no name's.
std::string_view name_at(std::string_view text, std::size_t i, std::size_t eol,
                         std::size_t& after) {
  if (i >= eol || !((text[i] | 0x20) >= 'a' && (text[i] | 0x20) <= 'z')) return {};
  std::size_t k = i;
  while (k < eol && k - i <= kLongestName &&
         (is_alnum(static_cast<unsigned char>(text[k])) || text[k] == ' ' || text[k] == '-')) {
    ++k;
  }
  if (k >= eol || text[k] != ':' || k - i > kLongestName) return {};
  after = k + 1;
  return text.substr(i, k - i);
}

// The word before "Private-Key" ("RSA", "ED25519") names the key where
// openssl writes one; else its numbers do.
std::string_view what_of(std::string_view word, bool rsa, bool dsa, bool dh, bool curve,
                         std::size_t bits) {
  if (word == "ED25519") return "an Ed25519 private key";
  if (word == "X25519") return "an X25519 private key";
  if (word == "ED448") return "an Ed448 private key";
  if (word == "X448") return "an X448 private key";
  if (word == "RSA" || rsa) return "an RSA private key";
  if (word == "DSA" || dsa) return "a DSA private key";
  if (word == "DH" || dh) return "a DH private key";
  if (word == "EC" || curve) return "an EC private key";
  // A "priv:" alone: the largest curve's is 521 bits, the least DSA key's
  // 1024.
  return bits > 571 ? "a DSA private key" : "an EC private key";
}

}  // namespace
}  // namespace openssl_text

Found openssl_text_at(std::string_view text, std::size_t mark) {
  using namespace openssl_text;
  const Found none{std::nullopt, mark + 1};
  constexpr std::string_view kMark = "Private-Key";
  if (at(text, mark + kMark.size()) != ':') return none;
  // The word before, where a blank parts it from the mark; a tab escaped
  // in a string (a gutter's, "\\t") parts words as a blank does.
  const auto escaped_tab_at = [&](std::size_t t) {
    return t >= 1 && text[t] == 't' && text[t - 1] == '\\';
  };
  std::size_t begin = mark;
  if (mark > 0 && text[mark - 1] == ' ') {
    std::size_t w = mark - 1;
    while (w > 0 && mark - 1 - w < 16 && is_alnum(static_cast<unsigned char>(text[w - 1]))) --w;
    if (w < mark - 1 && escaped_tab_at(w)) ++w;
    const bool parted =
        w == 0 || !is_alnum(static_cast<unsigned char>(text[w - 1])) || escaped_tab_at(w - 1);
    if (w < mark - 1 && parted) begin = w;
  } else if (mark > 0 && is_alnum(static_cast<unsigned char>(text[mark - 1])) &&
             !escaped_tab_at(mark - 1)) {
    return none;
  }
  const std::string_view word =
      begin < mark ? text.substr(begin, mark - 1 - begin) : std::string_view();
  // The rest of the first line: "(2048 bit, 2 primes)", or nothing.
  std::size_t i = mark + kMark.size() + 1;
  const std::size_t first_eol = line_end(text, i, i + kLongestHead + 1);
  if (first_eol - i > kLongestHead) return none;
  std::size_t bits = 0;
  while (i < first_eol && text[i] == ' ') ++i;
  if (at(text, i) == '(') {
    for (++i; i < first_eol && text[i] >= '0' && text[i] <= '9' && bits < 100000; ++i) {
      bits = bits * 10 + static_cast<std::size_t>(text[i] - '0');
    }
  }
  std::size_t end = first_eol;
  std::size_t line = next_line(text, first_eol);
  std::string_view name;
  std::size_t largest_private = 0;
  bool rsa = false, dsa = false, dh = false, curve = false;
  // Where the reading stopped: the scan goes on from there, as a form a
  // later mark in the lines read begins holds what this one did.
  std::size_t stopped = first_eol;
  for (; line != npos; stopped = line) {
    const std::size_t c = colon_hex::past_gutter(text, line);
    const std::size_t eol = line_end(text, c);
    if (colon_hex::pair_then(text, c, ':') || colon_hex::lone_pair(text, c)) {
      // A number's lines: read over all of them at once.
      if (name.empty()) break;
      std::size_t count = 0;
      const std::size_t stop = colon_hex::read_pairs(
          text, c, ':', [&](unsigned, std::size_t, std::size_t) { return ++count, true; });
      if (is_one_of(name, kPrivateNames)) largest_private = std::max(largest_private, count);
      end = stop;
      std::size_t rest = stop < text.size() && text[stop] == ':' ? stop + 1 : stop;
      const std::size_t last_eol = line_end(text, rest);
      if (!blank_to(text, rest, last_eol)) break;
      name = {};
      line = next_line(text, last_eol);
      continue;
    }
    std::size_t after = 0;
    const std::string_view here = name_at(text, c, eol, after);
    // Another form's first line begins a form of its own.
    if (here.empty() || here.ends_with("Private-Key") || here.ends_with("Public-Key")) break;
    const bool bare = blank_to(text, after, eol);
    if (!bare && !is_one_of(here, kNamedValues)) break;
    rsa = rsa || here == "modulus" || here == "privateExponent" || here == "prime1";
    dsa = dsa || here == "Q";
    dh = dh || here == "private-key" || here == "GROUP";
    curve = curve || here == "ASN1 OID" || here == "NIST CURVE";
    name = bare ? here : std::string_view();
    if (!bare) end = eol;
    line = next_line(text, eol);
  }
  if (line == npos) stopped = text.size();
  const std::size_t resume = std::max({end, stopped, mark + 1});
  if (largest_private < kLeastPrivate) return {std::nullopt, resume};
  return {PrivateKeySpan{begin, end, what_of(word, rsa, dsa && !dh, dh, curve, bits)}, resume};
}

}  // namespace qx::types::key_shapes
