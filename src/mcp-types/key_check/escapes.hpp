// The escapes a text's encodings write a key's characters in, undone one
// at a time: a string's backslash escapes (JSON's, C's and JavaScript's),
// percent and form encoding, HTML's character references and
// quoted-printable. The scan (secret_content.cpp) finds where escapes
// stand near key text and undoes the stretch around them into a layer of
// its own; what a stretch is read as (quoted-printable or not, form
// encoding or not) is told from the stretch itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qx::types::escapes {

// A hex digit's value, or -1.
int hex_value(char c);
// A hex digit in capitals, as quoted-printable writes them.
bool is_upper_hex(char c);
// The code point `cp` in UTF-8, appended to `out`.
void append_utf8(std::string& out, std::uint32_t cp);

// The escape at `i` undone: how many bytes it takes (0 where none begins
// there) and what it stands for, appended to `out`. `quoted_printable`
// and `form` say whether the stretch is read as quoted-printable ("=XX"
// and soft line breaks) and as form encoding ('+' for a space).
std::size_t undo_escape(std::string_view text, std::size_t i, bool quoted_printable, bool form,
                        std::string& out);

// Whether an escape begins at `i` that a decoded layer needs: one that can
// hide a mark or a run of key text. A string's "\n" alone leaves both
// readable where they are.
bool escape_matters(std::string_view text, std::size_t i);

// Whether `c` may begin an escape undo_escape undoes: the bytes between
// two such go as they are.
bool may_open_escape(char c);

// Whether text[from, to) reads as quoted-printable: it has "=XX" escapes,
// as it writes every '=' so, or breaks its lines at their full width of 76.
bool reads_quoted_printable(std::string_view text, std::size_t from, std::size_t to);

// Whether `part` reads as form encoding, which writes a space as '+' and
// base64's '+' as "%2B": percent escapes and '+' with no space among them.
bool reads_form(std::string_view part);

}  // namespace qx::types::escapes
