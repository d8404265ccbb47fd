/*
 * Checks how a hosted refresh turns the service's answers into a status code, a text and a
 * structured reply. The first test feeds receipts straight to the classifier. The others go
 * through the fixture helper, which calls the refresh against the fake service and hands back text
 * and JSON, while the store records what was sent. Two inputs shape the outcome: the refresh
 * receipt or its failure, and the index status read. A test therefore sets the store's answers
 * first, calls the helper, then inspects both the reply and the recorded requests.
 */
#include "mcp-tools/domains/project/hosted_refresh.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-tools/project/index_fixture.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::StartsWith;

// Also spelled out inside the expected text below, so the two have to change together.
const std::string kRemoteFolder = "/remote/ws/app";

// Expected index text when no index is known and a folder was given; the folder appears in single
// quotes. Without a folder the wording differs, which is why the folderless row further down
// writes out its own copy.
const std::string kSyncBridgeText =
    "No exact-checkout content upload has completed yet. Hosted MCP intentionally receives "
    "'/remote/ws/app' through the installed Quorvelantrix sync bridge, editor hooks, or "
    "Quorvelantrix Desktop instead of reading workstation paths in the remote process. Keep "
    "hosted MCP configured. Run `quorvelantrix-mcp doctor --repair --scope global "
    "--only-configured` to repair the bridge, or open Quorvelantrix Desktop and choose 'Add local "
    "repository'. Then run project(action=\"index\") and verify with "
    "project(action=\"index_status\").";

// Pins the mapping from a raw receipt to a status code and a requested flag. No service is
// involved, so a failure here points at the classifier alone.
TEST(ProjectHostedRefresh, ReceiptStates) {
  struct Case {
    json receipt;
    std::string_view code;
    bool requested;
  };
  // Matching ignores case and surrounding blanks, so " QUEUED \t" counts as queued. A present
  // "status" hides "state" even when it is unusable: status 3 or "   " beside state "queued" gives
  // refresh_state_unknown, not refresh_requested. The last two rows are an array and a bare
  // string, which classify as unknown instead of throwing. The offline, unregistered and unknown
  // codes leave the requested flag false.
  const Case cases[] = {
      {{{"status", "ready"}}, "refresh_completed", true},
      {{{"status", "Committed"}}, "refresh_completed", true},
      {{{"status", " QUEUED \t"}}, "refresh_requested", true},
      {{{"status", "accepted"}}, "refresh_requested", true},
      {{{"state", "running"}}, "refresh_pending", true},
      {{{"state", "in_progress"}}, "refresh_pending", true},
      {{{"status", "claimed"}}, "refresh_pending", true},
      {{{"status", "bridge_offline"}}, "bridge_offline", false},
      {{{"state", "no_checkout"}}, "checkout_not_registered", false},
      {{{"status", "checkout_not_found"}}, "checkout_not_registered", false},
      {{{"status", 3}, {"state", "queued"}}, "refresh_state_unknown", false},
      {{{"status", "   "}, {"state", "queued"}}, "refresh_state_unknown", false},
      {{{"state", 1}}, "refresh_state_unknown", false},
      {{{"status", "exploded"}}, "refresh_state_unknown", false},
      {json::object(), "refresh_state_unknown", false},
      {json::array({{{"status", "queued"}}}), "refresh_state_unknown", false},
      {"queued", "refresh_state_unknown", false},
  };
  for (const Case& c : cases) {
    const RefreshReceiptClass kind = classify_refresh_receipt(c.receipt);
    // The dumped receipt names the failing row, since the rows carry no label.
    EXPECT_EQ(kind.status_code, c.code) << c.receipt.dump();
    EXPECT_EQ(kind.refresh_requested, c.requested) << c.receipt.dump();
  }
}

class ProjectHostedRefreshCall : public ProjectIndexTest {
 protected:
  // Owns copies of both halves of the result, so it stays valid after the tool result is gone.
  struct Answer {
    std::string text;
    json reply;
  };
  // Calls the refresh with the fixture's project, leaving folder and workspace to the caller
  // because their absence selects different behaviour. The defaults are the plain "index" action
  // without force.
  Answer refresh(const std::optional<std::string>& folder, const std::optional<types::Uuid>& ws,
                 std::string_view action = "index", bool force = false) {
    const auto result =
        request_hosted_index_refresh(client, project, folder, action, ws, force, services());
    // Even a refresh that fails or is refused must come back as a normal tool result, with the
    // problem described in the reply. The check sits here so that each call in these tests covers
    // it.
    EXPECT_FALSE(result.is_error);
    // Missing structured content becomes a null JSON value, which then fails the comparisons on
    // the keys.
    return {index_text_of(result),
            result.structured_content ? result.structured_content->get() : json()};
  }
  const types::Uuid project = index_uuid(1);
  const types::Uuid ws = index_uuid(900);
};

// With no workspace the wake-up is not sent, but the index status is still read once and decides
// the status code and the first part of the text.
TEST_F(ProjectHostedRefreshCall, WithoutAWorkspaceNothingIsRequested) {
  const Answer a = refresh(kRemoteFolder, std::nullopt);
  EXPECT_THAT(store->refresh_requests(), IsEmpty());
  ASSERT_THAT(store->index_status_requests(), SizeIs(1));
  // The index text comes first and the reason for not asking is appended to it, separated by one
  // space.
  EXPECT_EQ(a.text, kSyncBridgeText +
                        " A refresh was not requested because workspace ownership was unresolved.");
  EXPECT_EQ(a.reply["status"], "requires_sync_bridge");
  EXPECT_EQ(a.reply["refresh_requested"], false);
  // Unused fields are expected as explicit nulls. The answer is const here, and the const
  // operator[] of nlohmann::json requires the key to exist, so these lines rely on the reply
  // keeping its keys instead of dropping them.
  EXPECT_EQ(a.reply["refresh_error"], json());
  EXPECT_EQ(a.reply["refresh_receipt"], json());
  EXPECT_EQ(a.reply["index_status"], json());
  EXPECT_EQ(a.reply["index_status_error"], json());
  EXPECT_EQ(a.reply["workspace_id"], json());
  EXPECT_EQ(a.reply["path"], kRemoteFolder);
  EXPECT_EQ(a.reply["ingest_performed"], false);
  EXPECT_EQ(a.reply["project_id"], project.to_string());
  EXPECT_EQ(a.reply["resolved_project_id"], project.to_string());
  EXPECT_EQ(a.reply["invoked_action"], "index");
  EXPECT_EQ(a.reply["next_steps"].size(), 3u);
}

// Follows one full request, then swaps the receipt under otherwise equal calls to show that the
// receipt picks the code and the text.
TEST_F(ProjectHostedRefreshCall, TheRequestNamesTheCheckoutAndTheReceiptDecides) {
  // The capital and the trailing blank are deliberate: the code is derived from the normalised
  // word, while the reply must later show the receipt unchanged, blank included.
  store->set_refresh_receipt({{"status", "Queued "}});
  // Action and force both differ from the helper's defaults, so a value hard-wired to a default
  // would show up in the body checks.
  Answer a = refresh(kRemoteFolder, ws, "ingest_local", true);
  ASSERT_THAT(store->refresh_requests(), SizeIs(1));
  // Taken by value, because later calls in this test add more requests to the store.
  const auto sent = store->refresh_requests()[0];
  EXPECT_EQ(sent.path, "/api/v1/projects/" + project.to_string() + "/refresh-requests");
  const json body = json::parse(sent.body);
  // The reason is "project." followed by the action, so ingest_local gives project.ingest_local.
  EXPECT_EQ(body["reason"], "project.ingest_local");
  EXPECT_EQ(body["force"], true);
  EXPECT_EQ(body["source"], "hosted_mcp");
  EXPECT_EQ(body["installation_id"], kInstallation().to_string());
  // The checkout is identified by a locator computed from the installation id and the folder. The
  // expected value uses the same fixed installation as the services, otherwise the two would not
  // agree.
  EXPECT_EQ(body["expected_scope"]["checkout_locator"], locator_of(kRemoteFolder));
  EXPECT_EQ(body["expected_scope"]["workspace_id"], ws.to_string());
  EXPECT_EQ(a.reply["status"], "refresh_requested");
  EXPECT_EQ(a.reply["refresh_requested"], true);
  EXPECT_EQ(a.reply["refresh_receipt"], json({{"status", "Queued "}}));
  EXPECT_EQ(a.reply["workspace_id"], ws.to_string());
  EXPECT_EQ(a.reply["invoked_action"], "ingest_local");
  EXPECT_EQ(a.text, "Hosted refresh requested for project " + project.to_string() +
                        ". The installed Quorvelantrix sync bridge will upload this checkout's "
                        "current changes; the existing index remains searchable while that runs. "
                        "Monitor with project(action=\"index_status\").");

  // The offline and unknown rows carry the index text; the pending one does not.
  store->set_refresh_receipt({{"state", "offline"}});
  // Goes back to the default action and no force; "offline" under "state" leads to the same code
  // as "bridge_offline" under "status" in the table above.
  a = refresh(kRemoteFolder, ws);
  EXPECT_EQ(a.reply["status"], "bridge_offline");
  EXPECT_EQ(a.reply["refresh_requested"], false);
  EXPECT_THAT(a.text, EndsWith("keep this editor on hosted MCP. " + kSyncBridgeText));
  // The numeric status wins over the valid "running" beside it, so the outcome is unknown and not
  // pending.
  store->set_refresh_receipt({{"status", 7}, {"state", "running"}});
  a = refresh(kRemoteFolder, ws);
  EXPECT_EQ(a.reply["status"], "refresh_state_unknown");
  EXPECT_EQ(a.text, "The hosted service returned an unrecognized refresh state for project " +
                        project.to_string() + "; the editor should remain on hosted MCP. " +
                        kSyncBridgeText);
  // An empty array is a receipt too, just not an object, and it must be classified without an
  // error.
  store->set_refresh_receipt(json::array());
  EXPECT_EQ(refresh(kRemoteFolder, ws).reply["status"], "refresh_state_unknown");
  store->set_refresh_receipt({{"state", "running"}});
  a = refresh(kRemoteFolder, ws);
  EXPECT_EQ(a.reply["status"], "refresh_pending");
  // A pending refresh is reported without the index advice, which would tell the user to repair a
  // bridge that is already at work.
  EXPECT_THAT(a.text, Not(HasSubstr("No exact-checkout content upload")));
}

// Separates a service that lacks the wake-up endpoint from one that has it but failed. Folder and
// workspace are both given, so the request gets past the client's own check and the HTTP status is
// what varies.
TEST_F(ProjectHostedRefreshCall, RefreshEndpointFailures) {
  struct Case {
    int status;
    bool unsupported;
    std::string code;
  };
  // 404, 405 and 501 mean the endpoint is unsupported, and the code is the one a missing index
  // gives. Other failures, here 503 and 422, leave it open whether the request took effect, hence
  // refresh_unconfirmed.
  const Case cases[] = {
      {404, true, "requires_sync_bridge"}, {405, true, "requires_sync_bridge"},
      {501, true, "requires_sync_bridge"}, {503, false, "refresh_unconfirmed"},
      {422, false, "refresh_unconfirmed"},
  };
  for (const Case& c : cases) {
    store->fail_refresh(c.status, "no wake-up here");
    const Answer a = refresh(kRemoteFolder, ws);
    EXPECT_EQ(a.reply["status"], c.code) << c.status;
    EXPECT_EQ(a.reply["refresh_endpoint_unsupported"], c.unsupported) << c.status;
    EXPECT_EQ(a.reply["refresh_requested"], false) << c.status;
    // The failure is carried as text and the receipt stays null, so a reader can tell a failed
    // request from one that was not sent, where both are null.
    EXPECT_TRUE(a.reply["refresh_error"].is_string()) << c.status;
    EXPECT_EQ(a.reply["refresh_receipt"], json()) << c.status;
    EXPECT_EQ(a.reply["ingest_performed"], false) << c.status;
    if (c.unsupported) {
      // For an unsupported endpoint the index text leads and the explanation follows; in the other
      // branch the order is reversed.
      EXPECT_EQ(a.text, kSyncBridgeText +
                            " This hosted service does not yet expose active bridge wake-up; the "
                            "installed sync bridge, editor hooks, or Quorvelantrix Desktop will "
                            "continue publishing changes automatically.")
          << c.status;
    } else {
      EXPECT_EQ(a.text,
                "The hosted refresh request could not be confirmed; the editor should remain on "
                "hosted MCP. " +
                    kSyncBridgeText)
          << c.status;
    }
  }
}

// Leaves the workspace out in each call, so no receipt can interfere and the code comes from the
// index status alone.
TEST_F(ProjectHostedRefreshCall, IndexTexts) {
  const std::string id = project.to_string();
  // Shared by the ready and in-progress rows, where it sits between the state sentence and the
  // closing advice.
  const std::string delegation =
      "Hosted MCP intentionally delegates workstation access to the exact-checkout Quorvelantrix "
      "sync bridge, editor hooks, or Quorvelantrix Desktop; this server request used managed "
      "index state rather than walking the local filesystem.";
  struct Case {
    const char* label;
    qx::testing::ProjectStore::IndexStatusAnswer answer;
    std::optional<std::string> folder;
    std::string code;
    std::string index_text;
  };
  // The first numeric count wins: indexed_files 0 beside total_files 12 yields no "(n files)" at
  // all, while a non-numeric "x" is passed over for indexed_file_count 7 and gives "(7 files)".
  // Readiness comes from status "ready" or from indexed true. A 404 reads as no upload yet. In the
  // last row the index is ready but the answer does not match the requested checkout, so the reply
  // must not claim readiness for it.
  const Case cases[] = {
      {"ready, indexed_files decides the count",
       status_answer({{"status", "ready"}, {"indexed_files", 0}, {"total_files", 12}}),
       std::nullopt, "server_index_ready",
       "Server-side index is ready for project " + id + ". " + delegation +
           " Local changes are kept current by the installed Quorvelantrix sync bridge, editor "
           "hooks, or Quorvelantrix Desktop; verify freshness with "
           "project(action=\"index_status\")."},
      {"ready with a count",
       status_answer({{"indexed", true}, {"indexed_files", "x"}, {"indexed_file_count", 7}}),
       std::nullopt, "server_index_ready",
       "Server-side index is ready for project " + id + " (7 files). " + delegation +
           " Local changes are kept current by the installed Quorvelantrix sync bridge, editor "
           "hooks, or Quorvelantrix Desktop; verify freshness with "
           "project(action=\"index_status\")."},
      {"a run in progress", status_answer({{"status", "indexing"}}), std::nullopt,
       "server_indexing",
       "A server-side index run is already in progress for project " + id + ". " + delegation +
           " Monitor with project(action=\"index_status\")."},
      {"not found, no folder", failing_status(404), std::nullopt, "requires_sync_bridge",
       "No exact-checkout content upload has completed yet. Hosted MCP intentionally receives the "
       "project folder through the installed Quorvelantrix sync bridge, editor hooks, or "
       "Quorvelantrix Desktop instead of reading workstation paths in the remote process. Keep "
       "hosted MCP configured. Run `quorvelantrix-mcp doctor --repair --scope global "
       "--only-configured` to repair the bridge, or open Quorvelantrix Desktop and choose 'Add "
       "local repository'. Then run project(action=\"index\") and verify with "
       "project(action=\"index_status\")."},
      {"ready but this checkout not confirmed", status_answer({{"indexed", true}}, false),
       kRemoteFolder, "checkout_index_unconfirmed",
       "The hosted service returned project-wide index state for project " + id +
           ", but did not confirm this exact checkout. Existing canonical project results remain "
           "searchable; active-checkout freshness remains unconfirmed while the managed sync "
           "bridge refresh is resolved."},
  };
  for (const Case& c : cases) {
    // Replaces the previous row's answer, so each row starts from its own index state.
    store->set_index_status(id, c.answer);
    const Answer a = refresh(c.folder, std::nullopt);
    EXPECT_EQ(a.reply["status"], c.code) << c.label;
    EXPECT_EQ(a.text, c.index_text +
                          " A refresh was not requested because workspace ownership was "
                          "unresolved.")
        << c.label;
    // Holds for the 404 row as well: a missing index is an ordinary state and is not reported as a
    // read error.
    EXPECT_EQ(a.reply["index_status_error"], json()) << c.label;
  }

  // Another failure of the status read is reported, and counts as no index.
  store->set_index_status(id, failing_status(422));
  // With 422 the code matches the 404 row, but the error field now holds text, which is what
  // distinguishes the two.
  const Answer a = refresh(std::nullopt, std::nullopt);
  EXPECT_EQ(a.reply["status"], "requires_sync_bridge");
  EXPECT_EQ(a.reply["index_status"], json());
  EXPECT_TRUE(a.reply["index_status_error"].is_string());
}

// A workspace alone is not enough: without a folder the client rejects the request itself, and the
// refresh reports that like a failed endpoint call.
TEST_F(ProjectHostedRefreshCall, AFolderlessRefreshIsRefusedByTheClientBeforeSending) {
  const Answer a = refresh(std::nullopt, ws);
  EXPECT_THAT(store->refresh_requests(), IsEmpty());
  EXPECT_EQ(a.reply["status"], "refresh_unconfirmed");
  // The "Validation error: " prefix shows that the refusal is a local one and not an HTTP failure.
  EXPECT_EQ(a.reply["refresh_error"],
            "Validation error: Hosted checkout refresh requires an active checkout path; refusing "
            "an ambiguous project-wide refresh");
  EXPECT_THAT(a.text, StartsWith("The hosted refresh request could not be confirmed;"));
  EXPECT_EQ(a.reply["path"], json());
}

}  // namespace
}  // namespace qx::tools::testing
