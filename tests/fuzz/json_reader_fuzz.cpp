// Arbitrary bytes through the JSON text reader: parse into a value, decode
// into records of every field kind, skip, and check that whatever parses
// writes back to text that parses to the same value.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "mcp-types/json/json_reader.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_writer.hpp"

namespace fuzz {

using namespace qx::types;

enum class Word { one, two, three };
const json::Enumeration& describe(const Word*) {
  static constexpr std::string_view words[] = {"one", "two", "three"};
  static constexpr json::Enumeration e{words};
  return e;
}

struct Inner {
  std::string text;
  std::optional<std::int16_t> small;
  std::vector<Inner> children;
};
const json::Record& describe(const Inner*) {
  static constexpr json::Field fields[] = {
      json::field<&Inner::text>("text"),
      json::field<&Inner::small>("small"),
      json::defaulted<&Inner::children>("children"),
  };
  static constexpr json::Record record{"Inner", fields};
  return record;
}

struct Everything {
  Uuid id;
  std::optional<Timestamp> at;
  std::int64_t i64 = 0;
  std::int32_t i32 = 0;
  std::uint64_t u64 = 0;
  float f32 = 0;
  double f64 = 0;
  bool flag = false;
  std::optional<JsonValue> free;
  std::vector<Inner> inner;
  Word word = Word::one;
};
const json::Record& describe(const Everything*) {
  static constexpr json::Field fields[] = {
      json::field<&Everything::id>("id"),         json::field<&Everything::at>("at"),
      json::field<&Everything::i64>("i64"),       json::defaulted<&Everything::i32>("i32", "int"),
      json::field<&Everything::u64>("u64"),       json::field<&Everything::f32>("f32"),
      json::field<&Everything::f64>("f64"),       json::field<&Everything::flag>("flag"),
      json::field<&Everything::free>("free"),     json::defaulted<&Everything::inner>("inner"),
      json::defaulted<&Everything::word>("word"),
  };
  static constexpr json::Record record{"Everything", fields};
  return record;
}

struct Open {
  std::optional<std::string> kind;
  JsonMap extra;
};
const json::Record& describe(const Open*) {
  static constexpr json::Field fields[] = {json::field<&Open::kind>("kind")};
  static constexpr json::Record record{"Open", fields, json::extra<&Open::extra>()};
  return record;
}

template <class T>
void both_forms(std::string_view text, const nlohmann::json* parsed) {
  auto from_text = json::from_text<T>(text);
  if (from_text) (void)json::to_text(from_text.value());
  if (parsed != nullptr) {
    auto from_value = json::from_value<T>(nlohmann::json(*parsed));
    if (from_value) (void)json::to_text(from_value.value());
  }
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fuzz;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto parsed = parse_json(text);
  const nlohmann::json* value = parsed ? &parsed.value() : nullptr;
  if (value != nullptr) {
    // What parses must write back to an equal value.
    const std::string written = json::dump(*value);
    auto again = parse_json(written);
    if (!again || json::dump(again.value()) != written) std::abort();
  }

  both_forms<Everything>(text, value);
  both_forms<Open>(text, value);
  both_forms<std::vector<Word>>(text, value);

  // Skipping a value accepts and refuses exactly what reading it does, with
  // the same error, apart from the depth budget that only reading spends and
  // numbers too large for a double, which only matter when kept.
  JsonReader skipper(text);
  JsonReader reader(text);
  nlohmann::json ignored;
  const bool skipped = skipper.skip_value();
  const bool read = reader.value(ignored);
  const bool exempt = !read && (reader.error().message == "recursion limit exceeded" ||
                                reader.error().message == "number out of range");
  if (!exempt) {
    if (skipped != read || skipper.offset() != reader.offset()) std::abort();
    if (!read && !(skipper.error() == reader.error())) std::abort();
  }
  // Skipping as read refuses exactly what reading refuses.
  JsonReader budgeted(text);
  const bool within = budgeted.skip_value(true);
  {
    if (within != read || budgeted.offset() != reader.offset()) std::abort();
    if (!read && !(budgeted.error() == reader.error())) std::abort();
  }
  return 0;
}
