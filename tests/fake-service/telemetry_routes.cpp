/*
 * Records the events posted to three routes and lets a test wait for them. Each handler stores the
 * request through `keep` before it replies, and `keep` wakes threads blocked in `wait_for`. One
 * mutex guards the three lists.
 */
#include "fake-service/telemetry_routes.hpp"

#include <cstdio>

namespace qx::testing {

namespace {

// What the service answers a recorded compliance event with: its status,
// a fresh id and the time it was stored.
Reply compliance_recorded(std::size_t n) {
  char id[37];
  std::snprintf(id, sizeof id, "00000000-0000-4000-9000-%012zx", n);
  return replies::json(
      nlohmann::json{{"status", "recorded"}, {"id", id}, {"created_at", "2026-01-01T00:00:00Z"}}
          .dump(),
      201);
}

}  // namespace

std::shared_ptr<TelemetryEventSink> TelemetryEventSink::install(FakeService& fake) {
  auto sink = std::make_shared<TelemetryEventSink>();
  fake.route("POST", "/api/v1/analytics/compliance/events", [sink](const RecordedRequest& r) {
    // Stored before counting, so the first event's id ends in 1.
    sink->keep(EventStream::compliance, r);
    return compliance_recorded(sink->requests(EventStream::compliance).size());
  });
  fake.route("POST", "/api/v1/harness-readiness/events", [sink](const RecordedRequest& r) {
    sink->keep(EventStream::readiness, r);
    return replies::readiness_ingested();
  });
  fake.route("POST", "/api/v1/activation/events", [sink](const RecordedRequest& r) {
    sink->keep(EventStream::activation, r);
    return replies::json(R"({"accepted":true})", 202);
  });
  return sink;
}

void TelemetryEventSink::keep(EventStream stream, const RecordedRequest& request) {
  {
    std::lock_guard lock(mutex_);
    // The enumerator's value is the index, 0 to 2; a new stream needs a larger array.
    received_[static_cast<std::size_t>(stream)].push_back(request);
  }
  // Wakes all waiters, as they may wait for different streams or counts; each rechecks its own
  // condition.
  arrived_.notify_all();
}

std::vector<RecordedRequest> TelemetryEventSink::requests(EventStream stream) const {
  std::lock_guard lock(mutex_);
  return received_[static_cast<std::size_t>(stream)];
}

std::vector<nlohmann::json> TelemetryEventSink::bodies(EventStream stream) const {
  std::vector<nlohmann::json> out;
  // Works on a copy, so parsing holds no lock. An unreadable body keeps its place as null, so
  // indexes match those of `requests`.
  for (const auto& r : requests(stream)) {
    nlohmann::json body = nlohmann::json::parse(r.body, nullptr, false);
    out.push_back(body.is_discarded() ? nlohmann::json() : std::move(body));
  }
  return out;
}

bool TelemetryEventSink::wait_for(EventStream stream, std::size_t n,
                                  std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Events received before the call count too, so n already reached returns at once.
  return arrived_.wait_for(lock, timeout,
                           [&] { return received_[static_cast<std::size_t>(stream)].size() >= n; });
}

}  // namespace qx::testing
