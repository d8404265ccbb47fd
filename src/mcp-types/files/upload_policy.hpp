// What may be read to be sent off this machine on someone's behalf, as two
// lists side by side. The allow list: the bound project and, for an
// import, the editors' user rules files and their skills, commands,
// agents, prompts and rules folders. The deny list: names that mark a
// secret (environment files, keys, stored credentials, shell and REPL
// histories, the agents' MCP configurations and sign-ins), the folders
// whose files are credentials whatever their names, and the places where
// the editors keep their own settings, MCP configurations, sign-ins,
// histories, sessions and transcripts. The deny list wins wherever a file
// lies and however it is reached; names and places are compared without
// case. The index walk leaves the secrets out by the same names.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::types {

// ---- the deny list: names ----

// The name lower-cased as the rules compare it (full Unicode lower case;
// ASCII names the cheap way).
std::string lowered_file_name(std::string_view name);

// Whether a final name, already lower-cased by lowered_file_name, is a
// secret's: one of the listed names, service-account*.json, a history
// (*_history), ".env." followed by anything but the kept templates
// (.env.example and the like), or a key-store suffix.
bool is_secret_lowered_file_name(std::string_view lowered);
bool is_secret_file_name(std::string_view name);

// Whether a folder's name is a credential folder's (.ssh, .aws, .gnupg,
// .kube, .docker), in any case.
bool is_credential_folder_name(std::string_view name);

// The first whole component of `path` naming a credential folder, as
// written; none otherwise.
std::optional<std::string> credential_folder_in(const std::filesystem::path& path);

// The first whole component of `path` naming a folder no file named for
// upload is taken from: the credential folders and .config, where tools
// keep tokens (~/.config/gh/hosts.yml) beside their settings.
std::optional<std::string> sensitive_folder_in(const std::filesystem::path& path);

// What marks the file at `path` as a secret: its credential folder or its
// final name, whichever comes first; none when neither does. Components
// that are not valid UTF-8 mark nothing.
std::optional<std::string> secret_mark_of(const std::filesystem::path& path);

// ---- the places ----

// The editors' own places in the home folder and in the folders they work
// in, as setup's catalogue of their files names them.
struct EditorPlaces {
  // Their user rules files (~/.claude/CLAUDE.md, ~/.codex/AGENTS.md).
  std::vector<std::filesystem::path> rules_files;
  // Their skills, commands, agents, prompts and rules folders, with all
  // that lies below (~/.claude/skills, ~/.codex/prompts, ~/.cursor/rules).
  std::vector<std::filesystem::path> rules_folders;
  // Where they keep their own state (~/.claude, ~/.codex, ~/.claude.json):
  // nothing in these is read but the rules files and folders above.
  std::vector<std::filesystem::path> state;
  // The same three relative to a folder an editor works in (.claude/CLAUDE.md
  // and .claude/skills beside .claude, .vscode and kilo.json), judged at the
  // bound project and at every folder a file lies in (a folder inside the
  // project, another checkout). These only keep their state from being
  // read: they add no place a file may be read from.
  std::vector<std::filesystem::path> folder_rules_files{};
  std::vector<std::filesystem::path> folder_rules_folders{};
  std::vector<std::filesystem::path> folder_state{};
};

// Where a file someone named (a tool argument, not a walk's entry) may be
// read from to be sent away. Nothing set: nowhere.
struct UploadPlaces {
  // The active project's folder.
  std::optional<std::filesystem::path> project_root;
  EditorPlaces editors{};
  // The editors' rules files and folders are places beside the project
  // (an import of skills): a file there may go up although a sensitive
  // folder such as .config lies above it (~/.config/opencode/agent).
  bool editor_rules = false;
  // The caller opted in to files outside those places; the deny list
  // still holds.
  bool anywhere = false;
};

enum class UploadDenial : unsigned char {
  EditorState,                // in an editor's own state (`detail`: the place)
  SensitiveFolder,            // below a sensitive folder (`detail`: its name)
  OutsideRoot,                // outside the project root (`detail`; empty: none bound)
  OutsideRootAndEditorRules,  // and outside the editors' rules files and folders
};

struct UploadPlaceRefusal {
  UploadDenial denial;
  std::string detail;
};

// The place rules for a file's resolved path (every link on its way
// followed). A place that is a link counts where it leads (a skills folder
// kept with one's dotfiles); in an editor's state, only a file where one
// of its rules places stands, at least as deep, counts, so that no link at
// a rules place opens the state around it.
std::optional<UploadPlaceRefusal> upload_place_refusal(const std::filesystem::path& resolved,
                                                       const UploadPlaces& places);

}  // namespace qx::types
