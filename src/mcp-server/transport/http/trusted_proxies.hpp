// The proxies whose forwarded address the permits count a remote caller by
// (QUORVELANTRIX_HTTP_TRUSTED_PROXIES). Behind a proxy every caller comes
// from the proxy's address, so one caller's flood held what the permits let
// all of them hold; a header from anyone but a named proxy is never read,
// since any caller can write one.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/result.hpp"

namespace qx::server::http {

class TrustedProxies {
 public:
  TrustedProxies() = default;
  // Addresses and CIDR ranges, IPv4 or IPv6, split by commas or white
  // space; empty trusts none. Fails naming the first entry it cannot read.
  static Result<TrustedProxies, std::string> parse(std::string_view text);

  bool empty() const { return ranges_.empty(); }
  bool trusts(std::string_view address) const;

  // The address to count a request from `peer` by: when `peer` is a
  // trusted proxy, the nearest hop that is not one, read from the right, of
  // X-Forwarded-For (`forwarded_for`) or of Forwarded (`forwarded`, the
  // `for=` of each of its elements), each with every line of it joined by
  // commas and empty when not sent; else `peer` itself. A hop that is not
  // an address ("unknown", an obfuscated "_name", a garbled one) stops the
  // walk at the proxy that wrote it, so that such a header counts as that
  // proxy's and never as an address nobody has. When both headers are sent
  // and name different callers, the request counts as `peer`'s: one of them
  // is a caller's own, and nothing tells which. An IPv6 address stands for
  // its /64.
  std::string caller_address(std::string_view peer, std::string_view forwarded_for,
                             std::string_view forwarded = {}) const;

  // A plain line for each range that holds addresses no proxy of the
  // operator's has (all of a family, or public ones): a caller there can
  // name any address it likes in a forwarding header, and so take the
  // permits of callers it is not.
  std::vector<std::string> warnings() const;

 private:
  struct Range {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};
    unsigned prefix = 0;
  };
  // The walk of one header, hop by hop from the right.
  template <typename NextHop>
  std::string walk(std::string_view peer, NextHop next_hop) const;
  std::vector<Range> ranges_;
  // The entries as they were written, for the warnings.
  std::vector<std::string> written_;
};

// The text the permits count an address by: IPv4 as it is, IPv6 as its /64
// ("2001:db8::/64"), as the connection table counts clients; empty when
// `address` is none.
std::string permit_address_key(std::string_view address);

}  // namespace qx::server::http
