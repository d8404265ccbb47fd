// A list of tool calls driven round after round through one stdio server,
// each case's figure the median of its local share: the round trip less the
// time the in-process fake spent serving its requests (from a request's
// first line read to its reply written). The floors (`help`, a
// 30 KB `list_tasks`) run in the same list, so a bound's ratio compares
// figures of the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "stdio_server_child.hpp"
#include "transport_floor.hpp"

namespace qx::bench {

inline nlohmann::json tool_call(std::string name, nlohmann::json arguments) {
  return nlohmann::json{{"name", std::move(name)}, {"arguments", std::move(arguments)}};
}

// A temporary HOME and the fake with what every case list needs: the first
// call's automatic init binds the session to `workspace` and `project`, as
// the service's answer does (a refused init would be tried again before every
// call), and the 30 KB `list_tasks` floor.
struct StdioCaseBench {
  StdioCaseBench(std::string_view name, std::string_view workspace, std::string_view project) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    home = ::mkdtemp(pattern.data());
    fake.route("POST", "/api/v1/session/init",
               testing::replies::json(
                   nlohmann::json{{"workspace_id", workspace}, {"project_id", project}}.dump()));
    fake.route("GET", "/api/v1/tasks", testing::replies::json(list_tasks_floor_listing()));
    TransportFloor::add_route(fake);
  }
  ~StdioCaseBench() {
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
  StdioCaseBench(const StdioCaseBench&) = delete;
  StdioCaseBench& operator=(const StdioCaseBench&) = delete;

  std::vector<std::string> env() const {
    std::vector<std::string> out = quiet_server_env(home, fake.base_url(), true);
    out.insert(out.end(), extra_env.begin(), extra_env.end());
    return out;
  }

  std::filesystem::path home;
  testing::FakeService fake;
  // Settings a family's block adds to the server's environment.
  std::vector<std::string> extra_env;
};

struct StdioCase {
  std::string name;
  std::function<nlohmann::json(int)> params;  // the tools/call parameters of round n
  bool refusal = false;                       // the case answers with a tool error
  std::string method = "tools/call";          // another request (e.g. "ping") takes its params as they are
};

// The case's median at most `limit` times the base's.
struct StdioBound {
  std::string name;
  std::string base;
  double limit;
};

// The floors every case list measures its cases against: `help` and a
// 30 KB `memory` `list_tasks` in `workspace` (a new limit each round, so no
// cache answers).
inline std::vector<StdioCase> stdio_floor_cases(std::string workspace) {
  return {
      {"help",
       [](int) { return tool_call("help", {{"action", "tools"}, {"category", "project"}}); }},
      {"list_tasks",
       [workspace](int n) {
         return tool_call("memory",
                          {{"action", "list_tasks"}, {"workspace_id", workspace}, {"limit", 200 + n}});
       }},
  };
}

struct StdioFigures {
  std::map<std::string, double> median_ms;
  std::map<std::string, std::size_t> reply_bytes;
  // Requests the fake saw for one call: the first (round 0, caches cold)
  // and a counted one (round 1, caches as later rounds find them).
  std::map<std::string, std::size_t> requests;
  std::map<std::string, std::size_t> warm_requests;
};

inline double median_of(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Round 0 warms caches and connections and is not counted. A case whose
// reply is (or is not) a tool error against its flag stops the run.
inline bool run_stdio_cases(benchmark::State& state, StdioServer& server,
                            const testing::FakeService& fake, const std::vector<StdioCase>& cases,
                            int rounds, StdioFigures& out) {
  using Clock = std::chrono::steady_clock;
  // For profiling one case: QX_STDIO_ONLY names it (the floors still run),
  // QX_STDIO_ROUNDS sets how many rounds are counted, QX_STDIO_NO_FLOORS
  // leaves the floors out so a profile shows the case alone.
  const char* only = std::getenv("QX_STDIO_ONLY");
  const bool floors = std::getenv("QX_STDIO_NO_FLOORS") == nullptr;
  if (const char* r = std::getenv("QX_STDIO_ROUNDS")) rounds = std::max(1, std::atoi(r));
  std::map<std::string, std::vector<double>> shares;
  const bool with_help = std::any_of(cases.begin(), cases.end(),
                                     [](const StdioCase& c) { return c.name == "help"; });
  std::optional<TransportFloor> bare;
  if (floors && with_help) bare.emplace(fake);
  const std::string bare_label(kBareRequestLabel);
  for (int round = 0; round <= rounds; ++round) {
    if (bare && !bare->time_into(round == 0 ? nullptr : &shares[bare_label], state)) return false;
    for (const StdioCase& c : cases) {
      const bool floor = floors && (c.name == "help" || c.name == "list_tasks");
      if (only != nullptr && c.name != only && !floor) continue;
      const std::int64_t fake_before = fake.service_ns();
      const std::size_t requests_before = fake.request_count();
      const auto start = Clock::now();
      const nlohmann::json reply = server.call(c.method, c.params(round));
      auto elapsed = Clock::now() - start;
      elapsed -= std::chrono::nanoseconds(fake.service_ns() - fake_before);
      const bool is_error = !reply.contains("result") ||
                            (reply["result"].is_object() && reply["result"].value("isError", false));
      if (is_error != c.refusal) {
        state.SkipWithError((c.name + ": " + reply.dump().substr(0, 400)).c_str());
        return false;
      }
      if (round == 0) {
        out.reply_bytes[c.name] = reply.dump().size();
        out.requests[c.name] = fake.request_count() - requests_before;
        continue;
      }
      if (round == 1) out.warm_requests[c.name] = fake.request_count() - requests_before;
      shares[c.name].push_back(std::chrono::duration<double, std::milli>(elapsed).count());
    }
  }
  std::printf("\n%-32s %10s %12s %9s %6s\n", "case", "median ms", "reply bytes", "requests",
              "later");
  for (const StdioCase& c : cases) {
    const double m = median_of(shares[c.name]);
    out.median_ms[c.name] = m;
    state.counters[c.name + " ms"] = m;
    std::printf("%-32s %10.3f %12zu %9zu %6zu\n", c.name.c_str(), m, out.reply_bytes[c.name],
                out.requests[c.name], out.warm_requests[c.name]);
  }
  if (bare) {
    const double m = median_of(shares[bare_label]);
    out.median_ms[bare_label] = m;
    state.counters[bare_label + " ms"] = m;
    const double help = out.median_ms["help"];
    std::printf("%-32s %10.3f  (%.2f x help: about what each request a call sends adds)\n",
                bare_label.c_str(), m, help > 0 ? m / help : 0.0);
  }
  return true;
}

inline void report_stdio_bounds(benchmark::State& state, const StdioFigures& figures,
                                const std::vector<StdioBound>& bounds) {
  std::printf("\n%-32s %-12s %8s %8s\n", "bound", "base", "ratio", "limit");
  for (const StdioBound& b : bounds) {
    const auto c = figures.median_ms.find(b.name);
    const auto base = figures.median_ms.find(b.base);
    if (c == figures.median_ms.end() || base == figures.median_ms.end() || base->second <= 0) {
      std::printf("%-32s %-12s %8s %8.2f missing\n", b.name.c_str(), b.base.c_str(), "-", b.limit);
      continue;
    }
    const double ratio = c->second / base->second;
    state.counters[b.name + " / " + b.base] = ratio;
    std::printf("%-32s %-12s %8.2f %8.2f %s\n", b.name.c_str(), b.base.c_str(), ratio, b.limit,
                ratio <= b.limit ? "ok" : "OVER");
  }
}

inline void initialize_server(StdioServer& server) {
  server.call("initialize", {{"protocolVersion", "2025-06-18"},
                             {"capabilities", nlohmann::json::object()},
                             {"clientInfo", {{"name", "bench"}, {"version", "1"}}}});
}

}  // namespace qx::bench
