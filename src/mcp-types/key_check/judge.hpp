// The one judgement of bytes that may leave this machine, whichever road
// carries them: a file read to be uploaded (whole, or a window of a large
// one streamed), and what its compressed bytes inflate to. Every road asks
// here and maps the one outcome to its own words, so the same bytes get
// the same verdict as a file read whole, a streamed upload, a walk's file
// or a skill's import. A text is judged by private_keys_in, which marks
// what a file's verdict refuses (a file keeps whole keys only, and only a
// file's start holds a binary key's or a key store's format).
//
// The outcome is of its own: a key or a key store (what, where), a memory
// or disk image (what), bytes that could not be judged (why, from where),
// or none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mcp-types/files/memory_image.hpp"
#include "mcp-types/key_check/compressed_content.hpp"

namespace qx::types {

struct Verdict {
  enum class Kind : std::uint8_t { None, Key, KeyStore, Image, NotJudged };
  Kind kind = Kind::None;
  // What it is, as a refusal names it ("an RSA private key", "a Linux swap
  // area"); for bytes not judged, why ("an encrypted member").
  std::string what;
  // Where the key lies, or where the judging stopped, in the bytes judged;
  // 0 for an image and for what compressed bytes hold (the file as a whole).
  std::size_t at = 0;
  // An image's kind.
  ImageKind image = ImageKind::Memory;
  // Found in, or stopped at, what compressed bytes inflate to.
  bool compressed = false;

  explicit operator bool() const { return kind != Kind::None; }
};

// A whole file's bytes, from its first: a memory or disk image by its
// marks, then what the bytes hold, then what they inflate to where they are
// compressed or an archive.
Verdict judge_file_bytes(std::string_view bytes);

// A window of a file too large to hold (`first`: it begins at the file's
// first byte; otherwise it begins at a cut, inside whatever the window
// before it ends in): the same, but for what the file inflates to, which
// is judged once for the whole file (judge_compressed).
// `cut_end`: the window ends inside an encoded stretch the next window
// does not read from its start (secret_content_of).
Verdict judge_file_window(std::string_view bytes, bool first, bool cut_end = false);

// What compressed bytes were found to hold, as a verdict.
Verdict judge_compressed(const CompressedFinding& found);

}  // namespace qx::types
