#pragma once
// Writes the gateway's figures in the Prometheus text exposition format,
// version 0.0.4.

#include "metrics/request_metrics.h"

#include <string>
#include <string_view>

namespace korvex::metrics {

inline constexpr std::string_view exposition_content_type = "text/plain; version=0.0.4; charset=utf-8";

// Every metric of the gateway with its HELP and TYPE lines; the request
// metrics come from `requests`.
std::string exposition(const request_metrics& requests);

}  // namespace korvex::metrics
