/*
 * Reads git facts about a checkout and reduces remote addresses to an identity that can be
 * compared between clones. A remote is trimmed, split into host and path by `split_remote`,
 * checked, and joined again as host and path segments, so the URL and the short colon form of one
 * repository can meet in the same text. Folder checks work on text alone and do not touch the
 * disk, while the three git probes go through the process-wide query cache. Input that cannot be
 * used gives none rather than an error.
 */
#include "mcp-tools/domains/search/checkout/repo_probes.hpp"

#include <cstdint>
#include <filesystem>

#include "mcp-client/checkout/remote_identity.hpp"
#include "mcp-tools/domains/search/checkout/git_cache.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace {

bool probe_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool probe_ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::string probe_ascii_lower(std::string_view text) { return types::ascii_lowercase(text); }

struct RemoteSplit {
  std::string host;
  std::string path;
};

// "scheme://[user@]host[:port]/path" as a URL parser reads it.
std::optional<RemoteSplit> split_url_remote(std::string_view text) {
  // The caller must have seen "://" already; without it `sep + 3` would not point behind a scheme.
  const auto sep = text.find("://");
  const std::string_view scheme = text.substr(0, sep);
  if (scheme.empty() || !probe_ascii_letter(scheme.front())) return std::nullopt;
  for (char c : scheme) {
    if (!probe_ascii_letter(c) && !probe_ascii_digit(c) && c != '+' && c != '-' && c != '.') {
      return std::nullopt;
    }
  }
  std::string_view rest = text.substr(sep + 3);
  const auto authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  // The last '@' ends the user part, so a password that contains '@' does not leak into the host.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::optional<std::string_view> port;
  const auto bracket = authority.rfind(']');
  const auto colon = authority.rfind(':');
  // A colon counts as a port separator only behind the closing bracket. "[::1]:22" splits into
  // "[::1]" and "22", while in "[::1]" the last colon lies inside the address and no port is read.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  RemoteSplit out{probe_ascii_lower(host), {}};
  if (port && !port->empty()) {
    std::uint32_t number = 0;
    for (char c : *port) {
      if (!probe_ascii_digit(c)) return std::nullopt;
      number = number * 10 + static_cast<std::uint32_t>(c - '0');
      // Checked after each digit, so `number` stays at or below 655359 before the test and cannot
      // overflow however long the port is.
      if (number > 65535) return std::nullopt;
    }
    // Other schemes keep every explicit port.
    if (!client::is_default_port(number, probe_ascii_lower(scheme))) {
      out.host += ":" + std::to_string(number);
    }
  }
  if (authority_end != std::string_view::npos) {
    std::string_view path = rest.substr(authority_end);
    path = path.substr(0, path.find_first_of("?#"));
    out.path = std::string(path);
  }
  return out;
}

// Accepts three forms: a URL, "host:path" and "host/path". The colon form is tried before the
// slash form, since its path usually holds slashes too.
std::optional<RemoteSplit> split_remote(std::string_view text) {
  if (text.find("://") != std::string_view::npos) return split_url_remote(text);
  auto host_of = [](std::string_view part) {
    if (const auto at = part.rfind('@'); at != std::string_view::npos) part.remove_prefix(at + 1);
    return probe_ascii_lower(types::trim_white_space(part));
  };
  if (const auto colon = text.find(':'); colon != std::string_view::npos) {
    const std::string_view before = text.substr(0, colon);
    // A slash before the first colon means a file path such as "./a:b", not a host.
    if (before.find('/') != std::string_view::npos) return std::nullopt;
    return RemoteSplit{host_of(before), std::string(text.substr(colon + 1))};
  }
  if (const auto slash = text.find('/'); slash != std::string_view::npos) {
    const std::string_view before = text.substr(0, slash);
    // Without a colon the first part must look like a host: "host.example/team/app" passes,
    // "team/app" is refused as a relative path, and "localhost/app" is the one dotless name
    // allowed.
    if (before.find('.') == std::string_view::npos && probe_ascii_lower(before) != "localhost") {
      return std::nullopt;
    }
    return RemoteSplit{host_of(before), std::string(text.substr(slash))};
  }
  return std::nullopt;
}

// Expects a lower-cased host with its outer brackets removed. Colons are allowed because a port,
// or an address such as "::1", may be part of it. A slash is refused, so the first slash of an
// identity always ends the host.
bool usable_identity_host(const std::string& host) {
  if (host.empty() || host == ".." || host.front() == '.' || host.back() == '.') return false;
  if (host.find("..") != std::string::npos) return false;
  for (char c : host) {
    if (!probe_ascii_letter(c) && !probe_ascii_digit(c) && c != '-' && c != '.' && c != ':' &&
        c != '_') {
      return false;
    }
  }
  return true;
}

// Makes paths comparable as text: "C:\work\" becomes "C:/work". Letter case is kept, and a lone
// "/" is not shortened to nothing.
std::string probe_normalized(std::string_view text) {
  std::string out(types::trim_white_space(text));
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace

std::optional<std::string> usable_folder_path(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string trimmed(types::trim_white_space(*text));
  if (trimmed.empty()) return std::nullopt;
  // Tested on the text before the path check, because on Windows a bare drive root such as "C:\"
  // has no relative part and would be refused below.
  if (trimmed.size() >= 3 && probe_ascii_letter(trimmed[0]) && trimmed[1] == ':' &&
      (trimmed[2] == '\\' || trimmed[2] == '/')) {
    return trimmed;
  }
  if (trimmed.starts_with("\\\\")) return trimmed;
  const std::filesystem::path path(trimmed);
  // A bare root has no parent; a relative name has the empty one.
  if (path.has_relative_path()) return trimmed;
  return std::nullopt;
}

std::optional<std::string> trimmed_git_output(const std::optional<std::string>& output) {
  if (!output) return std::nullopt;
  std::string text(types::trim_white_space(types::utf8_lossy(*output)));
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> git_remote_origin_url(const std::string& root) {
  return trimmed_git_output(GitQueryCache::process().query(root, git_remote_query()));
}

std::optional<std::string> git_checkout_branch(const std::string& root) {
  return trimmed_git_output(GitQueryCache::process().query(root, git_branch_query()));
}

std::optional<std::string> git_head_commit(const std::string& root) {
  return trimmed_git_output(GitQueryCache::process().query(root, git_head_query()));
}

// For example, "Host:team/app.git/" loses its last slash, splits into "host" and "team/app.git",
// and ends as "host/team/app". Only the host is lower-cased here.
std::optional<std::string> repository_identity_from_remote(std::string_view remote) {
  std::string_view text = types::trim_white_space(remote);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  auto split = split_remote(text);
  if (!split) return std::nullopt;

  std::string_view host = split->host;
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
  const std::string host_text = probe_ascii_lower(types::trim_white_space(host));
  if (!usable_identity_host(host_text)) return std::nullopt;

  auto segments = sanitized_remote_path_segments(split->path);
  if (!segments || segments->empty()) return std::nullopt;
  std::string& last = segments->back();
  // A last segment that is just ".git" becomes empty and names no repository, so it gives none
  // instead of an identity ending in a slash.
  if (last.size() > 3 && last.ends_with(".git")) {
    last.resize(last.size() - 4);
    if (last.empty()) return std::nullopt;
  }
  std::string identity = host_text;
  for (const auto& segment : *segments) identity += "/" + segment;
  return identity;
}

bool paths_related(std::string_view a, std::string_view b) {
  const std::string left = probe_normalized(a);
  const std::string right = probe_normalized(b);
  if (left.empty() || right.empty() || left == right) return true;
  auto inside = [](const std::string& outer, const std::string& inner) {
    // The character behind the shared prefix must be a slash, so "/work/app" does not contain
    // "/work/application".
    return inner.size() > outer.size() && inner.starts_with(outer) &&
           inner[outer.size()] == '/';
  };
  return inside(left, right) || inside(right, left);
}

}  // namespace qx::tools
