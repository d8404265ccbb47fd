// A key in what an agent gives a hook is judged whole, before the hook cuts
// the text to a preview, splits a plan into tasks or writes a report into an
// event's content: a cut or split leaves fragments the scan every request gets
// on its way out cannot tell from any other text. Run as the agent runs the
// hooks, against the fake service, which keeps every body.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "fake-service/fake_service.hpp"
#include "mcp-server/executable.hpp"
#include "mcp-session/temp_dir.hpp"
#include "support/keys_in_texts.hpp"

namespace qx::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qx::testing::FakeService;
using qx::testing::RecordedRequest;
using qx::testing::TempDir;
using testing::EnvChanges;
using testing::Outcome;
namespace replies = qx::testing::replies;

// A key longer than the cuts it meets: its text as the agent gave it, what
// its mark names, and stretches of its secret body that nothing sent may
// hold, from its first line on.
struct LongKey {
  const char* form;
  std::string text;
  std::string_view what;
  std::vector<std::string> telltales;
};

// The full-width base64 lines of a PEM block's body.
std::vector<std::string> pem_body_lines(const std::string& pem) {
  std::vector<std::string> lines;
  std::size_t at = pem.find('\n') + 1;
  while (at < pem.size()) {
    const std::size_t end = pem.find('\n', at);
    if (end - at == 64) lines.push_back(pem.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// Stretches of `text` from `from` on, `every` bytes apart.
std::vector<std::string> stretches_of(const std::string& text, std::size_t from,
                                      std::size_t every) {
  std::vector<std::string> out;
  for (std::size_t at = from; at + 32 <= text.size(); at += every)
    out.push_back(text.substr(at, 32));
  return out;
}

std::vector<LongKey> long_keys() {
  const std::string rsa = qx::testing::rsa_private_key(31);
  const std::string encoded = qx::types::base64_standard(qx::testing::rsa_private_key(37));
  const std::string pkcs8 =
      qx::testing::pem_of("PRIVATE KEY", qx::testing::pkcs8_private_key_der(41));
  // Past the 43 characters that encode the BEGIN line, every stretch is of
  // the key's body.
  return {
      {"a base64'd PEM file", encoded, "an RSA private key", stretches_of(encoded, 48, 150)},
      {"an armored key", rsa, "an RSA private key", pem_body_lines(rsa)},
      {"a key as a list's items", qx::testing::behind_marks(pkcs8, "* "), "a PKCS #8 private key",
       pem_body_lines(pkcs8)},
  };
}

// Plain sentences, `count` bytes of them.
std::string prose(std::size_t count) {
  const std::string_view sentence = "The service reads its settings once at start. ";
  std::string out;
  while (out.size() < count) out += sentence;
  out.resize(count);
  return out;
}

constexpr std::string_view kPlanHeading = "# Rotate the deploy key\n\n";
constexpr std::string_view kPlanLastStep = "\n* Restart the service";

// How a hook is handed a text: the payload (and the files it names, under
// `dir`) that puts `text` where the hook cuts, splits or nests it.
struct HookFlow {
  const char* name;
  const char* hook;
  std::function<json(const std::string& text, const fs::path& dir)> payload;
  EnvChanges env = {};
};

std::string transcript_at(const fs::path& dir, const std::vector<json>& lines) {
  std::string text;
  for (const json& line : lines) text += line.dump() + "\n";
  const fs::path file = dir / "transcript.jsonl";
  TempDir::write(file, text);
  return file.string();
}

// A subagent that read no transcript and gave `result`.
json subagent_result(const char* type, const std::string& result, const fs::path& dir) {
  return {{"hook_event_name", "SubagentStop"},
          {"cwd", dir.string()},
          {"agent_type", type},
          {"agent_id", "agent-1"},
          {"agent_transcript_path", ""},
          {"result", result}};
}

json tool_output_transcript(const json& content, const fs::path& dir) {
  return {
      {"session_id", "s-1"},
      {"cwd", dir.string()},
      {"transcript_path",
       transcript_at(dir, {{{"type", "tool_result"}, {"name", "Bash"}, {"content", content}}})}};
}

// The subagent's summary is cut at 4,000 bytes, a plan's preview at 2,000,
// the last answer before compaction at 400 characters and a request at
// 160, a tool's output in a transcript at 2,000 bytes: the prose before
// the key puts each cut inside it.
std::vector<HookFlow> hook_flows() {
  const EnvChanges transcripts = {{"QUORVELANTRIX_TRANSCRIPTS_ENABLED", "true"}};
  return {
      {"a subagent's result, cut to the event's summary", "subagent-stop",
       [](const std::string& text, const fs::path& dir) {
         return subagent_result("reviewer", prose(3000) + "\n" + text + "\nDone.", dir);
       }},
      {"a plan, cut to its preview and split into tasks", "subagent-stop",
       [](const std::string& text, const fs::path& dir) {
         return subagent_result(
             "Plan",
             std::string(kPlanHeading) + prose(1000) + "\n" + text + std::string(kPlanLastStep),
             dir);
       }},
      {"a pasted request and the last answer, cut for the compaction snapshot", "pre-compact",
       [](const std::string& text, const fs::path& dir) {
         const std::vector<json> lines = {
             {{"type", "user"}, {"content", "Use this key: " + text}},
             {{"type", "assistant"}, {"content", prose(100) + "\n" + text}}};
         return json{{"session_id", "s-1"},
                     {"trigger", "auto"},
                     {"cwd", dir.string()},
                     {"transcript_path", transcript_at(dir, lines)}};
       }},
      {"a tool's output, cut in the archived transcript", "session-end",
       [](const std::string& text, const fs::path& dir) {
         return tool_output_transcript(prose(1000) + "\n" + text, dir);
       },
       transcripts},
      {"a tool's output parts, written as JSON text and cut", "session-end",
       [](const std::string& text, const fs::path& dir) {
         return tool_output_transcript(
             json::array({{{"type", "text"}, {"text", prose(1000) + "\n" + text}}}), dir);
       },
       transcripts},
      {"a task's description, written into the task event", "task-created",
       [](const std::string& text, const fs::path& dir) {
         return json{{"cwd", dir.string()},
                     {"task_subject", "Rotate the deploy key"},
                     {"task_description", "Replace it with this one:\n" + text}};
       }},
  };
}

class KeysBeforeCuts : public ::testing::Test {
 protected:
  KeysBeforeCuts() {
    fake_.route("POST", "/api/v1/memory/events", replies::json("{}", 201));
    fake_.route("POST", "/api/v1/plans", replies::json(R"({"id":"plan-1"})", 201));
    fake_.route("POST", "/api/v1/tasks", replies::json(R"({"id":"task-1"})", 201));
    fake_.route("POST", "/api/v1/transcripts", replies::json("{}", 201));
  }

  // Runs the hook and gives every request it sent.
  std::vector<RecordedRequest> run(const HookFlow& flow, const std::string& text) {
    fake_.clear_requests();
    EnvChanges env = testing::clean_env({{"HOME", home_.path().string()},
                                         {"QUORVELANTRIX_API_KEY", "key-1"},
                                         {"QUORVELANTRIX_API_URL", fake_.base_url()},
                                         {"QUORVELANTRIX_WORKSPACE_ID", "ws-1"}});
    for (const auto& [name, value] : flow.env) env[name] = value;
    const Outcome o =
        testing::run_executable({"hook", flow.hook}, env, flow.payload(text, work_.path()).dump());
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    return fake_.requests();
  }

  static std::vector<const RecordedRequest*> sent_to(const std::vector<RecordedRequest>& sent,
                                                     std::string_view path) {
    std::vector<const RecordedRequest*> out;
    for (const RecordedRequest& r : sent) {
      if (r.path == path) out.push_back(&r);
    }
    return out;
  }

  // An event's content, written as JSON text into the event.
  static json event_content(const RecordedRequest& event) {
    return json::parse(json::parse(event.body).at("content").get<std::string>());
  }

  FakeService fake_;
  TempDir home_;
  TempDir work_;
};

TEST_F(KeysBeforeCuts, NoFragmentOfAKeyLeavesWhateverTheHookMakesOfItsText) {
  for (const HookFlow& flow : hook_flows()) {
    for (const LongKey& key : long_keys()) {
      SCOPED_TRACE(std::string(flow.name) + ", " + key.form);
      const auto sent = run(flow, key.text);
      ASSERT_FALSE(sent.empty());
      const std::string mark = types::private_key_mark(key.what);
      bool marked = false;
      for (const RecordedRequest& r : sent) {
        for (const std::string& telltale : key.telltales) {
          EXPECT_EQ(r.body.find(telltale), std::string::npos) << r.path << " holds " << telltale;
        }
        marked = marked || r.body.find(mark) != std::string::npos;
        // What was written into an event's content is JSON still.
        if (r.path == "/api/v1/memory/events") EXPECT_NO_THROW(event_content(r)) << r.body;
      }
      EXPECT_TRUE(marked) << "no " << mark;
    }
  }
}

// The plan's lines are judged after the key in them is: the key is one
// line, its mark, and no task holds a line of it.
TEST_F(KeysBeforeCuts, APlansKeyBecomesNoTasks) {
  const LongKey key = long_keys()[2];
  const auto sent = run(hook_flows()[1], key.text);
  std::vector<std::string> titles;
  for (const RecordedRequest* task : sent_to(sent, "/api/v1/tasks")) {
    titles.push_back(json::parse(task->body).at("title"));
  }
  const std::string mark = types::private_key_mark(key.what);
  EXPECT_EQ(titles, (std::vector<std::string>{mark, "Restart the service"}));
  const auto events = sent_to(sent, "/api/v1/memory/events");
  ASSERT_EQ(events.size(), 1u);
  const json report = event_content(*events[0]);
  EXPECT_EQ(report.at("extracted_task_count"), 2);
  EXPECT_EQ(report.at("plan_title"), "Rotate the deploy key");
  const std::string marked_plan =
      std::string(kPlanHeading) + prose(1000) + "\n* " + mark + "\n" + std::string(kPlanLastStep);
  const auto plans = sent_to(sent, "/api/v1/plans");
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(json::parse(plans[0]->body).at("description"), marked_plan);
  EXPECT_EQ(report.at("summary_preview"), marked_plan);
}

// What only looks like a key is cut where it always was, and nothing is
// marked in it.
TEST_F(KeysBeforeCuts, ATextWithoutAKeyIsCutAsBefore) {
  struct Cut {
    const HookFlow& flow;
    // The text the hook sent of the one it was given.
    std::function<std::string(const std::vector<RecordedRequest>&)> sent;
    std::function<std::string(const std::string&)> expected;
  };
  const std::vector<HookFlow> flows = hook_flows();
  const auto only_event = [](const std::vector<RecordedRequest>& sent) {
    const auto events = sent_to(sent, "/api/v1/memory/events");
    return events.size() == 1 ? event_content(*events[0]) : json::object();
  };
  const Cut cuts[] = {
      {flows[0], [&](const auto& sent) { return only_event(sent).value("summary", ""); },
       [](const std::string& text) { return (prose(3000) + "\n" + text).substr(0, 4000) + "..."; }},
      {flows[1], [&](const auto& sent) { return only_event(sent).value("summary_preview", ""); },
       [](const std::string& text) {
         return (std::string(kPlanHeading) + prose(1000) + "\n" + text).substr(0, 2000) + "...";
       }},
      {flows[2],
       [](const auto& sent) {
         const auto events = sent_to(sent, "/api/v1/memory/events");
         return events.size() == 1 ? event_content(*events[0]).value("last_assistant_summary", "")
                                   : std::string();
       },
       [](const std::string& text) { return (prose(100) + "\n" + text).substr(0, 400) + "..."; }},
      {flows[3],
       [](const auto& sent) {
         const auto uploads = sent_to(sent, "/api/v1/transcripts");
         return uploads.size() == 1
                    ? json::parse(uploads[0]->body).at("messages").at(0).value("content", "")
                    : std::string();
       },
       [](const std::string& text) { return (prose(1000) + "\n" + text).substr(0, 2000); }},
  };
  // Each repeated past every cut, so that each cut falls inside it.
  std::vector<std::pair<std::string, std::string>> texts;
  for (const qx::testing::KeyForm& form : qx::testing::key_form_controls()) {
    const std::string_view name = form.name;
    if (name == "a certificate on one line" || name == "a PEM public key base64'd" ||
        name == "base64 starting MII of a body that is no key" ||
        name == "a README that names the marks") {
      texts.emplace_back(name, qx::testing::repeated(form.bytes, 4500));
    }
  }
  ASSERT_EQ(texts.size(), 4u);
  for (const Cut& cut : cuts) {
    for (const auto& [name, text] : texts) {
      SCOPED_TRACE(std::string(cut.flow.name) + ", " + name);
      const auto sent = run(cut.flow, text);
      EXPECT_EQ(cut.sent(sent), cut.expected(text));
      for (const RecordedRequest& r : sent) {
        EXPECT_EQ(r.body.find("[private key removed"), std::string::npos) << r.body;
      }
    }
  }
}

}  // namespace
}  // namespace qx::server
