#include "mcp-tools/domains/search/targeted_repair.hpp"
