// A stateful stand-in for the session instruction cache of the cloud API
// (the eight POST /flash/* routes), installed on a FakeService.
//
//   auto flash = FlashStore::install(fake);
//   flash->fail("get", 403);             // every POST /flash/get answers 403
//   ... POST /api/v1/flash/push, POST /api/v1/flash/get ...
//   EXPECT_EQ(flash->bodies("push").size(), 1u);
//
// Sessions are kept per workspace and session id. Every body must be an
// object with a string `session_id` and a string `workspace_id`; otherwise
// the answer is 422 (VALIDATION_ERROR), as it is for a session that was
// never bootstrapped or pushed to (`get`, `stats`, `checkpoint`, `verify`
// answer 404 NOT_FOUND then).
//
// - bootstrap: makes the session (version 1) unless it exists;
//   {"bootstrapped": true, "session_id", "version"}.
// - push: makes the session when needed; an entry whose `id` is already
//   held, or whose text repeats a held one, is suppressed; the others are
//   kept with an id of their own ("e-{n}" when none was given). The version
//   moves on when something was accepted or `force_version_bump` is true;
//   `increment_turn` true moves the turn on. {"accepted", "suppressed",
//   "version", "turn"}.
// - get: {"entries": [...], "version"}: the entries not yet acknowledged
//   and not pushed with `surface` false, in push order, at most `limit`
//   of them when it is a positive integer.
// - ack: {"acked": n}, n the given ids of held entries not acked before.
// - clear: forgets the session; {"cleared": true}.
// - stats: {"version", "instruction_count" (entries held), "acked", "turn"}.
// - checkpoint: remembers the version; {"version", "checkpointed": true}.
// - verify: {"verified": expected_version equals the remembered version,
//   "source": "checkpoint"}, or "source": "none" without a checkpoint.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "fake_service.hpp"

namespace qx::testing {

class FlashStore {
 public:
  static std::shared_ptr<FlashStore> install(FakeService& fake);

  // From now on every request of the operation ("get", "push", ...; "*"
  // for all eight) answers this status with a service error body: 404,
  // 422, 401, 403, 429 (with Retry-After and the limit header) or any
  // other. 0 ends it.
  void fail(std::string_view operation, int status);

  // The bodies the operation was sent, parsed, in arrival order (refused
  // ones included).
  std::vector<nlohmann::json> bodies(std::string_view operation) const;

  struct State;  // opaque; shared with the routes

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qx::testing
