// Which agent and which model a hook payload reveals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "mcp-client/state_home.hpp"
#include "mcp-server/hook_handlers/hook_identity.hpp"
#include "mcp-session/model_cache.hpp"

namespace qx::server::hooks {
namespace {

using nlohmann::json;
using types::ClientKind;

// A full model name, which comes back unchanged wherever it is recognised.
constexpr const char* kOpus = "claude-opus-4.8-thinking-high";
constexpr const char* kSolMedium = "gpt-5.6-sol-medium";  // also what "gpt-5.6" names

// Gives each test its own home and model cache file. Without the private cache, a model remembered
// for a session such as "s-1" in one test could answer a lookup in another.
class HookIdentity : public qx::testing::StateHome {
 protected:
  HookIdentity() {
    cache = home / "models.json";
    set_env("QUORVELANTRIX_SESSION_MODEL_CACHE", cache.string());
  }

  std::filesystem::path transcript(const std::string& name, const std::string& text) {
    const auto path = home / name;
    write_file(path, text);
    return path;
  }

  // The path only; the fixture does not create the file, so a test can check that nothing was
  // written by its absence.
  std::filesystem::path cache;
};

TEST_F(HookIdentity, EverySourceThatNamesAnAgentMustAgree) {
  struct Case {
    const char* name;
    json payload;
    std::optional<std::string> env;
    std::optional<ClientKind> kind;
  };
  // Three sources are compared: the environment, the client members and the event name. One that
  // names no known agent abstains, as "notepad" does, and two that differ give no answer. Windsurf
  // names are matched without regard to case or outer blanks, Claude names exactly. A
  // `hook_event_name` that is present hides `hookEventName` even when it is a number.
  const Case cases[] = {
      {"environment disagrees with the event",
       {{"hook_event_name", "PreToolUse"}},
       "cursor",
       std::nullopt},
      {"client and event agree",
       {{"client", "claude-code"}, {"hook_event_name", "PreToolUse"}},
       std::nullopt,
       ClientKind::Claude},
      {"two client members differ",
       {{"client_name", "cursor"}, {"editor", "windsurf"}},
       std::nullopt,
       std::nullopt},
      {"unrecognised client members are passed over",
       {{"client_name", "notepad"}, {"source", "startup"}, {"editor", "Cursor 1.2"}},
       std::nullopt,
       ClientKind::Cursor},
      {"windsurf event in mixed case with blanks",
       {{"hook_event_name", "  Pre_User_PROMPT "}},
       std::nullopt,
       ClientKind::Windsurf},
      {"claude event with a leading blank",
       {{"hook_event_name", " PreToolUse"}},
       std::nullopt,
       std::nullopt},
      {"numeric event name hides the camel-case one",
       {{"hook_event_name", 3}, {"hookEventName", "PreToolUse"}},
       std::nullopt,
       std::nullopt},
      {"camel-case event name alone",
       {{"hookEventName", "InstructionsLoaded"}},
       std::nullopt,
       ClientKind::Claude},
      {"cursor's own event names say nothing",
       {{"hook_event_name", "beforeShellExecution"}},
       "cursor",
       ClientKind::Cursor},
      {"payload and event disagree",
       {{"client", "cursor"}, {"hook_event_name", "PostToolUse"}},
       std::nullopt,
       std::nullopt},
      {"environment alone", json::object(), "claude", ClientKind::Claude},
      {"not an object", json::array({"claude"}), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Set or removed for every row, since a leftover value would act as one more source and could
    // turn a match into a disagreement.
    c.env ? set_env("QUORVELANTRIX_CLIENT", *c.env) : unset_env("QUORVELANTRIX_CLIENT");
    EXPECT_EQ(detect_hook_client_kind(c.payload), c.kind) << c.name;
  }
}

TEST_F(HookIdentity, ModelSourcesInTheirOrder) {
  const auto opus_transcript =
      transcript("t.jsonl", R"({"type":"assistant","message":{"model":")" + std::string(kOpus) +
                                R"("}})"
                                "\n");
  struct Case {
    const char* name;
    std::optional<std::string> known;
    json payload;
    std::optional<std::string> model;
  };
  // The order under test is the caller's known model, then the payload fields, then the
  // transcript. Within the model group the first non-blank string decides: "mystery" in `model`
  // ends the search though `model_id` is valid, while a blank or a number lets the next name be
  // tried. An object is more lenient, with its `name` used when its `id` is unknown.
  const Case cases[] = {
      {"known model first", " gpt-5.6 ", {{"model", kOpus}}, kSolMedium},
      {"unknown known model falls through", "mystery", {{"model", kOpus}}, kOpus},
      {"only the first string of the group is tried",
       std::nullopt,
       {{"model", "mystery"}, {"model_id", kOpus}},
       std::nullopt},
      {"blank and non-string members are passed over",
       std::nullopt,
       {{"model", "  "}, {"model_id", 4}, {"modelId", "gpt-5.6"}},
       kSolMedium},
      {"object model: unknown id, known name",
       std::nullopt,
       {{"model", {{"id", "mystery"}, {"name", kOpus}}}},
       kOpus},
      {"nested configuration",
       std::nullopt,
       {{"state", {{"apiConfiguration", {{"modelId", "gpt-5.6"}}}}}},
       kSolMedium},
      {"model name", std::nullopt, {{"modelName", kOpus}}, kOpus},
      {"tool info", std::nullopt, {{"tool_info", {{"model_name", kOpus}}}}, kOpus},
      {"request payload", std::nullopt, {{"request_payload", {{"model", "gpt-5.6"}}}}, kSolMedium},
      {"transcript", std::nullopt, {{"transcriptPath", opus_transcript.string()}}, kOpus},
      {"transcript_path hides transcriptPath",
       std::nullopt,
       {{"transcript_path", 1}, {"transcriptPath", opus_transcript.string()}},
       std::nullopt},
      {"payload field before transcript",
       std::nullopt,
       {{"model", "gpt-5.6"}, {"transcript_path", opus_transcript.string()}},
       kSolMedium},
      {"nothing", std::nullopt, json::object(), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto known = c.known ? std::optional<std::string_view>(*c.known) : std::nullopt;
    // No session is passed, so the cache can neither answer nor be filled, and the rows cannot
    // affect each other.
    EXPECT_EQ(detect_model_from_transcript(known, c.payload, std::nullopt), c.model) << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists(cache)) << "nothing is remembered without a session";
}

TEST_F(HookIdentity, AModelSeenIsRememberedForTheTrimmedSession) {
  const json payload = {{"model", "gpt-5.6"}};
  EXPECT_EQ(detect_model_from_transcript(std::nullopt, payload, "  s-1 \t"), kSolMedium);
  // The lookup uses the id without blanks, which shows that the model was stored under the trimmed
  // form of "  s-1 \t".
  EXPECT_EQ(session::lookup_cached_session_model("s-1"), kSolMedium);

  // Later hooks of the session without any model field find it in the cache.
  EXPECT_EQ(detect_model_from_transcript(std::nullopt, json::object(), "s-1"), kSolMedium);
  // A payload that is a plain string has no fields to read, yet it does not stop the search: the
  // cache is still asked, and again under the trimmed id.
  EXPECT_EQ(detect_model_from_transcript(std::nullopt, json("text"), " s-1 "), kSolMedium);
  EXPECT_EQ(detect_model_from_transcript(std::nullopt, json::object(), "s-2"), std::nullopt);

  // A caller's known model is not written to the cache.
  EXPECT_EQ(detect_model_from_transcript(kOpus, json::object(), "s-3"), kOpus);
  EXPECT_EQ(session::lookup_cached_session_model("s-3"), std::nullopt);
}

TEST_F(HookIdentity, TranscriptTakesTheLastKnownModelOfAnAssistantTurn) {
  // Has no line ending, so a row can add the one it wants to test, "\n" or "\r\n".
  const std::string known = R"({"type":"assistant","model":")" + std::string(kOpus) + R"("})";
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> model;
  };
  // A string `type` settles whose turn a line is, and the role inside `message` counts only when
  // there is no such type. Broken JSON is skipped and reading goes on, but bytes that are not
  // UTF-8 stop it, so the later "gpt-5.6" is never reached and the earlier model stands. A last
  // line without a line ending still counts.
  const Case cases[] = {
      {"a later unknown model keeps the earlier known one",
       known + "\n" + R"({"type":"assistant","model":"mystery"})" + "\n", kOpus},
      {"the later known model wins",
       known + "\r\n" + R"({"message":{"role":"model","model":"gpt-5.6"}})" + "\r\n", kSolMedium},
      {"type decides over the message role",
       R"({"type":"user","message":{"role":"assistant","model":"gpt-5.6"}})"
       "\n",
       std::nullopt},
      {"role is read only without a string type",
       R"({"type":5,"message":{"role":"assistant","model":"gpt-5.6"}})"
       "\n",
       kSolMedium},
      {"broken lines and non-objects are skipped",
       known + "\n{oops\n[1]\n  \n" + R"(  {"type":"model","model":" gpt-5.6 "}  )", kSolMedium},
      {"a line that is not UTF-8 ends the scan",
       known + "\n\xff\xfe\n" + R"({"type":"assistant","model":"gpt-5.6"})" + "\n", kOpus},
      {"empty file", "", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto path = transcript("case.jsonl", c.text);
    const auto found = read_transcript_model_lines(path.string());
    EXPECT_EQ(found ? std::optional<std::string>(found->model_id) : std::nullopt, c.model)
        << c.name;
  }
}

TEST_F(HookIdentity, OnlyTheTailOfALongTranscriptIsRead) {
  // A line that would give a model if it were read, used at both ends: at the start it must stay
  // unseen, at the end it must be found.
  const std::string early = R"({"type":"assistant","model":")" + std::string(kOpus) +
                            R"("})"
                            "\n";
  const std::string filler = R"({"type":"user","message":"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"})"
                             "\n";
  // The filler grows the file more than 4096 bytes beyond the window, so the first line lies
  // wholly outside it. The filler lines are user turns and give no model themselves.
  std::string text = early;
  while (text.size() < kTranscriptModelWindow + 4096) text += filler;
  EXPECT_EQ(read_transcript_model_lines(transcript("long.jsonl", text).string()), std::nullopt);

  // The window starting right at an object inside a longer line: the rest
  // of that line is skipped, though it would parse on its own.
  const std::string inner = R"({"type":"assistant","model":"gpt-5.6"})";
  // Starts with the line feed that ends the line of `inner`. The loop stops while `inner` and
  // `rest` together are still shorter than the window, so the subtraction in the next step cannot
  // wrap below zero.
  std::string rest = "\n";
  while (inner.size() + rest.size() + filler.size() < kTranscriptModelWindow) rest += filler;
  // Pads with blanks until `inner` plus `rest` is exactly as long as the window. One byte more or
  // less and the window would not start at the brace of `inner`.
  rest += std::string(kTranscriptModelWindow - inner.size() - rest.size(), ' ');
  // The prefix is 10 bytes long, so the file is the window plus 10 and the window opens exactly at
  // `inner`. The byte before it is a blank and not a line feed, which marks the line as cut.
  const std::string cut = R"({"p":"x"} )" + inner + rest;
  EXPECT_EQ(read_transcript_model_lines(transcript("cut.jsonl", cut).string()), std::nullopt);
  // The same bytes without the prefix fill the window exactly. Reading starts at the beginning of
  // the file, so the first line is whole and counts.
  EXPECT_EQ(read_transcript_model_lines(transcript("whole.jsonl", inner + rest).string())->model_id,
            kSolMedium);

  // Here the known line comes last, well inside the window, which shows that a long file is still
  // read at its end.
  const auto tail = read_transcript_model_lines(transcript("tail.jsonl", text + early).string());
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->model_id, kOpus);
}

TEST_F(HookIdentity, TranscriptPathsThatAreNoRegularFileGiveNothing) {
  // A named pipe exists and can be opened, so a mere check that the path exists would let it
  // through.
  const auto fifo = home / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Nobody writes the pipe: a blocking open would never return.
  EXPECT_EQ(read_transcript_model_lines(fifo.string()), std::nullopt);
  // A folder and a missing file must both give an empty result and not an exception, so a hook
  // with a wrong transcript path can go on without a model.
  EXPECT_EQ(read_transcript_model_lines(home.string()), std::nullopt);
  EXPECT_EQ(read_transcript_model_lines((home / "missing.jsonl").string()), std::nullopt);
}

}  // namespace
}  // namespace qx::server::hooks
