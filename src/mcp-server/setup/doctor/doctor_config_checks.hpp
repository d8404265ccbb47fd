// Doctor's checks of what setup wrote into an editor's MCP configuration
// and rules files. A check never fails as an operation: every problem is a
// record with its status, and doctor goes on with the next surface.
// Unreadable and unparsable files always fail, whatever the caller chose
// for a missing one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-server/setup/doctor/doctor_records.hpp"
#include "mcp-server/setup/mcp_config/entry_policy.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/process/executable_path.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::setup {

// "global", "project" or "all", exactly.
Result<DoctorScope, std::string> parse_doctor_scope(std::string_view word);

std::string display_path(const std::filesystem::path& path);

// A user file's text through the guarded reader, valid UTF-8; the error
// is the cause alone.
Result<std::string, std::string> read_doctor_file(const std::filesystem::path& path);

DoctorCheck doctor_check_passed(std::string_view surface, const std::filesystem::path& path,
                                std::string detail);
DoctorCheck doctor_check_failed(std::string_view surface, const std::filesystem::path& path,
                                std::string detail, std::string_view fix);
DoctorCheck doctor_check_with_status(std::string_view surface, const std::filesystem::path& path,
                                     CheckStatus status, std::string detail, std::string_view fix);

// The fix of a file that no writer of ours changes until the user mends
// it (it does not parse, or holds what the writer refuses to replace):
// "by hand, {mend} {path}, then run {fix}".
std::string by_hand_then(std::string_view mend, const std::filesystem::path& path,
                         std::string_view fix);
inline constexpr std::string_view kCorrectSyntax = "correct the syntax of";

// Where the agent reads the file as strict JSON and skips the whole of it
// otherwise (Claude Code, its settings and its state file alike), the
// failure that says so, with a fix the user makes by hand (no command of
// this program rewrites a file whose comments it cannot keep); none where
// the agent reads the file or where the agent forgives what it holds.
std::optional<DoctorCheck> agent_skips_file(Editor editor, std::string_view surface,
                                            const std::filesystem::path& path,
                                            std::string_view text);

// The identity values an entry carries, as found (strings only).
struct ManagedIdentityValues {
  std::optional<std::string> client;
  std::optional<std::string> managed_config_version;
  std::optional<std::string> teaching_version;
  std::optional<std::string> installation_id;
};

// Why `program` (the word exec gets: quotes removed, expansions done) does
// not start when the agent runs it in `runs_in`: "local binary not found:
// {}" when nothing is there, "local binary is not an executable file: {}"
// when what is there is no file this user may run; none when it starts,
// and for a bare name, which the PATH of the editor that starts it finds.
// A relative name with a "/" is taken from `runs_in`.
std::optional<std::string> local_binary_missing(
    std::string_view program, const std::optional<std::filesystem::path>& runs_in);
// The text of local_binary_missing for what the lookup found.
std::string local_binary_failure(types::ProgramFailure failure, std::string_view program);

// None when current; the first failure message otherwise.
std::optional<std::string> check_managed_identity(Editor editor,
                                                  const ManagedIdentityValues& values,
                                                  bool require_match,
                                                  const std::optional<types::Uuid>& expected);

// `installation_id`: the recorded one; when given, the entry's must match.
// An entry passes only when the editor would start it as it stands and it
// launches what update-configs would write now (in the form `transport`
// asks, as update-configs takes it from the transport marker). With a
// `folder`, the editor's own switches for that folder must leave it on
// too; such a failure carries the way to switch it on in the editor as
// its fix, in place of `fix`. A relative program is judged from `folder`.
DoctorCheck doctor_check_mcp_config(Editor editor, std::string_view surface,
                                    const std::filesystem::path& path, CheckStatus missing_status,
                                    const std::optional<types::Uuid>& installation_id,
                                    std::string_view fix,
                                    TransportPreference transport = TransportPreference::Infer,
                                    const std::optional<std::filesystem::path>& folder = {});

DoctorCheck doctor_check_rules(std::string_view surface, const std::filesystem::path& path,
                               CheckStatus problem_status, std::string_view fix);

}  // namespace qx::server::setup
