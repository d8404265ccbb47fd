// Default answers of the tool-domain endpoints of the cloud API, installed
// on a FakeService: feeds, workspace content, skills, knowledge-graph
// relations, recaps, suggested rules, /auth/me, /mcp/version, the Q&A agent
// and the answer feedback.
// Each answers a small reply of the shape the service gives (empty lists,
// echoes of what was sent); requests are recorded by the FakeService as
// always. Routes registered on `fake` later still win, so a test replaces
// one answer with its own route.
//
//   install_tool_domain_routes(fake);
//   fake.route("GET", "/api/v1/feeds/ground", replies::error(404, "off"));
#pragma once

#include <string_view>

#include "fake_service.hpp"

namespace qx::testing {

// The address /auth/me answers with.
inline constexpr std::string_view kFakeUserEmail = "dev@example.test";

void install_tool_domain_routes(FakeService& fake);

}  // namespace qx::testing
