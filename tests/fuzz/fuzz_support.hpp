// What the fuzz targets share: the input as text, cut into parts, and a
// scratch folder of their own for the readers that only take a path. The
// scratch folder also becomes HOME of the settings snapshot, so that no
// state file a target reads or writes is ever the user's own. State files
// are written with fsync: TMPDIR=/dev/shm makes those targets much faster.
#pragma once

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "mcp-types/settings/settings.hpp"

namespace fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input cut at every `separator`; always at least one part.
inline std::vector<std::string_view> split_parts(std::string_view text, char separator = '\0') {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t cut = text.find(separator);
    parts.push_back(text.substr(0, cut));
    if (cut == std::string_view::npos) return parts;
    text.remove_prefix(cut + 1);
  }
}

// The input of a reader that takes bytes as a socket hands them over: its
// first line says where the rest is cut, each byte b of that line cutting
// the next slice (b & 0x3f) + 1 bytes long, the line's bytes taken in turn
// until the rest is cut up. With no first line (an empty one, or none at
// all) the rest is one slice.
struct CutInput {
  std::string_view stream;
  std::vector<std::string_view> slices;
};

inline CutInput cut_input(std::string_view text) {
  CutInput input;
  std::string_view cuts;
  if (const std::size_t eol = text.find('\n'); eol != std::string_view::npos) {
    cuts = text.substr(0, eol);
    text.remove_prefix(eol + 1);
  }
  input.stream = text;
  for (std::size_t i = 0; !text.empty(); ++i) {
    const std::size_t n =
        cuts.empty() ? text.size() : (static_cast<unsigned char>(cuts[i % cuts.size()]) & 0x3f) + 1;
    input.slices.push_back(text.substr(0, n));
    text.remove_prefix(std::min(n, text.size()));
  }
  return input;
}

// A crashing input means the process stops here, with the sanitizers'
// report or libFuzzer's deadly-signal one.
inline void require(bool holds) {
  if (!holds) std::abort();
}

// The file holds exactly `bytes` afterwards.
inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  require(out.good());
}

// "<temp>/quorvelantrix-fuzz/<target>-<pid>", made empty once per process
// and removed at exit (a crash leaves it behind for the report). The first
// call installs it as HOME, with the XDG folders unset, and turns the log
// off: a line per input would cost more than the input.
inline const std::filesystem::path& scratch_folder(std::string_view target) {
  static const std::filesystem::path folder = [target] {
    namespace fs = std::filesystem;
    const fs::path made = fs::temp_directory_path() / "quorvelantrix-fuzz" /
                          (std::string(target) + "-" + std::to_string(::getpid()));
    std::error_code ec;
    fs::remove_all(made, ec);
    fs::create_directories(made, ec);
    require(!ec);
    qx::types::Settings settings = qx::types::current_settings();
    settings.home = made.string();
    settings.xdg_state_home.reset();
    settings.xdg_config_home.reset();
    settings.user_profile.reset();
    settings.session_model_cache.reset();
    settings.grounding_state_file.reset();
    qx::types::install_settings(std::move(settings));
    spdlog::set_level(spdlog::level::off);
    return made;
  }();
  static const struct Remover {
    ~Remover() {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    }
  } remover;
  return folder;
}

}  // namespace fuzz
