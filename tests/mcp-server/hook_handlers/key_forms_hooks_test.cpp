// Every text form of a private key (gutters, glues, string concatenation,
// encodings, JWKs escaped twice), quoted in an agent's text, through the
// hooks that send such a text as the agent runs them, against the fake
// service, which keeps every body: no body gives the key away in any
// escaping, the key's mark stands where it was, and a look-alike arrives
// byte for byte as the hook was given it.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "fake-service/fake_service.hpp"
#include "mcp-server/executable.hpp"
#include "mcp-session/temp_dir.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "support/growth.hpp"
#include "support/key_text_leaks.hpp"

namespace qx::server {
namespace {

using nlohmann::json;
using qx::testing::FakeService;
using qx::testing::KeyTextCase;
using qx::testing::RecordedRequest;
using qx::testing::TempDir;
using testing::EnvChanges;
using testing::Outcome;

// How a hook is handed a text, and where the event it sends keeps it.
struct KeyFormsHook {
  const char* name;
  std::vector<std::string> args;
  std::function<json(const std::string& text, const std::string& cwd)> payload;
  std::function<std::string(const json& content)> kept;
};

const KeyFormsHook& key_forms_stop_hook() {
  static const KeyFormsHook hook{
      "stop",
      {"hook", "stop"},
      [](const std::string& text, const std::string& cwd) {
        return json{{"session_id", "s-1"},
                    {"cwd", cwd},
                    {"stop_reason", "end_turn"},
                    {"last_assistant_message", text}};
      },
      [](const json& content) { return content.value("last_assistant_message", ""); }};
  return hook;
}

// A subagent that read no transcript; its result is the summary, cut at
// 4,000 bytes.
const KeyFormsHook& key_forms_subagent_stop_hook() {
  static const KeyFormsHook hook{"subagent-stop",
                                 {"hook", "subagent-stop"},
                                 [](const std::string& text, const std::string& cwd) {
                                   return json{
                                       {"hook_event_name", "SubagentStop"}, {"cwd", cwd},
                                       {"agent_type", "reviewer"},          {"agent_id", "agent-1"},
                                       {"agent_transcript_path", ""},       {"result", text}};
                                 },
                                 [](const json& content) { return content.value("summary", ""); }};
  return hook;
}

// A command that printed the key and failed: the error text is the
// event's, and its first words are the failure's fingerprint.
const KeyFormsHook& key_forms_failure_hook() {
  static const KeyFormsHook hook{
      "post-tool-use-failure",
      {"hook", "post-tool-use-failure", "--quorvelantrix-managed-hook=v1"},
      [](const std::string& text, const std::string& cwd) {
        return json{{"hook_event_name", "PostToolUseFailure"},
                    {"cwd", cwd},
                    {"tool_name", "Bash"},
                    {"tool_use_id", "toolu_01"},
                    {"tool_input", {{"command", "sh scripts/print-key.sh"}}},
                    {"error", text}};
      },
      [](const json& content) { return content.value("error", ""); }};
  return hook;
}

class KeyFormsThroughHooks : public ::testing::Test {
 protected:
  KeyFormsThroughHooks() {
    fake_.route("POST", "/api/v1/memory/events", qx::testing::replies::json("{}", 201));
  }

  EnvChanges env() const {
    return testing::clean_env({{"HOME", home_.path().string()},
                               {"QUORVELANTRIX_API_KEY", "key-1"},
                               {"QUORVELANTRIX_API_URL", fake_.base_url()},
                               {"QUORVELANTRIX_WORKSPACE_ID", "ws-1"}});
  }

  // Runs the hook on `text` and gives every request it sent.
  std::vector<RecordedRequest> run(const KeyFormsHook& hook, const std::string& text) {
    fake_.clear_requests();
    const Outcome o =
        testing::run_executable(hook.args, env(), hook.payload(text, work_.path().string()).dump());
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    return fake_.requests();
  }

  // The one memory event's content, parsed from the JSON text it is.
  static json event_content(const std::vector<RecordedRequest>& sent) {
    EXPECT_EQ(sent.size(), 1u);
    if (sent.size() != 1 || sent[0].path != "/api/v1/memory/events") return json::object();
    const json body = json::parse(sent[0].body, nullptr, false);
    if (!body.is_object() || !body.contains("content") || !body["content"].is_string()) {
      ADD_FAILURE() << "no content: " << sent[0].body;
      return json::object();
    }
    const json content = json::parse(body["content"].get<std::string>(), nullptr, false);
    EXPECT_TRUE(content.is_object()) << sent[0].body;
    return content.is_object() ? content : json::object();
  }

  void expect_keys_kept_and_look_alikes_sent(const KeyFormsHook& hook) {
    for (const KeyTextCase& c : qx::testing::key_text_cases()) {
      SCOPED_TRACE(std::string(hook.name) + ", " + c.form.name);
      ASSERT_TRUE(qx::testing::key_text_seen_unmarked(c));
      const std::string text = qx::testing::in_sentences(c.form);
      const auto sent = run(hook, text);
      ASSERT_FALSE(sent.empty());
      for (const RecordedRequest& r : sent) {
        if (const auto leak =
                qx::testing::key_text_in(r.target + "\n" + r.body, c.folded_telltales)) {
          ADD_FAILURE() << r.path << " gives the key away: " << *leak;
        }
      }
      const std::string kept = hook.kept(event_content(sent));
      EXPECT_NE(kept.find(types::private_key_mark(c.form.what)), std::string::npos) << kept;
      EXPECT_TRUE(kept.starts_with(qx::testing::kBeforeKeyText) &&
                  kept.ends_with(qx::testing::kAfterKeyText))
          << kept;
    }
    for (const qx::testing::KeyForm& look_alike : qx::testing::text_look_alikes()) {
      SCOPED_TRACE(std::string(hook.name) + ", " + look_alike.name);
      const std::string text = qx::testing::in_sentences(look_alike);
      // Under every cut a hook makes, so that the whole text arrives.
      ASSERT_LT(text.size(), 4000u);
      const auto sent = run(hook, text);
      EXPECT_EQ(hook.kept(event_content(sent)), text);
      for (const RecordedRequest& r : sent) {
        EXPECT_EQ(r.body.find("[private key removed"), std::string::npos) << r.body;
      }
    }
  }

  FakeService fake_;
  TempDir home_;
  TempDir work_;
};

TEST_F(KeyFormsThroughHooks, TheLastAnswerOfAStopSendsNoKeyInAnyForm) {
  expect_keys_kept_and_look_alikes_sent(key_forms_stop_hook());
}

TEST_F(KeyFormsThroughHooks, ASubagentsResultSendsNoKeyInAnyForm) {
  expect_keys_kept_and_look_alikes_sent(key_forms_subagent_stop_hook());
}

TEST_F(KeyFormsThroughHooks, AFailedToolsErrorSendsNoKeyInAnyForm) {
  expect_keys_kept_and_look_alikes_sent(key_forms_failure_hook());
}

// A last answer made of one shape's marks without a key costs what any
// other answer of its size does: each flood at a size and at four times
// it, through the stop hook. A hook is a process a call, so its start is
// timed too; at 128 KiB and 512 KiB the scan and the JSON around it
// outweigh it, and a start that made the sizes' times alike only lowers
// the ratio. Larger texts would outlast the memory event's own time limit
// in a sanitized build (every decoder reads each layer, the text's own and
// the request body's), and the event would never leave.
TEST_F(KeyFormsThroughHooks, ALastAnswerOfMarksWithoutAKeyIsSentInBoundedTime) {
  constexpr std::size_t kBytes = std::size_t{128} << 10;
  const std::vector<qx::testing::KeyForm> small = qx::testing::key_mark_floods(kBytes);
  const std::vector<qx::testing::KeyForm> large = qx::testing::key_mark_floods(4 * kBytes);
  ASSERT_EQ(small.size(), large.size());
  for (std::size_t i = 0; i < large.size(); ++i) {
    SCOPED_TRACE(large[i].name);
    const std::string payloads[] = {
        key_forms_stop_hook().payload(small[i].bytes, work_.path().string()).dump(),
        key_forms_stop_hook().payload(large[i].bytes, work_.path().string()).dump()};
    // What the fake got of the last run at n. The event has five seconds
    // of its own, which a run at 4n in a sanitized build can outlast, and
    // then it never leaves; only the time of such a run counts.
    std::vector<RecordedRequest> sent;
    const auto growth = qx::testing::growth_of(
        [&](std::size_t n) {
          fake_.clear_requests();
          const Outcome o = testing::run_executable(key_forms_stop_hook().args, env(),
                                                    payloads[n == kBytes ? 0 : 1]);
          ASSERT_EQ(o.status, 0) << o.err;
          if (n == kBytes) sent = fake_.requests();
        },
        // Two rounds: a process a run makes each round long. Each run
        // costs the hook's processor time, which other work on the cores
        // does not add to as it does to the time the run takes.
        kBytes, {.rounds = 2, .measure = qx::testing::GrowthMeasure::processor});
    EXPECT_TRUE(qx::testing::grows_at_most(growth, 8));
    if (HasFatalFailure()) return;
    // The event reached the fake, and kept the answer whole. Only a text
    // that opens a key and never closes it is a key cut off, which a
    // text's rule marks.
    ASSERT_EQ(sent.size(), 1u) << "the event of " << kBytes << " bytes never reached the fake";
    EXPECT_EQ(sent[0].path, "/api/v1/memory/events");
    const std::string kept = key_forms_stop_hook().kept(event_content(sent));
    const std::string whole(types::trim_white_space(small[i].bytes));
    if (kept != whole) {
      const bool cut_off_key = small[i].bytes.find("PRIVATE KEY-----\n") != std::string::npos &&
                               small[i].bytes.find("-----END") == std::string::npos;
      EXPECT_TRUE(cut_off_key && kept.size() < 1024 &&
                  kept.find(types::private_key_mark("an RSA private key")) != std::string::npos)
          << kept.substr(0, 1024);
    }
  }
}

}  // namespace
}  // namespace qx::server
