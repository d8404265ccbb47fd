/*
 * Turns the service's JSON replies about schedules and primer drafts into readable text. The two
 * schedule renderers first step into the reply's `data` member and read from there, while the
 * primer renderer reads the reply directly. Small readers answer a missing or wrongly typed member
 * with a placeholder, false or 0, so a sparse reply costs details and not the whole text. Output
 * is appended to one string from top to bottom, and no state outlives a call.
 */
#include "mcp-tools/domains/capsule/text_schedule.hpp"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>

#include "mcp-types/json/json_value.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

// Gives a reference into `reply`, not a copy, so `reply` must outlive the result. One level is
// unwrapped: a `data` inside `data` stays where it is.
const nlohmann::json& schedule_text_unwrapped(const nlohmann::json& reply) {
  if (const nlohmann::json* data = types::json_member(reply, "data")) return *data;
  return reply;
}

// The view points into `object` or at the caller's placeholder, so both must outlive it. A string
// that is found but empty is returned empty; the placeholder stands only for a null lookup.
std::string_view schedule_text_string(const nlohmann::json& object, std::string_view key,
                                      std::string_view placeholder) {
  const std::string* text = types::json_string_member(object, key);
  return text != nullptr ? std::string_view(*text) : placeholder;
}

bool schedule_text_flag(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* flag = types::json_member(object, key);
  // The type test has to come first, since get<bool>() throws on other types. The string "true"
  // and the number 1 therefore read as false.
  return flag != nullptr && flag->is_boolean() && flag->get<bool>();
}

// Only integers that fit a signed 64-bit value count; 3.0 is no count.
std::int64_t schedule_text_run_count(const nlohmann::json& object) {
  const nlohmann::json* count = types::json_member(object, "run_count");
  if (count == nullptr) return 0;
  // nlohmann's is_number_integer() is also true for unsigned values, hence the second test. A
  // parsed -3 takes this branch, a parsed 5 the unsigned one below.
  if (count->is_number_integer() && !count->is_number_unsigned()) {
    return count->get<std::int64_t>();
  }
  if (count->is_number_unsigned()) {
    const auto value = count->get<std::uint64_t>();
    // Without this bound the cast could turn a huge count negative: 9223372036854775807 is kept,
    // 9223372036854775808 falls through to 0.
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(value);
    }
  }
  return 0;
}

}  // namespace

std::string render_schedule_registered(const nlohmann::json& reply) {
  const nlohmann::json& schedule = schedule_text_unwrapped(reply);
  std::string out = "\u2713 schedule registered \u00b7 id=";
  out += schedule_text_string(schedule, "schedule_id", "?");
  out += " \u00b7 capsule=";
  out += schedule_text_string(schedule, "capsule_id", "?");
  out += " \u00b7 cron=";
  types::append_quoted(out, schedule_text_string(schedule, "cron", "?"));
  out += "\nNext run: ";
  out += schedule_text_string(schedule, "next_run_at", "(unscheduled)");
  if (schedule_text_flag(schedule, "refresh_shares")) {
    out += "\nRefresh shares: yes (worker also re-shares on each tick)";
  }
  if (const std::string* note = types::json_string_member(schedule, "note");
      note != nullptr && !note->empty()) {
    out += "\nNote: ";
    out += *note;
  }
  out +=
      "\nUse capsule(action=\"schedule_list\", capsule_id=...) to see all schedules; "
      "capsule(action=\"schedule_delete\", schedule_id=...) to cancel.";
  return out;
}

std::string render_schedule_list(const nlohmann::json& reply) {
  const nlohmann::json& listing = schedule_text_unwrapped(reply);
  const std::string_view capsule = schedule_text_string(listing, "capsule_id", "?");
  const nlohmann::json* schedules = types::json_member(listing, "schedules");
  // The type test must precede the loop, because iterating over an object would walk its values as
  // if they were schedules.
  if (schedules == nullptr || !schedules->is_array() || schedules->empty()) {
    std::string out = "No schedules registered for capsule ";
    out += capsule;
    out += ". Register one with capsule(action=\"schedule\", capsule_id=\"...\", cron=\"...\").";
    return out;
  }
  std::string out = "Capsule ";
  out += capsule;
  out += " \u00b7 ";
  // Counts array elements whatever their type, which matches the loop below: it writes one line
  // per element and skips none.
  out += std::to_string(schedules->size());
  out += " schedule(s)";
  for (const nlohmann::json& schedule : *schedules) {
    out += "\n  \u00b7 ";
    out += schedule_text_string(schedule, "schedule_id", "?");
    out += " \u00b7 cron=";
    types::append_quoted(out, schedule_text_string(schedule, "cron", "?"));
    out += " \u00b7 enabled=";
    out += schedule_text_flag(schedule, "enabled") ? "true" : "false";
    out += " \u00b7 runs=";
    out += std::to_string(schedule_text_run_count(schedule));
    out += " \u00b7 next=";
    out += schedule_text_string(schedule, "next_run_at", "\u2014");
    out += " \u00b7 last=";
    out += schedule_text_string(schedule, "last_run_at", "never");
  }
  return out;
}

std::string render_primer_result(const nlohmann::json& reply) {
  std::string out = "\u2713 primer drafted \u00b7 doc_id=";
  out += schedule_text_string(reply, "doc_id", "?");
  out += " \u00b7 title=";
  types::append_quoted(out, schedule_text_string(reply, "title", "primer"));
  out += " \u00b7 ";
  if (const std::string* project = types::json_string_member(reply, "project_id")) {
    out += "project=";
    out += *project;
  } else {
    out += "workspace-scoped";
  }
  out += "\nNext steps:";
  if (const nlohmann::json* steps = types::json_member(reply, "next_steps");
      steps != nullptr && steps->is_array()) {
    // Advances only for string steps, so the numbers stay without gaps: ["a", 7, "b"] gives "1. a"
    // and "2. b".
    std::size_t number = 0;
    for (const nlohmann::json& step : *steps) {
      if (!step.is_string()) continue;
      out += "\n  ";
      out += std::to_string(++number);
      out += ". ";
      // Borrows the string without copying it. get_ref throws on another type, so the is_string()
      // test above must stay.
      out += step.get_ref<const std::string&>();
    }
  }
  out +=
      "\nEdit the doc via memory(action=\"update_doc\", doc_id=\"<above>\", content=\"\u2026\") "
      "then re-create the capsule.";
  return out;
}

}  // namespace qx::tools
