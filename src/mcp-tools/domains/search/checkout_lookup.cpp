#include "mcp-tools/domains/search/checkout_lookup.hpp"
