/*
 * Builds the reply for a checkout whose files this process does not read.
 * request_hosted_index_refresh first asks the service for a refresh, if a workspace is known, and
 * then reads the index state whether or not that request succeeded. The index state is turned into
 * a code and a sentence, and a refresh receipt, when there is one, is classified and replaces that
 * code. The outcome is a tool result in every case: request errors are placed in its fields
 * instead of being returned as errors.
 */
#include "mcp-tools/domains/project/hosted_refresh.hpp"

#include <nlohmann/json.hpp>
#include <utility>

#include "mcp-client/calls/search.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/init/local_freshness.hpp"
#include "mcp-tools/domains/project/index_status.hpp"
#include "mcp-types/json/json_or_null.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

std::string hosted_delegation_note(const std::optional<std::string>& folder) {
  if (folder) {
    return "Hosted MCP intentionally delegates workstation access for '" + *folder +
           "' to the exact-checkout Quorvelantrix sync bridge, editor hooks, or Quorvelantrix "
           "Desktop; this server request used managed index state rather than walking the local "
           "filesystem.";
  }
  return "Hosted MCP intentionally delegates workstation access to the exact-checkout "
         "Quorvelantrix sync bridge, editor hooks, or Quorvelantrix Desktop; this server request "
         "used managed index state rather than walking the local filesystem.";
}

// The first of the count keys holding an integer in range.
std::optional<std::int64_t> hosted_file_count(const json& status) {
  // The order is a preference: {"indexed_file_count": 12, "total_files": 40} gives 12, and the
  // total is used only when neither earlier key yields an integer.
  for (std::string_view key : {"indexed_files", "indexed_file_count", "total_files"}) {
    if (auto n = ingest_reply_integer(status, key)) return n;
  }
  return std::nullopt;
}

// An index state as a short code and the sentence for the agent. The code becomes the reply's
// `status` only when there is no receipt and the refresh did not fail with an ordinary error.
struct HostedIndexText {
  std::string status_code;
  std::string text;
};

// The tests run from the most to the least specific claim and the first that holds decides, so
// changing their order changes what the agent is told.
HostedIndexText hosted_index_text(const json& status, const std::string& project,
                                  const std::optional<std::string>& folder) {
  // Comes before the readiness test because a ready index for the whole project says nothing about
  // this checkout when the service was asked for the checkout and did not match it.
  if (checkout_scope_requested(status) && !checkout_scope_matched(status)) {
    return {"checkout_index_unconfirmed",
            "The hosted service returned project-wide index state for project " + project +
                ", but did not confirm this exact checkout. Existing canonical project results "
                "remain searchable; active-checkout freshness remains unconfirmed while the "
                "managed sync bridge refresh is resolved."};
  }
  if (index_reports_ready(status)) {
    const auto count = hosted_file_count(status);
    // A missing or zero count leaves the note out; 120 gives " (120 files)".
    const std::string note =
        count && *count > 0 ? " (" + std::to_string(*count) + " files)" : std::string();
    return {"server_index_ready",
            "Server-side index is ready for project " + project + note + ". " +
                hosted_delegation_note(folder) +
                " Local changes are kept current by the installed Quorvelantrix sync bridge, "
                "editor hooks, or Quorvelantrix Desktop; verify freshness with "
                "project(action=\"index_status\")."};
  }
  // Reached only when the index is not reported ready, so a status that satisfies both tests reads
  // as ready.
  if (index_in_progress(status)) {
    return {"server_indexing", "A server-side index run is already in progress for project " +
                                   project + ". " + hosted_delegation_note(folder) +
                                   " Monitor with project(action=\"index_status\")."};
  }
  // The remaining case: neither ready nor running. The folder is named in quotes if the call had
  // one.
  const std::string what = folder ? "'" + *folder + "'" : std::string("the project folder");
  return {"requires_sync_bridge",
          "No exact-checkout content upload has completed yet. Hosted MCP intentionally receives " +
              what +
              " through the installed Quorvelantrix sync bridge, editor hooks, or Quorvelantrix "
              "Desktop instead of reading workstation paths in the remote process. Keep hosted "
              "MCP configured. Run `quorvelantrix-mcp doctor --repair --scope global "
              "--only-configured` to repair the bridge, or open Quorvelantrix Desktop and choose "
              "'Add local repository'. Then run project(action=\"index\") and verify with "
              "project(action=\"index_status\")."};
}

// Words a receipt by the code classify_refresh_receipt gave it. The three codes for a refresh that
// was taken up stand alone; the others append `index_text`, so the agent still learns what the
// index holds when no refresh is coming. A code added to the classifier needs a branch here too,
// or it gets the unrecognized wording at the end.
std::string hosted_receipt_message(std::string_view code, const std::string& project,
                                   const std::string& index_text) {
  if (code == "refresh_completed") {
    return "The installed Quorvelantrix sync bridge completed the hosted refresh request for "
           "project " +
           project + ". Verify the committed generation with project(action=\"index_status\").";
  }
  if (code == "refresh_requested") {
    return "Hosted refresh requested for project " + project +
           ". The installed Quorvelantrix sync bridge will upload this checkout's current "
           "changes; the existing index remains searchable while that runs. Monitor with "
           "project(action=\"index_status\").";
  }
  if (code == "refresh_pending") {
    return "Hosted refresh is already pending for project " + project +
           ". The installed Quorvelantrix sync bridge owns the local filesystem transfer; the "
           "editor remains connected to hosted MCP. Monitor with project(action=\"index_status\").";
  }
  if (code == "bridge_offline") {
    return "The hosted refresh request found the registered Quorvelantrix sync bridge offline for "
           "project " +
           project +
           ". Run `quorvelantrix-mcp setup` once to repair its managed startup registration, or "
           "open Quorvelantrix Desktop; keep this editor on hosted MCP. " +
           index_text;
  }
  if (code == "checkout_not_registered") {
    return "No checkout registered to this installation matches project " + project +
           ". Run `quorvelantrix-mcp setup` once from the checkout, or add it in Quorvelantrix "
           "Desktop; keep this editor on hosted MCP. " +
           index_text;
  }
  // Serves "refresh_state_unknown", which covers both an empty state and a word outside the
  // tables.
  return "The hosted service returned an unrecognized refresh state for project " + project +
         "; the editor should remain on hosted MCP. " + index_text;
}

}  // namespace

// A `status` key shuts out `state` even when its value is unusable: {"status": 5, "state":
// "queued"} is unknown, while {"state": " Queued "} is "refresh_requested". The returned
// status_code views a string literal, so it stays valid after the receipt is gone.
RefreshReceiptClass classify_refresh_receipt(const json& receipt) {
  std::string state;
  if (receipt.is_object()) {
    if (const json* status = types::json_member(receipt, "status")) {
      if (status->is_string()) state = status->get<std::string>();
    } else if (const std::string* text = types::json_string_member(receipt, "state")) {
      state = *text;
    }
  }
  const std::string word = types::ascii_lowercase(types::trim_white_space(state));
  const auto is_one_of = [&word](std::initializer_list<std::string_view> words) {
    for (std::string_view w : words) {
      if (word == w) return true;
    }
    return false;
  };
  if (word.empty()) return {"refresh_state_unknown", false};
  // Finished, queued and running states all set the flag to true; it tells that the service has
  // taken the refresh on, not that it is done.
  if (is_one_of({"ready", "completed", "committed"})) return {"refresh_completed", true};
  if (is_one_of({"queued", "accepted", "requested"})) return {"refresh_requested", true};
  if (is_one_of({"pending", "claimed", "running", "in_progress"})) return {"refresh_pending", true};
  if (is_one_of({"offline", "bridge_offline"})) return {"bridge_offline", false};
  if (is_one_of({"no_checkout", "unregistered", "checkout_not_found"})) {
    return {"checkout_not_registered", false};
  }
  return {"refresh_state_unknown", false};
}

types::ToolResult request_hosted_index_refresh(const client::McpClient& client,
                                               const types::Uuid& project_id,
                                               const std::optional<std::string>& folder_path,
                                               std::string_view invoked_action,
                                               const std::optional<types::Uuid>& workspace_id,
                                               bool force, const ProjectIndexServices& services) {
  const std::string project = project_id.to_string();

  // These three values record how the request went: a receipt means it was answered, an error
  // without a receipt means it failed, and neither means that no workspace was known and nothing
  // was sent.
  bool endpoint_unsupported = false;
  std::optional<std::string> refresh_error;
  std::optional<json> receipt;
  if (workspace_id) {
    const std::string reason = "project." + std::string(invoked_action);
    std::optional<types::Uuid> installation;
    // The installation is looked up only for a named folder and only if the services supply the
    // function, since calling an empty std::function would throw; otherwise the request goes out
    // without one.
    if (folder_path && services.checkout_scope.installation_id) {
      installation = services.checkout_scope.installation_id();
    }
    auto sent = client::client_request_project_refresh_as(
        client, installation, project_id, *workspace_id, folder_path, reason, force);
    if (sent) {
      receipt = std::move(sent).value().take();
    } else {
      const auto* http = sent.error().get<types::ClientError::Http>();
      // These statuses are read as a service that does not offer the refresh route. The error text
      // is stored for them as well, so the message choice below has to test this flag before
      // `refresh_error`.
      endpoint_unsupported =
          http != nullptr && (http->status == 404 || http->status == 405 || http->status == 501);
      refresh_error = types::client_error_user_message(sent.error());
    }
  }

  // Stays JSON null when the status read fails, and is passed on to the wording and the reply in
  // that form.
  json index_status;
  std::optional<std::string> index_status_error;
  auto status = client::project_index_status_for_checkout(client, project_id, folder_path,
                                                          services.checkout_scope);
  if (status) {
    index_status = std::move(status).value().take();
  } else {
    const auto* http = status.error().get<types::ClientError::Http>();
    // Not found is left out of the errors, since a project without index state is an expected
    // answer here; other failures, including those that are not HTTP errors, are reported.
    if (http == nullptr || http->code != types::ApiErrorCode::NotFound) {
      index_status_error = types::client_error_user_message(status.error());
    }
  }

  HostedIndexText index = hosted_index_text(index_status, project, folder_path);
  std::string status_code = index.status_code;
  bool refresh_requested = false;
  std::string message;
  // Without a receipt the index code stays as `status`, except after an ordinary request failure,
  // which sets "refresh_unconfirmed". A 404 from the refresh route with a ready index thus still
  // replies "server_index_ready", with the endpoint flag set to true.
  if (!receipt) {
    if (endpoint_unsupported) {
      message = index.text +
                " This hosted service does not yet expose active bridge wake-up; the installed "
                "sync bridge, editor hooks, or Quorvelantrix Desktop will continue publishing "
                "changes automatically.";
    } else if (!refresh_error) {
      message =
          index.text + " A refresh was not requested because workspace ownership was unresolved.";
    } else {
      message =
          "The hosted refresh request could not be confirmed; the editor should remain on "
          "hosted MCP. " +
          index.text;
      status_code = "refresh_unconfirmed";
    }
  } else {
    const RefreshReceiptClass kind = classify_refresh_receipt(*receipt);
    // Replaces the index code, so a ready index with an offline bridge replies "bridge_offline";
    // the index state itself remains under `index_status`.
    status_code = kind.status_code;
    refresh_requested = kind.refresh_requested;
    message = hosted_receipt_message(kind.status_code, project, index.text);
  }

  // The receipt and the index state are moved in here, so they must not be read afterwards;
  // classification and wording are finished by now. `message` is copied, because it is needed once
  // more as the reply text.
  json reply = {
      {"status", status_code},
      {"message", message},
      {"project_id", project},
      {"resolved_project_id", project},
      {"workspace_id", types::json_or_null(workspace_id)},
      {"path", folder_path ? json(*folder_path) : json(nullptr)},
      {"invoked_action", invoked_action},
      {"ingest_performed", false},
      {"refresh_requested", refresh_requested},
      {"refresh_receipt", receipt ? std::move(*receipt) : json(nullptr)},
      {"refresh_error", refresh_error ? json(*refresh_error) : json(nullptr)},
      {"refresh_endpoint_unsupported", endpoint_unsupported},
      {"index_status", std::move(index_status)},
      {"index_status_error", index_status_error ? json(*index_status_error) : json(nullptr)},
      {"next_steps",
       {"project(action=\"index_status\") verifies the committed server-side index",
        "The installed Quorvelantrix sync bridge, editor hooks, or Quorvelantrix Desktop publish "
        "local changes while the editor stays on hosted MCP",
        "quorvelantrix-mcp setup repairs the managed sync bridge when it is missing or offline"}},
  };
  return tool_result_from_text_and_json(std::move(message), std::move(reply));
}

}  // namespace qx::tools
