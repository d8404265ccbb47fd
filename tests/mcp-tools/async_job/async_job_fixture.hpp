// What the async job tool's tests share: fake job providers for both
// layers that answer what the test sets and record what they were asked,
// the fake layers holding them, a session manager whose workspace a test
// binds, and readers of an outcome.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/async_job/providers.hpp"
#include "mcp-tools/domains/async_job/tool.hpp"
#include "support/fake_layers.hpp"
#include "support/test_client.hpp"
#include "support/tool_outcome.hpp"

namespace qx::tools::testing {

inline constexpr const char* kJobWs = "11111111-1111-4111-8111-111111111111";
inline constexpr const char* kJobSessionWs = "22222222-2222-4222-8222-222222222222";
inline constexpr const char* kJobPj = "33333333-3333-4333-8333-333333333333";
inline constexpr const char* kJobUuid = "44444444-4444-4444-8444-444444444444";

// One page request as a provider saw it.
struct JobPageAsked {
  std::string job_id;
  std::optional<std::uint64_t> cursor;
  std::uint64_t limit = 0;
};

// The provider of either layer, by its records and error kind.
template <class Base, class Spec, class Receipt, class Status, class Error>
class FakeJobProvider final : public Base {
 public:
  Result<Receipt, Error> submit_job(const Spec& spec) override {
    std::chrono::milliseconds wait{0};
    {
      std::lock_guard lock(mu_);
      specs.push_back(spec);
      wait = delay;
    }
    if (wait.count() > 0) std::this_thread::sleep_for(wait);
    std::lock_guard lock(mu_);
    if (submit_error) return err(*submit_error);
    return receipt;
  }
  Result<Status, Error> job_status(std::string_view job_id) override {
    std::lock_guard lock(mu_);
    status_asked.emplace_back(job_id);
    if (status_error) return err(*status_error);
    return status;
  }
  Result<JobResultPage, Error> fetch_page(std::string_view job_id,
                                          std::optional<std::uint64_t> cursor,
                                          std::uint64_t limit) override {
    std::lock_guard lock(mu_);
    pages_asked.push_back({std::string(job_id), cursor, limit});
    if (page_error) return err(*page_error);
    return page;
  }

  // Set before the provider is shared.
  Receipt receipt;
  std::optional<Error> submit_error;
  Status status;
  std::optional<Error> status_error;
  JobResultPage page;
  std::optional<Error> page_error;
  std::chrono::milliseconds delay{0};
  // What was asked.
  std::vector<Spec> specs;
  std::vector<std::string> status_asked;
  std::vector<JobPageAsked> pages_asked;

 private:
  std::mutex mu_;
};

using FakeAccelerationJobs =
    FakeJobProvider<AccelerationJobProvider, AccelerationJobSpec, AccelerationJobReceipt,
                    AccelerationJobStatus, types::JobProviderError>;
using FakeProductJobs = FakeJobProvider<AsyncJobProvider, AsyncJobSpec, AsyncJobReceipt,
                                        AsyncJobStatus, types::AsyncJobError>;

inline types::Timestamp job_time(const char* text) {
  return types::Timestamp::parse_rfc3339(text).value();
}

class AsyncJobFixture : public ::testing::Test {
 protected:
  std::shared_ptr<qx::testing::FakeProductLayer> product =
      std::make_shared<qx::testing::FakeProductLayer>();
  std::shared_ptr<qx::testing::FakeAccelerationLayer> acceleration =
      std::make_shared<qx::testing::FakeAccelerationLayer>();
  std::shared_ptr<FakeAccelerationJobs> fast = std::make_shared<FakeAccelerationJobs>();
  std::shared_ptr<FakeProductJobs> legacy = std::make_shared<FakeProductJobs>();
  std::shared_ptr<session::SessionManager> sessions = std::make_shared<session::SessionManager>(
      qx::testing::fake_client(qx::testing::fake_client_config("http://127.0.0.1:9")),
      types::ClientConfig{});

  // Both providers are plugged in unless a test takes one away.
  AsyncJobFixture() {
    acceleration->jobs = fast;
    product->async_jobs = legacy;
  }

  void bind_session_workspace(const char* workspace) {
    sessions->replace_scope(std::nullopt, types::Uuid::parse(workspace).value(), std::nullopt);
  }

  ToolOutcome call(nlohmann::json arguments, std::string_view name = "async_job") {
    auto tool = make_async_job_tool({product, acceleration, sessions});
    ToolContext context{.name = name};
    return tool->run(std::move(arguments), context);
  }

  // The structured reply without its measured time, which must be there.
  static nlohmann::json timeless_content_of(const ToolOutcome& outcome) {
    nlohmann::json content = content_of(outcome);
    EXPECT_TRUE(content.contains("elapsed_ms") && content["elapsed_ms"].is_number_unsigned());
    content.erase("elapsed_ms");
    return content;
  }
  // The text with its "({n}ms)" measure replaced by "(Nms)".
  static std::string timeless_text_of(const ToolOutcome& outcome) {
    std::string text = text_of(outcome);
    const auto end = text.rfind("ms)");
    if (end == std::string::npos) return text;
    auto start = end;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(text[start - 1]))) --start;
    if (start == end) return text;
    return text.replace(start, end - start, "N");
  }
};

}  // namespace qx::tools::testing
