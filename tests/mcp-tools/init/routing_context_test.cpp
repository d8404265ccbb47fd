#include "mcp-tools/domains/init/routing_context.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-client/request_context.hpp"

#include "mcp-tools/session_fixture.hpp"

namespace qx::tools {
namespace {

using testing::id_of;

using nlohmann::json;

constexpr const char* kCur = "0c0c0c0c-0c0c-4c0c-8c0c-0c0c0c0c0c0c";
constexpr const char* kWs = "0a0a0a0a-0a0a-4a0a-8a0a-0a0a0a0a0a0a";


client::ProjectRoutingContext one_candidate(std::optional<std::string> status) {
  client::ProjectRoutingContext r;
  r.status = std::move(status);
  client::ProjectRoutingCandidate c;
  c.project_name = "web";
  r.candidates.push_back(c);
  return r;
}

const std::string kFooter =
    "Before project-scoped memory, session, skill, index, or search calls, pass the selected "
    "workspace_id/project_id or rerun init/context with the correct folder_path.";

TEST(RoutingContext, BothFormsOfOneVerdict) {
  client::ProjectRoutingContext r = one_candidate(std::nullopt);
  EXPECT_EQ(project_scope_confirmation(r, true, false),
            "[PROJECT_ROUTING] status=unresolved action=Confirm the project scope before "
            "project-scoped search or writes. candidates=web");
  EXPECT_EQ(project_scope_confirmation(r, false, false),
            "\U0001F9ED [PROJECT_ROUTING] Project scope needs confirmation\nStatus: unresolved\n"
            "Action: Confirm the project scope before project-scoped search or writes.\n"
            "Candidates:\n1. web\n" + kFooter);

  client::ProjectRoutingContext full;
  full.status = " Ambiguous ";
  full.reason = std::string(100, 'r') + "\n\n" + std::string(200, 's');
  full.current_project_name = "  ";
  full.current_project_id = id_of(kCur);
  full.folder_path = "/w/app";
  full.suggested_action = "Pick one";
  const std::string concise = *project_scope_confirmation(full, true, false);
  EXPECT_EQ(concise, "[PROJECT_ROUTING] status= Ambiguous  reason=" + std::string(100, 'r') + " " +
                         std::string(59, 's') + " current_project= current_project_id=" + kCur +
                         " folder=/w/app action=Pick one");
  const std::string block = *project_scope_confirmation(full, false, false);
  EXPECT_EQ(block, "\U0001F9ED [PROJECT_ROUTING] Project scope needs confirmation\n"
                   "Status:  Ambiguous \nReason: " + std::string(100, 'r') + " " +
                       std::string(200, 's') + "\nCurrent project:   \nCurrent project_id: " +
                       kCur + "\nFolder: /w/app\nAction: Pick one\n" + kFooter);

  full.reason = "";
  EXPECT_EQ(project_scope_confirmation(full, true, false)->find("reason="), std::string::npos);
  EXPECT_EQ(project_scope_confirmation(full, false, false)->find("Reason:"), std::string::npos);
}

TEST(RoutingContext, WhenNoConfirmationIsShown) {
  EXPECT_EQ(project_scope_confirmation(std::nullopt, true, false), std::nullopt);
  client::ProjectRoutingContext confirmed = one_candidate(" CONFIRMED ");
  EXPECT_EQ(project_scope_confirmation(confirmed, true, false), std::nullopt);
  confirmed.project_switch_signal = true;
  EXPECT_TRUE(project_scope_confirmation(confirmed, true, false).has_value());

  client::ProjectRoutingContext selection;
  selection.status = "needs_workspace_selection";
  selection.current_project_id = id_of(kCur);
  EXPECT_TRUE(project_scope_confirmation(selection, true, true).has_value());

  // A settled scope silences doubt unless the folder belongs to another project.
  struct Case {
    std::optional<std::string> reason;
    bool settled;
    bool shown;
  };
  const Case cases[] = {
      {" folder_bound_to_different_project ", true, true},
      {"folder_is_registered_root_of_different_project", true, true},
      {"Folder_Bound_To_Different_Project", true, false},
      {"something else", true, false},
      {std::nullopt, true, false},
      {std::nullopt, false, true},
  };
  for (const auto& c : cases) {
    client::ProjectRoutingContext r;
    r.status = "switch_suggested";
    r.current_project_id = id_of(kCur);
    r.reason = c.reason;
    EXPECT_EQ(project_scope_confirmation(r, false, c.settled).has_value(), c.shown)
        << c.reason.value_or("<none>") << c.settled;
  }
}

TEST(RoutingContext, KeepCurrentRewrite) {
  client::ProjectRoutingContext r;
  r.status = "uncertain";
  r.current_project_id = id_of(kCur);
  r.current_project_name = "Billing";
  r.suggested_action = " sWitch Project Scope to api";
  const std::string keep = std::string("Keep current project scope Billing (") + kCur +
                           ") unless the user explicitly switches projects; pass the target "
                           "project_id explicitly if switching.";
  EXPECT_EQ(project_scope_confirmation(r, false, false),
            std::string("\U0001F9ED [PROJECT_ROUTING] Project scope needs confirmation\n"
                        "Status: uncertain\nCurrent project: Billing\nCurrent project_id: ") +
                kCur + "\nAction: " + keep + "\n" + kFooter);
  r.current_project_name = " ";
  EXPECT_NE(project_scope_confirmation(r, true, false)->find(
                std::string("action=Keep current project scope ") + kCur + " unless"),
            std::string::npos);
  r.project_switch_signal = true;
  EXPECT_NE(project_scope_confirmation(r, true, false)->find("action=sWitch Project Scope to api"),
            std::string::npos);
  r.project_switch_signal = false;
  r.status = "switch_suggested";  // not a status that keeps the current scope
  EXPECT_NE(project_scope_confirmation(r, true, false)->find("action=sWitch"), std::string::npos);
}

TEST(RoutingContext, CandidateLimitsPerForm) {
  client::ProjectRoutingContext r;
  r.status = "ambiguous";
  for (int i = 1; i <= 7; ++i) {
    client::ProjectRoutingCandidate c;
    c.project_name = "p" + std::to_string(i);
    r.candidates.push_back(c);
  }
  EXPECT_TRUE(project_scope_confirmation(r, true, false)->ends_with("candidates=p1 | p2 | p3"));
  const std::string block = *project_scope_confirmation(r, false, false);
  EXPECT_NE(block.find("Candidates:\n1. p1\n2. p2\n3. p3\n4. p4\n5. p5\n" + kFooter),
            std::string::npos);
  EXPECT_EQ(block.find("6. p6"), std::string::npos);
}

TEST(RoutingContext, NoticeMemory) {
  RoutingNoticeMemory memory;
  EXPECT_TRUE(memory.remember("k", "text", false));
  EXPECT_FALSE(memory.remember("k", "text", false));
  EXPECT_TRUE(memory.remember("k", "changed", false));
  EXPECT_FALSE(memory.remember("k", "changed", false));
  EXPECT_TRUE(memory.remember("k", "changed", true));
  for (int i = 0; i < 256; ++i) (void)memory.remember("n" + std::to_string(i), "x", false);
  EXPECT_EQ(memory.size(), 257u);
  // More than 256 keys: the next call starts from an empty map.
  EXPECT_TRUE(memory.remember("k", "changed", false));
  EXPECT_EQ(memory.size(), 1u);
}

TEST(RoutingContext, NoticeKeys) {
  client::with_request_user_scope("qxuc:v2:k:abc", [] {
    EXPECT_EQ(routing_notice_key(id_of(kWs), std::nullopt, std::string("/w/\"a\"")),
              std::string("[\"qxuc:v2:k:abc\",\"") + kWs + "\",null,\"/w/\\\"a\\\"\"]");
    EXPECT_EQ(routing_notice_key(std::nullopt, id_of(kCur), std::nullopt),
              std::string("[\"qxuc:v2:k:abc\",null,\"") + kCur + "\",null]");
  });
  const auto anonymous = client::RequestAuth::of(
      types::RequestCredential{types::CredentialKind::AnonymousHttp, "partition"});
  client::with_request_credential(anonymous, [] {
    const std::string a = routing_notice_key(std::nullopt, std::nullopt, std::nullopt);
    const std::string b = routing_notice_key(std::nullopt, std::nullopt, std::nullopt);
    EXPECT_TRUE(a.starts_with("unscoped:")) << a;
    EXPECT_EQ(a.size(), 9u + 36u);
    EXPECT_NE(a, b);
  });
}

TEST(RoutingContext, InitStep) {
  const json reply = {{"project_routing",
                       {{"status", "Auto_Created"}, {"candidates", json::array({{{"project_name", "x"}}})}}}};
  // A settled-looking status never needs confirmation, whatever its case.
  EXPECT_EQ(init_scope_confirmation(reply, true, "unresolved", std::nullopt, std::nullopt,
                                    std::nullopt),
            std::nullopt);
  const json null_signal = {{"project_routing", {{"status", "ambiguous"}, {"project_switch_signal", nullptr}}}};
  EXPECT_EQ(init_scope_confirmation(null_signal, true, "explicit", std::nullopt, std::nullopt,
                                    std::nullopt),
            std::nullopt);
  const json ambiguous = {{"project_routing", {{"status", "ambiguous"}}}};
  client::with_request_user_scope("qxuc:v2:j:init-step", [&] {
    const auto text = init_scope_confirmation(ambiguous, true, "explicit", id_of(kWs),
                                              std::nullopt, std::string("/w"));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text,
              "[PROJECT_ROUTING] status=ambiguous action=Confirm the project scope before "
              "project-scoped search or writes.");
    // Recorded under the scope's key, so an identical later notice is not new.
    EXPECT_FALSE(remember_routing_notice(routing_notice_key(id_of(kWs), std::nullopt, "/w"), *text,
                                         false));
  });
  EXPECT_EQ(init_scope_confirmation(json::object(), true, "explicit", std::nullopt, std::nullopt,
                                    std::nullopt),
            std::nullopt);
}

}  // namespace
}  // namespace qx::tools
