/*
 * Turns a captured checkout event into a JSON body in which a field that fails its rule becomes
 * null, and posts it under a workspace. Control runs from send_local_vcs_event, which settles
 * workspace and project, through build_local_vcs_event_body, which applies one rule function per
 * field, to post_local_vcs_event. Only an unknown event type or a missing workspace stops an event
 * before the post; a bad remote, sha or time just loses that field. The rule functions share no
 * state, and the caller's cached memory reads are dropped only after a successful post.
 */
#include "mcp-client/calls/vcs_events.hpp"

#include <array>
#include <charconv>

#include <nlohmann/json.hpp>

#include "mcp-client/calls/memory_decisions.hpp"
#include "mcp-client/calls/projects.hpp"
#include "mcp-client/checkout/checkout_identity.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::client {
namespace {

constexpr std::array<std::string_view, 4> kEventTypes{"commit.local", "push.local",
                                                      "branch.checkout", "merge.local"};
// Counted in characters, while kRefLimit counts list entries; each ref has its own length limit in
// the builder.
constexpr std::size_t kMessageLimit = 256;
constexpr std::size_t kRefLimit = 32;

// Every member is sent, unset ones as null.
struct VcsLocalEventBody {
  // Filled from the builder's project_id argument, not from the event's own project_id.
  std::optional<types::Uuid> project_id;
  std::optional<std::string> remote_url;
  // Carries the normalized checkout id, not a file system path.
  std::optional<std::string> repo_path;
  std::string event_type;
  std::optional<std::string> sha;
  std::optional<std::string> message;
  std::optional<std::string> branch;
  std::optional<std::int64_t> additions;
  std::optional<std::int64_t> deletions;
  std::optional<std::int64_t> files_changed;
  // Null when the event brought no list, but an empty list when it brought one whose refs all
  // cleaned away.
  std::optional<std::vector<std::string>> pushed_refs;
  std::optional<std::string> committed_at;
  std::optional<std::string> session_id;
  std::optional<std::string> agent;
};

// The pointer is never read; its type alone selects this overload. Both tables are static because
// the returned reference, and the record's view of the fields, must outlive the call.
const types::json::Record& describe(const VcsLocalEventBody*) {
  namespace json = types::json;
  using R = VcsLocalEventBody;
  static constexpr json::Field fields[] = {
      json::field<&R::project_id>("project_id"),
      json::field<&R::remote_url>("remote_url"),
      json::field<&R::repo_path>("repo_path"),
      json::field<&R::event_type>("event_type"),
      json::field<&R::sha>("sha"),
      json::field<&R::message>("message"),
      json::field<&R::branch>("branch"),
      json::field<&R::additions>("additions"),
      json::field<&R::deletions>("deletions"),
      json::field<&R::files_changed>("files_changed"),
      json::field<&R::pushed_refs>("pushed_refs"),
      json::field<&R::committed_at>("committed_at"),
      json::field<&R::session_id>("session_id"),
      json::field<&R::agent>("agent"),
  };
  static constexpr json::Record record{
      .name = "VcsLocalEventBody", .fields = fields, .absent_written_as_null = true};
  return record;
}

// A negative count is no count.
std::optional<std::int64_t> vcs_count(const std::optional<std::int64_t>& count) {
  if (count && *count >= 0) return count;
  return std::nullopt;
}

// Plain range tests, which unlike std::isalpha and its kin do not depend on the locale and are
// defined for negative char values.
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Code points a host may not hold.
bool forbidden_host_char(char c) {
  // The colon is in the set, so once url_host has split off a port at the last colon, "a:b:80"
  // leaves "a:b" and is refused; an IPv6 address has to come in brackets.
  static constexpr std::string_view kForbidden = " #%/:<>?@[\\]^|";
  const auto u = static_cast<unsigned char>(c);
  return u <= 0x20 || u >= 0x7f || kForbidden.find(c) != std::string_view::npos;
}

// "host" or "host:port" in ASCII lower case, the scheme's default port
// left out; none when the authority cannot be a host.
std::optional<std::string> url_host(std::string_view authority, std::string_view scheme) {
  // Cuts at the last '@', so user name and password are dropped even when they contain an '@'
  // themselves.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // The brackets stay part of the host: "[::1]:8080" gives host "[::1]" and port "8080". Since
    // both brackets are present, the size minus 2 below cannot wrap around.
    host = authority.substr(0, close + 1);
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
    }
    for (char c : host.substr(1, host.size() - 2)) {
      if (!is_hex_digit(c) && c != ':' && c != '.') return std::nullopt;
    }
  } else {
    if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
    }
    for (char c : host) {
      if (forbidden_host_char(c)) return std::nullopt;
    }
  }
  if (host.empty()) return std::nullopt;
  std::string out = types::ascii_lowercase(host);
  // An empty port, as in "host:", counts as no port.
  if (!port.empty()) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The whole port text must be consumed, so "80x" fails, and a number too large for the type
    // fails through ec. Parsing also drops leading zeros: "0443" becomes 443.
    if (ec != std::errc{} || end != port.data() + port.size() || value > 65535) {
      return std::nullopt;
    }
    // Compared with the scheme the URL was written with, although vcs_remote_url_value writes
    // https for both: http with port 80 loses the port, http with port 443 keeps ":443".
    const unsigned default_port = scheme == "https" ? 443 : 80;
    if (value != default_port) out += ":" + std::to_string(value);
  }
  return out;
}

// Refuses spaces, control bytes and DEL. Bytes from 0x80 up pass, so UTF-8 paths survive, whereas
// a host must be ASCII.
bool is_path_safe(std::string_view path) {
  for (char c : path) {
    // Without the cast a byte from 0x80 up could be negative where char is signed, and would fall
    // under the 0x20 test.
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) return false;
  }
  return true;
}

// The characters stripped from both ends of a subject word before it is
// judged.
bool is_wrapping_char(char c) {
  static constexpr std::string_view kWrapping = "()[]{},;";
  return kWrapping.find(c) != std::string_view::npos;
}

// Returns a view into the caller's word, so it is valid only as long as that text. "(fix)," gives
// "fix", and a word made only of wrapping characters gives an empty view.
std::string_view word_core(std::string_view word) {
  while (!word.empty() && is_wrapping_char(word.front())) word.remove_prefix(1);
  while (!word.empty() && is_wrapping_char(word.back())) word.remove_suffix(1);
  return word;
}

// Expects lower-case input, since the names are compared as written.
bool is_secret_assignment(std::string_view lowered) {
  static constexpr std::array<std::string_view, 6> kNames{"api_key", "apikey",   "token",
                                                          "password", "passwd", "secret"};
  for (std::string_view name : kNames) {
    // The size test comes first because it guards the index after the name. "token=abc" matches;
    // the bare word "token" does not.
    if (lowered.size() > name.size() && lowered.starts_with(name) &&
        (lowered[name.size()] == ':' || lowered[name.size()] == '=')) {
      return true;
    }
  }
  return false;
}

// Matches absolute Unix paths, home paths, UNC paths and drive paths such as "C:\x". A relative
// path like "src/main.cpp" is not matched and stays in the subject.
bool looks_like_path(std::string_view core) {
  if (core.starts_with('/') || core.starts_with('~') || core.starts_with("\\\\")) return true;
  return core.size() >= 3 && core[1] == ':' && (core[2] == '/' || core[2] == '\\');
}

// The offset of an RFC 3339 text in seconds and its written form; "Z"
// reads as "+00:00".
std::optional<std::pair<std::int64_t, std::string>> rfc3339_offset(std::string_view text) {
  if (text.ends_with('Z') || text.ends_with('z')) return std::pair{std::int64_t{0}, "+00:00"};
  if (text.size() < 6) return std::nullopt;
  const std::string_view tail = text.substr(text.size() - 6);
  // Checks only the shape of the last six characters, not the range of hours and minutes; the
  // caller parses the whole timestamp first.
  if ((tail[0] != '+' && tail[0] != '-') || tail[3] != ':' || !is_ascii_digit(tail[1]) ||
      !is_ascii_digit(tail[2]) || !is_ascii_digit(tail[4]) || !is_ascii_digit(tail[5])) {
    return std::nullopt;
  }
  // "-05:30" gives 5 * 60 + 30 = 330 minutes, then -330 * 60 = -19800 seconds, returned together
  // with the text "-05:30".
  const std::int64_t minutes =
      ((tail[1] - '0') * 10 + (tail[2] - '0')) * 60 + (tail[4] - '0') * 10 + (tail[5] - '0');
  return std::pair{(tail[0] == '-' ? -minutes : minutes) * 60, std::string(tail)};
}

}  // namespace

std::optional<std::string> clean_text_field(std::string text, std::size_t limit) {
  const std::string_view trimmed = types::trim_white_space(text);
  std::string kept;
  kept.reserve(trimmed.size());
  for (std::size_t i = 0; i < trimmed.size();) {
    // A byte that does not decode has length 0; it is stepped over as one byte, so the loop always
    // advances, and it is kept rather than dropped.
    const types::Utf8Char ch = types::decode_utf8_at(trimmed, i);
    const std::size_t width = ch.length == 0 ? 1 : ch.length;
    if (ch.length == 0 || !types::is_control_code_point(ch.code_point)) {
      kept.append(trimmed.substr(i, width));
    }
    i += width;
  }
  // The cut comes after the filtering, so dropped control characters do not use up the limit.
  std::string cut = types::take_first_chars(kept, limit);
  if (cut.empty()) return std::nullopt;
  return cut;
}

std::optional<std::string> vcs_remote_url_value(std::string_view url) {
  std::string text;
  // Tabs and line breaks are removed inside the text too, not only at its ends, before any part is
  // looked for.
  for (char c : types::trim_white_space(url)) {
    if (c != '\t' && c != '\n' && c != '\r') text.push_back(c);
  }
  std::string_view rest = text;
  // The text before the first colon is taken as the scheme. An scp-style remote such as
  // "git@host:org/repo" therefore has the scheme "git@host" and is refused below.
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_ascii_alpha(rest.front())) {
    return std::nullopt;
  }
  const std::string scheme = types::ascii_lowercase(rest.substr(0, colon));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  // Any number of slashes or backslashes may follow the scheme, none included.
  rest.remove_prefix(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  const std::size_t authority_end = rest.find_first_of("/\\?#");
  auto host = url_host(rest.substr(0, authority_end), scheme);
  if (!host) return std::nullopt;
  std::string path;
  // When the authority runs to the end, or a query or fragment follows it directly, the path stays
  // empty and the URL is refused further down: a host alone names no repository.
  if (authority_end != std::string_view::npos && rest[authority_end] != '?' &&
      rest[authority_end] != '#') {
    const std::string_view raw = rest.substr(authority_end);
    path.assign(raw.substr(0, raw.find_first_of("?#")));
  }
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  if (!is_path_safe(path)) return std::nullopt;
  // Slashes go before the suffix, so "repo.git/" is reduced to "repo". The suffix is removed as
  // often as it occurs and added once at the end, which makes "repo" and "repo.git" come out
  // equal.
  std::string_view trimmed = path;
  while (trimmed.starts_with('/')) trimmed.remove_prefix(1);
  while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  while (trimmed.ends_with(".git")) trimmed.remove_suffix(4);
  if (trimmed.empty()) return std::nullopt;
  for (std::string_view segments = trimmed;;) {
    const std::size_t slash = segments.find('/');
    const std::string_view segment = segments.substr(0, slash);
    // An empty segment arises from "a//b", and also from "org/.git", which the suffix removal
    // above turned into "org/".
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    if (slash == std::string_view::npos) break;
    segments.remove_prefix(slash + 1);
  }
  return "https://" + *host + "/" + std::string(trimmed) + ".git";
}

std::optional<std::string> vcs_checkout_id_value(std::string_view checkout_id) {
  return normalize_checkout_id(checkout_id);
}

std::optional<std::string> vcs_sha_value(std::string_view sha) {
  const std::string_view trimmed = types::trim_white_space(sha);
  // The size is checked in bytes, which equals the digit count once the loop below has accepted
  // every byte as hex.
  if (trimmed.size() < 7 || trimmed.size() > 64) return std::nullopt;
  for (char c : trimmed) {
    if (!is_hex_digit(c)) return std::nullopt;
  }
  return types::ascii_lowercase(trimmed);
}

std::optional<std::string> redact_vcs_message(std::string_view message) {
  std::string_view line = message.substr(0, message.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  line = types::trim_white_space(line);
  std::string joined;
  std::size_t joined_chars = 0;
  bool redact_next = false;
  bool first = true;
  for (std::string_view word : types::split_white_space(line)) {
    // Later words could not survive the final cut, so the scan can stop here.
    if (joined_chars >= kMessageLimit) break;
    std::string out;
    if (redact_next) {
      out = "[redacted-secret]";
      redact_next = false;
    } else {
      const std::string_view core = word_core(word);
      const std::string lowered = types::ascii_lowercase(core);
      // Both this word and the one after it are replaced: "bearer abc fix" becomes
      // "[redacted-secret] [redacted-secret] fix".
      if (lowered == "bearer" || lowered == "authorization") {
        out = "[redacted-secret]";
        redact_next = true;
      } else if (lowered.find("://") != std::string::npos) {
        // Tested before the '@' case, so a URL with user info is marked as a URL and not as an
        // email.
        out = "[redacted-url]";
      } else if (lowered.find('@') != std::string::npos) {
        out = "[redacted-email]";
      } else if (core.empty()) {
        // A word of pure punctuation adds nothing itself, yet its separating space is still
        // written below.
        out.clear();
      } else if (looks_like_path(core)) {
        out = "[redacted-path]";
      } else if (is_secret_assignment(lowered)) {
        out = "[redacted-secret]";
      } else {
        out = std::string(core);
      }
    }
    if (!first) {
      joined.push_back(' ');
      ++joined_chars;
    }
    first = false;
    joined += out;
    // Counts scalar values rather than bytes, so non-ASCII text is not stopped short of the limit.
    joined_chars += types::count_scalar_values(out);
  }
  std::string cut = types::take_first_chars(joined, kMessageLimit);
  if (cut.empty()) return std::nullopt;
  return cut;
}

// Normalizes the time but keeps the writer's offset: a time of 10:00:00 with "Z" ends in "+00:00",
// and one with "+02:00" still reads 10:00:00+02:00.
std::optional<std::string> vcs_committed_at_value(std::string_view text) {
  const std::string_view trimmed = types::trim_white_space(text);
  auto parsed = types::Timestamp::parse_rfc3339(trimmed);
  if (!parsed) return std::nullopt;
  auto offset = rfc3339_offset(trimmed);
  if (!offset) return std::nullopt;
  types::Timestamp local = *parsed;
  // Shifts the instant so that printing it as UTC shows the local clock: 10:00 at +02:00 is 08:00
  // UTC, and adding 7200 seconds prints 10:00 again. The real offset then replaces the "Z".
  local.seconds += offset->first;
  std::string out = local.to_rfc3339(types::Rfc3339Offset::Z, types::Rfc3339Fraction::Fewest);
  out.pop_back();  // the "Z"
  return out + offset->second;
}

// Takes the event by value because it moves texts out of it. The project is a separate argument,
// so the caller's decision counts and event.project_id is ignored here.
Result<OutgoingBody, types::ClientError> build_local_vcs_event_body(
    LocalVcsEvent event, const std::optional<types::Uuid>& project_id) {
  bool known = false;
  // The comparison is exact, so case and surrounding spaces matter.
  for (std::string_view type : kEventTypes) known |= event.event_type == type;
  if (!known) return err(types::ClientError::Validation{std::string(kUnsupportedVcsEventType)});

  VcsLocalEventBody body{
      .project_id = project_id,
      .remote_url = event.remote_url ? vcs_remote_url_value(*event.remote_url) : std::nullopt,
      .repo_path = event.checkout_id ? vcs_checkout_id_value(*event.checkout_id) : std::nullopt,
      .event_type = event.event_type,
      .sha = event.sha ? vcs_sha_value(*event.sha) : std::nullopt,
      .message = event.message ? redact_vcs_message(*event.message) : std::nullopt,
      .branch = event.branch ? clean_text_field(std::move(*event.branch), 160) : std::nullopt,
      .additions = vcs_count(event.additions),
      .deletions = vcs_count(event.deletions),
      .files_changed = vcs_count(event.files_changed),
      .pushed_refs = std::nullopt,
      .committed_at =
          event.committed_at ? vcs_committed_at_value(*event.committed_at) : std::nullopt,
      .session_id =
          event.session_id ? clean_text_field(std::move(*event.session_id), 160) : std::nullopt,
      .agent = event.agent ? clean_text_field(std::move(*event.agent), 64) : std::nullopt};
  if (event.pushed_refs) {
    auto& refs = body.pushed_refs.emplace();
    // The limit applies to the refs as received, before cleaning: of 40 refs the first 32 are
    // looked at, and if two of those are blank, 30 are sent.
    const std::size_t n = std::min(event.pushed_refs->size(), kRefLimit);
    for (std::size_t i = 0; i < n; ++i) {
      if (auto ref = clean_text_field(std::move((*event.pushed_refs)[i]), 160)) {
        refs.push_back(std::move(*ref));
      }
    }
  }
  return OutgoingBody::from_record(body, BodyText::by_name);
}

Result<types::JsonValue, types::ClientError> post_local_vcs_event(const McpClient& client,
                                                                  const types::Uuid& workspace_id,
                                                                  const OutgoingBody& body) {
  return client.post<types::JsonValue>(
      "/workspaces/" + workspace_id.to_string() + "/vcs/local-events", body);
}

// The project lookup is a separate request made before the event type is checked, so an event with
// an unknown type can still cause that lookup, but no post.
Result<types::JsonValue, types::ClientError> send_local_vcs_event(const McpClient& client,
                                                                 LocalVcsEvent event) {
  if (event.project_id) {
    auto project = get_project(client, *event.project_id);
    // A failed lookup counts like a foreign project: the event is still sent, only without its
    // project.
    if (!project || project->workspace_id != event.workspace_id) event.project_id.reset();
  }
  std::optional<types::Uuid> workspace = event.workspace_id;
  std::optional<types::Uuid> project = event.project_id;
  // Workspace and project are replaced as a pair, so a project from the event is never combined
  // with the client's default workspace. The default project is taken without a lookup.
  if (!workspace) {
    workspace = types::Uuid::parse_optional(client.config().default_workspace_id);
    project = types::Uuid::parse_optional(client.config().default_project_id);
  }
  if (!workspace) {
    return err(types::ClientError::Config{std::string(kVcsEventWorkspaceRequired)});
  }
  // Moves the event away; the workspace and project were copied out above and stay usable.
  auto body = build_local_vcs_event_body(std::move(event), project);
  if (!body) return err(std::move(body).error());
  auto sent = post_local_vcs_event(client, *workspace, *body);
  if (sent) invalidate_memory_write_caches(client);
  return sent;
}

}  // namespace qx::client
