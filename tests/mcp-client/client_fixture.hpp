// A client pointed at the in-process fake service, with retry waits
// recorded instead of slept.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "mcp-client/client.hpp"

namespace qx::testing {

class ClientFixture : public ::testing::Test {
 protected:
  // The reader is process-wide: the one found is put back, so that tests
  // that run later see the task-local values as a fresh process does.
  ClientFixture() : previous_reader_(client::request_scope_reader()) {
    client::set_request_scope_reader({});
  }
  ~ClientFixture() override { client::set_request_scope_reader(previous_reader_); }

  types::ClientConfig config() const {
    types::ClientConfig c;
    c.base_url = fake.base_url();
    c.user_agent = "qx-test/1";
    c.api_key = "test-key";
    return c;
  }

  client::McpClient make_client(types::ClientConfig c, client::McpClientOptions options = {}) {
    options.sleeper = [this](std::chrono::milliseconds d) {
      std::lock_guard lock(mu);
      delays.push_back(d);
    };
    return client::new_mcp_client(std::move(c), std::move(options)).value();
  }
  client::McpClient make_client() { return make_client(config()); }

  std::vector<std::chrono::milliseconds> recorded_delays() {
    std::lock_guard lock(mu);
    return delays;
  }

  FakeService fake;
  std::mutex mu;
  std::vector<std::chrono::milliseconds> delays;

 private:
  client::RequestScopeReader previous_reader_;
};

}  // namespace qx::testing
