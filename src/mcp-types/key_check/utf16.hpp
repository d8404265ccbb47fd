// Text in UTF-16, as Windows tools write it (Windows PowerShell's '>'):
// known by its byte-order mark, or by its structure in any script: where
// one byte of each pair is nearly always zero (Latin, Cyrillic, Greek and
// other scripts with spaces), or where the bytes are no UTF-8 and every
// pair is a character of text. And text in UTF-32, by its mark or where
// every unit of four is a character of text. A file's bytes that are none
// of the text forms as they stand are judged again as what they read as
// in UTF-16 or UTF-32 (secret_content.cpp).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qx::types::utf16 {

// A view of the text: its ASCII characters, each other character one
// byte no key holds, and the bytes each character stood in (2, or 4 for
// UTF-32).
struct View {
  std::string text;
  std::size_t unit = 2;
};

// The views of the text in each order of a unit's bytes it may be UTF-16
// in (a script without spaces may read as text in either), or the one
// order it is UTF-32 in (every unit of four a character: Python's
// encode('utf-32'), some Windows and Java tools): none where the bytes are
// neither. `reference` (the reference judge's): ASCII bytes too are read
// as units, not let go in one look.
std::vector<View> as_bytes(std::string_view bytes, bool reference = false);

}  // namespace qx::types::utf16
