/*
 * Indexes one folder while the caller waits, with a spinner on the error stream and a closing line
 * for the result. index_folder_with_progress builds the request, gives the ingest a callback that
 * feeds IndexSpinner::observe, and stops the spinner before it prints the result. The callback and
 * the ticker share IndexSpinner::State, whose mutex guards the counts: a report only stores
 * numbers, and the next tick draws them. A dry run prints its intent and returns before the
 * spinner or the ingest starts.
 */
#include "mcp-server/setup/indexing/index_progress.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "mcp-server/setup/indexing/index_failure.hpp"
#include "mcp-server/shared/console.hpp"
#include "mcp-server/shared/dry_run.hpp"
#include "mcp-types/overloaded.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server {

namespace {

constexpr std::string_view kSpinnerMessage =
    "Catching the stream! Project mapping and setup \u2014 takes a minute or two";
constexpr std::size_t kBarWidth = 24;

// The lossy conversion changes invalid bytes, so the text comes back equal only if it was valid.
bool is_valid_utf8(std::string_view text) { return types::utf8_lossy(text) == text; }

}  // namespace

std::string index_display_name(const std::filesystem::path& folder) {
  // A path with a trailing slash, such as "/srv/app/", has an empty filename() and so shows as
  // "project".
  const std::string name = folder.filename().string();
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return "project";
  return name;
}

tools::LocalIngestRequest first_index_request(const std::filesystem::path& folder,
                                              const std::optional<std::string>& workspace_id,
                                              const types::Uuid& project_id, bool include_media,
                                              bool force) {
  tools::LocalIngestRequest request;
  request.path = types::utf8_lossy(folder.string());
  request.ingest_origin = "setup_wizard";
  request.workspace_id = types::Uuid::parse_optional(workspace_id);
  request.project_id = project_id;
  request.force = force;
  request.include_media = include_media;
  // With background on, a successful reply can still report pending jobs, so both the foreground
  // and the background run look at pending_jobs before they call the index finished.
  request.background = true;
  return request;
}

struct IndexSpinner::State {
  std::ostream& out;
  bool terminal;
  std::mutex mu;
  bool stopped = false;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  // Declared last so that it is destroyed first, while the mutex and counts its callback uses
  // still exist.
  std::unique_ptr<ConsoleTicker> ticker;

  State(std::ostream& o, bool t) : out(o), terminal(t) {}

  void draw(std::size_t tick) {
    std::lock_guard lock(mu);
    // Goes back to the first column and clears the line, so a shorter frame leaves no tail of a
    // longer one.
    out << "\r\x1b[2K" << frame(tick, done, total) << std::flush;
  }
};

IndexSpinner::IndexSpinner(std::ostream& out, bool terminal)
    : state_(std::make_unique<State>(out, terminal)) {
  if (!terminal) return;
  // The callback holds the State's address, which stays the same because the State is on the heap
  // and the spinner can't be copied.
  State* s = state_.get();
  s->ticker = std::make_unique<ConsoleTicker>(std::chrono::milliseconds(0), kSpinnerTick,
                                              [s](std::size_t tick) { s->draw(tick); });
}

IndexSpinner::~IndexSpinner() { stop(false); }

std::string IndexSpinner::frame(std::size_t tick, std::uint64_t done, std::uint64_t total) {
  std::string line = paint(spinner_glyph(tick), sgr::cyan, true);
  line += " ";
  line += console_text(kSpinnerMessage);
  // With total 0 there is no bar, which also keeps the division below valid. Example: done 50 of
  // 200 gives 50 * 24 / 200 = 6, so 6 '#', 18 '-' and "50/200".
  if (total > 0) {
    // Capped at total: a larger done would make filled exceed kBarWidth, and the unsigned
    // subtraction for the dashes would wrap.
    const std::uint64_t shown = std::min(done, total);
    const auto filled = static_cast<std::size_t>(shown * kBarWidth / total);
    line += " [" + std::string(filled, '#') + std::string(kBarWidth - filled, '-') + "] " +
            std::to_string(shown) + "/" + std::to_string(total);
  }
  return line;
}

void IndexSpinner::observe(const client::IngestProgressEvent& event) {
  // Only the hashing reports say how far the scan got; job phases and the
  // summaries leave the bar where it stands.
  const auto* hashing = std::get_if<client::IngestProgressEvent::HashingProgress>(&event.event);
  if (hashing == nullptr) return;
  // Both counts change under one lock, so a frame never pairs a new done with an old total.
  std::lock_guard lock(state_->mu);
  state_->done = hashing->done;
  state_->total = hashing->total;
}

// Later calls do nothing, so the destructor's stop(false) has no effect after an explicit
// stop(true). The ticker stops before the wipe, since a tick after it would draw the line again.
// The mutex is not held here because a frame in progress needs it to finish.
void IndexSpinner::stop(bool clear) {
  if (state_->stopped) return;
  state_->stopped = true;
  if (state_->ticker) state_->ticker->stop();
  if (clear && state_->terminal) state_->out << "\r\x1b[2K" << std::flush;
}

namespace {

// Still working: an integer "pending_jobs" above 0; a fraction, a text or
// anything else does not count.
bool service_still_working(const types::JsonValue& reply) {
  const nlohmann::json& value = reply.get();
  if (!value.is_object()) return false;
  auto it = value.find("pending_jobs");
  if (it == value.end()) return false;
  // Tested first because is_number_integer() is also true for unsigned values, and one above the
  // signed maximum would read as negative.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>() > 0;
  if (it->is_number_integer()) return it->get<std::int64_t>() > 0;
  return false;
}

}  // namespace

Result<void, types::ClientError> index_folder_with_progress(
    const client::McpClient& client, const std::filesystem::path& folder,
    const std::optional<std::string>& workspace_id, const types::Uuid& project_id,
    bool include_media, bool force, const tools::RefreshIngest& ingest,
    const IndexConsole& console) {
  std::ostream& out = console.out != nullptr ? *console.out : std::cout;
  std::ostream& errs = console.err != nullptr ? *console.err : std::cerr;
  const std::string name = index_display_name(folder);
  if (is_dry_run()) {
    out << styled_info_prefix(console.terminal) << " Dry-run: would index project "
        << paint(name, "36", console.terminal) << " after applying the previewed configuration.\n";
    return {};
  }
  IndexSpinner spinner(errs, console.terminal);
  auto reply = ingest.run_ingest_local_observed(
      first_index_request(folder, workspace_id, project_id, include_media, force), client,
      [&spinner](client::IngestProgressEvent event) { spinner.observe(event); });
  // Clears the spinner line before either closing line is printed, so the two don't run together
  // on a terminal.
  spinner.stop(true);
  if (!reply) {
    if (console.caller_goes_on) {
      errs << outcome_mark(false) << " Project index failed; setup goes on without it\n"
           << std::flush;
    } else {
      errs << outcome_mark(false) << " Setup failed: " << describe_index_failure(reply.error())
           << "\n"
           << std::flush;
    }
    return err(std::move(reply).error());
  }
  out << outcome_mark(true)
      << (service_still_working(*reply)
              ? console_text(" Project linked \u2014 indexing continues in the background\n")
              : std::string(" Project ready\n"))
      << std::flush;
  return {};
}

}  // namespace qx::server
