// The generated table of keys, look-alikes, encodings and what stands
// beside them that the two judges are held to each other on, and that the
// roads are held to the one judge on: every case is bytes whose verdict
// the library gives, whatever road carries them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mcp-types/digest/digest.hpp"
#include "support/byte_lists.hpp"
#include "support/code_point_bytes.hpp"
#include "support/compressed_files.hpp"
#include "support/key_encodings.hpp"
#include "support/key_material.hpp"
#include "support/key_wrappings.hpp"
#include "support/keys_in_texts.hpp"
#include "support/real_keys.hpp"
#include "support/text_encodings.hpp"

namespace qx::testing {

// What the fast judge finds in a case, as the suites that own the forms
// hold it: a key, none, or either (a form met beside a neighbour no suite
// has asked for, which this one asks only to be judged alike).
enum class Holds : std::uint8_t { Key, None, Either };

struct GeneratedCase {
  std::string name;
  std::string text;
  Holds holds = Holds::None;
  bool cut_off = false;
};

// What stands beside an encoded stretch: nothing, a name and '=', quotes,
// a gutter, a line after it, a YAML key, a JSON member.
inline std::vector<std::pair<std::string, std::string>> besides(std::string_view stretch) {
  const std::string s(stretch);
  return {
      {"alone", s},
      {"after NAME=", "DEPLOY_KEY=" + s + "\n"},
      {"in double quotes", "key = \"" + s + "\";\n"},
      {"in single quotes", "key = '" + s + "'\n"},
      {"behind a gutter", "    12\t" + s + "\n    13\t}\n"},
      {"before a line", s + "\nthe next line of the file\n"},
      {"after a YAML key", "data:\n  id_key: " + s + "\n"},
      {"in a JSON member", "{\"id_key\": " + json_quoted(s) + ", \"n\": 1}"},
  };
}

// Each way the check knows to keep bytes, applied to `armored` or to a
// key's `der`, and some no list of them names: base64 of hex, base64url of
// a JSON string, percent of JSON, JSON three deep of base64, hex in
// capitals with spaces. (HTML entities of base64 lines: below.)
// The `j`th of them, its name and text, none past the last: made one at a
// time, as several run a tool.
// Each byte of `bytes` as two hex digits, `sep` between each two and
// `line_break` in place of the 16th (or `per_line`th) separator.
inline std::string colon_hex(std::string_view bytes, std::size_t per_line, std::string_view sep,
                             std::string_view line_break) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out += i % per_line == 0 ? line_break : sep;
    const auto b = static_cast<unsigned char>(bytes[i]);
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Windows' certutil -encodehex: a four-digit offset and a tab, sixteen
// bytes a line in two halves parted by two blanks, and the text column
// three blanks past them, unframed.
inline std::string certutil_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t line = 0; line < bytes.size(); line += 16) {
    const std::string_view row = bytes.substr(line, 16);
    std::string hex;
    std::string column;
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i != 0) hex += i == 8 ? "  " : " ";
      hex += colon_hex(row.substr(i, 1), 1, "", "");
      const auto b = static_cast<unsigned char>(row[i]);
      column += b >= 0x20 && b < 0x7f ? static_cast<char>(b) : '.';
    }
    hex.resize(48, ' ');
    for (const int shift : {12, 8, 4, 0}) out += kDigits[(line >> shift) & 15];
    out += "\t" + hex + "   " + column + "\r\n";
  }
  return out;
}

inline std::optional<std::pair<std::string, std::string>> encoding_of(std::size_t j,
                                                                      std::string_view armored,
                                                                      std::string_view der) {
  const auto b64 = [](std::string_view b) { return qx::types::base64_standard(b); };
  const auto json_deep = [](std::string text, int depth) {
    for (int d = 0; d < depth; ++d) text = json_quoted(text);
    return text;
  };
  const auto& e = key_encodings();
  const auto tool = [&](std::string_view name, std::string_view bytes) {
    for (const auto& encoding : e) {
      if (std::string_view(encoding.name) == name) return encoding.encode(bytes);
    }
    ADD_FAILURE() << "no encoding named " << name;
    return std::string();
  };
  const std::vector<std::pair<std::string, std::function<std::string()>>> all = {
      {"the armor on one line", [&] { return one_line(armored); }},
      {"base64 once", [&] { return b64(armored); }},
      {"base64 at 76", [&] { return base64_lines(armored, 76); }},
      {"base64 twice", [&] { return b64(b64(armored)); }},
      {"base64url of the armor", [&] { return base64url(armored); }},
      {"base64 of the DER", [&] { return b64(der); }},
      {"hex of the DER", [&] { return hex_of(der); }},
      {"hex of the armor", [&] { return hex_of(armored); }},
      {"decimal list", [&] { return tool("a Python list of decimal bytes", armored); }},
      {"base32", [&] { return tool("base32", armored); }},
      {"base85", [&] { return tool("base85", armored); }},
      {"ascii85", [&] { return tool("ascii85", armored); }},
      {"uuencode", [&] { return tool_output_on_file("uuencode id_key", armored, "id_key"); }},
      {"quoted-printable", [&] { return quoted_printable(armored); }},
      {"percent", [&] { return uri_component_escaped(armored); }},
      {"form", [&] { return form_escaped(armored); }},
      {"HTML entities", [&] { return html_escaped(armored); }},
      {"JSON once", [&] { return json_deep(std::string(armored), 1); }},
      {"JSON twice", [&] { return json_deep(std::string(armored), 2); }},
      {"JSON three deep", [&] { return json_deep(std::string(armored), 3); }},
      {"UTF-16LE", [&] { return utf16_of(armored, true, false); }},
      {"UTF-16BE with a mark", [&] { return utf16_of(armored, false, true); }},
      {"gzip in base64", [&] { return base64_lines(gzip_of(armored), 76); }},
      {"zlib in base64", [&] { return b64(zlib_of(armored)); }},
      // Not named by any list: the rule, not the examples.
      {"base64 of hex", [&] { return b64(hex_of(armored)); }},
      {"base64url of a JSON string", [&] { return base64url(json_quoted(armored)); }},
      {"percent of JSON", [&] { return uri_component_escaped(json_quoted(armored)); }},
      {"JSON three deep of base64", [&] { return json_deep(b64(der), 3); }},
      {"hex of the DER in capitals with spaces",
       [&] {
         std::string out;
         for (const char c : hex_of(der)) out += static_cast<char>(std::toupper(c));
         for (std::size_t at = 2; at < out.size(); at += 3) out.insert(at, " ");
         return out;
       }},
      // Colon hex, as openssl, keytool and packet tools print bytes, and
      // openssl's text form of a key (a public one's, of a look-alike).
      // They stand where the keys' turns give them one each tool reads.
      {"colon hex of the DER, 15 a line", [&] { return colon_hex(der, 15, ":", ":\n    "); }},
      {"dashed hex of the armor in capitals",
       [&] {
         std::string out = colon_hex(armored, 1 << 30, "-", "");
         for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return out;
       }},
      {"colon hex of the DER behind a quote's gutter, CRLF",
       [&] { return "> " + colon_hex(der, 16, ":", "\r\n> "); }},
      {"colon hex of the DER, 16 a line flush", [&] { return colon_hex(der, 16, ":", "\n"); }},
      {"openssl's text form",
       [&] {
         return tool_output(
             "f=$(cat); for how in '' -pubin; do printf '%s\\n' \"$f\" | "
             "openssl pkey $how -text -noout && exit 0; done; "
             "printf '%s\\n' \"$f\" | openssl x509 -text -noout",
             armored);
       }},
      // PostgreSQL's bytea, whose hex stands glued to the \x before it.
      {"a bytea of the DER", [&] { return "'\\x" + hex_of(der) + "'::bytea"; }},
      {"certutil's hex dump of the DER", [&] { return certutil_hex(der); }},
  };
  if (j >= all.size()) return std::nullopt;
  return std::make_pair(all[j].first, all[j].second());
}

// The generated table: the wrapped forms of every encoding stack, the real
// tools' keys, look-alikes and a key cut off under every encoding and
// wrapper the key suites know, and under each encoding above beside each
// neighbour. The keys take turns, so that each encoding, wrapper and
// neighbour meets one and the table stays small enough for the
// sanitizers.
inline const std::vector<GeneratedCase>& generated_cases() {
  static const std::vector<GeneratedCase> cases = [] {
    std::vector<GeneratedCase> out;
    // Each stack's forms in turns, the turn moving with the stack, so that
    // every form meets some stack.
    constexpr std::size_t kTurn = 20;
    for (const LayerStack& stack : layer_stacks()) {
      const auto keys = wrapped_keys(stack);
      for (std::size_t i = stack.order % kTurn; i < keys.size(); i += kTurn) {
        out.push_back({keys[i].name, in_prose(keys[i]), Holds::Key});
      }
      const auto looks = wrapped_look_alikes(stack);
      for (std::size_t i = stack.order % 4; i < looks.size(); i += 4) {
        out.push_back({looks[i].name, in_prose(looks[i])});
      }
    }
    for (const KeyInText& form : keys_in_texts()) {
      out.push_back({form.form, text_repeating(form), Holds::Key});
    }
    const auto& real = real_keys();
    if (real.keys.empty()) return out;
    const auto looks = look_alike_texts();
    const auto cut_off = cut_off_texts().front();
    const auto& encodings = key_encodings();
    const auto prose = [](const std::string& text) {
      return std::string(kBeforeForm) + text + std::string(kAfterForm);
    };
    const auto text_of = [&](const KeyEncoding& e, const std::string& text) {
      return e.whole_text ? text : prose(text);
    };
    for (std::size_t j = 0; j < encodings.size(); ++j) {
      namespace rows = key_rows_detail;
      const KeyEncoding& e = encodings[j];
      // The row's uuencode reads the file xxd -i's row last wrote (its
      // name is the file's and the name uuencode writes in): it holds
      // whatever came before, so encodings_of() makes its own.
      if (std::string_view(e.name) == "uuencode") continue;
      const RealKey& key = real.keys[j % real.keys.size()];
      out.push_back({key.name + " | " + e.name,
                     text_of(e, rows::encoded_row_text(e, key.armored, key.der)), Holds::Key});
      const auto& look = looks[j % looks.size()];
      out.push_back({look.name + " | " + e.name,
                     text_of(e, rows::encoded_row_text(e, look.text, look.text))});
      out.push_back({cut_off.name + " | " + e.name,
                     text_of(e, rows::encoded_row_text(e, cut_off.text, cut_off.text)),
                     Holds::Either, true});
    }
    std::size_t turn = 0;
    for (const LineWrapper& w : line_wrappers()) {
      for (const std::size_t between : betweens()) {
        const std::string how = std::string(w.name) + " | " + std::to_string(between) + " between";
        const RealKey& key = real.keys[turn % real.keys.size()];
        out.push_back(
            {key.name + " | " + how, prose(wrapped_lines(key.armored, w, between)), Holds::Key});
        const auto& look = looks[turn++ % looks.size()];
        out.push_back({look.name + " | " + how, prose(wrapped_lines(look.text, w, between))});
      }
    }
    for (std::size_t j = 0;; ++j) {
      const std::size_t k = j % real.keys.size();
      const auto form = encoding_of(j, real.keys[k].armored, real.keys[k].der);
      if (!form) break;
      const auto& [encoding, text] = *form;
      const auto all = besides(text);
      // Each encoding meets a neighbour, the neighbours taking turns.
      const auto& [beside, wrapped] = all[1 + j % (all.size() - 1)];
      out.push_back(
          {real.keys[k].name + " | " + encoding + " | " + beside, wrapped, Holds::Either});
      out.push_back({real.keys[k].name + " | " + encoding + " | alone", text, Holds::Either});
      if (real.look_alikes.empty()) continue;
      const std::size_t l = j % real.look_alikes.size();
      const auto look_all =
          besides(encoding_of(j, real.look_alikes[l].text, real.look_alikes[l].text)->second);
      const auto& [look_beside, look_wrapped] = look_all[j % look_all.size()];
      out.push_back({real.look_alikes[l].name + " | " + encoding + " | " + look_beside,
                     look_wrapped, Holds::Either});
    }
    // openssl asn1parse's form of each PEM key and look-alike, -i's for
    // every other one: a key where it holds the private numbers (an
    // encrypted key's holds none, and is only asked to be judged alike).
    // And every key in UTF-32, as a file and after other text, the two
    // byte orders and the mark taking turns.
    for (std::size_t k = 0; k < real.keys.size() + real.look_alikes.size(); ++k) {
      const bool key = k < real.keys.size();
      const std::string& name =
          key ? real.keys[k].name : real.look_alikes[k - real.keys.size()].name;
      const std::string& pem =
          key ? real.keys[k].armored : real.look_alikes[k - real.keys.size()].text;
      const char* how = k % 2 == 0 ? "openssl asn1parse" : "openssl asn1parse -i";
      const std::string form = pem.find("-----BEGIN") == 0 && !pem.starts_with("-----BEGIN PGP")
                                   ? tool_output(std::string(how) + " 2>/dev/null", pem)
                                   : std::string();
      if (form.empty()) continue;
      const bool encrypted = form.find("PBES2") != std::string::npos;
      out.push_back({name + " | " + how, form,
                     !key        ? Holds::None
                     : encrypted ? Holds::Either
                                 : Holds::Key});
    }
    for (std::size_t k = 0; k < real.keys.size(); ++k) {
      const bool little = k % 2 == 0;
      const bool bom = k % 4 < 2;
      const std::string how =
          std::string(little ? "UTF-32LE" : "UTF-32BE") + (bom ? " with a mark" : "");
      const RealKey& key = real.keys[k];
      out.push_back({key.name + " | " + how, utf32_of(key.armored, little, bom), Holds::Key});
      out.push_back({key.name + " | " + how + " after other text",
                     "The key, as the tool saved it:\n" + utf32_of(key.armored, !little, false),
                     Holds::Key});
    }
    // The dump tools' numbers other than hex pairs in order (od's and
    // hexdump's words and octal and decimal bytes, xxd -e's groups,
    // openssl's lines) of a key's DER or armor, beside what stands by a
    // dump in a text; made-up bytes of the same size, in the same dumps,
    // are none.
    const std::vector<std::string> dumps = {"od",
                                            "od -b",
                                            "od -t u1",
                                            "od -t d1",
                                            "od -x",
                                            "od -d",
                                            "od -A x -t o1",
                                            "od -A d -x",
                                            "od -A n -t u1 -v",
                                            "od -A n -x -v",
                                            "od -t d2",
                                            "od -A n -t x4 -v",
                                            "od -t u8",
                                            "hexdump",
                                            "hexdump -x",
                                            "hexdump -o",
                                            "hexdump -d",
                                            "hexdump -b",
                                            "xxd -e",
                                            "xxd -e -g8",
                                            "openssl asn1parse -inform DER -i -dump"};
    const auto beside_dump = [&](std::size_t turn, const std::string& command,
                                 const std::string& dump) -> std::pair<std::string, std::string> {
      switch (turn % 4) {
        case 0:
          return {"after its command", "$ " + command + " key.der\n" + dump + "$ \n"};
        case 1: {
          std::string quoted;
          for (std::size_t at = 0; at < dump.size();) {
            const std::size_t eol = std::min(dump.find('\n', at), dump.size());
            quoted += "> " + dump.substr(at, eol + 1 - at);
            at = eol + 1;
          }
          return {"behind a quote's gutter", "the dump:\n" + quoted + "\nso it is\n"};
        }
        case 2:
          return {"in a Markdown fence", "Here it is:\n\n```\n" + dump + "```\n\nDone.\n"};
        default:
          return {"in prose", prose(dump)};
      }
    };
    for (std::size_t j = 0; j < dumps.size(); ++j) {
      const RealKey& key = real.keys[j % real.keys.size()];
      const bool openssl = dumps[j].starts_with("openssl");
      // asn1parse dumps the bytes of a string it parses, and writes one of
      // printable bytes as its text: it is given the DER in one.
      const auto input = [&](std::string bytes) {
        if (!openssl) return bytes;
        std::string der = "\x04\x82";
        der.push_back(static_cast<char>(bytes.size() >> 8));
        der.push_back(static_cast<char>(bytes.size() & 0xff));
        return der + bytes;
      };
      const bool armor = !openssl && (j % 3 == 2 || key.der.empty());
      const std::string& bytes = armor ? key.armored : key.der;
      const auto [beside, text] = beside_dump(j, dumps[j], tool_output(dumps[j], input(bytes)));
      out.push_back(
          {key.name + (armor ? " (armored)" : " (DER)") + " | " + dumps[j] + " | " + beside, text,
           Holds::Key});
      const std::string made_up = made_up_bytes(bytes.size(), static_cast<std::uint32_t>(j));
      const auto [look_beside, look] =
          beside_dump(j + 1, dumps[j], tool_output(dumps[j], input(made_up)));
      out.push_back({"made-up bytes | " + dumps[j] + " | " + look_beside, look, Holds::None});
    }
    // A key's binary bytes one code point a byte in each notation, the
    // keys and places taking turns, and made-up bytes likewise.
    std::size_t point_turn = 0;
    for (const PointNotation& notation : point_notations()) {
      for (std::size_t k = 0; k < 2; ++k) {
        const RealKey& key = real.keys[point_turn % real.keys.size()];
        const std::string& bytes = key.der.empty() ? key.armored : key.der;
        const auto placed = point_placements(notation, points_of(bytes));
        const auto& [how, text] = placed[point_turn++ % placed.size()];
        out.push_back({key.name + " | " + notation.name + " | " + how, text, Holds::Key});
      }
      const auto made_up = point_placements(notation, points_of(made_up_bytes(1200, 73001)));
      const auto& [how, text] = made_up[point_turn % made_up.size()];
      out.push_back({"made-up bytes | " + notation.name + " | " + how, text});
    }
    // Byte lists in the other notations (byte_lists.hpp): each a key's DER
    // or armor, on one line and over lines, alone and beside a neighbour;
    // made-up bytes in each, and the lists' look-alikes.
    const auto& notations = byte_list_notations();
    for (std::size_t n = 0; n < notations.size(); ++n) {
      const RealKey& key = real.keys[n % real.keys.size()];
      const std::string& bytes = key.der.empty() || n % 2 == 1 ? key.armored : key.der;
      const std::string name = key.name + " | " + notations[n].name;
      out.push_back(
          {name + " | one line", write_byte_list(notations[n], bytes, 0).text, Holds::Key});
      const auto lines = besides(
          write_byte_list(notations[n], bytes, 8 + 8 * (n % 3), n % 2 ? "\r\n" : "\n", "  ").text);
      const auto& [beside, wrapped] = lines[1 + n % (lines.size() - 1)];
      out.push_back({name + " | over lines | " + beside, wrapped, Holds::Key});
      out.push_back(
          {"made-up bytes | " + notations[n].name,
           write_byte_list(notations[n], made_up_bytes(400, static_cast<std::uint32_t>(11 + n)), 16)
               .text});
    }
    for (const auto& [look, text] : byte_list_look_alikes()) out.push_back({look, text});
    return out;
  }();
  return cases;
}

}  // namespace qx::testing
