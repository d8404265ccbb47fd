// The escape undoer's readings of a stretch, and the keys they decide:
// which readings a stretch gets where its bytes read more than one way;
// a key percent-encoded as each URL escaper writes it (a path escaper's
// '+' left as it is, a query escaper's '+' for a space), bare, after a
// name, in a JSON string or base64'd, refused as a file and marked in a
// text; a key in CSS's escapes in every spelling, inside quotes and out,
// with one verdict on both roads; and the look-alikes of each, which
// neither road touches.
#include "mcp-types/key_check/escapes.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/key_check/reference_judge.hpp"
#include "mcp-types/key_check/secret_content.hpp"
#include "support/key_encodings.hpp"
#include "support/key_material.hpp"
#include "support/key_text_leaks.hpp"
#include "support/key_wrappings.hpp"
#include "support/keys_in_texts.hpp"
#include "support/text_encodings.hpp"

namespace qx::types::escapes_test {
namespace {

using escapes::Reading;
using qx::testing::KeySource;

std::string excerpt(std::string_view text) {
  if (text.size() <= 400) return std::string(text);
  return std::string(text.substr(0, 240)) + " [...] " + std::string(text.substr(text.size() - 120));
}

// ---------------------------------------------------------------------------
// The readings a stretch gets.

std::string reading_names(const escapes::Readings& readings) {
  std::string out;
  for (std::size_t r = 0; r < readings.count; ++r) {
    const Reading& reading = readings.each[r];
    if (!out.empty()) out += ", ";
    std::string name;
    if (reading.quoted_printable) name += "qp ";
    if (reading.form) name += "form ";
    if (reading.css) name += "css ";
    out += name.empty() ? "plain" : name.substr(0, name.size() - 1);
  }
  return out;
}

TEST(EscapeReadings, AStretchThatReadsTwoWaysGetsBothAndOneThatDoesNotGetsOne) {
  const std::string line75(75, 'Q');
  const struct {
    const char* label;
    std::string text;
    const char* readings;
  } cases[] = {
      {"percent escapes alone", "key=%2D%2D%2D%2D%2DBEGIN%20RSA", "plain"},
      {"a path escaper's '+' and no space", "key=%2D%2D%2D%2D%2DBEGIN%20RSA%0AMI+Ab/9",
       "form, plain"},
      {"a query escaper's value in prose", "the body was key=%2D%2D%2D%2D%2DBEGIN+RSA now",
       "plain, form"},
      {"a '+' in prose, apart from the percent escapes", "C++ and 50%2F50 of it", "plain"},
      {"one \"=XX\"", "PORT=8080 and a key", "qp"},
      {"an \"=XX\" of a letter or a digit, which no encoder writes", "K=4D=49=49 and a key",
       "plain"},
      {"one soft break at the full width", line75 + "=\n" + line75, "plain"},
      {"two soft breaks at the full width", line75 + "=\n" + line75 + "=\r\n" + line75, "qp"},
      {"base64's padding ending a short line", "QUJD=\nREVG==\n", "plain"},
      {"two rules of '=' at the full width, as a document's headings and tables have",
       "Title\n" + std::string(76, '=') + "\n" + line75 + "\n" + std::string(72, '=') + "\r\n",
       "plain"},
      {"base64's padding ending two lines at the full width",
       std::string(74, 'Q') + "==\n" + std::string(74, 'Q') + "==\n", "plain"},
      {"CSS's escape of a code point", "content: \"\\2d \\2d BEGIN\"", "plain, css"},
      {"a string's escapes and a doubled backslash before a digit", "\"a\\\"b\\\\2d\\n\"", "plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(reading_names(escapes::readings_of(c.text, 0, c.text.size())), c.readings);
  }
}

// What readings_of tells, told byte by byte in one walk of the stretch:
// the plain reading of its rules, which the function seeks sign by sign.
escapes::Readings readings_byte_by_byte(std::string_view text, std::size_t from, std::size_t to) {
  const auto hex = [&](std::size_t i) { return i < text.size() && escapes::hex_value(text[i]) >= 0; };
  std::size_t qp_escapes = 0;
  std::size_t full_breaks = 0;
  bool plus = false;
  bool space = false;
  bool percent = false;
  bool word_percent = false;
  bool word_plus = false;
  bool two_ways = false;
  bool css = false;
  std::size_t line = from;
  for (std::size_t i = from; i < to; ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (c == '\n') line = i + 1;
      space = space || c == ' ';
      two_ways = two_ways || (word_percent && word_plus);
      word_percent = word_plus = false;
    } else if (c == '+') {
      plus = word_plus = true;
    } else if (c == '%') {
      percent = true;
      word_percent = word_percent || (hex(i + 1) && hex(i + 2));
    } else if (c == '=' && i + 1 < to) {
      // An '=' after another ends a run of them, which no encoder writes.
      full_breaks += (text[i + 1] == '\n' || text[i + 1] == '\r') && i - line >= 70 &&
                     i - line <= 76 && (i == 0 || text[i - 1] != '=');
      // Of an escape no encoder writes for key text's own bytes.
      if (i + 2 < to && escapes::is_upper_hex(text[i + 1]) && escapes::is_upper_hex(text[i + 2])) {
        const auto byte = static_cast<unsigned char>(escapes::hex_value(text[i + 1]) * 16 +
                                                     escapes::hex_value(text[i + 2]));
        const bool key_text = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
                              (byte >= 'a' && byte <= 'z') || byte == '+' || byte == '/';
        qp_escapes += !key_text;
      }
    } else if (c == '\\') {
      if (i + 1 < text.size() && text[i + 1] == '\\') {
        ++i;
      } else if (hex(i + 1) && escapes::looks_like_css_escape(text, i)) {
        css = true;
      }
    }
  }
  two_ways = two_ways || (word_percent && word_plus);
  escapes::Readings readings;
  Reading first{qp_escapes > 0 || full_breaks >= 2, plus && percent && !space, false};
  readings.each[readings.count++] = first;
  if (first.form || two_ways) readings.each[readings.count++] = Reading{first.quoted_printable, !first.form, false};
  if (css) readings.each[readings.count++] = Reading{first.quoted_printable, first.form, true};
  return readings;
}

// The readings sought sign by sign are those a look at every byte tells,
// on stretches drawn from the bytes that tell one (lines near the full
// width of quoted-printable among them), cut anywhere in a longer text.
TEST(EscapeReadings, TheReadingsSoughtSignBySignAreThoseEachByteTells) {
  std::mt19937 random(7103);
  const std::string_view tells = " \t\r\n+%=\\";
  const std::string_view others = "09AFafQz2D/-";
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    const std::size_t size = 1 + random() % 400;
    // Few blanks in some texts, so their words and lines run long.
    const unsigned tell_odds = 2 + random() % 60;
    while (text.size() < size) {
      if (random() % tell_odds == 0) {
        text += tells[random() % tells.size()];
      } else if (random() % 97 == 0) {
        // A heading's rule as often as a full line of text.
        text += std::string(70 + random() % 8, random() % 2 ? 'Q' : '=') +
                (random() % 2 ? "=\n" : "=\r\n");
      } else {
        text += others[random() % others.size()];
      }
    }
    const std::size_t from = random() % text.size();
    const std::size_t to = from + random() % (text.size() - from + 1);
    SCOPED_TRACE(::testing::Message() << "[" << from << ", " << to << ") of \"" << text << "\"");
    ASSERT_EQ(reading_names(escapes::readings_of(text, from, to)),
              reading_names(readings_byte_by_byte(text, from, to)));
  }
}

// CSS's escape takes one to six hex digits and the one blank after them
// (a CRLF as one), reads a code point no character has as U+FFFD, and
// stands for the character after its backslash otherwise; the other
// readings leave all of it as it is.
TEST(EscapeReadings, ACssEscapeTakesItsDigitsAndOneBlank) {
  const struct {
    std::string text;
    std::size_t taken;
    std::string meant;
  } cases[] = {
      {"\\2d BEGIN", 4, "-"},         {"\\2D\tBEGIN", 4, "-"},
      {"\\00002dBEGIN", 7, "-"},      {"\\00002d BEGIN", 8, "-"},
      {"\\2d\r\nBEGIN", 5, "-"},      {"\\2d\r\n\r\n", 5, "-"},
      {"\\2d  two blanks", 4, "-"},   {"\\2dBEGIN", 5, "\xe2\xb6\xbe"},
      {"\\0 a", 3, "\xef\xbf\xbd"},   {"\\110000 a", 8, "\xef\xbf\xbd"},
      {"\\d800 a", 6, "\xef\xbf\xbd"}, {"\\+abc", 2, "+"},
      {"\\ RSA", 2, " "},             {"\\\r\nnext", 3, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string out;
    EXPECT_EQ(escapes::undo_escape(c.text, 0, Reading{false, false, true}, out), c.taken);
    EXPECT_EQ(out, c.meant);
    out.clear();
    EXPECT_EQ(escapes::undo_escape(c.text, 0, Reading{}, out), 0u);
  }
  // JSON's and C's escapes keep their meaning in the CSS reading.
  std::string out;
  EXPECT_EQ(escapes::undo_escape("\\u002d", 0, Reading{false, false, true}, out), 6u);
  EXPECT_EQ(out, "-");
}

// ---------------------------------------------------------------------------
// The keys the tables judge, and what marks them.

std::vector<KeySource> key_kinds() {
  std::vector<KeySource> keys = qx::testing::armored_keys();
  keys.push_back({"an RSA key with CRLF lines",
                  qx::testing::with_line_ends(
                      qx::testing::pem_of("RSA PRIVATE KEY",
                                          qx::testing::pkcs1_rsa_private_key_der(80101)),
                      "\r\n"),
                  "an RSA private key"});
  keys.push_back({"a PuTTY key", qx::testing::putty_private_key(80111), "a PuTTY private key"});
  keys.push_back(
      {"a WireGuard config", qx::testing::wireguard_config(80121), "a WireGuard private key"});
  keys.push_back({"an age key", qx::testing::age_secret_key_file(80131), "an age secret key"});
  keys.push_back({"an EC JWK",
                  qx::testing::jwk_text(qx::testing::jwk_members("EC", true, 80141), true),
                  "a JWK private key"});
  return keys;
}

// A key's telltales: its private value for a JWK, a WireGuard config and
// an age key file (whose public keys stay), else its runs of key text.
std::vector<std::string> telltales_of(const KeySource& key) {
  const auto value_after = [&](std::string_view name, char end) {
    const auto start = key.text.find(name) + name.size();
    return qx::testing::telltales_of(key.text.substr(start, key.text.find(end, start) - start));
  };
  if (std::string_view(key.what) == "a JWK private key") return value_after("\"d\": \"", '"');
  if (std::string_view(key.what) == "a WireGuard private key") {
    return value_after("PrivateKey = ", '\n');
  }
  if (std::string_view(key.what) == "an age secret key") return value_after("KEY-1", '\n');
  return qx::testing::telltales_of(key.text);
}

constexpr std::string_view kBefore = "Before the key.\n";
constexpr std::string_view kAfter = "\nAfter the key.";

// Whether `marked`, what left of kBefore + text + kAfter, has the key's
// place marked: the prose around it byte for byte, the mark in it, no
// telltale in it or in any of `stages` of it, and no key found in it.
::testing::AssertionResult marked_whole(const std::optional<std::string>& marked,
                                        const KeySource& key,
                                        std::vector<std::string> (*stages)(std::string_view)) {
  if (!marked) return ::testing::AssertionFailure() << "nothing was marked";
  if (!marked->starts_with(kBefore) || !marked->ends_with(kAfter)) {
    return ::testing::AssertionFailure() << "the prose around the key changed: "
                                         << excerpt(*marked);
  }
  if (marked->find(private_key_mark(key.what)) == std::string::npos) {
    return ::testing::AssertionFailure() << "no mark of " << key.what << " in "
                                         << excerpt(*marked);
  }
  for (const std::string& stage : stages(*marked)) {
    for (const std::string& telltale : telltales_of(key)) {
      if (stage.find(telltale) != std::string::npos) {
        return ::testing::AssertionFailure() << "it still holds " << telltale << ": "
                                             << excerpt(stage);
      }
    }
  }
  if (!private_keys_in(*marked).empty()) {
    return ::testing::AssertionFailure() << "a key is still found in " << excerpt(*marked);
  }
  return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------
// Percent encoding as each URL escaper writes it.

struct UrlEscaper {
  const char* name;
  std::string_view keep;  // besides letters and digits
  bool plus_for_space = false;
  bool lower_digits = false;
};

const std::vector<UrlEscaper>& url_escapers() {
  static const std::vector<UrlEscaper> all = {
      {"Go's url.PathEscape", "-_.~$&+,:;=@"},
      {"Go's url.QueryEscape", "-_.~", true},
      {"JavaScript's encodeURIComponent", "-_.!~*'()"},
      {"JavaScript's encodeURI", "-_.!~*'();,/?:@&=+$#"},
      {"Python's quote", "_.-~/"},
      {"Python's quote_plus", "_.-~", true},
      {"PHP's rawurlencode", "-_.~"},
      {"PHP's urlencode", "-_.", true},
      {"a path escaper writing small hex digits", "-_.~$&+,:;=@", false, true},
      {"a form escaper writing small hex digits", "*-._", true, true},
  };
  return all;
}

std::string url_escaped(std::string_view text, const UrlEscaper& escaper) {
  const std::string_view digits = escaper.lower_digits ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (c == ' ' && escaper.plus_for_space) {
      out += '+';
    } else if (qx::testing::ascii_alnum(c) || escaper.keep.find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += '%';
      out += digits[b >> 4];
      out += digits[b & 15];
    }
  }
  return out;
}

// Where an escaped value stands: alone, after its name as a query or a
// form holds it (the value a quoted string), in a JSON string, and that
// pair base64'd.
struct Placing {
  const char* name;
  std::string (*place)(const std::string& escaped_value, const std::string& escaped_quoted);
};

const std::vector<Placing>& placings() {
  static const std::vector<Placing> all = {
      {"bare", [](const std::string& v, const std::string&) { return v; }},
      {"after name=", [](const std::string&, const std::string& q) { return "private_key=" + q; }},
      {"in a JSON string",
       [](const std::string&, const std::string& q) {
         return R"({"body":"private_key=)" + q + R"(","retry":false})";
       }},
      {"base64'd",
       [](const std::string&, const std::string& q) {
         return qx::types::base64_standard("private_key=" + q);
       }},
  };
  return all;
}

std::vector<std::string> percent_stages(std::string_view text) {
  std::vector<std::string> out = {std::string(text)};
  const std::string base64 = qx::testing::lenient_base64_decoded(text);
  for (const std::string& s : {std::string(text), base64}) {
    out.push_back(qx::testing::percent_unescaped(s));
    out.push_back(qx::testing::form_unescaped(s));
  }
  out.push_back(base64);
  return out;
}

std::string percent_placed(const std::string& text, const UrlEscaper& escaper,
                           const Placing& placing) {
  return placing.place(url_escaped(text, escaper), url_escaped("\"" + text + "\"", escaper));
}

// A '+' a path escaper leaves in a key's body is a '+' of base64, and a
// query escaper's '+' between a label's words is a space: each reading of
// the stretch is judged, so whichever wrote it the key is found.
TEST(EscapedKeys, AKeyPercentEncodedByAnyUrlEscaperIsFoundAndMarked) {
  for (const UrlEscaper& escaper : url_escapers()) {
    for (const KeySource& key : key_kinds()) {
      for (const Placing& placing : placings()) {
        SCOPED_TRACE(std::string(key.name) + " | " + escaper.name + " | " + placing.name);
        const std::string form = percent_placed(key.text, escaper, placing);
        const auto found = secret_content_of(form + "\n");
        EXPECT_TRUE(found && found->what == key.what) << (found ? found->what : "nothing found");
        const std::string text = std::string(kBefore) + form + std::string(kAfter);
        EXPECT_TRUE(marked_whole(without_private_keys(text), key, percent_stages));
      }
    }
  }
}

TEST(EscapedKeys, PercentEncodedLookAlikesAreLeftByteForByte) {
  const std::string certificate =
      qx::testing::pem_of("CERTIFICATE", qx::testing::certificate_der(80201));
  const std::string public_key =
      qx::testing::pem_of("PUBLIC KEY", qx::testing::rsa_public_key_der(80211));
  const struct {
    const char* name;
    std::string text;
  } sources[] = {
      {"prose", "C++ and a+b=c: 50% off, see docs/keys.md (a \"PRIVATE KEY\" goes nowhere)\n"
                "qb7+Xz9/Lk2mWq0+Rt8vYp3/Hn4sJd6uFe1+Ac5gBi2hOl9"},
      {"a certificate", certificate},
      {"a public key", public_key},
  };
  for (const UrlEscaper& escaper : url_escapers()) {
    for (const auto& source : sources) {
      for (const Placing& placing : placings()) {
        SCOPED_TRACE(std::string(source.name) + " | " + escaper.name + " | " + placing.name);
        const std::string form = percent_placed(source.text, escaper, placing);
        EXPECT_EQ(secret_content_of(form + "\n"), std::nullopt);
        const std::string query = "https://127.0.0.1:8443/verify?cert=" +
                                  url_escaped(source.text, escaper) + "&mode=check";
        for (const std::string& text : {std::string(kBefore) + form + std::string(kAfter), query}) {
          const auto marked = without_private_keys(text);
          EXPECT_FALSE(marked.has_value()) << excerpt(*marked);
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// CSS's escapes, as stylesheets and CSS-escaping code write them.

std::string hex_of(unsigned value, const char* format) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

bool is_hex_or_blank(char c) {
  return qx::testing::hex_value(c) >= 0 || c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

struct CssWriter {
  const char* name;
  std::string (*write)(std::string_view text);
};

const std::vector<CssWriter>& css_writers() {
  static const std::vector<CssWriter> all = {
      {"\"\\2d \" for each mark",
       [](std::string_view text) {
         std::string out;
         for (const char c : text) {
           out += qx::testing::ascii_alnum(c) ? std::string(1, c)
                                              : hex_of(static_cast<unsigned char>(c), "\\%x ");
         }
         return out;
       }},
      {"\"\\00002d\" for each character",
       [](std::string_view text) {
         std::string out;
         for (const char c : text) out += hex_of(static_cast<unsigned char>(c), "\\%06x");
         return out;
       }},
      {"\"\\2D\" in capitals, a blank only where one is needed",
       [](std::string_view text) {
         std::string out;
         for (std::size_t i = 0; i < text.size(); ++i) {
           const char c = text[i];
           if (qx::testing::ascii_alnum(c)) {
             out += c;
             continue;
           }
           out += hex_of(static_cast<unsigned char>(c), "\\%X");
           if (i + 1 < text.size() && is_hex_or_blank(text[i + 1])) out += ' ';
         }
         return out;
       }},
      {"a backslash before each mark and \"\\a \" for a line break",
       [](std::string_view text) {
         std::string out;
         for (const char c : text) {
           if (qx::testing::ascii_alnum(c) || c == '-' || c == '_') {
             out += c;
           } else if (static_cast<unsigned char>(c) < 0x20) {
             out += hex_of(static_cast<unsigned char>(c), "\\%x ");
           } else {
             out += '\\';
             out += c;
           }
         }
         return out;
       }},
      {"\"\\2d\" ended by a CRLF",
       [](std::string_view text) {
         std::string out;
         for (const char c : text) {
           out += qx::testing::ascii_alnum(c) ? std::string(1, c)
                                              : hex_of(static_cast<unsigned char>(c), "\\%x\r\n");
         }
         return out;
       }},
  };
  return all;
}

// Where CSS's escapes stand: a bare stylesheet's text, a string in double
// or single quotes, and the bare text in a JSON string (a note holding it).
struct CssPlacing {
  const char* name;
  std::string (*place)(const std::string& css);
};

const std::vector<CssPlacing>& css_placings() {
  static const std::vector<CssPlacing> all = {
      {"bare", [](const std::string& css) { return css; }},
      {"in double quotes",
       [](const std::string& css) { return "a::after { content: \"" + css + "\" }"; }},
      {"in single quotes", [](const std::string& css) { return "content: '" + css + "';"; }},
      {"bare in a JSON string",
       [](const std::string& css) {
         return R"({"note":)" + qx::testing::json_string_of(css) + "}";
       }},
  };
  return all;
}

std::string css_unescaped(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    std::size_t k = i + 1;
    std::uint32_t point = 0;
    while (k < text.size() && k < i + 7 && qx::testing::hex_value(text[k]) >= 0) {
      point = point * 16 + static_cast<std::uint32_t>(qx::testing::hex_value(text[k++]));
    }
    if (k == i + 1) {
      if (text[k] != '\n' && text[k] != '\r') out += text[k];
      i = k;
      continue;
    }
    if (text.substr(k).starts_with("\r\n")) {
      ++k;
    } else if (k < text.size() && is_hex_or_blank(text[k]) &&
               qx::testing::hex_value(text[k]) < 0) {
      // The one blank that ends the digits.
    } else {
      --k;
    }
    out += qx::testing::utf8_of(point);
    i = k;
  }
  return out;
}

std::vector<std::string> css_stages(std::string_view text) {
  return {std::string(text), css_unescaped(text),
          css_unescaped(qx::testing::json_unescaped(text))};
}

// The file road and the text road read CSS's escapes alike, wherever
// they stand: each form is refused as a file and marked in a text.
TEST(EscapedKeys, AKeyInCssEscapesHasOneVerdictOnBothRoads) {
  for (const CssWriter& writer : css_writers()) {
    for (const KeySource& key : key_kinds()) {
      for (const CssPlacing& placing : css_placings()) {
        SCOPED_TRACE(std::string(key.name) + " | " + writer.name + " | " + placing.name);
        const std::string form = placing.place(writer.write(key.text));
        const auto found = secret_content_of(form + "\n");
        EXPECT_TRUE(found && found->what == key.what) << (found ? found->what : "nothing found");
        const std::string text = std::string(kBefore) + form + std::string(kAfter);
        EXPECT_TRUE(marked_whole(without_private_keys(text), key, css_stages));
      }
    }
  }
}

TEST(EscapedKeys, CssEscapedLookAlikesAreLeftByteForByte) {
  const std::string font = qx::types::base64_standard(qx::testing::made_up_bytes(900, 80301));
  std::string icons = "@font-face { src: url(data:font/woff2;base64," + font + "); }\n";
  for (unsigned glyph = 0xf101; glyph < 0xf140; ++glyph) {
    icons += ".icon-" + std::to_string(glyph) + "::before { content: \"\\" +
             hex_of(glyph, "%x") + "\"; }\n";
  }
  const std::string certificate =
      qx::testing::pem_of("CERTIFICATE", qx::testing::certificate_der(80311));
  const std::string public_key =
      qx::testing::pem_of("PUBLIC KEY", qx::testing::rsa_public_key_der(80321));
  for (const CssWriter& writer : css_writers()) {
    for (const CssPlacing& placing : css_placings()) {
      SCOPED_TRACE(std::string(writer.name) + " | " + placing.name);
      for (const std::string& form :
           {placing.place(writer.write(certificate)), placing.place(writer.write(public_key)),
            icons + placing.place(writer.write("a \"PRIVATE KEY\" is named here, " + font))}) {
        EXPECT_EQ(secret_content_of(form + "\n"), std::nullopt);
        const auto marked = without_private_keys(form);
        EXPECT_FALSE(marked.has_value()) << excerpt(*marked);
      }
    }
  }
}


// ---------------------------------------------------------------------------
// The views of a body's strings: a string's end is told by the
// backslashes before its quote, however many a string nested in strings
// doubled there, so a key in the member after such strings (once a JSON
// string, and that string in another) is found and marked as it is
// where nothing stands before it.

// `count` backslashes, and the quote that ends the string after them, as a
// path ending in a separator or a string ending in an escaped quote is.
std::string member_ending_in_backslashes(std::size_t count) {
  return "\"note\":\"C:" + std::string(count, '\\') + "\\\"word\\\"" + std::string(count, '\\') +
         "\",";
}

TEST(EscapedViews, AKeyAfterStringsEndingInBackslashesIsMarkedAtEveryNesting) {
  const std::vector<qx::testing::KeyRow> rows = qx::testing::sampled_key_rows();
  if (rows.empty()) GTEST_SKIP() << "no key tool is installed";
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const qx::testing::KeyRow& row = rows[r];
    if (row.text.find('\0') != std::string::npos) continue;  // no JSON string holds a NUL
    // Even counts end the string at the quote; odd ones escape it, so the
    // note runs on into the next member's name.
    const std::size_t backslashes = r % 6;
    const std::string once_before = "{" + member_ending_in_backslashes(backslashes);
    const std::string once = once_before + "\"content\":" +
                             qx::testing::json_quoted(qx::testing::row_text(row)) + "}";
    const std::string twice_before = "{" + member_ending_in_backslashes(backslashes + 1);
    const std::string twice = twice_before + "\"event\":" + qx::testing::json_quoted(once) + "}";
    for (const std::string* body : {&once, &twice}) {
      SCOPED_TRACE(row.name + (body == &once ? " once" : " twice") + " after " +
                   std::to_string(backslashes) + " backslashes");
      const auto marked = without_private_keys(*body);
      ASSERT_TRUE(marked.has_value()) << excerpt(*body);
      if (const auto leak = qx::testing::key_row_leak(*marked, row)) {
        ADD_FAILURE() << *leak << ": " << excerpt(*marked);
      }
      EXPECT_TRUE(marked->starts_with(body == &once ? once_before : twice_before))
          << "the strings before the key changed: " << excerpt(*marked);
    }
  }
}
// An entity matters where what it stands for may be key text or join its
// lines, however often its '&' was escaped; the markup's own entities,
// which stand for bytes no key holds, do not.
TEST(EscapeReadings, AnEntityMattersOnlyWhereItMayStandForKeyText) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"&NewLine;", true},   {"&#10;", true},          {"&#x2D;", true},
      {"&sol;", true},       {"&plus;", true},         {"&nbsp;", true},
      {"&amp;NewLine;", true}, {"&amp;amp;#10;", true}, {"&amp;#x2b;", true},
      {"&lt;", false},       {"&gt;", false},          {"&quot;", false},
      {"&amp;", false},      {"&amp;lt;", false},      {"&apos;", false},
      {"&NewLine", false},   {"&;", false},            {"&#;", false},
      {"&unknown;", false},  {"& NewLine;", false},    {"&amp;amp;amp;amp;amp;#10;", false},
  };
  for (const auto& [text, matters] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(escapes::escape_matters(text, 0), matters);
  }
}

// Quoted-printable writes every '=' of its text as "=3D", so an '=' ending
// a line after another '=' ends a run of them (a heading's rule, base64's
// padding) and is no soft break, however the line ends; after anything
// else it is one.
TEST(EscapeReadings, AnEqualsSignEndingARunOfThemIsNoSoftBreak) {
  const std::string_view ends[] = {"\n", "\r\n", "\\n", "\\r\\n"};
  Reading qp;
  qp.quoted_printable = true;
  for (const std::string before : {"Q", "=3D", "a=3D", "9"}) {
    for (std::size_t run = 1; run <= 4; ++run) {
      for (const std::string_view end : ends) {
        const std::string text = before + std::string(run, '=') + std::string(end) + "next";
        const std::size_t last = before.size() + run - 1;
        SCOPED_TRACE(text);
        const bool soft = run == 1;
        EXPECT_EQ(escapes::escape_matters(text, last), soft);
        EXPECT_EQ(escapes::begins_escape(text, last), soft);
        std::string undone;
        EXPECT_EQ(escapes::undo_escape(text, last, qp, undone) != 0, soft);
      }
    }
  }
}

// Code's '=', '+', '&' and '%' where they open no escape of the reading
// (no quoted-printable, no form, no entity, no hex digits after) go as
// they are, with their places: a key escaped right after or before them,
// in the stretch undone around its escapes, is marked over its escaped
// bytes alone, and every byte beside it is kept.
TEST(EscapedKeys, AKeysMarkTakesItsEscapedBytesWhateverOpensNoEscapeBesideIt) {
  const std::string key = qx::testing::rsa_private_key(78);
  const auto joined = [&](std::string_view glue) {
    std::string out;
    for (const char c : std::string_view(key).substr(0, key.size() - 1)) {
      out += c == '\n' ? std::string(glue) : std::string(1, c);
    }
    return out;
  };
  const std::string quoted = qx::testing::json_quoted(key.substr(0, key.size() - 1));
  const std::vector<std::pair<std::string, std::string>> escaped = {
      {"percent", qx::testing::percent_escaped(key.substr(0, key.size() - 1))},
      {"a JSON string's", quoted.substr(1, quoted.size() - 2)},
      {"a line break's entity", joined("&#10;")},
      {"a form's", qx::testing::form_escaped(key.substr(0, key.size() - 1))},
  };
  const std::vector<std::pair<std::string, std::string>> sides = {
      {"x = a + b & c; 50% y ", " z == a+b && c %d = 1"},
      {"a=b&c+d%", "%;+=&x"},
      {"if (a == b && c + d > 0) f(\"%s\", e);\n", "\nint g = h + i & j;"},
  };
  for (const auto& [how, form] : escaped) {
    for (const auto& [before, after] : sides) {
      SCOPED_TRACE(how + " between '" + before + "' and '" + after + "'");
      const auto marked = without_private_keys(before + form + after);
      ASSERT_TRUE(marked.has_value());
      EXPECT_EQ(*marked, before + private_key_mark("an RSA private key") + after);
    }
  }
}

// A key's lines joined by a line break's entity escaped once or twice
// are one key, in a file and in a text; markup dense with the entities
// that matter not, around a key-like value, holds none.
TEST(EscapedKeys, AKeyJoinedByALineBreaksEntityIsFoundHoweverOftenItWasEscaped) {
  const std::string key = qx::testing::rsa_private_key(77);
  for (const std::string glue : {"&NewLine;", "&amp;NewLine;", "&#10;", "&amp;#10;"}) {
    SCOPED_TRACE(glue);
    std::string joined;
    for (const char c : key) {
      if (c == '\n') {
        joined += glue;
      } else {
        joined += c;
      }
    }
    const std::string page = "<pre data-key=\"" + joined + "\"></pre>\n";
    const auto found = secret_content_of(page);
    EXPECT_TRUE(found && found->what == "an RSA private key") << (found ? found->what : "none");
    const auto marked = without_private_keys(page);
    ASSERT_TRUE(marked.has_value());
    EXPECT_EQ(marked->find("MII"), std::string::npos);
  }
  std::string markup = "<doc>";
  for (int i = 0; i < 400; ++i) markup += "<p>a &lt; b &amp;&amp; c &gt; d &quot;e&quot;</p>";
  markup += "<img src=\"data:image/png;base64," +
            qx::types::base64_standard(qx::testing::made_up_bytes(600, 91)) + "\"/></doc>\n";
  EXPECT_EQ(secret_content_of(markup), std::nullopt);
  EXPECT_EQ(without_private_keys(markup), std::nullopt);
}

// A mail's quoted-printable text carried in a JSON string (a note's body,
// a hook's event) writes each soft line break as "=\\n": the body is read
// as quoted-printable as the text is, so a key whose entities or lines the
// soft breaks cut is marked in the body where it is in the text, with or
// without entities, wrapped in CRLF or not; the same text of no key is
// left alone.
TEST(EscapedKeys, QuotedPrintableInAJsonStringIsReadAsTheTextIs) {
  const std::vector<std::pair<std::string, std::string>> keys = {
      {"rsa", qx::testing::rsa_private_key(71)},
      {"pkcs8", qx::testing::pem_of("PRIVATE KEY", qx::testing::pkcs8_private_key_der(72))},
      {"openssh", qx::testing::openssh_private_key(73)},
  };
  const auto crlf = [](std::string text) {
    std::string out;
    for (const char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
  };
  for (const auto& [kind, key] : keys) {
    // A listing's gutter before each line, whose tab a JSON string escapes
    // too.
    std::string numbered;
    std::size_t number = 12;
    for (std::size_t at = 0; at < key.size();) {
      const std::size_t end = std::min(key.find('\n', at), key.size() - 1);
      numbered += std::to_string(number++) + "\t" + key.substr(at, end - at + 1);
      at = end + 1;
    }
    for (int form = 0; form < 8; ++form) {
      const bool entities = (form & 1) != 0;
      const bool with_crlf = (form & 2) != 0;
      const bool gutter = (form & 4) != 0;
      const std::string& lines = gutter ? numbered : key;
      const std::string inner = entities ? qx::testing::html_escaped(lines) : lines;
      std::string qp = qx::testing::quoted_printable("Before the key.\n" + inner + "After it.\n");
      if (with_crlf) qp = crlf(qp);
      SCOPED_TRACE(kind + (entities ? ", entities" : "") + (with_crlf ? ", CRLF" : "") +
                   (gutter ? ", numbered" : ""));
      ASSERT_TRUE(without_private_keys(qp).has_value()) << qp.substr(0, 300);
      const std::string body = "{\"details\":" + qx::testing::json_quoted(qp) + ",\"n\":1}";
      const auto marked = without_private_keys(body);
      ASSERT_TRUE(marked.has_value()) << body.substr(0, 300);
      EXPECT_EQ(marked->find(kind == "openssh" ? "b3BlbnNzaC1rZXkt" : "MII"), std::string::npos);
      EXPECT_TRUE(private_keys_in(body) == reference_private_keys_in(body));
    }
  }
  std::string notes;
  for (int i = 0; notes.size() < 3000; ++i) {
    notes +=
        "Line " + std::to_string(i) + " of the release notes, which a mail wraps at its width.\n";
  }
  const std::string qp = qx::testing::quoted_printable(notes);
  const std::string body = "{\"details\":" + qx::testing::json_quoted(qp) + "}";
  EXPECT_EQ(without_private_keys(body), std::nullopt);
}

// One hex digit before the next escape is CSS's only where no string
// reads it as its own: C's and Go's "\a", "\b", "\f" and octal digits
// there are a string's bytes (a Go file that embeds an archive's bytes
// holds hundreds of thousands of them), while CSS's "\d\2d" is CSS's.
TEST(EscapeReadings, OneDigitBeforeAnEscapeIsCssOnlyWhereNoStringReadsIt) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"\\f\\x00", false},
      {"\\a\\x07", false},
      {"\\b\\x01", false},
      {"\\0\\x01", false},
      {"\\7\\x01", false},
      {"\\d\\2d", true},
      {"\\9\\2d", true},
      {"\\E\\2d", true},
      {"\\2d\\2d", true},
      {"\\a \\2d", true},
      {"\\x00", false},
      // A string's backspace or form feed before hex digits or a blank:
      // CSS would read a character no key text holds, and none is hidden.
      {"\\f ", false},
      {"\\fB", false},
      {"\\b0 ", false},
      {"\\fB\\2d", false},
      {"\\bad ", false},
      {"\\Fb ", true},
      {"\\B0 ", true},
  };
  for (const auto& [text, css] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(escapes::looks_like_css_escape(text, 0), css);
  }
}

}  // namespace
}  // namespace qx::types::escapes_test
