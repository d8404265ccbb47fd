// GET /metrics: the process's recorder in the Prometheus text exposition,
// public so that a scraper needs no credential.
#pragma once

#include <string_view>

namespace qx::server::http {

inline constexpr std::string_view kPrometheusContentType =
    "text/plain; version=0.0.4; charset=utf-8";

}  // namespace qx::server::http
