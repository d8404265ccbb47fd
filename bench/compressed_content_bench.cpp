// What judging a compressed file costs per MB it inflates to: a jar-like
// zip of about 10 MB of this repository's sources (many deflated members),
// and the same files as a .tar.xz and a .tar.zst, each judged from its
// descriptor as an upload judges it; beside the time the archivers' own
// readers (unzip -p, xzcat, zstdcat) take to inflate the same bytes to
// nowhere, run as child processes. The archives are made once, by the
// tools, in a folder of the bench's own; a kind whose tool is missing is
// skipped with the reason.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "mcp-types/files/compressed_content.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kSourceBytes = 10u << 20;

// A folder of the sources below src/, copied until about 10 MB: a jar's
// many small members.
struct Made {
  fs::path folder;
  std::uint64_t inflated = 0;
};

bool made_once = false;

const Made& made() {
  static const Made out = [] {
    made_once = true;
    Made m;
    m.folder = fs::temp_directory_path() / ("qx-compressed-bench-" + std::to_string(::getpid()));
    fs::remove_all(m.folder);
    fs::create_directories(m.folder / "tree");
    for (int copy = 0; m.inflated < kSourceBytes; ++copy) {
      for (const auto& entry :
           fs::recursive_directory_iterator(fs::path(QX_SOURCE_DIR) / "src")) {
        if (!entry.is_regular_file() || m.inflated >= kSourceBytes) continue;
        const auto ext = entry.path().extension();
        if (ext != ".cpp" && ext != ".hpp") continue;
        const fs::path to = m.folder / "tree" / std::to_string(copy) /
                            fs::relative(entry.path(), QX_SOURCE_DIR);
        fs::create_directories(to.parent_path());
        fs::copy_file(entry.path(), to, fs::copy_options::overwrite_existing);
        m.inflated += entry.file_size();
      }
    }
    const std::string at = "cd '" + m.folder.string() + "' && ";
    // A tool that fails leaves its archive missing, which skips its kind.
    for (const char* make : {"cd tree && zip -q -r ../sources.jar .",
                             "tar -cf - -C tree . | xz -c > sources.tar.xz",
                             "tar -cf - -C tree . | zstd -q -c > sources.tar.zst"}) {
      [[maybe_unused]] const int rc = std::system((at + make + " 2>/dev/null").c_str());
    }
    return m;
  }();
  return out;
}

bool exists_nonempty(const fs::path& p) {
  std::error_code ec;
  return fs::file_size(p, ec) > 0 && !ec;
}

void BM_JudgeCompressed(benchmark::State& state, const char* name) {
  const fs::path file = made().folder / name;
  if (!exists_nonempty(file)) {
    state.SkipWithError("the archiver that makes it is not installed");
    return;
  }
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  const auto size = static_cast<std::uint64_t>(fs::file_size(file));
  for (auto _ : state) {
    auto found = qx::types::compressed_content_of_file(fd, size);
    if (found) {
      state.SkipWithError(("judged as holding something: " + found->not_judged).c_str());
      break;
    }
    benchmark::DoNotOptimize(found);
  }
  ::close(fd);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * made().inflated));
  state.counters["file_bytes"] = static_cast<double>(size);
}

void BM_ToolInflates(benchmark::State& state, const char* name, const char* tool) {
  const fs::path file = made().folder / name;
  if (!exists_nonempty(file)) {
    state.SkipWithError("the archiver that makes it is not installed");
    return;
  }
  const std::string command = std::string(tool) + " '" + file.string() + "' >/dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError((std::string(tool) + " failed").c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * made().inflated));
}

BENCHMARK_CAPTURE(BM_JudgeCompressed, jar, "sources.jar")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ToolInflates, jar_unzip_p, "sources.jar", "unzip -p")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_JudgeCompressed, tar_xz, "sources.tar.xz")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ToolInflates, tar_xz_xzcat, "sources.tar.xz", "xzcat")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_JudgeCompressed, tar_zst, "sources.tar.zst")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ToolInflates, tar_zst_zstdcat, "sources.tar.zst", "zstdcat")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  if (made_once) fs::remove_all(made().folder, ec);
  return 0;
}
