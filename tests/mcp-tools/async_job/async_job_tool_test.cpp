/*
 * Checks how the async job tool decodes its arguments, matches the action and picks the provider
 * that answers for a job id, and what it replies when no provider is there. The fakes list the job
 * ids they were asked about, which is how a test tells who was consulted. Tests add or remove
 * providers by setting the pointers in the acceleration and product layers. The last test goes
 * through a registry instead, to compare the two names the tool is registered under.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "async_job_fixture.hpp"
#include "mcp-tools/registration.hpp"
#include "mcp-tools/registry.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;

class AsyncJobCalls : public AsyncJobFixture {};

TEST_F(AsyncJobCalls, ActionsAreMatchedByteForByte) {
  // Actions are neither trimmed nor lower-cased, unlike collections, so "Poll" and " poll" are
  // both unknown. An empty action is quoted as an empty pair of backticks.
  for (const char* action : {"Poll", " poll", "status", ""}) {
    EXPECT_EQ(refusal_of(call({{"action", action}, {"job_id", "j"}})),
              "async_job: unknown action `" + std::string(action) +
                  "`. Valid: submit_export, submit_aggregate, poll, result")
        << action;
  }
  EXPECT_TRUE(fast->status_asked.empty());
  EXPECT_TRUE(legacy->status_asked.empty());
}

TEST_F(AsyncJobCalls, DecodingFailuresAreValidationErrorsWithTheDecodersText) {
  EXPECT_EQ(refusal_of(call({{"job_id", "j"}})), "missing field `action`");
  EXPECT_EQ(refusal_of(call(nullptr)), "invalid type: null, expected struct VexalJobInput");
  // A negative or fractional number is refused with its value in the text; it is not clamped or
  // rounded.
  EXPECT_EQ(refusal_of(call({{"action", "result"}, {"job_id", "j"}, {"cursor", -1}})),
            "invalid value: integer `-1`, expected usize");
  EXPECT_EQ(refusal_of(call({{"action", "result"}, {"job_id", "j"}, {"limit", 2.5}})),
            "invalid type: floating point `2.5`, expected usize");
  // Null is absent; unknown keys are ignored; filter and options take any value.
  legacy->status.status = JobState::Running;
  // The id "j" is no UUID, so the product provider is asked, which is why its fake was set to
  // Running. Asking for the result of a running job still succeeds.
  EXPECT_TRUE(call({{"action", "result"}, {"job_id", "j"}, {"limit", nullptr}, {"x", 1}}));
  bind_session_workspace(kJobSessionWs);
  // The braces around 1 and 2 make a JSON array, since the elements are not key and value pairs.
  ASSERT_TRUE(call({{"action", "submit_export"},
                    {"collection", "docs"},
                    {"filter", "text"},
                    {"options", {1, 2}}}));
  EXPECT_EQ(fast->specs.back().filter.get(), json("text"));
  EXPECT_EQ(fast->specs.back().options.get(), json({1, 2}));
}

TEST_F(AsyncJobCalls, ThePositionalFormHoldsExactlyNineValues) {
  legacy->status.status = JobState::Running;
  // The action comes first and job_id fifth; the nulls stand for absent members.
  ASSERT_TRUE(call(json::array({"poll", nullptr, nullptr, nullptr, "job-9", nullptr, nullptr,
                                nullptr, nullptr})));
  EXPECT_EQ(legacy->status_asked, std::vector<std::string>{"job-9"});
  // A shorter array is not padded with nulls, even when the members the action needs are all
  // present.
  EXPECT_EQ(refusal_of(call(json::array({"poll", nullptr, nullptr, nullptr, "job-9"}))),
            "invalid length 5, expected struct VexalJobInput with 9 elements");
}

TEST_F(AsyncJobCalls, JobIdsGoToTheProviderThatOwnsThem) {
  struct Case {
    bool fast_provider;
    bool legacy_provider;
    const char* job_id;
    const char* owner;  // "fast", "legacy" or "disabled"
  };
  // With both providers present, an id that parses as a UUID, braces included, goes to the
  // acceleration provider and other ids go to the product one. A lone provider gets the id
  // whatever its form, and with none the tool answers that it is disabled.
  const Case cases[] = {
      {true, true, kJobUuid, "fast"},
      {true, true, "{44444444-4444-4444-8444-444444444444}", "fast"},
      {true, true, "job-17", "legacy"},
      {true, false, "job-17", "fast"},
      {false, true, kJobUuid, "legacy"},
      {false, false, kJobUuid, "disabled"},
  };
  fast->status.status = JobState::Running;
  legacy->status.status = JobState::Running;
  for (const Case& c : cases) {
    acceleration->jobs = c.fast_provider ? fast : nullptr;
    product->async_jobs = c.legacy_provider ? legacy : nullptr;
    // The records are cleared for each row; otherwise an id asked for in an earlier row would
    // decide the owner of this one.
    fast->status_asked.clear();
    legacy->status_asked.clear();
    const std::string text = text_of(call({{"action", "poll"}, {"job_id", c.job_id}}));
    const std::string owner = !fast->status_asked.empty()     ? "fast"
                              : !legacy->status_asked.empty() ? "legacy"
                                                              : "disabled";
    EXPECT_EQ(owner, c.owner) << c.job_id << " " << text;
  }
}

TEST_F(AsyncJobCalls, WithoutTheNeededProviderEveryActionAnswersDisabled) {
  acceleration->jobs.reset();
  product->async_jobs.reset();
  // The structured content is the same in all the cases below, marker included, even where the
  // text begins with [JOB].
  const json structured = {{"available", false},
                           {"marker", "[ACCELERATION_JOB]"},
                           {"results", json::array()},
                           {"stages_used", json::array({"acceleration_jobs"})}};
  struct Case {
    bool acceleration_enabled;
    bool product_enabled;
    const char* text;
  };
  // The acceleration layer's flag is looked at first: when it is on, its text is used although the
  // product layer is enabled too. The product text needs the acceleration flag off, and the third
  // text needs both off.
  const Case cases[] = {
      {true, true, "[ACCELERATION_JOB] disabled (job provider unavailable for this deployment)"},
      {false, true, "[JOB] disabled (async job provider unavailable for this deployment)"},
      {false, false,
       "[ACCELERATION_JOB] disabled (this deployment does not include async export jobs; only "
       "available on hosted/remote deployments)"},
  };
  for (const Case& c : cases) {
    acceleration->enabled = c.acceleration_enabled;
    product->enabled = c.product_enabled;
    // The disabled reply comes before any input check of submission.
    for (const json& arguments :
         {json{{"action", "submit_export"}}, json{{"action", "poll"}, {"job_id", "j"}},
          json{{"action", "result"}, {"job_id", kJobUuid}}}) {
      const ToolOutcome outcome = call(arguments);
      // Being disabled is an ordinary reply, not an error, even for a submission without
      // collection or workspace.
      ASSERT_TRUE(outcome) << arguments.dump();
      EXPECT_EQ(text_of(outcome), c.text);
      EXPECT_EQ(content_of(outcome), structured);
    }
  }
}

TEST_F(AsyncJobCalls, BothRegisteredNamesServeTheSameObject) {
  ToolRegistry registry(types::ClientConfig{});
  registry.set_product_layer(product);
  registry.set_acceleration_layer(acceleration);
  register_async_job_tool(registry, sessions);
  const auto* job = registry.lookup("async_job").visible;
  const auto* second = registry.lookup("vexal_job").visible;
  ASSERT_NE(job, nullptr);
  ASSERT_NE(second, nullptr);
  // The pointers are compared, so this holds only if one tool object was registered twice, not two
  // equal ones.
  EXPECT_EQ(job->tool, second->tool);
  EXPECT_EQ(second->tool->definition().name, "async_job");

  bind_session_workspace(kJobSessionWs);
  fast->receipt = {"job-1", JobKind::Export, job_time("2026-01-02T03:04:05Z"), 10};
  ToolContext first{.name = "async_job"};
  ToolContext other{.name = "vexal_job"};
  const json arguments = {{"action", "submit_export"}, {"collection", "docs"}};
  // Each run gets its own copy of the arguments, so both calls start from equal input.
  const ToolOutcome a = job->tool->run(json(arguments), first);
  const ToolOutcome b = second->tool->run(json(arguments), other);
  EXPECT_EQ(timeless_text_of(a), timeless_text_of(b));
  // The poll hint names async_job whatever name was called.
  EXPECT_NE(text_of(b).find("Poll with async_job(action=\"poll\", job_id=\"job-1\")."),
            std::string::npos);
  EXPECT_EQ(timeless_content_of(a), timeless_content_of(b));
  // Two identical submissions make two jobs; nothing merges them.
  EXPECT_EQ(fast->specs.size(), 2u);
}

}  // namespace
}  // namespace qx::tools::testing
