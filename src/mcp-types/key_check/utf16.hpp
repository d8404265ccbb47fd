// Text in UTF-16, as Windows tools write it (Windows PowerShell's '>'):
// known by its byte-order mark, or by its structure in any script: where
// one byte of each pair is nearly always zero (Latin, Cyrillic, Greek and
// other scripts with spaces), or where the bytes are no UTF-8 and every
// pair is a character of text. A file's bytes that are none of the text
// forms as they stand are judged again as what they read as in UTF-16
// (secret_content.cpp).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qx::types::utf16 {

// The text's ASCII characters, each other character one byte no key
// holds, in each order of a pair's bytes the text may be UTF-16 in (a
// script without spaces may read as text in either): none where the bytes
// are no UTF-16 text. `reference` (the reference judge's): ASCII bytes
// too are read as pairs, not let go in one look.
std::vector<std::string> as_bytes(std::string_view bytes, bool reference = false);

}  // namespace qx::types::utf16
