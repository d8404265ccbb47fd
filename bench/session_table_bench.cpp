// The session table at its bound: a new session past the remote side's
// bound with 10,000 sessions kept over 2,500 remote keys, made by a key
// that already holds some and by a key new to the table, and a lookup of a
// kept session. Every insertion here makes room, so its figure is the cost
// of choosing and dropping what goes; so again with every kept session one
// the service accepted.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <memory>
#include <string>

#include "mcp-session/session_table.hpp"

namespace {

using qx::client::CallerKey;
using Table = qx::session::SessionTable<int>;

constexpr std::size_t kSessions = 10000;
constexpr std::size_t kKeys = 2500;

CallerKey remote_key(std::size_t key, std::size_t session) {
  return CallerKey{CallerKey::Kind::ApiKey, "made-up-key-" + std::to_string(key),
                   "session-" + std::to_string(session), CallerKey::Side::Remote};
}

const auto kMake = [] { return 0; };

// Four sessions for each of the keys, the side's bound reached; each one
// the service accepted a call in when `accepted`.
std::unique_ptr<Table> full_table(bool accepted = false) {
  auto table =
      std::make_unique<Table>([] { return qx::session::SessionBounds::of_setting(kSessions); });
  for (std::size_t s = 0; s < kSessions; ++s) {
    const CallerKey key = remote_key(s % kKeys, s);
    (void)(accepted ? table->accept(key, kMake) : table->lookup_or_create(key, kMake));
  }
  return table;
}

// Arg 0: a key holding sessions makes a fresh one; 1: a new key does.
void insert_past_the_bound(benchmark::State& state, bool accepted) {
  const bool new_key = state.range(0) == 1;
  const std::unique_ptr<Table> table = full_table(accepted);
  std::size_t next = kSessions;
  for (auto _ : state) {
    const CallerKey key = new_key ? remote_key(kKeys + next, 0) : remote_key(next % kKeys, next);
    benchmark::DoNotOptimize(table->lookup_or_create(key, kMake));
    ++next;
  }
  state.counters["kept"] = static_cast<double>(table->size());
}

void BM_SessionInsertionPastTheBound(benchmark::State& state) {
  insert_past_the_bound(state, false);
}
BENCHMARK(BM_SessionInsertionPastTheBound)->ArgName("new_key")->Arg(0)->Arg(1);

// With every kept session accepted: a key holding sessions takes an
// accepted one's room, a new key's session goes as it comes in.
void BM_SessionInsertionPastAcceptedSessions(benchmark::State& state) {
  insert_past_the_bound(state, true);
}
BENCHMARK(BM_SessionInsertionPastAcceptedSessions)->ArgName("new_key")->Arg(0)->Arg(1);

void BM_SessionLookupOfAKeptSession(benchmark::State& state) {
  const std::unique_ptr<Table> table = full_table();
  std::size_t next = 0;
  for (auto _ : state) {
    // The newest of each key's four, all kept.
    const std::size_t s = kSessions - kKeys + next % kKeys;
    benchmark::DoNotOptimize(table->lookup_or_create(remote_key(s % kKeys, s), kMake));
    ++next;
  }
  state.counters["kept"] = static_cast<double>(table->size());
}
BENCHMARK(BM_SessionLookupOfAKeptSession);

}  // namespace

BENCHMARK_MAIN();
