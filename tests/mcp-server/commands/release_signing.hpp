// The release key pair of the test builds. Only its public half is a build
// setting (the dev preset's QX_RELEASE_PUBLIC_KEY); the private half lives
// here, so that the tests can sign what their fake release host serves.
#pragma once

#include <openssl/evp.h>

#include <string>
#include <string_view>

namespace qx::server::testing {

// The Ed25519 seed of the test release key.
inline constexpr std::string_view kTestReleaseSeedHex =
    "c4c7704a2ea005956fbae4fa6c99e3554e522720aa2823072794f8fc425029ce";

inline std::string bytes_from_hex(std::string_view hex) {
  auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1])));
  }
  return out;
}

inline std::string hex_from_bytes(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// A key pair from a 32-byte seed; the default is the test release key.
class ReleaseSigner {
 public:
  explicit ReleaseSigner(std::string_view seed_hex = kTestReleaseSeedHex) {
    const std::string seed = bytes_from_hex(seed_hex);
    key_ = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                        reinterpret_cast<const unsigned char*>(seed.data()),
                                        seed.size());
  }
  ~ReleaseSigner() { EVP_PKEY_free(key_); }
  ReleaseSigner(const ReleaseSigner&) = delete;
  ReleaseSigner& operator=(const ReleaseSigner&) = delete;

  // The raw 32-byte public key.
  std::string public_key() const {
    unsigned char raw[32];
    std::size_t length = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key_, raw, &length) != 1) return {};
    return std::string(reinterpret_cast<const char*>(raw), length);
  }

  // The raw 64-byte signature of `message`.
  std::string sign(std::string_view message) const {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    unsigned char signature[64];
    std::size_t length = sizeof signature;
    const bool ok =
        EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_) == 1 &&
        EVP_DigestSign(context, signature, &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(context);
    return ok ? std::string(reinterpret_cast<const char*>(signature), length) : std::string();
  }

 private:
  EVP_PKEY* key_ = nullptr;
};

}  // namespace qx::server::testing
