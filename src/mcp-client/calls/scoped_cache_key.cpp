/*
 * Builds a cache key by hashing one byte string in which each text is preceded by its length, so
 * different inputs cannot run together into the same bytes.
 */
#include "mcp-client/calls/scoped_cache_key.hpp"

#include <cstdint>

#include "mcp-types/digest.hpp"

namespace qx::client {
namespace {

void push_be(std::string& out, std::uint64_t n, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((n >> shift) & 0xffu));
}

// A flag byte keeps an absent value apart from an empty one: name "a" without a value gives 00 00
// 00 01 61 00.
void push_part(std::string& out, std::string_view name, std::optional<std::string_view> value) {
  push_be(out, name.size(), 4);
  out.append(name);
  if (!value) {
    out.push_back('\0');
    return;
  }
  out.push_back('\1');
  push_be(out, value->size(), 8);
  out.append(*value);
}

}  // namespace

std::optional<std::string> scoped_cache_key(std::string_view kind, std::string_view tag,
                                            const std::optional<std::string>& scope,
                                            std::span<const CacheKeyPart> parts) {
  if (!scope) return std::nullopt;
  std::string framed;
  push_be(framed, tag.size(), 8);
  framed.append(tag);
  // The count includes caller_identity, so two parts are written as 3.
  push_be(framed, parts.size() + 1, 8);
  push_part(framed, "caller_identity", std::string_view(*scope));
  for (const auto& part : parts) push_part(framed, part.name, part.value);
  std::string key(kind);
  key += "v2:";
  key += types::sha256_hex(framed);
  return key;
}

}  // namespace qx::client
