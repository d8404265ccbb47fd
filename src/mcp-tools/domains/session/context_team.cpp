#include "mcp-tools/domains/session/context_team.hpp"
