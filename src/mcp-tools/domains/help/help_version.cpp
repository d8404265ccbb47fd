/*
 * Builds the JSON payload and the text of a release report. A service reply goes through
 * normalize_release_payload, which checks the version and URL it offers and puts local values in
 * place of those that fail; without a reply, fallback_release_payload gives the same five members
 * from local values. Either payload can then go to version_report, which adds members to it in
 * place and renders the text. No state is kept between calls, so the payload is the only link
 * between these steps.
 */
#include "mcp-tools/domains/help/help_version.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_set>
#include <vector>

#include "mcp-tools/domains/help/help_catalogue.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

// Both names are in lower case because they are compared with text that has been lowercased first.
constexpr std::string_view kCodeHost = "github.com";
constexpr std::string_view kProductOrganisation = "quorvelantrix";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The trimmed text of a member when it is a non-blank text.
std::optional<std::string> trimmed_member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  const auto trimmed = types::trim_white_space(it->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Unlike trimmed_member, this returns a text exactly as it stands, so a blank value is kept and
// does not bring in the fallback.
std::string text_or(const nlohmann::json& object, const char* key, std::string_view fallback) {
  const auto it = object.find(key);
  if (it != object.end() && it->is_string()) return it->get<std::string>();
  return std::string(fallback);
}

struct UrlParts {
  std::string host;  // lower case
  // Points into the text given to parse_https_url and must not outlive it; empty when no slash
  // follows the host part.
  std::string_view path;
};

// Just enough of a URL for the release check: an https scheme, a non-empty
// host, and the path.
std::optional<UrlParts> parse_https_url(std::string_view text) {
  constexpr std::string_view kScheme = "https://";
  if (text.size() < kScheme.size() ||
      types::ascii_lowercase(text.substr(0, kScheme.size())) != kScheme) {
    return std::nullopt;
  }
  std::string_view rest = text.substr(kScheme.size());
  const std::size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  // A bracketed IPv6 address has colons of its own, so it is cut at the bracket and not at the
  // last colon; "[::1]:8443" gives "[::1]".
  if (!host.empty() && host.front() == '[') {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = host.substr(0, close + 1);
  } else if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
    const auto port = host.substr(colon + 1);
    // An empty port passes this loop, so "example.com:" is read as "example.com".
    for (char c : port) {
      if (!is_digit(c)) return std::nullopt;
    }
    host = host.substr(0, colon);
  }
  if (host.empty()) return std::nullopt;
  for (char c : host) {
    // Where char is signed, bytes from 0x80 up would be negative and fail the test below; the cast
    // lets them through.
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) return std::nullopt;
  }
  UrlParts parts{types::ascii_lowercase(host), {}};
  if (authority_end != std::string_view::npos && rest[authority_end] == '/') {
    std::string_view path = rest.substr(authority_end);
    path = path.substr(0, path.find_first_of("?#"));
    parts.path = path;
  }
  return parts;
}

}  // namespace

// Walks the dots and checks each part as text, so long digit runs cannot overflow. "1.10.0"
// passes; "1.02.3" fails at "02", "1.2." at its empty last part, and "1.2" on the final count.
bool is_plain_release_version(std::string_view text) {
  int parts = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty() || (part.size() > 1 && part.front() == '0')) return false;
    for (char c : part) {
      if (!is_digit(c)) return false;
    }
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 3;
}

bool is_accepted_release_url(std::string_view text) {
  const auto url = parse_https_url(text);
  if (!url) return false;
  // The path matters on the code host alone; an https URL on another host is accepted here.
  if (url->host != kCodeHost) return true;
  std::string_view path = url->path;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    segments.push_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // The length test must come first because it guards the two index reads. The second segment, the
  // repository, may be anything.
  const bool product_releases = segments.size() >= 3 &&
                                types::ascii_lowercase(segments[0]) == kProductOrganisation &&
                                types::ascii_lowercase(segments[2]) == "releases";
  return !product_releases;
}

nlohmann::json fallback_release_payload(std::string_view server_version) {
  return {
      {"name", "quorvelantrix-mcp"},
      {"version", std::string(server_version)},
      {"latest_version", std::string(server_version)},
      {"release_url", std::string(RELEASE_METADATA_URL)},
      {"release_metadata_source", "local_fallback"},
  };
}

nlohmann::json normalize_release_payload(const nlohmann::json& reply,
                                         std::string_view server_version) {
  // Starting from a copy keeps the members that are not overwritten below; a reply that is not an
  // object starts from an empty one.
  nlohmann::json payload = reply.is_object() ? reply : nlohmann::json::object();
  bool fell_back = !reply.is_object();

  std::string latest(server_version);
  // " 1.4.2 " is accepted as "1.4.2", while "v1.4.2" is refused and leaves the server's own
  // version in place.
  if (auto v = trimmed_member(reply, "latest_version"); v && is_plain_release_version(*v)) {
    latest = std::move(*v);
  } else {
    fell_back = true;
  }
  std::string url(RELEASE_METADATA_URL);
  if (auto u = trimmed_member(reply, "release_url"); u && is_accepted_release_url(*u)) {
    url = std::move(*u);
  } else {
    fell_back = true;
  }
  std::string source = "remote_normalized";
  // The service's own label survives only if both values above were accepted and its "version",
  // once trimmed, equals the running server's. One substitution, or a missing version, gives
  // "remote_normalized".
  if (!fell_back &&
      trimmed_member(reply, "version") == std::optional<std::string>(server_version)) {
    if (auto label = trimmed_member(reply, "release_metadata_source")) source = std::move(*label);
  }

  payload["name"] = "quorvelantrix-mcp";
  payload["version"] = std::string(server_version);
  payload["latest_version"] = std::move(latest);
  payload["release_url"] = std::move(url);
  payload["release_metadata_source"] = std::move(source);
  return payload;
}

// The payload must be an object or null, since assigning a member by name throws on other JSON
// types.
std::string version_report(nlohmann::json& payload) {
  const std::string version = text_or(payload, "version", "unknown");
  // Falls back to the version just resolved, so a payload with neither member reports "unknown"
  // for both.
  const std::string latest = text_or(payload, "latest_version", version);
  const std::string url = text_or(payload, "release_url", RELEASE_METADATA_URL);

  std::vector<std::string> collected;
  for (const char* key : {"changelog", "release_notes", "notes"}) {
    if (const auto it = payload.find(key); it != payload.end())
      collect_string_leaves(*it, collected);
  }
  std::vector<std::string> notes;
  std::unordered_set<std::string> seen;
  for (auto& note : collected) {
    // Keeps the first occurrence and its order, so a note repeated under two keys is listed once.
    // The set stores its own copy, which makes the later move harmless.
    if (seen.insert(note).second) notes.push_back(std::move(note));
  }

  payload["runtime_type"] = std::string(RELEASE_RUNTIME_TYPE);
  payload["release_metadata_format"] = "json";
  // Taken from the same list that selects the branch below, so the flag and the text agree.
  payload["release_notes_available"] = !notes.empty();

  std::string text =
      "Quorvelantrix MCP native runtime: this report covers the hosted HTTP server and the "
      "installed binary release line.";
  text.append("\nServer version: ")
      .append(version)
      .append(". Latest available: ")
      .append(latest)
      .append(".");
  text.append("\nMachine-readable release metadata: ").append(url);
  if (notes.empty()) {
    text.append("\nRelease notes: not published in the release metadata for this build.");
  } else {
    text.append("\nRelease notes:");
    for (const auto& note : notes) text.append("\n- ").append(note);
  }
  return text;
}

}  // namespace qx::tools
