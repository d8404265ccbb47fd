// Armor: a key between a BEGIN and an END line of a private label (PEM,
// OpenSSH, PGP, SSH2), in whatever line form a text keeps it (lines, one
// line with spaces, behind comment marks or a log line's head, in a string
// with its escapes), a key cut off after its BEGIN line, a key's tail
// after a hash or an id before its END line, and a BEGIN line an ellipsis
// cut with a key's first lines after it. The scan (secret_content.cpp)
// finds each "PRIVATE KEY" in its walk of a layer and asks here what the
// marks around it hold; what stands between a key's lines is not read as
// any particular line form, as long as runs of key text are close and make
// most of the body.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "mcp-types/key_check/secret_content.hpp"

namespace qx::types::armor {

// The key whose armor mark holds the "KE" of "PRIVATE KEY" at `hit`: BEGIN
// to END, from BEGIN on where the key is cut off, or a tail up to its END.
// `whole_only` (a file's judging): a key's first line and an ellipsis, or
// a tail, is no key. `resume`: where the last mark this reads ended (a mark
// before it is no new one); `floor`: where the last armor ended, which a
// tail goes no further back than. Both are moved past what this read.
std::optional<PrivateKeySpan> key_at(std::string_view text, std::size_t hit, bool whole_only,
                                     std::size_t& resume, std::size_t& floor);

// A stretch of the scan's text `root`, [begin, end), decoded whole to
// `text`: a key from a BEGIN line an ellipsis cut before it, where more
// than a line of key text decodes to a key's first bytes, in a file as in
// a text. No anchor finds such a line (its "PRIVATE KEY" may be gone), so
// the key text after it is what leads here.
std::optional<PrivateKeySpan> clipped_key(std::string_view root, std::size_t begin, std::size_t end,
                                          std::string_view text);

}  // namespace qx::types::armor
