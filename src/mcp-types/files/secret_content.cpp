#include "mcp-types/files/secret_content.hpp"

#include <string.h>

#include <array>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>

namespace qx::types {

namespace {

constexpr std::string_view kPrivateKey = "PRIVATE KEY";
constexpr std::string_view kPuttyMark = "PuTTY-User-Key-File-";
// Where the mark's "Y" is.
constexpr std::size_t kPuttyY = 4;

// Fewer characters of key text than the smallest private key has (an
// Ed25519 key in PKCS #8 is 64) are a placeholder in an example.
constexpr std::size_t kLeastKeyText = 64;
// How far back from "PRIVATE KEY" a BEGIN line's marker may begin.
constexpr std::size_t kLongestLabel = 64;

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

std::string_view label_what(std::string_view label) {
  for (const KnownLabel& known : kKnownLabels) {
    if (known.label == label) return known.what;
  }
  return "a PEM private key";
}

bool is_base64(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=';
}

bool all_base64(std::string_view text) {
  for (char c : text) {
    if (!is_base64(c)) return false;
  }
  return !text.empty();
}

// A key's lines as a file or a source file's string holds them: split at
// newlines and at the escape "\n" written in a string, each line without
// the quotes, joins and blanks that frame it in source.
class KeyLines {
 public:
  KeyLines(std::string_view bytes, std::size_t at) : bytes_(bytes), at_(at) {}

  // The next line; none at the end of the bytes.
  std::optional<std::string_view> next() {
    if (at_ > bytes_.size()) return std::nullopt;
    std::size_t end = at_;
    std::size_t skip = 1;
    while (end < bytes_.size()) {
      if (bytes_[end] == '\n') break;
      if (bytes_[end] == '\\' && end + 1 < bytes_.size() && bytes_[end + 1] == 'n') {
        skip = 2;
        break;
      }
      ++end;
    }
    std::string_view line = bytes_.substr(at_, end - at_);
    at_ = end + skip;
    return framed(line);
  }

  static std::string_view framed(std::string_view line) {
    constexpr std::string_view kLeading = " \t\"'`";
    constexpr std::string_view kTrailing = " \t\r\"'`,+;)\\";
    for (;;) {
      const std::size_t before = line.size();
      while (!line.empty() && kLeading.find(line.front()) != std::string_view::npos) {
        line.remove_prefix(1);
      }
      while (!line.empty() && kTrailing.find(line.back()) != std::string_view::npos) {
        line.remove_suffix(1);
      }
      if (line.ends_with("\\r")) line.remove_suffix(2);
      if (line.size() == before) return line;
    }
  }

 private:
  std::string_view bytes_;
  std::size_t at_;
};

// "Name: value", as a PEM block's and an armor's headers are.
bool is_header(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  for (char c : line.substr(0, colon)) {
    const bool word = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!word && c != '-') return false;
  }
  return true;
}

// The body of a block, from the line after its BEGIN line to a line that
// begins with `end_marker`: headers first, then key text, and an armor's
// checksum ("=XXXX") after it.
bool key_body_ends(KeyLines& lines, std::string_view end_marker) {
  std::size_t text = 0;
  while (auto line = lines.next()) {
    if (line->starts_with(end_marker)) return text >= kLeastKeyText;
    if (line->empty()) continue;
    if (text == 0 && is_header(*line)) continue;
    if (!all_base64(*line)) return false;
    text += line->size();
  }
  return false;
}

// The block whose label ends with the "PRIVATE KEY" at `hit`: its BEGIN
// marker ("-----BEGIN <label>-----", or the SSH2 form "---- BEGIN <label>
// ----") ending its line, then its body and END line.
std::optional<SecretContent> private_key_block_at(std::string_view bytes, std::size_t hit) {
  std::size_t label_end = hit + kPrivateKey.size();
  if (bytes.substr(label_end).starts_with(" BLOCK")) label_end += 6;
  const bool ssh2 = bytes.substr(label_end).starts_with(" ----");
  if (!ssh2 && !bytes.substr(label_end).starts_with("-----")) return std::nullopt;
  const std::string_view opening = ssh2 ? "---- BEGIN " : "-----BEGIN ";
  const std::string_view closing = ssh2 ? " ----" : "-----";
  // Back over the label's capitals, digits and spaces to the marker.
  const std::size_t earliest = hit > kLongestLabel ? hit - kLongestLabel : 0;
  std::size_t label_begin = hit;
  while (label_begin > earliest) {
    const char c = bytes[label_begin - 1];
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ')) break;
    --label_begin;
  }
  // The dashes are the opening's; its words were walked over.
  const std::size_t dashes = ssh2 ? 4 : 5;
  if (label_begin < dashes) return std::nullopt;
  const std::size_t marker = label_begin - dashes;
  if (!bytes.substr(marker).starts_with(opening)) return std::nullopt;
  const std::string_view label =
      bytes.substr(marker + opening.size(), label_end - marker - opening.size());
  // The marker ends its line, and the body begins on the next.
  KeyLines lines(bytes, label_end + closing.size());
  const auto rest = lines.next();
  if (!rest || !rest->empty()) return std::nullopt;
  std::string end_marker(opening.substr(0, dashes));
  end_marker += ssh2 ? " END " : "END ";
  end_marker += label;
  end_marker += closing;
  if (!key_body_ends(lines, end_marker)) return std::nullopt;
  return SecretContent{SecretContentKind::PrivateKey, label_what(label)};
}

// "PuTTY-User-Key-File-<n>: <algorithm>" at the start of a line, its
// headers and public lines, then "Private-Lines: <count>", that many lines
// of key text and the key's MAC line.
bool putty_key_at(std::string_view bytes, std::size_t hit) {
  if (hit != 0 && bytes[hit - 1] != '\n') return false;
  KeyLines lines(bytes, hit);
  const auto first = lines.next();
  if (!first || !is_header(*first)) return false;
  while (auto line = lines.next()) {
    constexpr std::string_view kPrivateLines = "Private-Lines: ";
    if (line->starts_with(kPrivateLines)) {
      std::size_t count = 0;
      for (char c : line->substr(kPrivateLines.size())) {
        if (c < '0' || c > '9' || count > 1000) return false;
        count = count * 10 + static_cast<std::size_t>(c - '0');
      }
      if (count == 0) return false;
      for (std::size_t i = 0; i < count; ++i) {
        const auto key = lines.next();
        if (!key || !all_base64(*key)) return false;
      }
      const auto mac = lines.next();
      return mac && (mac->starts_with("Private-MAC: ") || mac->starts_with("Private-Hash: "));
    }
    if (!is_header(*line) && !all_base64(*line)) return false;
  }
  return false;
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

std::optional<SecretContent> key_store_of(std::string_view bytes) {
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
  return std::nullopt;
}

}  // namespace

std::optional<SecretContent> secret_content_of(std::string_view bytes, bool from_start) {
  if (from_start) {
    if (auto store = key_store_of(bytes)) return store;
  }
  // One pass for both marks, by the byte they share ("PRIVATE KEY",
  // "PuTTY"), which is rare in text: every file an upload reads is judged.
  const char* const begin = bytes.data();
  const char* const end = begin + bytes.size();
  for (const char* at = begin; at < end;) {
    const auto* y = static_cast<const char*>(::memchr(at, 'Y', static_cast<std::size_t>(end - at)));
    if (y == nullptr) break;
    const auto hit = static_cast<std::size_t>(y - begin);
    at = y + 1;
    if (hit + 1 >= kPrivateKey.size() &&
        bytes.substr(hit + 1 - kPrivateKey.size()).starts_with(kPrivateKey)) {
      if (auto key = private_key_block_at(bytes, hit + 1 - kPrivateKey.size())) return key;
    } else if (hit >= kPuttyY && bytes.substr(hit - kPuttyY).starts_with(kPuttyMark)) {
      if (putty_key_at(bytes, hit - kPuttyY)) {
        return SecretContent{SecretContentKind::PrivateKey, "a PuTTY private key"};
      }
    }
  }
  return std::nullopt;
}

std::vector<PrivateKeySpan> private_keys_in(std::string_view text) {
  std::vector<PrivateKeySpan> spans;
  if (auto found = secret_content_of(text, false)) spans.push_back({0, text.size(), found->what});
  return spans;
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
