/*
 * Judges where a media asset may come from, by two separate checks that share no state. The URL
 * check parses the address, narrows it by scheme and then by host, and passes address literals to
 * the IPv4 and IPv6 range tests; names other than localhost go through unresolved. The path check
 * resolves links in file and root and then compares them component by component. Neither check
 * throws on a bad address or an unresolvable path: the first returns a refusal, the second false.
 */
#include "mcp-tools/domains/media/asset_guards.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <string>

#include "mcp-client/http.hpp"
#include "mcp-tools/domains/media/normalize.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

bool media_ipv4_refused(const std::array<unsigned char, 4>& a) {
  if (a[0] == 0 || a[0] == 10 || a[0] == 127) return true;
  // The mask keeps the high four bits, so 172.16 to 172.31 match: 20 & 0xF0 is 16, while 32 & 0xF0
  // is 32 and passes.
  if (a[0] == 172 && (a[1] & 0xF0) == 16) return true;
  if (a[0] == 192 && a[1] == 168) return true;
  if (a[0] == 169 && a[1] == 254) return true;
  return a[0] == 255 && a[1] == 255 && a[2] == 255 && a[3] == 255;
}

bool media_ipv6_refused(const std::array<unsigned char, 16>& a) {
  const bool zero_prefix = std::all_of(a.begin(), a.begin() + 15, [](unsigned char b) { return b == 0; });
  if (zero_prefix && (a[15] == 0 || a[15] == 1)) return true;  // :: and ::1
  if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return true;     // fe80::/10
  if ((a[0] & 0xFE) == 0xFC) return true;                     // fc00::/7
  const bool mapped = std::all_of(a.begin(), a.begin() + 10, [](unsigned char b) { return b == 0; }) &&
                      a[10] == 0xFF && a[11] == 0xFF;
  return mapped && media_ipv4_refused({a[12], a[13], a[14], a[15]});
}

// Whether `host` (brackets stripped) is an address literal this filter
// refuses; a name is never one.
bool media_host_refused(const std::string& host) {
  std::array<unsigned char, 4> v4{};
  // inet_pton returns 1 only for a well-formed literal, so a host name fails both parses and falls
  // through to false.
  if (::inet_pton(AF_INET, host.c_str(), v4.data()) == 1) return media_ipv4_refused(v4);
  // A zone index ("%25eth0") is libcurl's own part, never in the host.
  std::array<unsigned char, 16> v6{};
  if (::inet_pton(AF_INET6, host.c_str(), v6.data()) == 1) return media_ipv6_refused(v6);
  return false;
}

std::string media_ascii_lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return text;
}

}  // namespace

Result<void, types::ClientError> validate_media_external_url(std::string_view url) {
  auto parts = client::parse_absolute_url(types::trim_white_space(url));
  if (!parts) return err(media_refusal("external_url is not a valid URL: " + parts.error()));
  if (parts->scheme != "http" && parts->scheme != "https") {
    return err(media_refusal("media(action=\"index\") refuses external_url scheme '" + parts->scheme +
                             "': only http and https are allowed."));
  }
  if (parts->host.empty()) return err(media_refusal("external_url must include a host"));
  // A copy is trimmed and lower-cased, so the refusal below can still quote the host as parsed.
  // The brackets must go because inet_pton reads "::1", not "[::1]".
  std::string host = parts->host;
  if (host.starts_with('[')) host.erase(0, 1);
  if (host.ends_with(']')) host.pop_back();
  host = media_ascii_lower(std::move(host));
  // The dot in the suffix matters: "api.localhost" is refused, "mylocalhost" is an ordinary name.
  if (host == "localhost" || host.ends_with(".localhost")) {
    return err(media_refusal("media(action=\"index\") refuses external_url pointing at localhost (SSRF guard)."));
  }
  if (media_host_refused(host)) {
    return err(media_refusal("media(action=\"index\") refuses external_url host '" + parts->host +
                             "' because it is a private/loopback/link-local/metadata address (SSRF guard)."));
  }
  return {};
}

bool path_is_within_root(const std::filesystem::path& file, const std::filesystem::path& root) {
  std::error_code ec;
  std::filesystem::path canonical_file = std::filesystem::canonical(file, ec);
  return canonical_path_is_within_root(
      ec ? std::nullopt : std::optional<std::filesystem::path>(std::move(canonical_file)), root);
}

bool canonical_path_is_within_root(const std::optional<std::filesystem::path>& file,
                                   const std::filesystem::path& root) {
  if (!file) return false;
  const std::filesystem::path& canonical_file = *file;
  std::error_code ec;
  std::filesystem::path canonical_root = std::filesystem::canonical(root, ec);
  if (ec) canonical_root = root;
  auto f = canonical_file.begin();
  // Whole components keep siblings apart: under root /work/app, /work/app2/a.png fails at "app2",
  // which a plain text prefix would let through. The root itself counts as within.
  for (auto r = canonical_root.begin(); r != canonical_root.end(); ++r, ++f) {
    // A trailing "/" on the root reads as an empty last component.
    if (r->empty() && std::next(r) == canonical_root.end()) break;
    // The end test comes first, since a file path shorter than the root has no component left to
    // read.
    if (f == canonical_file.end() || *f != *r) return false;
  }
  return true;
}

}  // namespace qx::tools
