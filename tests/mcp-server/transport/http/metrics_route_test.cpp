// /metrics renders the installed recorder, and what it renders is read back
// by an independent parser: Debian's python3-prometheus-client when it is
// installed, else a strict line reader of the text format here.
#include "mcp-server/transport/http/metrics_route.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mcp-server/transport/http/routes.hpp"
#include "mcp-types/metrics/metrics.hpp"
#include "mcp-types/process/process.hpp"
#include "mcp-types/runtime/runtime.hpp"

namespace qx::server::http {
namespace {

using nlohmann::json;

// Feeds a metrics registry with known values, renders it through handle_metrics and reads the text
// back into flat Sample records to compare with numbers worked out by hand. parse_exposition picks
// the reader: the Python client library when an interpreter can import it, else the line reader
// written here. Both readers fill the same two results, the samples and a map from metric family
// to kind, so the assertions do not depend on which one ran. A reader that meets bad text records
// a test failure itself and returns what it has. The tests then pick samples by name and check
// labels, values and order.
struct Sample {
  std::string name;
  std::map<std::string, std::string> labels;
  double value = 0;
};

// The interpreter that can import the parser, if any.
std::optional<std::string> python_with_prometheus_client() {
  for (const std::string candidate : {"/usr/bin/python3", "python3"}) {
    // Only an absolute path can be looked up on disk; the bare name goes straight to the trial
    // run, which fails if there is no such program.
    if (candidate.front() == '/' && !std::filesystem::exists(candidate)) continue;
    types::Command cmd(candidate);
    cmd.args({"-c", "import prometheus_client.parser"});
    auto run = types::run_process(cmd, types::Deadline::after(std::chrono::seconds(30)));
    // Finding an interpreter is not enough: the import itself has to succeed, so a Python without
    // the library is passed over and the next candidate is tried.
    if (run && run->success()) return candidate;
  }
  return std::nullopt;
}

std::vector<Sample> parse_with_python(const std::string& python, const std::string& text,
                                      std::map<std::string, std::string>& types_out) {
  // The exposition goes in on standard input and comes back as JSON on standard output, which
  // leaves the script text fixed and needs no quoting of label values.
  types::Command cmd(python);
  cmd.args({"-c",
            "import json,sys\n"
            "from prometheus_client.parser import text_string_to_metric_families\n"
            "out = []\n"
            "for f in text_string_to_metric_families(sys.stdin.read()):\n"
            "    out.append({'family': f.name, 'type': f.type, 'samples': [\n"
            "        {'name': s.name, 'labels': s.labels, 'value': s.value} for s in f.samples]})\n"
            "print(json.dumps(out))\n"});
  cmd.stdin_bytes(text);
  auto run = types::run_process(cmd, types::Deadline::after(std::chrono::seconds(30)));
  std::vector<Sample> samples;
  // Covers both a process that gave no result, where the error message is shown, and a script that
  // raised, where its standard error is. The empty result then stops the test at its first ASSERT
  // on a sample count.
  if (!run || !run->success()) {
    ADD_FAILURE() << "the parser refused the exposition: "
                  << (run ? run->err : run.error().message);
    return samples;
  }
  for (const auto& family : json::parse(run->out)) {
    // The library names a counter family without its _total suffix while the strict reader keeps
    // the name as written, so a lookup of a counter's kind would depend on the reader. Histogram
    // and summary names agree in both.
    types_out[family["family"].get<std::string>()] = family["type"].get<std::string>();
    for (const auto& s : family["samples"]) {
      Sample sample{s["name"].get<std::string>(), {}, s["value"].get<double>()};
      for (const auto& [k, v] : s["labels"].items()) sample.labels[k] = v.get<std::string>();
      samples.push_back(std::move(sample));
    }
  }
  return samples;
}

// The text format's grammar for the lines this recorder writes: "# TYPE
// name kind", and `name{k="v",...} value` with \\, \" and \n escapes.
std::vector<Sample> parse_strictly(const std::string& text,
                                   std::map<std::string, std::string>& types_out) {
  std::vector<Sample> samples;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find('\n', pos);
    // Each line, the last included, must end in a line feed; a cut-off tail is reported and not
    // parsed.
    if (end == std::string::npos) {
      ADD_FAILURE() << "the exposition does not end with a line feed";
      break;
    }
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.rfind("# TYPE ", 0) == 0) {
      // The family name starts at offset 7, right behind "# TYPE ". For "# TYPE a_total counter"
      // the next space is at 14, giving "a_total" and "counter".
      const auto space = line.find(' ', 7);
      types_out[line.substr(7, space - 7)] = line.substr(space + 1);
      continue;
    }
    // Blank lines and other comments, # HELP among them, count as failures here because the
    // recorder is expected not to write them.
    if (line.empty() || line[0] == '#') {
      ADD_FAILURE() << "unexpected line: " << line;
      continue;
    }
    Sample sample;
    // The name ends at the brace when there are labels and at the space when there are none. For
    // a{b="c"} 3 the index stops at 1, the label loop leaves it on the closing brace at 7, and one
    // more step puts it on the space at 8.
    std::size_t i = line.find_first_of("{ ");
    sample.name = line.substr(0, i);
    if (line[i] == '{') {
      ++i;
      while (line[i] != '}') {
        const auto eq = line.find('=', i);
        const std::string key = line.substr(i, eq - i);
        EXPECT_EQ(line[eq + 1], '"') << line;
        std::string value;
        std::size_t j = eq + 2;
        for (; line[j] != '"'; ++j) {
          // The character behind a backslash is taken by hand, so an escaped quote does not end
          // the value. Only n changes meaning, to a line feed; a quote or a backslash stands for
          // itself.
          if (line[j] == '\\') {
            ++j;
            value += line[j] == 'n' ? '\n' : line[j];
          } else {
            value += line[j];
          }
        }
        sample.labels[key] = value;
        i = j + 1;
        if (line[i] == ',') ++i;
      }
      ++i;
    }
    EXPECT_EQ(line[i], ' ') << line;
    const std::string number = line.substr(i + 1);
    // std::stod throws when the text does not start with a number, so a malformed value fails the
    // test instead of reading as zero.
    sample.value = number == "+Inf" ? std::numeric_limits<double>::infinity() : std::stod(number);
    samples.push_back(std::move(sample));
  }
  return samples;
}

std::vector<Sample> parse_exposition(const std::string& text,
                                     std::map<std::string, std::string>& types_out) {
  // Static, so the search, which may start two processes, runs once for the whole test program.
  static const std::optional<std::string> python = python_with_prometheus_client();
  if (python) return parse_with_python(*python, text, types_out);
  return parse_strictly(text, types_out);
}

// Keeps the order of the exposition, which the checks by index rely on. The pointers lead into the
// caller's vector, which must outlive them and must not grow meanwhile.
std::vector<const Sample*> named(const std::vector<Sample>& samples, std::string_view name) {
  std::vector<const Sample*> out;
  for (const auto& s : samples) {
    if (s.name == name) out.push_back(&s);
  }
  return out;
}

// A default state holds no registry, and the route has to answer that with a plain-text 503, not
// an empty exposition.
TEST(MetricsRoute, WithoutARecorderAnswers503) {
  HttpAppState state;
  HttpRequest request;
  const HttpResponse response = handle_metrics(state, request);
  EXPECT_EQ(response.status, 503);
  EXPECT_EQ(response.body, "metrics recorder not installed");
  EXPECT_EQ(response.header("content-type"), "text/plain; charset=utf-8");
}

TEST(MetricsRoute, RendersBucketedHistogramsSummariesAndCountersForAnIndependentParser) {
  auto registry = std::make_shared<types::MetricsRegistry>();
  const std::vector<double> ratio_bounds = {0.5, 0.75, 0.9, 1.0, 1.05, 1.1,
                                            1.2, 1.5,  2.0, 3.0, 5.0};
  ASSERT_TRUE(registry->set_buckets("mcp_wire_tokenizer_final_exact_to_proxy_ratio", ratio_bounds));
  const std::vector<types::MetricLabel> surface = {{"surface", "mcp_http_rest_final_response"},
                                                   {"mode", "exact"},
                                                   {"compatibility", "verified_o200k"},
                                                   {"arm", "control"}};
  // One value below the first bound, one equal to a bound, one between two bounds and one above
  // the last, so that inclusive bounds and the +Inf bucket are both put to the test.
  for (double v : {0.4, 1.0, 1.07, 9.0}) {
    registry->histogram("mcp_wire_tokenizer_final_exact_to_proxy_ratio", surface).record(v);
  }
  registry->histogram("mcp_search_latency_ms", {{"executed_mode", "guided"}}).record(12);
  registry->histogram("mcp_search_latency_ms", {{"executed_mode", "guided"}}).record(30);
  // A label value that needs every escape of the format.
  registry
      ->counter("mcp_tool_execution_total",
                {{"tool", "search"}, {"action", "a\"b\\c\nd"}, {"outcome", "success"}})
      .increment(3);

  HttpAppState state;
  state.metrics = registry;
  HttpRequest request;
  const HttpResponse response = handle_metrics(state, request);
  ASSERT_EQ(response.status, 200);
  EXPECT_EQ(response.header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_EQ(response.body.find("# HELP"), std::string::npos);

  std::map<std::string, std::string> kinds;
  const auto samples = parse_exposition(response.body, kinds);
  // Indexing the map adds an empty kind for a missing family, so an absent family fails this
  // comparison as well.
  EXPECT_EQ(kinds["mcp_wire_tokenizer_final_exact_to_proxy_ratio"], "histogram");
  EXPECT_EQ(kinds["mcp_search_latency_ms"], "summary");

  // Buckets: exactly the configured bounds and +Inf, counted cumulatively.
  const auto buckets = named(samples, "mcp_wire_tokenizer_final_exact_to_proxy_ratio_bucket");
  // Eleven bounds and +Inf make twelve; the assertion also keeps the index into the twelve
  // expected counts within range.
  ASSERT_EQ(buckets.size(), ratio_bounds.size() + 1);
  // 0.4 counts from the first bound on, 1.0 from its own bound because bounds are inclusive, 1.07
  // from 1.1 on, and 9.0 only in +Inf: hence 1, then 2 at 1.0, 3 at 1.1 and 4 at the end.
  const std::vector<double> cumulative = {1, 1, 1, 2, 2, 3, 3, 3, 3, 3, 3, 4};
  for (std::size_t i = 0; i < buckets.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string le = buckets[i]->labels.at("le");
    if (i < ratio_bounds.size()) {
      EXPECT_DOUBLE_EQ(std::stod(le), ratio_bounds[i]);
    } else {
      EXPECT_EQ(le, "+Inf");
    }
    EXPECT_EQ(buckets[i]->labels.at("surface"), "mcp_http_rest_final_response");
    EXPECT_EQ(buckets[i]->value, cumulative[i]);
  }
  const auto ratio_count = named(samples, "mcp_wire_tokenizer_final_exact_to_proxy_ratio_count");
  ASSERT_EQ(ratio_count.size(), 1u);
  EXPECT_EQ(ratio_count[0]->value, 4);

  // A histogram without buckets is a summary with the seven quantiles.
  std::vector<std::string> quantiles;
  for (const auto* s : named(samples, "mcp_search_latency_ms")) {
    quantiles.push_back(s->labels.at("quantile"));
    EXPECT_EQ(s->labels.at("executed_mode"), "guided");
  }
  ASSERT_EQ(quantiles.size(), 7u);
  const std::vector<double> expected_q = {0, 0.5, 0.9, 0.95, 0.99, 0.999, 1};
  for (std::size_t i = 0; i < quantiles.size(); ++i) {
    EXPECT_DOUBLE_EQ(std::stod(quantiles[i]), expected_q[i]);
  }
  const auto latency_sum = named(samples, "mcp_search_latency_ms_sum");
  ASSERT_EQ(latency_sum.size(), 1u);
  // The two recorded latencies added up, 12 + 30.
  EXPECT_DOUBLE_EQ(latency_sum[0]->value, 42);

  const auto calls = named(samples, "mcp_tool_execution_total");
  ASSERT_EQ(calls.size(), 1u);
  // The label value comes back with its quote, backslash and line feed, so the writer's escapes
  // and the reader's undo each other.
  EXPECT_EQ(calls[0]->labels.at("action"), "a\"b\\c\nd");
  EXPECT_EQ(calls[0]->value, 3);
}

}  // namespace
}  // namespace qx::server::http
