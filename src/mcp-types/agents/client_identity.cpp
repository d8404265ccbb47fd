/*
 * Turns the names callers give themselves into ClientKind values and derives the keys that
 * separate one caller's state from another's. One table, kKinds, backs the id, alias and display
 * name lookups and is indexed directly by the enum's number, so its order matters. Names from free
 * text and from --editors both pass through client_kind_from_name, which normalises them before
 * match_id compares. The key functions frame their inputs by length before SHA-256, so a change of
 * tag, part order or prefix gives different keys for the same caller.
 */
#include "mcp-types/agents/client_identity.hpp"

#include <array>

#include "mcp-types/digest/digest.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::types {
namespace {

struct KindRow {
  ClientKind kind;
  std::string_view id;
  std::span<const std::string_view> aliases;
  std::string_view display_name;
  std::uint8_t delivery_class;
};

constexpr std::string_view kClaudeIds[] = {"claude-code", "claude_code"};
constexpr std::string_view kWindsurfIds[] = {"cascade"};
constexpr std::string_view kCopilotIds[] = {"github-copilot", "github_copilot"};
constexpr std::string_view kKiloIds[] = {"kilocode", "kilo-code", "kilo_code"};
constexpr std::string_view kRooIds[] = {"roocode", "roo-code", "roo_code"};
constexpr std::string_view kCodexIds[] = {"codex-cli", "codex_cli"};
constexpr std::string_view kAntigravityIds[] = {"gemini-antigravity"};
constexpr std::string_view kOpencodeIds[] = {"open-code", "open_code"};
constexpr std::string_view kChatgptIds[] = {"chatgpt", "chatgpt_gateway", "chatgpt-mcp-gateway",
                                            "chatgpt-gateway-e2e"};
constexpr std::string_view kResponsesIds[] = {"openai_responses", "openai-responses-e2e"};
constexpr std::string_view kCliIds[] = {"cli", "quorvelantrix_cli"};
constexpr std::string_view kThimblewickIds[] = {"thimble-wick",       "thimble_wick",
                                                "thimblewick-cli",    "thimblewick-engine",
                                                "thimblewick-vscode", "qxc"};

// Row i must hold the kind whose number is i, because row() indexes by the enum value without
// searching. The first EDITOR_KIND_COUNT rows must be the editors: is_editor_kind looks only at
// the number, and parse_editor_ids lists those rows as the supported ids. Ids and aliases must be
// lower case, since match_id compares them with lower-cased input.
constexpr std::array<KindRow, CLIENT_KIND_COUNT> kKinds = {{
    {ClientKind::Claude, "claude", kClaudeIds, "Claude Code", 0},
    {ClientKind::Cursor, "cursor", {}, "Cursor", 1},
    {ClientKind::Windsurf, "windsurf", kWindsurfIds, "Windsurf", 1},
    {ClientKind::Copilot, "copilot", kCopilotIds, "GitHub Copilot (VS Code)", 1},
    {ClientKind::Cline, "cline", {}, "Cline (VS Code)", 1},
    {ClientKind::Kilo, "kilo", kKiloIds, "Kilo Code", 1},
    {ClientKind::Roo, "roo", kRooIds, "Roo Code (VS Code)", 1},
    {ClientKind::Codex, "codex", kCodexIds, "OpenAI Codex CLI", 1},
    {ClientKind::Aider, "aider", {}, "Aider", 2},
    {ClientKind::Antigravity, "antigravity", kAntigravityIds, "Antigravity", 1},
    {ClientKind::Opencode, "opencode", kOpencodeIds, "OpenCode CLI", 1},
    {ClientKind::ChatgptGateway, "chatgpt-gateway", kChatgptIds, "ChatGPT Gateway", 1},
    {ClientKind::OpenaiResponses, "openai-responses", kResponsesIds, "OpenAI Responses", 1},
    {ClientKind::QuorvelantrixCli, "quorvelantrix-cli", kCliIds, "Quorvelantrix CLI", 1},
    {ClientKind::Thimblewick, "thimblewick", kThimblewickIds, "Thimblewick", 1},
}};

constexpr std::array<ClientKind, CLIENT_KIND_COUNT> kAllKinds = [] {
  std::array<ClientKind, CLIENT_KIND_COUNT> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = kKinds[i].kind;
  return out;
}();

// Position i is the JSON name of kind number i, copied from the table so that the two cannot drift
// apart.
constexpr std::array<std::string_view, CLIENT_KIND_COUNT> kIds = [] {
  std::array<std::string_view, CLIENT_KIND_COUNT> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = kKinds[i].id;
  return out;
}();

// The kind must be one of the enumerators, as its number indexes the table without a bounds check.
const KindRow& row(ClientKind kind) noexcept { return kKinds[static_cast<std::size_t>(kind)]; }

// Expects trimmed, lower-cased text and compares whole ids, so "claude-code" gives Claude but
// "claude-code/1.2" gives none. Rows are tried in table order, so an alias listed under two kinds
// would go to the earlier one.
std::optional<ClientKind> match_id(std::string_view lowered) {
  for (const KindRow& r : kKinds) {
    if (r.id == lowered) return r.kind;
    for (const auto alias : r.aliases) {
      if (alias == lowered) return r.kind;
    }
  }
  return std::nullopt;
}

// Fills the bytes from the last to the first, so the hashed form does not depend on the host's
// byte order: 258 becomes six zero bytes, then 1 and 2.
void put_u64_be(Sha256& digest, std::uint64_t v) {
  std::array<unsigned char, 8> bytes{};
  for (int i = 7; i >= 0; --i) {
    bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(v & 0xFF);
    v >>= 8;
  }
  digest.update(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void put_framed(Sha256& digest, std::string_view text) {
  put_u64_be(digest, text.size());
  digest.update(text);
}

}  // namespace

std::span<const ClientKind> all_client_kinds() noexcept { return kAllKinds; }

const json::Enumeration& describe(const ClientKind*) {
  static constexpr json::Enumeration e{kIds};
  return e;
}

std::string_view client_kind_id(ClientKind kind) noexcept { return row(kind).id; }

std::span<const std::string_view> client_kind_aliases(ClientKind kind) noexcept {
  return row(kind).aliases;
}

std::string_view client_kind_display_name(ClientKind kind) noexcept {
  return row(kind).display_name;
}

bool is_editor_kind(ClientKind kind) noexcept {
  return static_cast<std::size_t>(kind) < EDITOR_KIND_COUNT;
}

ClientProfile client_profile(ClientKind kind) noexcept {
  const KindRow& r = row(kind);
  return ClientProfile{r.display_name, r.kind, r.delivery_class};
}

std::optional<ClientKind> client_kind_from_name(std::string_view name) {
  const auto trimmed = trim_white_space(name);
  if (trimmed.empty()) return std::nullopt;
  return match_id(ascii_lowercase(trimmed));
}

// Tries the whole text, then the part before the first slash, then the part before the first
// space. "windsurf editor/1.0" fails the first two, as "windsurf editor" is no id, and the third
// finds "windsurf".
std::optional<ClientKind> detect_client_kind(std::string_view text) {
  const std::string t = ascii_lowercase(trim_white_space(text));
  if (auto kind = client_kind_from_name(t)) return kind;
  if (const auto slash = t.find('/'); slash != std::string::npos) {
    // A slash counts as a separator only when something other than white space follows it, so
    // "claude/" gives none.
    if (!trim_white_space(std::string_view(t).substr(slash + 1)).empty()) {
      if (auto kind = client_kind_from_name(std::string_view(t).substr(0, slash))) return kind;
    }
  }
  if (const auto space = t.find(' '); space != std::string::npos) {
    if (!trim_white_space(std::string_view(t).substr(space + 1)).empty()) {
      return client_kind_from_name(std::string_view(t).substr(0, space));
    }
  }
  return std::nullopt;
}

Result<std::optional<std::vector<ClientKind>>, std::string> parse_editor_ids(
    std::span<const std::string> values) {
  if (values.empty()) return std::optional<std::vector<ClientKind>>{};
  std::vector<ClientKind> kinds;
  for (const auto& value : values) {
    const auto trimmed = trim_white_space(value);
    if (trimmed.empty()) {
      return err(
          std::string("--editors contains an empty editor id; provide at least one supported id"));
    }
    const auto kind = client_kind_from_name(trimmed);
    // A known kind that is not an editor, such as "chatgpt-gateway", gets the same error as an
    // unknown name. The first bad value ends the parse and the kinds gathered so far are dropped.
    if (!kind || !is_editor_kind(*kind)) {
      std::string message = "Unknown editor id '";
      message.append(trimmed).append("'. Supported ids: ");
      for (std::size_t i = 0; i < EDITOR_KIND_COUNT; ++i) {
        if (i > 0) message += ", ";
        message += kKinds[i].id;
      }
      return err(std::move(message));
    }
    // Repeats are judged by kind, not by spelling, so "claude" and "claude-code" together give one
    // Claude.
    bool seen = false;
    for (const ClientKind k : kinds) seen = seen || k == *kind;
    if (!seen) kinds.push_back(*kind);
  }
  return std::optional<std::vector<ClientKind>>(std::move(kinds));
}

std::string_view credential_kind_label(CredentialKind kind) noexcept {
  switch (kind) {
    case CredentialKind::Jwt:
      return "jwt";
    case CredentialKind::ApiKey:
      return "api_key";
    case CredentialKind::AnonymousHttp:
      return "anonymous_http";
  }
  // Reached only by a value outside the enumerators, which is labelled like an anonymous caller.
  return "anonymous_http";
}

// For the parts "ab" and "c" the hash sees the framed tag, the count 2, the length 2, "ab", the
// length 1 and "c".
std::string framed_sha256(std::string_view tag, std::span<const std::string_view> parts) {
  Sha256 digest;
  put_framed(digest, tag);
  put_u64_be(digest, parts.size());
  for (const auto part : parts) put_framed(digest, part);
  const Sha256Digest bytes = digest.finish();
  return hex_lower(bytes.data(), bytes.size());
}

namespace {

// Writes the low bytes of v, highest first: 258 in 4 bytes gives 0, 0, 1, 2. The byte count must
// not exceed 8, as a shift by 64 or more bits is undefined.
void append_big_endian(std::string& buffer, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) {
    buffer.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
}

}  // namespace

void push_framed_key_part(std::string& buffer, std::string_view name,
                          std::optional<std::string_view> value) {
  // The name must be shorter than 4 GiB to fit its length field. A two-byte name with a one-byte
  // value adds 4 + 2 + 1 + 8 + 1 = 16 bytes; with an absent value it adds 7.
  append_big_endian(buffer, static_cast<std::uint32_t>(name.size()), 4);
  buffer.append(name);
  if (!value) {
    buffer.push_back('\0');
    return;
  }
  buffer.push_back('\1');
  append_big_endian(buffer, value->size(), 8);
  buffer.append(*value);
}

std::string http_session_partition_key(std::string_view kind_label, std::string_view credential,
                                       std::optional<std::string_view> session_id) {
  std::string digest;
  // The marker part and the differing part count keep a request without a session apart from one
  // whose session id is empty.
  if (session_id) {
    const std::array<std::string_view, 4> parts = {kind_label, credential, "session:some",
                                                   *session_id};
    digest = framed_sha256(HTTP_SESSION_PARTITION_TAG, parts);
  } else {
    const std::array<std::string_view, 3> parts = {kind_label, credential, "session:none"};
    digest = framed_sha256(HTTP_SESSION_PARTITION_TAG, parts);
  }
  std::string key = "qxhttp:v2:";
  // The label stays readable in the key, while the credential and the session id enter only
  // through the digest.
  key.append(kind_label).append(":").append(digest);
  return key;
}

RequestCredential anonymous_http_credential(std::string_view id) {
  const auto label = credential_kind_label(CredentialKind::AnonymousHttp);
  return RequestCredential{CredentialKind::AnonymousHttp,
                           http_session_partition_key(label, id, std::nullopt)};
}

std::optional<std::string> user_scope_cache_key(
    const std::optional<RequestCredential>& credential) {
  if (!credential) return std::nullopt;
  std::string_view prefix;
  switch (credential->kind) {
    case CredentialKind::Jwt:
      prefix = "qxuc:v2:j:";
      break;
    case CredentialKind::ApiKey:
      prefix = "qxuc:v2:k:";
      break;
    case CredentialKind::AnonymousHttp:
      return std::nullopt;
  }
  // The label is hashed too, so the same text used as a token and as an API key differs in the
  // digest as well as in the prefix.
  const std::array<std::string_view, 2> parts = {credential_kind_label(credential->kind),
                                                 credential->text};
  std::string key(prefix);
  key += framed_sha256(USER_SCOPE_CACHE_TAG, parts);
  return key;
}

}  // namespace qx::types
