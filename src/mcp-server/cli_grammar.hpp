// The command-line grammar as data: every command, option, value word and
// help text. The parser and the help renderer read only these tables.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace qx::server::cli {

struct Word {
  std::string_view text;
  std::string_view help;  // empty when the word has none
};

enum class ValueKind {
  Switch,  // no value; present or not
  Single,  // one value, at most once
  List,    // comma-separated values, repeatable, all kept in order
  Port,    // one decimal value in 0..65535
  Words,   // one value out of `words`, matched exactly
};

enum class Form {
  Flag,        // given by its short or long name
  Positional,  // filled in order
  Trailing,    // positional list taking every later argument
};

struct OptionDef {
  std::string_view id;
  Form form = Form::Flag;
  ValueKind kind = ValueKind::Switch;
  char short_name = 0;
  std::string_view long_name;     // without the dashes
  std::string_view hidden_alias;  // a second long name, not shown
  std::string_view value_name;    // shown as <VALUE_NAME>
  std::span<const Word> words;    // for ValueKind::Words
  std::optional<std::string_view> default_value;
  std::string_view env;  // fallback variable, value never shown
  std::string_view help;
  bool required = false;
  // A trailing list whose first value may begin with a hyphen.
  bool trailing_takes_hyphen_first = false;
  std::vector<std::string_view> conflicts;  // ids
  std::vector<std::string_view> needs;      // ids
};

struct CommandDef {
  std::string_view name;
  std::string_view about;       // short description
  std::string_view long_about;  // shown by --help; empty: `about`
  bool hidden = false;
  std::vector<OptionDef> options;
};

struct Grammar {
  CommandDef root;
  std::string_view after_help;       // root only, shown by -h and --help
  std::vector<OptionDef> globals;    // accepted on every command
  std::vector<CommandDef> commands;  // in help and variant order
};

const Grammar& grammar();

}  // namespace qx::server::cli
