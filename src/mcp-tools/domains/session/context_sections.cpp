#include "mcp-tools/domains/session/context_sections.hpp"
