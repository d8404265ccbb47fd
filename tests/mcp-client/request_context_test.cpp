/*
 * Exercises values bound to a request for the duration of a callback: a with_request_* call binds
 * one, the current_request_* readers see it inside that callback, and the earlier state returns
 * when the callback ends. Derived readers such as effective_installation_id and
 * request_scope_headers combine those slots with arguments. The later tests follow the same values
 * into background work, where spawn_in_request_scope carries what was bound at the call into the
 * task and capture_request_task_locals reads it back there. Tests that spawn need a current
 * runtime, so they use the fixture, and they hand results back through promises.
 */
#include "mcp-client/request_context.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>

#include "mcp-types/runtime/runtime.hpp"

namespace qx::client {
namespace {

using types::CredentialKind;
using types::RequestCredential;
using types::Uuid;

// Unwraps the parse result unchecked, so the text passed in has to be a well-formed id.
Uuid uuid(const char* text) { return Uuid::parse(text).value(); }

// The returned reader owns a copy of the id, so it can outlive the argument. It answers a single
// variable name and reports any other as unset; passing nullopt makes that one variable unset too.
types::Environment env_with(std::optional<std::string> installation_id) {
  return [installation_id](std::string_view name) -> std::optional<std::string> {
    if (name == "QUORVELANTRIX_INSTALLATION_ID") return installation_id;
    return std::nullopt;
  };
}

// Installs a runtime for the test and removes it again.
class WithRuntime : public ::testing::Test {
 protected:
  // The member is already constructed when the constructor body runs, so the registered pointer
  // refers to a live runtime.
  WithRuntime() : runtime_(2) { types::Runtime::set_current(&runtime_); }
  // The order matters: the pointer is cleared first, so the runtime is no longer current while it
  // shuts down, and the member is destroyed only after this body has finished.
  ~WithRuntime() override {
    types::Runtime::set_current(nullptr);
    runtime_.shutdown(types::Deadline::after(std::chrono::seconds(5)));
  }
  types::Runtime runtime_;
};

TEST(RequestContext, OutsideAnyScopeEveryReaderIsAbsent) {
  EXPECT_FALSE(current_request_model());
  EXPECT_FALSE(current_request_auth());
  EXPECT_FALSE(current_request_context());
  EXPECT_FALSE(current_request_session_id());
  EXPECT_FALSE(current_request_config_overrides());
  EXPECT_FALSE(current_request_installation_id());
  EXPECT_FALSE(current_request_user_scope());
  EXPECT_FALSE(request_user_scope_key());
  const RequestScopeHeaders headers = request_scope_headers();
  EXPECT_FALSE(headers.model || headers.api_key || headers.bearer_token || headers.workspace_id);
  EXPECT_FALSE(headers.synthetic_probe);
  types::ClientConfig config;
  config.search_limit = 7;
  // With no overrides bound, the result must equal the input, including the limit set just above.
  EXPECT_EQ(effective_client_config(config), config);
}

TEST(RequestContext, ScopesNestShadowAndRestore) {
  std::vector<std::string> seen;
  // The callback's return value passes out through the scope, while the nested callbacks return
  // nothing, so both forms are covered.
  const int result = with_request_model("A", [&] {
    seen.push_back(*current_request_model());
    with_request_model("B", [&] { seen.push_back(*current_request_model()); });
    seen.push_back(*current_request_model());
    // An empty text is a value, not absence.
    with_request_model("", [&] { seen.push_back("[" + *current_request_model() + "]"); });
    return 42;
  });
  EXPECT_EQ(result, 42);
  // The second "A" is read after the "B" scope has closed, which shows that leaving a scope brings
  // back the outer value and does not clear the slot.
  EXPECT_EQ(seen, (std::vector<std::string>{"A", "B", "A", "[]"}));
  EXPECT_FALSE(current_request_model());

  // Work that throws still restores the previous value.
  with_request_session_id("outer", [] {
    EXPECT_THROW(with_request_session_id("inner", []() -> int { throw std::runtime_error("x"); }),
                 std::runtime_error);
    // Comparing the optional with the text checks presence and content at once: an absent value
    // would not equal "outer".
    EXPECT_EQ(current_request_session_id(), "outer");
  });
  EXPECT_FALSE(current_request_session_id());
}

TEST(RequestContext, UserScopeKeyByCredential) {
  // The local process: one key for the whole process.
  const auto local = with_request_credential(RequestAuth::local_process(),
                                             [] { return request_user_scope_key(); });
  ASSERT_TRUE(local);
  // The prefix "l:stdio:" takes 8 characters and the textual UUID 36, which makes 44.
  ASSERT_EQ(local->size(), 44u);
  EXPECT_EQ(local->substr(0, 8), "l:stdio:");
  // In UUID text the version digit follows 8 digits, a dash, 4 digits and a dash, so it sits at
  // offset 14, here index 22.
  EXPECT_EQ((*local)[8 + 14], '4');  // version 4
  // The variant digit is one group later, at offset 19 of the UUID and index 27 of the key; RFC
  // variant ids have 8, 9, a or b there.
  EXPECT_NE(std::string("89ab").find((*local)[8 + 19]), std::string::npos);
  // A second, separate scope must give the same key, so the UUID is not drawn anew for each
  // request.
  EXPECT_EQ(with_request_credential(RequestAuth::local_process(),
                                    [] { return request_user_scope_key(); }),
            local);

  const RequestCredential key{CredentialKind::ApiKey, "sk-test"};
  const RequestCredential jwt{CredentialKind::Jwt, "tok"};
  EXPECT_EQ(with_request_credential(RequestAuth::of(key), [] { return request_user_scope_key(); }),
            types::user_scope_cache_key(key));
  EXPECT_EQ(with_request_credential(RequestAuth::of(jwt), [] { return request_user_scope_key(); }),
            types::user_scope_cache_key(jwt));
  // An anonymous credential gives no key at all, so work done under it has no user scope to build
  // cache keys from.
  EXPECT_FALSE(with_request_credential(RequestAuth::of(types::anonymous_http_credential("p")),
                                       [] { return request_user_scope_key(); }));

  // An explicit scope wins over every credential, the anonymous one included.
  EXPECT_EQ(with_request_credential(RequestAuth::of(types::anonymous_http_credential("p")),
                                    [] {
                                      // The credential is still bound when the key is read, so the
                                      // explicit text has to take precedence over the absent
                                      // result that the credential alone gives.
                                      return with_request_user_scope(
                                          "explicit", [] { return request_user_scope_key(); });
                                    }),
            "explicit");

  // The auth value is returned out of its scope and inspected after the scope has ended.
  const auto auth =
      with_request_credential(RequestAuth::local_process(), [] { return current_request_auth(); });
  ASSERT_TRUE(auth);
  EXPECT_TRUE(auth->is_local_process());
}

TEST(RequestContext, ConfigOverridesApplyToACopy) {
  types::ClientConfig config;
  config.search_limit = 10;
  config.router_mode = false;
  types::ClientConfigOverrides overrides;
  overrides.search_limit = 25;
  const auto effective =
      with_request_config_overrides(overrides, [&] { return effective_client_config(config); });
  // Starting from the input and changing one field makes the comparison cover the rest as well:
  // search_limit goes from 10 to 25, while router_mode must come through as it was set.
  types::ClientConfig expected = config;
  expected.search_limit = 25;
  EXPECT_EQ(effective, expected);
  EXPECT_EQ(config.search_limit, 10u);
}

// The order under test is the request slot, then the environment variable, then the saved source.
// Three different ids are used so that the result shows which source answered.
TEST(RequestContext, InstallationIdPrecedence) {
  const Uuid slot = uuid("11111111-1111-4111-8111-111111111111");
  const Uuid saved = uuid("22222222-2222-4222-8222-222222222222");
  const auto from_saved = [&] { return std::optional<Uuid>(saved); };
  const char* env_id = "33333333-3333-4333-8333-333333333333";

  EXPECT_EQ(with_request_installation_id(
                slot, [&] { return effective_installation_id(env_with(env_id), from_saved); }),
            slot);
  EXPECT_EQ(effective_installation_id(env_with(env_id), from_saved), uuid(env_id));
  // Spaces before the id and a newline after it are ignored, so a padded variable still wins over
  // the saved id.
  EXPECT_EQ(effective_installation_id(env_with(std::string("  ") + env_id + "\n"), from_saved),
            uuid(env_id));
  // A variable that is set but gives no usable id falls through to the saved one, just as an unset
  // variable does, and does not end the search.
  EXPECT_EQ(effective_installation_id(env_with("00000000-0000-0000-0000-000000000000"), from_saved),
            saved);
  EXPECT_EQ(effective_installation_id(env_with("not-a-uuid"), from_saved), saved);
  EXPECT_EQ(effective_installation_id(env_with(std::nullopt), from_saved), saved);
  // With no slot, no variable and no saved source, the result is absent; no id is made up.
  EXPECT_EQ(effective_installation_id(env_with(std::nullopt), {}), std::nullopt);
}

TEST(RequestContext, HeaderValuesFromTheSlotOrAPassedContext) {
  RequestContext probe;
  probe.api_key_override = "slot-key";
  probe.workspace_id = uuid("44444444-4444-4444-8444-444444444444");
  probe.synthetic_probe = true;
  RequestContext passed;
  passed.bearer_token_override = "passed-token";

  with_request_context(probe, [&] {
    const RequestScopeHeaders from_slot = request_scope_headers();
    EXPECT_EQ(from_slot.api_key, "slot-key");
    EXPECT_FALSE(from_slot.bearer_token);
    EXPECT_EQ(from_slot.workspace_id, probe.workspace_id);
    EXPECT_TRUE(from_slot.synthetic_probe);
    // The model has its own slot and is not taken from the context, so binding a context alone
    // leaves it absent.
    EXPECT_FALSE(from_slot.model);

    // A context passed with the call replaces the slot as a whole.
    const RequestScopeHeaders from_passed =
        with_request_model("m-1", [&] { return request_scope_headers(passed); });
    // The passed context does not hide the model, because that still comes from the enclosing
    // with_request_model scope.
    EXPECT_EQ(from_passed.model, "m-1");
    EXPECT_EQ(from_passed.bearer_token, "passed-token");
    // These three were set in the bound context and not in the passed one. Their absence shows
    // that fields are not merged: here an unset field stays unset.
    EXPECT_FALSE(from_passed.api_key);
    EXPECT_FALSE(from_passed.workspace_id);
    EXPECT_FALSE(from_passed.synthetic_probe);
  });
}

// Runs the capture through the given spawn function and brings the result back to the calling
// thread. The work refers to the local promise, and get() keeps this function from returning
// before the value is set.
CapturedRequestLocals capture_in_spawned_task(std::function<void(std::function<void()>)> spawn) {
  std::promise<CapturedRequestLocals> seen;
  auto future = seen.get_future();
  spawn([&seen] { seen.set_value(capture_request_task_locals()); });
  // ASSERT macros need a function returning void, so a timeout is recorded here as a failure and
  // the call goes on to get().
  EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  return future.get();
}

TEST_F(WithRuntime, SpawnedWorkSeesEveryCapturedValue) {
  RequestContext context;
  context.project_id = uuid("55555555-5555-4555-8555-555555555555");
  context.synthetic_probe = true;
  types::ClientConfigOverrides overrides;
  overrides.toolset = types::Toolset::Full;
  const Uuid installation = uuid("66666666-6666-4666-8666-666666666666");
  const RequestCredential jwt{CredentialKind::Jwt, "tok"};
  const CallerKey caller{CallerKey::Kind::Jwt, "partition", "sess", CallerKey::Side::Remote};

  // Eight scopes are nested so that one spawn has to carry eight values together. The capture made
  // inside the task returns through each of these callbacks.
  const CapturedRequestLocals seen = with_request_user_scope("scope", [&] {
    return with_request_credential(RequestAuth::of(jwt), [&] {
      return with_request_context(context, [&] {
        return with_request_config_overrides(overrides, [&] {
          return with_request_session_id("sess", [&] {
            return with_request_installation_id(installation, [&] {
              return with_request_model("model-x", [&] {
                return with_request_caller_key(caller, [&] {
                  return capture_in_spawned_task(
                      [](std::function<void()> work) { spawn_in_request_scope(std::move(work)); });
                });
              });
            });
          });
        });
      });
    });
  });
  EXPECT_EQ(seen.model, "model-x");
  EXPECT_EQ(seen.installation_id, installation);
  EXPECT_EQ(seen.session_id, "sess");
  ASSERT_TRUE(seen.config_overrides);
  EXPECT_EQ(seen.config_overrides->toolset, types::Toolset::Full);
  ASSERT_TRUE(seen.context);
  EXPECT_EQ(seen.context->project_id, context.project_id);
  EXPECT_TRUE(seen.context->synthetic_probe);
  // Presence has two levels, the captured auth and the credential inside it, and both are checked
  // before the text is read.
  ASSERT_TRUE(seen.credential && seen.credential->credential);
  EXPECT_EQ(seen.credential->credential->text, "tok");
  EXPECT_EQ(seen.user_scope, "scope");
  EXPECT_EQ(seen.caller_key, caller);
}

TEST_F(WithRuntime, AbsentValuesStayAbsentAndLaterChangesDoNotReachTheTask) {
  RequestContext context;
  context.synthetic_probe = true;
  std::promise<void> release;
  // A shared_future can be copied into the closure, whereas a plain future can only be moved.
  std::shared_future<void> released = release.get_future().share();
  std::promise<CapturedRequestLocals> seen;
  auto future = seen.get_future();

  with_request_credential(RequestAuth::local_process(), [&] {
    with_request_context(context, [&] {
      // The values are fixed at this call, with only the credential and the context bound. The
      // task then waits, so its read comes after the caller has left the context scope.
      spawn_in_request_scope([&seen, released] {
        released.wait();
        seen.set_value(capture_request_task_locals());
      });
    });
    // The caller moves on to other values before the task reads its own.
    with_request_model("later", [&] { release.set_value(); });
  });
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const CapturedRequestLocals locals = future.get();
  ASSERT_TRUE(locals.context);
  EXPECT_TRUE(locals.context->synthetic_probe);
  ASSERT_TRUE(locals.credential);
  EXPECT_TRUE(locals.credential->is_local_process());
  // Had the task looked at the caller's current state, it would have found "later" here, since
  // that was bound when the task was released.
  EXPECT_FALSE(locals.model);
  EXPECT_FALSE(locals.session_id);
  EXPECT_FALSE(locals.installation_id);
  EXPECT_FALSE(locals.config_overrides);
  EXPECT_FALSE(locals.user_scope);
}

TEST_F(WithRuntime, ReadinessDeliveryRunsOnlyWhenEnabled) {
  std::promise<std::optional<Uuid>> delivered;
  auto future = delivered.get_future();
  const Uuid announced = uuid("77777777-7777-4777-8777-777777777777");
  with_request_installation_id(announced, [&] {
    // The flag is false, so the callback must be dropped; if it ran, FAIL would mark the test as
    // failed.
    spawn_readiness_delivery_in_request_scope(false, [] { FAIL() << "delivery while disabled"; });
    spawn_readiness_delivery_in_request_scope(true, [&delivered] {
      // The variable is unset and the saved source returns nothing, so the id can only come from
      // the slot carried into the task.
      delivered.set_value(
          effective_installation_id(env_with(std::nullopt), [] { return std::optional<Uuid>(); }));
    });
  });
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(future.get(), announced);
}

TEST_F(WithRuntime, FailingWorkStaysInsideItsTask) {
  std::promise<void> after;
  auto future = after.get_future();
  // The exception must end with its own task. The second task completing shows that the runtime
  // still runs work afterwards.
  spawn_in_request_scope([] { throw std::runtime_error("boom"); });
  spawn_in_request_scope([&after] { after.set_value(); });
  EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace qx::client
