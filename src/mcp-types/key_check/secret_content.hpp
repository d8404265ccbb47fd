// What bytes say they hold, whatever a file is called or a text is part
// of: private key material or, for a file, a password database or key
// store by its format (KeePass, Java's key stores, PKCS #12).
//
// A key is known by its structure, whatever wraps it: an armored block
// (PEM, OpenSSH, PGP, SSH2) in any line form (lines, one line with spaces,
// behind comment marks, in a string with its escapes, XML's line entities),
// PuTTY's format, an age secret key, a WireGuard private key, a JWK's
// private members, base64 that decodes to a key (a kubeconfig's key data,
// a whole PEM file encoded, a bare PKCS #8 body), and for a file the
// binary encodings at its start (DER, an OpenPGP secret key) and text in
// UTF-16. A certificate, a public key, a text that only names the marks,
// and base64 that decodes to anything else hold none.
//
// One scan over a table of the key shapes, each found by its mark and
// judged by its body; no byte is read more than a bounded number of times
// whatever the bytes hold, so a file built of marks costs what any other
// file of its size does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::types {

enum class SecretContentKind : std::uint8_t {
  PrivateKey,  // private key material
  KeyStore,    // a password database or key store
};

struct SecretContent {
  SecretContentKind kind = SecretContentKind::PrivateKey;
  // What it is, as a refusal names it ("an OpenSSH private key", "a
  // KeePass password database"); for bytes not judged, why.
  std::string_view what;
  // Where it begins in the bytes (for bytes that could not be judged,
  // where the judging stopped); in a UTF-16 text, twice its place in the
  // text's characters.
  std::size_t at = 0;
  // The bytes could not be judged from `at` on (their encodings decode to
  // more than the check's budget, or compressed bytes they carry encoded
  // cannot be read): nothing was found before there, and a file is refused
  // as a key's would be, since nobody can say it holds none. `kind` says
  // nothing then.
  bool not_judged = false;
};

// The first secret a file's bytes hold. `from_start`: the bytes begin at
// the file's first byte, where a key store's format mark and a binary
// key's encoding lie. `cut_start` (without `from_start`): they are a window
// of the file cut at an arbitrary byte, so an encoded stretch they begin
// in is read at every phase of its encoding's units. `cut_end`: they end
// at a cut inside an encoded stretch that the next window does not read
// from its start, so compressed bytes it carries cut there are not judged.
std::optional<SecretContent> secret_content_of(std::string_view bytes, bool from_start = true,
                                               bool cut_start = false, bool cut_end = false);

// Where a private key lies in a text: [begin, end) and what it is.
struct PrivateKeySpan {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string_view what;
  // A key store's bytes encoded in a text (a PKCS #12 store base64'd) are
  // marked as a key's are.
  SecretContentKind kind = SecretContentKind::PrivateKey;

  bool operator==(const PrivateKeySpan&) const = default;
};

// A stretch of a text the check could not judge, [begin, end), and why
// ("what its encodings decode to passes four times its size and 1 MiB").
struct UnjudgedStretch {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string_view why;

  bool operator==(const UnjudgedStretch&) const = default;
};

// What judging a text found: the keys, and apart from them what could not
// be judged, which is never taken for "no key".
struct TextJudgement {
  // Every private key and key store in the text, in order and apart from
  // each other.
  std::vector<PrivateKeySpan> spans;
  // In order: compressed bytes the text carries encoded that could not be
  // read (the stretch that encodes them), and, where the budget of decoded
  // bytes ran out, the text from there to its end. Empty where every byte
  // was judged.
  std::vector<UnjudgedStretch> not_judged;

  // Whether the text holds nothing its marks would replace.
  bool empty() const { return spans.empty() && not_judged.empty(); }

  bool operator==(const TextJudgement&) const = default;
};

// Every private key in `text`, and what of it could not be judged.
TextJudgement private_keys_in(std::string_view text);

// A stretch a text's mark takes the place of: a key's span, or a stretch
// not judged. A key that reaches into a stretch not judged takes it whole
// under the key's mark, and a stretch not judged takes the keys in it.
struct TextMark {
  std::size_t begin = 0;
  std::size_t end = 0;
  // The key, or why the stretch was not judged.
  std::string_view what;
  bool not_judged = false;

  bool operator==(const TextMark&) const = default;
};

// The stretches `judged`'s marks take, in order and apart from each other.
std::vector<TextMark> marks_of(const TextJudgement& judged);

// "[private key removed: <what>]", the mark a key's place holds in a text.
std::string private_key_mark(std::string_view what);
// The mark a stretch's place holds: a key's, or for what could not be
// judged "[text removed: the key check could not judge it (<why>)]".
std::string mark_of(const TextMark& mark);

// `text` with each private key in it replaced by its mark; none when it
// holds no key, so the common case copies nothing.
std::optional<std::string> without_private_keys(std::string_view text);

// `text` with each of `judged`'s marks (private_keys_in's) in its place.
std::string with_key_marks(std::string_view text, const TextJudgement& judged);

}  // namespace qx::types
