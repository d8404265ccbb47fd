#include "mcp-tools/domains/search/local_twin.hpp"
