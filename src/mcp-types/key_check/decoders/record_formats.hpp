// The hex record formats a device's programmer reads a flash image from:
// Intel HEX (":LLAAAATT<data>CC" lines) and Motorola S-records ("S1", "S2",
// "S3" lines of 16, 24 and 32-bit addresses), as objcopy and the embedded
// tool chains write them. Embedded projects keep a device's key so, a PEM
// text or a DER key written to flash, and the key's bytes lie in the data
// records between the lines' addresses and checksums, where no other row
// can read them whole. One row reads both: the data records' bytes in
// address order make one segment, each byte placed at its two digits.
#pragma once

#include <span>

#include "mcp-types/key_check/decoders/row.hpp"

namespace qx::types::decoders {

// Row "hex records".
std::span<const Decoder> record_format_decoders();

}  // namespace qx::types::decoders
