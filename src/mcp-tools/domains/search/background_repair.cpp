#include "mcp-tools/domains/search/background_repair.hpp"
