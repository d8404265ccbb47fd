// Files shaped as the key tools write them (ssh-keygen, openssl, PuTTY,
// gpg, age-keygen, wg, KeePass, keytool), over made-up bytes: what their
// format is, not a working key, so that no real key lies in the tests.
// Each maker's `seed` picks its made-up bytes, for a test that tells files
// of one shape apart. The one table of the forms a key is kept in, and of
// their look-alikes that hold none, closes the file.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/digest/digest.hpp"
#include "mcp-types/key_check/secret_content.hpp"
#include "support/text_encodings.hpp"

namespace qx::testing {

// `count` bytes that look like nothing in particular.
inline std::string made_up_bytes(std::size_t count, std::uint32_t seed = 7) {
  std::string out(count, '\0');
  for (char& c : out) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return out;
}

// Base64 in lines of `width`, each ended by `eol`.
inline std::string wrapped_base64(std::string_view bytes, std::size_t width = 64,
                                  std::string_view eol = "\n") {
  const std::string text = qx::types::base64_standard(bytes);
  std::string out;
  for (std::size_t at = 0; at < text.size(); at += width) {
    out += text.substr(at, width);
    out += eol;
  }
  return out;
}

// "-----BEGIN <label>-----" with `headers` (each a "Name: value\n" line),
// a body of `body_bytes` made-up bytes, and the END line.
inline std::string pem_block(std::string_view label, std::size_t body_bytes = 1190,
                             std::string_view headers = "", std::string_view eol = "\n",
                             std::uint32_t seed = 7) {
  std::string out = "-----BEGIN " + std::string(label) + "-----" + std::string(eol);
  out += headers;
  out += wrapped_base64("0\x82" + made_up_bytes(body_bytes, seed), 64, eol);
  out += "-----END " + std::string(label) + "-----" + std::string(eol);
  return out;
}

// What an OpenSSH key's armor wraps: its magic and made-up bytes.
inline std::string openssh_key_bytes(std::uint32_t seed = 7) {
  return std::string("openssh-key-v1\0", 15) + made_up_bytes(380, seed);
}

inline std::string openssh_private_key(std::uint32_t seed = 7) {
  std::string out = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  out += wrapped_base64(openssh_key_bytes(seed), 70);
  out += "-----END OPENSSH PRIVATE KEY-----\n";
  return out;
}

inline std::string rsa_private_key(std::uint32_t seed = 7) {
  return pem_block("RSA PRIVATE KEY", 1190, "", "\n", seed);
}

inline std::string pgp_private_key_block(std::uint32_t seed = 7) {
  std::string out = "-----BEGIN PGP PRIVATE KEY BLOCK-----\n\n";
  out += wrapped_base64("\x95\x03\xc6\x04" + made_up_bytes(900, seed), 64);
  out += "=Zq8X\n-----END PGP PRIVATE KEY BLOCK-----\n";
  return out;
}

inline std::string putty_private_key(std::uint32_t seed = 7) {
  return "PuTTY-User-Key-File-3: ssh-ed25519\r\nEncryption: none\r\nComment: deploy@ci\r\n"
         "Public-Lines: 2\r\n" +
         wrapped_base64(made_up_bytes(51, seed), 64, "\r\n") + "Private-Lines: 1\r\n" +
         wrapped_base64(made_up_bytes(36, seed + 2), 64, "\r\n") +
         "Private-MAC: 7f3a9c0d2e1b4a5f6c7d8e9f0a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6e7f8a9b\r\n";
}

// A KeePass 2 database's signatures and version, then its encrypted bytes.
inline std::string keepass_database(std::uint32_t seed = 7) {
  return std::string("\x03\xd9\xa2\x9a\x67\xfb\x4b\xb5\x01\x00\x04\x00", 12) +
         made_up_bytes(2000, seed);
}

// A Java KeyStore (magic, version 2, one entry) and a JCEKS one.
inline std::string java_keystore(bool jceks = false, std::uint32_t seed = 7) {
  return std::string(jceks ? "\xce\xce\xce\xce" : "\xfe\xed\xfe\xed", 4) +
         std::string("\x00\x00\x00\x02\x00\x00\x00\x01", 8) + made_up_bytes(1500, seed);
}

// A PKCS #12 file as openssl writes it: PFX, version 3, authSafe of type
// id-data.
inline std::string pkcs12_store(std::uint32_t seed = 7) {
  constexpr char kHead[] =
      "\x30\x82\x0a\x51\x02\x01\x03\x30\x82\x0a\x17\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x07"
      "\x01\xa0\x82\x0a\x08";
  return std::string(kHead, sizeof kHead - 1) + made_up_bytes(2600, seed);
}

// DER as openssl writes it: a tag, the shortest length, the content.
inline std::string der(unsigned char tag, std::string_view content) {
  std::string out(1, static_cast<char>(tag));
  const std::size_t n = content.size();
  if (n < 0x80) {
    out += static_cast<char>(n);
  } else {
    std::string digits;
    for (std::size_t left = n; left != 0; left >>= 8) {
      digits.insert(digits.begin(), static_cast<char>(left & 0xff));
    }
    out += static_cast<char>(0x80 | digits.size());
    out += digits;
  }
  return out + std::string(content);
}

inline std::string der_sequence(std::string_view content) { return der(0x30, content); }

// A positive INTEGER of `magnitude`, with the zero byte DER puts before a
// first byte whose top bit is set.
inline std::string der_integer(std::string_view magnitude) {
  const bool top = !magnitude.empty() && (static_cast<unsigned char>(magnitude[0]) & 0x80) != 0;
  return der(0x02, (top ? std::string(1, '\0') : std::string()) + std::string(magnitude));
}

// `count` made-up bytes of a number of exactly count * 8 bits (`top`) or
// with its top bit clear, so that each INTEGER's length is the one the
// tools write.
inline std::string made_up_number(std::size_t count, std::uint32_t seed, bool top = true) {
  std::string out = made_up_bytes(count, seed);
  out[0] = static_cast<char>(top ? (out[0] | 0x80) : ((out[0] & 0x7f) | 0x40));
  return out;
}

inline const std::string& rsa_encryption_algorithm() {
  // rsaEncryption (1.2.840.113549.1.1.1) with its NULL parameters.
  static const std::string algorithm =
      der_sequence(std::string("\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01\x05\x00", 13));
  return algorithm;
}

// A 2048-bit RSA key as PKCS #1 (openssl's -traditional DER): version 0,
// n, e = 65537, d, p, q, dp, dq, qi.
inline std::string pkcs1_rsa_private_key_der(std::uint32_t seed = 7) {
  std::string body = der_integer(std::string(1, '\0'));
  body += der_integer(made_up_number(256, seed));
  body += der_integer(std::string("\x01\x00\x01", 3));
  body += der_integer(made_up_number(256, seed + 1, false));
  for (std::uint32_t i = 0; i < 5; ++i) body += der_integer(made_up_number(128, seed + 2 + i));
  return der_sequence(body);
}

// The same key as PKCS #8 (openssl's default DER): version 0, the
// algorithm, the PKCS #1 key in an OCTET STRING.
inline std::string pkcs8_private_key_der(std::uint32_t seed = 7) {
  return der_sequence(der_integer(std::string(1, '\0')) + rsa_encryption_algorithm() +
                      der(0x04, pkcs1_rsa_private_key_der(seed)));
}

// A P-256 key as SEC1 (openssl ec -outform DER): version 1, the private
// scalar, the curve's name, the public point.
inline std::string sec1_ec_private_key_der(std::uint32_t seed = 7) {
  const std::string curve = der(0x06, std::string("\x2a\x86\x48\xce\x3d\x03\x01\x07", 8));
  return der_sequence(
      der_integer(std::string(1, '\x01')) + der(0x04, made_up_bytes(32, seed)) + der(0xa0, curve) +
      der(0xa1, der(0x03, std::string("\x00\x04", 2) + made_up_bytes(64, seed + 1))));
}

// The public half of an RSA key as openssl writes it (SubjectPublicKeyInfo).
inline std::string rsa_public_key_der(std::uint32_t seed = 7) {
  const std::string key = der_sequence(der_integer(made_up_number(256, seed)) +
                                       der_integer(std::string("\x01\x00\x01", 3)));
  return der_sequence(rsa_encryption_algorithm() + der(0x03, std::string(1, '\0') + key));
}

// A self-signed certificate's structure: version 3, serial, issuer and
// subject "CN=example.invalid", a year's validity, an RSA public key and a
// made-up signature.
inline std::string certificate_der(std::uint32_t seed = 7) {
  const std::string signature_algorithm =
      der_sequence(std::string("\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0b\x05\x00", 13));
  const std::string name = der_sequence(der(
      0x31, der_sequence(std::string("\x06\x03\x55\x04\x03", 5) + der(0x0c, "example.invalid"))));
  const std::string validity =
      der_sequence(der(0x17, "250101000000Z") + der(0x17, "260101000000Z"));
  const std::string tbs =
      der_sequence(der(0xa0, der_integer(std::string(1, '\x02'))) +
                   der_integer(made_up_number(20, seed, false)) + signature_algorithm + name +
                   validity + name + rsa_public_key_der(seed + 1));
  return der_sequence(tbs + signature_algorithm +
                      der(0x03, std::string(1, '\0') + made_up_bytes(256, seed + 2)));
}

// `der` armored under `label` as openssl writes PEM.
inline std::string pem_of(std::string_view label, std::string_view der_bytes) {
  return "-----BEGIN " + std::string(label) + "-----\n" + wrapped_base64(der_bytes) + "-----END " +
         std::string(label) + "-----\n";
}

inline std::string base64url(std::string_view bytes) {
  std::string text = qx::types::base64_standard(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

// Bech32 (BIP 173) with its checksum, upper-cased when `upper`, as age
// writes its keys.
inline std::string bech32(std::string_view hrp, std::string_view bytes, bool upper) {
  constexpr std::string_view kAlphabet = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
  std::vector<unsigned char> data;
  unsigned acc = 0;
  int bits = 0;
  for (const char c : bytes) {
    acc = (acc << 8) | static_cast<unsigned char>(c);
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      data.push_back(static_cast<unsigned char>((acc >> bits) & 31));
    }
  }
  if (bits > 0) data.push_back(static_cast<unsigned char>((acc << (5 - bits)) & 31));
  const auto polymod = [](const std::vector<unsigned char>& values) {
    constexpr std::array<std::uint32_t, 5> kGen = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd,
                                                   0x2a1462b3};
    std::uint32_t chk = 1;
    for (const unsigned char v : values) {
      const std::uint32_t top = chk >> 25;
      chk = ((chk & 0x1ffffff) << 5) ^ v;
      for (int i = 0; i < 5; ++i) {
        if ((top >> i) & 1) chk ^= kGen[static_cast<std::size_t>(i)];
      }
    }
    return chk;
  };
  std::vector<unsigned char> check;
  for (const char c : hrp) check.push_back(static_cast<unsigned char>(c) >> 5);
  check.push_back(0);
  for (const char c : hrp) check.push_back(static_cast<unsigned char>(c) & 31);
  check.insert(check.end(), data.begin(), data.end());
  check.insert(check.end(), 6, 0);
  const std::uint32_t mod = polymod(check) ^ 1;
  for (int i = 0; i < 6; ++i) {
    data.push_back(static_cast<unsigned char>((mod >> (5 * (5 - i))) & 31));
  }
  std::string out = std::string(hrp) + "1";
  for (const unsigned char v : data) out += kAlphabet[v];
  if (upper) {
    for (char& c : out) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  return out;
}

// "AGE-SECRET-KEY-1" and 58 characters, as age-keygen writes it under its
// comment lines.
inline std::string age_secret_key_file(std::uint32_t seed = 7) {
  return "# created: 2025-01-06T10:21:44+01:00\n# public key: " +
         bech32("age", made_up_bytes(32, seed + 1), false) + "\n" +
         bech32("age-secret-key-", made_up_bytes(32, seed), true) + "\n";
}

// A Curve25519 key as wg genkey writes it: 32 clamped bytes, 44 characters.
inline std::string wireguard_key(std::uint32_t seed) {
  std::string bytes = made_up_bytes(32, seed);
  bytes[0] = static_cast<char>(bytes[0] & 0xf8);
  bytes[31] = static_cast<char>((bytes[31] & 0x7f) | 0x40);
  return qx::types::base64_standard(bytes);
}

inline std::string wireguard_peer(std::uint32_t seed) {
  return "[Peer]\nPublicKey = " + wireguard_key(seed + 1) +
         "\nAllowedIPs = 10.0.0.0/24\nEndpoint = vpn.example.invalid:51820\n";
}

inline std::string wireguard_config(std::uint32_t seed = 7) {
  return "[Interface]\nPrivateKey = " + wireguard_key(seed) +
         "\nAddress = 10.0.0.2/24\nListenPort = 51820\n\n" + wireguard_peer(seed);
}

// A JWK's members, public ones first, each value base64url of made-up
// bytes of the size the key type gives it.
struct JwkMember {
  std::string name;
  std::string value;
};

inline std::vector<JwkMember> jwk_members(std::string_view kty, bool with_private,
                                          std::uint32_t seed = 7) {
  const auto b = [&](std::size_t n, std::uint32_t s) {
    return base64url(made_up_bytes(n, seed + s));
  };
  std::vector<JwkMember> out;
  if (kty == "EC") {
    out = {{"kty", "EC"}, {"crv", "P-256"}, {"x", b(32, 0)}, {"y", b(32, 1)}};
    if (with_private) out.push_back({"d", b(32, 2)});
  } else if (kty == "OKP") {
    out = {{"kty", "OKP"}, {"crv", "Ed25519"}, {"x", b(32, 0)}};
    if (with_private) out.push_back({"d", b(32, 1)});
  } else {
    out = {{"kty", "RSA"}, {"n", base64url(made_up_number(256, seed))}, {"e", "AQAB"}};
    if (with_private) {
      out.push_back({"d", b(256, 1)});
      for (const char* name : {"p", "q", "dp", "dq", "qi"}) {
        out.push_back({name, base64url(made_up_number(
                                 128, seed + 2 + static_cast<std::uint32_t>(out.size())))});
      }
    }
  }
  return out;
}

// A JWK as one line, or pretty-printed with `indent` before each member.
inline std::string jwk_text(const std::vector<JwkMember>& members, bool pretty,
                            std::string_view indent = "  ") {
  std::string out = "{";
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i != 0) out += ",";
    if (pretty) out += "\n" + std::string(indent);
    out += "\"" + members[i].name + "\":" + (pretty ? " " : "") + "\"" + members[i].value + "\"";
  }
  if (pretty) {
    out += "\n" + std::string(indent.substr(0, indent.size() >= 2 ? indent.size() - 2 : 0));
  }
  return out + "}";
}

// A JWK in an event's JSON, as a string: escaped once, or that event as a
// string in a webhook's record, escaped twice.
inline std::string jwk_in_event(std::string_view jwk, bool twice) {
  const std::string event = R"({"event":"key.rotated","jwk":)" + json_quoted(jwk) + "}";
  if (!twice) return event;
  return R"({"source":"webhook","body":)" + json_quoted(event) + R"(,"status":200})";
}

// A GnuPG key file in its extended format, as gpg-agent writes one: a
// "Key:" line holding the key's S-expression, its lines folded at 64
// characters with a blank before each continuation. `kind`:
// "private-key", "protected-private-key" (its secret numbers encrypted) or
// "shadowed-private-key" (a stub for a card's key, holding none).
inline std::string gnupg_key_file(std::string_view kind, std::uint32_t seed = 7) {
  const auto hex = [&](std::size_t n, std::uint32_t s) {
    std::string out = "#";
    for (const char c : made_up_number(n, seed + s)) {
      static constexpr char kDigits[] = "0123456789ABCDEF";
      out += kDigits[static_cast<unsigned char>(c) >> 4];
      out += kDigits[static_cast<unsigned char>(c) & 15];
    }
    return out + "#";
  };
  std::string sexp = "(" + std::string(kind) + " (rsa (n " + hex(256, 0) + ")(e #010001#)";
  if (kind == "private-key") {
    sexp += "(d " + hex(256, 1) + ")(p " + hex(128, 2) + ")(q " + hex(128, 3) + ")(u " +
            hex(128, 4) + ")";
  } else if (kind == "protected-private-key") {
    sexp += "(protected openpgp-s2k3-ocb-aes ((sha1 " + hex(8, 5) + " \"43860992\")" + hex(12, 6) +
            ")" + hex(600, 7) + ")(protected-at \"20250106T102144\")";
  } else {
    sexp += "(shadowed t1-v1 (#D2760001240102000005000011730000# OPENPGP.1))";
  }
  sexp += "))";
  std::string out = "Created: 20250106T102144\nKey: ";
  for (std::size_t at = 0; at < sexp.size(); at += 64) {
    if (at != 0) out += "\n ";
    out += sexp.substr(at, 64);
  }
  return out + "\n";
}

// .NET's RSA.ToXmlString (and DSA's): the key's numbers in base64, each
// under its name; the private ones only where `with_private`.
inline std::string dotnet_key_xml(std::string_view algorithm, bool with_private,
                                  std::uint32_t seed = 7) {
  const auto b = [&](std::size_t n, std::uint32_t s) {
    return qx::types::base64_standard(made_up_number(n, seed + s));
  };
  const auto element = [](std::string_view name, const std::string& value) {
    return "<" + std::string(name) + ">" + value + "</" + std::string(name) + ">";
  };
  std::string out = "<" + std::string(algorithm) + "KeyValue>";
  if (algorithm == "RSA") {
    out += element("Modulus", b(256, 0)) + element("Exponent", "AQAB");
    if (with_private) {
      out += element("P", b(128, 1)) + element("Q", b(128, 2)) + element("DP", b(128, 3)) +
             element("DQ", b(128, 4)) + element("InverseQ", b(128, 5)) + element("D", b(256, 6));
    }
  } else {
    out += element("P", b(256, 0)) + element("Q", b(32, 1)) + element("G", b(256, 2)) +
           element("Y", b(256, 3)) + element("Seed", b(32, 4)) + element("PgenCounter", "Aq8=");
    if (with_private) out += element("X", b(32, 5));
  }
  return out + "</" + std::string(algorithm) + "KeyValue>";
}

// A JWK as code and configs write an object in their own notations.
enum class JwkNotation { PythonDict, JavaScriptObject, YamlBlock, YamlFlow, TomlTable };

inline std::string jwk_in_notation(const std::vector<JwkMember>& members, JwkNotation notation) {
  std::string out;
  const auto each = [&](std::string_view open, std::string_view between, std::string_view close,
                        auto member) {
    out += open;
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i != 0) out += between;
      out += member(members[i]);
    }
    out += close;
  };
  switch (notation) {
    case JwkNotation::PythonDict:
      each("SIGNING_KEY = {", ", ", "}\n",
           [](const JwkMember& m) { return "'" + m.name + "': '" + m.value + "'"; });
      break;
    case JwkNotation::JavaScriptObject:
      each("export const signingKey = {\n  ", ",\n  ", ",\n};\n",
           [](const JwkMember& m) { return m.name + ": \"" + m.value + "\""; });
      break;
    case JwkNotation::YamlBlock:
      each("oidc:\n  issuer: https://127.0.0.1:8443\n  keys:\n    - ", "\n      ",
           "\n  audience: ci\n", [](const JwkMember& m) { return m.name + ": " + m.value; });
      break;
    case JwkNotation::YamlFlow:
      each("signing:\n  key: {", ", ", "}\n",
           [](const JwkMember& m) { return m.name + ": \"" + m.value + "\""; });
      break;
    case JwkNotation::TomlTable:
      each("[server]\nport = 8443\n\n[signing.key]\n", "\n", "\n\n[log]\nlevel = \"info\"\n",
           [](const JwkMember& m) { return m.name + " = \"" + m.value + "\""; });
      break;
  }
  return out;
}

inline std::string jwks_text(std::string_view kty, bool with_private, std::uint32_t seed = 7) {
  std::vector<JwkMember> members = jwk_members(kty, with_private, seed);
  members.push_back({"kid", "ci-2025-01"});
  members.push_back({"use", "sig"});
  return "{\n  \"keys\": [\n    " + jwk_text(members, true, "      ") + "\n  ]\n}\n";
}

// An OpenPGP MPI: its bit count, then its bytes.
inline std::string openpgp_mpi(std::string_view magnitude) {
  std::size_t bits = magnitude.size() * 8;
  for (unsigned char top = static_cast<unsigned char>(magnitude[0]); (top & 0x80) == 0; top <<= 1) {
    --bits;
  }
  return std::string{static_cast<char>(bits >> 8), static_cast<char>(bits & 0xff)} +
         std::string(magnitude);
}

// A packet of the old format: the tag in bits 5-2, a one-byte length
// where it fits and a two-byte one otherwise, as gpg writes them.
inline std::string openpgp_old_packet(unsigned tag, std::string_view body) {
  if (body.size() < 0x100) {
    return std::string{static_cast<char>(0x80 | (tag << 2)), static_cast<char>(body.size())} +
           std::string(body);
  }
  return std::string{static_cast<char>(0x80 | (tag << 2) | 1), static_cast<char>(body.size() >> 8),
                     static_cast<char>(body.size() & 0xff)} +
         std::string(body);
}

// A packet of the new format with a one-byte length (under 192).
inline std::string openpgp_new_packet(unsigned tag, std::string_view body) {
  return std::string{static_cast<char>(0xc0 | tag), static_cast<char>(body.size())} +
         std::string(body);
}

// A version 4 self-signature of `algorithm`: its creation time and issuer
// subpackets, the hash's first bytes and the signature's MPIs.
inline std::string openpgp_signature(unsigned char algorithm, std::string_view mpis,
                                     std::uint32_t seed) {
  return std::string{'\x04', '\x13', static_cast<char>(algorithm), '\x08'} +
         std::string("\x00\x06\x05\x02\x67\x7b\x9c\x10\x00\x0a\x09\x10", 12) +
         made_up_bytes(10, seed) + std::string(mpis);
}

inline std::string openpgp_user_and_signature(std::uint32_t seed) {
  return openpgp_old_packet(13, "Deploy CI <ci@example.invalid>") +
         openpgp_old_packet(2,
                            openpgp_signature(1, openpgp_mpi(made_up_number(256, seed)), seed + 1));
}

inline std::string openpgp_checked(std::string_view secret) {
  unsigned sum = 0;
  for (const char c : secret) sum += static_cast<unsigned char>(c);
  return std::string(secret) +
         std::string{static_cast<char>((sum >> 8) & 0xff), static_cast<char>(sum & 0xff)};
}

// gpg --export-secret-keys of an RSA key: a Secret-Key packet (version 4,
// its time, RSA, n and e, then the secret MPIs unprotected) and its user
// and signature packets; `secret` false gives --export's Public-Key one.
inline std::string openpgp_rsa_key(bool secret = true, std::uint32_t seed = 7) {
  std::string body = std::string("\x04\x67\x7b\x9c\x10\x01", 6) +
                     openpgp_mpi(made_up_number(256, seed)) +
                     openpgp_mpi(std::string("\x01\x00\x01", 3));
  if (secret) {
    body += '\0';
    body += openpgp_checked(openpgp_mpi(made_up_number(256, seed + 1, false)) +
                            openpgp_mpi(made_up_number(128, seed + 2)) +
                            openpgp_mpi(made_up_number(128, seed + 3)) +
                            openpgp_mpi(made_up_number(128, seed + 4)));
  }
  return openpgp_old_packet(secret ? 5 : 6, body) + openpgp_user_and_signature(seed + 5);
}

// gpg 2's export of an Ed25519 key, in the new packet format (0xc5).
inline std::string openpgp_ed25519_secret_key(std::uint32_t seed = 7) {
  std::string body =
      std::string("\x04\x67\x7b\x9c\x10\x16\x09\x2b\x06\x01\x04\x01\xda\x47\x0f\x01", 16) +
      openpgp_mpi("\x40" + made_up_bytes(32, seed)) + '\0' +
      openpgp_checked(openpgp_mpi(made_up_number(32, seed + 1)));
  return openpgp_new_packet(5, body) + openpgp_new_packet(13, "Deploy CI <ci@example.invalid>") +
         openpgp_new_packet(2, openpgp_signature(22,
                                                 openpgp_mpi(made_up_number(32, seed + 2)) +
                                                     openpgp_mpi(made_up_number(32, seed + 3)),
                                                 seed + 4));
}

// The release tools' key files. minisign's secret key: its comment line,
// then base64 of 158 bytes: "Ed", the KDF ("Sc" for scrypt, two zero
// bytes for a key kept plain), the checksum's "B2", the KDF's salt,
// opslimit and memlimit, then the key id, the key and its checksum.
inline std::string minisign_secret_key_bytes(std::uint32_t seed = 7, bool encrypted = true) {
  return std::string("Ed") + (encrypted ? std::string("Sc") : std::string("\0\0", 2)) + "B2" +
         made_up_bytes(32, seed) + std::string("\x00\x00\x00\x02\x00\x00\x00\x00", 8) +
         std::string("\x00\x00\x00\x40\x00\x00\x00\x00", 8) + made_up_bytes(104, seed + 1);
}

inline std::string minisign_secret_key(std::uint32_t seed = 7, bool encrypted = true,
                                       std::string_view comment = "") {
  const std::string first =
      comment.empty() ? (encrypted ? "minisign encrypted secret key" : "minisign secret key")
                      : std::string(comment);
  return "untrusted comment: " + first + "\n" +
         qx::types::base64_standard(minisign_secret_key_bytes(seed, encrypted)) + "\n";
}

// minisign's public key: "Ed", the key id and the 32 bytes of the key.
inline std::string minisign_public_key(std::uint32_t seed = 7) {
  return "untrusted comment: minisign public key 5F1B2A9C3D4E6F70\n" +
         qx::types::base64_standard("Ed" + made_up_bytes(40, seed)) + "\n";
}

// signify's secret key: base64 of 104 bytes: "Ed", the KDF's "BK", its
// rounds and salt, a checksum, the key id and the 64 bytes of the key.
inline std::string signify_secret_key_bytes(std::uint32_t seed = 7) {
  return std::string("EdBK\x00\x00\x00\x2a", 8) + made_up_bytes(96, seed);
}

inline std::string signify_secret_key(std::uint32_t seed = 7,
                                      std::string_view comment = "signify secret key") {
  return "untrusted comment: " + std::string(comment) + "\n" +
         qx::types::base64_standard(signify_secret_key_bytes(seed)) + "\n";
}

// signify's public key: "Ed", the key id and the 32 bytes of the key.
inline std::string signify_public_key(std::uint32_t seed = 7) {
  return "untrusted comment: signify public key\n" +
         qx::types::base64_standard("Ed" + made_up_bytes(40, seed)) + "\n";
}

// A Tor onion service's hs_ed25519_secret_key: a 32-byte header, then the
// 64 bytes of the expanded key; its public key file's header, then 32.
inline std::string tor_onion_secret_key(std::uint32_t seed = 7) {
  return std::string("== ed25519v1-secret: type0 ==\0\0\0", 32) + made_up_bytes(64, seed);
}

inline std::string tor_onion_public_key(std::uint32_t seed = 7) {
  return std::string("== ed25519v1-public: type0 ==\0\0\0", 32) + made_up_bytes(32, seed);
}

// Text as UTF-16 with its byte-order mark, little-endian or big.
inline std::string utf16_text(std::string_view ascii, bool little_endian) {
  std::string out = little_endian ? std::string("\xff\xfe", 2) : std::string("\xfe\xff", 2);
  for (const char c : ascii) {
    out += little_endian ? std::string{c, '\0'} : std::string{'\0', c};
  }
  return out;
}

// `text` with each "\n" written as `eol`.
inline std::string with_line_ends(std::string_view text, std::string_view eol) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') {
      out += eol;
    } else {
      out += c;
    }
  }
  return out;
}

// Each line of `text` behind `mark`.
inline std::string behind_marks(std::string_view text, std::string_view mark) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    end = end == std::string_view::npos ? text.size() : end + 1;
    out += std::string(mark) + std::string(text.substr(at, end - at));
    at = end;
  }
  return out;
}

inline std::string right_aligned(std::size_t number, std::size_t width) {
  const std::string digits = std::to_string(number);
  return std::string(digits.size() < width ? width - digits.size() : 0, ' ') + digits;
}

// Each line of `text` after its number, right-aligned in six columns, and
// `after`: cat -n's gutter with a tab, a read tool's with an arrow.
inline std::string cat_numbered(std::string_view text, std::string_view after = "\t") {
  std::string out;
  std::size_t number = 1;
  for (std::size_t at = 0; at < text.size(); ++number) {
    std::size_t end = text.find('\n', at);
    end = end == std::string_view::npos ? text.size() : end + 1;
    out += right_aligned(number, 6) + std::string(after) + std::string(text.substr(at, end - at));
    at = end;
  }
  return out;
}

// Each line of `text` behind a log line's time and level, a millisecond
// apart from `first_ms` on.
inline std::string timestamped(std::string_view text, std::size_t first_ms) {
  std::string out;
  for (std::size_t at = 0; at < text.size(); ++first_ms) {
    std::size_t end = text.find('\n', at);
    end = end == std::string_view::npos ? text.size() : end + 1;
    out += "2025-01-06T10:21:44." + right_aligned(first_ms, 3) +
           "Z INFO app: " + std::string(text.substr(at, end - at));
    at = end;
  }
  return out;
}

// `text`'s lines as a string built of one literal a line, each holding its
// "\n", joined by `op` ("+" as Java and JavaScript write it, "." as PHP
// does), the statement ended by ";".
inline std::string string_concatenation(std::string_view text, std::string_view indent,
                                        std::string_view op) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const bool last = end + 1 >= text.size();
    out += std::string(indent) + "\"" + std::string(text.substr(at, end - at)) + "\\n\"" +
           (last ? std::string(";") : " " + std::string(op)) + "\n";
    at = end + 1;
  }
  return out;
}

// Notes in Russian and in Chinese of at least `bytes` bytes once written
// as UTF-16, as a text a key was pasted under begins.
inline std::string russian_notes(std::size_t bytes = 1024) {
  // A letter takes two bytes in UTF-8 as in UTF-16, a space or a mark one
  // and two, so the UTF-16 text is at least as long.
  const std::string paragraph =
      "Ключ для сервера сборки лежит ниже; не публикуйте его и не пересылайте "
      "по почте.\r\n";
  std::string out;
  while (out.size() < bytes) out += paragraph;
  return out;
}

inline std::string chinese_notes(std::size_t bytes = 1024) {
  // Three bytes a character in UTF-8, two in UTF-16; a line end one and two.
  const std::string paragraph = "构建服务器的密钥在下面，请勿公开，也不要通过邮件发送。\r\n";
  std::string out;
  while (out.size() * 2 / 3 < bytes) out += paragraph;
  return out;
}

// A PEM block on one line, its line breaks written as spaces, as an
// environment export or a CI setting holds it.
inline std::string one_line(std::string_view pem) {
  std::string out = with_line_ends(pem, " ");
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// A form a private key is kept in, or a look-alike that holds none: its
// name, a path a project would keep it at (a name no rule of names
// refuses, so that only its bytes can), its bytes, and what a refusal of
// it names; empty for a look-alike, which is sent.
struct KeyForm {
  const char* name;
  const char* file;
  std::string bytes;
  std::string_view what;
  // A PKCS #12 store is refused as the key store it is, and marked in a
  // text as any key.
  qx::types::SecretContentKind kind = qx::types::SecretContentKind::PrivateKey;
};

// Seeds far enough apart that no two forms share a made-up byte run (a
// maker draws a few seeds from its own), so a run found in a body tells
// which form it came from.
class FormSeeds {
 public:
  explicit FormSeeds(std::uint32_t first) : next_(first) {}
  std::uint32_t operator()() { return next_ += 100; }

 private:
  std::uint32_t next_;
};

// Every form a private key is kept in, each of which no road sends.
inline std::vector<KeyForm> private_key_forms() {
  FormSeeds seed(1000);
  const auto openssh = [&] { return openssh_private_key(seed()); };
  const auto rsa = [&] { return pem_of("RSA PRIVATE KEY", pkcs1_rsa_private_key_der(seed())); };
  const auto pkcs8 = [&] { return pem_of("PRIVATE KEY", pkcs8_private_key_der(seed())); };
  const auto certificate = [&] {
    return qx::types::base64_standard(pem_of("CERTIFICATE", certificate_der(seed())));
  };
  const std::string_view kOpenSsh = "an OpenSSH private key";
  const std::string_view kRsa = "an RSA private key";
  const std::string_view kPkcs8 = "a PKCS #8 private key";
  const std::string_view kJwk = "a JWK private key";
  const std::string_view kEc = "an EC private key";
  const auto ec = [&] { return pem_of("EC PRIVATE KEY", sec1_ec_private_key_der(seed())); };
  const auto base64 = [](std::string_view bytes) { return qx::types::base64_standard(bytes); };
  // Made before the table, from seeds of their own, so that the table's
  // other forms keep the seeds they had.
  FormSeeds own_seed(30000);
  const std::string patched = pem_of("EC PRIVATE KEY", sec1_ec_private_key_der(own_seed()));
  const std::string eml =
      "From: Ann Example <ann@example.invalid>\r\nTo: ci@example.invalid\r\n"
      "Subject: the release signing key\r\nMIME-Version: 1.0\r\n"
      "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n"
      "\r\n" +
      quoted_printable("Here is the key you asked for; keep it out of the repository.\r\n\r\n" +
                       with_line_ends(pgp_private_key_block(own_seed()), "\r\n") + "\r\nAnn\r\n");
  return {
      {"an OpenSSH key on one line in an environment export", "ci/deploy.sh",
       "#!/bin/sh\nexport SSH_KEY=\"" + one_line(openssh()) + "\"\nssh-add - <<<\"$SSH_KEY\"\n",
       kOpenSsh},
      {"an RSA key on one line in a CI setting", "ci/settings.txt",
       "DEPLOY_HOST=ci.example.invalid\nDEPLOY_KEY=" + one_line(rsa()) + "\n", kRsa},
      {"an OpenSSH key behind '# ' in a script", "scripts/provision.sh",
       "#!/bin/sh\n# the deploy key:\n" + behind_marks(openssh(), "# ") + "echo done\n", kOpenSsh},
      {"an RSA key behind '// '", "src/fixture.go",
       "package fixture\n\n" + behind_marks(rsa(), "// ") + "var _ = 0\n", kRsa},
      {"a PKCS #8 key behind ' * ' in a block comment", "src/Signer.java",
       "/**\n" + behind_marks(pkcs8(), " * ") + " */\nclass Signer {}\n", kPkcs8},
      {"an OpenSSH key in a Markdown quote", "docs/setup.md",
       "# Setup\n\nThe key we were sent:\n\n" + behind_marks(openssh(), "> ") + "\nThen run it.\n",
       kOpenSsh},
      {"an RSA key with its line breaks as &#10; in XML", "config/keys.xml",
       "<?xml version=\"1.0\"?>\n<settings>\n  <key>" + with_line_ends(rsa(), "&#10;") +
           "</key>\n</settings>\n",
       kRsa},
      {"an OpenSSH key with CR-only line ends", "notes/old-mac.txt",
       with_line_ends(openssh(), "\r"), kOpenSsh},
      {"a PuTTY key after a UTF-8 byte-order mark", "keys/deploy.txt",
       "\xef\xbb\xbf" + putty_private_key(seed()), "a PuTTY private key"},
      {"a kubeconfig's client-key-data", "deploy/cluster.yaml",
       "apiVersion: v1\nkind: Config\nclusters:\n- cluster:\n    certificate-authority-data: " +
           certificate() +
           "\n    server: https://127.0.0.1:6443\n  name: default\ncontexts:\n- context:\n"
           "    cluster: default\n    user: default\n  name: default\ncurrent-context: default\n"
           "users:\n- name: default\n  user:\n    client-certificate-data: " +
           certificate() + "\n    client-key-data: " +
           qx::types::base64_standard(pem_of("EC PRIVATE KEY", sec1_ec_private_key_der(seed()))) +
           "\n",
       "an EC private key"},
      {"a Kubernetes TLS Secret's tls.key", "deploy/tls-secret.yaml",
       "apiVersion: v1\nkind: Secret\nmetadata:\n  name: web-tls\ntype: kubernetes.io/tls\ndata:\n"
       "  tls.crt: " +
           certificate() + "\n  tls.key: " + qx::types::base64_standard(rsa()) + "\n",
       kRsa},
      {"a whole PEM file base64'd", "notes/deploy-key.b64", wrapped_base64(openssh(), 76),
       kOpenSsh},
      {"a bare base64 PKCS #8 body as a setting's value", "config/application.properties",
       "server.port=8080\njwt.signing-key=" +
           qx::types::base64_standard(pkcs8_private_key_der(seed())) + "\n",
       kPkcs8},
      {"an EC JWK, compact", "config/signing.json",
       jwk_text(jwk_members("EC", true, seed()), false) + "\n", kJwk},
      {"an EC JWK, pretty-printed", "config/signing-pretty.json",
       jwk_text(jwk_members("EC", true, seed()), true) + "\n", kJwk},
      {"an Ed25519 JWK", "config/ed25519.json",
       jwk_text(jwk_members("OKP", true, seed()), true) + "\n", kJwk},
      {"an RSA JWK", "config/rsa.json", jwk_text(jwk_members("RSA", true, seed()), false) + "\n",
       kJwk},
      {"a JWKS holding a private JWK", "config/jwks.json", jwks_text("EC", true, seed()), kJwk},
      {"an age secret key as age-keygen writes it", "keys/age.txt", age_secret_key_file(seed()),
       "an age secret key"},
      {"a WireGuard [Interface] with its PrivateKey", "vpn/wg0.conf", wireguard_config(seed()),
       "a WireGuard private key"},
      {"an RSA PEM key as UTF-16LE, as PowerShell's > writes it", "keys/deploy-utf16le.txt",
       utf16_text(with_line_ends(rsa_private_key(seed()), "\r\n"), true), kRsa},
      {"an RSA PEM key as UTF-16BE", "keys/deploy-utf16be.txt",
       utf16_text(rsa_private_key(seed()), false), kRsa},
      {"a PKCS #8 DER key", "keys/deploy.der", pkcs8_private_key_der(seed()), kPkcs8},
      {"a PKCS #1 DER key", "keys/deploy-rsa.der", pkcs1_rsa_private_key_der(seed()), kRsa},
      {"a SEC1 DER key", "keys/deploy-ec.der", sec1_ec_private_key_der(seed()),
       "an EC private key"},
      {"a binary OpenPGP RSA secret key export", "keys/deploy.gpg", openpgp_rsa_key(true, seed()),
       "an OpenPGP secret key"},
      {"a binary OpenPGP Ed25519 secret key export", "keys/deploy-ed25519.gpg",
       openpgp_ed25519_secret_key(seed()), "an OpenPGP secret key"},
      {"an RSA key in cat -n's output", "notes/cat-n-output.txt",
       "$ cat -n keys/deploy-rsa\n" + cat_numbered(rsa()) + "$ exit\n", kRsa},
      {"an OpenSSH key as a read tool numbers its lines", "notes/read-tool-output.txt",
       "Read keys/deploy:\n" + cat_numbered(openssh(), "\xe2\x86\x92") + "\n", kOpenSsh},
      {"a PKCS #8 key in Java string concatenation", "src/test/java/com/example/SignerFixture.java",
       "package com.example;\n\nfinal class SignerFixture {\n  static final String KEY =\n" +
           string_concatenation(pkcs8(), "      ", "+") + "}\n",
       kPkcs8},
      {"an EC key in PHP string concatenation", "config/signing.php",
       "<?php\n\n$signingKey =\n" + string_concatenation(ec(), "    ", ".") +
           "\nreturn ['key' => $signingKey];\n",
       kEc},
      {"an RSA key with its line breaks dropped in a CI setting", "ci/variables.txt",
       "DEPLOY_HOST=ci.example.invalid\nDEPLOY_KEY=" + with_line_ends(rsa(), "") +
           "\nDEPLOY_USER=ci\n",
       kRsa},
      {"an OpenSSH key with <br/> line breaks in HTML", "docs/onboarding.html",
       "<html><body>\n<p>The deploy key:</p>\n<p>\n" + with_line_ends(openssh(), "<br/>\n") +
           "</p>\n</body></html>\n",
       kOpenSsh},
      {"a PKCS #8 key with \\u000a escapes in JSON", "config/gcp-ci.json",
       R"({"type":"service_account","project_id":"ci","private_key":")" +
           with_line_ends(pkcs8(), "\\u000a") + R"(","client_email":"ci@example.invalid"})" + "\n",
       kPkcs8},
      {"an RSA key in timestamped log lines", "notes/deploy-log.txt",
       "2025-01-06T10:21:44.101Z INFO app: loading the signing key\n" + timestamped(rsa(), 102) +
           "2025-01-06T10:21:44.199Z INFO app: ready\n",
       kRsa},
      {"an EC key added in a patch", "patches/add-deploy-key.patch",
       "diff --git a/keys/deploy-ec b/keys/deploy-ec\nnew file mode 100644\n"
       "index 0000000..3f1c2ab\n--- /dev/null\n+++ b/keys/deploy-ec\n@@ -0,0 +1," +
           std::to_string(std::count(patched.begin(), patched.end(), '\n')) + " @@\n" +
           behind_marks(patched, "+"),
       kEc},
      {"an OpenSSH key base64'd twice in a Secret", "deploy/deploy-key-secret.yaml",
       "apiVersion: v1\nkind: Secret\nmetadata:\n  name: deploy-key\ndata:\n  deploy.b64: " +
           base64(base64(openssh())) + "\n",
       kOpenSsh},
      {"a PKCS #12 store base64'd, wrapped at 64", "certs/client-store.b64",
       wrapped_base64(pkcs12_store(seed())), "a PKCS #12 key store",
       qx::types::SecretContentKind::KeyStore},
      {"an OpenSSH key's body without its armor as a setting's value", "config/deploy.properties",
       "deploy.host=ci.example.invalid\ndeploy.ssh-key=" + base64(openssh_key_bytes(seed())) + "\n",
       kOpenSsh},
      {"a PKCS #8 key percent-encoded in a URL", "notes/callback-url.txt",
       "The callback we were given:\nhttp://127.0.0.1:8080/callback?state=ok&key=" +
           percent_escaped(pkcs8()) + "&mode=test\n",
       kPkcs8},
      {"an RSA key form-encoded in a request body", "fixtures/token-request.txt",
       "POST /token HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n"
       "Content-Type: application/x-www-form-urlencoded\r\n\r\n"
       "grant_type=client_credentials&client_id=ci&private_key=" +
           form_escaped(rsa()) + "&scope=deploy",
       kRsa},
      {"a PGP key in a quoted-printable mail", "mail/key-export.eml", eml,
       "a PGP private key block"},
      {"a JWK escaped twice in a JSON event", "notes/webhooks.jsonl",
       R"({"ts":"2025-01-06T10:21:44Z","record":)" +
           json_quoted(jwk_in_event(jwk_text(jwk_members("EC", true, seed()), false), true)) +
           "}\n",
       kJwk},
      {"an OpenSSH key in UTF-16 with a BOM after Russian notes", "docs/deploy-notes-ru.txt",
       utf16_of(russian_notes() + with_line_ends(openssh(), "\r\n"), true), kOpenSsh},
      // A JWK in the notations code and configs write objects in; each
      // made from a seed of its own, its members' bytes shared with none.
      {"an RSA JWK as a Python dict", "app/keys.py",
       jwk_in_notation(jwk_members("RSA", true, 40100), JwkNotation::PythonDict), kJwk},
      {"an EC JWK as a JavaScript object", "src/keys.js",
       jwk_in_notation(jwk_members("EC", true, 40200), JwkNotation::JavaScriptObject), kJwk},
      {"an Ed25519 JWK in a YAML list", "deploy/oidc.yaml",
       jwk_in_notation(jwk_members("OKP", true, 40300), JwkNotation::YamlBlock), kJwk},
      {"an EC JWK in YAML's flow style", "deploy/signing.yaml",
       jwk_in_notation(jwk_members("EC", true, 40400), JwkNotation::YamlFlow), kJwk},
      {"an RSA JWK as a TOML table", "config/server.toml",
       jwk_in_notation(jwk_members("RSA", true, 40500), JwkNotation::TomlTable), kJwk},
      // Keys as other tools write their numbers.
      {"a GnuPG key file", "backup/agent-3F2A.txt", gnupg_key_file("private-key", 40600),
       "a GnuPG private key"},
      {"a GnuPG key file protected by a passphrase", "backup/agent-91C0.txt",
       gnupg_key_file("protected-private-key", 40700), "a GnuPG private key"},
      {"a GnuPG key file in a JSON string", "notes/agent-dump.json",
       "{\"file\":\"3F2A.key\",\"text\":" + json_quoted(gnupg_key_file("private-key", 40800)) +
           "}\n",
       "a GnuPG private key"},
      {".NET's RSA key XML in a setting", "config/appsettings.json",
       "{\"Signing\":{\"Key\":\"" + dotnet_key_xml("RSA", true, 40900) + "\"}}\n", kRsa},
      {".NET's RSA key XML escaped in an App.config", "app/App.config",
       "<configuration><appSettings><add key=\"Signer\" value=\"" +
           html_escaped(dotnet_key_xml("RSA", true, 41000)) +
           "\" /></appSettings></configuration>\n",
       kRsa},
      {".NET's DSA key XML", "keys/dsa.xml", dotnet_key_xml("DSA", true, 41100) + "\n",
       "a DSA private key"},
  };
}

// What looks like a key's form but holds none: each is sent.
inline std::vector<KeyForm> key_form_controls() {
  FormSeeds seed(50000);
  const auto certificate = [&] { return pem_of("CERTIFICATE", certificate_der(seed())); };
  const std::string readme =
      "# Keys\n\nA deploy key begins \"-----BEGIN OPENSSH PRIVATE KEY-----\" and ends\n"
      "\"-----END OPENSSH PRIVATE KEY-----\"; an age key begins \"AGE-SECRET-KEY-1\";\n"
      "WireGuard's config says `PrivateKey = ` under [Interface], and a JWK names its\n"
      "type by \"kty\" and its private part by \"d\". Never commit any of them.\n";
  return {
      {"a certificate on one line", "ci/cert-settings.txt",
       "TLS_CERT=\"" + one_line(certificate()) + "\"\n", ""},
      {"a certificate behind '# '", "scripts/trust.sh",
       "#!/bin/sh\n# the CA we trust:\n" + behind_marks(certificate(), "# ") + "echo ok\n", ""},
      {"a public key PEM", "keys/signer-public.txt",
       pem_of("PUBLIC KEY", rsa_public_key_der(seed())), ""},
      {"a PEM public key base64'd", "deploy/public-key.yaml",
       "verification:\n  key: " +
           qx::types::base64_standard(pem_of("PUBLIC KEY", rsa_public_key_der(seed()))) + "\n",
       ""},
      {"base64 of made-up bytes", "deploy/blob.yaml",
       "data:\n  payload: " + qx::types::base64_standard(made_up_bytes(1200, seed())) + "\n", ""},
      {"base64 starting MII of a body that is no key", "config/blob.properties",
       "blob=" + qx::types::base64_standard("0\x82\x04\xa5" + made_up_bytes(1189, seed())) + "\n",
       ""},
      {"a base64 SPKI public key", "config/verify.properties",
       "jwt.verify-key=" + qx::types::base64_standard(rsa_public_key_der(seed())) + "\n", ""},
      {"a kubeconfig's certificate data only", "deploy/ca.yaml",
       "clusters:\n- cluster:\n    certificate-authority-data: " +
           qx::types::base64_standard(certificate()) + "\n",
       ""},
      {"a DER certificate", "certs/ca.der", certificate_der(seed()), ""},
      {"a public EC JWK", "config/public.json",
       jwk_text(jwk_members("EC", false, seed()), true) + "\n", ""},
      {"a public RSA JWK", "config/public-rsa.json",
       jwk_text(jwk_members("RSA", false, seed()), false) + "\n", ""},
      {"a JWKS of public keys", "config/public-jwks.json", jwks_text("OKP", false, seed()), ""},
      {"an age recipient", "keys/recipients.txt",
       bech32("age", made_up_bytes(32, seed()), false) + "\n", ""},
      {"a WireGuard peer's public key only", "vpn/peers.conf", wireguard_peer(seed()), ""},
      {"a binary OpenPGP public key export", "keys/deploy-public.gpg",
       openpgp_rsa_key(false, seed()), ""},
      {"a README that names the marks", "docs/keys.md", readme, ""},
      {"a UTF-16 text without a key", "docs/keys-utf16.txt",
       utf16_text(with_line_ends(readme, "\r\n"), true), ""},
      {"a certificate in cat -n's output", "notes/cat-n-cert.txt",
       "$ cat -n certs/ca\n" + cat_numbered(certificate()) + "$ exit\n", ""},
      {"a public key in Java string concatenation", "src/main/java/com/example/Verifier.java",
       "package com.example;\n\nfinal class Verifier {\n  static final String PUBLIC_KEY =\n" +
           string_concatenation(pem_of("PUBLIC KEY", rsa_public_key_der(seed())), "      ", "+") +
           "}\n",
       ""},
      {"a public RSA JWK as a Python dict", "app/public_keys.py",
       jwk_in_notation(jwk_members("RSA", false, seed()), JwkNotation::PythonDict), ""},
      {"a public EC JWK in a YAML list", "deploy/public-oidc.yaml",
       jwk_in_notation(jwk_members("EC", false, seed()), JwkNotation::YamlBlock), ""},
      {"a public Ed25519 JWK as a TOML table", "config/public.toml",
       jwk_in_notation(jwk_members("OKP", false, seed()), JwkNotation::TomlTable), ""},
      {"a GnuPG key file of a card's key", "backup/agent-card-77D1.txt",
       gnupg_key_file("shadowed-private-key", seed()), ""},
      {".NET's RSA public key XML", "config/verify.xml", dotnet_key_xml("RSA", false, seed()), ""},
      {".NET's DSA public key XML", "config/verify-dsa.xml", dotnet_key_xml("DSA", false, seed()),
       ""},
      {"code that reads a JWK's members", "src/jwk.js",
       "export function privateOf(jwk) {\n  const key = { kty: jwk.kty, crv: jwk.crv };\n"
       "  const d = decodeBase64UrlSegment(jwk.d);\n  const p = readUnsignedInteger(jwk.p);\n"
       "  return { key, d: d_bytes_from_segment, p };\n}\n",
       ""},
      {"a YAML doc that names a JWK's members", "docs/jwk.yaml",
       "jwk:\n  kty: the key type, RSA or EC\n  d: the_private_exponent_or_scalar\n"
       "  p: first_prime_factor_of_modulus\n",
       ""},
      {"a doc naming both marks with prose between", "docs/key-format.md",
       "# Deploy keys\n\nA key from ssh-keygen is a text like this one:\n\n"
       "    -----BEGIN OPENSSH PRIVATE KEY-----\n"
       "    seventy characters of base64 a line, some four hundred bytes in all\n"
       "    -----END OPENSSH PRIVATE KEY-----\n\n"
       "Between the two marks lies the key itself: keep the file out of the\n"
       "repository and give the service its public half instead.\n",
       ""},
  };
}

// `count` lines of PuTTY's first header, each the start of no key.
inline std::string putty_header_lines(std::size_t count) {
  std::string out;
  out.reserve(count * 25);
  for (std::size_t i = 0; i < count; ++i) out += "PuTTY-User-Key-File-2: x\n";
  return out;
}

inline std::string repeated(std::string_view unit, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + unit.size());
  while (out.size() < bytes) out += unit;
  return out;
}

// Each key shape's marks repeated over about `bytes` without a key: the
// worst a scan that read on from each mark could meet. Each is sent.
inline std::vector<KeyForm> key_mark_floods(std::size_t bytes) {
  const std::string body = wrapped_base64(made_up_bytes(bytes * 3 / 4, 90000));
  return {
      {"PuTTY's first header on every line", "marks/putty.txt", putty_header_lines(bytes / 25), ""},
      // With nothing between its marks the text is one word, which a scan
      // that read each mark's word to its end would read in the square.
      {"PuTTY's mark glued to itself", "marks/putty-glued.txt",
       repeated("PuTTY-User-Key-File-=", bytes), ""},
      {"BEGIN lines", "marks/begin.txt", repeated("-----BEGIN RSA PRIVATE KEY-----\n", bytes), ""},
      {"BEGIN lines on one line", "marks/begin-one-line.txt",
       repeated("-----BEGIN OPENSSH PRIVATE KEY----- ", bytes), ""},
      {"a BEGIN line and base64 lines never closed", "marks/unclosed.txt",
       "-----BEGIN RSA PRIVATE KEY-----\n" + body, ""},
      {"a BEGIN line and base64 lines never closed, behind '# '", "marks/unclosed-comment.txt",
       behind_marks("-----BEGIN RSA PRIVATE KEY-----\n" + body, "# "), ""},
      {"\"kty\" repeated", "marks/kty.json",
       "{" + repeated("\"kty\":\"EC\",\"x\":\"AAAA\",", bytes), ""},
      {"\"LS0t\" runs", "marks/ls0t.txt", repeated("LS0tLS0t", bytes), ""},
      {"base64'd BEGIN lines never closed", "marks/ls0t-begin.txt",
       qx::types::base64_standard(repeated("-----BEGIN RSA PRIVATE KEY-----\n", bytes * 3 / 4)),
       ""},
      {"\"MII\" runs", "marks/mii.txt", repeated("MII", bytes), ""},
      {"AGE-SECRET-KEY-1 repeated", "marks/age.txt", repeated("AGE-SECRET-KEY-1", bytes), ""},
      // Each layer the scan decodes, its marks repeated: what a scan that
      // decoded again from every candidate would pay for in the square.
      {"base64'd BEGIN lines glued", "marks/ls0t-glued.txt",
       repeated("LS0tLS1CRUdJTiBSU0EgUFJJVkFURSBLRVktLS0tLQo=", bytes), ""},
      {"base64'd BEGIN lines base64'd again", "marks/ls0t-twice.txt",
       qx::types::base64_standard(qx::types::base64_standard(
           repeated("-----BEGIN RSA PRIVATE KEY-----\n", bytes * 9 / 16))),
       ""},
      {"percent-encoded BEGIN lines", "marks/percent-begin.txt",
       repeated("%2D%2D%2D%2D%2DBEGIN%20RSA%20PRIVATE%20KEY%2D%2D%2D%2D%2D%0A", bytes), ""},
      {"BEGIN lines in HTML entities", "marks/entity-begin.html",
       repeated("&#45;&#45;&#45;&#45;&#45;BEGIN RSA PRIVATE KEY&#45;&#45;&#45;&#45;&#45;&#10;",
                bytes),
       ""},
      {"a BEGIN line glued to key text, repeated", "marks/begin-glued.txt",
       repeated("-----BEGIN RSA PRIVATE KEY-----MIIEpAIBAAKCAQEAx4Lw+", bytes), ""},
      {"END lines", "marks/end.txt", repeated("-----END RSA PRIVATE KEY-----\n", bytes), ""},
      {"\"kty\" escaped twice, repeated", "marks/kty-nested.json",
       repeated("{\\\\\\\"kty\\\\\\\":\\\\\\\"EC\\\\\\\",\\\\\\\"d\\\\\\\":\\\\\\\"", bytes), ""},
      {"quoted-printable escapes and soft breaks", "marks/qp.eml", repeated("=3D=3D=\nAB", bytes),
       ""},
      // Each line's '=' reads as padding as it stands, and each escape is
      // undone around it: the lines are read joined, and (where the escape
      // is of a padding's '=') each decoded again.
      {"base64 lines each ended by an escaped mark", "marks/gutter-escaped.txt",
       wrapped_base64(made_up_bytes(bytes * 2 / 3, 90001), 62, "=24\n"), ""},
      {"base64 lines each ended by an escaped padding", "marks/padding-escaped.txt",
       wrapped_base64(made_up_bytes(bytes * 2 / 3, 90002), 62, "=3D\n"), ""},
      {"numbered lines of base64 never a key", "marks/numbered-base64.txt",
       repeated("     12\tQUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9w\n", bytes), ""},
      {"PrivateKey = repeated", "marks/wireguard.conf",
       "[Interface]\n" + repeated("PrivateKey = ", bytes), ""},
  };
}

}  // namespace qx::testing
