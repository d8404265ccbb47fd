// The base85 family: ascii85 (Adobe's, with its delimiters, and bare),
// RFC 1924's and git's alphabet with git's binary patches, and Z85. One row
// of the key scan's decoders (row.hpp), which reads each form a value fits.
#pragma once

#include <string_view>

#include "mcp-types/key_check/decoders/row.hpp"

namespace qx::types::decoders {

// Row "base85".
const Decoder& base85_decoder();

// The row's test of a run as a value's first line: both cases a tenth of
// it or more, a digit, a twelfth or more marks, one of them none of
// base64's, and five kinds of marks or more. `plain`: each class counted
// as the reference judge counts it, rather than read off the fast way's
// masks; the two must agree on every run, which the tests hold them to.
bool base85_first_line(std::string_view run, bool plain);

// The row's test of a run as one whose value, from a place it may begin at,
// begins as a key's encoding does (a PEM file's dashes, an OpenSSH body's
// name, a DER structure as long as the value). `plain` as above: the fast
// way passes over a form whose first digit cannot begin such a group.
bool base85_begins_as_key(std::string_view run, bool plain);

}  // namespace qx::types::decoders
