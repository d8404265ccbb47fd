/*
 * Decodes hex Ed25519 public keys and verifies signatures with libcrypto, which is loaded at run
 * time. The first verification that gets past the size checks fills a process-wide function table
 * through call_once; later ones reuse the table or the stored load error. Callers must tell an
 * error result from false: errors report a bad key or a library problem, while false means that
 * the signature was not accepted.
 */
#include "mcp-client/release_signature.hpp"

#include <dlfcn.h>
#include <openssl/evp.h>

#include <mutex>

#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {

namespace {

// decltype takes the function types from the OpenSSL headers without using the symbols, so this
// table adds no link-time need for libcrypto.
struct CryptoTable {
  decltype(&::EVP_PKEY_new_raw_public_key) new_raw_public_key = nullptr;
  decltype(&::EVP_PKEY_free) pkey_free = nullptr;
  decltype(&::EVP_MD_CTX_new) md_ctx_new = nullptr;
  decltype(&::EVP_MD_CTX_free) md_ctx_free = nullptr;
  decltype(&::EVP_DigestVerifyInit) digest_verify_init = nullptr;
  decltype(&::EVP_DigestVerify) digest_verify = nullptr;
};

CryptoTable g_crypto_table;
std::once_flag g_crypto_once;
// Empty after the load means that the table is complete. It is written inside the call_once and
// read after it, which is why no further lock is needed.
std::string g_crypto_error;

template <class F>
bool resolve_crypto_symbol(void* handle, const char* name, F& slot) {
  void* symbol = ::dlsym(handle, name);
  if (symbol == nullptr) {
    g_crypto_error = std::string("libcrypto lacks ") + name;
    return false;
  }
  slot = reinterpret_cast<F>(symbol);
  return true;
}

void load_crypto_table() {
  // The same libcrypto that libcurl brings, when it is already mapped.
  void* handle = ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror clears its message when read and may return null, so it is called once and the
    // result kept.
    const char* why = ::dlerror();
    g_crypto_error =
        std::string("cannot load libcrypto.so.3: ") + (why != nullptr ? why : "unknown error");
    return;
  }
  CryptoTable& t = g_crypto_table;
  // The chain stops at the first missing symbol, so the error names that one. The handle is left
  // open because the table's pointers are valid only while the library stays mapped.
  const bool ok =
      resolve_crypto_symbol(handle, "EVP_PKEY_new_raw_public_key", t.new_raw_public_key) &&
      resolve_crypto_symbol(handle, "EVP_PKEY_free", t.pkey_free) &&
      resolve_crypto_symbol(handle, "EVP_MD_CTX_new", t.md_ctx_new) &&
      resolve_crypto_symbol(handle, "EVP_MD_CTX_free", t.md_ctx_free) &&
      resolve_crypto_symbol(handle, "EVP_DigestVerifyInit", t.digest_verify_init) &&
      resolve_crypto_symbol(handle, "EVP_DigestVerify", t.digest_verify);
  if (!ok) g_crypto_table = CryptoTable{};
}

}  // namespace

Result<std::string, std::string> decode_ed25519_public_key(std::string_view hex) {
  // Checking the length first also keeps hex[i + 1] in range, as the size is then even.
  if (hex.size() != 2 * kEd25519PublicKeyBytes) {
    return err(std::string("an Ed25519 public key is 64 hex digits"));
  }
  std::string raw;
  raw.reserve(kEd25519PublicKeyBytes);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = types::hex_digit_value(hex[i]);
    const int low = types::hex_digit_value(hex[i + 1]);
    if (high < 0 || low < 0) return err(std::string("an Ed25519 public key is 64 hex digits"));
    // The pair "a3" gives 10 * 16 + 3 = 163, stored as one raw byte, so the result is binary and
    // may contain zero bytes.
    raw.push_back(static_cast<char>(high * 16 + low));
  }
  return raw;
}

Result<bool, std::string> verify_ed25519(std::string_view public_key, std::string_view message,
                                         std::string_view signature) {
  if (public_key.size() != kEd25519PublicKeyBytes) {
    return err(std::string("the Ed25519 public key is not 32 bytes"));
  }
  // This comes before the library load, so a signature of the wrong size gives false even where
  // libcrypto cannot be loaded.
  if (signature.size() != kEd25519SignatureBytes) return false;
  std::call_once(g_crypto_once, load_crypto_table);
  // A failed load is remembered, so later calls return the same error without trying again.
  if (!g_crypto_error.empty()) return err(g_crypto_error);
  const CryptoTable& t = g_crypto_table;
  EVP_PKEY* key = t.new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                       reinterpret_cast<const unsigned char*>(public_key.data()),
                                       public_key.size());
  if (key == nullptr) return err(std::string("libcrypto refused the Ed25519 public key"));
  EVP_MD_CTX* context = t.md_ctx_new();
  if (context == nullptr) {
    t.pkey_free(key);
    return err(std::string("libcrypto could not make a verification context"));
  }
  // Ed25519 hashes inside the signature scheme: no digest is named.
  bool valid = false;
  // The context must be initialised with the key before the verify call. Both results are compared
  // with 1 because OpenSSL can also return negative values on failure, which would pass as true in
  // a plain test.
  if (t.digest_verify_init(context, nullptr, nullptr, nullptr, key) == 1) {
    valid = t.digest_verify(
                context, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  }
  // Reached whether or not the check succeeded, so both objects are released; the earlier return
  // for a null context frees the key itself.
  t.md_ctx_free(context);
  t.pkey_free(key);
  return valid;
}

}  // namespace qx::client
