#include "mcp-tools/domains/session/context_text.hpp"
