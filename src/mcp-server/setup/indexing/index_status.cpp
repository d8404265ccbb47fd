/*
 * Carries a background index from its thread to the status file, the desktop notification and the
 * bell. run_background_index sends the request, classify_index_outcome reduces the reply to one
 * outcome, and the status text and the notification are both built from that outcome, so they
 * agree. Started threads are kept in a process-wide list behind a mutex. wait_for_background_index
 * must empty that list before the process ends, as destroying a joinable std::thread terminates
 * the program.
 */
#include "mcp-server/setup/indexing/index_status.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "mcp-client/ingest/ingest_reply.hpp"
#include "mcp-client/state_file.hpp"
#include "mcp-server/setup/indexing/index_progress.hpp"
#include "mcp-tools/domains/keeper/keep_warm_refresh.hpp"
#include "mcp-types/files/fd_io.hpp"
#include "mcp-types/process/process.hpp"

namespace qx::server {

namespace fs = std::filesystem;

IndexStatusFile index_status_file(const std::optional<fs::path>& home) {
  // The flag picks the writer later on: write_index_status replaces a private file but opens a
  // shared one in place.
  if (home) return {*home / ".quorvelantrix" / "index-status.txt", false};
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  return {temp / "quorvelantrix-index-status.txt", true};
}

IndexStatusFile index_status_file() { return index_status_file(client::user_home_folder()); }

std::string local_status_time(std::time_t when) {
  std::tm local{};
  ::localtime_r(&when, &local);
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(text, n);
}

std::string initial_index_status(std::string_view project_name, std::string_view started) {
  // A reply with pending jobs later gives the same "Status:" line. The two texts differ in their
  // last line, "Started:" here and "Accepted:" there.
  return "Status: Index update in progress\nProject: " + std::string(project_name) +
         "\nStarted: " + std::string(started) + "\n";
}

namespace {

// A count the status file can show: anything but a non-negative 64-bit
// integer is 0.
std::int64_t reply_count(const nlohmann::json& reply, std::string_view key) {
  // A missing or unusable count becomes 0, and so does a negative one: -2 pending jobs read as 0
  // and can't make the run look still active.
  return std::max<std::int64_t>(tools::ingest_reply_integer(reply, key).value_or(0), 0);
}

}  // namespace

IngestReplyCounts read_ingest_reply_counts(const types::JsonValue& reply) {
  const nlohmann::json& value = reply.get();
  IngestReplyCounts counts;
  // A reply that is not an object keeps the zero counts and false flags, which
  // classify_index_outcome sorts as Incomplete.
  if (!value.is_object()) return counts;
  counts.files_indexed = reply_count(value, "files_indexed");
  counts.pending_jobs = reply_count(value, "pending_jobs");
  counts.files_deferred = reply_count(value, "files_deferred");
  auto scan = value.find("scan_complete");
  // The type is tested before get<bool>(), which throws on a value that is not a boolean.
  counts.scan_complete = scan != value.end() && scan->is_boolean() && scan->get<bool>();
  counts.committed = client::ingest_committed_without_pending_jobs(value);
  return counts;
}

// Tests run from strictest to loosest. Complete needs the commit, a finished scan and no deferred
// files. With 5 deferred files and 3 pending jobs the first test fails and the second gives
// StillProcessing; with 5 deferred and 0 pending, the result is Incomplete. On an error the counts
// stay 0 and only the error text is set.
IndexOutcome classify_index_outcome(const Result<types::JsonValue, types::ClientError>& result) {
  IndexOutcome outcome;
  if (!result) {
    outcome.kind = IndexOutcome::Kind::Failed;
    outcome.error = types::to_string(result.error());
    return outcome;
  }
  outcome.counts = read_ingest_reply_counts(*result);
  const IngestReplyCounts& c = outcome.counts;
  if (c.committed && c.scan_complete && c.files_deferred == 0) {
    outcome.kind = IndexOutcome::Kind::Complete;
  } else if (c.pending_jobs > 0) {
    outcome.kind = IndexOutcome::Kind::StillProcessing;
  } else {
    outcome.kind = IndexOutcome::Kind::Incomplete;
  }
  return outcome;
}

std::string final_index_status(std::string_view project_name, const IndexOutcome& outcome,
                               std::string_view finished) {
  const std::string project = "Project: " + std::string(project_name) + "\n";
  const IngestReplyCounts& c = outcome.counts;
  const std::string at(finished);
  switch (outcome.kind) {
    case IndexOutcome::Kind::Failed:
      return "Status: Failed\n" + project + "Error: " + outcome.error + "\nCompleted: " + at + "\n";
    case IndexOutcome::Kind::Complete:
      return "Status: Complete\n" + project + "Files indexed: " + std::to_string(c.files_indexed) +
             "\nCompleted: " + at + "\n";
    case IndexOutcome::Kind::StillProcessing:
      return "Status: Index update in progress\n" + project +
             "Files indexed so far: " + std::to_string(c.files_indexed) +
             "\nPending jobs: " + std::to_string(c.pending_jobs) + "\nAccepted: " + at + "\n";
    // Incomplete leaves the switch and is handled by the return below it, so the function has a
    // result after every case.
    case IndexOutcome::Kind::Incomplete:
      break;
  }
  return "Status: Incomplete\n" + project +
         "Files indexed so far: " + std::to_string(c.files_indexed) +
         "\nFiles deferred: " + std::to_string(c.files_deferred) +
         "\nScan complete: " + (c.scan_complete ? "true" : "false") + "\nFinished: " + at + "\n";
}

IndexNotification index_notification(std::string_view project_name, const IndexOutcome& outcome) {
  const std::string name(project_name);
  const IngestReplyCounts& c = outcome.counts;
  switch (outcome.kind) {
    case IndexOutcome::Kind::Failed:
      return {"Quorvelantrix Index Update Failed", name + ": " + outcome.error};
    case IndexOutcome::Kind::Complete:
      return {"Quorvelantrix Index Update Complete",
              name + ": " + std::to_string(c.files_indexed) + " files indexed"};
    case IndexOutcome::Kind::StillProcessing:
      return {
          "Quorvelantrix Index Update Continues in Background",
          name + ": accepted; " + std::to_string(c.pending_jobs) + " server job(s) still indexing"};
    case IndexOutcome::Kind::Incomplete:
      break;
  }
  return {"Quorvelantrix Index Update Incomplete",
          name + ": coverage is incomplete (" + std::to_string(c.files_deferred) +
              " deferred file(s)); review the status file"};
}

namespace {

// The temporary folder is shared with every user: a link planted at the
// name must not redirect the write.
void write_shared_status(const fs::path& file, std::string_view text) {
  // O_NOFOLLOW makes the open fail if the file name itself is a link, and then no status is
  // written. O_TRUNC drops the old text, so a shorter status keeps no lines of a longer one.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)types::write_fully(fd, text);
  ::close(fd);
}

}  // namespace

void write_index_status(const IndexStatusFile& file, std::string_view text) {
  if (file.shared) {
    write_shared_status(file.path, text);
    return;
  }
  // The folder has to exist before the file can be replaced in it; if it can't be created, the
  // status is skipped without a report.
  if (!client::create_state_folders(file.path.parent_path())) return;
  (void)client::replace_state_file(file.path, text);
}

void post_index_notification(const IndexNotification& notification) {
  // Detached, so a slow notifier can't hold up the bell or the end of the run.
  types::Command command("notify-send");
  command.args({std::string_view(notification.title), std::string_view(notification.message)});
  (void)types::spawn_detached(command);
}

// deps.ingest must be set, as it is used unchecked; the other members are tested before use and
// may be empty.
void run_background_index(const BackgroundIndexRun& run, const BackgroundIndexDeps& deps) {
  auto reply = deps.ingest->run_ingest_local(
      first_index_request(run.folder, run.workspace_id, run.project_id, run.include_media,
                          run.force),
      run.client);
  const IndexOutcome outcome = classify_index_outcome(reply);
  // The warm-up runs only on a complete index and before the status is written, so a file that
  // says "Complete" means the warm-up call has returned.
  if (outcome.kind == IndexOutcome::Kind::Complete && deps.warm_up) {
    deps.warm_up(run.client, run.workspace_id);
  }
  // Read after the ingest and the warm-up, so the time shown covers both.
  const std::time_t now = deps.now ? deps.now() : std::time(nullptr);
  write_index_status(run.status_file,
                     final_index_status(run.project_name, outcome, local_status_time(now)));
  if (deps.notify) deps.notify(index_notification(run.project_name, outcome));
  // A given ring_bell replaces the terminal test as well as the bell itself.
  if (deps.ring_bell) {
    deps.ring_bell();
  } else if (::isatty(STDERR_FILENO) == 1) {
    // Standard output may be a log or a pipe a script reads: the bell is
    // only for a person at the terminal.
    (void)types::write_fully(STDERR_FILENO, "\x07");
  }
}

namespace {

std::mutex& background_mutex() {
  static std::mutex mu;
  return mu;
}

std::vector<std::thread>& background_runs() {
  static std::vector<std::thread> runs;
  return runs;
}

}  // namespace

// The thread owns run and deps by move, so nothing of the caller's has to outlive it. The lock
// covers the list, which several callers may extend at once.
void start_background_index(BackgroundIndexRun run, BackgroundIndexDeps deps) {
  std::lock_guard lock(background_mutex());
  background_runs().emplace_back(
      [run = std::move(run), deps = std::move(deps)] { run_background_index(run, deps); });
}

// Takes the whole list under the lock and joins outside it, so other threads can still start runs
// meanwhile. A run started after the swap lands in the emptied list and needs another call; with
// no runs the call returns at once.
void wait_for_background_index() {
  std::vector<std::thread> runs;
  {
    std::lock_guard lock(background_mutex());
    runs.swap(background_runs());
  }
  for (auto& t : runs) t.join();
}

}  // namespace qx::server
