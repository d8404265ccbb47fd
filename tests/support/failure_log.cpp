// Every suite logs into a buffer instead of standard error; a test's lines
// are printed only when it fails, so that a failure stands out instead of
// being lost among the warnings that other tests provoke on purpose.
#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace qx::testing {
namespace {

class FailureLogSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::deque<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    lines_.emplace_back(formatted.data(), formatted.size());
    // A test that logs in a loop keeps its last lines, not all of them.
    if (lines_.size() > kKept) lines_.pop_front();
  }
  void flush_() override {}

 private:
  static constexpr std::size_t kKept = 2000;
  std::deque<std::string> lines_;
};

class FailureLogListener final : public ::testing::EmptyTestEventListener {
 public:
  explicit FailureLogListener(std::shared_ptr<FailureLogSink> sink) : sink_(std::move(sink)) {}

  void OnTestStart(const ::testing::TestInfo&) override { sink_->take(); }
  void OnTestEnd(const ::testing::TestInfo& info) override {
    const auto lines = sink_->take();
    if (!info.result()->Failed() || lines.empty()) return;
    std::fprintf(stderr, "--- log of %s.%s ---\n", info.test_suite_name(), info.name());
    for (const std::string& line : lines) std::fwrite(line.data(), 1, line.size(), stderr);
    std::fprintf(stderr, "--- end of log ---\n");
  }

 private:
  std::shared_ptr<FailureLogSink> sink_;
};

// Before main: the suites' own main installs nothing of its own.
const bool kFailureLogInstalled = [] {
  auto sink = std::make_shared<FailureLogSink>();
  auto logger = std::make_shared<spdlog::logger>("", sink);
  logger->set_level(spdlog::default_logger()->level());
  spdlog::set_default_logger(logger);
  ::testing::UnitTest::GetInstance()->listeners().Append(new FailureLogListener(sink));
  return true;
}();

}  // namespace
}  // namespace qx::testing
