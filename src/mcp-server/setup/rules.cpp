/*
 * Hashes a short list of key/value pairs into a 16-digit hex fingerprint and records it as the
 * process's current rules hash. The hash is computed on first use and kept in a static, and
 * priming asks for it at once.
 */
#include "mcp-server/setup/rules.hpp"

#include <cstdint>
#include <cstdio>

#include "mcp-types/rules_hash.hpp"
#include "mcp-types/teaching.hpp"

namespace qx::server::setup {

namespace {

void append_u64_le(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

std::vector<std::pair<std::string, std::string>> rules_bundle_pairs() {
  // The per-editor rules texts join this list when the rules writer lands;
  // until then the bundle is the two contract pairs.
  return {
      {"fingerprint-contract", "quorvelantrix-rules-bundle-v1"},
      {"teaching-contract", std::string(types::TEACHING_VERSION)},
  };
}

// The lengths keep the pair boundaries in the hash: without them ("ab", "c") and ("a", "bc") would
// give the same bytes.
std::string fingerprint_pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string bytes;
  for (const auto& [key, value] : pairs) {
    append_u64_le(bytes, key.size());
    bytes += key;
    append_u64_le(bytes, value.size());
    bytes += value;
  }
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  // Sixteen zero-padded digits plus the terminating NUL, which the returned string leaves out.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return std::string(hex, 16);
}

const std::string& rules_bundle_hash() {
  static const std::string hash = fingerprint_pairs(rules_bundle_pairs());
  return hash;
}

void prime_rules_bundle_fingerprint() { types::record_current_rules_hash(rules_bundle_hash()); }

}  // namespace qx::server::setup
