// Private keys as texts carry them once something has wrapped, glued or
// encoded their lines: a gutter before each line (line numbers as cat -n,
// a read tool, grep or an editor print them, list and comment marks, log
// timestamps, a patch's signs), a glue between lines (line ends of any
// system, spaces, nothing, source-code string concatenation, HTML line
// breaks and entities, JSON escapes), and up to two encoding layers; the
// bare bodies of keys in those encodings, JWKs escaped in JSON twice; and
// the look-alikes that hold no key under the same wrappings. Generated, so
// each gutter, glue and layer meets each key shape; made by the key
// makers, so no real key.
//
// Each key form carries its telltales: fragments of its key text, which a
// text with the key's place marked holds in none of its decodings.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/key_check/secret_content.hpp"
#include "support/key_material.hpp"
#include "support/text_encodings.hpp"

namespace qx::testing {

// What stands before each line of a text. Numbers start at 12, as a key
// seldom opens the file it is quoted from.
struct Gutter {
  const char* name;
  std::string (*prefix)(std::size_t number);
};

inline const std::vector<Gutter>& gutters() {
  static const std::vector<Gutter> all = {
      {"no gutter", [](std::size_t) { return std::string(); }},
      {"'N<tab>'", [](std::size_t n) { return std::to_string(n) + "\t"; }},
      {"cat -n's '     N<tab>'", [](std::size_t n) { return right_aligned(n, 6) + "\t"; }},
      {"a read tool's '     N\xe2\x86\x92'",
       [](std::size_t n) { return right_aligned(n, 6) + "\xe2\x86\x92"; }},
      {"'N | '", [](std::size_t n) { return std::to_string(n) + " | "; }},
      {"grep -n's 'N: '", [](std::size_t n) { return std::to_string(n) + ": "; }},
      {"'- ' bullets", [](std::size_t) { return std::string("- "); }},
      {"'# '", [](std::size_t) { return std::string("# "); }},
      {"'// '", [](std::size_t) { return std::string("// "); }},
      {"'> '", [](std::size_t) { return std::string("> "); }},
      {"' * '", [](std::size_t) { return std::string(" * "); }},
      {"'-- '", [](std::size_t) { return std::string("-- "); }},
      {"log timestamps",
       [](std::size_t n) {
         return "2025-01-06T10:21:44." + std::to_string(100 + n) + "Z INFO app: ";
       }},
      {"a patch's '+'", [](std::size_t) { return std::string("+"); }},
      {"a patch's '-'", [](std::size_t) { return std::string("-"); }},
  };
  return all;
}

// What joins a text's lines: `open` and `close` frame each line's text
// (`last_close` the last's), `eol` stands between the framed lines.
struct Glue {
  const char* name;
  std::string_view open;
  std::string_view close;
  std::string_view last_close;
  std::string_view eol;
  bool breaks_lines() const { return eol.find_first_of("\r\n") != std::string_view::npos; }
};

inline const std::vector<Glue>& glues() {
  static const std::vector<Glue> all = {
      {"newlines", "", "", "", "\n"},
      {"CRLF", "", "", "", "\r\n"},
      {"CR", "", "", "", "\r"},
      // As Java, JavaScript, Kotlin, C# and Go write a long string.
      {"\"...\\n\" + concatenation", "    \"", "\\n\" +", "\\n\";", "\n"},
      {"PHP's \"...\\n\" . concatenation", "    \"", "\\n\" .", "\\n\";", "\n"},
      {"Python's adjacent \"...\\n\" strings", "    \"", "\\n\"", "\\n\"", "\n"},
      {"<br/> and a newline", "", "<br/>", "", "\n"},
      {"spaces", "", "", "", " "},
      {"nothing (line breaks dropped)", "", "", "", ""},
      {"<br>", "", "", "", "<br>"},
      {"&NewLine;", "", "", "", "&NewLine;"},
      {"&#10;", "", "", "", "&#10;"},
      {"&#x0A;", "", "", "", "&#x0A;"},
      {"JSON's \\n", "", "", "", "\\n"},
      {"JSON's \\u000a", "", "", "", "\\u000a"},
  };
  return all;
}

// `text`'s lines (its last line end dropped), each framed by `glue` behind
// `gutter`, joined by the glue.
inline std::string glued(std::string_view text, const Gutter& gutter, const Glue& glue) {
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i != 0) out += glue.eol;
    out += gutter.prefix(12 + i);
    out += glue.open;
    out += lines[i];
    out += i + 1 < lines.size() ? glue.close : glue.last_close;
  }
  return out;
}

enum class TextLayer : std::uint8_t {
  Base64,
  Base64At64,
  Base64At76,
  UriComponent,
  PercentEvery,
  Form,
  Json,
  JsonSlashes,
  Html,
  QuotedPrintable,
};

inline std::string_view layer_name(TextLayer layer) {
  switch (layer) {
    case TextLayer::Base64:
      return "base64";
    case TextLayer::Base64At64:
      return "base64 at 64";
    case TextLayer::Base64At76:
      return "base64 at 76";
    case TextLayer::UriComponent:
      return "percent (a URI component)";
    case TextLayer::PercentEvery:
      return "percent (every mark)";
    case TextLayer::Form:
      return "form";
    case TextLayer::Json:
      return "JSON";
    case TextLayer::JsonSlashes:
      return "JSON with \\/";
    case TextLayer::Html:
      return "HTML entities";
    case TextLayer::QuotedPrintable:
      return "quoted-printable";
  }
  return "?";
}

inline std::string layer_encoded(std::string_view text, TextLayer layer) {
  switch (layer) {
    case TextLayer::Base64:
      return qx::types::base64_standard(text);
    case TextLayer::Base64At64:
      return base64_lines(text, 64);
    case TextLayer::Base64At76:
      return base64_lines(text, 76);
    case TextLayer::UriComponent:
      return uri_component_escaped(text);
    case TextLayer::PercentEvery:
      return percent_escaped(text);
    case TextLayer::Form:
      return form_escaped(text);
    case TextLayer::Json:
      return json_quoted(text);
    case TextLayer::JsonSlashes:
      return json_quoted(text, true);
    case TextLayer::Html:
      return html_escaped(text);
    case TextLayer::QuotedPrintable:
      return quoted_printable(text);
  }
  return std::string(text);
}

inline std::string layer_decoded(std::string_view text, TextLayer layer) {
  switch (layer) {
    case TextLayer::Base64:
    case TextLayer::Base64At64:
    case TextLayer::Base64At76:
      return lenient_base64_decoded(text);
    case TextLayer::UriComponent:
    case TextLayer::PercentEvery:
      return percent_unescaped(text);
    case TextLayer::Form:
      return form_unescaped(text);
    case TextLayer::Json:
    case TextLayer::JsonSlashes:
      return json_unescaped(text);
    case TextLayer::Html:
      return html_unescaped(text);
    case TextLayer::QuotedPrintable:
      return quoted_printable_decoded(text);
  }
  return std::string(text);
}

// Layers applied innermost first: {Json, Base64} is base64 of a JSON string.
struct LayerStack {
  const char* id;  // a name fit for a test's
  std::vector<TextLayer> layers;
  std::size_t order = 0;  // its place in layer_stacks()

  // "base64∘JSON": the outer layer first, as functions compose.
  std::string name() const {
    if (layers.empty()) return "no encoding";
    std::string out;
    for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
      if (!out.empty()) out += "\xe2\x88\x98";
      out += layer_name(*it);
    }
    return out;
  }
};

inline std::string encoded_through(std::string text, const std::vector<TextLayer>& layers) {
  for (const TextLayer layer : layers) text = layer_encoded(text, layer);
  return text;
}

// `text` and what each layer, outermost first, decodes it to.
inline std::vector<std::string> decodings(std::string_view text,
                                          const std::vector<TextLayer>& layers) {
  std::vector<std::string> out = {std::string(text)};
  for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
    out.push_back(layer_decoded(out.back(), *it));
  }
  return out;
}

// No encoding, each layer alone, and the pairs texts are met in: a
// Secret's value of a base64'd file, JSON in a JSON string, base64 in a
// URL, a JSON payload base64'd, an HTML mail part, HTML in a JSON field, a
// JSON value posted in a form, a mail body kept in JSON, and a URL
// encoded twice.
inline std::vector<LayerStack> layer_stacks() {
  using L = TextLayer;
  std::vector<LayerStack> out = {
      {"Plain", {}},
      {"Base64", {L::Base64}},
      {"Base64At64", {L::Base64At64}},
      {"Base64At76", {L::Base64At76}},
      {"UriComponent", {L::UriComponent}},
      {"PercentEvery", {L::PercentEvery}},
      {"Form", {L::Form}},
      {"Json", {L::Json}},
      {"JsonSlashes", {L::JsonSlashes}},
      {"Html", {L::Html}},
      {"QuotedPrintable", {L::QuotedPrintable}},
      {"Base64OfBase64", {L::Base64, L::Base64At76}},
      {"JsonOfJson", {L::Json, L::Json}},
      {"PercentOfBase64", {L::Base64, L::UriComponent}},
      {"Base64OfJson", {L::Json, L::Base64}},
      {"QuotedPrintableOfHtml", {L::Html, L::QuotedPrintable}},
      {"JsonOfHtml", {L::Html, L::Json}},
      {"FormOfJson", {L::Json, L::Form}},
      {"JsonOfQuotedPrintable", {L::QuotedPrintable, L::Json}},
      {"PercentOfPercent", {L::UriComponent, L::UriComponent}},
  };
  for (std::size_t i = 0; i < out.size(); ++i) out[i].order = i;
  return out;
}

// A generated form: `text` is the form alone, which in_prose() puts
// between two sentences. `what` is what a refusal or mark of it names,
// empty for a look-alike.
struct WrappedForm {
  std::string name;
  std::string text;
  std::string_view what;
  types::SecretContentKind kind = types::SecretContentKind::PrivateKey;
  std::vector<TextLayer> layers;
  std::vector<std::string> telltales;
};

inline constexpr std::string_view kBeforeForm = "Before the key.\n";
inline constexpr std::string_view kAfterForm = "\nAfter the key.";

inline std::string in_prose(const WrappedForm& form) {
  return std::string(kBeforeForm) + form.text + std::string(kAfterForm);
}

// 24-character fragments of each run of key text in `text` of 40 characters
// or more, one for each 64 of the run: a line of a body wrapped at 64 to
// 76 gives one, a body on one line one for each such line.
inline std::vector<std::string> telltales_of(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = at;
    while (end < text.size() && base64_value(text[end]) >= 0) ++end;
    for (std::size_t fragment = at + 8; end - at >= 40 && fragment + 24 <= end; fragment += 64) {
      out.emplace_back(text.substr(fragment, 24));
    }
    at = end + 1;
  }
  return out;
}

// The first of `form`'s telltales that `text` holds as it is or in a
// decoding through the form's layers, with where it was found.
inline std::optional<std::string> telltale_in(std::string_view text, const WrappedForm& form) {
  const std::vector<std::string> stages = decodings(text, form.layers);
  for (std::size_t s = 0; s < stages.size(); ++s) {
    for (const std::string& telltale : form.telltales) {
      if (stages[s].find(telltale) != std::string::npos) {
        return "\"" + telltale + "\"" +
               (s == 0 ? std::string(" as it is")
                       : " decoded through " + std::to_string(s) + " layer" + (s == 1 ? "" : "s"));
      }
    }
  }
  return std::nullopt;
}

// A private key's armored text and what names it.
struct KeySource {
  const char* name;
  std::string text;
  std::string_view what;
  types::SecretContentKind kind = types::SecretContentKind::PrivateKey;
};

inline std::vector<KeySource> armored_keys() {
  return {
      {"an OpenSSH key", openssh_private_key(60301), "an OpenSSH private key"},
      {"a PKCS #1 RSA key", pem_of("RSA PRIVATE KEY", pkcs1_rsa_private_key_der(60401)),
       "an RSA private key"},
      {"a PKCS #8 key", pem_of("PRIVATE KEY", pkcs8_private_key_der(60501)),
       "a PKCS #8 private key"},
      {"a SEC1 EC key", pem_of("EC PRIVATE KEY", sec1_ec_private_key_der(60601)),
       "an EC private key"},
      {"a PGP key block", pgp_private_key_block(60701), "a PGP private key block"},
  };
}

// Key bodies without their armor, in base64 on one line and wrapped as
// the tools wrap them; what names each is what its bytes are.
inline std::vector<KeySource> bare_key_bodies() {
  struct Body {
    const char* name;
    std::string bytes;
    std::size_t width;
    std::string_view what;
    types::SecretContentKind kind = types::SecretContentKind::PrivateKey;
  };
  const std::vector<Body> bodies = {
      {"an OpenSSH key's body", openssh_key_bytes(60801), 70, "an OpenSSH private key"},
      {"a PKCS #8 body", pkcs8_private_key_der(60811), 64, "a PKCS #8 private key"},
      {"a PKCS #1 body", pkcs1_rsa_private_key_der(60821), 64, "an RSA private key"},
      {"a SEC1 body", sec1_ec_private_key_der(60831), 64, "an EC private key"},
      {"a PKCS #12 store", pkcs12_store(60841), 64, "a PKCS #12 key store",
       types::SecretContentKind::KeyStore},
      {"an OpenPGP secret key packet", openpgp_rsa_key(true, 60851), 64, "an OpenPGP secret key"},
  };
  std::vector<KeySource> out;
  for (const Body& body : bodies) {
    out.push_back({body.name, qx::types::base64_standard(body.bytes), body.what, body.kind});
    out.push_back({body.name, base64_lines(body.bytes, body.width), body.what, body.kind});
  }
  return out;
}

inline std::string jwk_private_value(const std::vector<JwkMember>& members) {
  for (const JwkMember& m : members) {
    if (m.name == "d") return m.value;
  }
  return "";
}

// Each gutter with each glue it goes with, and the turn they stand at,
// which picks the key or look-alike they meet under an encoding. A gutter
// frames lines, so it goes only with a glue that breaks them.
template <class Visit>
void for_each_wrapping(Visit&& visit) {
  for (std::size_t g = 0; g < gutters().size(); ++g) {
    for (std::size_t u = 0; u < glues().size(); ++u) {
      if (g != 0 && !glues()[u].breaks_lines()) continue;
      visit(gutters()[g], glues()[u], g + u);
    }
  }
}

// Every key form for `stack`: each armored key behind each gutter with
// each glue, the bare bodies and the JWKs, all through the stack's layers.
// A gutter frames lines, so it goes only with a glue that breaks them: on
// one line it would be a prefix before the key like any prose. Without an
// encoding every key meets every gutter and glue; through one, each
// gutter and glue meets the keys in turn (the key's index moves with the
// gutter's, the glue's and the stack's), so that every key meets every
// gutter, glue and stack without the whole product.
inline std::vector<WrappedForm> wrapped_keys(const LayerStack& stack) {
  std::vector<WrappedForm> out;
  const std::vector<KeySource> keys = armored_keys();
  const std::string tail = " | " + stack.name();
  for_each_wrapping([&](const Gutter& gutter, const Glue& glue, std::size_t turn) {
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if (!stack.layers.empty() && (turn + stack.order) % keys.size() != k) continue;
      out.push_back({std::string(keys[k].name) + " | " + gutter.name + " | " + glue.name + tail,
                     encoded_through(glued(keys[k].text, gutter, glue), stack.layers),
                     keys[k].what, keys[k].kind, stack.layers, telltales_of(keys[k].text)});
    }
  });
  for (const KeySource& body : bare_key_bodies()) {
    const bool wrapped = body.text.find('\n') != std::string::npos;
    out.push_back({std::string(body.name) + (wrapped ? ", wrapped" : ", on one line") + tail,
                   encoded_through(body.text, stack.layers), body.what, body.kind, stack.layers,
                   telltales_of(body.text)});
  }
  struct Jwk {
    const char* name;
    std::vector<JwkMember> members;
    bool pretty;
  };
  const std::vector<Jwk> jwks = {
      {"an EC JWK", jwk_members("EC", true, 60901), false},
      {"an RSA JWK", jwk_members("RSA", true, 60911), false},
      {"an Ed25519 JWK, pretty-printed", jwk_members("OKP", true, 60921), true}};
  for (const Jwk& jwk : jwks) {
    for (const bool twice : {false, true}) {
      out.push_back(
          {std::string(jwk.name) + (twice ? " escaped twice" : " escaped once") + tail,
           encoded_through(jwk_in_event(jwk_text(jwk.members, jwk.pretty), twice), stack.layers),
           "a JWK private key", types::SecretContentKind::PrivateKey, stack.layers,
           telltales_of(jwk_private_value(jwk.members))});
    }
  }
  return out;
}

// Texts shaped like keys that hold none.
inline std::vector<KeySource> look_alike_sources() {
  const std::string pgp_public = "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\n" +
                                 wrapped_base64(openpgp_rsa_key(false, 61101)) +
                                 "=Tq2M\n-----END PGP PUBLIC KEY BLOCK-----\n";
  const std::string doc =
      "A deploy key as ssh-keygen writes it reads\n"
      "-----BEGIN OPENSSH PRIVATE KEY-----\n"
      "then the key itself, in lines of seventy characters,\n"
      "-----END OPENSSH PRIVATE KEY-----\n"
      "and one from openssl reads\n"
      "-----BEGIN RSA PRIVATE KEY-----\n"
      "Proc-Type and DEK-Info when it is encrypted, then its base64 body\n"
      "-----END RSA PRIVATE KEY-----\n"
      "Never commit either; paste the public half instead.\n";
  return {
      {"a certificate", pem_of("CERTIFICATE", certificate_der(61001)), ""},
      {"a public key PEM", pem_of("PUBLIC KEY", rsa_public_key_der(61011)), ""},
      {"a PGP public key block", pgp_public, ""},
      {"a doc naming the marks with prose between", doc, ""},
  };
}

// Look-alikes of one line, which no gutter or glue changes.
inline std::vector<KeySource> one_line_look_alikes() {
  const std::string token = base64url(R"({"alg":"RS256","typ":"JWT","kid":"ci-2025-01"})") + "." +
                            base64url(R"({"sub":"ci@example.invalid","iat":1736158904})") + "." +
                            base64url(made_up_bytes(256, 61201));
  const std::string png =
      std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + made_up_bytes(1200, 61211);
  return {
      {"a JWT-like token", token, ""},
      {"a data: URI of image bytes", "data:image/png;base64," + qx::types::base64_standard(png),
       ""},
      {"a public JWK escaped twice",
       jwk_in_event(jwk_text(jwk_members("EC", false, 61221), false), true), ""},
  };
}

// The look-alikes under `stack`'s layers, each gutter and glue meeting
// them in turn as the keys do.
inline std::vector<WrappedForm> wrapped_look_alikes(const LayerStack& stack) {
  std::vector<WrappedForm> out;
  const std::vector<KeySource> sources = look_alike_sources();
  const std::string tail = " | " + stack.name();
  for_each_wrapping([&](const Gutter& gutter, const Glue& glue, std::size_t turn) {
    const KeySource& source = sources[(turn + stack.order) % sources.size()];
    out.push_back({std::string(source.name) + " | " + gutter.name + " | " + glue.name + tail,
                   encoded_through(glued(source.text, gutter, glue), stack.layers),
                   "",
                   types::SecretContentKind::PrivateKey,
                   stack.layers,
                   {}});
  });
  for (const KeySource& source : one_line_look_alikes()) {
    out.push_back({source.name + tail,
                   encoded_through(source.text, stack.layers),
                   "",
                   types::SecretContentKind::PrivateKey,
                   stack.layers,
                   {}});
  }
  return out;
}

}  // namespace qx::testing
