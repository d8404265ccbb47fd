// Base64, the encoding most keys are kept in away from their armor (a
// kubeconfig's key data, a whole PEM file encoded, a bare PKCS #8 body):
// one row of the key scan's decoders (row.hpp), and the plain reading of
// base64 the armor's judge shares with it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/key_check/decoders/row.hpp"

namespace qx::types::decoders {

// A run of base64 this long may be an encoded key (the smallest body, an
// Ed25519 key in PKCS #8, is 64), and holds two aligned blocks of 16.
inline constexpr std::size_t kLeastEncoded = 48;
// What may stand between two lines of encoded text: a line break and a
// gutter; an armor's lines are read with the same reach.
inline constexpr std::size_t kEncodedGap = 48;

// Base64 as a decoder reads it: the alphabet's characters, everything else
// passed over, up to padding.
std::string decoded_base64(std::string_view text);

// The row: each stretch of base64 lines (joined across gutters and a
// string's escaped line breaks, up to padding) of kLeastEncoded characters
// or more, placed whole. The scan asks it ahead of its escapes and in
// every layer it reads on into, binary ones too, so it is no row of
// text_decoders() and is called on its own.
const Decoder& base64_decoder();

// Whether the aligned block of 16 base64 characters at `block` stands in a
// line narrower than a run (kLeastEncoded) that a line break and another
// line of 16 or more follow: a value wrapped at 16 to 47, which holds no
// run.
bool narrow_line_at(std::string_view text, std::size_t block);

// Of `blocks` (full blocks of 16, in order), those in a narrow line
// (narrow_line_at), but for those in the same run as one of `runs` (the
// places of runs kLeastEncoded long, in order), which the run's place
// stands for.
std::vector<std::size_t> narrow_line_places(std::string_view text,
                                            const std::vector<std::size_t>& runs,
                                            const std::vector<std::size_t>& blocks);

// Where a stretch of base64 may lie in `layer`, as the key scan's walk of
// a layer finds them: the second of two aligned blocks of 16 in a row (a
// run of kLeastEncoded holds two) and a block in a narrow line
// (narrow_line_at), then, in the bytes too few for a whole block and the
// one after it, where a run reaches kLeastEncoded. The row reads these
// where its sink knows none (a row read alone).
std::vector<std::size_t> base64_runs(std::string_view layer);

}  // namespace qx::types::decoders
