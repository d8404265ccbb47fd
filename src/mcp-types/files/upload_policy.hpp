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
// case. The index walk leaves the secrets, the sensitive folders and the
// editors' state out by the same names and places, and a folder the
// session is bound to that is too broad to index (broad_root.hpp) gives no
// project place.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "mcp-types/files/broad_root.hpp"

namespace qx::types {

// ---- the deny list: names ----

// The name lower-cased as the rules compare it (full Unicode lower case;
// ASCII names the cheap way).
std::string lowered_file_name(std::string_view name);

// Whether a final name, already lower-cased by lowered_file_name, is a
// secret's: one of the listed names, service-account*.json, a history
// (*_history), ".env." followed by anything but the kept templates
// (.env.example and the like), a key-store suffix, a Windows registry hive
// (ntuser.dat*), the system's password hashes (shadow, gshadow and their
// backups), Windows' setup answers (unattend.xml), or one of the
// program's own backups and staged files (is_own_file_name).
bool is_secret_lowered_file_name(std::string_view lowered);
bool is_secret_file_name(std::string_view name);

// What a final name, lower-cased, marks as a memory image Windows writes
// under it ("a Windows page file" for pagefile.sys; swapfile.sys,
// hiberfil.sys, memory.dmp), or a tool whose images have no mark of their
// own (VMware's .vmem, Hyper-V's .vmrs): a secret's name too. None for any
// other: a core file or another dump is known by its bytes
// (memory_image.hpp).
std::optional<std::string_view> memory_image_lowered_file_name(std::string_view lowered);

// The memory image the path's names mark, as a refusal names it: one of
// those names, or a *.dmp below a Minidump folder (a secret below a folder,
// is_secret_lowered_name_below); none otherwise. Any case.
std::optional<std::string> memory_image_mark_of(const std::filesystem::path& path);

// Whether a final name is one of the program's own files beside a user's:
// setup's recovery backup of a file it changes ("<name>.quorvelantrix.bak")
// or a staged replacement not yet renamed into place. Each holds what the
// file held, an agent's settings or sign-in among it.
bool is_own_file_name(std::string_view name);

// Whether a file whose final name, lower-cased, is `lowered` is a secret
// below a folder whose lower-cased name is `lowered_folder`: the state
// files (*.tfstate) below .terraform, and the sign-ins a tool keeps in its
// folder under a plain name (.huggingface/token, .gem/credentials,
// .oci/config), and the dumps Windows keeps in a Minidump folder.
bool is_secret_lowered_name_below(std::string_view lowered_folder, std::string_view lowered);
// Whether some folder makes such a name a secret.
bool is_secret_lowered_name_below_a_folder(std::string_view lowered);

// Whether a folder's name is a sensitive folder's (a credential folder or
// .config), in any case.
bool is_sensitive_folder_name(std::string_view name);

// Whether a folder's name is a credential folder's (.ssh, .aws, .gnupg,
// .kube, .docker, .password-store, .mozilla, .thunderbird, .azure), in any
// case.
bool is_credential_folder_name(std::string_view name);

// Whether the sensitive folder a rule matched (sensitive_folder_in) is the
// settings folder .config, whose files may hold tokens beside settings,
// rather than a secret store.
bool is_settings_folder_name(std::string_view name);

// The first secret store of `path` (the rows of the one table of places,
// broad_root.hpp), as written: a whole component named as a credential
// folder, the desktop's keyrings and wallet (.local/share/keyrings,
// .local/share/kwalletd) as whole components in a row, a store from "/"
// (/run/secrets, /var/lib/kubelet/pods, /var/lib/rancher), or one from a
// folder found by what it holds where an absolute path's components begin
// at one: a Windows profile's AppData (Users/<name>/AppData, where
// Users/<name> is a profile), a Windows installation's registry hives and
// machine keys (Windows/System32/config, ProgramData/Microsoft/Crypto);
// none otherwise. Blocking where the components name such a store.
std::optional<std::string> credential_folder_in(const std::filesystem::path& path);

// The secret stores of a home folder and of the system as folders (not
// those with a component of any name), and the home folder's .config
// beside them: where a folder reached by another name is looked for
// (broad_root.hpp).
std::vector<std::filesystem::path> secret_store_folders(const std::filesystem::path& home);

// The first folder of `path` no file named for upload is taken from, as
// written: the credential folders and .config, where tools keep tokens
// (~/.config/gh/hosts.yml) beside their settings.
std::optional<std::string> sensitive_folder_in(const std::filesystem::path& path);

// Whether the entry at `path`, whose final name lower-cased is
// `lowered_name`, ends a secret store of more than one component
// (.local/share/keyrings, /run/secrets): a walk that asks
// is_sensitive_folder_name of every name asks this beside it.
bool is_sensitive_place_ending(std::string_view lowered_name, std::string_view path);
// Whether such a place can end at this lower-cased name at all: a walk
// makes the entry's whole path only then.
bool may_end_sensitive_place(std::string_view lowered_name);

// What marks the file at `path` as a secret: its credential folder or its
// final name (alone, or below the folder it is a secret in), whichever
// comes first; none when neither does. Components that are not valid UTF-8
// mark nothing.
std::optional<std::string> secret_mark_of(const std::filesystem::path& path);

// Whether a name is Git's own folder's, .git in any case: Git keeps no
// file of a checkout below one (it refuses such a path in any case), and
// a .git file names one.
bool is_git_folder_name(std::string_view name);

// Whether the folder at `path`, whose final name is `name`, is a Git folder
// itself: named .git (is_git_folder_name), or one Git opens as a
// repository's (is_git_repository_folder). git_folder_at_or_above asks it
// of the folders of a path; a walk, and a reader that opens folder after
// folder below a root, ask it of each folder as they open it, so that each
// road leaves out what the others refuse. Blocking where the name is
// another: a look or a few.
bool is_git_folder(std::string_view name, const std::filesystem::path& path);

// The Git folder whose own files (its objects, packs, refs, index,
// ORIG_HEAD, config, ...) a resolved path lies in or is, as a refusal
// names it: a component named .git (is_git_folder_name), or a folder on
// its way that Git opens as a repository's (a bare repository, known by
// what it holds: is_git_repository_folder); none otherwise. Blocking: a
// look at each folder of the path.
std::optional<std::string> git_folder_of(const std::filesystem::path& resolved);
// The same for a folder: the Git folder it is or lies in.
std::optional<std::string> git_folder_at_or_above(const std::filesystem::path& folder);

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
  // The beginnings of names that are state in any folder, whatever follows
  // (Aider's ".aider." histories, caches and settings).
  std::vector<std::string> folder_state_prefixes{};
};

// Setup's catalogue of the editors' places, computed the first time a road
// asks (none installed: no places), so that starting a server costs nothing
// for it. Installing the same source again keeps what it computed.
void install_editor_places(EditorPlaces (*compute)());
const EditorPlaces& editor_places();

// Where places lead, as std::filesystem::weakly_canonical says, each path
// on their way looked at once however many places ask it: the editors'
// places are dozens below the same few folders, and a named file's
// judgement looked at each of those folders again for every one of them.
// For one judgement only: what it holds is the file system as it was.
class PlaceResolutions {
 public:
  // Every link resolved as far as the place exists; the place as given
  // where that fails.
  std::filesystem::path leads_to(const std::filesystem::path& place);
  // The links above the place resolved, not one at itself.
  std::filesystem::path stands_at(const std::filesystem::path& place);

 private:
  struct Status {
    std::filesystem::file_status status;
    std::error_code ec;
  };
  struct Canonical {
    std::filesystem::path path;
    std::error_code ec;
  };
  const Status& status(const std::string& path);
  const Canonical& canonical(const std::string& path);
  std::unordered_map<std::string, Status> statuses_;
  std::unordered_map<std::string, Canonical> canonicals_;
};

// The editors' state places judged against one path after another, each
// place resolved once: a walk asks it of every entry.
class EditorStateJudge {
 public:
  explicit EditorStateJudge(const EditorPlaces& editors);
  // With the resolutions of the judgement that asks, shared with its other
  // judges.
  EditorStateJudge(const EditorPlaces& editors, PlaceResolutions& resolutions);

  // Whether an entry of this lower-cased name can be where a state place
  // ends. An entry whose folder is in no state is in one only then, so a
  // walk that leaves every state folder out asks state_of of such entries
  // alone.
  bool may_end_place(std::string_view lowered_name) const;

  // The editors' state place the resolved path lies in, or is: judged as a
  // named file is; `folder`: as a folder, whose files lie in the state
  // unless a rules place covers them.
  std::optional<std::filesystem::path> state_of(const std::filesystem::path& resolved,
                                                bool folder) const;

  struct Cover {
    // Components of the deepest rules place the path lies in, where it
    // stands or where a link at it leads; none: in none.
    std::optional<std::size_t> depth;
    // Components of the deepest rules place the path lies in where it
    // stands; 0: none. The state it lies in is not judged.
    std::size_t standing = 0;
  };
  Cover rules_cover(std::span<const std::string> exact) const;
  std::optional<std::filesystem::path> home_state(std::span<const std::string> lowered,
                                                  std::size_t standing) const;
  std::optional<std::size_t> folder_state_depth(std::span<const std::string> exact,
                                                std::span<const std::string> lowered,
                                                std::size_t standing) const;

 private:
  struct RulesPlace {
    std::vector<std::string> leads;   // where a link at it leads
    std::vector<std::string> stands;  // where it stands
  };
  struct StatePlace {
    std::filesystem::path given;
    std::vector<std::string> lowered;  // where it leads, lower-cased
  };
  std::vector<RulesPlace> rules_files_;
  std::vector<RulesPlace> rules_folders_;
  std::vector<StatePlace> state_;
  std::vector<std::vector<std::string>> folder_rules_files_;
  std::vector<std::vector<std::string>> folder_rules_folders_;
  std::vector<std::vector<std::string>> folder_state_;  // lower-cased
  std::vector<std::string> folder_state_prefixes_;      // lower-cased
  std::vector<std::string> last_names_;                 // lower-cased
};

// The judge of the installed catalogue, its places resolved the first time
// a walk asks.
const EditorStateJudge& editor_state_judge();

// The state place of the installed catalogue a resolved folder lies in or
// is; none for a folder outside them or inside a rules folder.
std::optional<std::filesystem::path> editor_state_of_folder(const std::filesystem::path& resolved);

// Why a folder bound to a session gives no project place: too broad to
// index (broad_root.hpp), unless the user opted in to such folders.
std::optional<BroadRootFinding> broad_project_root(const std::filesystem::path& root);
// The same by the known places one look found (KnownPlaces::look_up).
std::optional<BroadRootFinding> broad_project_root(const std::filesystem::path& root,
                                                   const KnownPlaces& known);

// The rest of "because ..." for a path in an editor's state `place`;
// `is_place`: the path is the place itself (a file such as ~/.claude.json).
std::string describe_editor_state(const std::string& place, bool is_place);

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
  // The known places (broad_root.hpp) as one look found them for the whole
  // of a call, which judges its file by them at more than one step: each
  // look stats some hundred folders. None: each step looks for itself.
  std::shared_ptr<const KnownPlaces> known{};
  // The caller found project_root not too broad (broad_project_root) by
  // `known` a moment before, which is not asked again.
  bool root_judged = false;
};

enum class UploadDenial : unsigned char {
  EditorState,                // in an editor's own state (`detail`: the place)
  SensitiveFolder,            // below a sensitive folder (`detail`: its name)
  OutsideRoot,                // outside the project root (`detail`; empty: none bound)
  OutsideRootAndEditorRules,  // and outside the editors' rules files and folders
  // The bound folder is too broad to read from (`detail`: the folder;
  // `cause`: why, as describe_broad_root_reason says it).
  BroadRoot,
  BroadRootAndEditorRules,  // and outside the editors' rules files and folders
};

struct UploadPlaceRefusal {
  UploadDenial denial;
  std::string detail;
  std::string cause{};
  // EditorState: the file is the place itself. BroadRoot*: every folder
  // below the bound one is refused alike (BroadRootFinding::refuses_below).
  bool is_place = false;
};

// The place rules for a file's resolved path (every link on its way
// followed). A place that is a link counts where it leads (a skills folder
// kept with one's dotfiles); in an editor's state, only a file where one
// of its rules places stands, at least as deep, counts, so that no link at
// a rules place opens the state around it. A Git folder's own files
// (git_folder_of) are refused wherever they lie, as a sensitive folder's
// (`detail`: the folder), with any opt-in.
std::optional<UploadPlaceRefusal> upload_place_refusal(const std::filesystem::path& resolved,
                                                       const UploadPlaces& places);

}  // namespace qx::types
