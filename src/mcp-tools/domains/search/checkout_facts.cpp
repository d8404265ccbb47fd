#include "mcp-tools/domains/search/checkout_facts.hpp"
