// The dumps whose lines hold a file's bytes as numbers other than pairs of
// hex digits in order: od's words and bytes in octal, decimal and hex
// (`od`, `od -b`, `od -t u1`, `od -t d1`, `od -x`, `od -d`, any `-t` of one,
// two, four or eight bytes, with or without offsets), hexdump's own
// formats (its default, `-x`, `-o`, `-d`, `-b`), `xxd -e`'s little-endian
// groups, and openssl's "0000 - 30 82 04 be ...-0d 06 ...   0..." lines
// (asn1parse -dump, s_client -msg). Words are read as the tools print them
// on this machine, least significant byte first, so that the bytes come
// out in the file's order. Hex text's row reads them at the runs of
// digits and blanks their lines are made of, where it reads xxd's and
// hexdump -C's dumps.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "mcp-types/key_check/decoders/row.hpp"

namespace qx::types::decoders::dump_lines {

struct ValueDump {
  // The bytes read, each placed at the number that spelt it (both bytes of
  // a word at the word's digits).
  Segment segment;
  std::size_t next = 0;  // past its last line
  // It holds more than the room it was read within; segment.begin is
  // where it begins.
  bool too_large = false;
};

// The dump a line of which begins at `line`, where it is one of those
// above and holds kLeastDecoded bytes or more: from the first of the lines
// of its shape before it, none before `floor` (where the lines before were
// read or tried already). Most lines are passed over at their first bytes.
std::optional<ValueDump> read_value_dump(std::string_view text, std::size_t line, std::size_t room,
                                         std::size_t floor);

}  // namespace qx::types::decoders::dump_lines
