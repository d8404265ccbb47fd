/*
 * Runs `rg` as a child process and turns its JSON events into local search hits. RipgrepDetector
 * finds a working program once and keeps the answer. ripgrep_search then builds the arguments,
 * runs the program, repeats the run with literal text if the pattern was refused, and passes the
 * finished output to read_ripgrep_output. Failures travel in the outcome's error field, which may
 * stand beside hits when a run ended badly after printing some.
 */
#include "mcp-tools/domains/search/local_search/ripgrep.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "mcp-client/records/search_response.hpp"
#include "mcp-tools/domains/scope/path_keys.hpp"
#include "mcp-types/process/process.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using PathSet = std::set<std::string, std::less<>>;

constexpr std::array<std::string_view, 3> kCandidates{"rg", "/usr/bin/rg", "/usr/local/bin/rg"};
// A version run that hangs is not a usable program.
constexpr std::chrono::seconds kVersionProbeLimit{10};

// Reduces a process failure to a standard error code, the form that local_search_io_error takes.
// An unclassified failure keeps its error number; without one it becomes io_error, because a code
// of 0 would read as success.
std::error_code process_error_code(const types::ProcessError& error) {
  switch (error.kind) {
    case types::ProcessErrorKind::NotFound: return std::make_error_code(std::errc::no_such_file_or_directory);
    case types::ProcessErrorKind::PermissionDenied: return std::make_error_code(std::errc::permission_denied);
    case types::ProcessErrorKind::Failed: break;
  }
  return error.error_number != 0 ? std::error_code(error.error_number, std::generic_category())
                                 : std::make_error_code(std::errc::io_error);
}

bool says_permission_denied(std::string_view text) {
  return types::unicode_lowercase(text).find("permission denied") != std::string::npos;
}

// `rg` refused the search text as a regular expression.
bool is_pattern_rejection(const types::ProcessOutput& output) {
  // All three signs are required. The empty stdout matters most: it shows that the first run gave
  // no hits that a second run would throw away.
  return output.status.code == 2 && output.out.empty() &&
         types::ascii_lowercase(output.err).find("regex parse error") != std::string::npos;
}

types::ProcessOutput run_rg(const std::string& program, std::vector<std::string> args, bool& started,
                            std::error_code& start_error) {
  types::Command command(program);
  command.args(args);
  // A user's configuration file could add options (hidden files, no ignore
  // files, other output) that the reading below does not expect.
  command.env_remove("RIPGREP_CONFIG_PATH");
  auto ran = types::run_process(command);
  if (!ran) {
    // `started` keeps a program that could not be run apart from one that ran and exited with an
    // error; the empty output returned here must not be read as a result.
    started = false;
    start_error = process_error_code(ran.error());
    return {};
  }
  started = true;
  return std::move(ran).value();
}

}  // namespace

std::span<const std::string_view> default_ripgrep_candidates() { return kCandidates; }

std::optional<std::string> probe_ripgrep_candidates(std::span<const std::string_view> candidates) {
  for (std::string_view candidate : candidates) {
    types::Command command{std::string(candidate)};
    command.arg("--version");
    auto ran = types::run_process(command, types::Deadline::after(kVersionProbeLimit));
    // A candidate that cannot start, exceeds the limit or exits with an error is passed over for
    // the next one.
    if (ran && ran->success()) return std::string(candidate);
  }
  return std::nullopt;
}

const std::optional<std::string>& RipgrepDetector::program() {
  // Threads that call at the same time wait for the one probe. If the probe throws, the flag stays
  // unset and a later call tries again. After success program_ is not written again, so the
  // returned reference can be read without a lock for as long as the detector lives.
  std::call_once(once_, [this] {
    std::vector<std::string_view> views(candidates_.begin(), candidates_.end());
    program_ = probe_ripgrep_candidates(views);
  });
  return program_;
}

RipgrepDetector& process_ripgrep_detector() {
  // A function-local static: built on first use, and by one thread even when several arrive
  // together.
  static RipgrepDetector detector(std::vector<std::string>(kCandidates.begin(), kCandidates.end()));
  return detector;
}

std::optional<std::string> detect_ripgrep_binary() { return process_ripgrep_detector().program(); }

std::vector<std::string> ripgrep_arguments(std::string_view root, std::string_view search_text,
                                           const std::optional<PathSet>& file_extensions, std::size_t context_lines) {
  // "--json" gives one event per line, which the reader depends on. "--max-count" ends a file
  // after 3 matching lines and "-i" ignores case. No flag turns off the default filters, so hidden
  // and ignored files stay out.
  std::vector<std::string> args{"--json", "--max-count", "3", "--max-filesize", "1M", "-i", "--no-heading"};
  if (context_lines != 0) {
    args.emplace_back("-C");
    // Context is capped at 6 lines: a request for 10 is sent as "6", and 0 leaves the option out.
    args.push_back(std::to_string(std::min<std::size_t>(context_lines, 6)));
  }
  if (file_extensions) {
    // Several globs widen the search: "cpp" and "hpp" send "*.cpp" and "*.hpp", and a file
    // matching either is searched. An empty set adds none and so filters nothing.
    for (const auto& ext : *file_extensions) {
      args.emplace_back("--glob");
      args.push_back("*." + ext);
    }
  }
  // Ends the options, so a search text such as "-x" is not taken for a flag. ripgrep_search also
  // looks for this element to place its extra option.
  args.emplace_back("--");
  args.emplace_back(search_text);
  args.emplace_back(root);
  return args;
}

LocalSearchOutcome read_ripgrep_output(const types::ProcessOutput& output, const std::string& root,
                                       const PathSet& known_paths, std::size_t snippet_limit,
                                       bool include_known_paths) {
  LocalSearchOutcome outcome;
  const bool success = output.status.success();
  const std::string status_text = output.status.text();
  // With no stdout there are no hits to save, so the outcome is either empty or an error alone.
  if (!success && output.out.empty()) {
    const std::string err = std::string(types::trim_white_space(types::utf8_lossy(output.err)));
    // Status 1 is how `rg` reports that nothing matched; with a silent stderr it is an ordinary
    // empty result.
    if (output.status.code == 1 && err.empty()) return outcome;
    if (err.empty()) {
      outcome.error = LocalSearchError{"ripgrep_failed", root,
                                       "ripgrep exited with status " + status_text + " and no stdout"};
    } else {
      outcome.error = LocalSearchError{says_permission_denied(err) ? "permission_denied" : "ripgrep_failed", root,
                                       "ripgrep exited with status " + status_text + ": " + err};
    }
    return outcome;
  }

  const std::string out = types::utf8_lossy(output.out);
  PathSet used;
  std::size_t start = 0;
  while (start < out.size()) {
    // Counts hits, not lines, and stops reading once the cap is reached. The exit status is still
    // judged after the loop.
    if (outcome.results.size() >= kLocalContentResultCap) break;
    std::size_t end = out.find('\n', start);
    std::string_view line(out.data() + start, (end == std::string::npos ? out.size() : end) - start);
    start = end == std::string::npos ? out.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    // The last argument turns exceptions off, so a broken line comes back as discarded and is
    // skipped without losing the rest.
    nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
    if (event.is_discarded() || !event.is_object()) continue;
    auto type = event.find("type");
    // The begin, context, end and summary events carry no hit of their own.
    if (type == event.end() || !type->is_string() || type->get_ref<const std::string&>() != "match") continue;
    const nlohmann::json* data = nullptr;
    if (auto d = event.find("data"); d != event.end() && d->is_object()) data = &*d;

    std::string path;
    if (data != nullptr) {
      if (auto p = data->find("path"); p != data->end() && p->is_object()) {
        if (auto t = p->find("text"); t != p->end() && t->is_string()) path = t->get<std::string>();
      }
    }
    // Paths are compared in their form relative to the root, so known_paths must hold that form
    // too or nothing is filtered out.
    const std::string relative = types::utf8_lossy(relative_to_root(path, root));
    if (classify_artifact_path(relative)) continue;
    if (!known_paths.empty() && !include_known_paths && known_paths.contains(relative)) continue;
    if (!used.insert(relative).second) continue;

    SearchResult hit;
    hit.id = relative;
    hit.file_path = relative;
    hit.location = relative;
    hit.language = local_result_language(relative);
    // Every hit gets the same score, so the order of the results is the order in which `rg`
    // printed them.
    hit.score = 1.0;
    if (data != nullptr) {
      if (auto n = data->find("line_number"); n != data->end() && n->is_number_integer()) {
        if (n->is_number_unsigned()) {
          auto v = n->get<std::uint64_t>();
          // A number too large for the signed field leaves start_line unset instead of wrapping to
          // a negative one. The parser stores non-negative integers as unsigned, so this is the
          // usual branch.
          if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            hit.start_line = static_cast<std::int64_t>(v);
          }
        } else {
          hit.start_line = n->get<std::int64_t>();
        }
      }
      if (auto l = data->find("lines"); l != data->end() && l->is_object()) {
        if (auto t = l->find("text"); t != l->end() && t->is_string() && !t->get_ref<const std::string&>().empty()) {
          // The snippet is the matching line, cut to snippet_limit characters. An empty line text
          // leaves content unset.
          hit.content = types::take_first_chars(t->get_ref<const std::string&>(), snippet_limit);
        }
      }
    }
    hit.metadata = nlohmann::json{{"match", "content"}, {"snippet_source", "rg"}, {"source", "local_ripgrep"}};
    outcome.results.push_back(std::move(hit));
  }

  // The hits read so far are kept and the error is set beside them. With "--json", `rg` may print
  // a summary even when nothing matched, so status 1 can arrive here too; a silent stderr then
  // means no error.
  if (!success) {
    const std::string err = std::string(types::trim_white_space(types::utf8_lossy(output.err)));
    if (!err.empty()) {
      outcome.error = LocalSearchError{says_permission_denied(err) ? "permission_denied" : "ripgrep_partial_failure",
                                       root, "ripgrep returned partial results with status " + status_text + ": " + err};
    }
  }
  return outcome;
}

LocalSearchOutcome ripgrep_search(const std::string& program, const std::string& root, std::string_view search_text,
                                  const PathSet& known_paths, const std::optional<PathSet>& file_extensions,
                                  std::size_t context_lines, std::size_t snippet_limit, bool include_known_paths) {
  auto args = ripgrep_arguments(root, search_text, file_extensions, context_lines);
  bool started = false;
  std::error_code start_error;
  types::ProcessOutput output = run_rg(program, args, started, start_error);
  if (!started) return {{}, local_search_io_error(root, "ripgrep", start_error)};
  if (is_pattern_rejection(output)) {
    // Same search, the text taken literally.
    auto dash = std::find(args.begin(), args.end(), "--");
    // Must go before "--", since anything after it is read as the pattern or a path. The first
    // "--" is the right one: the elements before it are fixed flags, numbers and globs starting
    // with "*.".
    args.insert(dash, "--fixed-strings");
    // Replaces the refused run's output. For "foo(" the first run exits with status 2 over the
    // open group, and this one looks for the four characters as they stand. There is no third
    // attempt; whatever comes back is read below.
    output = run_rg(program, args, started, start_error);
    if (!started) return {{}, local_search_io_error(root, "ripgrep", start_error)};
  }
  return read_ripgrep_output(output, root, known_paths, snippet_limit, include_known_paths);
}

}  // namespace qx::tools
