#include "mcp-tools/domains/search/index_freshness.hpp"
