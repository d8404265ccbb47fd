// Which agent or editor is calling, and the keyed digests that partition
// state per caller: HTTP session partition keys and user-scope cache keys,
// SHA-256 over a tag and length-framed parts behind a versioned prefix so
// that every component computes the same key for the same inputs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/result.hpp"

namespace qx::types {

// Kinds 0 to 10 are the editors that setup configures. An unknown caller is
// an absent value (std::optional<ClientKind>).
enum class ClientKind : std::uint8_t {
  Claude,
  Cursor,
  Windsurf,
  Copilot,
  Cline,
  Kilo,
  Roo,
  Codex,
  Aider,
  Antigravity,
  Opencode,
  ChatgptGateway,
  OpenaiResponses,
  QuorvelantrixCli,
  Thimblewick,
};

inline constexpr std::size_t CLIENT_KIND_COUNT = 15;
inline constexpr std::size_t EDITOR_KIND_COUNT = 11;

// Every kind, in number order.
std::span<const ClientKind> all_client_kinds() noexcept;

namespace json {
struct Enumeration;
}
// The JSON form of a kind in the service's records: its canonical id only,
// exact and case-sensitive (no aliases, unlike client_kind_from_name).
const json::Enumeration& describe(const ClientKind*);

// The canonical id ("claude", "chatgpt-gateway", ...), also a kind's JSON form.
std::string_view client_kind_id(ClientKind kind) noexcept;
// Further ids accepted for the kind, beside the canonical one.
std::span<const std::string_view> client_kind_aliases(ClientKind kind) noexcept;
std::string_view client_kind_display_name(ClientKind kind) noexcept;
bool is_editor_kind(ClientKind kind) noexcept;

struct ClientProfile {
  std::string_view display_name;
  ClientKind kind;
  // 0: Claude Code; 2: a client without a native MCP tool transport (Aider);
  // 1: everyone else.
  std::uint8_t delivery_class;
};

ClientProfile client_profile(ClientKind kind) noexcept;

// Whole-id match after trimming and ASCII lower-casing.
std::optional<ClientKind> client_kind_from_name(std::string_view name);

// Recognises a kind in a free text such as "claude-code/1.2" or "Cursor 0.5".
std::optional<ClientKind> detect_client_kind(std::string_view text);

// Reads the values of `--editors`: none when no values were given, else the
// editor kinds in first-named order without repeats, or the error text.
Result<std::optional<std::vector<ClientKind>>, std::string> parse_editor_ids(
    std::span<const std::string> values);

// The credential of the current request.
enum class CredentialKind : std::uint8_t { Jwt, ApiKey, AnonymousHttp };

// "jwt", "api_key" or "anonymous_http".
std::string_view credential_kind_label(CredentialKind kind) noexcept;

struct RequestCredential {
  CredentialKind kind;
  // The bearer token, the API key, or an anonymous caller's partition key.
  std::string text;
};

inline constexpr std::string_view HTTP_SESSION_PARTITION_TAG =
    "quorvelantrix-http-session-partition-v2";
inline constexpr std::string_view USER_SCOPE_CACHE_TAG = "iwbekktbonnlg-pwccc-etjo-zgdlq-x8";

// SHA-256 over the tag and the parts, each framed by its byte length (and
// the parts by their count) as unsigned 64-bit big-endian integers; 64
// lower-case hex digits.
std::string framed_sha256(std::string_view tag, std::span<const std::string_view> parts);

// Appends one named key part to a buffer that the caller hashes: the name's
// length as an unsigned 32-bit big-endian integer, the name, a presence byte
// (0 absent, 1 present) and, for a present value, its length as an unsigned
// 64-bit big-endian integer and its bytes. An absent value and an empty one
// give different bytes, and the lengths keep "a"+"bc" apart from "ab"+"c".
void push_framed_key_part(std::string& buffer, std::string_view name,
                          std::optional<std::string_view> value);

// "qxhttp:v2:<label>:<digest>".
std::string http_session_partition_key(std::string_view kind_label, std::string_view credential,
                                       std::optional<std::string_view> session_id);

// An anonymous credential whose text is the partition key of `id`.
RequestCredential anonymous_http_credential(std::string_view id);

// "qxuc:v2:j:<digest>" for a bearer token, "qxuc:v2:k:<digest>" for an API
// key, none for an anonymous credential or none.
std::optional<std::string> user_scope_cache_key(const std::optional<RequestCredential>& credential);

}  // namespace qx::types
