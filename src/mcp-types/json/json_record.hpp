// Declarative JSON records. A record is a plain struct plus one field list;
// from that list come the decoder from text (straight from the reader), the
// decoder from a parsed value (moving texts out of it) and the encoders.
//
//   struct User { Uuid id; std::string email; std::optional<std::string> name; };
//   const json::Record& describe(const User*);          // in the header
//
//   const json::Record& describe(const User*) {         // in the .cpp
//     static constexpr json::Field fields[] = {
//         json::field<&User::id>("id"),
//         json::field<&User::email>("email"),
//         json::field<&User::name>("name"),             // optional: std::optional
//     };
//     static constexpr json::Record record{"User", fields};
//     return record;
//   }
//
// A field is required unless its member is a std::optional (optional) or it
// is declared with json::defaulted (it keeps the struct's own initial value
// when its member is missing or a positional array ends early), so records
// must be default-constructible. Aliases are extra names after the main one.
// An open record names its `extra` map in the Record:
//
//   static constexpr json::Record record{"Open", fields, json::extra<&Open::extra>()};
//
// A closed record refuses a member of another name where it is met, and a
// record may word an array form that is too long as "{n} elements in
// sequence" instead of "fewer elements in array":
//
//   static constexpr json::Record record{
//       .name = "Closed", .fields = fields, .closed = true,
//       .too_long = json::LongArray::elements_in_sequence};
//
// A std::set of UUIDs or of enumerators is a JSON array read as an ordered
// set: repeats dropped, written in the set's order (byte order of UUIDs,
// declared order of enumerators).
//
// Enumerations carried as words describe themselves the same way, the word
// at index i naming the enumerator of value i:
//
//   const json::Enumeration& describe(const Stage*) {
//     static constexpr std::string_view words[] = {"started", "verified"};
//     static constexpr json::Enumeration e{words};
//     return e;
//   }
//
// Declare `describe` right after its struct: the record layer finds it by
// argument-dependent lookup when a field of that type is first described.
//
// The per-type tables (Kind) are shared by every field of that type, and the
// decoding loops live in json_record.cpp, so including this header is cheap.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_reader.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::types::json {

// How values of one C++ type are read and written.
struct Kind {
  bool (*read_text)(JsonReader& in, void* slot);
  bool (*read_value)(nlohmann::json& in, void* slot, DecodeError& error);
  void (*write_text)(std::string& out, const void* slot);
  void (*write_value)(nlohmann::json& out, const void* slot);
  // Set for optional types: the slot holds nothing and its member is left out.
  bool (*absent)(const void* slot) = nullptr;
  // Set for lists and maps: no element (WriteRule::omit_when_empty).
  bool (*empty)(const void* slot) = nullptr;
};

template <class T>
struct KindOf;

template <class T>
const Kind& kind_of() {
  return KindOf<T>::get();
}

enum class Presence : std::uint8_t { required, optional, defaulted };

struct Record;
struct Enumeration;

// ---- published schema facts ----
// A record can double as the declaration of a tool's input: besides decoding
// it, its fields give the tool's published JSON Schema and the strict check
// of arguments. The JSON type of a field comes from its member's C++ type
// (TypeShape); the rest is stated per field (FieldSchema).

enum class SchemaType : std::uint8_t { unset, string, integer, number, boolean, array, object };

// The JSON form of a C++ type as a schema shows it.
struct TypeShape {
  SchemaType type = SchemaType::unset;
  std::string_view format{};                      // "uuid"
  const TypeShape& (*items)() = nullptr;          // a list's element
  const Record& (*record)() = nullptr;            // an object declared as a record
  const Enumeration& (*enumeration)() = nullptr;  // a word from a fixed set
};

// What a string must be beyond its type on the strict check.
enum class Constraint : std::uint8_t { none, non_empty, non_blank };

struct FieldSchema {
  std::string_view description{};             // none when empty
  SchemaType type = SchemaType::unset;        // unset: the member type's own
  std::string_view format{};                  // for a text member holding, say, a UUID
  std::span<const std::string_view> words{};  // "enum", when the member is plain text
  // "anyOf" alternatives of the value, or of each element of a list.
  std::span<const SchemaType> any_of{};
  // The type of each element of a list whose element type shows none (a
  // list of free JSON values published as objects, say).
  SchemaType items = SchemaType::unset;
  // The "items" object of a list, written as JSON text, when the published
  // form of its elements is not the element record's own (one tool shows
  // a shared record with its own wording, say).
  std::string_view items_json{};
  std::string_view default_json{};  // "default", written as JSON text
  bool open = false;                // an object with "additionalProperties": {}
  // "additionalProperties", written as JSON text, for an object whose
  // published form says more than `open` does ("true", or a schema).
  std::string_view additional_properties_json{};
  bool required = false;            // listed as required although its member may be absent
  bool unpublished = false;         // decoded, but not shown in the schema
  // The strict check (refuse_arguments): a field with a refusal text refuses
  // a wrong type, a broken constraint or, when required, absence with it.
  Constraint constraint = Constraint::none;
  std::string_view refusal{};
  // Published bounds and facts; the decoder does not check them.
  std::optional<std::uint64_t> min_length{};  // "minLength" of a text
  std::optional<std::uint64_t> max_length{};  // "maxLength"
  std::optional<std::int64_t> minimum{};      // "minimum" of a number
  std::optional<std::int64_t> maximum{};      // "maximum"
  bool unique_items = false;                  // "uniqueItems": true on a list
  std::string_view const_json{};              // "const", written as JSON text
};

// What the writers do with a field beyond its presence: a list or map
// declared omit_when_empty leaves its member out when it holds nothing
// (an optional one still writes "[]" once present); an optional declared
// null_when_absent writes null instead of leaving its member out.
enum class WriteRule : std::uint8_t { always, omit_when_empty, null_when_absent };

// 32-bit floats that the text form writes as their own shortest decimal
// (0.1f as "0.1") rather than as the double they widen to; read and
// converted to values as the plain float kind does.
const Kind& shortest_float_kind();
// The same for an optional float: left out when unset, null when set to a
// value that is not finite.
const Kind& optional_shortest_float_kind();

struct Field {
  std::string_view name;
  std::string_view alias;
  std::string_view alias2;
  Presence presence;
  void* (*slot)(void* record);
  const Kind& (*kind)();
  const TypeShape& (*shape)() = nullptr;
  // Lenient decoding: false when the value did not fit (the slot keeps its
  // initial value then).
  bool (*read_lenient)(nlohmann::json& in, void* slot) = nullptr;
  FieldSchema schema{};
  WriteRule write = WriteRule::always;

  constexpr Field facts(FieldSchema s) const {
    Field f = *this;
    f.schema = s;
    return f;
  }
  constexpr Field omitted_when_empty() const {
    Field f = *this;
    f.write = WriteRule::omit_when_empty;
    return f;
  }
  constexpr Field written_as_null() const {
    Field f = *this;
    f.write = WriteRule::null_when_absent;
    return f;
  }
  // Only for a float or optional float member; anything else stops the
  // constant evaluation.
  constexpr Field written_shortest() const;
};

// How an array form longer than its record is refused: "invalid length {n},
// expected fewer elements in array" from a parsed value (the text reader
// stops at the extra element with "trailing characters"), or, on both
// roads, "invalid length {n}, expected {fields} elements in sequence".
enum class LongArray : std::uint8_t { fewer_elements_in_array, elements_in_sequence };

struct Record {
  std::string_view name;
  std::span<const Field> fields;
  // Open records keep members of other names here; they have no array form.
  JsonMap* (*extra)(void* record) = nullptr;
  // Writers list every field, an absent optional one as null (records
  // handed to another tool as its whole arguments object, say).
  bool absent_written_as_null = false;
  // A member of another name fails where it is met: "unknown field `{}`,
  // expected ..." listing the fields, or "there are no fields". The schema
  // shows "additionalProperties": false.
  bool closed = false;
  LongArray too_long = LongArray::fewer_elements_in_array;
};

struct Enumeration {
  std::span<const std::string_view> words;  // index = the enumerator's value
};

template <class T>
concept Described = requires(const T* p) {
  { describe(p) } -> std::same_as<const Record&>;
};

template <class T>
concept DescribedEnum = std::is_enum_v<T> && requires(const T* p) {
  { describe(p) } -> std::same_as<const Enumeration&>;
};

// A type that can stand for "not given" by itself (its kind reports
// absence) sets this, so that fields of it are optional like std::optional
// ones: no error when the member is missing, the array form counts it.
template <class T>
inline constexpr bool optional_member = false;

namespace detail {
template <class M>
struct Member;
template <class C, class T>
struct Member<T C::*> {
  using Class = C;
  using Type = T;
};
template <class T>
inline constexpr bool is_optional = optional_member<T>;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <auto M>
void* slot(void* record) {
  return &(static_cast<typename Member<decltype(M)>::Class*>(record)->*M);
}
template <auto M>
JsonMap* extra(void* record) {
  return &(static_cast<typename Member<decltype(M)>::Class*>(record)->*M);
}
}  // namespace detail

template <class T>
const TypeShape& shape_of();
template <class T>
bool read_lenient(nlohmann::json& in, void* slot);

template <auto M>
constexpr Field field(std::string_view name, std::string_view alias = {},
                      std::string_view alias2 = {}) {
  using T = typename detail::Member<decltype(M)>::Type;
  return Field{name,
               alias,
               alias2,
               detail::is_optional<T> ? Presence::optional : Presence::required,
               &detail::slot<M>,
               &kind_of<T>,
               &shape_of<T>,
               &read_lenient<T>};
}

template <auto M>
constexpr Field defaulted(std::string_view name, std::string_view alias = {},
                          std::string_view alias2 = {}) {
  using T = typename detail::Member<decltype(M)>::Type;
  return Field{name,        alias,        alias2,          Presence::defaulted, &detail::slot<M>,
               &kind_of<T>, &shape_of<T>, &read_lenient<T>};
}

template <auto M>
constexpr JsonMap* (*extra())(void*) {
  return &detail::extra<M>;
}

// The field that a member name fills, by its index in declaration order
// (aliases give their field). Exact and case-sensitive; nullopt is the
// ignore marker, or in an open record a member kept in `extra`.
std::optional<std::size_t> identify_field(const Record& record, std::string_view name);

// ---- decoding and encoding entry points ----

// One value from the reader, white space before it included; the reader
// stays just after the value.
template <class T>
qx::Result<T, DecodeError> read(JsonReader& in) {
  T out{};
  if (!kind_of<T>().read_text(in, &out)) return qx::err(in.take_error());
  return out;
}

// A whole text: only white space may follow the value. With a bound, lists
// keep what it lets them (elements past it are checked, not decoded).
template <class T>
qx::Result<T, DecodeError> from_text(std::string_view text, ListBound* bound = nullptr) {
  JsonReader in(text);
  in.set_list_bound(bound);
  T out{};
  if (!kind_of<T>().read_text(in, &out) || !in.finish()) return qx::err(in.take_error());
  return out;
}

// Takes the value over; it is used up whether decoding succeeds or not.
template <class T>
qx::Result<T, DecodeError> from_value(nlohmann::json&& value) {
  T out{};
  DecodeError error;
  if (!kind_of<T>().read_value(value, &out, error)) return qx::err(std::move(error));
  return out;
}

bool read_text_as_parsed(std::string_view text, const Kind& kind, void* slot, DecodeError& error);

// What from_value(parse_json(text)) gives, read straight from the text with
// no parsed value in between. Members no record keeps are read through as
// parse_json reads them (nesting budget, number range), and a tagged
// variant whose tag is found ahead is read into its record directly, so a
// success here is a success there with an equal value. A failure may word
// or place its error otherwise (parsed values meet members in byte order):
// whoever shows the error takes it from the value road.
template <class T>
qx::Result<T, DecodeError> from_text_as_parsed(std::string_view text) {
  T out{};
  DecodeError error;
  if (!read_text_as_parsed(text, kind_of<T>(), &out, error)) return qx::err(std::move(error));
  return out;
}

// Compact text, record fields in declaration order.
template <class T>
std::string to_text(const T& value) {
  std::string out;
  kind_of<T>().write_text(out, &value);
  return out;
}
template <class T>
void to_text(std::string& out, const T& value) {
  kind_of<T>().write_text(out, &value);
}

// A parsed value (members byte-ordered once written).
template <class T>
void to_value(const T& value, nlohmann::json& out) {
  kind_of<T>().write_value(out, &value);
}

// ---- machinery behind the kinds ----

bool read_record_text(JsonReader& in, const Record& record, void* obj);
bool read_record_value(nlohmann::json& in, const Record& record, void* obj, DecodeError& error);
void write_record_text(std::string& out, const Record& record, const void* obj);
void write_record_value(nlohmann::json& out, const Record& record, const void* obj);

struct ListOps {
  const Kind& (*element)();
  void* (*emplace)(void* list);
  std::size_t (*size)(const void* list);
  const void* (*at)(const void* list, std::size_t index);
  void (*reserve)(void* list, std::size_t count);
};
bool read_list_text(JsonReader& in, const ListOps& ops, void* list);
bool read_list_value(nlohmann::json& in, const ListOps& ops, void* list, DecodeError& error);
void write_list_text(std::string& out, const ListOps& ops, const void* list);
void write_list_value(nlohmann::json& out, const ListOps& ops, const void* list);

// 1: a null was read; 0: something else is ahead; -1: failed.
int read_null_text(JsonReader& in);
bool is_null(const nlohmann::json& value);
void set_null(nlohmann::json& out);
void write_null(std::string& out);

bool read_enum_text(JsonReader& in, const Enumeration& e, std::size_t& index);
bool read_enum_value(nlohmann::json& in, const Enumeration& e, std::size_t& index,
                     DecodeError& error);
void write_enum_value(nlohmann::json& out, const Enumeration& e, std::size_t index);
std::string unknown_variant(std::string_view word, const Enumeration& e);

#define QX_JSON_SCALAR_KIND(T) \
  template <>                  \
  struct KindOf<T> {           \
    static const Kind& get();  \
  }
QX_JSON_SCALAR_KIND(std::string);
QX_JSON_SCALAR_KIND(bool);
QX_JSON_SCALAR_KIND(std::int16_t);
QX_JSON_SCALAR_KIND(std::uint16_t);
QX_JSON_SCALAR_KIND(std::int32_t);
QX_JSON_SCALAR_KIND(std::uint32_t);
QX_JSON_SCALAR_KIND(std::int64_t);
QX_JSON_SCALAR_KIND(std::uint64_t);
QX_JSON_SCALAR_KIND(float);
QX_JSON_SCALAR_KIND(double);
QX_JSON_SCALAR_KIND(Uuid);
QX_JSON_SCALAR_KIND(Timestamp);
QX_JSON_SCALAR_KIND(JsonValue);
#undef QX_JSON_SCALAR_KIND

template <class T>
struct KindOf<std::optional<T>> {
  using O = std::optional<T>;
  static bool read_text(JsonReader& in, void* slot) {
    auto& o = *static_cast<O*>(slot);
    const int r = read_null_text(in);
    if (r < 0) return false;
    if (r > 0) {
      o.reset();
      return true;
    }
    return kind_of<T>().read_text(in, &o.emplace());
  }
  static bool read_value(nlohmann::json& in, void* slot, DecodeError& error) {
    auto& o = *static_cast<O*>(slot);
    if (is_null(in)) {
      o.reset();
      return true;
    }
    return kind_of<T>().read_value(in, &o.emplace(), error);
  }
  static void write_text(std::string& out, const void* slot) {
    const auto& o = *static_cast<const O*>(slot);
    if (o) {
      kind_of<T>().write_text(out, &*o);
    } else {
      write_null(out);
    }
  }
  static void write_value(nlohmann::json& out, const void* slot) {
    const auto& o = *static_cast<const O*>(slot);
    if (o) {
      kind_of<T>().write_value(out, &*o);
    } else {
      set_null(out);
    }
  }
  static bool absent(const void* slot) { return !static_cast<const O*>(slot)->has_value(); }
  static const Kind& get() {
    static constexpr Kind kind{&read_text, &read_value, &write_text, &write_value, &absent};
    return kind;
  }
};

// Kinds are told apart by presence first: a constant expression may only
// find two kind pointers equal, never different.
constexpr Field Field::written_shortest() const {
  Field f = *this;
  if (presence == Presence::optional) {
    if (kind != &kind_of<std::optional<float>>) throw "written_shortest needs a float member";
    f.kind = &optional_shortest_float_kind;
  } else {
    if (kind != &kind_of<float>) throw "written_shortest needs a float member";
    f.kind = &shortest_float_kind;
  }
  return f;
}

template <class T>
struct KindOf<std::vector<T>> {
  static_assert(!std::is_same_v<T, bool>, "std::vector<bool> has no addressable elements");
  using V = std::vector<T>;
  static constexpr ListOps ops{
      &kind_of<T>, [](void* list) -> void* { return &static_cast<V*>(list)->emplace_back(); },
      [](const void* list) { return static_cast<const V*>(list)->size(); },
      [](const void* list, std::size_t i) -> const void* {
        return &(*static_cast<const V*>(list))[i];
      },
      [](void* list, std::size_t n) { static_cast<V*>(list)->reserve(n); }};
  static const Kind& get() {
    static constexpr Kind kind{
        [](JsonReader& in, void* s) { return read_list_text(in, ops, s); },
        [](nlohmann::json& in, void* s, DecodeError& e) { return read_list_value(in, ops, s, e); },
        [](std::string& out, const void* s) { write_list_text(out, ops, s); },
        [](nlohmann::json& out, const void* s) { write_list_value(out, ops, s); },
        nullptr,
        [](const void* s) { return static_cast<const V*>(s)->empty(); }};
    return kind;
  }
};

template <class T>
struct KindOf<std::set<T>> {
  using S = std::set<T>;
  using V = std::vector<T>;
  // Read as a list, then gathered; a list bound is for reply lists, and a
  // set cut short would silently lose members, so it is not applied here.
  static bool settle(S& set, V& items) {
    set.clear();
    set.insert(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    return true;
  }
  static const Kind& get() {
    static constexpr Kind kind{
        [](JsonReader& in, void* s) {
          V items;
          ListBound* bound = in.list_bound();
          in.set_list_bound(nullptr);
          const bool ok = kind_of<V>().read_text(in, &items);
          in.set_list_bound(bound);
          return ok && settle(*static_cast<S*>(s), items);
        },
        [](nlohmann::json& in, void* s, DecodeError& e) {
          V items;
          return kind_of<V>().read_value(in, &items, e) && settle(*static_cast<S*>(s), items);
        },
        [](std::string& out, const void* s) {
          out.push_back('[');
          bool first = true;
          for (const T& item : *static_cast<const S*>(s)) {
            if (!first) out.push_back(',');
            first = false;
            kind_of<T>().write_text(out, &item);
          }
          out.push_back(']');
        },
        [](nlohmann::json& out, const void* s) {
          const V items(static_cast<const S*>(s)->begin(), static_cast<const S*>(s)->end());
          kind_of<V>().write_value(out, &items);
        },
        nullptr,
        [](const void* s) { return static_cast<const S*>(s)->empty(); }};
    return kind;
  }
};

template <class T>
requires Described<T>
struct KindOf<T> {
  static const Record& record() { return describe(static_cast<const T*>(nullptr)); }
  static const Kind& get() {
    static constexpr Kind kind{
        [](JsonReader& in, void* s) { return read_record_text(in, record(), s); },
        [](nlohmann::json& in, void* s, DecodeError& e) {
          return read_record_value(in, record(), s, e);
        },
        [](std::string& out, const void* s) { write_record_text(out, record(), s); },
        [](nlohmann::json& out, const void* s) { write_record_value(out, record(), s); }};
    return kind;
  }
};

template <class T>
requires DescribedEnum<T>
struct KindOf<T> {
  static const Enumeration& words() { return describe(static_cast<const T*>(nullptr)); }
  static const Kind& get() {
    static constexpr Kind kind{
        [](JsonReader& in, void* s) {
          std::size_t index = 0;
          if (!read_enum_text(in, words(), index)) return false;
          *static_cast<T*>(s) = static_cast<T>(index);
          return true;
        },
        [](nlohmann::json& in, void* s, DecodeError& e) {
          std::size_t index = 0;
          if (!read_enum_value(in, words(), index, e)) return false;
          *static_cast<T*>(s) = static_cast<T>(index);
          return true;
        },
        [](std::string& out, const void* s) {
          const auto index = static_cast<std::size_t>(*static_cast<const T*>(s));
          out.push_back('"');
          out.append(words().words[index]);
          out.push_back('"');
        },
        [](nlohmann::json& out, const void* s) {
          write_enum_value(out, words(), static_cast<std::size_t>(*static_cast<const T*>(s)));
        }};
    return kind;
  }
};

// ---- schema shapes and lenient decoding ----

template <class T>
struct ShapeOf {
  static const TypeShape& get() {
    static constexpr TypeShape shape{};
    return shape;
  }
};

#define QX_JSON_SHAPE(T, ...)                        \
  template <>                                        \
  struct ShapeOf<T> {                                \
    static const TypeShape& get() {                  \
      static constexpr TypeShape shape{__VA_ARGS__}; \
      return shape;                                  \
    }                                                \
  }
QX_JSON_SHAPE(std::string, SchemaType::string);
QX_JSON_SHAPE(bool, SchemaType::boolean);
QX_JSON_SHAPE(std::int16_t, SchemaType::integer);
QX_JSON_SHAPE(std::uint16_t, SchemaType::integer);
QX_JSON_SHAPE(std::int32_t, SchemaType::integer);
QX_JSON_SHAPE(std::uint32_t, SchemaType::integer);
QX_JSON_SHAPE(std::int64_t, SchemaType::integer);
QX_JSON_SHAPE(std::uint64_t, SchemaType::integer);
QX_JSON_SHAPE(float, SchemaType::number);
QX_JSON_SHAPE(double, SchemaType::number);
QX_JSON_SHAPE(Uuid, SchemaType::string, "uuid");
QX_JSON_SHAPE(Timestamp, SchemaType::string);
#undef QX_JSON_SHAPE

template <class T>
struct ShapeOf<std::optional<T>> : ShapeOf<T> {};

template <class T>
struct ShapeOf<std::vector<T>> {
  static const TypeShape& get() {
    static constexpr TypeShape shape{SchemaType::array, {}, &shape_of<T>};
    return shape;
  }
};

template <class T>
struct ShapeOf<std::set<T>> : ShapeOf<std::vector<T>> {};

template <class T>
requires Described<T>
struct ShapeOf<T> {
  static const TypeShape& get() {
    static constexpr TypeShape shape{SchemaType::object, {}, nullptr, &KindOf<T>::record};
    return shape;
  }
};

template <class T>
requires DescribedEnum<T>
struct ShapeOf<T> {
  static const TypeShape& get() {
    static constexpr TypeShape shape{SchemaType::string, {}, nullptr, nullptr, &KindOf<T>::words};
    return shape;
  }
};

template <class T>
const TypeShape& shape_of() {
  return ShapeOf<T>::get();
}

template <class T>
requires Described<T>
const Record& record_of() { return describe(static_cast<const T*>(nullptr)); }

// Lenient decoding reads what fits and takes the rest as absent: a value of
// the wrong form leaves its slot as it was (an optional empty, a list
// element or record member at its initial value), so it never fails. Plain
// kinds write their slot only on success, so a strict read serves them.
bool read_strict_or_keep(nlohmann::json& in, void* slot, const Kind& kind);
bool read_record_lenient(nlohmann::json& in, const Record& record, void* obj);
bool read_list_lenient(nlohmann::json& in, const ListOps& ops,
                       bool (*element)(nlohmann::json&, void*), void* list);

template <class T>
struct LenientOf {
  static bool read(nlohmann::json& in, void* slot) {
    return read_strict_or_keep(in, slot, kind_of<T>());
  }
};

template <class T>
struct LenientOf<std::optional<T>> {
  static bool read(nlohmann::json& in, void* slot) {
    auto& o = *static_cast<std::optional<T>*>(slot);
    if (is_null(in)) {
      o.reset();
      return true;
    }
    if (LenientOf<T>::read(in, &o.emplace())) return true;
    o.reset();
    return false;
  }
};

template <class T>
struct LenientOf<std::vector<T>> {
  static bool read(nlohmann::json& in, void* slot) {
    return read_list_lenient(in, KindOf<std::vector<T>>::ops, &LenientOf<T>::read, slot);
  }
};

template <class T>
requires Described<T>
struct LenientOf<T> {
  static bool read(nlohmann::json& in, void* slot) {
    return read_record_lenient(in, record_of<T>(), slot);
  }
};

template <class T>
bool read_lenient(nlohmann::json& in, void* slot) {
  return LenientOf<T>::read(in, slot);
}

// Takes the value over; never fails.
template <class T>
T from_value_lenient(nlohmann::json&& value) {
  T out{};
  LenientOf<T>::read(value, &out);
  return out;
}

// ---- maps of records and tagged variants ----
//
// A std::map keyed by text is a JSON object of any member names, each value
// of the map's kind; a name met twice keeps its later value, and members are
// written in the map's (byte) order. Anything but an object expects "a map".
//
// A tagged variant is a std::variant of records, the record chosen by a tag
// member that stands beside the record's own members, anywhere in the object
// (or first in the array form):
//
//   using Target = std::variant<AnswerTarget, ItemTarget>;
//   const json::Tagged& describe(const Target*);        // in the header
//
//   const json::Tagged& describe(const Target*) {       // in the .cpp
//     static constexpr json::Alternative alternatives[] = {
//         json::alternative<Target, AnswerTarget>("answer"),
//         json::alternative<Target, ItemTarget>("item"),
//     };
//     static constexpr json::Tagged tagged{"Target", "target", alternatives};
//     return tagged;
//   }
//
// The tag is checked where it stands ("variant identifier", unknown variant,
// duplicate and missing tag); the other members are gathered first and read
// as the chosen record afterwards, so in the text form their errors carry
// no position of their own (an enclosing object or list gives them its own)
// and members of objects nested in them are met as the value form meets
// them. Written with the tag first, then the record's members.

struct MapOps {
  const Kind& (*element)();
  // The value under `key`, fresh: a key met again starts over.
  void* (*slot)(void* map, std::string&& key);
  void (*for_each)(const void* map, void* context,
                   void (*visit)(void* context, const std::string& key, const void* value));
};
bool read_map_text(JsonReader& in, const MapOps& ops, void* map);
bool read_map_value(nlohmann::json& in, const MapOps& ops, void* map, DecodeError& error);
void write_map_text(std::string& out, const MapOps& ops, const void* map);
void write_map_value(nlohmann::json& out, const MapOps& ops, const void* map);

template <class T, class Compare>
struct KindOf<std::map<std::string, T, Compare>> {
  using M = std::map<std::string, T, Compare>;
  static constexpr MapOps ops{
      &kind_of<T>,
      [](void* map, std::string&& key) -> void* {
        auto [it, inserted] = static_cast<M*>(map)->try_emplace(std::move(key));
        if (!inserted) it->second = T{};
        return &it->second;
      },
      [](const void* map, void* context,
         void (*visit)(void* context, const std::string& key, const void* value)) {
        for (const auto& [key, value] : *static_cast<const M*>(map)) visit(context, key, &value);
      }};
  static const Kind& get() {
    static constexpr Kind kind{
        [](JsonReader& in, void* s) { return read_map_text(in, ops, s); },
        [](nlohmann::json& in, void* s, DecodeError& e) { return read_map_value(in, ops, s, e); },
        [](std::string& out, const void* s) { write_map_text(out, ops, s); },
        [](nlohmann::json& out, const void* s) { write_map_value(out, ops, s); },
        nullptr,
        [](const void* s) { return static_cast<const M*>(s)->empty(); }};
    return kind;
  }
};

struct Alternative {
  std::string_view tag;  // the word that selects this record
  // Set for a struct variant: too short an array form then expects
  // "struct variant {Tagged::name}::{variant} with N elements" rather than
  // "struct {record name} with N elements".
  std::string_view variant;
  const Record& (*record)();
  void* (*emplace)(void* variant);
  // The record when the variant holds this alternative, else null.
  const void* (*held)(const void* variant);
};

struct Tagged {
  std::string_view name;  // expected as "internally tagged enum {name}"
  std::string_view tag;   // the member that holds the tag
  std::span<const Alternative> alternatives;
};

template <class T>
concept DescribedTagged = requires(const T* p) {
  { describe(p) } -> std::same_as<const Tagged&>;
};

namespace detail {
template <class T>
const Record& record_of() {
  return describe(static_cast<const T*>(nullptr));
}
template <class V, class T>
void* emplace_alternative(void* variant) {
  return &static_cast<V*>(variant)->template emplace<T>();
}
template <class V, class T>
const void* held_alternative(const void* variant) {
  return std::get_if<T>(static_cast<const V*>(variant));
}
}  // namespace detail

template <class V, class T>
requires Described<T>
constexpr Alternative alternative(std::string_view tag, std::string_view variant = {}) {
  return Alternative{tag, variant, &detail::record_of<T>, &detail::emplace_alternative<V, T>,
                     &detail::held_alternative<V, T>};
}

bool read_tagged_text(JsonReader& in, const Tagged& tagged, void* variant);
bool read_tagged_value(nlohmann::json& in, const Tagged& tagged, void* variant, DecodeError& error);
void write_tagged_text(std::string& out, const Tagged& tagged, const void* variant);
void write_tagged_value(nlohmann::json& out, const Tagged& tagged, const void* variant);

template <class T>
requires DescribedTagged<T>
struct KindOf<T> {
  static const Tagged& tagged() { return describe(static_cast<const T*>(nullptr)); }
  static const Kind& get() {
    static constexpr Kind kind{
        [](JsonReader& in, void* s) { return read_tagged_text(in, tagged(), s); },
        [](nlohmann::json& in, void* s, DecodeError& e) {
          return read_tagged_value(in, tagged(), s, e);
        },
        [](std::string& out, const void* s) { write_tagged_text(out, tagged(), s); },
        [](nlohmann::json& out, const void* s) { write_tagged_value(out, tagged(), s); }};
    return kind;
  }
};

}  // namespace qx::types::json
