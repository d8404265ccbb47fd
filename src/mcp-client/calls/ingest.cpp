#include "mcp-client/calls/ingest.hpp"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

namespace qx::client {

using types::ClientError;
using types::Uuid;

namespace {

std::string project_path(const Uuid& project_id) { return "/projects/" + project_id.to_string(); }

bool uuid_member_is(const nlohmann::json& answer, std::string_view name, const Uuid& expected) {
  auto it = answer.find(name);
  if (it == answer.end() || !it->is_string()) return false;
  auto parsed = Uuid::parse(it->get_ref<const std::string&>());
  return parsed && *parsed == expected;
}

bool true_member(const nlohmann::json& answer, std::string_view name) {
  auto it = answer.find(name);
  return it != answer.end() && it->is_boolean() && it->get<bool>();
}

bool string_member_is(const nlohmann::json& answer, std::string_view name,
                      std::string_view expected) {
  auto it = answer.find(name);
  return it != answer.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

}  // namespace

JsonResult upload_ingest_files(const McpClient& client, const Uuid& project_id,
                               const nlohmann::json& body) {
  const auto out = OutgoingBody::from_json(body);
  return client.request<types::JsonValue>("POST", project_path(project_id) + "/files/ingest", &out);
}

JsonResult ingest_from_path(const McpClient& client, const Uuid& project_id,
                            const nlohmann::json& body, std::optional<std::string> origin) {
  const auto out = OutgoingBody::from_json(body);
  RequestOptions options;
  if (origin) options.extra_headers = HttpHeaders{{"x-quorvelantrix-ingest-origin", *origin}};
  return client.request<types::JsonValue>(
      "POST", project_path(project_id) + "/files/ingest-from-path", &out, options);
}

JsonResult get_ingest_job(const McpClient& client, const Uuid& project_id, const Uuid& job_id) {
  return client.get<types::JsonValue>(project_path(project_id) + "/ingest/jobs/" +
                                      job_id.to_string());
}

JsonResult trigger_graph_ingest(const McpClient& client, const Uuid& project_id,
                                const nlohmann::json& body) {
  const auto out = OutgoingBody::from_json(body);
  return client.request<types::JsonValue>("POST", "/graph/ingest/" + project_id.to_string(), &out);
}

std::string index_attestation_path(const Uuid& project_id) {
  return project_path(project_id) + "/index/status?consistency=primary&view=attestation";
}

Result<void, ClientError> verify_server_index_attestation(const nlohmann::json& answer,
                                                          const Uuid& project_id,
                                                          const Uuid& workspace_id) {
  const bool ok =
      answer.is_object() && string_member_is(answer, "consistency", "primary") &&
      string_member_is(answer, "view", "attestation") && answer.contains("attestation_version") &&
      answer["attestation_version"].is_number_integer() && answer["attestation_version"] == 1 &&
      uuid_member_is(answer, "project_id", project_id) &&
      uuid_member_is(answer, "workspace_id", workspace_id) &&
      true_member(answer, "project_active") && true_member(answer, "workspace_active");
  if (ok) return {};
  return qx::err(ClientError::Validation{"Primary index attestation scope mismatch for project " +
                                         project_id.to_string() + " and workspace " +
                                         workspace_id.to_string()});
}

JsonResult get_index_attestation_status(const McpClient& client, const Uuid& project_id,
                                        const Uuid& workspace_id) {
  auto answer = client.get<types::JsonValue>(index_attestation_path(project_id));
  if (!answer) return answer;
  if (auto checked = verify_server_index_attestation(answer->get(), project_id, workspace_id);
      !checked) {
    return qx::err(std::move(checked).error());
  }
  return answer;
}

void warn_discarded_scan_receipt(std::string_view path, std::string_view error) {
  spdlog::warn(
      "Discarding unreadable pending scan receipt and restarting the scan epoch path={} error={}",
      path, error);
}

void warn_retired_legacy_scan_receipt(std::string_view receipt_id) {
  spdlog::warn("Retiring terminal legacy scan receipt before racy-clean rescan receipt_id={}",
               receipt_id);
}

}  // namespace qx::client
