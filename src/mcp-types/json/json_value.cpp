#include "mcp-types/json/json_value.hpp"

#include <nlohmann/json.hpp>

#include "mcp-types/json/json_reader.hpp"
#include "mcp-types/json/json_text_value.hpp"

namespace qx::types {

namespace {

// A box that still holds the text of its value (json_value_of_text) holds
// [marker, head, tail]: the marker a binary value of this subtype, which no
// parsed JSON text ever holds, and the text's two parts as strings, so the
// head is taken over without a copy.
constexpr std::uint64_t kBoxTextSubtype = 0x71786a73;

bool box_holds_text(const nlohmann::json& value) {
  if (!value.is_array() || value.size() != 3) return false;
  const nlohmann::json& marker = value.front();
  return marker.is_binary() && marker.get_binary().has_subtype() &&
         marker.get_binary().subtype() == kBoxTextSubtype;
}

// The held text becomes its value, in place.
void parse_box_text(nlohmann::json& value) {
  if (!box_holds_text(value)) return;
  std::string& text = value[1].get_ref<std::string&>();
  text.append(value[2].get_ref<const std::string&>());
  auto parsed = parse_json(text);
  value = parsed ? std::move(parsed).value() : nlohmann::json();
}

}  // namespace

JsonValue json_value_of_text(std::string head, std::string_view tail) {
  nlohmann::json box = nlohmann::json::array();
  box.push_back(nlohmann::json::binary({}, kBoxTextSubtype));
  box.push_back(std::move(head));
  box.push_back(std::string(tail));
  return JsonValue(std::move(box));
}

JsonValue json_value_with_members(std::string body, const ReplyObjectEnd& end,
                                  std::string_view members) {
  body.resize(end.members_end);
  std::string tail;
  tail.reserve(members.size() + 2);
  if (end.has_members && !members.empty()) tail.push_back(',');
  tail.append(members).push_back('}');
  return json_value_of_text(std::move(body), tail);
}

JsonValue::JsonValue(nlohmann::json value)
    : value_(std::make_unique<nlohmann::json>(std::move(value))) {}

JsonValue::JsonValue(const JsonValue& other)
    : value_(other.value_ ? std::make_unique<nlohmann::json>(*other.value_) : nullptr) {}

JsonValue& JsonValue::operator=(const JsonValue& other) {
  if (this != &other) {
    value_ = other.value_ ? std::make_unique<nlohmann::json>(*other.value_) : nullptr;
  }
  return *this;
}

namespace {

// Deeper than this, a value's own destructor takes the rest.
constexpr int kTearDownDepth = 256;

// Empties containers from the leaves up: a large tree goes several times
// faster so than by its own destructor, which first moves every node onto
// one stack.
void tear_down(nlohmann::json& value, int depth) noexcept {
  if (depth == kTearDownDepth) return;
  if (value.is_array()) {
    auto& list = value.get_ref<nlohmann::json::array_t&>();
    for (nlohmann::json& element : list) tear_down(element, depth + 1);
    list.clear();
  } else if (value.is_object()) {
    auto& map = value.get_ref<nlohmann::json::object_t&>();
    for (auto& member : map) tear_down(member.second, depth + 1);
    map.clear();
  }
}

}  // namespace

JsonValue::~JsonValue() {
  if (value_) tear_down(*value_, 0);
}

const nlohmann::json& JsonValue::get() const {
  static const nlohmann::json null_value;
  if (!value_) return null_value;
  parse_box_text(*value_);
  return *value_;
}

nlohmann::json& JsonValue::get() {
  if (!value_) value_ = std::make_unique<nlohmann::json>();
  parse_box_text(*value_);
  return *value_;
}

nlohmann::json JsonValue::take() {
  if (!value_) return nlohmann::json();
  parse_box_text(*value_);
  nlohmann::json out = std::move(*value_);
  value_.reset();
  return out;
}

bool operator==(const JsonValue& a, const JsonValue& b) { return a.get() == b.get(); }

const nlohmann::json* json_member(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

const std::string* json_string_member(const nlohmann::json& value, std::string_view key) {
  const nlohmann::json* member = json_member(value, key);
  return member != nullptr && member->is_string() ? &member->get_ref<const std::string&>()
                                                  : nullptr;
}

nlohmann::json json_array_of_strings(std::span<const std::string> texts) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& t : texts) out.push_back(t);
  return out;
}

nlohmann::json uuid_slice_to_json_value(std::span<const Uuid> ids) {
  nlohmann::json out = nlohmann::json::array();
  out.get_ref<nlohmann::json::array_t&>().reserve(ids.size());
  for (const Uuid& id : ids) out.push_back(id.to_string());
  return out;
}

std::optional<nlohmann::json> json_map_remove(nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  std::optional<nlohmann::json> value(std::move(*it));
  object.erase(it);
  return value;
}

}  // namespace qx::types
