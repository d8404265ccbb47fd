#include "mcp-types/key_check/key_shapes.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

#include "mcp-types/key_check/decoders/escaped_breaks.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::types::key_shapes {

namespace {

// How far a JWK's members may lie from its "kty".
constexpr std::size_t kJwkBefore = 4096;
constexpr std::size_t kJwkAfter = 65536;

bool is_bech32_upper(unsigned char c) {
  // The upper-case bech32 alphabet: no 1, B, I or O.
  return (c >= '0' && c <= '9' && c != '1') ||
         (c >= 'A' && c <= 'Z' && c != 'B' && c != 'I' && c != 'O');
}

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

  // The next token, read as far as `longest` bytes and one more (a token
  // longer is no word sought): a text without separators is one token,
  // and a mark sought in each of its places would read it to its end.
  std::optional<Token> next(std::size_t longest = std::string_view::npos) {
    skip_separators();
    if (at_ >= text_.size()) return std::nullopt;
    Token token{at_, at_, line_start_};
    line_start_ = false;
    const std::size_t stop = longest < text_.size() - at_ ? at_ + longest + 1 : text_.size();
    while (at_ < stop) {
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
        if (const std::size_t n = decoders::escaped_break_at(text_, i)) return line_break(n);
        if (e == '/') return kNone;
        // A string's escaped blank parts tokens as the blank itself does.
        return mark(e == 't' || e == 'f' || e == 'v' ? 2 : 1);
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

}  // namespace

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

// An OpenPGP Secret-Key or Secret-Subkey packet opening the bytes, read
// field by field: its header and a length no key exceeds, the version, the
// creation time, a public-key algorithm the format knows and that
// algorithm's public fields, then how the secret part is kept (the
// string-to-key usage byte and what it says follows). Every field must lie
// within the packet, so bytes that only begin like one (a test vector's
// hex, a number) are no key. Where the bytes end inside the packet (the
// head of an armor's text), what is there must read so, from the first
// public field's count on. Where the packet ends: past the bytes, for one
// cut off, which binary_secret_of does not take for a key.
class SecretKeyPacket {
 public:
  explicit SecretKeyPacket(std::string_view bytes) : bytes_(bytes) {}

  std::optional<std::size_t> end() {
    if (!header()) return std::nullopt;
    const bool read = public_part();
    // Bytes that end inside the public fields, after the first one's count
    // (an armor's first lines): what there is reads as a key's start.
    if (!read && public_cut_) return end_;
    if (!read || !secret_part()) return std::nullopt;
    return end_;
  }

 private:
  // Fields past the bytes' end are taken on trust, past the packet's not.
  bool skip(std::size_t n) {
    if (n > end_ - at_) return false;
    at_ += n;
    return true;
  }
  bool cut() const { return at_ >= bytes_.size(); }
  std::optional<unsigned> byte() {
    if (at_ >= end_) return std::nullopt;
    if (at_ >= bytes_.size()) {
      ++at_;
      return 0x100;  // past the bytes: no value to judge
    }
    return static_cast<unsigned char>(bytes_[at_++]);
  }
  std::size_t be(std::size_t from, std::size_t count) const {
    std::size_t v = 0;
    for (std::size_t i = 0; i < count; ++i) {
      v = (v << 8) | static_cast<unsigned char>(bytes_[from + i]);
    }
    return v;
  }

  bool header() {
    // The largest key a tool makes (RSA of 16384 bits) is under 5 KB.
    constexpr std::size_t kLargest = 1 << 16;
    if (bytes_.size() < 2) return false;
    const auto b0 = static_cast<unsigned char>(bytes_[0]);
    std::size_t header = 0;
    std::size_t length = 0;
    unsigned tag = 0;
    if ((b0 & 0xc0) == 0xc0) {
      tag = b0 & 0x3f;
      const auto l0 = static_cast<unsigned char>(bytes_[1]);
      if (l0 < 192) {
        header = 2;
        length = l0;
      } else if (l0 < 224) {
        if (bytes_.size() < 3) return false;
        header = 3;
        length = ((l0 - 192u) << 8) + static_cast<unsigned char>(bytes_[2]) + 192;
      } else if (l0 == 255) {
        if (bytes_.size() < 6) return false;
        header = 6;
        length = be(2, 4);
      } else {
        return false;  // a partial length: no key packet has one
      }
    } else if ((b0 & 0xc0) == 0x80) {
      tag = (b0 >> 2) & 0x0f;
      const std::size_t octets = std::array<std::size_t, 4>{1, 2, 4, 0}[b0 & 3];
      if (octets == 0 || bytes_.size() < 1 + octets) return false;
      header = 1 + octets;
      length = be(1, octets);
    } else {
      return false;
    }
    if ((tag != 5 && tag != 7) || length < 12 || length > kLargest) return false;
    at_ = header;
    end_ = header + length;
    return true;
  }

  // An MPI: its bit count and as many bytes, the first holding its top bit.
  bool mpi(bool exact) {
    if (at_ + 2 > bytes_.size()) {
      // Its count past the bytes: the rest is taken on trust.
      at_ = std::max(at_, bytes_.size());
      return at_ <= end_;
    }
    const std::size_t bits = be(at_, 2);
    if (bits == 0 || !skip(2)) return false;
    const std::size_t length = (bits + 7) / 8;
    if (exact && at_ < bytes_.size()) {
      const auto top = static_cast<unsigned char>(bytes_[at_]);
      if (top == 0 || static_cast<std::size_t>(std::bit_width(top)) != (bits - 1) % 8 + 1) {
        return false;
      }
    }
    return skip(length);
  }
  // A curve's OID: its length and bytes, under the arcs every curve's
  // lies in (1.2 for NIST's and 1.3 for the others).
  bool curve() {
    const auto length = byte();
    if (!length || *length == 0 || *length > 16) return false;
    const auto first = byte();
    if (!first || (*first != 0x2a && *first != 0x2b && *first != 0x100)) return false;
    return skip(*length - 1);
  }

  bool public_part() {
    const auto version = byte();
    if (!version || *version < 3 || *version > 6) return false;
    version_ = *version;
    if (!skip(version_ == 3 ? 6 : 4)) return false;  // the time, and v3's validity days
    const auto algorithm = byte();
    if (!algorithm) return false;
    algorithm_ = *algorithm;
    std::size_t counted = 0;
    if (version_ >= 5) {
      if (at_ + 4 > bytes_.size()) return false;
      counted = be(at_, 4);
      if (!skip(4)) return false;
    }
    const std::size_t from = at_;
    bool ok = false;
    switch (algorithm_) {
      case 1: case 2: case 3:  // RSA: n, e
        ok = mpi(true) && mpi(true);
        break;
      case 16: case 20:  // Elgamal: p, g, y
        ok = mpi(true) && mpi(true) && mpi(true);
        break;
      case 17:  // DSA: p, q, g, y
        ok = mpi(true) && mpi(true) && mpi(true) && mpi(true);
        break;
      case 19: case 22:  // ECDSA, EdDSA: the curve, the point
        ok = curve() && mpi(true);
        break;
      case 18: {  // ECDH: the curve, the point, the KDF's parameters
        ok = curve() && mpi(true);
        const auto length = ok ? byte() : std::nullopt;
        const auto reserved = length ? byte() : std::nullopt;
        ok = reserved && *length >= 3 && *length != 0x100 &&
             (*reserved == 1 || *reserved == 0x100) && skip(*length - 1);
        break;
      }
      case 25: ok = skip(32); break;  // X25519
      case 26: ok = skip(56); break;  // X448
      case 27: ok = skip(32); break;  // Ed25519
      case 28: ok = skip(57); break;  // Ed448
      default: return false;
    }
    if (ok && cut()) public_cut_ = from + 2 <= bytes_.size();
    if (!ok || cut()) return false;
    return version_ < 5 || at_ - from == counted;
  }

  // The fields of a secret part kept plain, by the algorithm.
  bool plain_secret() {
    switch (algorithm_) {
      case 1: case 2: case 3: return mpi(false) && mpi(false) && mpi(false) && mpi(false);
      case 16: case 20: case 17: case 19: case 22: case 18: return mpi(false);
      case 25: return skip(32);
      case 26: return skip(56);
      case 27: return skip(32);
      case 28: return skip(57);
      default: return false;
    }
  }

  static std::size_t block_size(unsigned cipher) {
    if (cipher >= 1 && cipher <= 4) return 8;    // IDEA, 3DES, CAST5, Blowfish
    if (cipher >= 7 && cipher <= 13) return 16;  // AES, Twofish, Camellia
    return 0;
  }
  static bool is_hash(unsigned hash) {
    return (hash >= 1 && hash <= 3) || (hash >= 8 && hash <= 12) || hash == 14;
  }

  // A string-to-key specifier: its type and what the type carries.
  bool s2k() {
    const auto type = byte();
    if (!type) return false;
    if (*type == 4) return skip(16 + 3);  // Argon2: salt, passes, lanes, memory
    const auto hash = byte();
    if (!hash) return false;
    if (*type == 101) {  // GnuPG's: a key kept elsewhere (a card, a stub)
      for (const char c : {'G', 'N', 'U'}) {
        const auto b = byte();
        if (!b || (*b != static_cast<unsigned char>(c) && *b != 0x100)) return false;
      }
      return skip(1);
    }
    if (*hash != 0x100 && !is_hash(*hash)) return false;
    if (*type == 0) return true;
    if (*type == 1) return skip(8);
    if (*type == 3) return skip(9);
    return *type == 0x100;
  }

  bool secret_part() {
    const auto usage = byte();
    if (!usage) return false;
    if (*usage == 0) {
      if (version_ >= 5) return true;  // a count or the fields: either fits
      if (!plain_secret()) return false;
      // The fields and their checksum fill the packet.
      return cut() || at_ + 2 == end_;
    }
    if (*usage == 254 || *usage == 255 || *usage == 253) {
      if (version_ >= 5) {
        // A count of the fields that follow, which must lie in the packet.
        const auto count = byte();
        return count && (*count == 0x100 || skip(*count));
      }
      const auto cipher = byte();
      if (!cipher) return false;
      std::size_t iv = block_size(*cipher);
      if (*usage == 253) {
        const auto aead = byte();
        if (!aead) return false;
        const std::array<std::size_t, 4> kNonce = {0, 16, 15, 12};  // EAX, OCB, GCM
        if (*aead != 0x100) iv = *aead >= 1 && *aead <= 3 ? kNonce[*aead] : 0;
      }
      const std::size_t s2k_at = at_;
      if (!s2k()) return false;
      const bool stub = s2k_at < bytes_.size() && static_cast<unsigned char>(bytes_[s2k_at]) == 101;
      if (stub) return true;
      if (*cipher != 0x100 && iv == 0) return false;
      // The IV and at least a byte of what it encrypts.
      return skip(iv) && (cut() || at_ < end_);
    }
    // A cipher's id alone: version 3's form (PGP 2's keys), with its IV.
    const std::size_t iv = block_size(*usage);
    if (iv == 0 || version_ != 3) return false;
    return skip(iv) && (cut() || at_ < end_);
  }

  std::string_view bytes_;
  std::size_t at_ = 0;
  std::size_t end_ = 0;
  unsigned version_ = 0;
  unsigned algorithm_ = 0;
  bool public_cut_ = false;
};

std::optional<std::size_t> openpgp_secret_key_end(std::string_view bytes) {
  return SecretKeyPacket(bytes).end();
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

// The secret keys of the release tools by their bytes: minisign's and
// signify's (what their key line's base64 decodes to, of the one size each
// has) and a Tor onion service's (its file's header and the key after it).
// Their public keys are of other sizes and marks.
std::optional<std::string_view> release_tool_secret_key(std::string_view bytes) {
  // minisign: "Ed", the KDF's id ("Sc" for scrypt, zeros for none), the
  // checksum's "B2", the KDF's salt and limits, then 104 bytes of key.
  if (bytes.size() == 158 && bytes.starts_with("Ed") && bytes.substr(4, 2) == "B2") {
    const std::string_view kdf = bytes.substr(2, 2);
    if (kdf == "Sc" || kdf == std::string_view("\0\0", 2) || kdf == "B2") {
      return "a minisign secret key";
    }
  }
  // signify: "Ed", the KDF's "BK", its rounds, salt and a checksum, the
  // key's id and its 64 bytes.
  if (bytes.size() == 104 && bytes.starts_with("EdBK")) return "a signify secret key";
  constexpr std::string_view kTor{"== ed25519v1-secret: type0 ==\0\0\0", 32};
  if (bytes.size() >= 96 && bytes.starts_with(kTor)) return "a Tor onion service's secret key";
  return std::nullopt;
}

// Whether a Java key store's entries are all trusted certificates (a JDK's
// cacerts, a truststore), which keep no secret: each entry's tag, alias and
// time, and for a certificate its type (in version 2) and its bytes, read
// to the store's closing digest. A private or secret key's entry, a tag
// unknown here or bytes that do not read so, and the store is a key store.
bool java_store_holds_certificates_only(std::string_view bytes) {
  std::size_t at = 8;
  const auto u16 = [&](std::uint64_t& out) {
    if (bytes.size() - at < 2) return false;
    out = static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at]) << 8 |
                                     static_cast<unsigned char>(bytes[at + 1]));
    at += 2;
    return true;
  };
  const auto u32 = [&](std::uint64_t& out) {
    if (bytes.size() - at < 4) return false;
    out = 0;
    for (std::size_t k = 0; k < 4; ++k) out = out << 8 | static_cast<unsigned char>(bytes[at + k]);
    at += 4;
    return true;
  };
  const auto skip = [&](std::uint64_t n) {
    if (bytes.size() - at < n) return false;
    at += static_cast<std::size_t>(n);
    return true;
  };
  const bool version2 = bytes[7] == '\x02';
  std::uint64_t count = 0;
  if (!u32(count) || count == 0) return false;
  for (std::uint64_t entry = 0; entry < count; ++entry) {
    std::uint64_t tag = 0;
    std::uint64_t n = 0;
    if (!u32(tag) || tag != 2) return false;
    if (!u16(n) || !skip(n) || !skip(8)) return false;  // its alias and time
    if (version2 && (!u16(n) || !skip(n))) return false;  // "X.509"
    if (!u32(n) || n == 0 || !skip(n)) return false;
  }
  return bytes.size() - at == 20;  // the store's SHA-1
}

// A Password Safe database: its tag, then a header of random bytes (the
// salt, the iterations, the password's hash, the wrapped keys and the IV,
// 148 bytes) that no text holds, where a text that merely begins with the
// four letters goes on as text.
namespace {

bool is_password_safe(std::string_view bytes) {
  constexpr std::size_t kHeader = 4 + 32 + 4 + 32 + 64 + 16;
  if (!bytes.starts_with("PWS3") || bytes.size() < kHeader) return false;
  // To the end of a character a text's header would end within.
  std::size_t end = kHeader;
  while (end < bytes.size() && end < kHeader + 3 &&
         (static_cast<unsigned char>(bytes[end]) & 0xc0) == 0x80) {
    ++end;
  }
  const std::string_view header = bytes.substr(4, end - 4);
  const bool control = std::any_of(header.begin(), header.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t' && b != '\n' && b != '\r') || b == 0x7f;
  });
  return control || !valid_utf8(header);
}

}  // namespace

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
    if (java_store_holds_certificates_only(bytes)) return std::nullopt;
    return store("a Java KeyStore");
  }
  if (starts_with_bytes(bytes, {0xce, 0xce, 0xce, 0xce}) && java_version()) {
    if (java_store_holds_certificates_only(bytes)) return std::nullopt;
    return store("a Java JCEKS key store");
  }
  if (is_password_safe(bytes)) return store("a Password Safe database");
  if (is_pkcs12(bytes)) return store("a PKCS #12 key store");
  if (auto what = der_private_key(bytes))
    return SecretContent{SecretContentKind::PrivateKey, *what};
  if (auto what = release_tool_secret_key(bytes)) {
    return SecretContent{SecretContentKind::PrivateKey, *what};
  }
  // A file holds whole keys: the packet ends within its bytes.
  if (const auto end = openpgp_secret_key_end(bytes); end && *end <= bytes.size()) {
    return SecretContent{SecretContentKind::PrivateKey, "an OpenPGP secret key"};
  }
  return std::nullopt;
}

namespace {

// The DER header at the start of `bytes`: where its content begins and the
// size it says the whole element has.
std::optional<std::pair<std::size_t, std::size_t>> der_header(std::string_view bytes) {
  if (bytes.size() < 2) return std::nullopt;
  const auto first = static_cast<unsigned char>(bytes[1]);
  if (first < 0x80) return std::pair<std::size_t, std::size_t>{2, 2 + first};
  const std::size_t octets = first & 0x7f;
  if (octets == 0 || octets > 3 || bytes.size() < 2 + octets) return std::nullopt;
  std::size_t length = 0;
  for (std::size_t i = 0; i < octets; ++i) {
    length = (length << 8) | static_cast<unsigned char>(bytes[2 + i]);
  }
  return std::pair<std::size_t, std::size_t>{2 + octets, 2 + octets + length};
}

// How a private key in DER begins, as far as its first bytes show it: the
// version and the element after it of PKCS #1's RSA key, OpenSSL's DSA key,
// PKCS #8 and SEC1, or an encrypted PKCS #8 key's scheme.
bool der_key_begins(std::string_view bytes, std::size_t content) {
  const std::string_view in = bytes.substr(content);
  const auto byte = [&](std::size_t i) { return i < in.size() ? static_cast<unsigned char>(in[i]) : 0; };
  if (byte(0) == 0x30) {
    const auto scheme = der_header(in);
    if (!scheme) return false;
    const std::string_view oid = in.substr(scheme->first);
    constexpr std::string_view kPkcs5 = "\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x05";
    constexpr std::string_view kPkcs12Pbe = "\x06\x0a\x2a\x86\x48\x86\xf7\x0d\x01\x0c\x01";
    // The scheme's own SEQUENCE may come first (PBES2's parameters).
    const std::string_view inner = oid.starts_with("\x30") && der_header(oid)
                                       ? oid.substr(der_header(oid)->first)
                                       : oid;
    return oid.starts_with(kPkcs5) || oid.starts_with(kPkcs12Pbe) || inner.starts_with(kPkcs5);
  }
  if (byte(0) != 0x02 || byte(1) != 0x01) return false;
  const unsigned version = byte(2);
  const unsigned next = byte(3);
  if (next == 0x02 && version == 0) {
    // A long first number: RSA's modulus or DSA's prime.
    const auto number = der_header(in.substr(3));
    return number && number->second - number->first >= 64;
  }
  if (next == 0x30 && version <= 1) return byte(5) == 0x06;  // the algorithm's OID
  if (next == 0x04 && version == 1) return byte(4) >= 16 && byte(4) <= 72;
  return false;
}

// A DER structure that holds no private key, as far as `head` shows it: a
// signed document (a certificate, a request, a revocation list: what is
// signed, then its algorithm and signature), a public key
// (SubjectPublicKeyInfo, PKCS #1's RSAPublicKey) or a key's parameters. No
// private key's structure begins as one of these: PKCS #1, PKCS #8 and
// SEC1 open with their version's INTEGER, an encrypted PKCS #8 key with
// its scheme's OID and then an OCTET STRING.
bool der_holds_no_key(std::string_view head, std::size_t content, std::size_t size) {
  const auto first = tlv_at(head, content, std::min(size, head.size()));
  const auto header_at =
      [&](std::size_t at) -> std::optional<std::pair<unsigned char, std::size_t>> {
    // A header alone, its content perhaps past the head.
    if (at + 2 > head.size()) return std::nullopt;
    const auto element = der_header(head.substr(at));
    if (!element) return std::nullopt;
    return std::pair{static_cast<unsigned char>(head[at]), at + element->first};
  };
  const auto outer_first = header_at(content);
  if (!outer_first) return false;
  if (outer_first->first == 0x30) {
    const auto inner = header_at(outer_first->second);
    if (!inner) return false;
    if (inner->first == 0xa0) {
      // A certificate's version ([0] holding 0, 1 or 2), then its serial.
      const auto version = tlv_at(head, inner->second, head.size());
      if (!version || version->tag != 0x02 || version->end - version->content != 1 ||
          static_cast<unsigned char>(head[version->content]) > 2) {
        return false;
      }
      const auto serial = header_at(version->end);
      return serial && serial->first == 0x02;
    }
    if (inner->first == 0x02) {
      // A request's version or a list's, or a first version certificate's
      // serial: then a name or an algorithm.
      const auto number = tlv_at(head, outer_first->second, head.size());
      if (!number) return false;
      const auto next = header_at(number->end);
      return next && next->first == 0x30;
    }
    if (inner->first == 0x06 && first) {
      // SubjectPublicKeyInfo: an algorithm, then the key in a BIT STRING.
      const auto key = header_at(first->end);
      return key && key->first == 0x03;
    }
    return false;
  }
  // A SEQUENCE of two or three INTEGERs and nothing else: RSA's n and e,
  // or Diffie-Hellman's and DSA's parameters.
  if (size > head.size()) return false;
  std::size_t at = content;
  std::size_t numbers = 0;
  while (at < size) {
    const auto number = tlv_at(head, at, size);
    if (!number || number->tag != 0x02) return false;
    ++numbers;
    at = number->end;
  }
  return numbers == 2 || numbers == 3;
}

// The size an OpenSSH key's body says it has, from its fields' lengths;
// none where the head ends before they do, 0 where they make no sense.
std::optional<std::size_t> openssh_body_size(std::string_view head) {
  std::size_t at = 15;
  const auto u32 = [&]() -> std::optional<std::size_t> {
    if (at + 4 > head.size()) return std::nullopt;
    std::size_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(head[at + i]);
    at += 4;
    return v;
  };
  constexpr std::size_t kLargest = std::size_t{1} << 20;
  const auto skip_string = [&]() -> std::optional<bool> {
    const auto length = u32();
    if (!length) return std::nullopt;
    if (*length > kLargest) return false;
    at += *length;
    return true;
  };
  for (int field = 0; field < 3; ++field) {  // cipher, KDF, KDF options
    const auto ok = skip_string();
    if (!ok) return std::nullopt;
    if (!*ok) return 0;
  }
  const auto keys = u32();
  if (!keys) return std::nullopt;
  if (*keys == 0 || *keys > 16) return 0;
  for (std::size_t k = 0; k < *keys; ++k) {
    const auto ok = skip_string();
    if (!ok) return std::nullopt;
    if (!*ok) return 0;
  }
  const auto secret = u32();
  if (!secret) return std::nullopt;
  if (*secret > kLargest) return 0;
  return at + *secret;
}

}  // namespace

KeyBody key_body_of(std::string_view head, std::size_t held) {
  // A few bytes short of what the head says: a last line too short to be
  // read as a run of key text.
  constexpr std::size_t kSlack = 16;
  const auto by_size = [&](std::size_t size) {
    return size <= held + kSlack ? KeyBody::Whole : KeyBody::CutOff;
  };
  if (is_openssh_key_body(head)) {
    const auto size = openssh_body_size(head);
    // Fields past the head's end: all there is of the key is the head.
    if (!size) return head.size() + kSlack >= held ? KeyBody::CutOff : KeyBody::Whole;
    // Fields past a line lost among what stands between the lines say
    // nothing: a key is cut off only where all its text was read.
    if (*size == 0 || head.size() + kSlack < held) return KeyBody::Whole;
    return by_size(*size);
  }
  if (auto end = openpgp_secret_key_end(head)) return by_size(*end);
  // SSH2's (the commercial SSH's) private key: its magic and its size.
  if (head.size() >= 8 && head.starts_with("\x3f\x6f\xf9\xeb")) {
    std::size_t size = 0;
    for (std::size_t i = 4; i < 8; ++i) size = (size << 8) | static_cast<unsigned char>(head[i]);
    return by_size(size);
  }
  if (!head.empty() && static_cast<unsigned char>(head[0]) == 0x30) {
    const auto outer = der_header(head);
    if (!outer) return KeyBody::Unknown;
    if (outer->second <= head.size() && der_private_key(head.substr(0, outer->second))) {
      return KeyBody::Whole;
    }
    // A document or a public key that all the key text fits in: key text
    // past its end would be something else's.
    if (outer->second <= held + kSlack && der_holds_no_key(head, outer->first, outer->second)) {
      return KeyBody::NoKey;
    }
    // Its first elements alone where the rest did not decode as one (a
    // line lost among the text between them).
    if (!der_key_begins(head, outer->first)) return KeyBody::Unknown;
    return by_size(outer->second);
  }
  return KeyBody::Unknown;
}

bool is_openssh_key_body(std::string_view bytes) {
  constexpr std::string_view kMagic{"openssh-key-v1\0", 15};
  return bytes.starts_with(kMagic);
}

// PuTTY's format: its first line, headers and public lines, then
// "Private-Lines: <n>", that many lines of key text and the MAC line. A
// second first line among the headers starts the key there.
Found putty_at(std::string_view text, std::size_t mark, std::string_view what) {
  Tokens tokens(text, mark);
  std::size_t begin = mark;
  bool header_line = true;
  const auto fail = [&](std::size_t at) { return Found{std::nullopt, std::max(at, mark + 1)}; };
  // The mark's own token is a header's name, "PuTTY-User-Key-File-3:".
  constexpr std::size_t kLongestName = 64;
  auto first = tokens.next(kLongestName);
  if (!first || !is_header_name(text_of(text, *first))) return fail(mark + 1);
  if (first->end - first->begin > kLongestName) {
    // A name glued to what follows it is read whole, as before.
    tokens = Tokens(text, mark);
    first = tokens.next();
  }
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

bool opens_line(std::string_view text, std::size_t at) {
  std::size_t i = at;
  while (i > 0 && at - i < 64 && (text[i - 1] == ' ' || text[i - 1] == '\t')) --i;
  if (i == 0) return true;
  const char before = text[i - 1];
  if (before == '\n' || before == '\r' || before == '"') return true;
  if (decoders::escaped_break_before(text, i) != std::string_view::npos) return true;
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

// A byte of a name as code and configs write a member's name bare.
static bool is_name_byte(char c) {
  return is_alnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '$';
}

// A member's name `name` at `at`, as the notations an object is written in
// give it: JSON's `"name"` (its quotes escaped too, as in a JSON string),
// Python's and JavaScript's `'name'`, or bare as JavaScript's, YAML's and
// TOML's names stand; the position past it, none where it is not there.
static std::optional<std::size_t> member_name_at(std::string_view text, std::size_t at,
                                                 std::string_view name) {
  const auto quote = [&](std::size_t i, char q) -> std::size_t {
    if (key_shapes::at(text, i) == q) return 1;
    if (key_shapes::at(text, i) == '\\' && key_shapes::at(text, i + 1) == q) return 2;
    return 0;
  };
  const char first = key_shapes::at(text, at);
  const char q = first == '\\' ? key_shapes::at(text, at + 1) : first;
  if (q == '"' || q == '\'') {
    const std::size_t open = quote(at, q);
    if (open == 0 || text.substr(at + open, name.size()) != name) return std::nullopt;
    const std::size_t close = quote(at + open + name.size(), q);
    if (close == 0) return std::nullopt;
    return at + open + name.size() + close;
  }
  if (text.substr(at, name.size()) != name || (at > 0 && is_name_byte(text[at - 1])) ||
      is_name_byte(key_shapes::at(text, at + name.size()))) {
    return std::nullopt;
  }
  return at + name.size();
}

static bool looks_encoded(std::string_view value) {
  const auto has = [&](auto in) { return std::any_of(value.begin(), value.end(), in); };
  return has([](char c) { return c >= '0' && c <= '9'; }) &&
         has([](char c) { return c >= 'A' && c <= 'Z'; }) &&
         has([](char c) { return c >= 'a' && c <= 'z'; });
}

// The private members of a JWK and the places of their values, in the
// object's members between `from` and `to` (no brace between them): each
// name in any of member_name_at's notations, then ':' (or TOML's '='),
// then its value quoted or, as YAML leaves it, bare.
static void jwk_private_values(std::string_view text, std::size_t from, std::size_t to,
                               std::string_view what, std::vector<PrivateKeySpan>& out) {
  constexpr std::array<std::string_view, 6> kPrivate = {"d", "p", "q", "dp", "dq", "qi"};
  for (std::size_t i = from; i < to; ++i) {
    const char c = text[i];
    // Every private member's name begins with one of three letters, and a
    // JWK's text is mostly other names and values.
    const bool quoted = c == '"' || c == '\'';
    const char first = quoted ? at(text, i + 1) : c;
    if (first != 'd' && first != 'p' && first != 'q') continue;
    if (!quoted && i > from && is_name_byte(text[i - 1])) continue;
    const std::size_t open = quoted && i > from && text[i - 1] == '\\' ? i - 1 : i;
    for (std::string_view name : kPrivate) {
      auto after = member_name_at(text, open, name);
      if (!after) continue;
      std::size_t j = *after;
      // Form encoding's '+' stands for a space, which JSON allows here.
      while (j < to && (text[j] == ' ' || text[j] == '\t' || text[j] == '+')) ++j;
      const char assigns = at(text, j);
      if (assigns != ':' && assigns != '=') break;
      ++j;
      while (j < to && (text[j] == ' ' || text[j] == '\t' || text[j] == '\n' || text[j] == '+')) ++j;
      std::size_t value = j;
      if (at(text, value) == '\\') ++value;
      const char value_quote = at(text, value);
      const bool bare = value_quote != '"' && value_quote != '\'';
      if (!bare) ++value;
      std::size_t end = value;
      while (end < to && is_base64url(static_cast<unsigned char>(text[end]))) ++end;
      // A quoted value the text ends in (its backslashes aside) is closed
      // too: the text may be a string's, whose own closing quote ends the
      // value where the string stands in a body, and a text cut off in a
      // key's number holds it.
      const auto runs_out = [&] {
        std::size_t k = end;
        while (k < text.size() && text[k] == '\\') ++k;
        return k == text.size();
      };
      const bool closed = bare ? end == to || !is_name_byte(text[end])
                               : at(text, end) == value_quote ||
                                     (at(text, end) == '\\' && at(text, end + 1) == value_quote) ||
                                     runs_out();
      // Outside JSON's own notation a name and its value may be code's (an
      // assignment in a library that handles JWKs): a value there is taken
      // only where it reads as encoded bytes do, with a digit and letters
      // of both cases, as a key's number's encoding has and a name seldom.
      const bool json = c == '"' && assigns == ':' && value_quote == '"';
      if (closed && end - value >= 16 && (json || looks_encoded(text.substr(value, end - value)))) {
        out.push_back({value, end, what});
      }
      i = std::max(end, i + 1) - 1;
      break;
    }
  }
}

// An object holding "kty" and a private member, its members read between
// the braces around the "kty" at `mark` (or, where none stands near, as a
// YAML or TOML block writes one, around it). `floor`: where the scan's last
// object ended, which it does not read again.
Found jwk_at(std::string_view text, std::size_t mark, std::size_t floor, std::string_view what,
             std::vector<PrivateKeySpan>& spans) {
  const Found none{std::nullopt, mark + 1};
  if (mark == 0 && text.size() < 3) return none;
  std::size_t open = mark;
  if (mark > 0 && (text[mark - 1] == '"' || text[mark - 1] == '\'')) {
    open = mark >= 2 && text[mark - 2] == '\\' ? mark - 2 : mark - 1;
  }
  const auto after = member_name_at(text, open, "kty");
  if (!after) return none;
  std::size_t j = *after;
  while (j < text.size() && (text[j] == ' ' || text[j] == '\t' || text[j] == '+')) ++j;
  // A quoted name is JSON's; JSON's own stand as they stood, their value
  // not looked at. A bare one is a member only before ':' or '='.
  if (open == mark && at(text, j) != ':' && at(text, j) != '=') return none;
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

}  // namespace qx::types::key_shapes
