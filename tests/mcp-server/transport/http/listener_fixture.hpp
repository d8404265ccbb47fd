// A listener of the gateway on a free loopback port, served on a thread of
// its own over a runtime of its own, with slow-client limits short enough
// for the stall tests to end quickly: the head's time at its floor, 2 s,
// and the keep-alive time past it. Declare it after whatever its handler
// touches: it serves from construction and is stopped and joined when it
// goes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "mcp-server/transport/http/serve.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "support/settings_scope.hpp"

namespace qx::server::http::testing {

class TestListener {
 public:
  // `handler_threads`: the handlers the listener runs at once.
  // `head_timeout`: what a head and a whole body may take; a test about a
  // body's size rather than its pace gives it room for a slow machine.
  TestListener(HttpHandler handler, std::size_t workers, std::size_t handler_threads = 64,
               std::string host = "127.0.0.1",
               std::chrono::milliseconds head_timeout = std::chrono::milliseconds(2000))
      : settings_({{"QUORVELANTRIX_HTTP_HEAD_TIMEOUT_MS", std::to_string(head_timeout.count())},
                   {"QUORVELANTRIX_HTTP_KEEP_ALIVE_MS", "3000"},
                   {"QUORVELANTRIX_HTTP_WRITE_TIMEOUT_MS", "2000"}}),
        runtime_(workers) {
    previous_runtime_ = types::Runtime::current();
    types::Runtime::set_current(&runtime_);
    // Set once: with the port when bound, with 0 when serving ended first,
    // so a listener that cannot bind is known at once.
    auto bound = std::make_shared<std::promise<std::uint16_t>>();
    auto announced = std::make_shared<std::once_flag>();
    auto bound_port = bound->get_future();
    ServeOptions options;
    options.host = std::move(host);
    options.port = 0;
    options.on_listening = [bound, announced](std::uint16_t p) {
      std::call_once(*announced, [&] { bound->set_value(p); });
    };
    options.stop = stop_.get_token();
    options.handler_threads = handler_threads;
    server_ = std::thread([this, options, bound, announced, handler = std::move(handler)] {
      served_ = serve_http(handler, options);
      std::call_once(*announced, [&] { bound->set_value(0); });
    });
    if (bound_port.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      failure_ = "not listening after 10 s";
    } else if ((port_ = bound_port.get()) == 0) {
      failure_ = served_.ok() ? "stopped serving" : served_.error();
    }
  }

  ~TestListener() {
    stop_.request_stop();
    server_.join();
    EXPECT_TRUE(served_.ok()) << (served_.ok() ? "" : served_.error());
    runtime_.shutdown(types::Deadline::after(std::chrono::seconds(5)));
    types::Runtime::set_current(previous_runtime_);
  }

  TestListener(const TestListener&) = delete;
  TestListener& operator=(const TestListener&) = delete;

  // 0 when the listener never came up.
  std::uint16_t port() const { return port_; }
  // Why it did not.
  const std::string& failure() const { return failure_; }

 private:
  qx::testing::ScopedSettings settings_;
  types::Runtime runtime_;
  types::Runtime* previous_runtime_ = nullptr;
  std::stop_source stop_;
  std::thread server_;
  Result<void, std::string> served_ = err(std::string("not served"));
  std::uint16_t port_ = 0;
  std::string failure_;
};

}  // namespace qx::server::http::testing
