// Commands that change several of the user's files (setup, update-hooks,
// uninstall) run their steps first as a dry run whose words go nowhere:
// each step judges the file it will change as the steps before it would
// leave it, so a file that cannot be changed stops the command before its
// first change, not after some of them were made.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-server/shared/dry_run.hpp"
#include "mcp-types/result.hpp"

namespace qx::server {

struct Rehearsal {
  Result<void, std::string> outcome;
  // What the run would change and start, as a dry run's plan names it.
  std::vector<PlannedFileChange> plan;
};
// `body` run once as a dry run whose words go nowhere.
Rehearsal rehearse(const std::function<Result<void, std::string>()>& body);

// `body` run once as a dry run that reads nothing from standard input and
// whose standard output goes nowhere; what it wrote to standard error is
// kept in `heard` rather than shown. How doctor learns whether a command
// it would print as a fix refuses, and in the command's own words.
Rehearsal rehearse_heard(const std::function<Result<void, std::string>()>& body,
                         std::string& heard);

// `body` run for real with an undo journal kept (mcp-types/files/
// undo_journal.hpp): where it fails, every file it changed goes back as it
// was, and the failure says so, or names what could not go back.
Result<void, std::string> run_undoing_on_failure(
    const std::function<Result<void, std::string>()>& body);

// What `body` returns when run for real, once a dry run of it succeeded,
// with every change undone where it fails all the same (a file the system
// refuses to replace, a full disk);
// the dry run's failure, saying that nothing was changed, where it did not
// (the body is then not run again). Inside a dry run the body runs once,
// as it is.
Result<void, std::string> rehearse_then_run(const std::function<Result<void, std::string>()>& body);

// Which rehearse_then_run is under way, its rehearsal and the run after it
// alike; 0 outside one. A step may hand what its rehearsal concluded from a
// file to the run of the same serial, which takes it only while the file
// holds the bytes it was concluded from: a file another writer changed in
// between is judged again.
std::uint64_t rehearsal_serial();

// The rehearsal's note that a step (`step` names it) leaves `path` as it
// is, having judged `bytes` there; nothing outside a rehearsal.
void note_left_as_it_is(std::string_view step, const std::string& path, std::string bytes);
// In the run after it: whether the rehearsal left `path` as it is having
// judged exactly `bytes`, which the run finds there now. Asked once.
bool left_as_it_is_in_rehearsal(std::string_view step, const std::string& path,
                                std::string_view bytes);

}  // namespace qx::server
