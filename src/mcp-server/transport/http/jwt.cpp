/*
 * Checks compact HS256 tokens and hands back their subject and expiry, or the first reason to
 * refuse them. The token is cut at its two dots; the header is decoded and its algorithm settled,
 * then the MAC is compared, and only after that is the payload decoded and its claims judged.
 * Header and payload both go through the strict base64url decoder and the strict object reader.
 * The shape test stands apart: it is looser about the encoding, needs no secret and proves nothing
 * about the signature. No state is shared between calls.
 */
#include "mcp-server/transport/http/jwt.hpp"

#include <nettle/hmac.h>
#include <nettle/memops.h>

#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <vector>

#include "mcp-types/json/json_reader.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::http {

namespace {

// The URL alphabet only; "+", "/" and "=" give -1, and a caller that wants to allow them has to do
// so itself.
int jwt_base64url_digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// A JSON object whose member names appear once each; members in a map for
// the caller. A repeated name would let two readers see different claims.
std::optional<nlohmann::json> jwt_strict_object(std::string_view text) {
  types::JsonReader reader(text);
  if (reader.peek_ws() != '{') return std::nullopt;
  reader.eat();
  if (!reader.enter()) return std::nullopt;
  nlohmann::json out = nlohmann::json::object();
  std::set<std::string, std::less<>> seen;
  // The empty object is handled apart, because the loop below demands a member each time round.
  if (reader.peek_ws() == '}') {
    reader.eat();
  } else {
    for (;;) {
      if (reader.peek_ws() != '"') return std::nullopt;
      reader.eat();
      std::string_view name_view;
      if (!reader.string(name_view)) return std::nullopt;
      std::string name(name_view);
      // insert reports whether the name was new. The check has to come before the assignment to
      // out, which would silently replace the earlier value.
      if (!seen.insert(name).second) return std::nullopt;
      if (reader.peek_ws() != ':') return std::nullopt;
      reader.eat();
      nlohmann::json value;
      if (!reader.value(value)) return std::nullopt;
      out[name] = std::move(value);
      // After a comma the loop goes back to demanding a quote, so a trailing comma as in {"a":1,}
      // is refused.
      const int next = reader.peek_ws();
      reader.eat();
      if (next == '}') break;
      if (next != ',') return std::nullopt;
    }
  }
  reader.leave();
  if (!reader.finish()) return std::nullopt;
  return out;
}

std::array<unsigned char, SHA256_DIGEST_SIZE> jwt_hmac_sha256(std::string_view key,
                                                              std::string_view message) {
  hmac_sha256_ctx ctx;
  hmac_sha256_set_key(&ctx, key.size(), reinterpret_cast<const std::uint8_t*>(key.data()));
  hmac_sha256_update(&ctx, message.size(), reinterpret_cast<const std::uint8_t*>(message.data()));
  std::array<unsigned char, SHA256_DIGEST_SIZE> mac{};
  hmac_sha256_digest(&ctx, mac.size(), mac.data());
  return mac;
}

// "exp" or "nbf" as whole seconds; fractions round down (for "nbf" the
// leeway dwarfs the part of a second).
std::optional<std::int64_t> jwt_numeric_date(const nlohmann::json& exp) {
  // Asked first because the library counts unsigned numbers as integers too: a value above the
  // signed maximum would otherwise turn negative in the conversion. It is held at the maximum
  // instead.
  if (exp.is_number_unsigned()) {
    const auto v = exp.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::numeric_limits<std::int64_t>::max();
    }
    return static_cast<std::int64_t>(v);
  }
  if (exp.is_number_integer()) return exp.get<std::int64_t>();
  if (exp.is_number_float()) {
    const double v = std::floor(exp.get<double>());
    if (!std::isfinite(v)) return std::nullopt;
    // The signed range ends near 9.223e18, and casting a double beyond it is undefined, so values
    // are held at the ends a little before that.
    if (v >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
  }
  return std::nullopt;
}

}  // namespace

Result<std::string, JwtError> decode_base64url_strict(std::string_view text) {
  // Four digits carry three bytes, and a remainder of two or three digits carries one or two. A
  // single digit left over has six bits, too few for a byte.
  if (text.size() % 4 == 1) return qx::err(JwtError::Malformed);
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t bits = 0;
  int held = 0;
  for (const char c : text) {
    const int digit = jwt_base64url_digit(c);
    if (digit < 0) return qx::err(JwtError::Malformed);
    // held counts the low bits not yet written out; older bits may fall off the top unharmed. "QQ"
    // is 16 and 16: 16 * 64 + 16 = 1040 with 12 bits held, so 1040 >> 4 = 65 is written and four
    // zero bits remain. "QR" writes the same byte but leaves a 1, and is refused below.
    bits = (bits << 6) | static_cast<std::uint32_t>(digit);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<char>((bits >> held) & 0xFF));
    }
  }
  // Left-over bits must be zero, or two texts would decode to the same bytes.
  if ((bits & ((1U << held) - 1U)) != 0) return qx::err(JwtError::Malformed);
  return out;
}

bool is_jws_shaped(std::string_view token) {
  const auto first_dot = token.find('.');
  if (first_dot == std::string_view::npos) return false;
  // The search starts past the first dot, and the next one past the second: exactly two dots are
  // required, though the last two parts may be empty.
  const auto second_dot = token.find('.', first_dot + 1);
  if (second_dot == std::string_view::npos) return false;
  if (token.find('.', second_dot + 1) != std::string_view::npos) return false;
  std::string_view header = token.substr(0, first_dot);
  while (!header.empty() && header.back() == '=') header.remove_suffix(1);
  std::string bytes;
  bytes.reserve(header.size() * 3 / 4);
  std::uint32_t bits = 0;
  int held = 0;
  for (const char c : header) {
    // Widens the strict alphabet for this test alone. Left-over bits and the length go unchecked
    // as well, since a lenient reader might accept them.
    int digit = jwt_base64url_digit(c);
    if (c == '+') digit = 62;
    if (c == '/') digit = 63;
    if (digit < 0) return false;
    bits = (bits << 6) | static_cast<std::uint32_t>(digit);
    held += 6;
    if (held >= 8) {
      held -= 8;
      bytes.push_back(static_cast<char>((bits >> held) & 0xFF));
    }
  }
  // The first byte that is not white space is tested because accept() also takes arrays, numbers
  // and strings, which are no header.
  const auto start = bytes.find_first_not_of(" \t\r\n");
  return start != std::string::npos && bytes[start] == '{' && nlohmann::json::accept(bytes);
}

Result<JwtClaims, JwtError> validate_hs256_token(std::string_view token, std::string_view secret,
                                                 std::int64_t now_unix_seconds) {
  const auto first_dot = token.find('.');
  if (first_dot == std::string_view::npos) return qx::err(JwtError::Malformed);
  const auto second_dot = token.find('.', first_dot + 1);
  if (second_dot == std::string_view::npos) return qx::err(JwtError::Malformed);
  if (token.find('.', second_dot + 1) != std::string_view::npos) {
    return qx::err(JwtError::Malformed);
  }
  const std::string_view header_text = token.substr(0, first_dot);
  const std::string_view payload_text = token.substr(first_dot + 1, second_dot - first_dot - 1);
  const std::string_view signature_text = token.substr(second_dot + 1);

  auto header_bytes = decode_base64url_strict(header_text);
  if (!header_bytes) return qx::err(header_bytes.error());
  auto header = jwt_strict_object(*header_bytes);
  if (!header) return qx::err(JwtError::Malformed);
  const auto alg = header->find("alg");
  // An exact, case-sensitive match, made before any MAC is computed: a token that names "none" or
  // "hs256" ends here, and the header never chooses how the signature is checked.
  if (alg == header->end() || !alg->is_string() || alg->get_ref<const std::string&>() != "HS256") {
    return qx::err(JwtError::Algorithm);
  }
  // No extension is understood here, so every critical one is refused.
  if (header->contains("crit")) return qx::err(JwtError::Algorithm);

  auto signature = decode_base64url_strict(signature_text);
  if (!signature) return qx::err(signature.error());
  // The MAC covers the header and payload as they were sent, still encoded, with the dot between
  // them. Encoding the parsed JSON again could give other bytes.
  const auto mac = jwt_hmac_sha256(secret, token.substr(0, second_dot));
  // The sizes are compared first because memeql_sec reads mac.size() bytes from both sides. It
  // takes the same time wherever the bytes differ, which an ordinary comparison would not.
  if (signature->size() != mac.size() ||
      memeql_sec(signature->data(), mac.data(), mac.size()) == 0) {
    return qx::err(JwtError::Signature);
  }

  auto payload_bytes = decode_base64url_strict(payload_text);
  if (!payload_bytes) return qx::err(payload_bytes.error());
  auto payload = jwt_strict_object(*payload_bytes);
  if (!payload) return qx::err(JwtError::Malformed);
  JwtClaims claims;
  const auto sub = payload->find("sub");
  // An empty subject would be one partition and one cache scope for every
  // holder of such a token; one of white space alone is no better.
  if (sub == payload->end() || !sub->is_string() ||
      types::trim_white_space(sub->get_ref<const std::string&>()).empty()) {
    return qx::err(JwtError::MissingSubject);
  }
  // The subject is kept as it was sent; trimming served only to test it.
  claims.sub = sub->get<std::string>();
  const auto exp = payload->find("exp");
  // A missing "exp" and one that is not a number both come out as nullopt, and so share one error.
  const auto exp_seconds = exp == payload->end() ? std::nullopt : jwt_numeric_date(*exp);
  if (!exp_seconds) return qx::err(JwtError::MissingExpiry);
  claims.exp = *exp_seconds;
  // With exp at 1000 and a leeway of 60, the token still passes at 1060 and is refused at 1061.
  if (now_unix_seconds > claims.exp && now_unix_seconds - claims.exp > kJwtExpiryLeewaySeconds) {
    return qx::err(JwtError::Expired);
  }
  // Optional, unlike "exp", but refused when present and not a number. With nbf at 1000 the token
  // passes from 940 on.
  if (const auto nbf = payload->find("nbf"); nbf != payload->end()) {
    const auto not_before = jwt_numeric_date(*nbf);
    if (!not_before || (*not_before > now_unix_seconds &&
                        *not_before - now_unix_seconds > kJwtExpiryLeewaySeconds)) {
      return qx::err(JwtError::NotYetValid);
    }
  }
  // Presence alone decides, even for null or an empty list.
  if (payload->contains("aud")) return qx::err(JwtError::AudiencePresent);
  return claims;
}

Result<JwtClaims, JwtError> validate_hs256_token(std::string_view token, std::string_view secret) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  return validate_hs256_token(token, secret, static_cast<std::int64_t>(now));
}

}  // namespace qx::server::http
