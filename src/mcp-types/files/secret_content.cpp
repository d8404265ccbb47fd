#include "mcp-types/files/secret_content.hpp"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

namespace qx::types {

namespace {

// Fewer characters of key text than the smallest private key has (an
// Ed25519 key in PKCS #8 is 64) are a placeholder in an example.
constexpr std::size_t kLeastKeyText = 64;
// A line of a key's body as the tools wrap it (64, 70 or 76 characters);
// only a body's last line or two, and an armor's checksum, are shorter.
constexpr std::size_t kLongToken = 32;
// How many short lines may close a body (the last line, a checksum).
constexpr std::size_t kShortTail = 2;
// How far back from "PRIVATE KEY" a BEGIN line's marker may begin.
constexpr std::size_t kLongestLabel = 64;
// How far a JWK's members may lie from its "kty".
constexpr std::size_t kJwkBefore = 4096;
constexpr std::size_t kJwkAfter = 65536;

bool is_alnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}
bool is_base64(unsigned char c) { return is_alnum(c) || c == '+' || c == '/'; }
bool is_base64url(unsigned char c) { return is_alnum(c) || c == '-' || c == '_'; }
bool is_bech32_upper(unsigned char c) {
  // The upper-case bech32 alphabet: no 1, B, I or O.
  return (c >= '0' && c <= '9' && c != '1') ||
         (c >= 'A' && c <= 'Z' && c != 'B' && c != 'I' && c != 'O');
}
char at(std::string_view text, std::size_t i) { return i < text.size() ? text[i] : '\0'; }

// ---------------------------------------------------------------------------
// A key's text as files, strings and prose hold it: tokens of key text
// between separators. A separator is white space, a line break in any
// spelling (a newline, a carriage return, the escapes "\n" and "\r" a string
// holds, XML's "&#10;"), a quote, or a mark that frames a line in source or
// prose ("#", "*", ">", ",", ";", "|", and "//" or "--" opening a line), so
// a key's lines read alike in a file, a comment, a string or one line of an
// environment export.

struct Token {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool line_start = false;  // a line break or the text's start came before it
};

// Small enough to come back in one register: the longest is "&#x0000A;".
struct Separator {
  std::uint8_t length = 0;  // 0 where none begins
  bool breaks_line = false;
};
constexpr Separator kNone{};
constexpr Separator mark(std::size_t length) { return {static_cast<std::uint8_t>(length), false}; }
constexpr Separator line_break(std::size_t length) {
  return {static_cast<std::uint8_t>(length), true};
}

class Tokens {
 public:
  Tokens(std::string_view text, std::size_t from)
      : text_(text), at_(from), line_start_(from == 0) {}

  std::optional<Token> next() {
    skip_separators();
    if (at_ >= text_.size()) return std::nullopt;
    Token token{at_, at_, line_start_};
    line_start_ = false;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '\\' && at(text_, at_ + 1) == '/') {  // JSON's escaped slash
        at_ += 2;
        continue;
      }
      if (separator_at(at_).length > 0) break;
      ++at_;
    }
    token.end = at_;
    return token;
  }

  std::size_t position() const { return at_; }

 private:
  Separator separator_at(std::size_t i) const {
    const char c = text_[i];
    switch (c) {
      case ' ':
      case '\t':
      case '\f':
      case '\v':
      case '"':
      case '\'':
      case '`':
      case ',':
      case ';':
      case '#':
      case '*':
      case '>':
      case '|':
        return mark(1);
      case '\n':
      case '\r':
        return line_break(1);
      case '\\': {
        const char e = at(text_, i + 1);
        if (e == 'n' || e == 'r') return line_break(2);
        if (e == '/') return kNone;
        return mark(e == 't' ? 2 : 1);
      }
      case '&':
        return character_reference(i);
      case '/':
      case '-':
        // A comment's mark opening a line, before white space or the line's end.
        if (line_start_ && at(text_, i + 1) == c) {
          const char after = at(text_, i + 2);
          if (after == ' ' || after == '\t' || after == '\n' || after == '\r' || after == '\0') {
            return mark(2);
          }
        }
        return kNone;
      default:
        return kNone;
    }
  }

  // "&#10;", "&#xA;" and their kin for a line break or white space.
  Separator character_reference(std::size_t i) const {
    if (at(text_, i + 1) != '#') return kNone;
    std::size_t j = i + 2;
    const bool hex = at(text_, j) == 'x' || at(text_, j) == 'X';
    if (hex) ++j;
    unsigned value = 0;
    const std::size_t digits = j;
    while (j < text_.size() && j - digits < 6) {
      const char d = text_[j];
      unsigned v = 0;
      if (d >= '0' && d <= '9') {
        v = static_cast<unsigned>(d - '0');
      } else if (hex && d >= 'a' && d <= 'f') {
        v = static_cast<unsigned>(d - 'a' + 10);
      } else if (hex && d >= 'A' && d <= 'F') {
        v = static_cast<unsigned>(d - 'A' + 10);
      } else {
        break;
      }
      value = value * (hex ? 16 : 10) + v;
      ++j;
    }
    if (j == digits || at(text_, j) != ';') return kNone;
    if (value == 10 || value == 13) return line_break(j + 1 - i);
    return value == 9 || value == 32 ? mark(j + 1 - i) : kNone;
  }

  void skip_separators() {
    while (at_ < text_.size()) {
      const Separator s = separator_at(at_);
      if (s.length == 0) break;
      at_ += s.length;
      line_start_ = line_start_ || s.breaks_line;
    }
  }

  std::string_view text_;
  std::size_t at_;
  bool line_start_;
};

std::string_view text_of(std::string_view text, const Token& token) {
  return text.substr(token.begin, token.end - token.begin);
}

// Key text's characters in a token (an escaped slash counted once); none
// where any is not base64's. '=' only closes it, or opens an armor's
// checksum ("=XXXX").
std::optional<std::size_t> base64_length(std::string_view token) {
  std::size_t n = 0;
  bool padded = false;
  const std::size_t from = token.size() == 5 && token.front() == '=' ? 1 : 0;
  n = from;
  for (std::size_t i = from; i < token.size(); ++i) {
    const auto c = static_cast<unsigned char>(token[i]);
    if (c == '\\' && at(token, i + 1) == '/') continue;
    if (c == '=') {
      padded = true;
    } else if (padded || !is_base64(c)) {
      return std::nullopt;
    }
    ++n;
  }
  if (n == 0) return std::nullopt;
  return n;
}

// "Name:" opening an armor's or PuTTY's header line.
bool is_header_name(std::string_view token) {
  const std::size_t colon = token.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  for (char c : token.substr(0, colon)) {
    if (!is_alnum(static_cast<unsigned char>(c)) && c != '-') return false;
  }
  return true;
}

// Base64 as a decoder reads it: the alphabet's characters, everything else
// passed over, up to padding.
std::string decoded_base64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  std::uint32_t bits = 0;
  int held = 0;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    int v = -1;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else if (c == '=')
      break;
    if (v < 0) continue;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<char>((bits >> held) & 0xff));
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Binary encodings: DER as openssl writes keys, an OpenPGP secret key
// packet, and the key stores' format marks.

struct Tlv {
  unsigned char tag = 0;
  std::size_t content = 0;  // where its content begins
  std::size_t end = 0;      // where it ends
};

// The DER element at `at` that ends by `limit`.
std::optional<Tlv> tlv_at(std::string_view bytes, std::size_t at, std::size_t limit) {
  if (at + 2 > limit) return std::nullopt;
  Tlv tlv;
  tlv.tag = static_cast<unsigned char>(bytes[at]);
  const auto first = static_cast<unsigned char>(bytes[at + 1]);
  std::size_t length = first;
  std::size_t content = at + 2;
  if (first >= 0x80) {
    const std::size_t octets = first & 0x7f;
    if (octets == 0 || octets > 4 || content + octets > limit) return std::nullopt;
    length = 0;
    for (std::size_t i = 0; i < octets; ++i) {
      length = (length << 8) | static_cast<unsigned char>(bytes[content + i]);
    }
    content += octets;
  }
  if (length > limit - content) return std::nullopt;
  tlv.content = content;
  tlv.end = content + length;
  return tlv;
}

bool oid_starts(std::string_view bytes, const Tlv& oid, std::string_view prefix) {
  return oid.tag == 0x06 && bytes.substr(oid.content, oid.end - oid.content).starts_with(prefix);
}

// A private key in DER at the start of `bytes`: PKCS #8 (plain or
// encrypted), PKCS #1's RSA key, OpenSSL's DSA key or SEC1's EC key. A
// certificate, a public key and parameters begin otherwise.
std::optional<std::string_view> der_private_key(std::string_view bytes) {
  const auto outer = tlv_at(bytes, 0, bytes.size());
  if (!outer || outer->tag != 0x30) return std::nullopt;
  const std::size_t end = outer->end;
  const auto first = tlv_at(bytes, outer->content, end);
  if (!first) return std::nullopt;
  if (first->tag == 0x30) {
    // EncryptedPrivateKeyInfo: a password-based scheme, then the key.
    const auto scheme = tlv_at(bytes, first->content, first->end);
    constexpr std::string_view kPkcs5 = "\x2a\x86\x48\x86\xf7\x0d\x01\x05";
    constexpr std::string_view kPkcs12Pbe = "\x2a\x86\x48\x86\xf7\x0d\x01\x0c\x01";
    if (!scheme ||
        !(oid_starts(bytes, *scheme, kPkcs5) || oid_starts(bytes, *scheme, kPkcs12Pbe))) {
      return std::nullopt;
    }
    const auto data = tlv_at(bytes, first->end, end);
    if (!data || data->tag != 0x04) return std::nullopt;
    return "an encrypted PKCS #8 private key";
  }
  if (first->tag != 0x02 || first->end - first->content != 1) return std::nullopt;
  const auto version = static_cast<unsigned char>(bytes[first->content]);
  const auto second = tlv_at(bytes, first->end, end);
  if (!second) return std::nullopt;
  if (second->tag == 0x30 && version <= 1) {
    // PrivateKeyInfo: an algorithm named by its OID, then the key.
    const auto algorithm = tlv_at(bytes, second->content, second->end);
    if (!algorithm || algorithm->tag != 0x06) return std::nullopt;
    const auto key = tlv_at(bytes, second->end, end);
    if (!key || key->tag != 0x04) return std::nullopt;
    return "a PKCS #8 private key";
  }
  if (second->tag == 0x02 && version == 0) {
    // RSA's n, e, d, ... or DSA's p, q, g, ...: a long first number, and a
    // short second one for RSA's exponent.
    if (second->end - second->content < 64) return std::nullopt;
    const auto third = tlv_at(bytes, second->end, end);
    if (!third || third->tag != 0x02) return std::nullopt;
    const auto fourth = tlv_at(bytes, third->end, end);
    if (!fourth || fourth->tag != 0x02) return std::nullopt;
    return third->end - third->content <= 8 ? "an RSA private key" : "a DSA private key";
  }
  if (second->tag == 0x04 && version == 1) {
    const std::size_t length = second->end - second->content;
    if (length < 16 || length > 72) return std::nullopt;
    return "an EC private key";
  }
  return std::nullopt;
}

// An OpenPGP Secret-Key packet opening the bytes, as an export of secret
// keys begins.
bool is_openpgp_secret_key(std::string_view bytes) {
  if (bytes.size() < 8) return false;
  const auto b0 = static_cast<unsigned char>(bytes[0]);
  std::size_t header = 0;
  std::size_t length = 0;
  if ((b0 & 0xc0) == 0xc0) {
    if ((b0 & 0x3f) != 5) return false;
    const auto l0 = static_cast<unsigned char>(bytes[1]);
    if (l0 < 192) {
      header = 2;
      length = l0;
    } else if (l0 < 224) {
      header = 3;
      length = ((l0 - 192u) << 8) + static_cast<unsigned char>(bytes[2]) + 192;
    } else {
      return false;
    }
  } else if ((b0 & 0xc0) == 0x80) {
    if (((b0 >> 2) & 0x0f) != 5) return false;
    const std::size_t octets = std::array<std::size_t, 4>{1, 2, 4, 0}[b0 & 3];
    if (octets == 0) return false;
    header = 1 + octets;
    for (std::size_t i = 0; i < octets; ++i) {
      length = (length << 8) | static_cast<unsigned char>(bytes[1 + i]);
    }
  } else {
    return false;
  }
  if (length < 12 || header + 6 > bytes.size()) return false;
  const auto version = static_cast<unsigned char>(bytes[header]);
  if (version < 3 || version > 6) return false;
  // v3 keys carry two bytes of validity days before the algorithm.
  const std::size_t algorithm_at = header + (version == 3 ? 7 : 5);
  if (algorithm_at >= bytes.size()) return false;
  const auto algorithm = static_cast<unsigned char>(bytes[algorithm_at]);
  constexpr std::array<unsigned char, 13> kAlgorithms = {1,  2,  3,  16, 17, 18, 19,
                                                         20, 22, 25, 26, 27, 28};
  return std::find(kAlgorithms.begin(), kAlgorithms.end(), algorithm) != kAlgorithms.end();
}

bool starts_with_bytes(std::string_view bytes, std::initializer_list<unsigned char> mark) {
  if (bytes.size() < mark.size()) return false;
  std::size_t i = 0;
  for (unsigned char c : mark) {
    if (static_cast<unsigned char>(bytes[i++]) != c) return false;
  }
  return true;
}

// A DER or BER length at `at`, moving past it; false where none can be.
bool skip_asn1_length(std::string_view bytes, std::size_t& at) {
  if (at >= bytes.size()) return false;
  const auto first = static_cast<unsigned char>(bytes[at++]);
  if (first < 0x80 || first == 0x80) return true;  // short, or indefinite
  const std::size_t octets = first & 0x7f;
  if (octets > 4 || at + octets > bytes.size()) return false;
  at += octets;
  return true;
}

// PFX ::= SEQUENCE { version INTEGER (3), authSafe ContentInfo { contentType
// id-data or id-signedData, ...} }: a version of 3 followed by that content
// type is a PKCS #12 store and little else.
bool is_pkcs12(std::string_view bytes) {
  std::size_t at = 0;
  if (bytes.empty() || static_cast<unsigned char>(bytes[at++]) != 0x30) return false;
  if (!skip_asn1_length(bytes, at)) return false;
  if (bytes.substr(at, 3) != std::string_view("\x02\x01\x03", 3)) return false;
  at += 3;
  if (at >= bytes.size() || static_cast<unsigned char>(bytes[at++]) != 0x30) return false;
  if (!skip_asn1_length(bytes, at)) return false;
  constexpr std::string_view kPkcs7 = "\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x07";
  if (bytes.substr(at, kPkcs7.size()) != kPkcs7) return false;
  at += kPkcs7.size();
  return at < bytes.size() && (bytes[at] == '\x01' || bytes[at] == '\x02');
}

std::optional<SecretContent> binary_secret_of(std::string_view bytes) {
  const auto store = [](std::string_view what) {
    return SecretContent{SecretContentKind::KeyStore, what};
  };
  // KeePass: its signature, then 1.x's, a 2.x pre-release's or 2.x's.
  const auto keepass_version = [&] {
    const auto v = bytes.size() >= 8 ? static_cast<unsigned char>(bytes[4]) : 0;
    return (v == 0x65 || v == 0x66 || v == 0x67) &&
           bytes.substr(5, 3) == std::string_view("\xfb\x4b\xb5", 3);
  };
  if (starts_with_bytes(bytes, {0x03, 0xd9, 0xa2, 0x9a}) && keepass_version()) {
    return store("a KeePass password database");
  }
  // Java's key stores: their magic, then a version of 1 or 2.
  const auto java_version = [&] {
    return bytes.size() >= 8 && bytes.substr(4, 3) == std::string_view("\0\0\0", 3) &&
           (bytes[7] == '\x01' || bytes[7] == '\x02');
  };
  if (starts_with_bytes(bytes, {0xfe, 0xed, 0xfe, 0xed}) && java_version()) {
    return store("a Java KeyStore");
  }
  if (starts_with_bytes(bytes, {0xce, 0xce, 0xce, 0xce}) && java_version()) {
    return store("a Java JCEKS key store");
  }
  if (bytes.starts_with("PWS3")) return store("a Password Safe database");
  if (is_pkcs12(bytes)) return store("a PKCS #12 key store");
  if (auto what = der_private_key(bytes))
    return SecretContent{SecretContentKind::PrivateKey, *what};
  if (is_openpgp_secret_key(bytes)) {
    return SecretContent{SecretContentKind::PrivateKey, "an OpenPGP secret key"};
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// The key shapes of text. Each is found by its mark, through two bytes of
// it that the scan looks for, and judged by its body: the alphabet of its
// key text, how its lines may be written, its header rule and how it
// closes.

enum class Shape : std::uint8_t {
  Armor,      // -----BEGIN <label>-----, or SSH2's ---- BEGIN <label> ----
  Putty,      // PuTTY-User-Key-File-<n>: ... Private-Lines: <n> ... Private-MAC:
  Age,        // AGE-SECRET-KEY-1 and its bech32 text
  WireGuard,  // PrivateKey = <32 bytes of base64> opening a line
  Jwk,        // a JSON object with "kty" and a private member
  Base64Pem,  // base64 of an armored key ("LS0t" is "---")
  Base64Der,  // base64 of a DER key ("M" opens a SEQUENCE's)
};

struct KeyShape {
  Shape shape;
  std::string_view mark;
  // Where the scan finds the mark: its byte at `anchor_at` followed by one
  // of [second_lo, second_hi], a pair rare in source and binary bytes alike.
  std::size_t anchor_at;
  char second_lo;
  char second_hi;
  // What a key of the shape is, where its body does not say.
  std::string_view what;
  // Whether decoded text is judged by it too (base64 is undone once).
  bool in_decoded;

  constexpr char anchor() const { return mark[anchor_at]; }
  constexpr bool anchored_at(std::string_view text, std::size_t at) const {
    if (at + 1 >= text.size() || text[at] != anchor()) return false;
    return text[at + 1] >= second_lo && text[at + 1] <= second_hi;
  }
};

constexpr auto kShapes = std::to_array<KeyShape>({
    {Shape::Armor, "PRIVATE KEY", 8, 'E', 'E', "a PEM private key", true},
    {Shape::Putty, "PuTTY-User-Key-File-", 11, 'e', 'e', "a PuTTY private key", true},
    {Shape::Age, "AGE-SECRET-KEY-1", 11, 'E', 'E', "an age secret key", true},
    {Shape::WireGuard, "PrivateKey", 7, 'e', 'e', "a WireGuard private key", true},
    {Shape::Jwk, "kty", 0, 't', 't', "a JWK private key", true},
    {Shape::Base64Pem, "LS0t", 0, 'S', 'S', "", false},
    // A DER SEQUENCE's first byte and its length's: 0x30 then 0x20 to 0x83.
    {Shape::Base64Der, "M", 0, 'C', 'I', "", false},
});

struct KnownLabel {
  std::string_view label;
  std::string_view what;
};

constexpr auto kKnownLabels = std::to_array<KnownLabel>({
    {"OPENSSH PRIVATE KEY", "an OpenSSH private key"},
    {"RSA PRIVATE KEY", "an RSA private key"},
    {"EC PRIVATE KEY", "an EC private key"},
    {"DSA PRIVATE KEY", "a DSA private key"},
    {"PRIVATE KEY", "a PKCS #8 private key"},
    {"ENCRYPTED PRIVATE KEY", "an encrypted PKCS #8 private key"},
    {"SSH2 ENCRYPTED PRIVATE KEY", "an SSH2 private key"},
    {"PGP PRIVATE KEY BLOCK", "a PGP private key block"},
});

std::string_view label_what(std::string_view label, std::string_view otherwise) {
  for (const KnownLabel& known : kKnownLabels) {
    if (known.label == label) return known.what;
  }
  return otherwise;
}

// What judging a shape at one of its anchors found: a key, and where its
// scan may go on. Past a failure every mark up to `resume` would fail at the
// same place, so no byte is read again for it.
struct Found {
  std::optional<PrivateKeySpan> key;
  std::size_t resume = 0;
};

struct ScanMode {
  // Keys as files hold them whole; a text may hold one cut off at its end
  // (a tail, a digest), which is removed too.
  bool whole_only = true;
  bool decoded = false;  // judging text that was base64
};

void scan_text(std::string_view text, ScanMode mode, std::vector<PrivateKeySpan>& found,
               bool first_only);

// The body of an armor after its BEGIN marker, up to `end_marker`.
Found armor_body(std::string_view text, std::size_t begin, std::size_t body,
                 std::string_view end_marker, std::string_view what, ScanMode mode) {
  Tokens tokens(text, body);
  std::size_t key_text = 0;
  std::size_t long_tokens = 0;
  std::size_t short_tail = 0;
  // A body cut off ends at its last full line: what follows it may be the
  // structure around the text (a JSON string's end), which stays.
  std::size_t last_long_end = body;
  bool headers = true;
  bool header_line = false;  // the current line opened with a header's name
  const auto cut_off = [&](std::size_t resume) {
    Found out{std::nullopt, resume};
    if (!mode.whole_only && key_text >= kLeastKeyText && long_tokens > 0) {
      out.key = PrivateKeySpan{begin, last_long_end, what};
    }
    return out;
  };
  while (auto token = tokens.next()) {
    const std::string_view word = text_of(text, *token);
    if (word.front() == '-' && text.substr(token->begin).starts_with(end_marker)) {
      if (key_text >= kLeastKeyText && long_tokens > 0) {
        return {PrivateKeySpan{begin, token->begin + end_marker.size(), what},
                token->begin + end_marker.size()};
      }
      return {std::nullopt, token->begin + 1};
    }
    if (headers) {
      // Headers open the body ("Name: value" lines); a long run of key text
      // ends them even where no line break does (one line of an export).
      if (token->line_start) header_line = false;
      if (is_header_name(word)) {
        header_line = true;
        continue;
      }
      const auto length = base64_length(word);
      if (header_line && (!length || *length < 40)) continue;
      headers = false;
    }
    const auto length = base64_length(word);
    if (!length) return cut_off(token->begin);
    if (*length >= kLongToken) {
      if (short_tail > 0) return cut_off(token->begin);
      ++long_tokens;
      last_long_end = token->end;
    } else if (++short_tail > kShortTail) {
      return cut_off(token->begin);
    }
    key_text += *length;
  }
  return cut_off(text.size());
}

// "-----BEGIN <label>-----" (or "---- BEGIN <label> ----") whose label ends
// with the "PRIVATE KEY" at `hit`, its body and the END marker of the same
// label.
Found armor_at(std::string_view text, std::size_t hit, ScanMode mode) {
  constexpr std::string_view kPrivateKey = "PRIVATE KEY";
  const Found none{std::nullopt, hit + 1};
  std::size_t label_end = hit + kPrivateKey.size();
  if (text.substr(label_end).starts_with(" BLOCK")) label_end += 6;
  const bool ssh2 = text.substr(label_end).starts_with(" ----");
  if (!ssh2 && !text.substr(label_end).starts_with("-----")) return none;
  const std::string_view opening = ssh2 ? "---- BEGIN " : "-----BEGIN ";
  const std::string_view closing = ssh2 ? " ----" : "-----";
  // Back over the label's capitals, digits and spaces to the marker.
  const std::size_t earliest = hit > kLongestLabel ? hit - kLongestLabel : 0;
  std::size_t label_begin = hit;
  while (label_begin > earliest) {
    const auto c = static_cast<unsigned char>(text[label_begin - 1]);
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ')) break;
    --label_begin;
  }
  const std::size_t dashes = ssh2 ? 4 : 5;
  if (label_begin < dashes) return none;
  const std::size_t marker = label_begin - dashes;
  if (!text.substr(marker).starts_with(opening)) return none;
  const std::string_view label =
      text.substr(marker + opening.size(), label_end - marker - opening.size());
  std::string end_marker(opening.substr(0, dashes));
  end_marker += ssh2 ? " END " : "END ";
  end_marker += label;
  end_marker += closing;
  Found found = armor_body(text, marker, label_end + closing.size(), end_marker,
                           label_what(label, "a PEM private key"), mode);
  found.resume = std::max(found.resume, hit + 1);
  return found;
}

// PuTTY's format: its first line, headers and public lines, then
// "Private-Lines: <n>", that many lines of key text and the MAC line. A
// second first line among the headers starts the key there.
Found putty_at(std::string_view text, std::size_t mark, std::string_view what) {
  Tokens tokens(text, mark);
  std::size_t begin = mark;
  bool header_line = true;
  const auto fail = [&](std::size_t at) { return Found{std::nullopt, std::max(at, mark + 1)}; };
  const auto first = tokens.next();
  if (!first || !is_header_name(text_of(text, *first))) return fail(mark + 1);
  while (auto token = tokens.next()) {
    const std::string_view word = text_of(text, *token);
    if (word.starts_with("PuTTY-User-Key-File-") && is_header_name(word)) {
      begin = token->begin;
      header_line = true;
      continue;
    }
    if (word == "Private-Lines:") {
      const auto count_token = tokens.next();
      if (!count_token) return fail(text.size());
      std::size_t count = 0;
      for (char c : text_of(text, *count_token)) {
        if (c < '0' || c > '9' || count > 1000) return fail(count_token->begin);
        count = count * 10 + static_cast<std::size_t>(c - '0');
      }
      if (count == 0) return fail(count_token->begin);
      for (std::size_t i = 0; i < count; ++i) {
        const auto line = tokens.next();
        if (!line) return fail(text.size());
        if (!base64_length(text_of(text, *line))) return fail(line->begin);
      }
      const auto mac = tokens.next();
      if (!mac) return fail(text.size());
      const std::string_view mac_word = text_of(text, *mac);
      if (mac_word != "Private-MAC:" && mac_word != "Private-Hash:") return fail(mac->begin);
      std::size_t end = mac->end;
      if (const auto value = tokens.next(); value && !value->line_start) end = value->end;
      return {PrivateKeySpan{begin, end, what}, end};
    }
    if (token->line_start) header_line = is_header_name(word);
    if (header_line || is_header_name(word) || base64_length(word)) continue;
    return fail(token->begin);
  }
  return fail(text.size());
}

// "AGE-SECRET-KEY-1" and the 58 characters of an X25519 identity.
Found age_at(std::string_view text, std::size_t mark, std::string_view what) {
  constexpr std::size_t kMark = 16;
  constexpr std::size_t kBody = 58;
  std::size_t end = mark + kMark;
  while (end < text.size() && is_bech32_upper(static_cast<unsigned char>(text[end]))) ++end;
  if (end - mark - kMark < kBody || is_alnum(static_cast<unsigned char>(at(text, end)))) {
    return {std::nullopt, std::max(end, mark + 1)};
  }
  return {PrivateKeySpan{mark, end, what}, end};
}

// Whether `at` opens a line: only blanks after a line break (in any of its
// spellings), a string's opening quote, a byte-order mark or the start.
bool opens_line(std::string_view text, std::size_t at) {
  std::size_t i = at;
  while (i > 0 && at - i < 64 && (text[i - 1] == ' ' || text[i - 1] == '\t')) --i;
  if (i == 0) return true;
  const char before = text[i - 1];
  if (before == '\n' || before == '\r' || before == '"') return true;
  if ((before == 'n' || before == 'r') && i >= 2 && text[i - 2] == '\\') return true;
  return i >= 3 && text.substr(i - 3, 3) == "\xef\xbb\xbf";
}

// WireGuard's "PrivateKey = <base64 of 32 bytes>" opening a line: the key's
// place is its value.
Found wireguard_at(std::string_view text, std::size_t mark, std::string_view what) {
  constexpr std::size_t kValue = 44;  // 43 characters and its '='
  const Found none{std::nullopt, mark + 1};
  if (!opens_line(text, mark)) return none;
  std::size_t i = mark + 10;
  while (at(text, i) == ' ' || at(text, i) == '\t') ++i;
  if (at(text, i) != '=') return none;
  ++i;
  while (at(text, i) == ' ' || at(text, i) == '\t') ++i;
  const std::size_t value = i;
  while (i < text.size() && is_base64(static_cast<unsigned char>(text[i]))) ++i;
  if (i - value != kValue - 1 || at(text, i) != '=') return {std::nullopt, std::max(i, mark + 1)};
  ++i;
  const auto after = static_cast<unsigned char>(at(text, i));
  if (is_base64(after) || after == '=') return {std::nullopt, i};
  return {PrivateKeySpan{value, i, what}, i};
}

// `"name"` at `at`, its quotes bare or escaped as in a JSON string; the
// position past it, none where it is not there.
std::optional<std::size_t> quoted_at(std::string_view text, std::size_t at, std::string_view name) {
  const auto quote = [&](std::size_t i) -> std::size_t {
    if (qx::types::at(text, i) == '"') return 1;
    if (qx::types::at(text, i) == '\\' && qx::types::at(text, i + 1) == '"') return 2;
    return 0;
  };
  const std::size_t open = quote(at);
  if (open == 0 || text.substr(at + open, name.size()) != name) return std::nullopt;
  const std::size_t close = quote(at + open + name.size());
  if (close == 0) return std::nullopt;
  return at + open + name.size() + close;
}

// The private members of a JWK and the places of their values, in the
// object's members between `from` and `to` (no brace between them).
void jwk_private_values(std::string_view text, std::size_t from, std::size_t to,
                        std::string_view what, std::vector<PrivateKeySpan>& out) {
  constexpr std::array<std::string_view, 6> kPrivate = {"d", "p", "q", "dp", "dq", "qi"};
  for (std::size_t i = from; i < to; ++i) {
    const char c = text[i];
    if (c != '"') continue;
    const std::size_t open = i > from && text[i - 1] == '\\' ? i - 1 : i;
    for (std::string_view name : kPrivate) {
      auto after = quoted_at(text, open, name);
      if (!after) continue;
      std::size_t j = *after;
      while (j < to && (text[j] == ' ' || text[j] == '\t')) ++j;
      if (at(text, j) != ':') break;
      ++j;
      while (j < to && (text[j] == ' ' || text[j] == '\t' || text[j] == '\n')) ++j;
      std::size_t value = j;
      if (at(text, value) == '\\') ++value;
      if (at(text, value) != '"') break;
      ++value;
      std::size_t end = value;
      while (end < to && is_base64url(static_cast<unsigned char>(text[end]))) ++end;
      const bool closed =
          at(text, end) == '"' || (at(text, end) == '\\' && at(text, end + 1) == '"');
      if (closed && end - value >= 16) out.push_back({value, end, what});
      i = end;
      break;
    }
  }
}

// A JSON object holding "kty" and a private member, its members read
// between the braces around the "kty" at `mark`. `floor`: where the scan's
// last object ended, which it does not read again.
Found jwk_at(std::string_view text, std::size_t mark, std::size_t floor, std::string_view what,
             std::vector<PrivateKeySpan>& spans) {
  const Found none{std::nullopt, mark + 1};
  if (mark == 0 || !(text[mark - 1] == '"') ||
      !(at(text, mark + 3) == '"' || at(text, mark + 3) == '\\')) {
    return none;
  }
  const std::size_t lowest = std::max(floor, mark > kJwkBefore ? mark - kJwkBefore : 0);
  std::size_t from = mark;
  while (from > lowest && text[from - 1] != '{' && text[from - 1] != '}') --from;
  const std::size_t highest = std::min(text.size(), mark + kJwkAfter);
  std::size_t to = mark;
  while (to < highest && text[to] != '{' && text[to] != '}') ++to;
  std::vector<PrivateKeySpan> values;
  jwk_private_values(text, from, to, what, values);
  if (values.empty()) return {std::nullopt, std::max(to, mark + 1)};
  const PrivateKeySpan first = values.front();
  spans.insert(spans.end(), values.begin() + 1, values.end());
  return {first, std::max(to, mark + 1)};
}

// A run of base64 opening at `at` (nothing of the alphabet before it, a
// line's escape aside): its tokens up to the first that is not base64 or
// the one that pads it. The end of its last token, none where too short.
std::optional<std::size_t> base64_run(std::string_view text, std::size_t at, std::string& chars) {
  if (at > 0) {
    const auto before = static_cast<unsigned char>(text[at - 1]);
    const bool escape =
        (before == 'n' || before == 'r' || before == 't') && at >= 2 && text[at - 2] == '\\';
    if (is_base64(before) && !escape) return std::nullopt;
    if (before == '\\') return std::nullopt;
  }
  Tokens tokens(text, at);
  std::size_t end = at;
  while (auto token = tokens.next()) {
    const std::string_view word = text_of(text, *token);
    if (!base64_length(word)) break;
    chars.append(word);
    end = token->end;
    if (word.back() == '=') break;
  }
  if (chars.size() < kLeastKeyText) return std::nullopt;
  return end;
}

Found base64_pem_at(std::string_view text, std::size_t mark) {
  std::string chars;
  const auto end = base64_run(text, mark, chars);
  if (!end) return {std::nullopt, mark + 1};
  const std::string decoded = decoded_base64(chars);
  std::vector<PrivateKeySpan> inner;
  scan_text(decoded, ScanMode{true, true}, inner, true);
  if (inner.empty()) return {std::nullopt, *end};
  // The inner text's what lies in the static table.
  return {PrivateKeySpan{mark, *end, inner.front().what}, *end};
}

Found base64_der_at(std::string_view text, std::size_t mark) {
  const char next = at(text, mark + 1);
  if (next < 'C' || next > 'I') return {std::nullopt, mark + 1};
  std::string chars;
  const auto end = base64_run(text, mark, chars);
  if (!end) return {std::nullopt, mark + 1};
  const auto what = der_private_key(decoded_base64(chars));
  if (!what) return {std::nullopt, *end};
  return {PrivateKeySpan{mark, *end, *what}, *end};
}

Found judge(const KeyShape& shape, std::string_view text, std::size_t mark, std::size_t floor,
            ScanMode mode, std::vector<PrivateKeySpan>& found) {
  switch (shape.shape) {
    case Shape::Armor:
      return armor_at(text, mark, mode);
    case Shape::Putty:
      return putty_at(text, mark, shape.what);
    case Shape::Age:
      return age_at(text, mark, shape.what);
    case Shape::WireGuard:
      return wireguard_at(text, mark, shape.what);
    case Shape::Jwk:
      return jwk_at(text, mark, floor, shape.what, found);
    case Shape::Base64Pem:
      return base64_pem_at(text, mark);
    case Shape::Base64Der:
      return base64_der_at(text, mark);
  }
  return {std::nullopt, mark + 1};
}

// The shapes' anchor pairs, each once.
struct AnchorPair {
  char first;
  char second_lo;
  char second_hi;
};

constexpr auto kPairs = [] {
  std::array<AnchorPair, kShapes.size()> pairs{};
  std::size_t count = 0;
  for (const KeyShape& shape : kShapes) {
    const AnchorPair pair{shape.anchor(), shape.second_lo, shape.second_hi};
    bool seen = false;
    for (std::size_t i = 0; i < count; ++i) {
      seen = seen || (pairs[i].first == pair.first && pairs[i].second_lo == pair.second_lo &&
                      pairs[i].second_hi == pair.second_hi);
    }
    if (!seen) pairs[count++] = pair;
  }
  return std::pair{pairs, count};
}();

#if defined(__SSE2__)
template <std::size_t I>
__m128i pair_hits(__m128i first, __m128i second) {
  constexpr AnchorPair pair = kPairs.first[I];
  const __m128i at_first = _mm_cmpeq_epi8(first, _mm_set1_epi8(pair.first));
  if constexpr (pair.second_lo == pair.second_hi) {
    return _mm_and_si128(at_first, _mm_cmpeq_epi8(second, _mm_set1_epi8(pair.second_lo)));
  } else {
    // second - lo <= hi - lo, unsigned: nothing left after a saturating
    // subtraction of the range's width.
    const __m128i off = _mm_sub_epi8(second, _mm_set1_epi8(pair.second_lo));
    const __m128i width = _mm_set1_epi8(static_cast<char>(pair.second_hi - pair.second_lo));
    return _mm_and_si128(at_first, _mm_cmpeq_epi8(_mm_subs_epu8(off, width), _mm_setzero_si128()));
  }
}

template <std::size_t... I>
unsigned block_hits(const char* at, std::index_sequence<I...>) {
  const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
  const __m128i hits = (pair_hits<I>(first, second) | ...);
  return static_cast<unsigned>(_mm_movemask_epi8(hits));
}
#endif

// Every place one of the shapes' anchor pairs lies, in order. Sixteen
// bytes are judged at a time where the processor can: the pairs are rare,
// so source and binary bytes alike cost a few instructions a byte.
template <class Visit>
void for_each_anchor(std::string_view text, Visit&& visit) {
  const std::size_t n = text.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 17 <= n; i += 16) {
    auto mask = block_hits(text.data() + i, std::make_index_sequence<kPairs.second>());
    while (mask != 0) {
      visit(i + static_cast<std::size_t>(__builtin_ctz(mask)));
      mask &= mask - 1;
    }
  }
#endif
  for (; i + 1 < n; ++i) {
    for (std::size_t p = 0; p < kPairs.second; ++p) {
      const AnchorPair& pair = kPairs.first[p];
      if (text[i] == pair.first && text[i + 1] >= pair.second_lo && text[i + 1] <= pair.second_hi) {
        visit(i);
        break;
      }
    }
  }
}

// One pass over the anchors, each shape judged where its own is; each shape
// keeps where its scan may go on, so every byte is read a bounded number of
// times however the marks repeat.
void scan_text(std::string_view text, ScanMode mode, std::vector<PrivateKeySpan>& found,
               bool first_only) {
  std::array<std::size_t, kShapes.size()> resume{};
  bool done = false;
  for_each_anchor(text, [&](std::size_t pos) {
    if (done) return;
    for (std::size_t s = 0; s < kShapes.size(); ++s) {
      const KeyShape& shape = kShapes[s];
      if (mode.decoded && !shape.in_decoded) continue;
      if (pos < shape.anchor_at || pos < resume[s] || !shape.anchored_at(text, pos)) continue;
      const std::size_t mark = pos - shape.anchor_at;
      if (text.substr(mark, shape.mark.size()) != shape.mark) continue;
      Found result = judge(shape, text, mark, resume[s], mode, found);
      resume[s] = result.resume;
      if (!result.key) continue;
      found.push_back(*result.key);
      if (first_only) {
        done = true;
        return;
      }
    }
  });
}

// Text in UTF-16 (as Windows tools write it, with or without its mark):
// one of each pair of bytes nearly always zero where the other is not.
// Which byte it is says the order; the bytes may begin at either.
std::optional<std::string> utf16_as_bytes(std::string_view bytes) {
  std::string_view sample = bytes.substr(0, 1024);
  if (sample.size() < 32) return std::nullopt;
  std::size_t zero[2] = {0, 0};
  for (std::size_t i = 0; i + 1 < sample.size(); i += 2) {
    zero[0] += sample[i] == '\0';
    zero[1] += sample[i + 1] == '\0';
  }
  const std::size_t pairs = sample.size() / 2;
  std::size_t wide = 2;
  if (zero[1] * 4 >= pairs * 3 && zero[0] * 8 <= pairs)
    wide = 0;  // little-endian from an even byte
  if (zero[0] * 4 >= pairs * 3 && zero[1] * 8 <= pairs) wide = 1;
  if (wide == 2) return std::nullopt;
  std::string out;
  out.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const char low = bytes[i + wide];
    const char high = bytes[i + 1 - wide];
    out.push_back(high == '\0' ? low : '\x80');
  }
  return out;
}

std::vector<PrivateKeySpan> merged(std::vector<PrivateKeySpan> spans) {
  std::sort(spans.begin(), spans.end(),
            [](const PrivateKeySpan& a, const PrivateKeySpan& b) { return a.begin < b.begin; });
  std::vector<PrivateKeySpan> out;
  for (const PrivateKeySpan& span : spans) {
    if (!out.empty() && span.begin < out.back().end) {
      out.back().end = std::max(out.back().end, span.end);
      continue;
    }
    out.push_back(span);
  }
  return out;
}

std::optional<PrivateKeySpan> first_key(std::string_view text) {
  std::vector<PrivateKeySpan> found;
  scan_text(text, ScanMode{}, found, true);
  if (found.empty()) return std::nullopt;
  return found.back();
}

}  // namespace

std::optional<SecretContent> secret_content_of(std::string_view bytes, bool from_start) {
  if (from_start) {
    if (auto binary = binary_secret_of(bytes)) return binary;
  }
  if (auto key = first_key(bytes)) return SecretContent{SecretContentKind::PrivateKey, key->what};
  if (auto text = utf16_as_bytes(bytes)) {
    if (auto key = first_key(*text)) return SecretContent{SecretContentKind::PrivateKey, key->what};
  }
  return std::nullopt;
}

std::vector<PrivateKeySpan> private_keys_in(std::string_view text) {
  std::vector<PrivateKeySpan> found;
  scan_text(text, ScanMode{false, false}, found, false);
  return merged(std::move(found));
}

std::string private_key_mark(std::string_view what) {
  return "[private key removed: " + std::string(what) + "]";
}

std::optional<std::string> without_private_keys(std::string_view text) {
  const auto spans = private_keys_in(text);
  if (spans.empty()) return std::nullopt;
  std::string out;
  std::size_t at = 0;
  for (const PrivateKeySpan& span : spans) {
    out.append(text.substr(at, span.begin - at));
    out += private_key_mark(span.what);
    at = span.end;
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace qx::types
