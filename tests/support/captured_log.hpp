// Log lines written while one of these lives, captured at debug level in
// the given pattern (the message text alone by default).
#pragma once

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <string>
#include <vector>

namespace qx::testing {

// The logging registry is built on first use. The packaged library is not
// instrumented for the thread checker, so a first use racing between two
// worker threads reads as a data race; building it before main keeps that
// one-time set-up on the main thread, as the executable's start-up does.
[[maybe_unused]] inline const bool kLoggingRegistryReady = (spdlog::default_logger(), true);

class CapturedLog {
 public:
  explicit CapturedLog(const std::string& pattern = "%v")
      : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(512)) {
    sink_->set_pattern(pattern);
    auto logger = std::make_shared<spdlog::logger>("capture", sink_);
    logger->set_level(spdlog::level::debug);
    previous_ = spdlog::default_logger();
    spdlog::set_default_logger(logger);
  }
  ~CapturedLog() { spdlog::set_default_logger(previous_); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  std::vector<std::string> lines() const {
    std::vector<std::string> out = sink_->last_formatted();
    for (auto& line : out) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    }
    return out;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace qx::testing
