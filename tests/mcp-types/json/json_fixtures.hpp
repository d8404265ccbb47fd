// Small records shaped like the service's, shared by the JSON layer tests.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/json/json_reader.hpp"
#include "mcp-types/json/json_record.hpp"

namespace qx::types::fixtures {

struct User {
  Uuid id;
  std::string email;
  std::optional<std::string> name;
  std::string created_at;
};
// The pointer parameter is unnamed and never read: its type alone selects the overload, so a null
// pointer will do. The record is static because it is returned by reference and must outlive the
// call.
inline const json::Record& describe(const User*) {
  static constexpr json::Field fields[] = {
      json::field<&User::id>("id"),
      json::field<&User::email>("email"),
      json::field<&User::name>("name"),
      json::field<&User::created_at>("created_at"),
  };
  static constexpr json::Record record{"User", fields};
  return record;
}

// The features member holds JSON of any shape, so this record mixes typed members with an untyped
// one.
struct PlanInfo {
  std::string name;
  std::optional<std::string> graph_tier;
  std::optional<JsonValue> features;
};
inline const json::Record& describe(const PlanInfo*) {
  static constexpr json::Field fields[] = {
      json::field<&PlanInfo::name>("name"),
      json::field<&PlanInfo::graph_tier>("graph_tier"),
      json::field<&PlanInfo::features>("features"),
  };
  static constexpr json::Record record{"PlanInfo", fields};
  return record;
}

// Nests one described record inside another, with both members optional, so an absent plan stays
// distinct from a plan with empty members.
struct CreditBalance {
  std::optional<std::int64_t> credits;
  std::optional<PlanInfo> plan;
};
inline const json::Record& describe(const CreditBalance*) {
  static constexpr json::Field fields[] = {
      json::field<&CreditBalance::credits>("credits"),
      json::field<&CreditBalance::plan>("plan"),
  };
  static constexpr json::Record record{"CreditBalance", fields};
  return record;
}

// Fourth field defaulted, fifth required.
struct Fifth {
  std::string a, b, c;
  std::vector<std::string> d;
  std::string e;
};
inline const json::Record& describe(const Fifth*) {
  static constexpr json::Field fields[] = {
      json::field<&Fifth::a>("a"),     json::field<&Fifth::b>("b"), json::field<&Fifth::c>("c"),
      json::defaulted<&Fifth::d>("d"), json::field<&Fifth::e>("e"),
  };
  static constexpr json::Record record{"Fifth", fields};
  return record;
}

// A Page made in code starts with per_page at 20. Its description marks both members as defaulted
// and gives per_page the second name page_size.
struct Page {
  std::vector<std::string> items;
  std::int64_t per_page = 20;
};
inline const json::Record& describe(const Page*) {
  static constexpr json::Field fields[] = {
      json::defaulted<&Page::items>("items"),
      json::defaulted<&Page::per_page>("per_page", "page_size"),
  };
  static constexpr json::Record record{"Page", fields};
  return record;
}

// Only kind is listed as a field. The extra map is passed to the record separately, so it has no
// key of its own.
struct Open {
  std::string kind;
  JsonMap extra;
};
inline const json::Record& describe(const Open*) {
  static constexpr json::Field fields[] = {json::field<&Open::kind>("kind")};
  static constexpr json::Record record{"Open", fields, json::extra<&Open::extra>()};
  return record;
}

enum class Status { verified, pending, failed };
inline const json::Enumeration& describe(const Status*) {
  // The words are tied to the enumerators by position alone: "pending" is at index 1, the value of
  // Status::pending. Reordering or inserting on one side without the other would silently pair the
  // wrong names.
  static constexpr std::string_view words[] = {"verified", "pending", "failed"};
  static constexpr json::Enumeration e{words};
  return e;
}

// One field of any kind, named "v".
template <class T>
struct One {
  // The braces value-initialise the member, so a number starts at zero rather than indeterminate.
  T v{};
};
// T is deduced from the pointer type, and each T gets its own static field list and record, though
// all of them carry the name "One".
template <class T>
const json::Record& describe(const One<T>*) {
  static constexpr json::Field fields[] = {json::field<&One<T>::v>("v")};
  static constexpr json::Record record{"One", fields};
  return record;
}

// The text a decoding gives: "ok" or the error's full text.
template <class T>
std::string text_outcome(std::string_view text) {
  // The decoded value is dropped, so a caller compares just success or the message.
  auto r = json::from_text<T>(text);
  return r ? "ok" : r.error().to_string();
}

// Decodes in two steps, text to a JSON tree and then tree to T, where text_outcome goes from the
// text directly. The prefix "unparsed: " tells a failure of the first step from one of the second.
template <class T>
std::string value_outcome(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return "unparsed: " + parsed.error().to_string();
  // The tree is moved out of parsed, which must not be used after this line.
  auto r = json::from_value<T>(std::move(parsed).value());
  return r ? "ok" : r.error().to_string();
}

}  // namespace qx::types::fixtures
