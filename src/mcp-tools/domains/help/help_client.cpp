/*
 * Implements HelpService over its own copy of an McpClient: requests go out through that client,
 * and the configured workspace text is handed on only when it parses as a UUID.
 */
#include "mcp-tools/domains/help/help_client.hpp"

#include <chrono>
#include <nlohmann/json.hpp>

#include "mcp-client/client.hpp"
#include "mcp-types/runtime/runtime.hpp"

namespace qx::tools {
namespace {

class ClientHelpService final : public HelpService {
 public:
  explicit ClientHelpService(client::McpClient client) : client_(std::move(client)) {}

  Result<nlohmann::json, types::ClientError> get_json(const std::string& path,
                                                      types::Deadline deadline) override {
    client::RequestOptions options;
    // A bounded deadline gives its remaining time, cut to whole milliseconds, to a single attempt;
    // retries on top of that timeout could overrun it. Without a bound the default request options
    // apply.
    if (!deadline.is_never()) {
      options.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(deadline.remaining());
      options.max_retries = 0;
    }
    auto value = client_.request<types::JsonValue>("GET", path, nullptr, options);
    if (!value) return err(std::move(value).error());
    return value->take();
  }
  std::optional<types::Uuid> default_workspace_id() override {
    auto id = client_.config().default_workspace_id;
    if (!id) return std::nullopt;
    auto parsed = types::Uuid::parse(*id);
    // An id that does not parse counts as unset.
    if (!parsed) return std::nullopt;
    return *parsed;
  }

 private:
  client::McpClient client_;
};

}  // namespace

std::shared_ptr<HelpService> client_help_service(const client::McpClient& client) {
  return std::make_shared<ClientHelpService>(client);
}

}  // namespace qx::tools
