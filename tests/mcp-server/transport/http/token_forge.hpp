// Signed tokens made by OpenSSL, never by the code under test, for the tests
// of the gateway's token check and of the middleware that calls it.
#pragma once

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>
#include <string_view>

namespace qx::server::http::forge {

// base64url without padding.
inline std::string b64url(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

inline std::string mac_b64url(const EVP_MD* md, std::string_view key, std::string_view input) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(md, key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &len);
  return b64url(std::string_view(reinterpret_cast<const char*>(mac), len));
}

// header and payload as raw JSON texts, signed over their base64url forms.
inline std::string sign(std::string_view header, std::string_view payload, std::string_view key,
                        const EVP_MD* md = EVP_sha256()) {
  const std::string input = b64url(header) + "." + b64url(payload);
  return input + "." + mac_b64url(md, key, input);
}

}  // namespace qx::server::http::forge
