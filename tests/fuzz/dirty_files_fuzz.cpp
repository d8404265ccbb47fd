// Arbitrary bytes as "dirty-files.json": the document as a text reads, the
// readers of its records and submissions and the edits made on a held
// document; then the same bytes as the file in HOME, with a recording and
// a snapshot going through the lock and the file as the hooks' do.
#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "mcp-session/dirty_files.hpp"

namespace {

using namespace qx::session;
using nlohmann::json;

std::vector<std::string> workspace_keys(const DirtyFilesState& document) {
  std::vector<std::string> keys;
  for (const auto& [key, record] : document["workspaces"].items()) {
    keys.push_back(key);
    if (keys.size() == 8) break;
  }
  return keys;
}

void read_and_edit(DirtyFilesState document) {
  for (const DirtyWorkspaceFiles& workspace : list_dirty_workspaces(document)) {
    for (const DirtyFile& file : workspace.files) (void)is_indexable_path(file.path);
  }
  for (const std::string& key : workspace_keys(document)) {
    const DirtyWorkspaceSnapshot snapshot = snapshot_dirty_workspace(document, key);
    for (const PendingSubmission& submission : list_pending_submissions(document, key)) {
      (void)remove_pending_submission(document, key, submission.id);
    }
    (void)ensure_workspace_generation(document, key);
    clear_settled_dirty_files(document, key, snapshot.files);
    set_force_full(document, key);
    clear_full_scan_epoch(document, key);
    prune_workspace_if_empty(document, key);
  }
  ensure_workspace_record(document, "/work/app");
  (void)render_dirty_files_state(document);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& scratch = fuzz::scratch_folder("dirty_files");
  const std::string_view text = fuzz::as_text(data, size);

  const DirtyFilesState document = parse_dirty_files_state(text);
  fuzz::require(document.is_object() && document["workspaces"].is_object());
  // The form written reads back as the same document.
  if (const auto rendered = render_dirty_files_state(document)) {
    fuzz::require(parse_dirty_files_state(*rendered) == document);
  }
  read_and_edit(document);

  const auto path = dirty_files_path();
  fuzz::require(path && path->string().starts_with(scratch.string()));
  std::filesystem::create_directories(path->parent_path());
  fuzz::write_file(*path, text);
  const std::vector<std::string> keys = workspace_keys(document);
  const std::string key = keys.empty() ? std::string("/work/app") : keys.front();
  const std::vector<std::string> paths{"src/main.rs", "Cargo.toml", "notes/todo.txt"};
  const std::map<std::string, std::string> recorded = record_dirty_paths(key, paths);
  if (const auto loaded = load_dirty_files_state()) {
    // Every path the recording reports is in the saved record at its version.
    const DirtyWorkspaceSnapshot snapshot = snapshot_dirty_workspace(*loaded, key);
    for (const auto& [recorded_path, version] : recorded) {
      const auto found = snapshot.files.find(recorded_path);
      fuzz::require(found != snapshot.files.end() && found->second == version);
    }
  }
  (void)take_dirty_workspace_snapshot(key);
  return 0;
}
