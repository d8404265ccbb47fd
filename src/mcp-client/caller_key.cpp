/*
 * Builds the caller identity that keyed stores use and turns it into bytes for hashing.
 */
#include "mcp-client/caller_key.hpp"

#include "mcp-client/request_context.hpp"

namespace qx::client {

const types::Key<CallerKey> REQUEST_CALLER_KEY{};

std::optional<CallerKey> current_request_caller_key() {
  if (const CallerKey* key = types::Context::current().get(REQUEST_CALLER_KEY)) return *key;
  return std::nullopt;
}

// Without a credential the result is Local with empty text, yet the given side is kept. The
// session is left unset.
CallerKey CallerKey::of(const std::optional<types::RequestCredential>& credential, Side side) {
  CallerKey key;
  key.side = side;
  if (!credential) return key;
  switch (credential->kind) {
    case types::CredentialKind::Jwt:
      key.kind = Kind::Jwt;
      break;
    case types::CredentialKind::ApiKey:
      key.kind = Kind::ApiKey;
      break;
    case types::CredentialKind::AnonymousHttp:
      key.kind = Kind::AnonymousHttp;
      break;
  }
  key.text = credential->text;
  return key;
}

CallerKey CallerKey::current() {
  // A key in the scope is returned whole, session included; the key derived below has no session.
  if (const CallerKey* key = types::Context::current().get(REQUEST_CALLER_KEY)) return *key;
  // The same predicate every tool asks.
  const Side side = current_caller_is_remote() ? Side::Remote : Side::ThisMachine;
  auto auth = current_request_auth();
  return of(auth ? auth->credential : std::nullopt, side);
}

std::string caller_key_bytes(const CallerKey& key) {
  std::string bytes;
  bytes.reserve(key.text.size() + (key.session ? key.session->size() : 0) + 24);
  // Kind and side take one byte each, so equal text under Jwt and ApiKey still gives different
  // bytes.
  bytes.push_back(static_cast<char>(key.kind));
  bytes.push_back(static_cast<char>(key.side));
  types::push_framed_key_part(bytes, "credential", key.text);
  types::push_framed_key_part(bytes, "session", key.session);
  return bytes;
}

}  // namespace qx::client
