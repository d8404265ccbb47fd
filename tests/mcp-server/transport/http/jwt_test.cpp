// Signed bearer tokens: only HS256 with our secret, read strictly, with the
// expiry leeway and the jwt_claims the gateway insists on. MACs here come from
// OpenSSL, not from the code under test.
#include "mcp-server/transport/http/jwt.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "mcp-server/transport/http/token_forge.hpp"

namespace qx::server::http {
namespace {

// Every token here is built from JSON text, signed by jwt_sign or joined by hand, and handed to
// validate_hs256_token with a key and a time as arguments, so no result depends on the clock. This
// secret is the default key of jwt_sign as well as the one most checks pass, so a refusal comes
// from the token's content unless a case names another key.
constexpr std::string_view kJwtSecret = "a-test-secret-of-more-than-32-bytes!!";
// Some payloads below spell their times out as digits: 1800000060 is this value plus 60,
// 1800000061 is one second past the leeway, and 1900000000 lies far ahead. Changing this constant
// means changing those literals too.
constexpr std::int64_t kJwtNow = 1'800'000'000;

// header and payload as raw JSON texts, signed over their base64url forms.
std::string jwt_sign(std::string_view header, std::string_view payload,
                     std::string_view key = kJwtSecret, const EVP_MD* md = EVP_sha256()) {
  // `md` picks only the hash of the MAC; the "alg" name is whatever text the caller put in
  // `header`. That lets a case pair an honest SHA-384 MAC with "HS384", or a SHA-256 MAC with a
  // name that must be refused.
  return forge::sign(header, payload, key, md);
}

// `extra` is pasted in after exp, so it has to begin with its own comma: `,"nbf":1800000061` gives
// {"sub":"user-1","exp":1800003600,"nbf":1800000061}. Plain text is used so that callers can also
// append bytes that no JSON writer would produce.
std::string jwt_claims(std::string_view extra = "", std::int64_t exp = kJwtNow + 3600) {
  return R"({"sub":"user-1","exp":)" + std::to_string(exp) + std::string(extra) + "}";
}

constexpr std::string_view kJwtHs256 = R"({"alg":"HS256","typ":"JWT"})";

// RFC 7515 A.1's header and payload, CRLFs and all, as the example encodes
// them; the MAC must cover these exact bytes, not a re-serialisation.
constexpr std::string_view kJwtRfcSigningInput =
    "eyJ0eXAiOiJKV1QiLA0KICJhbGciOiJIUzI1NiJ9."
    "eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFtcGxlLmNvbS9pc19yb290Ijp0cnVlf"
    "Q";

TEST(Hs256Token, ValidTokenGivesItsSubject) {
  const auto result = validate_hs256_token(jwt_sign(kJwtHs256, jwt_claims()), kJwtSecret, kJwtNow);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->sub, "user-1");
  EXPECT_EQ(result->exp, kJwtNow + 3600);
}

TEST(Hs256Token, MacCoversTheEncodedBytesAsSent) {
  // Joined by hand because jwt_sign starts from raw JSON, while here the encoded text itself is
  // the fixed input of the MAC.
  const std::string token = std::string(kJwtRfcSigningInput) + "." +
                            forge::mac_b64url(EVP_sha256(), kJwtSecret, kJwtRfcSigningInput);
  // The signature holds (no Signature error); the example simply has no sub.
  const auto at_issue = validate_hs256_token(token, kJwtSecret, 1300819380);
  ASSERT_FALSE(at_issue.ok());
  // The claims are judged only after the signature, so this error can appear only once the MAC has
  // matched.
  EXPECT_EQ(at_issue.error(), JwtError::MissingSubject);

  std::string tampered = token;
  // The last character but one is changed, not the last. A 32-byte MAC takes 43 characters, and
  // the last holds just 4 of its bits and 2 spare ones, so a change there could be refused as bad
  // encoding instead of as a wrong MAC. The choice between 'A' and 'B' makes sure the character
  // really differs.
  tampered[tampered.size() - 2] = tampered[tampered.size() - 2] == 'A' ? 'B' : 'A';
  const auto bad = validate_hs256_token(tampered, kJwtSecret, 1300819380);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), JwtError::Signature);
  const auto other_key =
      validate_hs256_token(token, "another-secret-of-32-bytes-or-more", 1300819380);
  ASSERT_FALSE(other_key.ok());
  EXPECT_EQ(other_key.error(), JwtError::Signature);
}

TEST(Hs256Token, PublishedExampleTokenVerifiesWithItsOwnKey) {
  // The published HS256 example (RFC 7515 A.1): its key, its token and its
  // MAC exactly as printed there, so the check does not rest on our own
  // encoder or on OpenSSL agreeing with us.
  const auto key = decode_base64url_strict(
      "AyM1SysPpbyDfgZld3umj1qzKObwVMkoqQ-EstJQLr_T-1qS0gZH75aKtMN3Yj0iPS4hcgUuTwjAzZr1Z9CAow");
  // Guards the `*key` below; the key is published as base64url, while the validator takes its raw
  // bytes.
  ASSERT_TRUE(key.ok());
  const std::string token =
      std::string(kJwtRfcSigningInput) + ".dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  const auto verified = validate_hs256_token(token, *key, 1300819380);
  ASSERT_FALSE(verified.ok());
  EXPECT_EQ(verified.error(), JwtError::MissingSubject);
  // Only the final character differs, 'k' (36, binary 100100) against 'l' (37, binary 100101). The
  // MAC's own four bits are the same and only a spare bit is set, so a decoder that dropped spare
  // bits would accept this token.
  const auto flipped = validate_hs256_token(
      std::string(kJwtRfcSigningInput) + ".dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXl", *key,
      1300819380);
  ASSERT_FALSE(flipped.ok());
  // Either a decoding or a signature error will do here; what must not happen is that the claims
  // are reached.
  EXPECT_NE(flipped.error(), JwtError::MissingSubject);
}

struct RefusalCase {
  std::string name;
  std::string token;
  JwtError expected;
};

TEST(Hs256Token, RefusedTokens) {
  // Each token should have a single reason to be refused, so that the expected error is
  // unambiguous. The cases about sub therefore carry an exp far ahead, and the malformed payloads
  // are properly signed. The two 61 s cases are the near side of the 60 s leeway that
  // LeewayAndIgnoredMembers accepts.
  const std::vector<RefusalCase> cases = {
      // RFC 7515 A.5: an unsecured JWS.
      {"alg none",
       "eyJhbGciOiJub25lIn0."
       "eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFtcGxlLmNvbS9pc19yb290Ijp0cnV"
       "lfQ.",
       JwtError::Algorithm},
      // RFC 8037 A.4: an Ed25519 signature.
      {"EdDSA",
       "eyJhbGciOiJFZERTQSJ9.RXhhbXBsZSBvZiBFZDI1NTE5IHNpZ25pbmc."
       "hgyY0il_MGCjP0JzlnLWG1PPOt7-09PGcvMg3AIbQR6dWbhijcNR4ki4iylGjg5BhVsPt9g7sVvpAr_MuM0KAg",
       JwtError::Algorithm},
      {"HS384 with the same secret",
       jwt_sign(R"({"alg":"HS384"})", jwt_claims(), kJwtSecret, EVP_sha384()), JwtError::Algorithm},
      {"alg in another case", jwt_sign(R"({"alg":"hs256"})", jwt_claims()), JwtError::Algorithm},
      {"no alg", jwt_sign(R"({"typ":"JWT"})", jwt_claims()), JwtError::Algorithm},
      {"crit", jwt_sign(R"({"alg":"HS256","crit":["exp"]})", jwt_claims()), JwtError::Algorithm},
      {"repeated header member", jwt_sign(R"({"alg":"none","alg":"HS256"})", jwt_claims()),
       JwtError::Malformed},
      {"repeated claim", jwt_sign(kJwtHs256, R"({"sub":"a","exp":1900000000,"sub":"b"})"),
       JwtError::Malformed},
      {"wrong secret", jwt_sign(kJwtHs256, jwt_claims(), "not-the-secret-but-just-as-long!!!!"),
       JwtError::Signature},
      {"expired 61 s ago", jwt_sign(kJwtHs256, jwt_claims("", kJwtNow - 61)), JwtError::Expired},
      {"aud text", jwt_sign(kJwtHs256, jwt_claims(R"(,"aud":"gateway")")),
       JwtError::AudiencePresent},
      {"aud list", jwt_sign(kJwtHs256, jwt_claims(R"(,"aud":["a","b"])")),
       JwtError::AudiencePresent},
      {"no sub", jwt_sign(kJwtHs256, R"({"exp":1900000000})"), JwtError::MissingSubject},
      {"sub not text", jwt_sign(kJwtHs256, R"({"sub":7,"exp":1900000000})"),
       JwtError::MissingSubject},
      {"empty sub", jwt_sign(kJwtHs256, R"({"sub":"","exp":1900000000})"),
       JwtError::MissingSubject},
      {"sub of white space", jwt_sign(kJwtHs256, R"({"sub":" \t\r\n\u3000","exp":1900000000})"),
       JwtError::MissingSubject},
      {"nbf 61 s ahead", jwt_sign(kJwtHs256, jwt_claims(R"(,"nbf":1800000061)")),
       JwtError::NotYetValid},
      {"nbf far ahead", jwt_sign(kJwtHs256, jwt_claims(R"(,"nbf":1900000000)")),
       JwtError::NotYetValid},
      {"nbf as text", jwt_sign(kJwtHs256, jwt_claims(R"(,"nbf":"1700000000")")),
       JwtError::NotYetValid},
      {"no exp", jwt_sign(kJwtHs256, R"({"sub":"a"})"), JwtError::MissingExpiry},
      {"exp as text", jwt_sign(kJwtHs256, R"({"sub":"a","exp":"1900000000"})"),
       JwtError::MissingExpiry},
      {"payload not an object", jwt_sign(kJwtHs256, R"(["sub"])"), JwtError::Malformed},
      {"trailing bytes after the payload", jwt_sign(kJwtHs256, jwt_claims() + "x"),
       JwtError::Malformed},
      {"two parts", forge::b64url(kJwtHs256) + "." + forge::b64url(jwt_claims()),
       JwtError::Malformed},
      {"four parts", jwt_sign(kJwtHs256, jwt_claims()) + ".x", JwtError::Malformed},
      {"padded signature", jwt_sign(kJwtHs256, jwt_claims()) + "=", JwtError::Malformed},
  };
  for (const auto& c : cases) {
    const auto result = validate_hs256_token(c.token, kJwtSecret, kJwtNow);
    // ASSERT, since error() is asked for next and makes sense only on a refusal.
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error(), c.expected) << c.name;
  }
}

TEST(Hs256Token, StandardAlphabetInAnyPartIsRefused) {
  // A header that base64url writes with "-" or "_" is written with "+" or
  // "/" by the standard alphabet; the MAC is over what was sent, so only
  // the decoder can refuse it.
  const std::string header = R"({"alg":"HS256","x":"~~~?"})";
  std::string encoded = forge::b64url(header);
  // Without a "-" or "_" in the header the replacement below would change nothing, and the token
  // would simply be valid.
  ASSERT_NE(encoded.find_first_of("-_"), std::string::npos);
  for (char& c : encoded) c = c == '-' ? '+' : c == '_' ? '/' : c;
  // The MAC is computed over the altered text, so it matches and cannot be the cause of the
  // refusal.
  const std::string input = encoded + "." + forge::b64url(jwt_claims());
  const auto result = validate_hs256_token(
      input + "." + forge::mac_b64url(EVP_sha256(), kJwtSecret, input), kJwtSecret, kJwtNow);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), JwtError::Malformed);
}

TEST(Hs256Token, LeewayAndIgnoredMembers) {
  // These are the last values still accepted: exp at now - 60 and nbf at now + 60, each one second
  // from a case in RefusedTokens. A fractional exp counts as a number, and the key locations named
  // in a header leave the given secret in force.
  const std::vector<std::pair<std::string, std::string>> accepted = {
      {"expired 30 s ago", jwt_sign(kJwtHs256, jwt_claims("", kJwtNow - 30))},
      {"expired exactly 60 s ago", jwt_sign(kJwtHs256, jwt_claims("", kJwtNow - 60))},
      {"nbf 60 s ahead", jwt_sign(kJwtHs256, jwt_claims(R"(,"nbf":1800000060)"))},
      {"nbf in the past", jwt_sign(kJwtHs256, jwt_claims(R"(,"nbf":1700000000)"))},
      {"key locators never followed",
       jwt_sign(
           R"({"alg":"HS256","kid":"k","jku":"http://127.0.0.1:9/keys","x5u":"http://127.0.0.1:9/c"})",
           jwt_claims())},
      {"fractional exp", jwt_sign(kJwtHs256, R"({"sub":"user-1","exp":1800000100.9})")},
  };
  for (const auto& [name, token] : accepted) {
    const auto result = validate_hs256_token(token, kJwtSecret, kJwtNow);
    // The streamed error() is evaluated only when the assertion fails, so it is never asked of an
    // accepted token.
    ASSERT_TRUE(result.ok()) << name << " refused with " << static_cast<int>(result.error());
    EXPECT_EQ(result->sub, "user-1") << name;
  }
}

TEST(JwsShape, ThreePartsWhoseHeaderIsAJsonObject) {
  const std::string header = forge::b64url(R"({"alg":"none"})");
  const std::string payload = forge::b64url(jwt_claims());
  std::string standard_alphabet = forge::b64url(R"({"alg":"none","x":"~~~?"})");
  for (char& c : standard_alphabet) c = c == '-' ? '+' : c == '_' ? '/' : c;
  // The shape test is looser than validation: padding, the standard alphabet, a repeated header
  // member, a leading space and an empty payload or signature all pass. Only the header has to
  // decode to a JSON object; the payload "p" is not even whole base64url. A key that merely
  // contains dots must come out false.
  const std::vector<std::pair<std::string, bool>> cases = {
      {jwt_sign(kJwtHs256, jwt_claims()), true},
      {header + "." + payload + ".", true},
      {header + "..", true},
      {header + "==." + payload + ".sig", true},
      {standard_alphabet + "." + payload + ".", true},
      {forge::b64url(R"( {"alg":"none","alg":"RS256"})") + ".p.", true},
      {header + "." + payload, false},
      {header + "." + payload + ".s.x", false},
      {".p.s", false},
      {forge::b64url(R"(["alg"])") + ".p.s", false},
      {forge::b64url(R"({"alg":)") + ".p.s", false},
      {"qx-key.with.dots", false},
      {"not base64!.p.s", false},
  };
  for (const auto& [token, shaped] : cases) EXPECT_EQ(is_jws_shaped(token), shaped) << token;
}

TEST(Base64UrlStrict, OnlyCanonicalUnpaddedText) {
  EXPECT_EQ(decode_base64url_strict("").value(), "");
  EXPECT_EQ(decode_base64url_strict("Zg").value(), "f");
  EXPECT_EQ(decode_base64url_strict("Zm8").value(), "fo");
  EXPECT_EQ(decode_base64url_strict("Zm9v").value(), "foo");
  // The three characters stand for 62, 63 and 60, or 111110 111111 111100, which is FB FF and two
  // spare zero bits. The length is given explicitly because these are raw bytes, not text.
  EXPECT_EQ(decode_base64url_strict("-_8").value(), std::string("\xfb\xff", 2));
  // "Zg" is 'f' with four spare bits at zero, while "Zh" sets one of them and would be a second
  // spelling of the same byte. "Z" and "Zm9vY" leave one character over, which is 6 bits and too
  // few for a byte.
  for (const std::string_view bad :
       {"Zh", "Zm9=", "Zg==", "Z", "Zm9vY", "+/8", "Zm 9v", "Zm9v\n"}) {
    EXPECT_FALSE(decode_base64url_strict(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace qx::server::http
