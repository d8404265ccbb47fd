#include "mcp-server/transport/http/trusted_proxies.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <optional>

#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::http {

namespace {

struct Parsed {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};
};

std::optional<Parsed> parse_address(std::string_view text) {
  text = types::trim_white_space(text);
  // "[2001:db8::1]" and "[2001:db8::1]:443" as some proxies write a hop,
  // and "192.0.2.1:443".
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    text = text.substr(1, close - 1);
  } else if (std::count(text.begin(), text.end(), ':') == 1) {
    text = text.substr(0, text.find(':'));
  }
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  const std::string copy(text);
  Parsed out;
  if (::inet_pton(AF_INET, copy.c_str(), out.bytes.data()) == 1) return out;
  if (::inet_pton(AF_INET6, copy.c_str(), out.bytes.data()) == 1) {
    out.v6 = true;
    // An IPv4 address an IPv6 socket gives as "::ffff:192.0.2.1" is that
    // IPv4 address.
    static constexpr std::array<std::uint8_t, 12> kMapped = {0, 0, 0, 0, 0, 0,
                                                             0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(kMapped.begin(), kMapped.end(), out.bytes.begin())) {
      std::copy(out.bytes.begin() + 12, out.bytes.end(), out.bytes.begin());
      std::fill(out.bytes.begin() + 4, out.bytes.end(), 0);
      out.v6 = false;
    }
    return out;
  }
  return std::nullopt;
}

bool in_prefix(const std::array<std::uint8_t, 16>& a, const std::array<std::uint8_t, 16>& b,
               unsigned prefix) {
  const unsigned whole = prefix / 8;
  if (!std::equal(a.begin(), a.begin() + whole, b.begin())) return false;
  if (prefix % 8 == 0) return true;
  const auto mask = static_cast<std::uint8_t>(0xff << (8 - prefix % 8));
  return (a[whole] & mask) == (b[whole] & mask);
}

std::string key_of(const Parsed& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (!address.v6) {
    ::inet_ntop(AF_INET, address.bytes.data(), text, sizeof text);
    return text;
  }
  std::array<std::uint8_t, 16> net = address.bytes;
  std::fill(net.begin() + 8, net.end(), 0);
  ::inet_ntop(AF_INET6, net.data(), text, sizeof text);
  return std::string(text) + "/64";
}

}  // namespace

Result<TrustedProxies, std::string> TrustedProxies::parse(std::string_view text) {
  TrustedProxies out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of(", \t\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view entry = text.substr(start, end - start);
    start = end + 1;
    if (entry.empty()) continue;
    const std::size_t slash = entry.find('/');
    const auto address = parse_address(entry.substr(0, slash));
    if (!address || entry.starts_with('[')) {
      return err("QUORVELANTRIX_HTTP_TRUSTED_PROXIES: \"" + std::string(entry) +
                 "\" is not an address or a CIDR range");
    }
    Range range{address->v6, address->bytes, address->v6 ? 128u : 32u};
    if (slash != std::string_view::npos) {
      const std::string_view bits = entry.substr(slash + 1);
      unsigned prefix = 0;
      bool read = !bits.empty() && bits.size() <= 3;
      for (const char c : bits) {
        if (c < '0' || c > '9') read = false;
        prefix = prefix * 10 + static_cast<unsigned>(c - '0');
      }
      if (!read || prefix > range.prefix) {
        return err("QUORVELANTRIX_HTTP_TRUSTED_PROXIES: \"" + std::string(entry) +
                   "\" has no prefix length its family takes");
      }
      range.prefix = prefix;
    }
    out.ranges_.push_back(range);
  }
  return out;
}

bool TrustedProxies::trusts(std::string_view address) const {
  if (ranges_.empty()) return false;
  const auto parsed = parse_address(address);
  if (!parsed) return false;
  return std::any_of(ranges_.begin(), ranges_.end(), [&](const Range& range) {
    return range.v6 == parsed->v6 && in_prefix(range.bytes, parsed->bytes, range.prefix);
  });
}

std::string TrustedProxies::caller_address(std::string_view peer,
                                           std::string_view forwarded_for) const {
  if (!trusts(peer)) return permit_address_key(peer);
  std::string_view rest = forwarded_for;
  std::string_view last_proxy = peer;
  while (!types::trim_white_space(rest).empty()) {
    const std::size_t comma = rest.rfind(',');
    const std::string_view hop =
        comma == std::string_view::npos ? rest : rest.substr(comma + 1);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(0, comma);
    const auto parsed = parse_address(hop);
    if (!parsed) break;
    if (!trusts(hop)) return key_of(*parsed);
    last_proxy = hop;
  }
  return permit_address_key(last_proxy);
}

std::string permit_address_key(std::string_view address) {
  const auto parsed = parse_address(address);
  return parsed ? key_of(*parsed) : std::string(address);
}

}  // namespace qx::server::http
