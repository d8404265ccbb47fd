#include "mcp-server/entry.hpp"
#include "mcp-server/quick_answer.hpp"

namespace {

// The loader calls .preinit_array entries of the executable before any
// constructor runs, those of the allocator, the C++ runtime and the crypto
// library's CPU probe included: a run answered here costs little more than
// the loading.
[[gnu::used, gnu::section(".preinit_array")]] void (*answer_early)(int, char**, char**) =
    &qx::server::answer_before_start_up;

}  // namespace

int main(int argc, char** argv) { return qx::server::process_main(argc, argv); }
