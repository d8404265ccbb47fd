// The parts of the ask flow that a test reads on their own: the request body the
// checks produce and the reply's text and structured value.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "mcp-client/calls/qa.hpp"
#include "mcp-tools/domains/qa/checks.hpp"
#include "mcp-tools/domains/qa/input.hpp"

namespace qx::tools {

// The trimmed question, the scope identifiers parsed (workspace before
// project) and the other members as given; refusals before any request.
QaChecked<client::QaAskRequest> qa_ask_request(const QaInput& input);

// The status line, the answer, the tier and token lines, the identifiers.
std::string render_qa_ask_text(const client::QaAskResult& reply);

// Every member of the reply, an absent one as null.
nlohmann::json qa_ask_structured(const client::QaAskResult& reply);

}  // namespace qx::tools
