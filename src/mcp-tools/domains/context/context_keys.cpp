/*
 * Turns the inputs of a context turn into comparable values: two hashed identities, a cue test, a
 * normalised route text and a word-overlap score. Both identities are built alike: the inputs are
 * framed one after another into a buffer, the buffer is hashed, and a versioned prefix goes before
 * the hex. The two functions that split text walk it through one shared scanner, which moves on by
 * at least one byte even over malformed input. No state is kept between calls.
 */
#include "mcp-tools/domains/context/context_keys.hpp"

#include <array>
#include <string>

#include "mcp-types/agents/client_identity.hpp"
#include "mcp-types/digest/digest.hpp"
#include "mcp-types/text/unicode_alphanumeric.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace {

std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // The view borrows the string inside the optional, so it is good only while that optional lives
  // unchanged.
  return std::string_view(*text);
}

// A well-formed code point and its length; a stray byte is one separator.
struct ScannedChar {
  char32_t code_point;
  std::size_t length;
  bool valid;
};

ScannedChar scan_char(std::string_view text, std::size_t i) {
  const types::Utf8Char c = types::decode_utf8_at(text, i);
  // A decoded length of 0 means there is no character here. Reporting one invalid byte instead
  // keeps the scanning loops moving; adding 0 to the index would never end them.
  if (c.length == 0) return {0, 1, false};
  return {c.code_point, c.length, true};
}

}  // namespace

std::string warm_context_cache_key(const WarmContextKeyInputs& in) {
  const std::string max_tokens = in.max_tokens ? std::to_string(*in.max_tokens) : std::string();
  const std::string session_tokens = std::to_string(in.session_tokens);
  const std::string threshold = std::to_string(in.context_threshold);
  std::string buffer;
  buffer.reserve(512);
  // The buffer is hashed exactly as it is built, so the order of these calls is part of the key.
  // Moving, adding or dropping a part gives the same inputs a different key.
  types::push_framed_key_part(buffer, "version", WARM_CONTEXT_KEY_VERSION);
  types::push_framed_key_part(buffer, "grounding_handle", view_of(in.grounding_handle));
  types::push_framed_key_part(buffer, "format", view_of(in.format));
  types::push_framed_key_part(buffer, "mode", view_of(in.mode));
  types::push_framed_key_part(buffer, "distill", in.distill ? "1" : "0");
  // An absent limit is framed as absent, not as the empty text made for it above.
  types::push_framed_key_part(
      buffer, "max_tokens",
      in.max_tokens ? std::optional<std::string_view>(max_tokens) : std::nullopt);
  types::push_framed_key_part(buffer, "session_tokens", session_tokens);
  types::push_framed_key_part(buffer, "context_threshold", threshold);
  types::push_framed_key_part(buffer, "client_name", view_of(in.client_name));
  types::push_framed_key_part(buffer, "account_mode", view_of(in.account_mode));
  types::push_framed_key_part(buffer, "session_id", view_of(in.session_id));
  types::push_framed_key_part(buffer, "folder_path", view_of(in.folder_path));
  types::push_framed_key_part(buffer, "checkout_locator", view_of(in.checkout_locator));
  types::push_framed_key_part(buffer, "tokenizer", view_of(in.tokenizer));
  types::push_framed_key_part(buffer, "tokenizer_cache_namespace",
                              view_of(in.tokenizer_cache_namespace));
  std::string key(WARM_CONTEXT_KEY_PREFIX);
  key += types::sha256_hex(buffer);
  return key;
}

std::string context_turn_identity(std::string_view base_request_identity,
                                  std::string_view user_message,
                                  std::optional<std::string_view> assistant_message,
                                  std::uint32_t turn_number) {
  const std::string turn = std::to_string(turn_number);
  std::string buffer;
  buffer.reserve(96 + base_request_identity.size() + user_message.size() +
                 (assistant_message ? assistant_message->size() : 0));
  types::push_framed_key_part(buffer, "version", TURN_IDENTITY_VERSION);
  types::push_framed_key_part(buffer, "base_request_identity", base_request_identity);
  types::push_framed_key_part(buffer, "user_message", user_message);
  types::push_framed_key_part(buffer, "assistant_message", assistant_message);
  types::push_framed_key_part(buffer, "turn_number", turn);
  // The version goes in twice, among the hashed parts and as the readable prefix, so a change of
  // the constant shows in both.
  std::string identity(TURN_IDENTITY_VERSION);
  identity += ':';
  identity += types::sha256_hex(buffer);
  return identity;
}

bool is_post_compaction_message(std::string_view message) {
  static constexpr std::array<std::string_view, 9> kPhrases = {
      "post-compaction",           "post compact",
      "continue after compaction", "continue after compact",
      "resume after compaction",   "resume after compact",
      "resuming after compaction", "context was compacted",
      "conversation was compacted"};
  if (message.empty()) return false;
  // A phrase counts wherever it occurs as a substring: "Post Compaction done" is lowered and then
  // found by "post compact". Two blanks between the words would not match.
  const std::string lowered = types::ascii_lowercase(message);
  for (const std::string_view phrase : kPhrases) {
    if (lowered.find(phrase) != std::string::npos) return true;
  }
  return false;
}

std::string normalize_route_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_blank = false;
  for (std::size_t i = 0; i < text.size();) {
    const ScannedChar c = scan_char(text, i);
    const bool keep =
        c.valid && (c.code_point == U'_' || types::is_unicode_alphanumeric(c.code_point));
    if (!keep) {
      // A separator only notes that a blank is due, and only once there is output. So " Go, NOW!"
      // becomes "go now": the leading blank leaves nothing, the comma and blank give one blank,
      // and the final mark is never written.
      pending_blank = !out.empty();
    } else {
      if (pending_blank) out.push_back(' ');
      pending_blank = false;
      if (c.code_point >= U'A' && c.code_point <= U'Z') {
        out.push_back(static_cast<char>(c.code_point - U'A' + U'a'));
      } else {
        out.append(text.substr(i, c.length));
      }
    }
    i += c.length;
  }
  return out;
}

MessageWordSet message_word_set(std::string_view text) {
  MessageWordSet words;
  const std::string lowered = types::unicode_lowercase(text);
  const std::string_view all(lowered);
  std::size_t word_start = 0;
  const auto close_word = [&](std::size_t end) {
    // The length is counted in bytes, not letters: "the" has 3 and is dropped, while "été" has 5
    // in UTF-8 and is kept. Two separators in a row give a length of 0 here.
    if (end - word_start >= 4) words.emplace(all.substr(word_start, end - word_start));
  };
  for (std::size_t i = 0; i < all.size();) {
    const ScannedChar c = scan_char(all, i);
    if (!c.valid || !types::is_unicode_alphanumeric(c.code_point)) {
      close_word(i);
      word_start = i + c.length;
    }
    i += c.length;
  }
  // A word that runs to the end of the text has no separator after it, so it has to be closed
  // here.
  close_word(all.size());
  return words;
}

float message_word_similarity(const MessageWordSet& a, const MessageWordSet& b) {
  const MessageWordSet& small = a.size() <= b.size() ? a : b;
  const MessageWordSet& large = a.size() <= b.size() ? b : a;
  std::size_t shared = 0;
  // A set holds a word once, so count adds 0 or 1. Walking the smaller set needs fewer lookups and
  // gives the same sum.
  for (const std::string& word : small) shared += large.count(word);
  // The shared words are in both sizes, so they are taken off once. Sets of 2 and 3 words with 1
  // in common give 2 + 3 - 1 = 4, and a score of 0.25.
  const std::size_t either = a.size() + b.size() - shared;
  if (either == 0) return 0.0F;
  return static_cast<float>(shared) / static_cast<float>(either);
}

}  // namespace qx::tools
