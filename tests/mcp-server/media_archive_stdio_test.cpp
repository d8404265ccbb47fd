// `media` index of a jar through the built executable over stdio, traced:
// libarchive turns each member's date into a time through the C library's
// mktime, which, with TZ unset, looks at /etc/localtime again every time.
// The server pins its time zone as it starts, so a jar of hundreds of
// members costs no look at that file for each of them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "executable.hpp"
#include "support/compressed_files.hpp"
#include "support/temp_folder.hpp"
#include "upload_places_fixture.hpp"

namespace qx::server::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kArchiveWs = "5e2f7a10-3c4d-4e5f-8a6b-7c8d9e0f1a2b";
constexpr const char* kStrace = "/usr/bin/strace";

class MediaArchiveStdioTest : public UploadPlacesTest {
 protected:
  MediaArchiveStdioTest() : UploadPlacesTest("qx-media-archive", kArchiveWs) {
    fs::create_directories(project / ".git");
  }

  // A jar of `members` small classes, indexed by a server under strace:
  // how many times the server looked at the time zone's file, or none
  // where strace cannot trace here.
  std::optional<std::size_t> time_zone_looks(std::size_t members) {
    std::vector<qx::testing::ZipMember> zip;
    for (std::size_t i = 0; i < members; ++i) {
      zip.push_back({"org/example/C" + std::to_string(i) + ".class",
                     "\xca\xfe\xba\xbe class " + std::to_string(i) + std::string(200, 'c')});
    }
    const fs::path jar = project / ("lib-" + std::to_string(members) + ".jar");
    std::ofstream(jar, std::ios::binary) << qx::testing::zip_of(zip);

    std::string input;
    int id = 1;
    for (const ToolCall& call : {init(project), index(jar)}) {
      input += nlohmann::json{{"jsonrpc", "2.0"},
                              {"id", id++},
                              {"method", "tools/call"},
                              {"params", {{"name", call.tool}, {"arguments", call.arguments}}}}
                   .dump() +
               "\n";
    }
    const fs::path trace = home.path() / ("trace-" + std::to_string(members));
    EnvChanges e = full_env();
    // As on a machine that names no zone: the library's default file.
    e["TZ"] = std::nullopt;
    // The leak check cannot run under a tracer; the other tests run it.
    const char* asan = ::getenv("ASAN_OPTIONS");
    e["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
    const Outcome o = run_program(
        kStrace, {"-f", "-qq", "-e", "trace=%%stat", "-o", trace.string(), QX_EXECUTABLE}, e, input,
        project.string());
    if (o.status != 0 && !fs::exists(trace)) return std::nullopt;
    EXPECT_EQ(o.status, 0) << o.err;
    std::istringstream lines(o.out);
    std::vector<nlohmann::json> results;
    for (std::string line; std::getline(lines, line);) {
      results.push_back(nlohmann::json::parse(line).value("result", nlohmann::json::object()));
    }
    EXPECT_EQ(results.size(), 2u) << o.out << o.err;
    if (results.size() == 2) EXPECT_FALSE(results[1].value("isError", true)) << results[1].dump();
    std::ifstream traced(trace);
    std::size_t looks = 0;
    for (std::string line; std::getline(traced, line);) {
      looks += line.find("\"/etc/localtime\"") != std::string::npos;
    }
    return looks;
  }
};

TEST_F(MediaArchiveStdioTest, AJarsMembersDoNotEachLookAtTheTimeZone) {
  if (!fs::exists(kStrace)) GTEST_SKIP() << "no strace at " << kStrace;
  const auto few = time_zone_looks(20);
  if (!few) GTEST_SKIP() << "strace cannot trace a process here";
  const auto many = time_zone_looks(420);
  ASSERT_TRUE(many);
  // The looks do not grow with the members: where each member's date
  // costs one, 400 more members cost 800 more.
  EXPECT_LT(*many, *few + 40) << "20 members: " << *few << " looks, 420 members: " << *many;
}

}  // namespace
}  // namespace qx::server::testing
