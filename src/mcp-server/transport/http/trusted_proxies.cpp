/*
 * Works out the address a request is counted by when it may have come through proxies. The
 * setting's text is parsed into ranges; the peer is checked against them, and only for a trusted
 * peer are the forwarding headers split into hops and read from the right. The setting's entries,
 * the peer and the hops go through the same address parser, so they are compared in one binary
 * form, and the result is written as a counting key. The warnings are drawn later from the same
 * stored ranges.
 */
#include "mcp-server/transport/http/trusted_proxies.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::http {

namespace {

// IPv4 fills the first four bytes and leaves the rest zero. The bytes alone do not tell the
// families apart, so a comparison must check `v6` as well.
struct Parsed {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};
};

// A hop's port: digits, or an obfuscated one ("_" and letters, digits, ".",
// "_" or "-") as a Forwarded hop may give it.
bool port_text(std::string_view port) {
  // The 32-character bound covers both forms and counts the leading "_".
  if (port.empty() || port.size() > 32) return false;
  if (port.front() == '_') {
    return port.size() > 1 && std::all_of(port.begin() + 1, port.end(), [](char c) {
             return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' ||
                    c == '-';
           });
  }
  // Only digits and their number are checked, not the value: the port is dropped by the caller,
  // never used.
  return port.size() <= 5 && std::all_of(port.begin(), port.end(), [](char c) {
           return c >= '0' && c <= '9';
         });
}

std::optional<Parsed> parse_address(std::string_view text) {
  text = types::trim_white_space(text);
  // "[2001:db8::1]" and "[2001:db8::1]:443" as some proxies write a hop,
  // and "192.0.2.1:443".
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view after = text.substr(close + 1);
    // After the bracket may come nothing or ":" and a port; other text makes the whole hop
    // unreadable rather than being cut off.
    if (!after.empty() && (after.front() != ':' || !port_text(after.substr(1)))) {
      return std::nullopt;
    }
    text = text.substr(1, close - 1);
  } else if (std::count(text.begin(), text.end(), ':') == 1) {
    // One colon alone means a port follows, since an IPv6 address has at least two: "2001:db8::1"
    // does not come here and stays whole.
    if (!port_text(text.substr(text.find(':') + 1))) return std::nullopt;
    text = text.substr(0, text.find(':'));
  }
  // inet_pton wants a terminated string, so the view is copied below; INET6_ADDRSTRLEN counts the
  // terminator, hence `>=`.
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

// Compares the first `prefix` bits, whole bytes first and then the part of a byte left over. The
// caller must have matched the families, and `prefix` must not pass 128.
bool in_prefix(const std::array<std::uint8_t, 16>& a, const std::array<std::uint8_t, 16>& b,
               unsigned prefix) {
  const unsigned whole = prefix / 8;
  if (!std::equal(a.begin(), a.begin() + whole, b.begin())) return false;
  // Returning here also keeps a /128 from reading a seventeenth byte below.
  if (prefix % 8 == 0) return true;
  // For a /12, `whole` is 1 and the mask is 0xf0: 172.16 and 172.31 match, as 0x10 and 0x1f both
  // mask to 0x10, while 172.32 (0x20) does not.
  const auto mask = static_cast<std::uint8_t>(0xff << (8 - prefix % 8));
  return (a[whole] & mask) == (b[whole] & mask);
}

std::string key_of(const Parsed& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (!address.v6) {
    ::inet_ntop(AF_INET, address.bytes.data(), text, sizeof text);
    return text;
  }
  // The lower 64 bits are cleared, so "2001:db8::1" and "2001:db8::2" share the key
  // "2001:db8::/64" and a client gains nothing by changing address within its network.
  std::array<std::uint8_t, 16> net = address.bytes;
  std::fill(net.begin() + 8, net.end(), 0);
  ::inet_ntop(AF_INET6, net.data(), text, sizeof text);
  return std::string(text) + "/64";
}

// The hops of an X-Forwarded-For, left to right; an empty one is no
// address.
std::vector<std::string> forwarded_for_hops(std::string_view header) {
  std::vector<std::string> hops;
  std::size_t start = 0;
  // The text after the last comma is a hop too, even when empty, so "a,,b" gives three hops, the
  // middle one empty. Keeping it matters: the walk stops there instead of passing over it.
  for (;;) {
    const std::size_t comma = header.find(',', start);
    const std::size_t end = comma == std::string_view::npos ? header.size() : comma;
    hops.emplace_back(types::trim_white_space(header.substr(start, end - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return hops;
}

bool token_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The `for=` of each element of a Forwarded header (RFC 7239), left to
// right, its quotes and escapes undone. An element without one, with two,
// or that cannot be read gives an empty hop, which is no address; empty
// elements between commas are none. What follows a quote left open is all
// one unreadable element, since where it ends cannot be told.
std::vector<std::string> forwarded_hops(std::string_view header) {
  std::vector<std::string> hops;
  std::size_t at = 0;
  const auto skip_space = [&] {
    while (at < header.size() && (header[at] == ' ' || header[at] == '\t')) ++at;
  };
  while (at < header.size()) {
    std::string hop;
    bool has_for = false;
    bool readable = true;
    bool any_pair = false;
    // One element: pairs split by ';' up to a ',' outside quotes.
    for (;;) {
      skip_space();
      // The comma is left in place for the end of the outer loop to step over, so each way out of
      // an element ends alike.
      if (at >= header.size() || header[at] == ',') break;
      if (header[at] == ';') {
        ++at;
        continue;
      }
      const std::size_t name_start = at;
      while (at < header.size() && token_char(header[at])) ++at;
      const std::string_view name = header.substr(name_start, at - name_start);
      if (name.empty() || at >= header.size() || header[at] != '=') {
        // A name without "=" spoils the element only up to the next comma; later elements are
        // still read.
        readable = false;
        while (at < header.size() && header[at] != ',') ++at;
        break;
      }
      ++at;
      std::string value;
      if (at < header.size() && header[at] == '"') {
        ++at;
        bool closed = false;
        // Commas and semicolons inside quotes belong to the value, so only the closing quote ends
        // this loop.
        while (at < header.size()) {
          const char c = header[at++];
          if (c == '"') {
            closed = true;
            break;
          }
          if (c == '\\' && at < header.size()) {
            value += header[at++];
          } else {
            value += c;
          }
        }
        // With no closing quote `at` has reached the end of the header, so this element is the
        // last.
        if (!closed) {
          readable = false;
          break;
        }
      } else {
        const std::size_t value_start = at;
        // Lenient past the token characters RFC 7239 allows unquoted: a
        // proxy that writes "for=192.0.2.1:80" or "for=[2001:db8::1]"
        // means the address it names.
        while (at < header.size() && header[at] != ';' && header[at] != ',' &&
               header[at] != ' ' && header[at] != '\t' && header[at] != '"') {
          ++at;
        }
        value.assign(header.substr(value_start, at - value_start));
      }
      any_pair = true;
      if (types::ascii_lowercase(name) == "for") {
        // Two `for=` pairs in one element leave no way to choose, so neither is used.
        if (has_for) readable = false;
        has_for = true;
        hop = std::move(value);
      }
      skip_space();
      if (at < header.size() && header[at] != ';' && header[at] != ',') {
        readable = false;
        while (at < header.size() && header[at] != ',') ++at;
        break;
      }
    }
    if (any_pair || !readable) hops.push_back(readable && has_for ? std::move(hop) : std::string());
    if (at < header.size() && header[at] == ',') ++at;
  }
  return hops;
}

// Whether the range lies within the addresses a network keeps to itself
// (loopback, private, shared, link-local and unique local ones).
bool private_range(bool v6, const std::array<std::uint8_t, 16>& bytes, unsigned prefix) {
  struct Block {
    bool v6;
    std::array<std::uint8_t, 16> bytes;
    unsigned prefix;
  };
  static const Block kBlocks[] = {
      {false, {127}, 8},      {false, {10}, 8},      {false, {172, 16}, 12},
      {false, {192, 168}, 16}, {false, {100, 64}, 10}, {false, {169, 254}, 16},
      {true, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 128},
      {true, {0xfc}, 7},      {true, {0xfe, 0x80}, 10},
  };
  return std::any_of(std::begin(kBlocks), std::end(kBlocks), [&](const Block& block) {
    return block.v6 == v6 && prefix >= block.prefix && in_prefix(block.bytes, bytes, block.prefix);
  });
}

}  // namespace

Result<TrustedProxies, std::string> TrustedProxies::parse(std::string_view text) {
  TrustedProxies out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of(", \t\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view entry = text.substr(start, end - start);
    // Without a further separator `end` is the size, so `start` passes it and the loop ends.
    start = end + 1;
    if (entry.empty()) continue;
    const std::size_t slash = entry.find('/');
    const auto address = parse_address(entry.substr(0, slash));
    // Brackets are accepted around a hop but refused in the setting.
    if (!address || entry.starts_with('[')) {
      return err("QUORVELANTRIX_HTTP_TRUSTED_PROXIES: \"" + std::string(entry) +
                 "\" is not an address or a CIDR range");
    }
    // An entry without a slash is a single address, so its prefix is the full length of its
    // family. That length is also the limit for a written prefix, taken after a "::ffff:" address
    // has become IPv4.
    Range range{address->v6, address->bytes, address->v6 ? 128u : 32u};
    if (slash != std::string_view::npos) {
      const std::string_view bits = entry.substr(slash + 1);
      unsigned prefix = 0;
      // More than three digits are refused here; the loop still runs through them, but `prefix` is
      // then not used.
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
    // Both lists grow together, since the warnings pair them by index. Bits past the prefix stay
    // as written: in_prefix ignores them.
    out.ranges_.push_back(range);
    out.written_.emplace_back(entry);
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

template <typename Hops>
std::string TrustedProxies::walk(std::string_view peer, Hops hops) const {
  std::string_view last_proxy = peer;
  for (auto hop = hops.rbegin(); hop != hops.rend(); ++hop) {
    const auto parsed = parse_address(*hop);
    if (!parsed) break;
    if (!trusts(*hop)) return key_of(*parsed);
    last_proxy = *hop;
  }
  return permit_address_key(last_proxy);
}

std::string TrustedProxies::caller_address(std::string_view peer, std::string_view forwarded_for,
                                           std::string_view forwarded) const {
  // This check comes before the headers are looked at, so an untrusted peer cannot influence its
  // key through them.
  if (!trusts(peer)) return permit_address_key(peer);
  const bool by_for = !types::trim_white_space(forwarded_for).empty();
  const bool by_forwarded = !types::trim_white_space(forwarded).empty();
  if (!by_for && !by_forwarded) return permit_address_key(peer);
  if (!by_forwarded) return walk(peer, forwarded_for_hops(forwarded_for));
  if (!by_for) return walk(peer, forwarded_hops(forwarded));
  std::string from_for = walk(peer, forwarded_for_hops(forwarded_for));
  // Keys are compared, not header texts, so two IPv6 addresses within one /64 agree.
  if (from_for != walk(peer, forwarded_hops(forwarded))) return permit_address_key(peer);
  return from_for;
}

std::vector<std::string> TrustedProxies::warnings() const {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < ranges_.size(); ++i) {
    const Range& range = ranges_[i];
    if (private_range(range.v6, range.bytes, range.prefix)) continue;
    const std::string& entry = written_[i];
    const std::string holds =
        range.prefix == 0 ? std::string("every ") + (range.v6 ? "IPv6" : "IPv4") + " address"
                          : "public addresses";
    out.push_back("QUORVELANTRIX_HTTP_TRUSTED_PROXIES names " + entry + ", which holds " + holds +
                  ": any caller from there is taken for a proxy, and may name whatever "
                  "address it likes in X-Forwarded-For or Forwarded to be counted as callers "
                  "it is not, taking their permits; name only the addresses of your own "
                  "proxies");
  }
  return out;
}

// Text that does not parse is returned unchanged and serves as its own key.
std::string permit_address_key(std::string_view address) {
  const auto parsed = parse_address(address);
  return parsed ? key_of(*parsed) : std::string(address);
}

}  // namespace qx::server::http
