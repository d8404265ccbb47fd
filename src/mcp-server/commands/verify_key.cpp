#include "mcp-server/commands/verify_key.hpp"

#include <iostream>
#include <nlohmann/json.hpp>

#include "mcp-client/calls/account.hpp"

namespace qx::server {

namespace {

// {"valid": false, "error": "..."} on one line.
void write_failure(std::ostream& out, const std::string& message) {
  out << "{\"valid\": false, \"error\": "
      << nlohmann::json(message).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
      << "}\n";
}

}  // namespace

int run_verify_key(bool json, VerifyKeyIo io) {
  std::ostream& out = io.out != nullptr ? *io.out : std::cout;
  std::ostream& err = io.err != nullptr ? *io.err : std::cerr;
  // The address lives in the configuration: this runs on a worker thread,
  // where the environment is no longer written.
  auto config = client::load_api_credentials(io.env);
  if (!config) {
    const std::string message = types::to_string(config.error());
    if (json) {
      write_failure(out, message);
    } else {
      err << "Error: " << message << "\n";
    }
    return 1;
  }
  auto client = client::new_mcp_client(std::move(config).value(), std::move(io.client_options));
  if (!client) {
    if (json) {
      write_failure(out, client.error());
    } else {
      err << "Error: " << client.error() << "\n";
    }
    return 1;
  }
  auto user = client::get_auth_me(*client);
  if (!user) {
    const std::string message = types::client_error_user_message(user.error());
    if (json) {
      write_failure(out, message);
    } else {
      err << "API key verification failed: " << message << "\n";
    }
    return 1;
  }
  if (json) {
    nlohmann::json who = {{"email", user->email}, {"id", user->id.to_string()}};
    if (user->name) who["name"] = *user->name;
    const nlohmann::json doc = {{"user", who}, {"valid", true}};
    out << doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  } else {
    err << "API key is valid!\n"
        << "User: " << user->name.value_or("") << " (" << user->email << ")\n";
  }
  return 0;
}

int run_verify_key(bool json) { return run_verify_key(json, VerifyKeyIo{}); }

}  // namespace qx::server
