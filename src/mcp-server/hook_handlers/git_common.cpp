/*
 * Reads facts about a repository by running git, decides whether git capture applies to it, and
 * leaves a small session hint file per repository. Every git call passes through run_git, and a
 * failure comes back as an empty optional instead of an error. The capture decision goes from the
 * process settings to the nearest binding file that has a capture setting, then to an environment
 * flag. Hint files are written under a lock, and a failure to write one is not reported.
 */
#include "mcp-server/hook_handlers/git_common.hpp"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <system_error>

#include "mcp-client/checkout/checkout_binding_file.hpp"
#include "mcp-client/state_file.hpp"
#include "mcp-server/hook_handlers/hook_config.hpp"
#include "mcp-server/hook_handlers/invocation.hpp"
#include "mcp-types/digest/keyed_hash.hpp"
#include "mcp-types/process/process.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::server::hooks {
namespace fs = std::filesystem;
namespace {

// Must match the %x1f in the log format of read_head_commit.
constexpr char kFieldSeparator = '\x1f';

// Git ends its output with a newline; trimming removes it, and blank output becomes none.
std::optional<std::string> trimmed_or_none(std::string_view text) {
  const std::string_view trimmed = types::trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// A signed decimal with an optional sign; anything else (git writes "-" for
// binary files) counts 0.
std::int64_t numstat_count(std::string_view field) {
  std::size_t i = 0;
  bool negative = false;
  if (!field.empty() && (field[0] == '+' || field[0] == '-')) {
    negative = field[0] == '-';
    i = 1;
  }
  // A lone sign ends here, which is how the "-" of a binary file becomes 0.
  if (i == field.size()) return 0;
  std::int64_t value = 0;
  for (; i < field.size(); ++i) {
    const char c = field[i];
    if (c < '0' || c > '9') return 0;
    // Dividing the limit keeps the check itself from overflowing. At 922337203685477580 a next
    // digit of 7 still fits, while 8 makes the whole field count 0.
    const int digit = c - '0';
    // Out of range is not a number either.
    if (value > (INT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && types::ascii_lowercase(a) == types::ascii_lowercase(b);
}

}  // namespace

// Empty output from a successful run is still a value, distinct from none. Bytes that are not
// valid UTF-8 are replaced, so a path with such bytes does not come back exactly.
std::optional<std::string> run_git(const std::string& folder, const std::vector<std::string>& args,
                                   std::chrono::milliseconds limit) {
  types::Command command("git");
  // Turning optional locks off keeps these background queries from getting in the way of a git
  // command the user is running.
  command.arg("-C").arg(folder).args(args).env("GIT_OPTIONAL_LOCKS", "0");
  command.stderr_mode(types::OutputMode::Null);
  auto output = types::run_process(command, types::Deadline::after(limit));
  if (!output || !output->success()) return std::nullopt;
  return types::utf8_lossy(output->out);
}

std::optional<std::string> git_output_trimmed(const std::string& folder,
                                              const std::vector<std::string>& args) {
  auto output = run_git(folder, args, kGitQueryLimit);
  if (!output) return std::nullopt;
  return trimmed_or_none(*output);
}

std::optional<std::string> git_current_branch(const std::string& folder) {
  auto branch = git_output_trimmed(folder, {"rev-parse", "--abbrev-ref", "HEAD"});
  // On a detached HEAD git prints the word HEAD in place of a branch name. A failed query is
  // already none and passes through unchanged.
  if (branch == "HEAD") return std::nullopt;
  return branch;
}

std::optional<std::string> git_toplevel_of(const std::string& folder) {
  return git_output_trimmed(folder, {"rev-parse", "--show-toplevel"});
}

std::optional<std::string> git_toplevel_of_current_dir() {
  std::error_code ec;
  const fs::path here = fs::current_path(ec);
  // The working directory may have been removed while the process runs.
  if (ec) return std::nullopt;
  return git_toplevel_of(here.string());
}

std::optional<CommitSummary> read_head_commit(const std::string& folder) {
  auto log = run_git(folder, {"log", "-1", "--format=%H%x1f%cI%x1f%s"}, kGitQueryLimit);
  if (!log) return std::nullopt;
  const std::string_view text = *log;
  const std::size_t first = text.find(kFieldSeparator);
  // Only the first two separators are searched for, so one inside the subject stays part of it.
  const std::size_t second =
      first == std::string_view::npos ? first : text.find(kFieldSeparator, first + 1);
  CommitSummary summary;
  auto hash = trimmed_or_none(text.substr(0, first));
  if (!hash) return std::nullopt;
  summary.hash = std::move(*hash);
  if (first != std::string_view::npos) {
    // For the fields abc, when and Fix the separators are at 3 and 8, giving a length of 4. If the
    // second is missing, the subtraction yields a huge length, which substr clips to the end of
    // the text.
    summary.committed_at = trimmed_or_none(text.substr(first + 1, second - first - 1));
    if (second != std::string_view::npos) summary.subject = trimmed_or_none(text.substr(second + 1));
  }
  summary.branch = git_current_branch(folder);
  auto numstat =
      run_git(folder, {"diff-tree", "--no-commit-id", "--numstat", "-r", "HEAD"}, kGitQueryLimit);
  // If this query fails, the three counts stay as the summary was created; empty output sets them
  // to 0.
  if (numstat) {
    std::uint64_t files = 0;
    std::int64_t added = 0;
    std::int64_t deleted = 0;
    std::string_view rest = *numstat;
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
      line = types::trim_white_space(line);
      if (line.empty()) continue;
      // Each line holds added, deleted and path, separated by tabs. "3, 1, a.cpp" adds one file, 3
      // insertions and 1 deletion; a binary file adds one file and no lines.
      ++files;
      const std::size_t tab = line.find('\t');
      added += numstat_count(line.substr(0, tab));
      if (tab != std::string_view::npos) {
        const std::string_view after = line.substr(tab + 1);
        deleted += numstat_count(after.substr(0, after.find('\t')));
      }
    }
    summary.files_changed = files;
    summary.insertions = added;
    summary.deletions = deleted;
  }
  return summary;
}

// Walks from the folder upwards, and the nearest binding file that has the setting wins, whatever
// its JSON type. A binding file without it does not stop the search.
std::optional<nlohmann::json> read_git_capture_setting(const fs::path& folder) {
  for (fs::path dir = folder;; dir = dir.parent_path()) {
    if (auto binding =
            client::read_checkout_binding_file(client::checkout_binding_file_path(dir))) {
      if (const nlohmann::json* setting = binding->member(client::BindingMember::GitCapture)) {
        return *setting;
      }
    }
    // The file system root is its own parent, and a relative path runs out of parents; without
    // both tests the loop would not end.
    if (!dir.has_parent_path() || dir.parent_path() == dir) break;
  }
  return std::nullopt;
}

bool git_capture_enabled(const fs::path& repository) {
  if (const auto& value = types::current_settings().git_capture) {
    // Trimmed and lowercased, so " ON " counts as on. A word in neither list decides nothing and
    // falls through to the binding file.
    const std::string word = types::ascii_lowercase(types::trim_white_space(*value));
    if (word == "1" || word == "on" || word == "yes" || word == "true" || word == "enabled") {
      return true;
    }
    if (word == "0" || word == "no" || word == "off" || word == "false" || word == "disabled") {
      return false;
    }
  }
  if (auto setting = read_git_capture_setting(repository); setting && setting->is_object()) {
    auto it = setting->find("enabled");
    // An "enabled" that is missing or not a boolean leaves the decision to the environment flag.
    if (it != setting->end() && it->is_boolean()) return it->get<bool>();
  }
  return env_flag_enabled("QUORVELANTRIX_GIT_CAPTURE_DEFAULT");
}

// Without a list of events, every kind is allowed once capture is on. An empty list allows none,
// and entries that are not strings are skipped.
bool git_capture_allows(const fs::path& repository, std::string_view kind) {
  if (!git_capture_enabled(repository)) return false;
  const auto setting = read_git_capture_setting(repository);
  if (!setting || !setting->is_object()) return true;
  const auto events = setting->find("events");
  if (events == setting->end() || !events->is_array()) return true;
  for (const nlohmann::json& event : *events) {
    if (event.is_string() && ascii_iequal(event.get_ref<const std::string&>(), kind)) return true;
  }
  return false;
}

std::optional<fs::path> git_session_hints_path(std::string_view repository) {
  auto home = client::user_home_folder();
  if (!home) return std::nullopt;
  // Fixed keys: every process names a repository's hint alike.
  std::string bytes(repository);
  // This byte is part of the hashed input; leaving it out would change the file name of every
  // repository. The text is hashed as given, so /r and /r/ get different files.
  bytes.push_back('\xff');
  const std::uint64_t hash = types::siphash13(types::SipHashKey{0, 0}, bytes);
  // Sixteen hex digits and the terminating null. Zero padding keeps the length fixed: a hash of
  // 255 becomes 00000000000000ff.
  char name[17];
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(hash));
  return *home / ".quorvelantrix" / "git-session-hints" / (std::string(name) + ".json");
}

std::string render_git_session_hint(const std::optional<std::string>& session_id,
                                    const std::optional<std::string>& agent,
                                    std::string_view now_rfc3339) {
  // Keeps the keys in the order they are added; an absent agent or session is written as null, not
  // left out.
  nlohmann::ordered_json hint;
  hint["agent"] = agent ? nlohmann::ordered_json(*agent) : nlohmann::ordered_json(nullptr);
  hint["session_id"] =
      session_id ? nlohmann::ordered_json(*session_id) : nlohmann::ordered_json(nullptr);
  hint["ts"] = std::string(now_rfc3339);
  // Written on one line. The replace handler matters because dump would otherwise throw on text
  // that is not valid UTF-8.
  return hint.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void write_git_session_hint(std::string_view repository,
                            const std::optional<std::string>& session_id,
                            const std::optional<std::string>& agent) {
  const auto path = git_session_hints_path(repository);
  if (!path) return;
  std::error_code ec;
  // Comes before the lock, which is taken for a path inside this folder.
  fs::create_directories(path->parent_path(), ec);
  auto lock = client::lock_state_file(*path, "git session hint lock is not a regular file: ");
  if (!lock) return;
  // Taken while the lock is held, so time spent waiting for it does not make the stamp older than
  // the write.
  const std::string now = types::Timestamp::now().to_rfc3339(types::Rfc3339Offset::PlusZero,
                                                             types::Rfc3339Fraction::Fewest);
  (void)client::replace_state_file(*path, render_git_session_hint(session_id, agent, now));
}

}  // namespace qx::server::hooks
