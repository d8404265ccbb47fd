// What a checkout file is, judged by its name alone before anything is
// read: names never uploaded, media, entries left out of every walk, the
// language an upload entry names and the type a media file is sent with.
// Callers pass the empty text for a name that is not valid UTF-8.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qx::types {
class EditorStateJudge;
}  // namespace qx::types

namespace qx::client {

// Credentials, keys, environment files, agent MCP configurations (the
// secrets of types::is_secret_file_name), lock files, archives and native
// binaries; media too unless `allow_media`. Compared on the lower-cased
// name.
bool is_excluded_file_name(std::string_view name, bool allow_media);

// Images, audio, video, PDF and office documents, by the lower-cased name.
bool has_media_extension(std::string_view name);

// Version-control, dependency, build and cache entries and the folders of
// agents setup's catalogue does not know, left out of every walk with
// everything below them: exact and case-sensitive; and Git's own folder
// and the sensitive folders (.ssh, .aws, .config, ...) by the upload
// rules, without case.
bool is_skipped_entry_name(std::string_view name);

// Whether a walk leaves out the entry `name` whose whole path is `path`,
// with all below it: skipped by its name, put in an editor's state or a
// secret store by the upload rules, as a named file there is (`folder`:
// judged as a folder), a secret by where it lies (a Windows setup's
// answers), or, without the broad opt-in, a system folder found by what
// lies around it (a Windows installation's). Asked of each entry of a walk
// that left every such folder above it out; a name that is not UTF-8 is
// kept.
bool is_left_out_entry(std::string_view name, std::string_view path, bool folder);
// The same by a judge the caller holds for the whole walk.
bool is_left_out_entry(const types::EditorStateJudge& judge, std::string_view name,
                       std::string_view path, bool folder);

// The same of the entry `name` at `relative` below a walk's root, judged
// at `root` as judged_root gives it: its whole path is made only for the
// few names that can end a place.
bool is_left_out_below_root(const types::EditorStateJudge& judge, std::string_view root,
                            std::string_view relative, std::string_view name, bool folder);

// The root a walk judges its entries below: where it leads, every link
// resolved (as the places are compared), else as given.
std::string judged_root(const std::filesystem::path& root);

// The same of every component of `relative` below `root`, for a path met
// without a walk (a changed file, an event): whether any is left out.
bool is_left_out_below(const std::filesystem::path& root, std::string_view relative);

// is_excluded_file_name of the final component of the "/"-separated
// `relative`, or a secret by the folder it lies below (a *.tfstate below
// .terraform).
bool is_excluded_file_path(std::string_view relative, bool allow_media);

// The language of the final component's extension: a known one by its
// lower-cased spelling, any other as written; none without an extension.
std::optional<std::string> language_for_path(std::string_view path);

// The MIME type a media file is sent with; "application/octet-stream" for
// anything without a row.
std::string_view media_content_type(std::string_view name);

}  // namespace qx::client
