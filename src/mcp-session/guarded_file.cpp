/*
 * Reads a small file whole under a size limit and turns the shared guarded reader's failures into
 * this module's own errors, in two layers. The lower layer opens and reads the file, then folds
 * the many failure kinds into a few steps, keeping the system error where there is one. The upper
 * layer checks the size its caller saw earlier, calls the lower one and words the failed step as a
 * checkout identity error for Git metadata or Git config.
 */
#include "mcp-session/guarded_file.hpp"

#include <cerrno>
#include <utility>

#include "mcp-types/files/guarded_read.hpp"

namespace qx::session {

// Takes errno as it is at the moment of the call, so call it before anything else that may set
// errno.
std::error_code last_errno() { return {errno, std::generic_category()}; }

Result<std::string, GuardedReadError> read_guarded_file(const std::filesystem::path& path,
                                                        std::size_t limit) {
  // Links are followed by the open, so a dangling one reads as a missing
  // file; the path looked at again must then name the opened file itself,
  // which refuses any link.
  const types::GuardedReadOptions options{.limit = limit, .recheck_path = true};
  // Used for both the open and the read below, so a failure kind maps to the same step whichever
  // stage reports it.
  const auto step_of = [](const types::GuardedReadError& e) {
    switch (e.failure) {
      case types::GuardedFailure::Missing:
      case types::GuardedFailure::Open:
        return GuardedReadError{GuardedStep::Open, e.source};
      case types::GuardedFailure::Stat:
        return GuardedReadError{GuardedStep::StatOpen, e.source};
      case types::GuardedFailure::NotRegular:
        return GuardedReadError{GuardedStep::Swapped, {}};
      case types::GuardedFailure::Swapped:
        // With a cause, looking at the path again failed.
        if (e.source) return GuardedReadError{GuardedStep::Restat, e.source};
        return GuardedReadError{GuardedStep::Swapped, {}};
      case types::GuardedFailure::TooLarge:
        return GuardedReadError{GuardedStep::TooLarge, {}};
      case types::GuardedFailure::Read:
      case types::GuardedFailure::PseudoFile:  // not asked for here
      case types::GuardedFailure::SecretName:
      case types::GuardedFailure::HardLinked:
      case types::GuardedFailure::PrivateKey:
      case types::GuardedFailure::KeyStore:
      case types::GuardedFailure::CompressedUnjudged:
      case types::GuardedFailure::Unjudged:
      case types::GuardedFailure::MemoryImage:
      case types::GuardedFailure::DiskImage:
      case types::GuardedFailure::EditorState:
      case types::GuardedFailure::SensitiveFolder:
      case types::GuardedFailure::OutsideRoot:
      case types::GuardedFailure::OutsideRootAndEditorRules:
      case types::GuardedFailure::BroadRoot:
      case types::GuardedFailure::BroadRootAndEditorRules:
        break;
    }
    // A plain read failure and the refusals listed beside it leave the switch and report as Read,
    // with whatever source they carry.
    return GuardedReadError{GuardedStep::Read, e.source};
  };
  auto file = types::open_guarded(path, options);
  if (!file) return err(step_of(file.error()));
  auto bytes = file->read_all(limit);
  if (!bytes) return err(step_of(bytes.error()));
  return std::move(bytes).value();
}

CheckoutResult<std::string> read_git_file(const std::filesystem::path& path,
                                          std::uintmax_t inspected_size, std::size_t limit,
                                          GitFileKind kind) {
  using E = CheckoutIdentityError;
  const bool metadata = kind == GitFileKind::Metadata;
  const std::string file = metadata ? "Git metadata file" : "Git config";
  const auto too_large = [&]() -> E {
    if (metadata) return E{E::GitMetadataTooLarge{path}};
    return E{E::GitConfigTooLarge{path}};
  };
  // The verbs end in a space because the file words follow directly: "reinspect " with Git config
  // gives "reinspect Git config".
  const auto io = [&](std::string_view verb, std::error_code source) {
    return E{E::Io{std::string(verb) + file, path, source}};
  };
  // A file already seen to be too large is not opened at all. A size equal to the limit passes:
  // with a limit of 4096, 4096 goes on and 4097 is refused. The read applies the limit again,
  // since the file may have grown since it was inspected.
  if (inspected_size > limit) return err(too_large());
  auto read = read_guarded_file(path, limit);
  if (read) return std::move(read).value();
  const GuardedReadError& e = read.error();
  switch (e.step) {
    case GuardedStep::Open:
      return err(io("open ", e.source));
    case GuardedStep::StatOpen:
      return err(io("inspect open ", e.source));
    case GuardedStep::Restat:
      return err(io("reinspect ", e.source));
    // A swap carries no system error, so it becomes an invalid-file error with fixed text instead
    // of an Io error.
    case GuardedStep::Swapped:
      if (metadata) {
        return err(E{E::InvalidGitMetadata{path, "metadata changed while it was being opened"}});
      }
      return err(E{E::InvalidGitConfig{path, "config changed while it was being opened"}});
    case GuardedStep::Read:
      return err(io("read ", e.source));
    case GuardedStep::TooLarge:
      break;
  }
  // Reached when the read itself passed the limit; the caller gets the same error as from the
  // early size check.
  return err(too_large());
}

}  // namespace qx::session
