// Bytes written as the lists of byte constants that registry exports,
// CSV cells, Python, JSON, assemblers, Pascal, Visual Basic, Lisp, Ada and
// VHDL write, each byte's place in the text noted: the numeric rows' tests
// read them back, and the generated table every road's test drives holds
// keys and look-alikes in them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::testing {

struct ByteListNotation {
  std::string name;
  std::string before;      // up to the first member, the first line's directive with it
  std::string line_start;  // each later line's, after the indent: a directive
  std::string separator;   // between two members of a line
  std::string line_end;    // after a line's last member, before the break
  std::string after;
  std::function<std::string(unsigned)> spell;
};

namespace byte_lists_detail {

inline std::string printed(const char* format, unsigned value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// MASM's and NASM's "30h", with a '0' before a letter ("0BEh").
inline std::string suffixed(unsigned value, bool upper) {
  std::string digits = printed(upper ? "%02X" : "%02x", value);
  if (digits[0] > '9') digits.insert(0, "0");
  return digits + (upper ? "h" : "H");
}

}  // namespace byte_lists_detail

inline const std::vector<ByteListNotation>& byte_list_notations() {
  namespace d = byte_lists_detail;
  const auto spelt = [](const char* format) {
    return [format](unsigned b) { return d::printed(format, b); };
  };
  static const std::vector<ByteListNotation> all = {
      {"a registry export's hex: value",
       "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Qx]\r\n"
       "\"Key\"=hex:",
       "  ", ",", ",\\", "\r\n\r\n", spelt("%02x")},
      {"a registry export's hex(3): value in capitals", "\"Blob\"=hex(3):", "  ", ",", ",\\",
       "\r\n", spelt("%02X")},
      {"bare pairs in a config", "private_key = ", "", ",", ",", "\n", spelt("%02x")},
      {"bare pairs with a semicolon and a blank", "key: ", "", "; ", ";", "\n", spelt("%02X")},
      {"bare pairs in a CSV cell", "id,name,key\r\n7,deploy,\"", "", ", ", ",", "\"\r\n",
       spelt("%02x")},
      {"Python's list of quoted pairs", "key = [", " ", ", ", ",", "]\n", spelt("'%02x'")},
      {"JSON's list of quoted pairs", "{\"key\":[", "", ",", ",", "]}", spelt("\"%02x\"")},
      {"JSON's list of quoted pairs with a space", "{\"key\": [", "  ", ", ", ",", "], \"n\": 1}",
       spelt("\"%02X\"")},
      {"MASM's db with comments", "key\tdb ", "\tdb ", ", ", "\t; key bytes", "\n",
       [](unsigned b) { return d::suffixed(b, true); }},
      {"NASM's db in lower case", "key: db ", "db ", ",", "", "\nsection .text\n",
       [](unsigned b) { return d::suffixed(b, false); }},
      {"6502's .byte", "key:\n\t.byte ", "\t.byte ", ",", "", "\n", spelt("$%02X")},
      {"68k's dc.b", "key:\tdc.b\t", "\tdc.b\t", ",", " ; more", "\n\teven\n", spelt("$%02x")},
      {"Pascal's array of bytes", "const Key: array[0..1999] of Byte = (", "  ", ", ", ",", ");\n",
       spelt("$%02X")},
      {"Pascal's #$ string", "const Key = ", "  ", "", " +", ";\n", spelt("#$%02X")},
      {"Visual Basic's &H", "Dim key() As Byte = {", "    ", ", ", ", _", "}\r\n", spelt("&H%02X")},
      {"BASIC's DATA lines", "DATA ", "DATA ", ",", "", "\n", spelt("&h%02x")},
      {"Lisp's #x", "(defparameter *key* #(", "", " ", "", "))\n", spelt("#x%02X")},
      {"Ada's based literals", "Key : constant Byte_Array := (", "   ", ", ", ", -- more", ");\n",
       spelt("16#%02X#")},
      {"VHDL's x strings", "constant KEY : bytes := (", "  ", ", ", ",", ");\n",
       spelt("x\"%02X\"")},
  };
  return all;
}

struct WrittenByteList {
  std::string text;  // the notation's before and after with it
  // Where each byte's member begins and ends in the text.
  std::vector<std::uint32_t> starts;
  std::vector<std::uint32_t> ends;
};

// `bytes` in `notation`, `per_line` members a line (0: all on one), each
// line after the first behind `line_break` and `indent`.
inline WrittenByteList write_byte_list(const ByteListNotation& notation, std::string_view bytes,
                                       std::size_t per_line, std::string_view line_break = "\n",
                                       std::string_view indent = "") {
  WrittenByteList w;
  w.text = notation.before;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) {
      if (per_line != 0 && i % per_line == 0) {
        w.text += notation.line_end;
        w.text += line_break;
        w.text += indent;
        w.text += notation.line_start;
      } else {
        w.text += notation.separator;
      }
    }
    w.starts.push_back(static_cast<std::uint32_t>(w.text.size()));
    w.text += notation.spell(static_cast<unsigned char>(bytes[i]));
    w.ends.push_back(static_cast<std::uint32_t>(w.text.size()));
  }
  w.text += notation.after;
  return w;
}

// Text that looks like those lists and holds no key's bytes: a CSV of small
// numbers, prices, Lisp's #x in prose, a registry export's DWORDs and
// strings, colours, a constant alone in assembler, version lists.
inline std::vector<std::pair<std::string, std::string>> byte_list_look_alikes() {
  std::string csv = "year,q1,q2,q3,q4\n";
  for (int row = 0; row < 40; ++row) {
    csv += std::to_string(1980 + row);
    for (int q = 0; q < 4; ++q) csv += "," + std::to_string(10 + (row * 7 + q * 13) % 89);
    csv += "\n";
  }
  std::string wide_csv;
  for (int i = 0; i < 60; ++i) wide_csv += (i ? "," : "") + std::to_string(10 + (i * 37) % 89);
  std::string prices = "Prices: ";
  for (int i = 0; i < 40; ++i) prices += "$" + std::to_string(10 + i * 2) + ", ";
  std::string colours = "palette = [";
  for (int i = 0; i < 40; ++i)
    colours +=
        "'#" + byte_lists_detail::printed("%06x", 0x102030u * static_cast<unsigned>(i)) + "', ";
  colours += "]\n";
  std::string versions;
  for (int i = 0; i < 40; ++i) versions += "1," + std::to_string(i % 10) + ",3 ";
  return {
      {"a CSV of small numbers", csv},
      {"a CSV row of two-digit numbers", wide_csv + "\n"},
      {"prices", prices + "and more.\n"},
      {"#x in prose",
       "The #x1 bug and #x2 fix landed; see #xa, #xb and #x3f for why the #xff case "
       "differs. Also &H10 in old BASIC, &Hff there.\n"},
      {"a registry export's DWORDs and strings",
       "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Qx]\r\n"
       "\"Enabled\"=dword:00000001\r\n\"Limit\"=dword:000000ff\r\n"
       "\"Path\"=hex(2):25,00,55,00,53,00,45,00,52,00,50,00,52,00,4f,00,46,00,49,00,4c,00,\\\r\n"
       "  45,00,25,00,5c,00,41,00,70,00,70,00,44,00,61,00,74,00,61,00,5c,00,51,00,78,00,\\\r\n"
       "  00,00\r\n\"Name\"=\"quorvelantrix\"\r\n"},
      {"colour tables", colours + "body { color: #ff00ff; background: #2d2d2d; }\n"},
      {"a constant alone in assembler",
       "\tmov al, 0BEh\n\tcmp al, 30h ; the key's tag\n\tjne done\n\tdb 0\n"},
      {"version lists", versions + "\n"},
  };
}

}  // namespace qx::testing
