// Help, usage and error texts of the command line, rendered from the grammar.
#pragma once

#include <string>

#include "mcp-server/cli_grammar.hpp"

namespace qx::server::cli {

// `command` null means the root command.
std::string render_help(const CommandDef* command, bool long_help);
// `help`'s own help: it is no command of the grammar.
std::string render_help_command_help();
std::string render_error(const CommandDef* command, const std::string& message);
std::string command_usage(const CommandDef* command);
// How an option is named in usage and messages: "--scope <SCOPE>", "<NAME>".
std::string option_usage(const OptionDef& option);

}  // namespace qx::server::cli
