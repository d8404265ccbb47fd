// o200k-count FILE...: prints "<tokens> <bytes> <seconds> <path>" per file,
// where seconds is the time of the exact count alone (not reading, not the
// vocabulary build). For comparing counts and speed with other encoders.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "mcp-tools/o200k.hpp"

int main(int argc, char** argv) {
  auto encoder = qx::tools::O200kEncoder::from_embedded();
  if (!encoder) {
    std::fprintf(stderr, "o200k-count: %s\n", encoder.error().c_str());
    return 1;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "o200k-count: cannot read %s\n", argv[i]);
      status = 1;
      continue;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto start = std::chrono::steady_clock::now();
    const std::size_t tokens = (*encoder)->count(text);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%zu %zu %.6f %s\n", tokens, text.size(), took.count(), argv[i]);
  }
  return status;
}
