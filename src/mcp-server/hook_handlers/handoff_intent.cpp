/*
 * Finds the user's latest prompt in a hook payload and chooses the guidance it calls for. The
 * prompt is taken from a direct field or, failing that, from the message history, then matched
 * against fixed phrase lists. Handoff phrases are tried before the broader storage words and file
 * tokens, since many handoff prompts would match those too. The guidance comes back as a view of
 * one of the two constant texts.
 */
#include "mcp-server/hook_handlers/handoff_intent.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "mcp-types/json/json_value.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::hooks {

// The body fields also appear in the handoff example of kLifecycleNotice, so keep the two in step.
const std::string_view kCanonicalHandoffGuidance = R"txt([QUORVELANTRIX CANONICAL HANDOFF]
The user is asking to hand work to another agent/session. Create the durable Quorvelantrix handoff now:

```
mcp__quorvelantrix__entity(
  kind="handoff",
  action="create",
  body={"title":"...","summary":"...","scope":"...","next_steps":[...]}
)
```

- Preserve verified facts, eliminated hypotheses, branch/commit state, environment gotchas, validation already run, blockers, and ordered next steps.
- Add `to_user_id` only when the recipient is known; omit it rather than inventing a recipient.
- `HANDOFF.md`, a scratch prompt, a generic doc/event, or prose alone is NOT a substitute for the Quorvelantrix handoff.
- If the user explicitly requested a local handoff file, create the Quorvelantrix handoff first and then write that exact file only as an additional artifact.
- If a portable bundle, capsule, or share link is requested, also call `mcp__quorvelantrix__capsule(action="create", scope="session", session_id="<current session id>", purpose="handoff")` and return both results.
- If the user explicitly requested a capsule, a real capsule must be created; never replace it with only an entity or prose.
[END GUIDANCE])txt";

// Values joined by "|" are choices for the agent to pick from, not text to send as it stands.
const std::string_view kDocumentStorageGuidance = R"txt([QUORVELANTRIX DOCUMENT STORAGE]
The user wants to save/store content. Use Quorvelantrix instead of local files:

**For decisions/notes/operations:**
```
mcp__quorvelantrix__session(
  action="capture",
  event_type="decision|insight|operation|uncategorized",
  title="...",
  content="...",
  importance="high|medium|low"
)
```

**For documents/specs:**
```
mcp__quorvelantrix__memory(
  action="create_doc",
  title="...",
  content="...",
  doc_type="implementation|design|spec|guide"
)
```

**For plans:**
```
mcp__quorvelantrix__session(
  action="capture_plan",
  title="...",
  steps=[...]
)
```

**Why Quorvelantrix?**
- Persists across sessions (local files don't)
- Searchable and retrievable
- Shows up in context automatically
- Can be shared with team
- For longer writes/indexing, give the user an explicit in-progress update and a completion update.

Only save to local files if user explicitly requests a specific file path.
[END GUIDANCE])txt";

namespace {

// A refusal only withholds the local-file answer: four of these also hold
// the request phrase "create handoff".
constexpr std::array<std::string_view, 7> kLocalFileNegations{
    "do not create handoff.md", "don't create handoff.md", "dont create handoff.md",
    "never create handoff.md",  "not this: handoff.md",    "instead of handoff.md",
    "without handoff.md",
};

// Entries must be lowercase, here and in the other lists, because the prompt is lowercased before
// the comparison and a capital would never match.
constexpr std::array<std::string_view, 9> kLocalFileRequests{
    "create handoff.md", "write handoff.md",        "save handoff.md",
    "update handoff.md", "put this in handoff.md",  "put the handoff in handoff.md",
    "local handoff file", "markdown handoff file", "handoff file at",
};

// The bare word "handoff" is not among them: it names the thing as often as
// it asks for one.
constexpr std::array<std::string_view, 32> kHandoffRequests{
    "create a handoff",
    "create handoff",
    "create an agent handoff",
    "prepare a handoff",
    "prepare handoff",
    "prepare the handoff",
    "make a handoff",
    "give me a handoff",
    "write a handoff",
    "write up a handoff",
    "package context for handoff",
    "hand this over",
    "hand this work over",
    "hand it over",
    "hand my work over",
    "hand our work over",
    "hand the work over",
    "hand work over",
    "hand this off",
    "hand this work off",
    "hand it off",
    "hand my work off",
    "hand our work off",
    "hand the work off",
    "hand work off",
    "handoff to another",
    "handoff for another",
    "continue with another agent",
    "continue in another agent",
    "continue this in another session",
    "next agent",
    "fresh agent",
};

// Matched anywhere in the prompt, even inside longer words: "spec" is also found in "special".
constexpr std::array<std::string_view, 14> kStorageWords{
    "save",     "store",          "record",   "capture",
    "document", "write down",     "note down", "remember",
    "for later reference", "for future reference", "decision", "design doc",
    "spec",     "implementation doc",
};

constexpr std::array<std::string_view, 11> kFileTokens{
    ".md", ".txt", ".json", "docs/", "notes/", "readme", "file", "path", "./", "../", "~/",
};

// Accepts a null pointer, so a member lookup can be passed in directly. The trimmed view points
// into the JSON string; the returned copy outlives the payload.
std::optional<std::string> non_blank_trimmed(const nlohmann::json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const std::string_view trimmed = types::trim_white_space(value->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Content may be plain text or a list of typed parts. From a list, the first non-blank text part
// is the answer; later ones are not joined to it.
std::optional<std::string> user_message_text(const nlohmann::json& message) {
  const std::string* role = types::json_string_member(message, "role");
  if (role == nullptr || *role != "user") return std::nullopt;
  const nlohmann::json* content = types::json_member(message, "content");
  if (content == nullptr) return std::nullopt;
  if (content->is_string()) return non_blank_trimmed(content);
  if (!content->is_array()) return std::nullopt;
  for (const nlohmann::json& part : *content) {
    const std::string* type = types::json_string_member(part, "type");
    if (type == nullptr || *type != "text") continue;
    if (auto text = non_blank_trimmed(types::json_member(part, "text"))) return text;
  }
  return std::nullopt;
}

}  // namespace

HandoffIntent classify_handoff_intent(std::string_view text) {
  const std::string lowered = types::ascii_lowercase(text);
  // One refusal anywhere cancels every local-file request in the prompt. "Never create HANDOFF.md"
  // is refused here, but then matches "create handoff" below and ends as HandoffRequest, while
  // "Write HANDOFF.md" gives LocalHandoffFile.
  if (!types::contains_any(lowered, kLocalFileNegations) && types::contains_any(lowered, kLocalFileRequests)) {
    return HandoffIntent::LocalHandoffFile;
  }
  if (types::contains_any(lowered, kHandoffRequests)) return HandoffIntent::HandoffRequest;
  return HandoffIntent::None;
}

std::optional<std::string> latest_prompt_text(const nlohmann::json& payload) {
  if (!payload.is_object()) return std::nullopt;
  // Only the first of these that is present is looked at, whatever it holds.
  for (std::string_view key : {"prompt", "user_message", "message"}) {
    const nlohmann::json* value = types::json_member(payload, key);
    if (value == nullptr) continue;
    if (auto text = non_blank_trimmed(value)) return text;
    // A blank or non-string value stops the key search but not the function. With {"prompt":"
    // ","message":"save it"} the message is not looked at, and the history is tried next.
    break;
  }
  const nlohmann::json* messages = nullptr;
  const nlohmann::json* session = types::json_member(payload, "session");
  if (session != nullptr && session->is_object()) messages = types::json_member(*session, "messages");
  // The top-level list is used only when the session has no messages member; one that is present
  // but not an array ends in none.
  if (messages == nullptr) messages = types::json_member(payload, "messages");
  if (messages == nullptr || !messages->is_array()) return std::nullopt;
  // Walks from the newest message back, passing over other roles and user messages without text,
  // such as those holding only tool results.
  for (auto it = messages->rbegin(); it != messages->rend(); ++it) {
    if (auto text = user_message_text(*it)) return text;
  }
  return std::nullopt;
}

std::optional<std::string_view> storage_intent_guidance(const nlohmann::json& payload) {
  const auto prompt = latest_prompt_text(payload);
  if (!prompt) return std::nullopt;
  // Both handoff intents share this text, which tells the agent to create the handoff first and
  // any requested file after it. Testing them first matters: "save handoff.md" also holds "save"
  // and ".md" and would otherwise get the storage guidance.
  if (classify_handoff_intent(*prompt) != HandoffIntent::None) return kCanonicalHandoffGuidance;
  const std::string lowered = types::unicode_lowercase(*prompt);
  if (types::contains_any(lowered, kStorageWords) || types::contains_any(lowered, kFileTokens)) {
    return kDocumentStorageGuidance;
  }
  return std::nullopt;
}

}  // namespace qx::server::hooks
