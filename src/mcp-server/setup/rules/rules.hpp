// The rules-bundle fingerprint: one 64-bit FNV-1a digest over every managed
// rules text this build writes, computed once per process so that every
// rules operation of the process stamps and compares the same value.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qx::server::setup {

// The key/value pairs the fingerprint covers, in their fixed order.
std::vector<std::pair<std::string, std::string>> rules_bundle_pairs();

// 16 lower-case hex digits of FNV-1a-64 over the length-framed pairs.
std::string fingerprint_pairs(const std::vector<std::pair<std::string, std::string>>& pairs);

// The fingerprint of this build (computed on first use, then kept).
const std::string& rules_bundle_hash();

// Makes the fingerprint the process's current rules hash
// (types::current_rules_hash), computed when first read; the first
// publication wins.
void prime_rules_bundle_fingerprint();

}  // namespace qx::server::setup
