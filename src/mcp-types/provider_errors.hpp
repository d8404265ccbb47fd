// Errors of the optional deployment providers (charts, fuzzy and vector
// search, cold archive, async jobs, job, archive and analytics providers)
// with their fixed display texts. Each is a kind plus, for the kinds that
// show one, a text (a chart name, a job id or a cause).
#pragma once

#include <cstdint>
#include <string>

namespace qx::types {

struct ChartError {
  enum class Kind : std::uint8_t { NotConfigured, ChartNotConfigured, SigningFailed };
  Kind kind = Kind::NotConfigured;
  std::string text;
};

struct FuzzySearchError {
  enum class Kind : std::uint8_t { NotConfigured, ConnectionFailed, QueryFailed, TimedOut };
  Kind kind = Kind::NotConfigured;
  std::string text;
};

struct VectorSearchError {
  enum class Kind : std::uint8_t {
    NotConfigured,
    ConnectionFailed,
    QueryFailed,
    TimedOut,
    MissingQueryVector,
  };
  Kind kind = Kind::NotConfigured;
  std::string text;
};

struct ColdArchiveError {
  enum class Kind : std::uint8_t { NotConfigured, QueryFailed, TimedOut };
  Kind kind = Kind::NotConfigured;
  std::string text;
};

struct AsyncJobError {
  enum class Kind : std::uint8_t {
    NotConfigured,
    NotFound,
    InvalidSpec,
    SubmissionFailed,
    QueryFailed,
    TimedOut,
  };
  Kind kind = Kind::NotConfigured;
  std::string text;
};

struct JobProviderError {
  enum class Kind : std::uint8_t { Unavailable, RequestFailed, DecodeFailed, NotFound };
  Kind kind = Kind::Unavailable;
  std::string text;
};

struct ArchiveProviderError {
  enum class Kind : std::uint8_t { Unavailable, RequestFailed, DecodeFailed };
  Kind kind = Kind::Unavailable;
  std::string text;
};

struct AnalyticsProviderError {
  enum class Kind : std::uint8_t { Unavailable, RequestFailed, DecodeFailed };
  Kind kind = Kind::Unavailable;
  std::string text;
};

// Each appends the display text to `sink`.
void fmt_chart_error(const ChartError& e, std::string& sink);
void fmt_fuzzy_search_error(const FuzzySearchError& e, std::string& sink);
void fmt_vector_search_error(const VectorSearchError& e, std::string& sink);
void fmt_cold_archive_error(const ColdArchiveError& e, std::string& sink);
void fmt_async_job_error(const AsyncJobError& e, std::string& sink);
void fmt_job_provider_error(const JobProviderError& e, std::string& sink);
void fmt_archive_provider_error(const ArchiveProviderError& e, std::string& sink);
void fmt_analytics_provider_error(const AnalyticsProviderError& e, std::string& sink);

}  // namespace qx::types
