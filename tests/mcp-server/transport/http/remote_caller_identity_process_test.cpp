// What a folder a caller names tells the service about this machine, on
// the built gateway (remote_caller_namespace.hpp): the operator's own calls
// name the checkout by its locator and this installation's id, while the
// same calls of a caller on another machine, naming the same path, carry
// neither: on this disk that text is the operator's checkout, not the
// caller's. Nor does anything else sent for such a caller name this
// installation (the runtime's header, its activation events), since with
// the id any path gives the operator's locator; an installation the caller
// announced goes out as its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "mcp-client/readiness/activation.hpp"
#include "mcp-server/transport/http/raw_http.hpp"
#include "mcp-server/transport/http/remote_caller_namespace.hpp"
#include "mcp-server/transport/http/tool_family_stores.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/process/process.hpp"
#include "support/temp_folder.hpp"

namespace qx::server::http {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// This machine's installation, as setup recorded it.
constexpr const char* kIdentityInstallation = "3c7e1a95-8d2f-4b60-a4e7-5f1b9d3c7a28";
// The project and workspace the service knows for the caller.
constexpr const char* kIdentityWorkspace = "9b2d4f6a-1c3e-4a58-b7d9-2e4f6a8c0b13";
constexpr const char* kIdentityProject = "1e3f5a7c-9b2d-4c64-8e0a-3b5d7f9a1c42";
// A checkout locator begins so, in a body and, its ":" encoded, in a query.
constexpr std::string_view kIdentityLocator = "checkout-locator-v1";
// The installation a remote caller announces, of its own machine.
constexpr const char* kCallerInstallation = "6d1f3b5a-7c9e-4a2b-8d4f-0e2a4c6b8d91";
constexpr const char* kInstallationHeader = "X-Quorvelantrix-Installation-Id";
constexpr const char* kActivationPath = "/api/v1/activation/events";

struct IdentityCall {
  std::string tool;
  json arguments;
};

// Each call that names a folder to the service (init and context take it
// as a name) or lists the checkout's files.
std::vector<IdentityCall> identity_calls(const std::string& folder) {
  return {
      {"init", {{"folder_path", folder}}},
      {"context", {{"user_message", "Where is the login handler?"}, {"folder_path", folder}}},
      {"project", {{"action", "files"}, {"project_id", kIdentityProject}, {"folder_path", folder}}},
  };
}

// Where one request names this machine: a locator, or this installation's
// id, in its path, query, body or any header. Empty when it names neither.
std::string identity_in(const qx::testing::RecordedRequest& r) {
  std::string found;
  for (const std::string_view text : {kIdentityLocator, std::string_view(kIdentityInstallation)}) {
    if (r.target.find(text) != std::string::npos) found += " target:" + std::string(text);
    if (r.body.find(text) != std::string::npos) found += " body:" + std::string(text);
    for (const auto& [name, value] : r.headers) {
      if (value.find(text) != std::string::npos)
        found += " header " + name + ":" + std::string(text);
    }
  }
  return found;
}

class FolderIdentityOnTheExecutable : public ::testing::Test {
 protected:
  void TearDown() override {
    gateway_.request_stop();
    if (gateway_.joinable()) gateway_.join();
    std::error_code ec;
    if (!home_.empty()) fs::remove_all(home_, ec);
  }

  void start_gateway() {
    home_ = fs::path(::testing::TempDir()) / ("qx-identity-home-" + std::to_string(::getpid()));
    checkout_ = home_ / "checkout";
    fs::create_directories(checkout_);
    client::InstallationState state = client::new_installation_state();
    state.installation_id = *types::Uuid::parse(kIdentityInstallation);
    ::qx::testing::write_file(home_ / ".quorvelantrix" / "installation.json",
                              client::render_installation_state(state), 0600);

    // The routes keep the stores they answer from.
    const auto projects = install_tool_family_stores(fake_).projects;
    projects->add_workspace("caller", kIdentityWorkspace);
    projects->add_project("app", kIdentityWorkspace, std::nullopt, kIdentityProject);
    projects->set_indexed_files(kIdentityProject, {"src/login.py"});
    fake_.route("POST", "/api/v1/session/init",
                qx::testing::replies::json(json({{"workspace_id", kIdentityWorkspace},
                                                 {"project_id", kIdentityProject}})
                                               .dump()));
    fake_.route("POST", "/api/v1/context/smart",
                qx::testing::replies::json(R"({"context":"The login handler is in src."})"));
    fake_.route("POST", "/api/v1/context/hook",
                qx::testing::replies::json(R"({"context":"The login handler is in src."})"));
    fake_.route("POST", kActivationPath, qx::testing::replies::json("{}"));

    port_ = wire::free_loopback_port();
    types::Command cmd = remote_caller_gateway_command(kRemoteCallerAddress, port_, home_,
                                                       fake_.base_url(), kRemoteSavedKey);
    cmd.env_remove("QUORVELANTRIX_INSTALLATION_ID");
    gateway_ = start_remote_caller_gateway(cmd, kRemoteCallerAddress, port_);
    ASSERT_TRUE(gateway_.joinable()) << "the gateway did not answer on " << port_;
  }

  // The requests the call made, its background ones included, each in a
  // session of its own; `announced` goes as the caller's installation
  // header when given.
  std::vector<qx::testing::RecordedRequest> requests_of(
      const IdentityCall& call, const std::string& from, const std::string& session,
      const std::optional<std::string>& announced = std::nullopt) {
    EXPECT_TRUE(fake_.wait_for_quiet(1s, 20s));
    const std::size_t before = fake_.request_count();
    std::vector<std::string> headers = {std::string("x-api-key: ") + kRemoteCallerKey};
    if (announced) headers.push_back(std::string(kInstallationHeader) + ": " + *announced);
    const RemoteCallerReply reply = remote_caller_send({.from = from,
                                                        .port = port_,
                                                        .path = "/api/v1/tools/" + call.tool,
                                                        .headers = headers,
                                                        .session = session,
                                                        .body = call.arguments});
    EXPECT_TRUE(reply.ran);
    EXPECT_FALSE(remote_caller_is_error(reply)) << reply.body;
    EXPECT_TRUE(fake_.wait_for_quiet(1s, 20s));
    std::vector<qx::testing::RecordedRequest> all = fake_.requests();
    return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
  }

  qx::testing::FakeService fake_;
  std::uint16_t port_ = 0;
  std::jthread gateway_;
  fs::path home_;
  fs::path checkout_;
};

TEST_F(FolderIdentityOnTheExecutable, OnlyTheOperatorsOwnCallsNameTheCheckoutAndTheInstallation) {
  if (!remote_caller_inside_namespace()) {
    rerun_in_remote_caller_namespace();
    return;
  }
  ASSERT_NO_FATAL_FAILURE(start_gateway());
  const std::vector<IdentityCall> calls = identity_calls(checkout_.string());
  // The remote caller first, so that nothing the operator's calls leave
  // behind can stand in for what its own calls send.
  for (const std::string& from : {std::string(kRemoteCallerAddress), std::string("127.0.0.1")}) {
    const bool remote = from == kRemoteCallerAddress;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const IdentityCall& call = calls[i];
      SCOPED_TRACE(from + ": " + call.tool + " " + call.arguments.dump());
      const auto requests = requests_of(call, from, from + "-" + std::to_string(i));
      ASSERT_FALSE(requests.empty());
      bool named = false;
      bool init_named = false;
      for (const auto& r : requests) {
        const std::string found = identity_in(r);
        if (remote) EXPECT_EQ(found, "") << r.method << " " << r.target << " " << r.body;
        if (r.path == kActivationPath) continue;
        if (found.find(kIdentityLocator) != std::string::npos &&
            found.find(kIdentityInstallation) != std::string::npos) {
          named = true;
        }
        if (r.path == "/api/v1/session/init") {
          const json body = json::parse(r.body, nullptr, false);
          EXPECT_EQ(body.value("folder_path", json()), json(checkout_.string())) << r.body;
          if (body.value("installation_id", json()) == json(kIdentityInstallation) &&
              body.value("checkout_locator", std::string()).starts_with(kIdentityLocator)) {
            init_named = true;
          }
        }
      }
      // The operator's own calls name both, the session start of init and
      // context among them.
      EXPECT_EQ(named, !remote);
      if (call.tool != "project") EXPECT_EQ(init_named, !remote);
    }
  }
}

// Who the runtime's header and activation events name, caller by caller:
// a remote caller that announced no installation, none; one that did, its
// own alone (work started for it outside its request may name none); a
// caller here, this machine's, on every request.
TEST_F(FolderIdentityOnTheExecutable, TheRuntimeNamesThisInstallationOnlyForTheOperator) {
  if (!remote_caller_inside_namespace()) {
    rerun_in_remote_caller_namespace();
    return;
  }
  ASSERT_NO_FATAL_FAILURE(start_gateway());
  struct Caller {
    std::string name;
    std::string from;
    std::optional<std::string> announced;
    std::optional<std::string> named;  // the installation its requests name
  };
  const std::vector<Caller> callers = {
      {"remote", kRemoteCallerAddress, std::nullopt, std::nullopt},
      {"remote announcing its own", kRemoteCallerAddress, kCallerInstallation, kCallerInstallation},
      {"local", "127.0.0.1", std::nullopt, kIdentityInstallation},
  };
  const std::vector<IdentityCall> calls = identity_calls(checkout_.string());
  for (const Caller& caller : callers) {
    std::size_t events = 0;
    std::size_t named = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      SCOPED_TRACE(caller.name + ": " + calls[i].tool);
      const auto requests =
          requests_of(calls[i], caller.from, "runtime-" + caller.name + "-" + std::to_string(i),
                      caller.announced);
      ASSERT_FALSE(requests.empty());
      for (const auto& r : requests) {
        SCOPED_TRACE(r.method + " " + r.target);
        const auto header = r.header(kInstallationHeader);
        if (header) ++named;
        if (header || !caller.announced) EXPECT_EQ(header, caller.named);
        EXPECT_LE(r.header_count(kInstallationHeader), 1u);
        if (r.path != kActivationPath) continue;
        ++events;
        const json body = json::parse(r.body, nullptr, false);
        EXPECT_EQ(body.value("installation_id", json()),
                  caller.named ? json(*caller.named) : json())
            << r.body;
      }
    }
    // Each session's first call reports itself.
    EXPECT_GE(events, calls.size()) << caller.name;
    if (caller.announced) EXPECT_GT(named, 0u) << caller.name;
  }
}

}  // namespace
}  // namespace qx::server::http
