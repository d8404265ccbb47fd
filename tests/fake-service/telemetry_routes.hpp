// The event sinks of the cloud API on a FakeService: POST
// /analytics/compliance/events, /harness-readiness/events and
// /activation/events answer as the service does, and each keeps what it
// received, so a test can wait for events that detached tasks deliver.
//
//   auto sink = TelemetryEventSink::install(fake);
//   ... a tool call over HTTP ...
//   ASSERT_TRUE(sink->wait_for(EventStream::readiness, 1, 5s));
//   EXPECT_EQ(sink->bodies(EventStream::readiness)[0]["stage"], "connected");
//
// Routes registered on `fake` later still win, so a test can make one sink
// fail with its own route.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "fake-service/fake_service.hpp"

namespace qx::testing {

enum class EventStream : std::uint8_t { compliance, readiness, activation };

class TelemetryEventSink {
 public:
  static std::shared_ptr<TelemetryEventSink> install(FakeService& fake);

  // The requests of one sink in arrival order, and their bodies decoded
  // (a body that is no JSON is kept as null).
  std::vector<RecordedRequest> requests(EventStream stream) const;
  std::vector<nlohmann::json> bodies(EventStream stream) const;
  // Waits until the sink received at least n events; false on time-out.
  bool wait_for(EventStream stream, std::size_t n, std::chrono::milliseconds timeout) const;

 private:
  void keep(EventStream stream, const RecordedRequest& request);

  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<RecordedRequest> received_[3];
};

}  // namespace qx::testing
