// The benchmark's program for the flip polynomial alone: reads a ring and
// makes flip_counts() for it (by the product tree from 201 cubes), or with
// --plain by the plain pass, and prints for each start face the sum of its
// walks with at least m flips and their total, as `ringwalk --count` does,
// so that both ways can be checked against it. Only the benchmark builds it.
//   flip_counts [--plain] [RING]  (standard input without one)
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cube_table.h"
#include "flip_polynomial.h"
#include "pacer.h"
#include "ring_reader.h"
#include "token_reader.h"

int main(int argc, char** argv) {
  using namespace ringwalk;
  bool plain = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--plain") == 0) {
      plain = true;
    } else {
      path = argv[i];
    }
  }
  const int fd = path != nullptr ? open(path, O_RDONLY | O_CLOEXEC) : STDIN_FILENO;
  if (fd < 0) {
    std::perror(path);
    return 1;
  }
  CubeTable ring;
  TokenReader in(fd);
  if (const std::string error = read_ring(in, ring, path != nullptr ? path : ""); !error.empty()) {
    std::fprintf(stderr, "flip_counts: %s\n", error.c_str());
    return 1;
  }
  Pacer pacer(nullptr, nullptr);
  FlipCounts counts;
  TooBig too_big;
  const Pace pace = plain ? plain_flip_counts(ring, pacer, counts, &too_big)
                          : flip_counts(ring, pacer, counts, &too_big);
  if (pace != Pace::kGoOn) {
    std::fprintf(stderr, "flip_counts: needs %llu bytes, room for %llu\n",
                 static_cast<unsigned long long>(too_big.needed),
                 static_cast<unsigned long long>(too_big.room));
    return 1;
  }
  mpz_class total = 0;
  for (size_t s = 0; s < kFaces; ++s) {
    mpz_class sum = 0;
    for (size_t k = static_cast<size_t>(ring.threshold()); k <= static_cast<size_t>(ring.n); ++k) {
      sum += counts.walks(s, k);
    }
    total += sum;
    std::printf("%s\n", sum.get_str().c_str());
  }
  std::printf("%s\n", total.get_str().c_str());
  return 0;
}
