// Child processes of the benches: started with exactly the given
// environment, standard input from /dev/null, both output streams to one
// file, so that nothing of the bench's own state leaks into a measurement.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace qx::bench {

// The builds a bench compares, in turns: the colon-separated executables the
// variable names, else only the one this tree built.
inline std::vector<std::string> executables_to_compare(const char* variable,
                                                       const std::string& built) {
  std::vector<std::string> out;
  const char* listed = std::getenv(variable);
  std::string_view rest = listed != nullptr ? listed : "";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    if (colon != 0) out.emplace_back(rest.substr(0, colon));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  if (out.empty()) out.push_back(built);
  return out;
}

// args[0] is looked up on PATH when it has no slash. -1 when it cannot start.
inline pid_t spawn_child(const std::vector<std::string>& args, const std::vector<std::string>& env,
                         const std::string& output = "/dev/null") {
  std::vector<std::string> argv_text(args);
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text(env);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

}  // namespace qx::bench
