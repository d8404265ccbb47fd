// The content search handed to `rg`: the program is found once per process,
// run with a fixed argument vector (the search text after "--"), and its JSON
// lines read back into hits, one per file.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mcp-tools/domains/search/local_search/local_search.hpp"

namespace qx::types {
struct ProcessOutput;
}

namespace qx::tools {

// "rg" on the search path, then the two usual absolute places.
std::span<const std::string_view> default_ripgrep_candidates();

// The first candidate whose "--version" run exits with status 0, or none.
std::optional<std::string> probe_ripgrep_candidates(std::span<const std::string_view> candidates);

// One detection over a candidate list, done on the first call; every later
// call, from any thread, gets the kept answer ("not installed" included).
class RipgrepDetector {
 public:
  explicit RipgrepDetector(std::vector<std::string> candidates) : candidates_(std::move(candidates)) {}
  RipgrepDetector(const RipgrepDetector&) = delete;
  RipgrepDetector& operator=(const RipgrepDetector&) = delete;

  const std::optional<std::string>& program();

 private:
  std::vector<std::string> candidates_;
  std::once_flag once_;
  std::optional<std::string> program_;
};

// The process's detector over the default candidates.
RipgrepDetector& process_ripgrep_detector();

// The process detector's answer.
std::optional<std::string> detect_ripgrep_binary();

// The arguments after the program, in order.
std::vector<std::string> ripgrep_arguments(std::string_view root, std::string_view search_text,
                                           const std::optional<std::set<std::string, std::less<>>>& file_extensions,
                                           std::size_t context_lines);

// Runs `program` over `root` for `search_text` (already unquoted) and reads
// its output. When `rg` refuses the text as a pattern, it runs once more with
// "--fixed-strings" so a code query such as "foo(" still finds itself.
LocalSearchOutcome ripgrep_search(const std::string& program, const std::string& root,
                                  std::string_view search_text,
                                  const std::set<std::string, std::less<>>& known_paths,
                                  const std::optional<std::set<std::string, std::less<>>>& file_extensions,
                                  std::size_t context_lines, std::size_t snippet_limit,
                                  bool include_known_paths);

// The outcome of one finished run, as the exit-status rules read it.
LocalSearchOutcome read_ripgrep_output(const types::ProcessOutput& output, const std::string& root,
                                       const std::set<std::string, std::less<>>& known_paths,
                                       std::size_t snippet_limit, bool include_known_paths);

}  // namespace qx::tools
