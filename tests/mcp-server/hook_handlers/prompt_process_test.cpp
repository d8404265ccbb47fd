// The prompt hooks as agents run them: each agent's documented prompt
// payload on standard input, checked for exact standard output, standard
// error and status, and for what reaches the service.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "fake-service/fake_service.hpp"
#include "mcp-server/executable.hpp"
#include "mcp-server/hook_handlers/guidance_texts.hpp"
#include "mcp-server/hook_handlers/handoff_intent.hpp"
#include "mcp-server/hook_handlers/user_prompt_submit.hpp"
#include "mcp-types/json/json_writer.hpp"
#include "mcp-types/teaching/teaching.hpp"
#include "mcp-types/time/timestamp.hpp"
#include "support/keys_in_texts.hpp"

namespace qx::server {
namespace {

using hooks::kCanonicalHandoffGuidance;
using hooks::kDocumentStorageGuidance;
using hooks::kLifecycleNotice;
using hooks::kPromptClosingReminder;
using hooks::kPromptFallbackGuidance;
using qx::testing::FakeService;
namespace replies = qx::testing::replies;
namespace fs = std::filesystem;
using testing::clean_env;
using testing::EnvChanges;
using testing::Outcome;
using testing::run_executable;
using testing::run_holding_input;

constexpr std::string_view kManaged = "--quorvelantrix-managed-hook=v1";

// Runs one hook in a process of its own, with the managed flag as last argument and the payload as
// its whole input. The environment is a clean one plus the changes in extra, so a test names each
// variable it depends on.
Outcome run_prompt_hook(const std::string& name, const std::string& payload,
                        EnvChanges extra = {}) {
  return run_executable({"hook", name, std::string(kManaged)}, clean_env(std::move(extra)),
                        payload);
}

// Quotes and escapes the text as a JSON string, so that guidance with quotes or newlines can be
// spliced into an expected line byte for byte.
std::string prompt_json_text(std::string_view text) { return types::json::dump(nlohmann::json(text)); }

// Claude Code reads prompt context nested under the event's name.
std::string claude_context_line(std::string_view text) {
  // The closing newline belongs to the expected output, because the tests compare standard output
  // exactly.
  return "{\"hookSpecificOutput\":{\"hookEventName\":\"UserPromptSubmit\",\"additionalContext\":" +
         prompt_json_text(text) + "}}\n";
}

// The same guidance comes back in a different wrapper for each agent, picked from the shape of the
// payload: the runs get no other hint about the agent. A handoff request yields the handoff text
// in place of the storage text.
TEST(SaveIntentHook, GuidanceInEachAgentsForm) {
  const std::string store(kDocumentStorageGuidance);
  const std::string handoff(kCanonicalHandoffGuidance);
  struct Case {
    const char* agent;
    std::string payload;
    std::string out;
  };
  // Missing and cut-off payloads end with status 0 and no output at all, just like a prompt that
  // asks to keep nothing, so bad input never turns into an error for the agent.
  const Case cases[] = {
      {"claude",
       R"({"session_id":"s1","transcript_path":"/t.jsonl","cwd":"/w","permission_mode":"default","hook_event_name":"UserPromptSubmit","prompt":"Save this decision for later reference"})",
       claude_context_line(store)},
      {"claude",
       R"({"session_id":"s1","transcript_path":"/t.jsonl","cwd":"/w","permission_mode":"default","hook_event_name":"UserPromptSubmit","prompt":"Wrap up and hand this off to a fresh agent"})",
       claude_context_line(handoff)},
      // Nothing to keep: not even "{}".
      {"claude",
       R"({"session_id":"s1","transcript_path":"/t.jsonl","cwd":"/w","permission_mode":"default","hook_event_name":"UserPromptSubmit","prompt":"Why does the build fail?"})",
       ""},
      {"cursor",
       R"({"conversation_id":"c","generation_id":"g","hook_event_name":"beforeSubmitPrompt","prompt":"write down the plan","attachments":[],"workspace_roots":["/w"]})",
       "{\"continue\":true,\"user_message\":" + prompt_json_text(store) + "}\n"},
      {"cline",
       R"({"hookName":"UserPromptSubmit","taskId":"t","workspaceRoots":["/w"],"prompt":"remember this"})",
       "{\"cancel\":false,\"contextModification\":" + prompt_json_text(store) + "}\n"},
      {"no payload", "", ""},
      {"broken payload", "{\"prompt\":\"save", ""},
  };
  for (const Case& c : cases) {
    const Outcome o = run_prompt_hook("on-save-intent", c.payload);
    // Standard error is added to the message here because a non-zero status is seldom explained by
    // the status alone.
    EXPECT_EQ(o.status, 0) << c.agent << "\n" << o.err;
    EXPECT_EQ(o.out, c.out) << c.agent;
    EXPECT_EQ(o.err, "") << c.agent;
  }
}

// The prompt "save it" would earn the storage guidance, as the second half shows, so the bare {}
// in the first half can only come from the switch.
TEST(SaveIntentHook, OnlyAnExactFalseSwitchesItOff) {
  // Off: `{}` without waiting for an input that never ends.
  const Outcome off = run_holding_input(
      {"hook", "on-save-intent"}, clean_env({{"QUORVELANTRIX_SAVE_INTENT_ENABLED", "false"}}),
      R"({"prompt":"save it"})", "never printed");
  EXPECT_EQ(off.status, 0);
  EXPECT_EQ(off.out, "{}\n");
  EXPECT_EQ(off.err, "");
  // Near misses of the word: other case, a leading space, a zero and an empty value. The value is
  // neither trimmed nor case-folded, so each of them leaves the hook on.
  for (const std::string value : {"FALSE", " false", "0", ""}) {
    const Outcome on = run_prompt_hook(
        "on-save-intent", R"({"hook_event_name":"UserPromptSubmit","prompt":"save it"})",
        {{"QUORVELANTRIX_SAVE_INTENT_ENABLED", value}});
    EXPECT_EQ(on.out, claude_context_line(kDocumentStorageGuidance)) << "[" << value << "]";
  }
}

// A home folder of its own, so the prompt state a run leaves can be read.
struct PromptHome {
  // Owns a fresh temporary folder for as long as the object lives. Tests pass the path as HOME, so
  // a run reads and writes its state there and not in the home of whoever runs the tests.
  fs::path path;
  PromptHome() {
    // mkdtemp replaces the X characters inside the buffer it is given, so the pattern has to be a
    // writable string and not a literal.
    std::string pattern = (fs::temp_directory_path() / "qx-prompt-home-XXXXXX").string();
    path = fs::path(::mkdtemp(pattern.data()));
  }
  ~PromptHome() {
    // The overload with an error code does not throw. An exception leaving a destructor would end
    // the whole test program.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path state_file() const { return path / ".quorvelantrix" / "prompt-state.json"; }
  nlohmann::json prompt_state() const {
    std::ifstream in(state_file());
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions turned off, a missing or broken file gives a discarded value instead of a
    // throw. Callers therefore check is_object() before they look inside.
    return nlohmann::json::parse(text.str(), nullptr, false);
  }
};

// Gives the teaching text for one kind of client in its hook reminder form, which the tests expect
// at the front of each answer that carries context.
std::string prompt_teaching(types::ClientKind kind) {
  return types::workflow_teaching_text(kind, types::TeachingDelivery::hook_reminder)
      .rendered_guidance;
}

// The context part without the service: the fallback, its reminder, the
// end marker, then the reminder every answer carries.
std::string fallback_context_part() {
  return std::string(kPromptFallbackGuidance) + "\n" + std::string(kPromptClosingReminder) +
         "\n[END]\n" + std::string(kPromptClosingReminder);
}

// No key is set in these runs, so the answer is put together locally. The parts come in a fixed
// order, parted by blank lines: teaching, fallback context, then any storage guidance or lifecycle
// notice.
TEST(UserPromptHook, WithoutAKeyEachAgentGetsTheFallbackInItsForm) {
  const std::string base = fallback_context_part();
  const std::string claude = prompt_teaching(types::ClientKind::Claude) + "\n\n" + base;
  // The lifecycle notice closes the answer in the Cline form only; the Claude form ends with the
  // reminder.
  const std::string cline = prompt_teaching(types::ClientKind::Cline) + "\n\n" + base +
                            "\n\n" + std::string(kLifecycleNotice);
  struct Case {
    const char* agent;
    std::string payload;
    std::string out;
    // The default lets a case leave out its environment; only the windsurf case needs a variable.
    EnvChanges env = {};
  };
  // Cursor is merely told to continue and windsurf gets no output, so neither sees the context
  // text. The roo payload gets the very answer that cline gets, Cline teaching included. A missing
  // or broken payload falls back to the Claude form, unlike the save-intent hook, which prints
  // nothing for the same input.
  const Case cases[] = {
      {"claude",
       R"({"session_id":"s1","transcript_path":"/t.jsonl","cwd":"/w","permission_mode":"default","hook_event_name":"UserPromptSubmit","prompt":"Why does the build fail?"})",
       claude_context_line(claude)},
      {"claude storing",
       R"({"session_id":"s1","transcript_path":"/t.jsonl","cwd":"/w","permission_mode":"default","hook_event_name":"UserPromptSubmit","prompt":"Record this decision"})",
       claude_context_line(claude + "\n\n" + std::string(kDocumentStorageGuidance))},
      {"cursor",
       R"({"conversation_id":"c","generation_id":"g","hook_event_name":"beforeSubmitPrompt","prompt":"hi","attachments":[],"workspace_roots":["/w"]})",
       "{\"continue\":true}\n"},
      {"windsurf",
       R"({"agent_action_name":"pre_user_prompt","trajectory_id":"t","execution_id":"e","timestamp":"2025-01-01T00:00:00Z","tool_info":{"user_prompt":"hi"}})",
       "", {{"WINDSURF_CASCADE_TERMINAL_KIND", "cascade"}}},
      {"cline",
       R"({"clineVersion":"3.36.0","hookName":"UserPromptSubmit","timestamp":"1","taskId":"t","workspaceRoots":["/w"],"userId":"u","userPromptSubmit":{"prompt":"hi","attachments":[]}})",
       "{\"cancel\":false,\"contextModification\":" + prompt_json_text(cline) + "}\n"},
      {"roo",
       R"({"hookName":"UserPromptSubmit","taskId":"t","workspaceRoots":["/w"],"prompt":"hi"})",
       "{\"cancel\":false,\"contextModification\":" + prompt_json_text(cline) + "}\n"},
      {"no payload", "", claude_context_line(claude)},
      {"broken payload", "{\"prompt\":", claude_context_line(claude)},
  };
  for (const Case& c : cases) {
    const Outcome o = run_prompt_hook("user-prompt-submit", c.payload, c.env);
    EXPECT_EQ(o.status, 0) << c.agent << "\n" << o.err;
    EXPECT_EQ(o.out, c.out) << c.agent;
    EXPECT_EQ(o.err, "") << c.agent;
  }
}

// Follows one prompt from end to end: the request sent, the text printed, and the state left in
// the home folder, where the old entry goes, the recent one stays and the prompt's folder gets an
// entry.
TEST(UserPromptHook, AsksTheServiceAndMarksTheFolder) {
  FakeService fake;
  fake.route("POST", "/api/v1/context/hook",
             replies::json(R"({"data":{"context":"[CTX] fresh","project_routing":{"status":"ambiguous"}}})"));
  PromptHome home;
  // One entry is past the three hours a prompt keeps, one is not.
  const auto hours_ago = [](std::int64_t hours) {
    types::Timestamp t = types::Timestamp::now();
    t.seconds -= hours * 3600;
    return t.to_rfc3339();
  };
  // Exactly three hours old when written, so it has reached the limit by the time the hook looks
  // at it. The two-hour entry has an hour to spare, and a slow run cannot tip it over.
  const nlohmann::json entry_old = {
      {"require_context", false}, {"require_init", false}, {"updated_at", hours_ago(3)}};
  const nlohmann::json entry_recent = {
      {"require_context", false}, {"require_init", false}, {"updated_at", hours_ago(2)}};
  const nlohmann::json state = {{"workspaces", {{"/old", entry_old}, {"/recent", entry_recent}}}};
  // The folder has to exist first, because opening an output stream does not create it.
  fs::create_directories(home.state_file().parent_path());
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the hook's process opens the file.
  std::ofstream(home.state_file()) << state.dump();

  // The inputs are chosen to show up in the request: the session id has blanks around it that must
  // be trimmed, and the project id is set but empty, which must be sent as "" and not left out.
  const Outcome o = run_prompt_hook(
      "user-prompt-submit",
      R"({"session_id":" s1 ","cwd":"/w/app","hook_event_name":"UserPromptSubmit","prompt":"hi"})",
      {{"HOME", home.path.string()},
       {"QUORVELANTRIX_API_KEY", "k"},
       {"QUORVELANTRIX_API_URL", fake.base_url()},
       {"QUORVELANTRIX_WORKSPACE_ID", "ws"},
       {"QUORVELANTRIX_PROJECT_ID", ""}});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  // With a context from the service the fallback guidance and its [END] marker are gone. The
  // routing line follows the context directly, and the closing reminder still comes last, once.
  EXPECT_EQ(o.out, claude_context_line(prompt_teaching(types::ClientKind::Claude) +
                                       "\n\n[CTX] fresh\n[PROJECT_ROUTING] status=ambiguous "
                                       "action=Resolve project scope before project-scoped "
                                       "search, memory, session, skill, indexing, or capture "
                                       "calls.\n" +
                                       std::string(kPromptClosingReminder)));

  // Stops the test here if nothing arrived, since front() on an empty list is undefined.
  ASSERT_EQ(fake.request_count(), 1u);
  // Copies the request, so it stays valid whatever becomes of the list it came from.
  const auto request = fake.requests().front();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/api/v1/context/hook");
  EXPECT_EQ(request.header("X-API-Key"), "k");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  // An exact match of the whole body also proves what is absent: the prompt "hi" is not in it. The
  // members stand in alphabetical order, which keeps the text predictable.
  EXPECT_EQ(request.body,
            R"({"editor":"claude","folder_path":"/w/app","hook_type":"user_prompt_submit","project_id":"","session_id":"s1","workspace_id":"ws"})");

  const nlohmann::json after = home.prompt_state();
  ASSERT_TRUE(after.is_object()) << after;
  const auto& workspaces = after["workspaces"];
  EXPECT_FALSE(workspaces.contains("/old"));
  EXPECT_TRUE(workspaces.contains("/recent"));
  // The folder is marked as needing context even though the service has just supplied some for
  // this prompt. Answering a prompt does not count as loading the context.
  EXPECT_EQ(workspaces["/w/app"]["require_context"], true);
  // The dirty-file queue was drained beside the request.
  EXPECT_TRUE(fs::exists(home.path / ".quorvelantrix" / "dirty-drain.last"));
}

// The prompt itself never goes to the service; a key in it leaves no
// trace in what does.
TEST(UserPromptHook, AKeyInThePromptNeverLeaves) {
  // One service serves all the forms, while each form gets a home of its own, so no state carries
  // over between runs.
  FakeService fake;
  fake.route("POST", "/api/v1/context/hook", replies::json(R"({"data":{"context":"[CTX] k"}})"));
  for (const qx::testing::KeyInText& form : qx::testing::keys_in_texts()) {
    SCOPED_TRACE(form.form);
    // Without this the second form would find two recorded requests, and the size check below
    // would fail.
    fake.clear_requests();
    PromptHome home;
    // Built as a JSON value and then dumped, so that whatever characters the key text holds are
    // escaped properly and the hook receives a payload it can parse.
    const nlohmann::json payload = {{"session_id", "s1"},
                                    {"cwd", "/w/app"},
                                    {"hook_event_name", "UserPromptSubmit"},
                                    {"prompt", qx::testing::text_repeating(form)}};
    const Outcome o = run_prompt_hook("user-prompt-submit", payload.dump(),
                                      {{"HOME", home.path.string()},
                                       {"QUORVELANTRIX_API_KEY", "k"},
                                       {"QUORVELANTRIX_API_URL", fake.base_url()},
                                       {"QUORVELANTRIX_WORKSPACE_ID", "ws"}});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    // Comparing the full body catches a key in any form, whole, cut or escaped, without searching
    // for it. There is no project_id member because that variable is not set here, in contrast to
    // the empty one in the test above.
    EXPECT_EQ(requests[0].body,
              R"({"editor":"claude","folder_path":"/w/app","hook_type":"user_prompt_submit",)"
              R"("session_id":"s1","workspace_id":"ws"})");
  }
}

// Without a payload the hook still has a folder to ask about: the one it runs in. The failed
// request then leads to the same fallback text as having no key, with status 0.
TEST(UserPromptHook, AnEmptyPayloadStillAsksForTheCurrentFolder) {
  FakeService fake;
  fake.route("POST", "/api/v1/context/hook", replies::error(500, "down"));
  PromptHome home;
  const Outcome o = run_prompt_hook("user-prompt-submit", "",
                                    {{"HOME", home.path.string()},
                                     {"QUORVELANTRIX_API_KEY", "k"},
                                     {"QUORVELANTRIX_API_URL", fake.base_url()}});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, claude_context_line(prompt_teaching(types::ClientKind::Claude) + "\n\n" +
                                       fallback_context_part()));
  ASSERT_EQ(fake.request_count(), 1u);
  // The hook's process inherits the working folder of the test, so current_path() gives the value
  // it should send. The session, workspace and project are unknown and therefore absent.
  const nlohmann::json expected = {{"editor", "claude"},
                                   {"folder_path", fs::current_path().string()},
                                   {"hook_type", "user_prompt_submit"}};
  EXPECT_EQ(fake.requests().front().body, types::json::dump(expected));
}

// The reply is held back for 20 seconds and the hook must give up before that, or "late" would
// appear in its output. The single request shows that it did ask, and that it did not try again.
TEST(UserPromptHook, ASlowServiceGetsTheFallback) {
  FakeService fake;
  fake.route("POST", "/api/v1/context/hook",
             replies::slow(replies::json(R"({"data":{"context":"late"}})"), std::chrono::seconds(20)));
  PromptHome home;
  const Outcome o = run_prompt_hook(
      "user-prompt-submit", R"({"hookName":"UserPromptSubmit","workspaceRoots":["/w"],"prompt":"hi"})",
      {{"HOME", home.path.string()},
       {"QUORVELANTRIX_API_KEY", "k"},
       {"QUORVELANTRIX_API_URL", fake.base_url()}});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "{\"cancel\":false,\"contextModification\":" +
                       prompt_json_text(prompt_teaching(types::ClientKind::Cline) + "\n\n" +
                                        fallback_context_part() + "\n\n" +
                                        std::string(kLifecycleNotice)) +
                       "}\n");
  EXPECT_EQ(fake.request_count(), 1u);
}

// A key and an address are set, so the switch alone keeps the hook from asking. The fake is shared
// by the three runs, and the zero at the end covers them all.
TEST(UserPromptHook, SwitchedOffItAnswersBareAndTouchesNothing) {
  FakeService fake;
  fake.route("POST", "*", replies::json(R"({"data":{"context":"x"}})"));
  struct Case {
    std::string payload;
    std::string out;
  };
  // Each agent still gets the smallest answer its form allows, so the payload is read even when
  // the hook is off. The first prompt says "save it", yet no storage guidance is added.
  const Case cases[] = {
      {R"({"hook_event_name":"UserPromptSubmit","cwd":"/w","prompt":"save it"})", "{}\n"},
      {R"({"hookName":"UserPromptSubmit","workspaceRoots":["/w"]})", "{\"cancel\":false}\n"},
      {R"({"hook_event_name":"beforeSubmitPrompt","workspace_roots":["/w"]})", "{\"continue\":true}\n"},
  };
  for (const Case& c : cases) {
    PromptHome home;
    const Outcome o = run_prompt_hook("user-prompt-submit", c.payload,
                                      {{"HOME", home.path.string()},
                                       {"QUORVELANTRIX_API_KEY", "k"},
                                       {"QUORVELANTRIX_API_URL", fake.base_url()},
                                       {"QUORVELANTRIX_REMINDER_ENABLED", "false"}});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, c.out) << c.payload;
    EXPECT_EQ(o.err, "");
    // Not even the folder for the state may appear: neither the prompt state nor the queue drain
    // has run.
    EXPECT_FALSE(fs::exists(home.path / ".quorvelantrix")) << c.payload;
  }
  EXPECT_EQ(fake.request_count(), 0u);
}

}  // namespace
}  // namespace qx::server
