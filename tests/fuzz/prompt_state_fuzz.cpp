// Arbitrary bytes as "prompt-state.json": decoded as the record, written
// back in both forms the file takes, and put in HOME for the locked
// read-change-write operations the prompt hooks run on folders it names.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "mcp-client/state_file.hpp"
#include "mcp-server/hook_handlers/prompt_state.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace {

using namespace qx::server::hooks;
namespace json = qx::types::json;

std::vector<std::string> folders_of(const PromptStateFile& state) {
  std::vector<std::string> folders{"/work/app", "/work/app/src/deep", "/work"};
  for (const auto& [key, entry] : state.workspaces) {
    if (folders.size() == 7) break;
    folders.push_back(key);
  }
  return folders;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)fuzz::scratch_folder("prompt_state");
  const std::string_view text = fuzz::as_text(data, size);

  PromptStateFile decoded;
  if (auto read = json::from_text<PromptStateFile>(text)) {
    decoded = std::move(read).value();
    // Compact and pretty, what is written reads back as the same state.
    const std::string compact = json::to_text(decoded);
    auto again = json::from_text<PromptStateFile>(compact);
    fuzz::require(again && *again == decoded);
    auto pretty = json::from_text<PromptStateFile>(qx::client::pretty_json(compact));
    fuzz::require(pretty && *pretty == decoded);
  }

  const auto path = prompt_state_path();
  fuzz::require(path.has_value());
  std::filesystem::create_directories(path->parent_path());
  fuzz::write_file(*path, text);
  PromptStateFile loaded = load_prompt_state();
  fuzz::require(loaded == decoded);

  const std::vector<std::string> folders = folders_of(decoded);
  for (const std::string& folder : folders) {
    (void)find_prompt_state_entry(loaded, folder);
    (void)prompt_index_wait_remaining(folder);
  }
  const std::string& folder = folders.back();
  update_prompt_state_entry(folder);
  require_prompt_context(folder);
  start_prompt_index_wait(folder, 30);
  mark_prompt_context_loaded(folder);
  clear_prompt_init(folder);
  const PromptStateFile after = prune_and_load_prompt_state(60);
  // A usable key has its own entry now, its context marked as loaded.
  if (!qx::types::trim_white_space(folder).empty() && qx::types::valid_utf8(folder)) {
    const auto entry = after.workspaces.find(folder);
    fuzz::require(entry != after.workspaces.end() && !entry->second.require_context);
  }
  return 0;
}
