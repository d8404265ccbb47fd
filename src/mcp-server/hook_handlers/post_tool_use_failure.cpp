/*
 * Turns one failed tool call into a fingerprint, a stored count and, when the failure repeats,
 * advice for the agent. The handler takes the tool name and error text from the payload, marks
 * private keys in the error, and only then classifies it, because the fingerprint, the stored
 * example and the memory event are all made from that text. The fingerprint is the key into the
 * counters file, which is read, changed in memory, pruned and replaced in one pass under its lock.
 * Counting and advice need no API key; the memory event does.
 */
#include "mcp-server/hook_handlers/post_tool_use_failure.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <vector>

#include "mcp-client/state_file.hpp"
#include "mcp-server/hook_handlers/common.hpp"
#include "mcp-server/hook_handlers/dialects.hpp"
#include "mcp-server/hook_handlers/hook_api.hpp"
#include "mcp-server/hook_handlers/hook_config.hpp"
#include "mcp-server/hook_handlers/payload.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::server::hooks {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDefaultFailureText = "Tool execution failed";
// Limits the fallback category to its leading words, so errors that differ only further on share
// one count.
constexpr std::size_t kCategoryWords = 8;
constexpr std::string_view kCountsLockRefusal =
    "Refusing a failure counts lock that is not a regular file: ";
constexpr client::BoundedReadMessages kCountsReadMessages{
    "Refusing a failure counts file that is not a regular file: ",
    "Failure counts file is too large: ",
    "Refusing a failure counts file that is not a regular file or too large: ",
};

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// A limit above the number of words is harmless; `normalize_failure_text` passes the full size to
// join them all.
std::string join_words(const std::vector<std::string>& words, std::size_t limit) {
  std::string out;
  for (std::size_t i = 0; i < words.size() && i < limit; ++i) {
    if (i != 0) out.push_back(' ');
    out += words[i];
  }
  return out;
}

// A member that is present decides, whether or not it holds a string.
std::optional<std::string> present_string(const nlohmann::json& payload,
                                          std::initializer_list<std::string_view> keys) {
  if (!payload.is_object()) return std::nullopt;
  for (std::string_view key : keys) {
    const auto it = payload.find(key);
    if (it == payload.end()) continue;
    // With `tool_name` set to 5 and `toolName` to "Edit" the answer is none, not "Edit", and the
    // handler then falls back to "unknown".
    if (!it->is_string()) return std::nullopt;
    return it->get<std::string>();
  }
  return std::nullopt;
}

std::string cut_example(std::string_view text) {
  if (text.size() <= kFailureExampleBytes) return std::string(text);
  // `text[end]` is the first byte to be dropped, and it exists because the text is longer than the
  // limit. If a three-byte character fills bytes 239 to 241, byte 240 is a continuation byte, so
  // `end` drops to 239 and the whole character goes. Half a character would be invalid UTF-8, on
  // which the JSON dump of the counters throws.
  std::size_t end = kFailureExampleBytes;
  // Back up to the start of the character that straddles the limit.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "\u2026";
}

// A missing key is accepted and leaves the map empty; a member of the wrong type, or one wrong
// value inside it, rejects the whole file. On false `out` may be partly filled, so the caller must
// drop it.
template <class Value>
bool read_map(const nlohmann::json& root, std::string_view key, std::map<std::string, Value>& out) {
  const auto it = root.find(key);
  if (it == root.end()) return true;
  if (!it->is_object()) return false;
  for (const auto& [name, value] : it->items()) {
    if constexpr (std::is_same_v<Value, std::uint64_t>) {
      // Negative and fractional numbers fail here: 3 passes, -1 and 3.0 do not.
      if (!value.is_number_unsigned()) return false;
      out[name] = value.template get<std::uint64_t>();
    } else {
      if (!value.is_string()) return false;
      out[name] = value.template get<std::string>();
    }
  }
  return true;
}

// Ages are compared as text, which works as long as the stamps share one UTC format. A fingerprint
// without a stamp sorts as the empty string and so goes first; equal stamps keep the map's key
// order. With 203 fingerprints the excess is 3, and the first three of the sorted list are
// removed.
void prune_counters(FailureCountersFile& file) {
  if (file.counts.size() <= kMaxFailureFingerprints) return;
  std::vector<std::pair<std::string, std::string>> by_age;
  by_age.reserve(file.counts.size());
  for (const auto& [fingerprint, count] : file.counts) {
    const auto seen = file.updated_at.find(fingerprint);
    by_age.emplace_back(seen == file.updated_at.end() ? std::string() : seen->second, fingerprint);
  }
  std::stable_sort(by_age.begin(), by_age.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  const std::size_t excess = file.counts.size() - kMaxFailureFingerprints;
  for (std::size_t i = 0; i < excess; ++i) {
    // This refers to the copy in `by_age`, not to a map key, so it stays valid through all three
    // erases.
    const std::string& fingerprint = by_age[i].second;
    file.counts.erase(fingerprint);
    file.last_example.erase(fingerprint);
    file.updated_at.erase(fingerprint);
  }
}

// A failed read, a read that yields no text and text that does not parse all give empty counters,
// so the next occurrence counts as the first.
FailureCountersFile read_counters(const fs::path& file) {
  auto text = client::read_bounded_state_file(file, kCountsReadMessages, client::Links::Follow);
  if (!text || !*text) return {};
  return parse_failure_counters(**text).value_or(FailureCountersFile{});
}

std::string repeated_failure_advice(std::string_view tool, std::uint64_t count) {
  return "The `" + std::string(tool) + "` tool has failed " + std::to_string(count) +
         " times with a similar error in this workspace. Read the error details carefully, avoid "
         "repeating the same call unchanged, and switch to a narrower or fallback path if needed.";
}

}  // namespace

std::string failure_error_text(const nlohmann::json& payload) {
  if (payload.is_object()) {
    for (std::string_view key : {"error", "tool_error", "stderr"}) {
      const auto it = payload.find(key);
      if (it == payload.end()) continue;
      if (it->is_string()) return it->get<std::string>();
      // A present member that is no string ends the search: with `error` null and `stderr` "boom"
      // the default text is returned.
      break;
    }
  }
  return std::string(kDefaultFailureText);
}

std::optional<std::int32_t> parse_exit_code(std::string_view lowered) {
  constexpr std::string_view kPhrase = "exit code ";
  const auto at = lowered.find(kPhrase);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t i = at + kPhrase.size();
  std::int64_t value = 0;
  std::size_t digits = 0;
  for (; i < lowered.size() && lowered[i] >= '0' && lowered[i] <= '9'; ++i, ++digits) {
    value = value * 10 + (lowered[i] - '0');
    // Checked after each digit, so the 64-bit value cannot overflow however long the number is.
    // "exit code 2147483648" gives none, as does "exit code -1", where no digit follows the
    // phrase; the category is then plain "exit".
    if (value > INT32_MAX) return std::nullopt;
  }
  if (digits == 0) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// The path tests come before the digit count, so "/tmp/12345" becomes "<path>" rather than "<n>".
// Digits count wherever they stand in the word: "id-20417" becomes "<n>", while "line12" stays as
// it is.
std::string normalize_failure_token(std::string_view word) {
  if (word.starts_with('/')) return "<path>";
  if (contains(word, ":\\") || contains(word, "\\\\")) return "<path>";
  const auto digits =
      std::count_if(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digits >= 4) return "<n>";
  return std::string(word);
}

std::string normalize_failure_text(std::string_view text) {
  std::vector<std::string> words;
  for (std::string_view word : types::split_white_space(text))
    words.push_back(normalize_failure_token(word));
  return join_words(words, words.size());
}

// The first matching branch wins, so the order of the tests is part of the fingerprint, and
// reordering them would split existing counts. "Exit code 127: command not found" is `not_found`,
// not `exit_127`; "Exit code 2" from Bash gives "bash:exit_2".
std::string classify_tool_failure(std::string_view tool_name, std::string_view error_text) {
  const std::string t = types::unicode_lowercase(tool_name);
  const std::string e = types::unicode_lowercase(error_text);
  std::string category;
  if (contains(e, "token") && (contains(e, "exceed") || contains(e, "maximum"))) {
    category = "token_limit";
  } else if (contains(e, "no matches found") || contains(e, "nomatch")) {
    category = "no_match";
  } else if (contains(e, "permission") || contains(e, "denied") || contains(e, "not allowed")) {
    category = "permission";
  } else if (contains(e, "401") || contains(e, "unauthorized")) {
    category = "auth";
  } else if (contains(e, "404") || contains(e, "not found")) {
    category = "not_found";
  } else if (contains(e, "timeout") || contains(e, "timed out")) {
    category = "timeout";
  } else if (contains(e, "exit code")) {
    const auto code = parse_exit_code(e);
    category = code ? "exit_" + std::to_string(*code) : std::string("exit");
  } else {
    std::vector<std::string> words;
    // Variable parts are replaced before the words are cut, so "Cannot open /tmp/a.txt at offset
    // 10482" ends as "cannot open <path> at offset <n>", and another file or offset lands on the
    // same count.
    const std::string normalized = normalize_failure_text(error_text);
    for (std::string_view word : types::split_white_space(normalized)) words.emplace_back(word);
    category = types::unicode_lowercase(join_words(words, kCategoryWords));
    // Only blank error text gets here with nothing left; for Bash the fingerprint is then
    // "bash:bash_error".
    if (category.empty()) category = t + "_error";
  }
  return t + ":" + category;
}

std::optional<FailureCountersFile> parse_failure_counters(std::string_view text) {
  // Parsing without exceptions yields a discarded value for broken text, and that is no object
  // either.
  const nlohmann::json root = nlohmann::json::parse(text, nullptr, false);
  if (!root.is_object()) return std::nullopt;
  FailureCountersFile plain;
  bool counts_only = true;
  // One value that is not an unsigned number rules out the plain form. What `plain` has gathered
  // by then is abandoned, and the three-map reading starts from a fresh struct. An empty object
  // passes as plain with no counts.
  for (const auto& [fingerprint, value] : root.items()) {
    if (!value.is_number_unsigned()) {
      counts_only = false;
      break;
    }
    plain.counts[fingerprint] = value.get<std::uint64_t>();
  }
  if (counts_only) return plain;
  FailureCountersFile file;
  if (!read_map(root, "counts", file.counts) ||
      !read_map(root, "last_example", file.last_example) ||
      !read_map(root, "updated_at", file.updated_at)) {
    return std::nullopt;
  }
  return file;
}

std::string render_failure_counters(const FailureCountersFile& file) {
  const auto object = [](const auto& map) {
    // Starting from an explicit object makes an empty map render as `{}`; a default value would
    // render as `null`.
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, value] : map) out[key] = value;
    return out.dump();
  };
  return client::pretty_json("{\"counts\":" + object(file.counts) +
                             ",\"last_example\":" + object(file.last_example) +
                             ",\"updated_at\":" + object(file.updated_at) + "}");
}

// A variable that is set but empty is passed over like one that is not set.
std::optional<std::string> hook_failure_counts_path() {
  const types::Settings& settings = types::current_settings();
  for (const std::optional<std::string>* home : {&settings.home, &settings.user_profile}) {
    if (*home && !(*home)->empty()) {
      return (fs::path(**home) / ".quorvelantrix" / "hook-failure-counts.json").string();
    }
  }
  return std::nullopt;
}

std::uint64_t update_hook_failure_counts(std::string_view fingerprint,
                                         std::string_view error_text) {
  const auto path = hook_failure_counts_path();
  // Without a place to store counts each failure looks like the first, so the handler never gives
  // the repeat advice.
  if (!path) return 1;
  const fs::path file(*path);
  (void)client::create_folder(file.parent_path());
  // Without the lock the count is still read, but the file is left alone:
  // an unlocked rewrite could drop other processes' counts.
  auto lock = client::lock_state_file(file, kCountsLockRefusal);
  // Read after taking the lock, so the increment builds on what the last holder wrote.
  FailureCountersFile counters = read_counters(file);
  const std::string key(fingerprint);
  // A new key starts at 0, so its first failure returns 1. The count is copied here, and pruning
  // further down cannot change the returned value.
  const std::uint64_t count = ++counters.counts[key];
  // The cut comes before the normalising, so the byte limit applies to the original text and not
  // to the stored one.
  counters.last_example[key] = normalize_failure_text(cut_example(error_text));
  counters.updated_at[key] = types::Timestamp::now_for_state_files();
  // Runs after the stamp is set, so the entry just counted is compared with its new age and not
  // its old one.
  prune_counters(counters);
  if (lock) (void)client::replace_state_file(file, render_failure_counters(counters));
  return count;
}

Result<void, std::string> handle_post_tool_use_failure() {
  // The box owns the parsed payload and must outlive the reference taken from it.
  const types::JsonValue payload_box = read_hook_payload();
  const nlohmann::json& payload = *payload_box;
  const HookApiConfig config = resolve_hook_context_config(hook_working_folder(payload));
  const std::string tool = present_string(payload, {"tool_name", "toolName"}).value_or("unknown");
  // The fingerprint folds the error's case and keeps its first words, and
  // the example is kept on disk: a key in it is marked while it is whole.
  const std::string error = private_keys_marked(failure_error_text(payload));
  const std::optional<std::string> tool_use_id =
      present_string(payload, {"tool_use_id", "toolUseId"});

  const std::string fingerprint = classify_tool_failure(tool, error);
  // Counted before the event is built, so `occurrence_count` includes this failure.
  const std::uint64_t count = update_hook_failure_counts(fingerprint, error);

  if (!config.api_key.empty()) {
    nlohmann::json content = nlohmann::json::object();
    content["tool_name"] = tool;
    // An absent id is written as null, so the member is there either way.
    content["tool_use_id"] = tool_use_id ? nlohmann::json(*tool_use_id) : nlohmann::json(nullptr);
    content["error"] = error;
    content["fingerprint"] = fingerprint;
    content["occurrence_count"] = count;
    const nlohmann::json* input =
        payload.is_object() ? types::json_member(payload, "tool_input") : nullptr;
    content["tool_input"] = input != nullptr ? *input : nlohmann::json::object();
    content["timestamp"] = types::Timestamp::now_for_state_files();
    post_hook_memory_event(config, "Tool failure: " + tool, content,
                           {"hook", "post_tool_use_failure", "tool_error"});
  }

  if (count >= 2)
    return serialize_hook_output(hook_output_with_context(repeated_failure_advice(tool, count)));
  return emit_empty_hook_output();
}

}  // namespace qx::server::hooks
