// Upload of a 256 MiB local asset through the media upload road (init, PUT
// to the object store, completion) against the in-process fakes, beside
// `curl -T` of the same file to the same store in the same run.
//
// The upload runs in a child (this executable again, with --upload), so
// the fakes' memory stays out of its figures: the child reports its
// resident size before the upload and its peak after it. Bounds: peak ≤
// start + 32 MiB; throughput ≥ 0.5 × curl's (medians of three runs each).
//
//   media_upload_bench [--upload <api base> <file>]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fake-service/media_upload_routes.hpp"
#include "fake-service/object_store.hpp"
#include "mcp-client/client.hpp"
#include "mcp-tools/domains/media/upload.hpp"

extern char** environ;

namespace {

constexpr std::uint64_t kMediaBenchBytes = std::uint64_t{256} << 20;
constexpr const char* kMediaBenchWorkspace = "b0000000-0000-4000-8000-0000000000b1";

long media_bench_status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::string_view(key).size(), nullptr, 10);
  }
  return -1;
}

int media_bench_upload(const char* base, const char* file) {
  qx::types::ClientConfig config;
  config.base_url = base;
  config.api_key = "bench-key";
  config.user_agent = "qx-bench/1";
  auto client = qx::client::new_mcp_client(config).value();
  // libcurl loaded and a connection made before the start figure is taken.
  (void)client.send("GET", "/health");
  const long start_kib = media_bench_status_kib("VmRSS:");
  const auto begin = std::chrono::steady_clock::now();
  qx::tools::MediaIndexRequest request;
  request.file_path = std::string(file);
  request.workspace_id = qx::types::Uuid::parse(kMediaBenchWorkspace).value();
  // As the index action passes it, with the asset's folder bound.
  qx::tools::MediaUploadOptions options;
  options.places.project_root = std::filesystem::path(file).parent_path();
  auto reply = qx::tools::upload_media(client, request, options);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  if (!reply) {
    std::fprintf(stderr, "upload failed: %s\n", qx::types::to_string(reply.error()).c_str());
    return 1;
  }
  std::printf("%ld %ld %.6f\n", start_kib, media_bench_status_kib("VmHWM:"), seconds);
  return 0;
}

// Runs the program with stdout to `out_path`; its exit code.
int media_bench_run(const std::vector<std::string>& args, const std::string& out_path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return 127;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

double media_bench_median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--upload") return media_bench_upload(argv[2], argv[3]);

  char dir_template[] = "/tmp/qx-media-bench-XXXXXX";
  const std::string dir = mkdtemp(dir_template);
  const std::string file = dir + "/asset.mp4";
  const std::string out = dir + "/out.txt";
  {
    std::ofstream f(file, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (std::uint64_t i = 0; i < kMediaBenchBytes >> 20; ++i) {
      for (std::size_t j = 0; j < block.size(); j += 64) block[j] = static_cast<char>(i + j);
      f.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }

  qx::testing::FakeService api;
  qx::testing::FakeObjectStore store;
  api.route("GET", "/api/v1/health", qx::testing::replies::json("{}"));
  qx::testing::MediaUploadRoutes::install(api, store);

  std::vector<double> ours;
  std::vector<double> curl;
  long start_kib = 0;
  long peak_kib = 0;
  for (int round = 0; round < 3; ++round) {
    if (media_bench_run({"/proc/self/exe", "--upload", api.base_url(), file}, out) != 0) {
      std::fprintf(stderr, "the upload child failed\n");
      return 1;
    }
    long s = 0;
    long p = 0;
    double secs = 0;
    FILE* in = std::fopen(out.c_str(), "r");
    if (in == nullptr || std::fscanf(in, "%ld %ld %lf", &s, &p, &secs) != 3) return 1;
    std::fclose(in);
    start_kib = s;
    peak_kib = std::max(peak_kib, p);
    ours.push_back(static_cast<double>(kMediaBenchBytes) / secs);

    const auto begin = std::chrono::steady_clock::now();
    if (media_bench_run({"curl", "-s", "-o", "/dev/null", "-T", file, store.url_for("curl-reference")}, out) != 0) {
      std::fprintf(stderr, "curl -T failed\n");
      return 1;
    }
    curl.push_back(static_cast<double>(kMediaBenchBytes) /
                   std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
  }
  const double ours_mib = media_bench_median(ours) / (1 << 20);
  const double curl_mib = media_bench_median(curl) / (1 << 20);
  const long growth_kib = peak_kib - start_kib;
  std::printf("media upload of 256 MiB: %.0f MiB/s, curl -T %.0f MiB/s (ratio %.2f, bound 0.5)\n", ours_mib, curl_mib,
              ours_mib / curl_mib);
  std::printf("peak RSS %ld KiB, start %ld KiB, growth %ld KiB (bound 32768)\n", peak_kib, start_kib, growth_kib);
  std::remove(file.c_str());
  std::remove(out.c_str());
  rmdir(dir.c_str());
  const bool ok = ours_mib >= 0.5 * curl_mib && growth_kib <= 32 * 1024;
  if (!ok) std::printf("FAILED: a bound was not met\n");
  return ok ? 0 : 1;
}
