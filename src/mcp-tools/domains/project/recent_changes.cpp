/*
 * Answers with the latest commits and uncommitted changes of a local checkout by running `git log`
 * and `git diff --stat HEAD` and parsing what they print. The entry point turns a call into a
 * request; the outcome function settles the folder, climbs to the Git root, runs both children at
 * once, and passes their output through a parser and then the text and JSON builders. Folder and
 * root errors end the call before a child starts. A reading that failed arrives as an absent
 * string and becomes an empty list or a zeroed summary. The two control characters below tie the
 * log's format string to its parser, so both sides must change together.
 */
#include "mcp-tools/domains/project/recent_changes.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/init/scope_block.hpp"
#include "mcp-tools/local_path_guard.hpp"
#include "mcp-types/process/process.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

constexpr std::string_view kRecentChangesFolderRequired =
    "folder_path (or path) is required for recent_changes. Call init(...) first or pass path "
    "explicitly.";
// Control characters part records and fields because subjects and author names may hold commas,
// pipes or tabs. Both are single ASCII bytes, so a byte search cannot hit the middle of a UTF-8
// character.
constexpr char kRecentRecordSeparator = '\x1e';
constexpr char kRecentUnitSeparator = '\x1f';
constexpr std::int64_t kRecentDefaultCommits = 10;
constexpr std::int64_t kRecentMaxCommits = 50;
// Added to the child's own limit when waiting for the pooled log task, so the child's timeout
// normally ends first and the wait second.
constexpr std::chrono::seconds kRecentChangesJoinMargin{5};

// Empty parts are kept, so the result has one part more than there are separators: "a||b" on '|'
// gives "a", "" and "b", and empty text gives one empty part. The parts are views into the
// caller's text, which must outlive them.
std::vector<std::string_view> recent_split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// A decimal count with an optional leading "+"; none for anything else
// (empty, a lone sign, other characters, or beyond 64 bits).
std::optional<std::uint64_t> recent_count(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Checking the end pointer refuses a number with something after it: "12a" parses as 12 but
  // stops early, so it counts as none.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The number closing the comma-separated segment before the first `word`; 0
// when the word is missing or no number stands there.
std::uint64_t recent_count_before(std::string_view summary, std::string_view word) {
  // With "2 files changed, 10 insertions(+), 3 deletions(-)" and "deletion", the text before the
  // word ends in ", 3 ", the last comma cuts it to " 3 ", and the result is 3. The singular word
  // also matches the plural.
  const std::size_t at = summary.find(word);
  if (at == std::string_view::npos) return 0;
  const std::string_view before = summary.substr(0, at);
  const std::size_t comma = before.rfind(',');
  const std::string_view segment =
      comma == std::string_view::npos ? before : before.substr(comma + 1);
  return recent_count(types::trim_white_space(segment)).value_or(0);
}

// What one child printed on standard output, or none when it could not be
// started, failed, or was killed at its limit.
std::optional<std::string> recent_git_output(const std::string& git_root,
                                             const std::vector<std::string>& arguments,
                                             std::chrono::milliseconds limit) {
  // The argument list must not be empty, since the log lines below read its first element as the
  // name of the Git subcommand.
  types::Command command("git");
  command.args(arguments).cwd(git_root);
  auto ran = types::run_process(command, types::Deadline::after(limit));
  if (!ran) {
    spdlog::debug("recent_changes: git {} could not start: {}", arguments.front(),
                  ran.error().message);
    return std::nullopt;
  }
  if (!ran->success()) {
    spdlog::debug("recent_changes: git {} failed ({})", arguments.front(),
                  ran->timed_out ? std::string("killed at its time limit") : ran->status.text());
    return std::nullopt;
  }
  // The string is a member of the result object, so it would be copied without the explicit move.
  return std::move(ran->out);
}

json recent_strings(const std::vector<std::string>& texts) {
  // Starting from an array makes an empty list come out as [] and not as null.
  json out = json::array();
  for (const auto& t : texts) out.push_back(t);
  return out;
}

}  // namespace

std::optional<std::string> folder_or_current_directory(const std::optional<std::string>& folder,
                                                       bool current_directory_allowed) {
  if (folder) return folder;
  if (!current_directory_allowed) return std::nullopt;
  std::error_code ec;
  // The error-code overload keeps a deleted or unreadable working directory from throwing; it then
  // counts as no folder.
  const std::filesystem::path current = std::filesystem::current_path(ec);
  if (ec) return std::nullopt;
  return types::utf8_lossy(current.native());
}

Result<std::string, types::ClientError> require_recent_changes_folder(
    const std::optional<std::string>& folder) {
  if (!folder) {
    return err(types::ClientError(
        types::ClientError::Validation{std::string(kRecentChangesFolderRequired)}));
  }
  return *folder;
}

std::optional<std::string> find_git_root(std::string_view folder) {
  auto root = nearest_checkout_root(std::filesystem::path(folder));
  if (!root) return std::nullopt;
  return root->string();
}

Result<std::string, types::ClientError> require_git_root(const std::optional<std::string>& root,
                                                         std::string_view folder) {
  if (!root) {
    return err(types::ClientError(types::ClientError::Validation{
        "No git repository found at or above: " + std::string(folder)}));
  }
  return *root;
}

// The iterator is taken by reference and advanced before the line is judged, so repeated calls
// walk the lines once and skip blank ones. " src/a.cpp | 4 ++--" gives "src/a.cpp"; a line without
// a pipe gives its whole trimmed text.
std::optional<std::string> first_pipe_field(std::vector<std::string_view>::const_iterator& next,
                                            std::vector<std::string_view>::const_iterator end) {
  while (next != end) {
    const std::string_view line = *next++;
    const std::string_view field = types::trim_white_space(line.substr(0, line.find('|')));
    if (!field.empty()) return std::string(field);
  }
  return std::nullopt;
}

std::vector<RecentCommit> parse_recent_commits(std::string_view log_output) {
  // The repaired copy must stay alive for the whole loop, because the records, fields and lines
  // below are views into it.
  const std::string text = types::utf8_lossy(log_output);
  std::vector<RecentCommit> commits;
  for (const std::string_view record : recent_split(text, kRecentRecordSeparator)) {
    const auto fields = recent_split(record, kRecentUnitSeparator);
    // The output starts with a separator, so the first record is empty and has one field; this
    // check drops it.
    if (fields.size() < 4) continue;
    RecentCommit commit;
    commit.hash = types::trim_white_space(fields[0]);
    if (commit.hash.empty()) continue;
    commit.subject = types::trim_white_space(fields[1]);
    commit.author = types::trim_white_space(fields[2]);
    bool first = true;
    // The last field runs on into the file names. "2 days ago\n\nsrc/a.cpp\n" gives the date "2
    // days ago" and one file, with the blank lines dropped. A commit for which Git lists no names
    // keeps an empty file list.
    for (std::string_view line : recent_split(fields[3], '\n')) {
      if (line.ends_with('\r')) line.remove_suffix(1);
      const std::string_view trimmed = types::trim_white_space(line);
      if (first) {
        commit.date = trimmed;
        first = false;
      } else if (!trimmed.empty()) {
        commit.files.emplace_back(trimmed);
      }
    }
    commits.push_back(std::move(commit));
  }
  return commits;
}

DiffStatSummary parse_diff_stat(std::string_view diff_output) {
  DiffStatSummary stat;
  if (diff_output.empty()) return stat;
  const std::string text = types::utf8_lossy(diff_output);
  const std::vector<std::string_view> lines = types::text_lines(text);
  if (lines.empty()) return stat;
  stat.summary = types::trim_white_space(lines.back());
  auto next = lines.cbegin();
  // Stopping one short of the end keeps the summary line from being read as a file. The empty
  // check above makes this subtraction valid.
  const auto end = lines.cend() - 1;
  while (auto file = first_pipe_field(next, end)) stat.files.push_back(std::move(*file));

  // The lowercase copy serves the searches alone; the summary handed back keeps its own case. It
  // needs a name because the view below points into it.
  const std::string lowered = types::unicode_lowercase(stat.summary);
  const std::string_view summary = lowered;
  const std::size_t file_at = summary.find("file");
  std::optional<std::uint64_t> counted;
  if (file_at != std::string_view::npos) {
    counted = recent_count(types::trim_white_space(summary.substr(0, file_at)));
  }
  // The summary's own count wins: "2 files changed" gives 2. The number of listed paths stands in
  // when no count can be read there.
  stat.files_modified = counted.value_or(stat.files.size());
  stat.insertions = recent_count_before(summary, "insertion");
  stat.deletions = recent_count_before(summary, "deletion");
  return stat;
}

std::int64_t recent_changes_commit_limit(std::optional<std::int64_t> limit) {
  if (!limit) return kRecentDefaultCommits;
  // Values out of range are moved to the nearest bound and not refused: 0 and -3 become 1, 500
  // becomes 50.
  return std::clamp<std::int64_t>(*limit, 1, kRecentMaxCommits);
}

std::vector<std::string> recent_changes_log_arguments(std::int64_t commit_limit,
                                                      const std::optional<std::string>& since) {
  // The field order here is the one the parser reads by index: hash, subject, author, relative
  // date. The separator leads the record, so the names that `--name-only` prints after it belong
  // to that commit.
  std::string format = "--format=";
  format += kRecentRecordSeparator;
  format += "%H";
  format += kRecentUnitSeparator;
  format += "%s";
  format += kRecentUnitSeparator;
  format += "%an";
  format += kRecentUnitSeparator;
  format += "%ar";
  std::vector<std::string> arguments = {"log", std::move(format), "--name-only",
                                        "-n" + std::to_string(commit_limit)};
  // Joined with "=", the caller's text stays inside one argument, even with spaces or a leading
  // dash.
  if (since) arguments.push_back("--since=" + *since);
  return arguments;
}

std::string recent_changes_text(const std::vector<RecentCommit>& commits,
                                const DiffStatSummary& diff, std::string_view git_root) {
  std::string text;
  if (commits.empty()) {
    text = "No recent commits found.";
  } else {
    text = "Recent " + std::to_string(commits.size()) + " commits in " + std::string(git_root) +
           ":\n\n";
    for (const auto& c : commits) {
      // The hash is cut to seven characters for reading; the structured value carries it whole.
      text += "  " + types::take_first_chars(c.hash, 7) + " " + c.subject + " \u2014 " + c.author +
              " (" + c.date + ")\n";
      for (const auto& file : c.files) text += "    " + file + "\n";
    }
  }
  if (!diff.summary.empty()) text += "\nUncommitted changes: " + diff.summary + "\n";
  return text;
}

json recent_changes_value(const std::vector<RecentCommit>& commits, const DiffStatSummary& diff,
                          std::string_view git_root) {
  json list = json::array();
  for (const auto& c : commits) {
    list.push_back(json{{"hash", c.hash},
                        {"message", c.subject},
                        {"author", c.author},
                        {"date", c.date},
                        {"files_changed", recent_strings(c.files)}});
  }
  // In nlohmann's brace form, a list whose elements are all pairs starting with a string becomes
  // an object. An element that breaks this pattern would turn the whole value into an array.
  return json{{"commits", std::move(list)},
              {"commit_count", commits.size()},
              {"diff_stat",
               {{"files_modified", diff.files_modified},
                {"insertions", diff.insertions},
                {"deletions", diff.deletions},
                {"summary", diff.summary},
                {"files", recent_strings(diff.files)}}},
              {"git_root", git_root}};
}

ToolOutcome recent_changes_outcome(const RecentChangesRequest& request) {
  auto folder = require_recent_changes_folder(
      folder_or_current_directory(request.folder, request.current_directory_allowed));
  if (!folder) return err(std::move(folder).error());
  auto root = require_git_root(find_git_root(*folder), *folder);
  if (!root) return err(std::move(root).error());
  const std::string git_root = std::move(root).value();

  // Captures are by value because a pooled task may still be waiting or running when the bounded
  // join gives up and this function returns.
  auto log_work = [git_root, limit = request.git_limit,
                   arguments = recent_changes_log_arguments(
                       recent_changes_commit_limit(request.limit), request.since)] {
    return recent_git_output(git_root, arguments, limit);
  };
  const std::vector<std::string> diff_arguments = {"diff", "--stat", "HEAD"};
  // The log runs beside the diff; the task owns its copies, so neither
  // reading waits for the other to start.
  std::optional<std::string> log_output;
  std::optional<std::string> diff_output;
  // On a runtime the log goes to its blocking pool while this thread runs the diff. The join's
  // deadline is set after the diff ends, so with the 10 second limit the log gets up to 15 more
  // seconds from then.
  if (types::Runtime* runtime = types::Runtime::current()) {
    auto log_task = runtime->spawn_blocking(std::move(log_work));
    diff_output = recent_git_output(git_root, diff_arguments, request.git_limit);
    // The child is killed at its limit; the margin covers a pool that has
    // stopped taking work, which would otherwise leave this wait unended.
    if (auto joined = log_task.join_for(
            types::Deadline::after(request.git_limit + kRecentChangesJoinMargin))) {
      log_output = std::move(*joined);
    }
  } else {
    // The explicit launch policy starts a thread at once; a deferred task would run only at `get`,
    // after the diff. That wait needs no margin, since the thread exists and its child has a
    // limit.
    auto log_task = std::async(std::launch::async, std::move(log_work));
    diff_output = recent_git_output(git_root, diff_arguments, request.git_limit);
    log_output = log_task.get();
  }

  const std::vector<RecentCommit> commits =
      log_output ? parse_recent_commits(*log_output) : std::vector<RecentCommit>{};
  const DiffStatSummary diff = diff_output ? parse_diff_stat(*diff_output) : DiffStatSummary{};
  std::string text = recent_changes_text(commits, diff, git_root);
  return tool_result_from_text_and_json(std::move(text),
                                        recent_changes_value(commits, diff, git_root));
}

ToolOutcome run_project_recent_changes(const ProjectCall& call) {
  // The refusal comes before the working directory or any folder is looked at.
  if (auto refused = refuse_local_files_for_remote_caller("recent_changes"))
    return err(std::move(*refused));
  RecentChangesRequest request;
  request.folder = call.scope.effective_folder_path;
  request.limit = call.input.limit;
  request.since = call.input.since;
  // In gateway mode a call without a folder therefore ends in the "folder_path (or path) is
  // required" error.
  request.current_directory_allowed = !call.config.gateway_mode;
  return recent_changes_outcome(request);
}

}  // namespace qx::tools
