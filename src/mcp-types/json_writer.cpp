#include "mcp-types/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>

namespace qx::types::json {
namespace {

// Shortest round-trip digits of a finite, non-zero |value| and the decimal
// exponent of the first digit: value = 0.d1d2d3... * 10^(point).
struct Digits {
  char digits[32];
  int count = 0;
  int point = 0;  // position of the decimal point relative to the digits
};

template <class F>
Digits shortest(F value) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  Digits d;
  const char* p = buf;
  for (; p < res.ptr && *p != 'e'; ++p) {
    if (*p >= '0' && *p <= '9') d.digits[d.count++] = *p;
  }
  int exponent = 0;
  if (p < res.ptr) {
    const char* q = p + 1;
    if (*q == '+') ++q;
    std::from_chars(q, res.ptr, exponent);
  }
  while (d.count > 1 && d.digits[d.count - 1] == '0') --d.count;
  d.point = exponent + 1;
  return d;
}

}  // namespace

void write_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const char* esc = nullptr;
    switch (c) {
      case '"':
        esc = "\\\"";
        break;
      case '\\':
        esc = "\\\\";
        break;
      case '\n':
        esc = "\\n";
        break;
      case '\r':
        esc = "\\r";
        break;
      case '\t':
        esc = "\\t";
        break;
      case '\b':
        esc = "\\b";
        break;
      case '\f':
        esc = "\\f";
        break;
      default:
        if (c >= 0x20) continue;
    }
    out.append(text.substr(run, i - run));
    run = i + 1;
    if (esc != nullptr) {
      out.append(esc);
    } else {
      out.append("\\u00");
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  out.append(text.substr(run));
  out.push_back('"');
}

void write_uint(std::string& out, std::uint64_t value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

void write_int(std::string& out, std::int64_t value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

namespace {
template <class F>
void write_fraction(std::string& out, F value) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  if (std::signbit(value)) out.push_back('-');
  if (value == 0) {
    out.append("0.0");
    return;
  }
  const Digits d = shortest(value);
  const std::string_view digits(d.digits, static_cast<std::size_t>(d.count));
  const int k = d.point - d.count;  // value = digits * 10^k
  if (k >= 0 && d.point <= 16) {
    out.append(digits);
    out.append(static_cast<std::size_t>(k), '0');
    out.append(".0");
  } else if (d.point > 0 && d.point <= 16) {
    out.append(digits.substr(0, static_cast<std::size_t>(d.point)));
    out.push_back('.');
    out.append(digits.substr(static_cast<std::size_t>(d.point)));
  } else if (d.point > -5 && d.point <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-d.point), '0');
    out.append(digits);
  } else {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back('.');
      out.append(digits.substr(1));
    }
    out.push_back('e');
    write_int(out, d.point - 1);
  }
}
}  // namespace

void write_double(std::string& out, double value) { write_fraction(out, value); }
void write_float_shortest(std::string& out, float value) { write_fraction(out, value); }

std::string float_display(double value) {
  std::string out;
  if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value > 0 ? "inf" : "-inf");
  if (std::signbit(value)) out.push_back('-');
  if (value == 0) return out + "0.0";
  const Digits d = shortest(value);
  const std::string_view digits(d.digits, static_cast<std::size_t>(d.count));
  if (d.point <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-d.point), '0');
    out.append(digits);
  } else if (d.point >= d.count) {
    out.append(digits);
    out.append(static_cast<std::size_t>(d.point - d.count), '0');
    out.append(".0");
  } else {
    out.append(digits.substr(0, static_cast<std::size_t>(d.point)));
    out.push_back('.');
    out.append(digits.substr(static_cast<std::size_t>(d.point)));
  }
  return out;
}

void write_value(std::string& out, const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null:
    case T::discarded:
      out.append("null");
      return;
    case T::boolean:
      out.append(value.get<bool>() ? "true" : "false");
      return;
    case T::number_integer:
      write_int(out, value.get<std::int64_t>());
      return;
    case T::number_unsigned:
      write_uint(out, value.get<std::uint64_t>());
      return;
    case T::number_float:
      write_double(out, value.get<double>());
      return;
    case T::string:
      write_string(out, value.get_ref<const std::string&>());
      return;
    case T::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) out.push_back(',');
        first = false;
        write_value(out, element);
      }
      out.push_back(']');
      return;
    }
    case T::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [name, member] : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        write_string(out, name);
        out.push_back(':');
        write_value(out, member);
      }
      out.push_back('}');
      return;
    }
    case T::binary:
      out.append("null");
      return;
  }
}

std::string dump(const nlohmann::json& value) {
  std::string out;
  write_value(out, value);
  return out;
}

}  // namespace qx::types::json
