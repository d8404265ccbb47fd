// Reading a small file that decides a checkout's identity: opened only
// when it is still the same regular file that was inspected (device and
// inode compared after opening), and never read past its limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "mcp-session/checkout_identity.hpp"
#include "mcp-types/result.hpp"

namespace qx::session {

// The error code of the last failed system call (errno).
std::error_code last_errno();

enum class GuardedStep : unsigned char {
  Open,      // open(2) failed
  StatOpen,  // fstat of the open file failed
  Restat,    // lstat after opening failed
  Swapped,   // no longer the regular file that was opened
  Read,      // read(2) failed
  TooLarge,  // more than `limit` bytes
};

struct GuardedReadError {
  GuardedStep step;
  std::error_code source;  // for the failed system calls
};

// The whole content of `path`, at most `limit` bytes.
Result<std::string, GuardedReadError> read_guarded_file(const std::filesystem::path& path,
                                                        std::size_t limit);

// The Git files a checkout's identity is read from; each kind has its own
// words and errors.
enum class GitFileKind : unsigned char { Metadata, Config };

// `path` read whole through the guard, refused as too large when the size
// the caller inspected or the read passes `limit`; failures as the checkout
// identity errors of that kind of file.
CheckoutResult<std::string> read_git_file(const std::filesystem::path& path,
                                          std::uintmax_t inspected_size, std::size_t limit,
                                          GitFileKind kind);

}  // namespace qx::session
