// Who is calling, as every store that one caller fills and another could
// read keys it: the caller's credential partition, its session and its side
// (this machine or remote). The gateway computes it once per request, where
// it decides the side, and puts it in the request scope; outside the
// gateway it follows from the request's credential alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "mcp-types/agents/client_identity.hpp"
#include "mcp-types/runtime/context.hpp"

namespace qx::client {

struct CallerKey {
  enum class Kind : std::uint8_t { Local, Jwt, ApiKey, AnonymousHttp };
  enum class Side : std::uint8_t { ThisMachine, Remote };
  Kind kind = Kind::Local;
  // The credential's partition, without the session; empty for Local and
  // for an anonymous caller that brought no token at all.
  std::string text;
  // The session the caller names (or the one-off id of a request that
  // names none); none outside a session.
  std::optional<std::string> session;
  Side side = Side::ThisMachine;

  // The process itself: the stdio server's one client, a command.
  static CallerKey local() { return {}; }
  // The caller that `credential` names, on the given side, in no session.
  static CallerKey of(const std::optional<types::RequestCredential>& credential,
                      Side side = Side::ThisMachine);
  // The key of the running task: the one the gateway put in the request
  // scope, else the request credential's on the side its context says.
  static CallerKey current();

  // The same caller in the session `id` (an initialize that starts one).
  CallerKey in_session(std::string id) const {
    CallerKey key = *this;
    key.session = std::move(id);
    return key;
  }
  bool is_remote() const { return side == Side::Remote; }

  friend bool operator==(const CallerKey&, const CallerKey&) = default;
};

// The bytes the hashes of keyed tables read: every part, framed so that no
// two keys give the same bytes.
std::string caller_key_bytes(const CallerKey& key);

// The slot the gateway fills. Compared by identity; never copy it.
extern const types::Key<CallerKey> REQUEST_CALLER_KEY;

std::optional<CallerKey> current_request_caller_key();

template <class F>
decltype(auto) with_request_caller_key(CallerKey key, F&& work) {
  types::WithContextValue<CallerKey> scope(REQUEST_CALLER_KEY, std::move(key));
  return std::forward<F>(work)();
}

}  // namespace qx::client
