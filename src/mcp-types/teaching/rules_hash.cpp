/*
 * Writes and reads the one-line hash marker, and keeps the process's own rules hash behind one
 * mutex. Parsing undoes formatting: the line made for "abc" parses back to "abc". The kept hash
 * and its source each take the first value given and ignore later ones, so a hash recorded before
 * the first reading spares the call to the source.
 */
#include "mcp-types/teaching/rules_hash.hpp"

#include <mutex>

#include "mcp-types/text/unicode_text.hpp"

namespace qx::types {
namespace {

std::mutex g_current_rules_hash_mu;
std::optional<std::string> g_current_rules_hash;
std::string (*g_current_rules_hash_source)() = nullptr;

}  // namespace

std::string format_rules_hash_marker(std::string_view hash) {
  std::string line;
  line.reserve(RULES_HASH_MARKER_OPEN.size() + hash.size() + RULES_HASH_MARKER_CLOSE.size() + 1);
  line.append(RULES_HASH_MARKER_OPEN).append(hash).append(RULES_HASH_MARKER_CLOSE).push_back('\n');
  return line;
}

std::optional<std::string> parse_rules_hash_marker(std::string_view text) {
  const auto open = text.find(RULES_HASH_MARKER_OPEN);
  if (open == std::string_view::npos) return std::nullopt;
  const auto rest = text.substr(open + RULES_HASH_MARKER_OPEN.size());
  // The closer may sit on a later line when the marker's own line lacks one;
  // the caller then sees a hash that never matches and reports drift.
  const auto close = rest.find(RULES_HASH_MARKER_CLOSE);
  if (close == std::string_view::npos) return std::nullopt;
  const auto hash = trim_white_space(rest.substr(0, close));
  if (hash.empty()) return std::nullopt;
  return std::string(hash);
}

void record_current_rules_hash(std::string hash) {
  std::lock_guard lock(g_current_rules_hash_mu);
  if (!g_current_rules_hash) g_current_rules_hash = std::move(hash);
}

void set_current_rules_hash_source(std::string (*source)()) {
  std::lock_guard lock(g_current_rules_hash_mu);
  if (!g_current_rules_hash_source) g_current_rules_hash_source = source;
}

std::optional<std::string> current_rules_hash() {
  std::lock_guard lock(g_current_rules_hash_mu);
  if (!g_current_rules_hash && g_current_rules_hash_source) {
    // Runs with the mutex held, so the source must not call back into the functions that lock it:
    // std::mutex is not recursive. If it throws, the hash stays unset and the next reading tries
    // again.
    g_current_rules_hash = g_current_rules_hash_source();
  }
  return g_current_rules_hash;
}

}  // namespace qx::types
