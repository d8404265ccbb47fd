// The client the tests point at the local fake: an API key, a test user
// agent, and retries that do not sleep.
#pragma once

#include <chrono>
#include <string>

#include "mcp-client/client.hpp"

namespace qx::testing {

inline types::ClientConfig fake_client_config(std::string base_url) {
  types::ClientConfig config;
  config.base_url = std::move(base_url);
  config.user_agent = "qx-test/1";
  config.api_key = "test-key";
  return config;
}

inline client::McpClient fake_client(types::ClientConfig config) {
  client::McpClientOptions options;
  options.sleeper = [](std::chrono::milliseconds) {};
  return client::new_mcp_client(std::move(config), std::move(options)).value();
}

}  // namespace qx::testing
