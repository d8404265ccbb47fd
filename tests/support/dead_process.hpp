// For tests of clean-ups that tell a dead run's leftovers by its process id.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qx::testing {

// The id of a process that has ended and been waited for: nothing runs
// under it until the kernel hands the id out again, which it does only after
// going round the whole id space.
inline pid_t dead_process_id() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

}  // namespace qx::testing
