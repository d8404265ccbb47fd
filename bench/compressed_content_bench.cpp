// What judging a compressed file costs per MB it inflates to: a jar-like
// zip of about 10 MB of this repository's sources (many deflated members),
// and the same files as a .tar.xz and a .tar.zst, each judged from its
// descriptor as an upload judges it; beside the time the archivers' own
// readers (unzip -p, xzcat, zstdcat) take to inflate the same bytes to
// nowhere, run as child processes. The archives are made once, by the
// tools, in a folder of the bench's own; a kind whose tool is missing is
// skipped with the reason. QX_COMPRESSED_BENCH_TREE names a tree of your
// own whose compressed files (by their marks) are judged each from its
// descriptor, as an index's first run judges them, beside `unzip -p` of
// its zips and `zcat` of its other streams. QX_COMPRESSED_BENCH_VERDICTS
// names a file that gets every file's verdict under that tree (the
// refusal's reason, or "passed"), one a line, so two builds' verdicts can
// be compared.
#include <benchmark/benchmark.h>
#include <fcntl.h>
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

#include "mcp-types/key_check/compressed_content.hpp"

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

// The tree's compressed files, known by their marks: its zips, and the
// streams and other containers.
struct TreeFiles {
  std::vector<fs::path> zips;
  std::vector<fs::path> streams;
  std::vector<fs::path> all;
};

// Every regular file below `tree`, a repository's own folder left out.
std::vector<fs::path> regular_files_below(const fs::path& tree) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(tree, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) files.push_back(it->path());
  }
  return files;
}

const TreeFiles& tree_files() {
  static const TreeFiles out = [] {
    TreeFiles t;
    const char* tree = std::getenv("QX_COMPRESSED_BENCH_TREE");
    if (tree == nullptr || *tree == '\0') return t;
    for (const fs::path& file : regular_files_below(tree)) {
      std::ifstream in(file, std::ios::binary);
      std::string start(qx::types::kCompressedMarkBytes, '\0');
      in.read(start.data(), static_cast<std::streamsize>(start.size()));
      start.resize(static_cast<std::size_t>(in.gcount()));
      const auto format = qx::types::compressed_format_of(start);
      if (!format) continue;
      (*format == qx::types::CompressedFormat::Zip ? t.zips : t.streams).push_back(file);
      t.all.push_back(file);
    }
    return t;
  }();
  return out;
}

// The verdict of every file under the tree, by path.
void write_verdicts() {
  const char* tree = std::getenv("QX_COMPRESSED_BENCH_TREE");
  const char* to = std::getenv("QX_COMPRESSED_BENCH_VERDICTS");
  if (tree == nullptr || to == nullptr || *to == '\0') return;
  std::vector<fs::path> files = regular_files_below(tree);
  std::sort(files.begin(), files.end());
  std::error_code ec;
  std::ofstream out(to, std::ios::trunc);
  for (const fs::path& file : files) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    const auto size = static_cast<std::uint64_t>(fs::file_size(file, ec));
    const auto found = qx::types::compressed_content_of_file(fd, size);
    ::close(fd);
    out << file.string() << '\t'
        << (!found          ? std::string("passed")
            : found->secret ? std::string(found->secret->what)
                            : found->not_judged + (found->damaged ? " (damaged)" : ""))
        << '\n';
  }
}

void BM_JudgeTree(benchmark::State& state) {
  const TreeFiles& files = tree_files();
  if (files.all.empty()) {
    state.SkipWithError("QX_COMPRESSED_BENCH_TREE names no tree with compressed files");
    return;
  }
  std::size_t refused = 0;
  for (auto _ : state) {
    refused = 0;
    for (const fs::path& file : files.all) {
      const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      std::error_code ec;
      const auto size = static_cast<std::uint64_t>(fs::file_size(file, ec));
      if (qx::types::compressed_content_of_file(fd, size)) ++refused;
      ::close(fd);
    }
  }
  state.counters["files"] = static_cast<double>(files.all.size());
  state.counters["refused"] = static_cast<double>(refused);
}

void BM_ToolsInflateTree(benchmark::State& state) {
  const TreeFiles& files = tree_files();
  if (files.all.empty()) {
    state.SkipWithError("QX_COMPRESSED_BENCH_TREE names no tree with compressed files");
    return;
  }
  std::string command = "true";
  for (const fs::path& zip : files.zips) command += "; unzip -p '" + zip.string() + "'";
  if (!files.streams.empty()) {
    command += "; zcat";
    for (const fs::path& stream : files.streams) command += " '" + stream.string() + "'";
  }
  command = "{ " + command + "; } >/dev/null 2>&1";
  for (auto _ : state) {
    [[maybe_unused]] const int rc = std::system(command.c_str());
  }
}

BENCHMARK(BM_JudgeTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToolsInflateTree)->Unit(benchmark::kMillisecond)->UseRealTime();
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
  write_verdicts();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  if (made_once) fs::remove_all(made().folder, ec);
  return 0;
}
