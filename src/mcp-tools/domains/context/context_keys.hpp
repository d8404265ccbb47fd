// Identities of a `context` turn and the message tests they rest on: the
// warm-context key (the identity of the smart-context request a turn sends),
// the turn identity, the post-compaction cue, the route text of a short
// message and the word set by which two messages are compared.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace qx::tools {

inline constexpr std::string_view WARM_CONTEXT_KEY_VERSION = "context-warm-v5";
inline constexpr std::string_view WARM_CONTEXT_KEY_PREFIX = "context-warm:v5:";
inline constexpr std::string_view TURN_IDENTITY_VERSION = "context-vexal:v1";

// What shapes a turn's smart-context request. An absent text and a present
// empty one are different keys.
struct WarmContextKeyInputs {
  std::optional<std::string> grounding_handle;
  std::optional<std::string> format;  // as the request holds it, not normalised
  std::optional<std::string> mode;
  bool distill = false;
  std::optional<std::int64_t> max_tokens;
  std::int64_t session_tokens = 0;
  std::int64_t context_threshold = 0;
  std::optional<std::string> client_name;
  std::optional<std::string> account_mode;
  std::optional<std::string> session_id;
  std::optional<std::string> folder_path;
  std::optional<std::string> checkout_locator;
  std::optional<std::string> tokenizer;
  std::optional<std::string> tokenizer_cache_namespace;
};

// "context-warm:v5:" and the SHA-256 hex of the fifteen framed parts; 80
// characters whatever the inputs. The user message is no part of it. The
// turn keeps it as its base request identity.
std::string warm_context_cache_key(const WarmContextKeyInputs& inputs);

// "context-vexal:v1:" and the SHA-256 hex of the version, the base request
// identity, the user message, the previous assistant message (absent and
// empty differ) and the turn number in decimal.
std::string context_turn_identity(std::string_view base_request_identity,
                                  std::string_view user_message,
                                  std::optional<std::string_view> assistant_message,
                                  std::uint32_t turn_number);

// Whether the message says the conversation was just compacted; only ASCII
// letters are folded before the phrases are sought.
bool is_post_compaction_message(std::string_view message);

// The words of a short message for the fast-route phrases: A-Z lowered,
// every character that is neither a Unicode letter or digit nor "_" is a
// separator, words joined by single blanks. Non-ASCII letters keep their
// case. Bytes that are not UTF-8 separate words.
std::string normalize_route_text(std::string_view text);

// The distinct words of a text, full-Unicode lower-cased and cut at every
// character that is not a Unicode letter or digit ("_" separates); only
// words of at least 4 bytes are kept.
using MessageWordSet = std::unordered_set<std::string>;
MessageWordSet message_word_set(std::string_view text);

// Words in both sets over words in either, as a 32-bit float; 0 when both
// are empty.
float message_word_similarity(const MessageWordSet& a, const MessageWordSet& b);

}  // namespace qx::tools
