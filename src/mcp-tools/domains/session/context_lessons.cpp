#include "mcp-tools/domains/session/context_lessons.hpp"
