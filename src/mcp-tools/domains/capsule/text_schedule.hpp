// Reply texts of the capsule actions whose service replies stay free JSON
// (schedule, schedule_list, primer): every member is read leniently, so a
// reply of any shape still gives a whole text.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace qx::tools {

// A reply object, or the value of its `data` member when it has one.
std::string render_schedule_registered(const nlohmann::json& reply);
std::string render_schedule_list(const nlohmann::json& reply);
// The primer reply is read as it is: no `data` envelope.
std::string render_primer_result(const nlohmann::json& reply);

}  // namespace qx::tools
