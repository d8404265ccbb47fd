// Dry-run mode: one process-wide switch plus the plan of file changes that
// guarded writers record instead of writing, and of the services and
// processes a run would start, printed as a summary when the command has
// succeeded.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::client {
struct HarnessReadinessEvidence;
}  // namespace qx::client

namespace qx::server {

// Start: a service or process the run would start; its "path" names it.
enum class PlannedChangeKind : std::uint8_t { Create, Modify, Unchanged, Delete, Start };

struct PlannedFileChange {
  std::string path;
  PlannedChangeKind kind;
  std::string detail;  // zero or more lines shown under the path
};

// On: empties the plan. Installation-state persistence follows the opposite.
void set_dry_run_mode(bool on);
bool is_dry_run();
void record_planned_change(std::string_view path, PlannedChangeKind kind, std::string detail);
std::vector<PlannedFileChange> take_dry_run_changes();
// A file a run would write that no guarded writer plans: created where
// nothing stands at the path, else modified; the second only where nothing
// stands there (a lock or an identity, kept once made).
void record_planned_write(const std::string& path, std::string detail);
void record_planned_creation(const std::string& path, std::string detail);
// What recording `evidence` in the readiness ledger would write where the
// home has none of it yet: this installation's id, where it has none, and
// the ledger's line (`detail`), each with the lock file beside it.
void record_planned_readiness(const client::HarnessReadinessEvidence& evidence,
                              std::string detail);
// What an earlier step of this dry run would have left at a path a guarded
// writer planned to write or delete, which a later step of the run finds
// there: its text, or none where the file would be gone; nothing known
// where no step planned it. A dry run's reads and writes go by it, so that
// each step plans from what the run before it would have left.
void record_planned_text(std::string_view path, std::optional<std::string> text);
std::optional<std::optional<std::string>> planned_content(std::string_view path);

// How many files the guarded writers (safe_edit.hpp) of this process have
// changed or, in dry-run mode, planned to change: a step compares the
// count before and after it to say whether it changed anything.
std::uint64_t changes_so_far();
void count_change_made();
// Switches the mode off and drops whatever was recorded.
void end_dry_run();

// Renders the plan; `styled` adds ANSI styles.
std::string render_dry_run_summary(const std::vector<PlannedFileChange>& plan, bool styled);
// Takes the plan and prints it to standard output.
void print_dry_run_summary();

// Whether two paths name the same file by their components alone.
std::string normalise_plan_path(std::string_view path);

}  // namespace qx::server
