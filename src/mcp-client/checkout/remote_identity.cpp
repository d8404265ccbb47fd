/*
 * Reduces the spellings of a Git remote to one host and one path, using pure string work with no
 * lookup on the network or disk. normalize_git_remote_url only splits its input, as a URL with a
 * scheme or as the scp-like form, and hands the halves to normalize_remote_host and
 * normalize_remote_namespace. normalize_repository_remote_identity runs the same two over a stored
 * identity and accepts it only if nothing changes. A change to either normaliser therefore also
 * changes which stored identities are still accepted.
 */
#include "mcp-client/checkout/remote_identity.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <vector>

#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {

namespace {

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The code point at `i`, advancing past it; a byte that starts no
// well-formed sequence counts as itself.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  const types::Utf8Char c = types::decode_utf8_at(text, i);
  if (c.length == 0) return static_cast<unsigned char>(text[i++]);
  i += c.length;
  return c.code_point;
}

std::string ascii_lower(std::string_view text) { return types::ascii_lowercase(text); }

// RFC 5952: lower-case groups without leading zeros, the first longest run
// of two or more zero groups as "::", IPv4-mapped addresses in dotted form.
std::string canonical_ipv6(const std::array<std::uint8_t, 16>& b) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto hex = [](unsigned v) {
    std::string out;
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned d = (v >> shift) & 0xf;
      // Leading zeros are skipped, but the last digit is written in any case, so a zero group
      // gives "0" and not an empty string.
      if (d != 0 || started || shift == 0) {
        out.push_back(kHex[d]);
        started = true;
      }
    }
    return out;
  };
  // Mapped means ten zero bytes and then ff ff; the last four bytes are the IPv4 address, as in
  // ::ffff:192.0.2.1.
  bool mapped = b[10] == 0xff && b[11] == 0xff;
  for (int i = 0; i < 10 && mapped; ++i) mapped = b[i] == 0;
  if (mapped) {
    return "::ffff:" + std::to_string(b[12]) + "." + std::to_string(b[13]) + "." +
           std::to_string(b[14]) + "." + std::to_string(b[15]);
  }
  std::array<unsigned, 8> groups{};
  for (int i = 0; i < 8; ++i) groups[i] = (unsigned{b[2 * i]} << 8) | b[2 * i + 1];
  int best = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    // The strict comparison keeps the first of two equal runs: 2001:db8:0:0:1:0:0:1 has runs of
    // two at groups 2 and 5 and becomes 2001:db8::1:0:0:1.
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  if (best_len < 2) best = -1;
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      // The loop's own increment steps over the last group of the run.
      i += best_len - 1;
      continue;
    }
    // After "::" no further colon is due.
    if (!out.empty() && out.back() != ':') out.push_back(':');
    out += hex(groups[i]);
  }
  return out;
}

bool is_hex(char c) { return ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Rewrites percent escapes so that equal paths match byte for byte: letters, digits and "-._~" are
// decoded, any other byte stays escaped with upper-case digits. "a%2fb%7E" becomes "a%2Fb~"; the
// escaped slash must stay escaped, or one segment would turn into two. A "%" without two hex
// digits after it gives none.
std::optional<std::string> normalize_segment(std::string_view segment) {
  static constexpr char kUpperHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    const char c = segment[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    if (i + 2 >= segment.size() || !is_hex(segment[i + 1]) || !is_hex(segment[i + 2])) {
      return std::nullopt;
    }
    const int byte = types::hex_digit_value(segment[i + 1]) * 16 + types::hex_digit_value(segment[i + 2]);
    const char decoded = static_cast<char>(byte);
    if (ascii_letter(decoded) || ascii_digit(decoded) || decoded == '-' || decoded == '.' ||
        decoded == '_' || decoded == '~') {
      out.push_back(decoded);
    } else {
      out.push_back('%');
      out.push_back(kUpperHex[byte >> 4]);
      out.push_back(kUpperHex[byte & 0xf]);
    }
    i += 2;
  }
  return out;
}

}  // namespace

// An unknown scheme has no default port, so its port stays in the identity.
bool is_default_port(unsigned port, std::string_view scheme) {
  const std::string s = ascii_lower(scheme);
  return (s == "https" && port == 443) || (s == "http" && port == 80) ||
         (s == "ssh" && port == 22) || (s == "git" && port == 9418);
}

std::optional<std::string> normalize_remote_host(std::string_view text,
                                                 std::optional<std::string_view> scheme) {
  // Callers cut off the user part first; an "@" that is still here makes the host invalid.
  if (text.empty() || text.find_first_of("@/\\") != std::string_view::npos) return std::nullopt;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = next_code_point(text, i);
    if (c == 0x20 || types::is_control_code_point(c) || types::is_unicode_white_space(c)) {
      return std::nullopt;
    }
  }
  std::string_view host = text;
  std::optional<std::string_view> port_text;
  if (text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = text.substr(0, close + 1);
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port_text = rest.substr(1);
    }
  } else {
    const auto colon = text.find(':');
    if (colon != std::string_view::npos) {
      // An IPv6 address must stand in brackets, since without them its last group could not be
      // told from a port.
      if (text.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
      host = text.substr(0, colon);
      port_text = text.substr(colon + 1);
    }
  }

  std::string normal;
  if (host.front() == '[') {
    const std::string inner(host.substr(1, host.size() - 2));
    std::array<std::uint8_t, 16> bytes{};
    // A zone such as "%eth0" has meaning only on one machine, so it cannot be part of a shared
    // identity.
    if (inner.find('%') != std::string::npos ||
        ::inet_pton(AF_INET6, inner.c_str(), bytes.data()) != 1) {
      return std::nullopt;
    }
    normal = "[" + canonical_ipv6(bytes) + "]";
  } else {
    while (!host.empty() && host.back() == '.') host.remove_suffix(1);
    normal = ascii_lower(host);
    // A host made of dots alone has lost them all by now.
    if (normal.empty()) return std::nullopt;
    for (char c : normal) {
      if (!ascii_letter(c) && !ascii_digit(c) && c != '-' && c != '.' && c != '_') {
        return std::nullopt;
      }
    }
  }

  if (!port_text) return normal;
  if (port_text->empty()) return std::nullopt;
  unsigned long port = 0;
  for (char c : *port_text) {
    if (!ascii_digit(c)) return std::nullopt;
    port = port * 10 + static_cast<unsigned>(c - '0');
    // Testing after each digit keeps the value from overflowing however long the text is: it never
    // exceeds 655359 before the return.
    if (port > 65535) return std::nullopt;
  }
  if (port == 0) return std::nullopt;
  // Without a scheme no port counts as default, so each one is kept. Going through the number also
  // drops leading zeros: "0022" is 22.
  if (scheme && is_default_port(static_cast<unsigned>(port), *scheme)) return normal;
  return normal + ":" + std::to_string(port);
}

// Cleans the path in steps: outer slashes, then empty, "." and ".." segments, then escapes, then
// the final ".git". "/team//x/../app.git/" becomes "team/app".
std::optional<std::string> normalize_remote_namespace(std::string_view path) {
  std::string_view text = types::trim_white_space(path);
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  if (text.empty() || types::has_control_character(text)) return std::nullopt;

  std::vector<std::string_view> kept;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto slash = text.find('/', start);
    const std::string_view segment = text.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (segment == "..") {
      // A path may not climb above the host: "../app" gives none, while "a/../app" gives "app".
      if (kept.empty()) return std::nullopt;
      kept.pop_back();
    } else if (!segment.empty() && segment != ".") {
      kept.push_back(segment);
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::vector<std::string> segments;
  for (std::string_view segment : kept) {
    auto normal = normalize_segment(segment);
    if (!normal) return std::nullopt;
    segments.push_back(std::move(*normal));
  }
  if (segments.empty()) return std::nullopt;
  std::string& last = segments.back();
  // The suffix is tested after the escapes are decoded, so "app%2Egit" loses it too. Only the last
  // segment is looked at, and one that is just ".git" gives none.
  if (last.size() >= 4 && ascii_lower(std::string_view(last).substr(last.size() - 4)) == ".git") {
    last.resize(last.size() - 4);
    if (last.empty()) return std::nullopt;
  }
  std::string out;
  for (const auto& segment : segments) {
    if (!out.empty()) out.push_back('/');
    out += segment;
  }
  return out;
}

std::optional<std::string> normalize_git_remote_url(std::string_view url) {
  const std::string_view text = types::trim_white_space(url);
  if (text.empty() || types::has_control_character(text)) return std::nullopt;

  std::optional<std::string> host;
  std::optional<std::string> ns;
  if (const auto sep = text.find("://"); sep != std::string_view::npos) {
    const std::string_view scheme = text.substr(0, sep);
    if (scheme.empty() || !ascii_letter(scheme.front())) return std::nullopt;
    for (char c : scheme) {
      if (!ascii_letter(c) && !ascii_digit(c) && c != '+' && c != '-' && c != '.') {
        return std::nullopt;
      }
    }
    const std::string_view rest = text.substr(sep + 3);
    const auto authority_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authority_end);
    // The last "@" ends the user part, so a password that holds an "@" itself is dropped whole:
    // "user:p@ss@host" leaves "host".
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
      authority.remove_prefix(at + 1);
    }
    host = normalize_remote_host(authority, scheme);
    std::string_view path =
        authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
    // A query or fragment does not name the repository; without either, the search yields npos and
    // the whole path is kept.
    path = path.substr(0, path.find_first_of("?#"));
    ns = normalize_remote_namespace(path);
  } else {
    if (text.starts_with("/") || text.starts_with("./") || text.starts_with("../")) {
      return std::nullopt;
    }
    std::string_view host_part;
    std::string_view path;
    // Brackets are looked for first because the colons inside an IPv6 address would otherwise be
    // taken for the separator: "git@[::1]:team/app" splits after the "]".
    if (const auto open = text.find('['); open != std::string_view::npos) {
      const auto close = text.find(']', open + 1);
      if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
        return std::nullopt;
      }
      host_part = text.substr(0, close + 1);
      path = text.substr(close + 2);
    } else {
      const auto colon = text.find(':');
      if (colon == std::string_view::npos || colon == 0) return std::nullopt;
      // One letter before the colon is read as a drive, as in "C:\work", and not as a host.
      if (colon == 1 && ascii_letter(text[0])) return std::nullopt;
      host_part = text.substr(0, colon);
      // A slash before the first colon marks a local path, such as "dir/a:b".
      if (host_part.find_first_of("/\\") != std::string_view::npos) return std::nullopt;
      path = text.substr(colon + 1);
    }
    if (const auto at = host_part.rfind('@'); at != std::string_view::npos) {
      host_part.remove_prefix(at + 1);
    }
    host = normalize_remote_host(host_part, std::string_view("ssh"));
    ns = normalize_remote_namespace(path);
  }
  if (!host || !ns) return std::nullopt;
  return std::string(kRemoteIdentityPrefix) + *host + "/" + *ns;
}

std::optional<std::string> normalize_repository_remote_identity(std::string_view identity) {
  const std::string_view text = types::trim_white_space(identity);
  if (!text.starts_with(kRemoteIdentityPrefix)) return std::nullopt;
  const std::string_view rest = text.substr(kRemoteIdentityPrefix.size());
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  // An identity does not record its scheme, so a port in it cannot be judged default and must
  // stay: "example.com:443" is accepted as it stands.
  const auto host = normalize_remote_host(rest.substr(0, slash), std::nullopt);
  const auto ns = normalize_remote_namespace(rest.substr(slash + 1));
  if (!host || !ns) return std::nullopt;
  std::string rebuilt = std::string(kRemoteIdentityPrefix) + *host + "/" + *ns;
  // Text that would need any change is refused and not repaired: "git-remote-v1:Example.com/app"
  // gives none because of its capital letter.
  if (rebuilt != text) return std::nullopt;
  return rebuilt;
}

std::string repository_identity_https_url(std::string_view identity) {
  if (identity.starts_with(kRemoteIdentityPrefix)) {
    identity.remove_prefix(kRemoteIdentityPrefix.size());
  }
  return "https://" + std::string(identity) + ".git";
}

}  // namespace qx::client
