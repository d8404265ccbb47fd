// A string's view with its escapes undone is written straight from the
// string's bytes, and its places are put together only where a row hands
// on a segment of it or a key lies in it; the plain road undoes each view
// by the escape undoer with its places whether or not one is asked. Both
// give one judgement, spans and stretches not judged alike, on generated
// bodies (keys in strings with and without escapes, escaped once, twice
// and three deep, written as \uXXXX, split over strings, in views of
// views) and on this repository's files carried as JSON strings, as a
// body carries them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/key_check/reference_judge.hpp"
#include "mcp-types/key_check/secret_content.hpp"
#include "support/generated_key_cases.hpp"
#include "support/key_encodings.hpp"
#include "support/key_material.hpp"
#include "support/text_encodings.hpp"

namespace qx::types::string_views_test {
namespace {

// The generated strings' numbers: the same soup for a seed on every run.
struct Soup {
  std::uint32_t seed;
  std::uint32_t operator()() {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  }
};

using nlohmann::json;
using qx::testing::json_quoted;

std::string said(const TextJudgement& judged) {
  if (judged.empty()) return "nothing";
  std::ostringstream out;
  for (const PrivateKeySpan& s : judged.spans) out << "[" << s.begin << ", " << s.end << ") ";
  for (const UnjudgedStretch& s : judged.not_judged) {
    out << "[" << s.begin << ", " << s.end << ") not judged ";
  }
  return out.str();
}

// The judgement of `body` both ways, held equal; what it is.
TextJudgement judged_alike(const std::string& body, const std::string& name) {
  const TextJudgement fast = key_check_detail::judged_keys_in(body, false, false);
  const TextJudgement plain = key_check_detail::judged_keys_in(body, false, true);
  EXPECT_EQ(fast, plain) << name << ": fast views " << said(fast) << "; plain views "
                         << said(plain);
  EXPECT_EQ(fast, private_keys_in(body)) << name;
  return fast;
}

// Every character but letters, digits and spaces as JSON's \u00XX, as an
// escaper that keeps to ASCII's safest writes it.
std::string unicode_escaped(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ';
    if (plain) {
      out += c;
      continue;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    const auto b = static_cast<unsigned char>(c);
    out += "\\u00";
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out + "\"";
}

// `text` as a JSON string `depth` deep.
std::string quoted(std::string text, int depth) {
  for (int d = 0; d < depth; ++d) text = json_quoted(text);
  return text;
}

// The bodies a text is carried in: a member beside strings with and
// without escapes, escaped once to three deep, as \u00XX, a string of
// JSON text in a string, its lines split over an array's items and its
// halves over two members.
std::vector<std::pair<std::string, std::string>> bodies_of(const std::string& text) {
  const std::string plain = "\"a string with no escape in it at all, written to be long enough\"";
  const std::string lines = json_quoted("line one\nline two\n\"quoted\" and a \\ backslash\n");
  const auto member = [&](const std::string& value) {
    return "{\"title\":" + plain + ",\"before\":" + lines + ",\"content\":" + value +
           ",\"after\":" + lines + "}";
  };
  std::vector<std::pair<std::string, std::string>> out;
  for (int depth = 1; depth <= 3; ++depth) {
    out.emplace_back("escaped " + std::to_string(depth) + " deep", member(quoted(text, depth)));
  }
  out.emplace_back("as \\u00XX", member(unicode_escaped(text)));
  out.emplace_back("as \\u00XX in a string", member(json_quoted(unicode_escaped(text))));
  out.emplace_back("JSON text in a string",
                   member(json_quoted(json{{"hook", "stop"}, {"message", text}}.dump())));
  json items = json::array();
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) items.push_back(line);
  out.emplace_back("lines as an array's items", member(items.dump()));
  out.emplace_back("lines as items, in a string", member(json_quoted(items.dump())));
  const std::string head = text.substr(0, text.size() / 2);
  const std::string tail = text.substr(text.size() / 2);
  out.emplace_back("halves in two members", "{\"a\":" + json_quoted(head) + ",\"b\":" +
                                                json_quoted(tail) + ",\"c\":" + plain + "}");
  out.emplace_back("halves in two members, each twice",
                   "{\"a\":" + quoted(head, 2) + ",\"b\":" + quoted(tail, 2) + "}");
  return out;
}

// A key's DER in the notations a string's view is read for: a C string's
// \x escapes, which a JSON string doubles so that only its view reads them,
// and a dump of hex lines, which its line breaks' escapes cut.
std::string c_string_of(std::string_view der) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "static const char key[] =\n";
  for (std::size_t at = 0; at < der.size(); at += 16) {
    out += "    \"";
    for (const char c : der.substr(at, 16)) {
      const auto b = static_cast<unsigned char>(c);
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
    out += "\"\n";
  }
  return out + ";\n";
}
std::string hex_lines_of(std::string_view der) {
  std::string out;
  for (std::size_t at = 0; at < der.size(); at += 32) {
    out += qx::testing::hex_of(der.substr(at, 32)) + "\n";
  }
  return out;
}

TEST(StringViews, FastViewsJudgeGeneratedBodiesAsThePlainViews) {
  const std::vector<std::pair<std::string, std::string>> keys = {
      {"OpenSSH", qx::testing::openssh_private_key(3)},
      {"RSA PEM", qx::testing::rsa_private_key(5)},
      {"PGP", qx::testing::pgp_private_key_block(9)},
      {"PuTTY", qx::testing::putty_private_key(11)},
      {"age", qx::testing::age_secret_key_file(13)},
      {"C string of a DER", c_string_of(qx::testing::pkcs8_private_key_der(15))},
      {"hex lines of a DER", hex_lines_of(qx::testing::pkcs1_rsa_private_key_der(19))},
  };
  std::size_t marked = 0;
  std::size_t bodies = 0;
  for (const auto& [key_name, key] : keys) {
    const std::string text = "Here is the file:\n" + key + "\nKeep it out of the repository.\n";
    for (const auto& [how, body] : bodies_of(text)) {
      const TextJudgement judged = judged_alike(body, key_name + " | " + how);
      ++bodies;
      if (!judged.spans.empty()) ++marked;
    }
  }
  // Nearly every body held a key, many found through a view whose places
  // were asked for (a key split over two members may read as two keys cut
  // off, or neither, but alike either way).
  EXPECT_GE(marked, bodies - keys.size() * 2) << marked << " of " << bodies;
}

TEST(StringViews, FastViewsJudgeTheGeneratedTableInBodiesAsThePlainViews) {
  // A slice of the table, each case carried escaped once and twice among
  // strings of its own: views within views whose places a segment asks.
  const auto& cases = qx::testing::generated_cases();
  ASSERT_GT(cases.size(), 100u);
  std::size_t marked = 0;
  std::size_t judged_cases = 0;
  for (std::size_t i = 0; i < cases.size(); i += 7) {
    const auto& c = cases[i];
    for (int depth = 1; depth <= 2; ++depth) {
      const std::string body = "{\"event\":\"operation\",\"content\":" + quoted(c.text, depth) +
                               ",\"tags\":[\"hook\",\"stop\"]}";
      const TextJudgement judged = judged_alike(body, c.name + " | " + std::to_string(depth));
      ++judged_cases;
      if (c.holds == qx::testing::Holds::Key && !judged.spans.empty()) ++marked;
    }
  }
  EXPECT_GT(marked, judged_cases / 8) << marked << " of " << judged_cases;
}

// Where a view's string ends, held to a byte-by-byte reading on generated
// texts of quotes, line breaks and runs of backslashes of every length,
// sought from every place and to every bound: past a block's edge, past
// an escaped quote to the next in the same block, to the text's last byte.
TEST(StringViews, AStringsEndIsTheFirstQuoteOrLineBreakNoBackslashEscapes) {
  const auto plain_end = [](std::string_view text, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      if (text[i] != '"' && text[i] != '\n') continue;
      std::size_t before = 0;
      while (i - before > from && text[i - before - 1] == '\\') ++before;
      if (before % 2 == 0) return i;
    }
    return to;
  };
  Soup next{7u};
  std::size_t ends_inside = 0;
  std::size_t cases = 0;
  for (int t = 0; t < 400; ++t) {
    // Mostly plain bytes, with quotes, line breaks and backslash runs
    // sparse or dense by the text.
    const std::uint32_t density = 2 + next() % 40;
    std::string text;
    const std::size_t size = next() % 300;
    while (text.size() < size) {
      const std::uint32_t pick = next() % density;
      if (pick == 0) {
        text.append(1 + next() % 5, '\\');
      } else if (pick == 1) {
        text += next() % 3 == 0 ? '\n' : '"';
      } else {
        text += static_cast<char>('a' + next() % 26);
      }
    }
    for (std::size_t from = 0; from <= text.size(); from += 1 + next() % 7) {
      for (const std::size_t to : {text.size(), from + (text.size() - from) / 2}) {
        const std::size_t end = key_check_detail::string_end(text, from, to);
        ASSERT_EQ(end, plain_end(text, from, to))
            << "from " << from << " to " << to << " in " << json_quoted(text);
        if (end < to) ++ends_inside;
        ++cases;
      }
    }
  }
  // Most ends were found, not the bound given.
  EXPECT_GT(ends_inside, cases / 2) << ends_inside << " of " << cases;
}

// A string's view as the scan writes it, held to the escape undoer's on
// generated strings: escapes of every kind a string's reading knows, and
// those it does not ("\b", "\u" without its digits, a lone backslash at
// the end), sparse or one after another, runs of backslashes across the
// edges of the blocks the view is written by, each stretch from every
// place to the text's end or short of it (an escape cut by the bound).
TEST(StringViews, AStringsViewIsWrittenAsTheEscapeUndoerWritesIt) {
  const std::vector<std::string> escapes = {
      "\\n",     "\\r",     "\\t", "\\\"", "\\\\",  "\\/",   "\\'", "\\u0041", "\\u00e9",
      "\\u20ac", "\\ud83d", "\\b", "\\f",  "\\x41", "\\u00", "\\",  "\\\\\\",  "\\\\\\\\\\"};
  Soup next{11u};
  std::size_t changed = 0;
  std::size_t cases = 0;
  for (int t = 0; t < 300; ++t) {
    const std::uint32_t density = 1 + next() % 24;
    std::string text;
    const std::size_t size = next() % 400;
    while (text.size() < size) {
      if (next() % density == 0) {
        text += escapes[next() % escapes.size()];
      } else {
        text += static_cast<char>(next() % 3 == 0 ? '"' : 'a' + next() % 26);
      }
    }
    for (std::size_t from = 0; from <= text.size(); from += 1 + next() % 29) {
      for (const std::size_t to : {text.size(), from + (text.size() - from) * 2 / 3}) {
        const auto fast = key_check_detail::string_view_of(text, from, to, false);
        const auto plain = key_check_detail::string_view_of(text, from, to, true);
        ASSERT_EQ(fast, plain) << "from " << from << " to " << to << " in " << json_quoted(text);
        if (fast) ++changed;
        ++cases;
      }
    }
  }
  EXPECT_GT(changed, cases / 2) << changed << " of " << cases;
}

// A value as JSON text; a file's bytes that are not UTF-8 (a test's binary
// fixture) written with the replacement character.
std::string written(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// This repository's files as a body's strings: the key check's own sources
// (escapes, hex, \x and \u in their literals) and every twentieth of the
// rest, a file each member, in bodies of up to 256 KiB, as an upload of
// files carries them and as a stop hook's report escaped twice; one key
// among them where the files are read again, in the middle of one.
TEST(StringViews, FastViewsJudgeTheRepositorysFilesAsJsonAsThePlainViews) {
  std::vector<std::filesystem::path> files;
  for (const char* top : {"src", "tests"}) {
    const std::filesystem::path root = std::filesystem::path(QX_SOURCE_DIR) / top;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (entry.is_regular_file() && entry.file_size() <= (64u << 10))
        files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const bool own = files[i].string().find("/key_check/") != std::string::npos;
    if (own || i % 20 == 0) texts.push_back(contents(files[i]));
  }
  ASSERT_GT(texts.size(), 60u);
  const std::string key = qx::testing::openssh_private_key(17);
  std::size_t bodies = 0;
  std::size_t keyed = 0;
  for (const bool with_key : {false, true}) {
    json upload = json::array();
    std::string report;
    std::size_t size = 0;
    std::size_t in_body = 0;
    const auto judge = [&] {
      if (upload.empty()) return;
      const std::string name = "files up to " + std::to_string(in_body);
      const TextJudgement as_files = judged_alike(written(json{{"files", upload}}), name);
      const std::string stop =
          written({{"event_type", "operation"},
                   {"content", written({{"hook", "stop"}, {"last_assistant_message", report}})}});
      const TextJudgement as_report = judged_alike(stop, name + ", escaped twice");
      if (with_key) {
        EXPECT_FALSE(as_files.spans.empty()) << name;
        EXPECT_FALSE(as_report.spans.empty()) << name;
        keyed += 2;
      }
      bodies += 2;
      upload = json::array();
      report.clear();
      size = 0;
    };
    for (std::size_t i = 0; i < texts.size(); ++i) {
      std::string text = texts[i];
      if (with_key && size == 0) text.insert(text.size() / 2, "\n" + key + "\n");
      upload.push_back({{"path", "file_" + std::to_string(i)}, {"content", text}});
      report += text;
      size += text.size();
      in_body = i;
      if (size >= (256u << 10)) judge();
    }
    judge();
  }
  EXPECT_GT(bodies, 8u);
  EXPECT_GT(keyed, 4u);
}

TEST(StringViews, FastViewsJudgeTheGeneratedTableInLongStringsAsThePlainViews) {
  // A string of a few hundred KB, as a transcript's or a stop report's,
  // is one view whose runs and marks are taken from its body's walk: the
  // table's cases set into this repository's sources at spread places,
  // carried escaped once and twice (a view of a view that long too).
  std::string sources;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(
           std::filesystem::path(QX_SOURCE_DIR) / "src" / "mcp-types")) {
    if (sources.size() >= (300u << 10)) break;
    if (entry.is_regular_file() && entry.path().extension() == ".cpp") {
      sources += contents(entry.path());
    }
  }
  ASSERT_GE(sources.size(), 300u << 10);
  const auto& cases = qx::testing::generated_cases();
  constexpr std::size_t kPerBody = 12;
  std::size_t marked = 0;
  std::size_t keyed = 0;
  for (std::size_t first = 0; first < cases.size(); first += kPerBody * 9) {
    std::string text = sources;
    std::string names;
    bool key = false;
    for (std::size_t k = 0; k < kPerBody && first + k * 9 < cases.size(); ++k) {
      const auto& c = cases[first + k * 9];
      // Each at a line's start, the last ones first, so that the places
      // of those set before stay where they were put.
      const std::size_t at = text.find('\n', sources.size() * (kPerBody - k) / (kPerBody + 1));
      text.insert(at + 1, c.text + "\n");
      names += c.name + "; ";
      key = key || c.holds == qx::testing::Holds::Key;
    }
    for (int depth = 1; depth <= 2; ++depth) {
      const std::string body =
          "{\"event_type\":\"operation\",\"content\":" + quoted(text, depth) + "}";
      const TextJudgement judged = judged_alike(body, names + std::to_string(depth) + " deep");
      if (key) {
        ++keyed;
        if (!judged.spans.empty()) ++marked;
      }
    }
  }
  EXPECT_GT(keyed, 4u);
  EXPECT_GT(marked, keyed / 2) << marked << " of " << keyed;
}

}  // namespace
}  // namespace qx::types::string_views_test
