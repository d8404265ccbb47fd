// The hex records row read straight and through the whole check: keys in
// DER and as PEM text, written as Intel HEX and S-records by objcopy and by
// the test's own writer in many record sizes, address widths, cases, line
// ends and gutters, yield one segment that is the key, each byte placed at
// its two digits; the check refuses them as a file and marks them in a text
// at those digits. A damaged line is read, a stretch without two
// well-formed data records in a row is not; records out of address order
// are read in it. Then what looks alike (records of other bytes, and the
// colons and S's of code, styles, logs) is left byte for byte, and the
// budget, the stop and the row's cost are kept.
#include "mcp-types/key_check/decoders/record_formats.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/key_check/decoders/row.hpp"
#include "mcp-types/key_check/secret_content.hpp"
#include "support/collecting_sink.hpp"
#include "support/growth.hpp"
#include "support/key_material.hpp"
#include "support/keys_in_texts.hpp"
#include "support/real_keys.hpp"
#include "support/temp_folder.hpp"

namespace qx::types::record_formats_test {
namespace {

using decoders::find_one;
using decoders::kLeastDecoded;
using decoders::record_format_decoders;
using decoders::Segment;
using decoders::Sink;
using qx::testing::made_up_bytes;

using qx::testing::CollectingSink;

CollectingSink run(std::string_view layer,
                   std::size_t budget = std::numeric_limits<std::size_t>::max() / 2) {
  CollectingSink sink;
  sink.budget = budget;
  find_one(record_format_decoders().front(), layer, sink);
  return sink;
}

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each byte of a segment placed at two digits of the layer that spell it,
// in order, inside the segment.
::testing::AssertionResult placed_at_digits(const Segment& s, std::string_view layer) {
  if (s.starts.size() != s.bytes.size() || s.ends.size() != s.bytes.size()) {
    return ::testing::AssertionFailure()
           << "places for " << s.starts.size() << " of " << s.bytes.size();
  }
  for (std::size_t i = 0; i < s.bytes.size(); ++i) {
    const std::size_t d = s.starts[i];
    if (s.ends[i] != d + 2 || d < s.begin || s.ends[i] > s.end || (i > 0 && d <= s.starts[i - 1])) {
      return ::testing::AssertionFailure()
             << "byte " << i << " at [" << d << "," << s.ends[i] << ")";
    }
    const int high = digit_value(layer[d]);
    const int low = digit_value(layer[d + 1]);
    if (high < 0 || low < 0 || (high * 16 + low) != static_cast<unsigned char>(s.bytes[i])) {
      return ::testing::AssertionFailure()
             << "byte " << i << " is not \"" << layer.substr(d, 2) << "\"";
    }
  }
  return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------
// The formats as the test writes them.

std::string hex_byte(unsigned value, bool lower) {
  char buffer[4];
  std::snprintf(buffer, sizeof buffer, lower ? "%02x" : "%02X", value & 0xffu);
  return buffer;
}

struct Style {
  bool motorola = false;
  std::size_t per_record = 16;
  // A Motorola data record's address bytes: 2 (S1), 3 (S2) or 4 (S3).
  std::size_t address_bytes = 2;
  std::uint32_t first_address = 0;
  bool lower = false;
  std::string eol = "\n";
};

// One record: its mark and type, then the bytes, each as two digits, and
// the checksum.
std::string record(const Style& style, char type, std::vector<unsigned> bytes) {
  unsigned sum = 0;
  for (const unsigned b : bytes) sum += b;
  bytes.push_back(style.motorola ? ~sum & 0xffu : (0x100u - (sum & 0xffu)) & 0xffu);
  std::string out = style.motorola ? std::string(style.lower ? "s" : "S") + type : std::string(":");
  for (const unsigned b : bytes) out += hex_byte(b, style.lower);
  return out + style.eol;
}

std::vector<unsigned> big_endian(std::uint32_t value, std::size_t count) {
  std::vector<unsigned> out;
  for (std::size_t i = count; i-- > 0;) out.push_back((value >> (8 * i)) & 0xffu);
  return out;
}

// `bytes` as one file of the style: Intel HEX with an extended linear
// address wherever the upper half of the address changes (no record
// crosses one), or S-records with a header, a count and an end record.
std::string hex_records(std::string_view bytes, const Style& style) {
  std::string out;
  if (style.motorola) out += record(style, '0', {0x06, 0, 0, 'k', 'e', 'y'});
  std::uint32_t upper = 0;
  std::size_t records = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::uint32_t address = style.first_address + static_cast<std::uint32_t>(i);
    std::size_t n = std::min(style.per_record, bytes.size() - i);
    std::vector<unsigned> fields;
    if (style.motorola) {
      fields.push_back(static_cast<unsigned>(n + style.address_bytes + 1));
      for (const unsigned b : big_endian(address, style.address_bytes)) fields.push_back(b);
    } else {
      n = std::min<std::size_t>(n, 0x10000 - (address & 0xffff));
      if ((address >> 16) != upper) {
        upper = address >> 16;
        out += record(style, 0, {2, 0, 0, 4, (upper >> 8) & 0xffu, upper & 0xffu});
      }
      fields = {static_cast<unsigned>(n), (address >> 8) & 0xffu, address & 0xffu, 0};
    }
    for (std::size_t k = 0; k < n; ++k) fields.push_back(static_cast<unsigned char>(bytes[i + k]));
    out += record(style, static_cast<char>('0' + style.address_bytes - 1), fields);
    ++records;
    i += n;
  }
  if (style.motorola) {
    out += record(
        style, '5',
        {3, (static_cast<unsigned>(records) >> 8) & 0xffu, static_cast<unsigned>(records) & 0xffu});
    const char end = static_cast<char>('0' + 11 - style.address_bytes);
    std::vector<unsigned> fields = {static_cast<unsigned>(style.address_bytes + 1)};
    for (std::size_t k = 0; k < style.address_bytes; ++k) fields.push_back(0);
    out += record(style, end, fields);
  } else {
    out += record(style, 0, {0, 0, 0, 1});
  }
  return out;
}

// What objcopy writes of `bytes` as `format` ("ihex", "srec") with
// `options`; empty where it cannot run.
std::string objcopy(std::string_view bytes, std::string_view format,
                    std::string_view options = "") {
  static const qx::testing::TempFolder folder("qx-records");
  const std::string in = (folder.path() / "image.bin").string();
  const std::string out = (folder.path() / "image.out").string();
  qx::testing::write_file(in, bytes);
  return qx::testing::tool_output("objcopy -I binary -O " + std::string(format) + " " +
                                  std::string(options) + " '" + in + "' '" + out + "' && cat '" +
                                  out + "'");
}

struct Form {
  std::string name;
  std::size_t per_record = 16;  // data bytes a record at the most
  std::function<std::string(std::string_view)> write;
};

// The forms a flash image is kept in: objcopy's (where it is on the
// machine) and the writer's in the record sizes, address widths and cases
// the tools offer, and a generated table of the rest.
std::vector<Form> record_forms() {
  std::vector<Form> out;
  if (qx::testing::have_tool("objcopy")) {
    out.push_back({"objcopy ihex", 16, [](std::string_view b) { return objcopy(b, "ihex"); }});
    out.push_back({"objcopy srec", 16, [](std::string_view b) { return objcopy(b, "srec"); }});
    out.push_back({"objcopy srec, S3 of 32 bytes", 32, [](std::string_view b) {
                     return objcopy(b, "srec", "--srec-forceS3 --srec-len=32");
                   }});
    // Across 64 KiB, where objcopy writes an extended segment address.
    out.push_back({"objcopy ihex across a segment", 16, [](std::string_view b) {
                     return objcopy(b, "ihex", "--change-addresses 0xff80");
                   }});
    out.push_back({"objcopy ihex in flash", 16, [](std::string_view b) {
                     return objcopy(b, "ihex", "--change-addresses 0x08000000");
                   }});
  }
  for (const bool motorola : {false, true}) {
    for (const std::size_t per_record : {16u, 32u, 4u, 7u, 20u, 64u, 250u}) {
      for (const std::size_t address_bytes : {2u, 3u, 4u}) {
        if (!motorola && address_bytes != 2) continue;
        Style style;
        style.motorola = motorola;
        style.per_record = per_record;
        style.address_bytes = address_bytes;
        style.first_address = address_bytes == 2 ? 0x0100 : 0x1fff00;
        style.lower = per_record % 2 == 1;
        style.eol = per_record % 4 == 0 ? "\r\n" : "\n";
        if (!motorola && per_record == 32) style.first_address = 0x0800ffc0;
        const std::string name = std::string(motorola ? "S" : "Intel ") +
                                 (motorola ? std::to_string(address_bytes - 1) : "HEX") + ", " +
                                 std::to_string(per_record) + " a record" +
                                 (style.lower ? ", lower case" : "") +
                                 (style.eol == "\r\n" ? ", CRLF" : "") +
                                 (style.first_address >= 0x10000 ? ", extended" : "");
        out.push_back(
            {name, per_record, [style](std::string_view b) { return hex_records(b, style); }});
      }
    }
  }
  return out;
}

// The writer writes Intel HEX of 16 bytes a record as objcopy does, byte
// for byte; where objcopy is missing, the tables hold the writer's forms
// alone, which this says.
TEST(RecordFormats, TheWritersIntelHexIsObjcopys) {
  if (!qx::testing::have_tool("objcopy")) {
    GTEST_SKIP() << "objcopy (binutils) is not on the machine: the tables read the test's own "
                    "writer's records alone";
  }
  const std::string bytes = made_up_bytes(1000, 26);
  Style style;
  style.eol = "\r\n";
  EXPECT_EQ(hex_records(bytes, style), objcopy(bytes, "ihex"));
}

struct Key {
  std::string name;
  std::string bytes;
};

std::vector<Key> keys() {
  return {
      {"PKCS #8 DER", qx::testing::pkcs8_private_key_der(3)},
      {"PKCS #1 DER", qx::testing::pkcs1_rsa_private_key_der(4)},
      {"SEC1 DER", qx::testing::sec1_ec_private_key_der(5)},
      {"PEM text", qx::testing::pem_of("PRIVATE KEY", qx::testing::pkcs8_private_key_der(6))},
      {"OpenSSH text", qx::testing::openssh_private_key(7)},
  };
}

TEST(RecordFormats, EveryKeyInEveryFormIsOneSegmentPlacedAtItsDigits) {
  for (const Form& form : record_forms()) {
    for (const Key& key : keys()) {
      SCOPED_TRACE(form.name + ", " + key.name);
      const std::string layer = form.write(key.bytes);
      ASSERT_FALSE(layer.empty());
      const CollectingSink sink = run(layer);
      // One data record alone is no stretch, whatever it holds.
      if (key.bytes.size() <= form.per_record) {
        EXPECT_TRUE(sink.segments.empty());
        continue;
      }
      ASSERT_EQ(sink.segments.size(), 1u);
      const Segment& s = sink.segments.front();
      EXPECT_EQ(s.bytes, key.bytes);
      EXPECT_TRUE(placed_at_digits(s, layer));
      // From the first record's mark (an extended address, a header) to
      // the last's digits.
      EXPECT_EQ(s.begin, layer.find_first_of(":Ss"));
      EXPECT_EQ(s.end, layer.find_last_not_of("\r\n") + 1);
      const auto judged = secret_content_of(layer);
      ASSERT_TRUE(judged.has_value());
      EXPECT_EQ(judged->kind, SecretContentKind::PrivateKey);
    }
  }
}

// ---------------------------------------------------------------------------
// The records as a text holds them: behind an indent or a gutter, in a
// JSON string with its escapes. The mark takes the key's digits, from its
// first data byte to its last, and leaves the text around them.

struct Framing {
  std::string name;
  std::function<std::string(std::string_view)> frame;
};

std::vector<Framing> framings() {
  using qx::testing::behind_marks;
  return {
      {"as it is", [](std::string_view t) { return std::string(t); }},
      {"an indent", [](std::string_view t) { return behind_marks(t, "    "); }},
      {"a tab", [](std::string_view t) { return behind_marks(t, "\t"); }},
      {"a comment", [](std::string_view t) { return behind_marks(t, "// "); }},
      {"a quote", [](std::string_view t) { return behind_marks(t, "> "); }},
      {"cat -n", [](std::string_view t) { return qx::testing::cat_numbered(t); }},
      {"a read tool's arrow",
       [](std::string_view t) { return qx::testing::cat_numbered(t, "\xe2\x86\x92"); }},
      {"a log line", [](std::string_view t) { return qx::testing::timestamped(t, 120); }},
      {"grep -n", [](std::string_view t) { return behind_marks(t, "firmware/key.hex:"); }},
      {"a JSON string", [](std::string_view t) { return qx::testing::json_string_of(t); }},
  };
}

TEST(RecordFormats, AKeysRecordsInATextAreMarkedAtTheKeysDigits) {
  const std::string before = "The image flashed last:\n";
  const std::string after = "\nFlash it with the programmer.\n";
  const std::string key = qx::testing::pkcs8_private_key_der(8);
  for (const Form& form : record_forms()) {
    for (const Framing& framing : framings()) {
      SCOPED_TRACE(form.name + ", " + framing.name);
      const std::string text = before + framing.frame(form.write(key)) + after;
      const CollectingSink sink = run(text);
      ASSERT_EQ(sink.segments.size(), 1u);
      const Segment& s = sink.segments.front();
      ASSERT_EQ(s.bytes, key);
      EXPECT_TRUE(placed_at_digits(s, text));
      EXPECT_TRUE(secret_content_of(text).has_value());
      const auto sent = without_private_keys(text);
      ASSERT_TRUE(sent.has_value());
      EXPECT_EQ(*sent, text.substr(0, s.starts.front()) +
                           private_key_mark("a PKCS #8 private key") + text.substr(s.ends.back()));
    }
  }
}

// A PEM text's mark takes its armor, which the PEM's own last line break
// follows: the rest of the records' text is left.
TEST(RecordFormats, APemTextsRecordsAreMarkedFromItsFirstDigitToItsArmorsEnd) {
  const std::string pem = qx::testing::rsa_private_key(9);
  for (const Form& form : record_forms()) {
    SCOPED_TRACE(form.name);
    const std::string records = form.write(pem);
    const std::string text =
        std::string(qx::testing::kBeforeKey) + records + std::string(qx::testing::kAfterKey);
    const CollectingSink sink = run(text);
    ASSERT_EQ(sink.segments.size(), 1u);
    const Segment& s = sink.segments.front();
    ASSERT_EQ(s.bytes, pem);
    const auto sent = without_private_keys(text);
    ASSERT_TRUE(sent.has_value());
    const std::size_t last = pem.find_last_not_of('\n');
    EXPECT_EQ(*sent, text.substr(0, s.starts.front()) + private_key_mark("an RSA private key") +
                         text.substr(s.ends[last]));
  }
}

// A key's PEM text among an image's other bytes, as firmware keeps it in
// its data: found in the records, and marked from the digits of its first
// byte to those of its armor's last.
TEST(RecordFormats, APemTextAmongAnImagesOtherBytesIsFoundAndMarkedAtItsDigits) {
  const std::string code = made_up_bytes(4096, 22);
  const std::string pem = qx::testing::rsa_private_key(23);
  const std::string image = code + pem + made_up_bytes(512, 24);
  for (const Form& form : record_forms()) {
    SCOPED_TRACE(form.name);
    const std::string records = form.write(image);
    EXPECT_TRUE(secret_content_of(records).has_value());
    const CollectingSink sink = run(records);
    ASSERT_EQ(sink.segments.size(), 1u);
    const Segment& s = sink.segments.front();
    ASSERT_EQ(s.bytes, image);
    const auto sent = without_private_keys(records);
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(*sent, records.substr(0, s.starts[code.size()]) +
                         private_key_mark("an RSA private key") +
                         records.substr(s.ends[code.size() + pem.find_last_not_of('\n')]));
  }
}

// ---------------------------------------------------------------------------
// Damage and order.

// Each line's record with its checksum wrong where `broken` says so, or
// with its length (or count) one more, which its checksum then fails too.
std::string with_broken_records(std::string_view records, const std::vector<bool>& broken,
                                bool length = false) {
  std::string out;
  std::size_t line = 0;
  for (std::size_t at = 0; at < records.size(); ++line) {
    std::size_t end = records.find('\n', at);
    end = end == std::string_view::npos ? records.size() : end + 1;
    std::string text(records.substr(at, end - at));
    if (line < broken.size() && broken[line]) {
      const std::size_t digit = length ? text.find_first_of(":Ss") + (text[0] == ':' ? 2 : 3)
                                       : text.find_last_not_of("\r\n");
      text[digit] = text[digit] == '0' ? '1' : '0';
    }
    out += text;
    at = end;
  }
  return out;
}

// A record whose checksum fails is read all the same, as a damaged copy
// still holds the key; but a stretch is taken only with two well-formed
// data records one after the other in it.
TEST(RecordFormats, ADamagedLineIsReadWhereTwoWellFormedDataRecordsFollowEachOther) {
  const std::string key = qx::testing::pkcs8_private_key_der(10);
  struct Damage {
    const char* name;
    std::function<bool(std::size_t line, std::size_t lines)> broken;
    bool read;
  };
  const std::vector<Damage> damages = {
      {"none", [](std::size_t, std::size_t) { return false; }, true},
      {"one line", [](std::size_t l, std::size_t) { return l == 7; }, true},
      {"every third", [](std::size_t l, std::size_t) { return l % 3 == 0; }, true},
      {"all but two in a row", [](std::size_t l, std::size_t) { return l != 40 && l != 41; }, true},
      {"every other", [](std::size_t l, std::size_t) { return l % 2 == 0; }, false},
      {"every other, the other way", [](std::size_t l, std::size_t) { return l % 2 == 1; }, false},
      {"all", [](std::size_t, std::size_t) { return true; }, false},
  };
  for (const bool motorola : {false, true}) {
    Style style;
    style.motorola = motorola;
    const std::string records = hex_records(key, style);
    const auto lines = static_cast<std::size_t>(std::count(records.begin(), records.end(), '\n'));
    for (const Damage& damage : damages) {
      SCOPED_TRACE(std::string(motorola ? "S-records, " : "Intel HEX, ") + damage.name);
      std::vector<bool> broken;
      for (std::size_t l = 0; l < lines; ++l) broken.push_back(damage.broken(l, lines));
      for (const bool length : {false, true}) {
        SCOPED_TRACE(length ? "its length" : "its checksum");
        const std::string layer = with_broken_records(records, broken, length);
        const CollectingSink sink = run(layer);
        if (!damage.read) {
          EXPECT_TRUE(sink.segments.empty());
          continue;
        }
        ASSERT_EQ(sink.segments.size(), 1u);
        EXPECT_EQ(sink.segments.front().bytes, key);
        EXPECT_TRUE(secret_content_of(layer).has_value());
      }
    }
  }
}

// Records out of address order are read in it; their key's digits are
// not in order in the text, so the segment is placed whole and the mark
// takes the records.
TEST(RecordFormats, RecordsOutOfAddressOrderAreReadInItAndPlacedWhole) {
  const std::string key = qx::testing::pkcs8_private_key_der(11);
  for (const bool motorola : {false, true}) {
    SCOPED_TRACE(motorola ? "S-records" : "Intel HEX");
    Style style;
    style.motorola = motorola;
    style.address_bytes = motorola ? 4 : 2;
    style.first_address = motorola ? 0x20000 : 0x0000;
    const std::string records = hex_records(key, style);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < records.size();) {
      const std::size_t end = records.find('\n', at) + 1;
      lines.push_back(records.substr(at, end - at));
      at = end;
    }
    // The header and the end stay where they are; the data lines are
    // shuffled.
    std::mt19937 shuffle(12);
    const std::size_t first = motorola ? 1 : 0;
    const std::size_t last = lines.size() - (motorola ? 2 : 1);
    std::shuffle(lines.begin() + static_cast<std::ptrdiff_t>(first),
                 lines.begin() + static_cast<std::ptrdiff_t>(last), shuffle);
    std::string layer;
    for (const std::string& line : lines) layer += line;
    const std::string text =
        std::string(qx::testing::kBeforeKey) + layer + std::string(qx::testing::kAfterKey);
    const CollectingSink sink = run(text);
    ASSERT_EQ(sink.segments.size(), 1u);
    const Segment& s = sink.segments.front();
    EXPECT_EQ(s.bytes, key);
    EXPECT_TRUE(s.starts.empty());
    EXPECT_EQ(s.begin, qx::testing::kBeforeKey.size());
    const auto sent = without_private_keys(text);
    ASSERT_TRUE(sent.has_value());
    // The records' last line break is left, as a key's own would be.
    EXPECT_EQ(*sent, std::string(qx::testing::kBeforeKey) +
                         private_key_mark("a PKCS #8 private key") + "\n" +
                         std::string(qx::testing::kAfterKey));
  }
}

// Two images one after the other are two stretches: an end record closes
// each.
TEST(RecordFormats, AnEndRecordClosesItsStretch) {
  const std::string first = qx::testing::pkcs8_private_key_der(13);
  const std::string second = made_up_bytes(200, 14);
  for (const bool motorola : {false, true}) {
    SCOPED_TRACE(motorola ? "S-records" : "Intel HEX");
    Style style;
    style.motorola = motorola;
    const std::string layer = hex_records(first, style) + hex_records(second, style);
    const CollectingSink sink = run(layer);
    ASSERT_EQ(sink.segments.size(), 2u);
    EXPECT_EQ(sink.segments[0].bytes, first);
    EXPECT_EQ(sink.segments[1].bytes, second);
  }
}

// ---------------------------------------------------------------------------
// Look-alikes.

// Records of bytes that hold no key are read, and judged to hold none.
TEST(RecordFormats, RecordsOfOtherBytesAreReadAndLeftAsTheyAre) {
  const std::vector<Key> others = {
      {"made-up bytes", made_up_bytes(1500, 15)},
      {"a certificate", qx::testing::certificate_der(16)},
      {"a public key", qx::testing::rsa_public_key_der(17)},
      {"a certificate's PEM", qx::testing::pem_of("CERTIFICATE", qx::testing::certificate_der(18))},
  };
  for (const Form& form : record_forms()) {
    for (const Key& other : others) {
      SCOPED_TRACE(form.name + ", " + other.name);
      const std::string layer = form.write(other.bytes);
      const CollectingSink sink = run(layer);
      ASSERT_EQ(sink.segments.size(), 1u);
      EXPECT_EQ(sink.segments.front().bytes, other.bytes);
      EXPECT_EQ(secret_content_of(layer), std::nullopt);
      EXPECT_EQ(without_private_keys(std::string(qx::testing::kBeforeKey) + layer), std::nullopt);
    }
  }
}

// What ordinary text holds of a record's marks yields nothing at all.
TEST(RecordFormats, ColonsAndEssesOfOrdinaryTextYieldNothing) {
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"a Makefile",
       "all: build\n\nbuild:\n\t$(CC) -o app main.c\n%.o:\t$(CC) -c $<\n"
       "clean:\n\trm -f *.o app 0123456789abcdef0123456789abcdef\n"},
      {"CSS",
       "a:hover, a:focus, button:active, li:nth-child(2n+1):hover {\n"
       "  color: #2d2d2d; background: #ffffff;\n}\n"},
      {"Python slices",
       "head = data[:10]\ntail = data[10:]\nmid = data[0x10:0x20]\n"
       "digest = blob[:32].hex()  # 0123456789abcdef0123456789abcdef\n"},
      {"YAML",
       "image: registry.example.invalid/app:1.2.3\n"
       "digest: sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\n"
       "time: 10:21:44\nports:\n  - 8080:80\n"},
      {"a log of S1 lines",
       "S1 ready\nS1: 0x10000000 bytes mapped\nS1 1130000 00000000000000000000\n"
       "S2 state 00000000deadbeef00000000\nS3 bucket s3://0000000000000000000000\n"},
      {"IPv6 and MACs", "fe80::1ff:fe23:4567:890a 00:1a:2b:3c:4d:5e 2001:db8::ff00:42:8329\n"},
      {"digests after colons",
       [] {
         std::string t;
         for (int i = 0; i < 40; ++i) {
           t += "  \"layer\": \"sha256:" + std::string(64, "0123456789abcdef"[i % 16]) + "\",\n";
         }
         return t;
       }()},
  };
  for (const auto& [name, text] : texts) {
    SCOPED_TRACE(name);
    const CollectingSink sink = run(text);
    EXPECT_TRUE(sink.segments.empty());
    EXPECT_TRUE(sink.unjudged.empty());
    EXPECT_EQ(without_private_keys(text), std::nullopt);
  }
}

// ---------------------------------------------------------------------------
// The row finds a stretch by its records long enough to make one of the
// index's runs of hex digits, and the short records just above them; held
// against a plain reading of every line of generated layers (blocks of
// records in every style, damaged, shuffled and back to back, among prose
// and lone short records), it hands on the same segments.

struct PlainRecord {
  std::size_t mark = 0;
  std::size_t end = 0;
  bool motorola = false;
  bool data = false;
  bool end_record = false;
  bool well_formed = false;
  std::optional<std::uint32_t> base;  // an Intel extended address
  std::uint32_t address = 0;
  std::vector<std::size_t> places;  // each data byte's first digit
  std::vector<unsigned> bytes;
};

std::optional<PlainRecord> plain_record(std::string_view layer, std::size_t p) {
  PlainRecord r;
  r.mark = p;
  r.motorola = layer[p] == 'S' || layer[p] == 's';
  if (!r.motorola && layer[p] != ':') return std::nullopt;
  const std::size_t first = r.motorola ? p + 2 : p + 1;
  if (r.motorola &&
      (p + 1 >= layer.size() || layer[p + 1] < '0' || layer[p + 1] > '9' || layer[p + 1] == '4')) {
    return std::nullopt;
  }
  std::size_t e = first;
  while (e < layer.size() && digit_value(layer[e]) >= 0) ++e;
  if (e < layer.size() && (std::isalnum(static_cast<unsigned char>(layer[e])) || layer[e] == '_'))
    return std::nullopt;
  if ((e - first) % 2 != 0) return std::nullopt;
  std::vector<unsigned> all;
  unsigned sum = 0;
  for (std::size_t d = first; d < e; d += 2) {
    all.push_back(static_cast<unsigned>(digit_value(layer[d]) * 16 + digit_value(layer[d + 1])));
    sum += all.back();
  }
  r.end = e;
  std::size_t header = 0;
  if (r.motorola) {
    const int type = layer[p + 1] - '0';
    const std::size_t widths[] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
    const std::size_t width = widths[type];
    if (all.size() < width + 2) return std::nullopt;
    for (std::size_t b = 1; b <= width; ++b) r.address = r.address << 8 | all[b];
    header = 1 + width;
    r.data = type >= 1 && type <= 3;
    r.end_record = type >= 7;
    r.well_formed = (sum & 0xffu) == 0xffu && all[0] == all.size() - 1;
  } else {
    if (all.size() < 5 || all[3] > 5) return std::nullopt;
    const unsigned type = all[3];
    r.address = all[1] << 8 | all[2];
    header = 4;
    r.data = type == 0;
    r.end_record = type == 1;
    const std::size_t length = all.size() - 5;
    if ((type == 2 || type == 4) && length == 2)
      r.base = (all[4] << 8 | all[5]) << (type == 2 ? 4 : 16);
    const int own[] = {-1, 0, 2, 4, 2, 4};
    r.well_formed = (sum & 0xffu) == 0 && all[0] == length &&
                    (own[type] < 0 || static_cast<std::size_t>(own[type]) == length);
  }
  for (std::size_t b = header; b + 1 < all.size(); ++b) {
    r.places.push_back(first + 2 * b);
    r.bytes.push_back(all[b]);
  }
  if (r.bytes.empty()) r.data = false;
  return r;
}

// Every line read for a record behind a gutter of 64 bytes at the most; a
// stretch is the records on lines one after the other, each ended by its
// line break within 32 bytes, of one format, up to an end record.
std::vector<Segment> plain_segments(std::string_view layer) {
  struct Line {
    std::size_t begin, end;
    std::optional<PlainRecord> record;
  };
  std::vector<Line> lines;
  for (std::size_t at = 0; at < layer.size();) {
    std::size_t end = layer.find('\n', at);
    if (end == std::string_view::npos) end = layer.size();
    Line line{at, end, std::nullopt};
    for (std::size_t p = at; p < end && p <= at + 64 && !line.record; ++p)
      line.record = plain_record(layer, p);
    lines.push_back(std::move(line));
    at = end + 1;
  }
  std::vector<Segment> out;
  for (std::size_t i = 0; i < lines.size();) {
    if (!lines[i].record) {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (!lines[j - 1].record->end_record && lines[j - 1].end < layer.size() &&
           lines[j - 1].end - lines[j - 1].record->end <= 32 && j < lines.size() &&
           lines[j].record && lines[j].record->motorola == lines[i].record->motorola) {
      ++j;
    }
    struct Placed {
      std::uint32_t address;
      const PlainRecord* record;
    };
    std::vector<Placed> placed;
    std::uint32_t base = 0;
    bool taken = false;
    bool previous_good = false;
    for (std::size_t k = i; k < j; ++k) {
      const PlainRecord& r = *lines[k].record;
      if (r.base) base = *r.base;
      if (r.data) {
        placed.push_back({r.motorola ? r.address : base + r.address, &r});
        taken = taken || (previous_good && r.well_formed);
      }
      previous_good = r.data && r.well_formed;
    }
    const bool in_order =
        std::is_sorted(placed.begin(), placed.end(),
                       [](const Placed& a, const Placed& b) { return a.address < b.address; });
    std::stable_sort(placed.begin(), placed.end(),
                     [](const Placed& a, const Placed& b) { return a.address < b.address; });
    Segment segment;
    segment.begin = lines[i].record->mark;
    segment.end = lines[j - 1].record->end;
    for (const Placed& p : placed) {
      for (std::size_t b = 0; b < p.record->bytes.size(); ++b) {
        segment.bytes.push_back(static_cast<char>(p.record->bytes[b]));
        if (in_order) {
          segment.starts.push_back(static_cast<std::uint32_t>(p.record->places[b]));
          segment.ends.push_back(static_cast<std::uint32_t>(p.record->places[b] + 2));
        }
      }
    }
    if (taken && segment.bytes.size() >= kLeastDecoded) out.push_back(std::move(segment));
    i = j;
  }
  return out;
}

// A layer of blocks of records and lines that are none, each record long
// enough to make a run of the index but for the short ones a file begins
// and ends with.
std::string generated_layer(std::mt19937& random) {
  const auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  const std::vector<std::string> gutters = {"",   "    ",    "\t",    "// ",
                                            "> ", "  12 | ", "log: ", "key.hex:"};
  const std::vector<std::string> others = {
      "The next image follows:\n", "a[:10] = b[10:]\n", ":00000001FF\n", "S9030000FC\n", "\n",
      ":020000040800F2\n",         "S1 ready: 0x1000\n"};
  std::string layer;
  const std::size_t fragments = 3 + pick(8);
  for (std::size_t fragment = 0; fragment < fragments; ++fragment) {
    if (pick(3) == 0) {
      layer += others[pick(others.size())];
      continue;
    }
    Style style;
    style.motorola = pick(2) == 1;
    style.per_record = 4 + pick(37);
    style.address_bytes = style.motorola ? 2 + pick(3) : 2;
    style.first_address = static_cast<std::uint32_t>(
        style.address_bytes == 2 ? pick(0x8000) : 0xfff0 + pick(0x20000));
    style.lower = pick(4) == 0;
    style.eol = pick(2) == 0 ? "\n" : "\r\n";
    const std::string records =
        hex_records(made_up_bytes(20 + pick(300), static_cast<std::uint32_t>(random())), style);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < records.size();) {
      const std::size_t end = records.find('\n', at) + 1;
      lines.push_back(records.substr(at, end - at));
      at = end;
    }
    for (std::string& line : lines) {
      if (pick(8) != 0) continue;
      const std::size_t digit =
          pick(2) == 0 ? line.find_last_not_of("\r\n") : line.find_first_of(":Ss") + 2;
      line[digit] = line[digit] == '0' ? '1' : '0';
    }
    if (pick(4) == 0 && lines.size() > 4) std::shuffle(lines.begin() + 1, lines.end() - 1, random);
    const std::string& gutter = gutters[pick(gutters.size())];
    const std::string trail = pick(4) == 0 ? "  ;" : "";
    for (std::string line : lines) {
      const std::size_t eol = line.find_first_of("\r\n");
      layer += gutter + line.substr(0, eol) + trail + line.substr(eol);
    }
  }
  return layer;
}

TEST(RecordFormats, TheRowFindsWhatAPlainReadingOfEveryLineFinds) {
  std::mt19937 random(25);
  std::size_t found = 0;
  for (int round = 0; round < 400; ++round) {
    const std::string layer = generated_layer(random);
    SCOPED_TRACE(layer);
    const std::vector<Segment> expected = plain_segments(layer);
    const CollectingSink sink = run(layer);
    ASSERT_EQ(sink.segments.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
      EXPECT_EQ(sink.segments[k].begin, expected[k].begin);
      EXPECT_EQ(sink.segments[k].end, expected[k].end);
      EXPECT_EQ(sink.segments[k].bytes, expected[k].bytes);
      EXPECT_EQ(sink.segments[k].starts, expected[k].starts);
      EXPECT_EQ(sink.segments[k].ends, expected[k].ends);
    }
    found += expected.size();
    if (HasFailure()) break;
  }
  // The layers hold stretches that are taken, not only refused ones.
  EXPECT_GT(found, 400u);
}

// ---------------------------------------------------------------------------
// The budget, the stop and the cost.

TEST(RecordFormats, AStretchLargerThanTheRoomIsNotJudgedAndEndsTheRow) {
  for (const bool motorola : {false, true}) {
    SCOPED_TRACE(motorola ? "S-records" : "Intel HEX");
    Style style;
    style.motorola = motorola;
    const std::string small = hex_records(made_up_bytes(60, 19), style);
    const std::string layer =
        small + "\n" + hex_records(qx::testing::pkcs8_private_key_der(20), style);
    const CollectingSink sink = run(layer, 100);
    ASSERT_EQ(sink.segments.size(), 1u);
    EXPECT_EQ(sink.segments.front().bytes, made_up_bytes(60, 19));
    ASSERT_EQ(sink.unjudged.size(), 1u);
    EXPECT_EQ(sink.unjudged.front(), small.size() + 1);
  }
}

TEST(RecordFormats, TheRowStopsWhenTheSinkSaysSo) {
  const std::string one = hex_records(made_up_bytes(64, 21), Style{}) + "\n";
  CollectingSink sink;
  sink.stop_after = 1;
  find_one(record_format_decoders().front(), one + one + one, sink);
  EXPECT_EQ(sink.segments.size(), 1u);
  EXPECT_EQ(run(one + one + one).segments.size(), 3u);
}

// Lines a record's shape begins and its checksum fails, of the longest
// record, behind gutters full of colons: every line is read to its end and
// no stretch is taken, at a cost that follows the layer's size.
TEST(RecordFormats, TheRowsCostFollowsTheLayersSize) {
  std::string unit;
  for (int i = 0; i < 8; ++i) {
    unit += std::string(60, ':') + ":FF0000" + "00" + std::string(2 * 255, '0') + "00\n";
    unit += "S3" + std::string(2 * 256, '1') + "\n";
  }
  const auto work = [&](std::size_t n) {
    std::string layer;
    for (std::size_t i = 0; i < n; ++i) layer += unit;
    const CollectingSink sink = run(layer);
    EXPECT_TRUE(sink.segments.empty());
  };
  EXPECT_TRUE(qx::testing::grows_at_most(qx::testing::growth_of(work, 400), 8.0));
}

}  // namespace
}  // namespace qx::types::record_formats_test
