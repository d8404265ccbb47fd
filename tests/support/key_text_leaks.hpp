// Whether a request body gives away a private key that a text handed to
// a road held, in whatever escaping the road wrote it: the text forms of
// the key table (those without a NUL byte), each between two sentences,
// and for each the stretches of its key text (telltales) that a body with
// the key's place marked holds in none of its decodings. A stretch is
// looked for as the text holds it and through JSON (a body's strings, the
// JSON text an event's content is), percent, form, quoted-printable, HTML
// and base64 (once and twice), case folded too, as a lower-cased word of
// an error is still the key's.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/text/unicode_text.hpp"
#include "support/key_encodings.hpp"
#include "support/key_material.hpp"
#include "support/key_wrappings.hpp"
#include "support/text_encodings.hpp"

namespace qx::testing {

inline constexpr std::string_view kBeforeKeyText = "The tool printed this:\n";
inline constexpr std::string_view kAfterKeyText = "\nThat is all it printed.";

// `form` as an agent's or a tool's text quotes it.
inline std::string in_sentences(const KeyForm& form) {
  return std::string(kBeforeKeyText) + form.bytes + std::string(kAfterKeyText);
}

// What a text can hold: a JSON string carries no byte that is not UTF-8,
// and a text from an agent no NUL.
inline bool text_form(const KeyForm& form) {
  return form.bytes.find('\0') == std::string::npos && types::valid_utf8(form.bytes);
}

inline std::vector<KeyForm> text_key_forms() {
  std::vector<KeyForm> out;
  for (KeyForm& form : private_key_forms()) {
    if (text_form(form)) out.push_back(std::move(form));
  }
  return out;
}

inline std::vector<KeyForm> text_look_alikes() {
  std::vector<KeyForm> out;
  for (KeyForm& form : key_form_controls()) {
    if (text_form(form)) out.push_back(std::move(form));
  }
  return out;
}

// `text` and what it decodes to through up to two JSON layers, then each
// of the other layers (base64 once and twice).
inline std::vector<std::string> leak_views(std::string_view text) {
  std::vector<std::string> json_layers = {std::string(text)};
  json_layers.push_back(json_unescaped(json_layers.back()));
  json_layers.push_back(json_unescaped(json_layers.back()));
  std::vector<std::string> out;
  for (const std::string& v : json_layers) {
    out.push_back(v);
    out.push_back(percent_unescaped(v));
    out.push_back(form_unescaped(v));
    out.push_back(quoted_printable_decoded(v));
    out.push_back(html_unescaped(v));
    std::string once = lenient_base64_decoded(v);
    out.push_back(lenient_base64_decoded(once));
    out.push_back(std::move(once));
  }
  return out;
}

inline std::string ascii_folded(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The public parts a key's form carries beside it, which a body may hold:
// certificates beside a kubeconfig's or a Secret's key, a JWK's public
// members, age's recipient, a WireGuard peer's key, PuTTY's public lines.
inline std::vector<std::string> public_parts_of(std::string_view form) {
  static const std::regex kPublic[] = {
      std::regex(R"((?:certificate-authority-data|client-certificate-data|tls\.crt): *(\S+))"),
      std::regex(R"re("(?:x|y|n|e|crv|kty|kid|use)": *"([^"\\]+)")re"),
      // And as Python, JavaScript, YAML and TOML write an object's members.
      std::regex(
          R"re((?:^|[^A-Za-z0-9_$-])'?(?:x|y|n|e|crv|kty|kid|use)'? *[:=] *['"]?([A-Za-z0-9_-]+))re"),
      std::regex(R"(public key: (\S+))"),
      // GnuPG's key files: an RSA key's modulus and exponent.
      std::regex(R"(\((?:n|e) #([0-9A-F\n ]+)#\))"),
      std::regex(R"(PublicKey = (\S+))"),
      std::regex(R"(Public-Lines: \d+\r?\n((?:[A-Za-z0-9+/=]+\r?\n)+)Private-Lines)"),
  };
  std::vector<std::string> out;
  // Through every JSON layer: a webhook's record keeps a JWK three deep.
  std::vector<std::string> layers = {std::string(form)};
  for (std::string next = json_unescaped(form); next != layers.back() && layers.size() < 8;
       next = json_unescaped(layers.back())) {
    layers.push_back(std::move(next));
  }
  for (const std::string& text : layers) {
    for (const std::regex& pattern : kPublic) {
      for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
           it != std::sregex_iterator(); ++it) {
        out.push_back((*it)[1].str());
      }
    }
  }
  return out;
}

// The telltales of a key's form: the fragments of each run of key text in
// any of its decodings, but those of the public parts beside it.
inline std::vector<std::string> key_text_telltales(const KeyForm& form) {
  std::set<std::string> fragments;
  for (const std::string& view : leak_views(form.bytes)) {
    for (std::string& fragment : telltales_of(view)) fragments.insert(std::move(fragment));
  }
  for (const std::string& part : public_parts_of(form.bytes)) {
    for (const std::string& view : leak_views(part)) {
      for (const std::string& fragment : telltales_of(view)) fragments.erase(fragment);
    }
  }
  return {fragments.begin(), fragments.end()};
}

// A key's form with its telltales, case folded once for all.
struct KeyTextCase {
  KeyForm form;
  std::vector<std::string> folded_telltales;
};

inline std::vector<KeyTextCase> key_text_cases() {
  std::vector<KeyTextCase> out;
  for (KeyForm& form : text_key_forms()) {
    std::set<std::string> folded;
    for (const std::string& t : key_text_telltales(form)) folded.insert(ascii_folded(t));
    out.push_back({std::move(form), {folded.begin(), folded.end()}});
  }
  return out;
}

// Where `sent` gives away any of `telltales`: the first one found, and in
// which of its decodings.
inline std::optional<std::string> key_text_in(std::string_view sent,
                                              const std::vector<std::string>& folded_telltales) {
  const std::vector<std::string> views = leak_views(sent);
  for (std::size_t v = 0; v < views.size(); ++v) {
    const std::string folded = ascii_folded(views[v]);
    for (const std::string& telltale : folded_telltales) {
      if (folded.find(telltale) != std::string::npos) {
        return "\"" + telltale + "\" (case folded) in decoding " + std::to_string(v) +
               " of the sent text";
      }
    }
  }
  return std::nullopt;
}

// Which of `cases` a text gives away, for a road that serves many texts
// in one process, whose requests need not follow its calls: each
// telltale (all of one length) looked up at each place of each decoding.
class KeyTextTelltales {
 public:
  explicit KeyTextTelltales(const std::vector<KeyTextCase>& cases) {
    for (const KeyTextCase& c : cases) {
      for (const std::string& t : c.folded_telltales) {
        width_ = t.size();
        owners_.emplace(t, c.form.name);
      }
    }
  }

  std::optional<std::string> in(std::string_view sent) const {
    const std::vector<std::string> views = leak_views(sent);
    for (std::size_t v = 0; v < views.size(); ++v) {
      const std::string folded = ascii_folded(views[v]);
      for (std::size_t at = 0; width_ != 0 && at + width_ <= folded.size(); ++at) {
        const auto owner = owners_.find(std::string_view(folded).substr(at, width_));
        if (owner != owners_.end()) {
          return "\"" + owner->first + "\" (case folded) of " + owner->second + ", in decoding " +
                 std::to_string(v) + " of the sent text";
        }
      }
    }
    return std::nullopt;
  }

 private:
  std::size_t width_ = 0;
  std::map<std::string, std::string, std::less<>> owners_;
};

// Whether the check sees `c`'s key when a road sends it unmarked, as an
// event's content (JSON text inside a JSON string) carries it: every
// telltale is found. Guards the check against finding nothing by design.
inline ::testing::AssertionResult key_text_seen_unmarked(const KeyTextCase& c) {
  if (c.folded_telltales.empty()) {
    return ::testing::AssertionFailure() << "no telltale of " << c.form.name;
  }
  const std::string twice = json_quoted(json_quoted(in_sentences(c.form)));
  const std::vector<std::string> views = leak_views(twice);
  std::vector<std::string> folded_views;
  for (const std::string& v : views) folded_views.push_back(ascii_folded(v));
  for (const std::string& telltale : c.folded_telltales) {
    const bool seen = std::any_of(folded_views.begin(), folded_views.end(), [&](const auto& v) {
      return v.find(telltale) != std::string::npos;
    });
    if (!seen) {
      return ::testing::AssertionFailure()
             << "\"" << telltale << "\" of " << c.form.name << " is not seen sent unmarked";
    }
  }
  return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------
// The rows of real keys under the encodings and wrappers of
// key_encodings.hpp. A row's key is given away by a 24-character stretch of
// its base64 body or of its DER in hex, found as a text holds it, in any
// of leak_views' decodings, or in what the row's own encoding decodes
// those to; the hex also in the hex of each, where a decoding gave back
// the DER's bytes.

// What `sent` decodes to for `row`: leak_views, and the row's encoding's
// decoding of each view that unescaped JSON alone.
inline std::vector<std::string> key_row_views(std::string_view sent, const KeyRow& row) {
  std::vector<std::string> views = leak_views(sent);
  if (row.encoding != nullptr) {
    // leak_views keeps each JSON layer first among the layer's seven.
    for (std::size_t layer = 0; layer < 3; ++layer) {
      views.push_back(row.encoding->decode(views[layer * 7]));
    }
  }
  return views;
}

// A sent text's views made once, for judging it against many rows: a
// road's bodies need not follow its calls.
class KeyRowLeaks {
 public:
  explicit KeyRowLeaks(std::string_view sent) {
    for (std::string& v : leak_views(sent)) add(std::move(v));
  }

  // The first stretch of `row`'s key the text gives away, and where.
  std::optional<std::string> of(const KeyRow& row) const {
    std::vector<std::string> body;
    for (const std::string& t : row.body_telltales) body.push_back(ascii_folded(t));
    if (const auto found = in(views_, body, row)) return found;
    if (row.encoding == nullptr) return std::nullopt;
    KeyRowLeaks decoded;
    for (std::size_t layer = 0; layer < 3; ++layer) {
      decoded.add(row.encoding->decode(views_[layer * 7].text));
    }
    return in(decoded.views_, body, row);
  }

 private:
  struct View {
    std::string text;
    std::string folded;
    std::string hex;
  };

  KeyRowLeaks() = default;

  void add(std::string text) {
    std::string folded = ascii_folded(text);
    std::string hex = hex_of(text);
    views_.push_back({std::move(text), std::move(folded), std::move(hex)});
  }

  static std::optional<std::string> in(const std::vector<View>& views,
                                       const std::vector<std::string>& body, const KeyRow& row) {
    for (std::size_t v = 0; v < views.size(); ++v) {
      for (const std::string& t : body) {
        if (views[v].folded.find(t) != std::string::npos) {
          return "a stretch of the base64 body \"" + t +
                 "\" (case folded) in a decoding of the sent text";
        }
      }
      for (const std::string& t : row.der_telltales) {
        if (views[v].folded.find(t) != std::string::npos ||
            views[v].hex.find(t) != std::string::npos) {
          return "a stretch of the DER in hex \"" + t + "\" in a decoding of the sent text";
        }
      }
    }
    return std::nullopt;
  }

  std::vector<View> views_;
};

inline std::optional<std::string> key_row_leak(std::string_view sent, const KeyRow& row) {
  return KeyRowLeaks(sent).of(row);
}

// Whether the check sees `row`'s key in its text sent unmarked as an
// event's content is (JSON text in a JSON string): every stretch of the
// body, or of the DER where the encoding is of the DER, in some view.
// Guards the check against finding nothing by design.
inline ::testing::AssertionResult key_row_seen_unmarked(const KeyRow& row) {
  const bool der = row.encoding != nullptr && row.encoding->input == KeyInput::Der;
  const std::vector<std::string>& telltales = der ? row.der_telltales : row.body_telltales;
  if (telltales.empty()) return ::testing::AssertionFailure() << "no telltale of " << row.name;
  const std::vector<std::string> views =
      key_row_views(json_quoted(json_quoted(row_text(row))), row);
  std::vector<std::string> searched;
  for (const std::string& v : views) searched.push_back(der ? hex_of(v) : v);
  for (const std::string& t : telltales) {
    if (std::none_of(searched.begin(), searched.end(),
                     [&](const std::string& v) { return v.find(t) != std::string::npos; })) {
      return ::testing::AssertionFailure()
             << "\"" << t << "\" of " << row.name << " is not seen sent unmarked";
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace qx::testing
