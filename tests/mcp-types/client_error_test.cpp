#include "mcp-types/client_error.hpp"

#include <gtest/gtest.h>

#include "mcp-types/provider_errors.hpp"
#include "mcp-types/result.hpp"

namespace qx::types {
namespace {

using CE = ClientError;

TEST(ClientError, DisplayDebugAndWireCode) {
  struct Case {
    ClientError error;
    const char* display;
    const char* debug;
    const char* wire;
  };
  const Case cases[] = {
      {CE::Http{404, "nope", ApiErrorCode::NotFound, std::nullopt}, "HTTP error (404): nope",
       R"(Http { status: 404, message: "nope", code: NotFound, source: None })", "NOT_FOUND"},
      {CE::Http{502, "up\"stream", ApiErrorCode::BadGateway, "reset"},
       "HTTP error (502): up\"stream",
       R"(Http { status: 502, message: "up\"stream", code: BadGateway, source: Some("reset") })",
       "BAD_GATEWAY"},
      {CE::Network{"dns"}, "Network error: dns", R"(Network("dns"))", "NETWORK_ERROR"},
      {CE::Config{"bad url"}, "Configuration error: bad url", R"(Config("bad url"))",
       "BAD_REQUEST"},
      {CE::MissingCredentials{},
       "Missing credentials: Set QUORVELANTRIX_API_KEY or QUORVELANTRIX_JWT for authentication",
       "MissingCredentials", "UNAUTHORIZED"},
      {CE::Validation{"a\nb"}, "Validation error: a\nb", R"(Validation("a\nb"))",
       "VALIDATION_ERROR"},
      {CE::Tool{"boom"}, "Tool error: boom", R"(Tool("boom"))", "INTERNAL_ERROR"},
      {CE::Serialization{"expected value", 3, 7},
       "Serialization error: expected value at line 3 column 7",
       R"(Serialization("expected value at line 3 column 7"))", "BAD_REQUEST"},
      {CE::Serialization{"missing field `id`", std::nullopt, std::nullopt},
       "Serialization error: missing field `id`", R"(Serialization("missing field `id`"))",
       "BAD_REQUEST"},
      {CE::InvalidUuid{"invalid length"}, "Invalid UUID: invalid length",
       R"(InvalidUuid("invalid length"))", "VALIDATION_ERROR"},
      {CE::Io{std::make_error_code(std::errc::permission_denied)}, "IO error: Permission denied",
       R"(Io("Permission denied"))", "INTERNAL_ERROR"},
      {CE::RateLimited{"Too many requests", 30}, "Rate limited: Too many requests",
       "RateLimited { retry_after: Some(30) }", "RATE_LIMITED"},
      {CE::InsufficientCredits{"Out of credits", std::nullopt, std::nullopt}, "Out of credits",
       "InsufficientCredits { required: None, available: None }", "PAYMENT_REQUIRED"},
      {CE::InsufficientCredits{"", 5, -1}, "",
       "InsufficientCredits { required: Some(5), available: Some(-1) }", "PAYMENT_REQUIRED"},
      {CE::PlanRestriction{"graphs"}, "Feature not available: graphs",
       R"(PlanRestriction("graphs"))", "FORBIDDEN"},
      {CE::IntegrationNotConnected{"github"}, "Integration not connected: github",
       R"(IntegrationNotConnected("github"))", "NOT_FOUND"},
      {CE::Cancelled{}, "Request cancelled", "Cancelled", "NETWORK_ERROR"},
      {CE::Timeout{30}, "Request timeout after 30 seconds", "Timeout(30)", "GATEWAY_TIMEOUT"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_string(c.error), c.display);
    EXPECT_EQ(client_error_debug(c.error), c.debug);
    EXPECT_EQ(wire_code(c.error), c.wire) << c.debug;
    EXPECT_EQ(client_error_user_message(c.error), c.display);
  }
}

TEST(ClientError, KindsInDeclarationOrder) {
  EXPECT_EQ(ClientError(CE::Http{}).kind(), ClientErrorKind::Http);
  EXPECT_EQ(ClientError(CE::Io{}).kind(), ClientErrorKind::Io);
  EXPECT_EQ(static_cast<int>(ClientError(CE::Timeout{1}).kind()), 14);
  EXPECT_EQ(api_error_code_wire(ApiErrorCode::ServiceUnavailable), "SERVICE_UNAVAILABLE");
  EXPECT_EQ(api_error_code_wire(ApiErrorCode::UnknownError), "UNKNOWN_ERROR");
  EXPECT_EQ(api_error_code_name(ApiErrorCode::GatewayTimeout), "GatewayTimeout");
  // A kind converts straight into the error of a Result.
  const Result<int, ClientError> r = err(CE::Cancelled{});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ClientErrorKind::Cancelled);
}

TEST(ClientError, MessageOnlyForKindsThatCarryOne) {
  EXPECT_EQ(client_error_message(CE::Http{500, "m", ApiErrorCode::InternalError, "src"}), "m");
  EXPECT_EQ(client_error_message(CE::RateLimited{"slow", 3}), "slow");
  EXPECT_EQ(client_error_message(CE::IntegrationNotConnected{"x"}), "x");
  EXPECT_EQ(client_error_message(CE::Serialization{"ParserError non-blocking", 1, 1}),
            std::nullopt);
  EXPECT_EQ(client_error_message(CE::InvalidUuid{"u"}), std::nullopt);
  EXPECT_EQ(client_error_message(CE::Io{std::make_error_code(std::errc::io_error), "x"}),
            std::nullopt);
  EXPECT_EQ(client_error_message(CE::Timeout{30}), std::nullopt);
}

TEST(ParserWarning, TextRule) {
  const std::pair<const char*, bool> cases[] = {
      {"ParserError: non-blocking", true},
      {"ParserError (NON-BLOCKING)", true},  // the marker is matched lower-cased
      {"parser_error nonblocking", true},
      {"Parser Error, Non_Blocking", true},
      {"tree-sitter: nonblocking recovery", true},
      {"TREE-SITTER non-blocking", true},
      {"parsererror non-blocking", false},  // exact "ParserError" only
      {"PARSERERROR non-blocking", false},
      {"ParserError", false},
      {"non-blocking", false},
      {"parser non blocking", false},
      {"", false},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(is_nonblocking_parser_error_text(text), expected) << text;
  }
}

TEST(ParserWarning, UserMessage) {
  EXPECT_EQ(PARSE_WARNING_SENTENCE.size(), 81u);
  const ClientError net = CE::Network{"upstream ParserError (non-blocking) in foo.ts"};
  EXPECT_TRUE(is_nonblocking_parser_error(net));
  EXPECT_EQ(client_error_user_message(net), PARSE_WARNING_SENTENCE);
  EXPECT_EQ(client_error_user_message(CE::Network{"upstream ParserError"}),
            "Network error: upstream ParserError");
  EXPECT_EQ(client_error_user_message(CE::Network{"non-blocking"}), "Network error: non-blocking");

  const ClientError tool = CE::Tool{"ParserError: non-blocking"};
  EXPECT_EQ(client_error_user_message(tool), PARSE_WARNING_SENTENCE);
  EXPECT_EQ(to_string(tool), "Tool error: ParserError: non-blocking");

  EXPECT_EQ(client_error_user_message(
                CE::Http{500, "tree-sitter nonblocking", ApiErrorCode::InternalError, {}}),
            PARSE_WARNING_SENTENCE);
  EXPECT_EQ(client_error_user_message(CE::InsufficientCredits{"ParserError non-blocking", {}, {}}),
            PARSE_WARNING_SENTENCE);
  // Kinds without a message never turn into the sentence.
  EXPECT_FALSE(is_nonblocking_parser_error(CE::Timeout{30}));
  EXPECT_EQ(client_error_user_message(CE::Timeout{30}), "Request timeout after 30 seconds");
  EXPECT_EQ(client_error_user_message(CE::Serialization{"ParserError non-blocking", {}, {}}),
            "Serialization error: ParserError non-blocking");
}

template <class E, class F>
std::string shown(F fmt, E e) {
  std::string s = "> ";  // the sink is appended to, never replaced
  fmt(e, s);
  return s.substr(2);
}

TEST(ProviderErrors, DisplayTexts) {
  using C = ChartError::Kind;
  EXPECT_EQ(shown(fmt_chart_error, ChartError{C::NotConfigured, "ignored"}),
            "workspace charts are not configured for this deployment");
  EXPECT_EQ(shown(fmt_chart_error, ChartError{C::ChartNotConfigured, "usage"}),
            "chart: `usage` is not configured for this deployment");
  EXPECT_EQ(shown(fmt_chart_error, ChartError{C::SigningFailed, "no key"}),
            "chart: failed to sign embedding token: no key");

  using F = FuzzySearchError::Kind;
  EXPECT_EQ(shown(fmt_fuzzy_search_error, FuzzySearchError{F::NotConfigured, {}}),
            "fuzzy search is not configured for this deployment");
  EXPECT_EQ(shown(fmt_fuzzy_search_error, FuzzySearchError{F::TimedOut, "5s"}),
            "fuzzy search timed out: 5s");

  using V = VectorSearchError::Kind;
  EXPECT_EQ(shown(fmt_vector_search_error, VectorSearchError{V::ConnectionFailed, "refused"}),
            "vector search connection failed: refused");
  EXPECT_EQ(shown(fmt_vector_search_error, VectorSearchError{V::MissingQueryVector, {}}),
            "query_vector is required but missing");

  using K = ColdArchiveError::Kind;
  EXPECT_EQ(shown(fmt_cold_archive_error, ColdArchiveError{K::QueryFailed, "x"}),
            "cold archive query failed: x");

  using A = AsyncJobError::Kind;
  EXPECT_EQ(shown(fmt_async_job_error, AsyncJobError{A::NotFound, "job-9"}),
            "async job: `job-9` not found (may have been GC'd or never existed)");
  EXPECT_EQ(shown(fmt_async_job_error, AsyncJobError{A::InvalidSpec, "no kind"}),
            "async job: invalid job spec: no kind");
  EXPECT_EQ(shown(fmt_async_job_error, AsyncJobError{A::TimedOut, "t"}), "async job: timed out: t");

  using J = JobProviderError::Kind;
  EXPECT_EQ(shown(fmt_job_provider_error, JobProviderError{J::NotFound, "7"}), "job not found: 7");
  EXPECT_EQ(shown(fmt_job_provider_error, JobProviderError{J::Unavailable, "down"}),
            "job provider is unavailable: down");

  using R = ArchiveProviderError::Kind;
  EXPECT_EQ(shown(fmt_archive_provider_error, ArchiveProviderError{R::DecodeFailed, "eof"}),
            "archive response decode failed: eof");

  using N = AnalyticsProviderError::Kind;
  EXPECT_EQ(shown(fmt_analytics_provider_error, AnalyticsProviderError{N::RequestFailed, "500"}),
            "analytics request failed: 500");
}

}  // namespace
}  // namespace qx::types
