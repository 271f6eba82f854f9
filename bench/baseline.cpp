// The benchmark's yardstick: the plain reading of ringwalk's rules, with
// nothing done for speed. Fixed tables, recursion one call per cube, the path
// text copied into every call, a flush after every line, 32-bit counts. Only
// the benchmark builds and runs it; it is not part of ringwalk.
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

int32_t n, m;
int32_t A[100100][7];

int32_t f(int32_t start, int32_t face, int32_t cube, int32_t flips, std::string path) {
  if (cube == n) {
    if (A[n][face] == start) {
      if (flips + 1 < m) return 0;
      std::fputs(path.c_str(), stdout);
      std::fputc('\n', stdout);
      std::fflush(stdout);
      return 1;
    }
    if (face != start) return 0;
    if (flips < m) return 0;
    std::fputs(path.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return 1;
  }
  int32_t y = A[cube][face];
  int32_t r1 = f(start, face, cube + 1, flips, path);
  int32_t r2 = f(start, y, cube + 1, flips + 1, path + static_cast<char>(y + 48));
  return r1 + r2;
}

}  // namespace

int main() {
  int32_t total = 0;
  if (std::scanf("%d %d", &n, &m) != 2) return 1;
  for (int32_t i = 1; i <= n; ++i) {
    int32_t x1, x2, x3, x4, x5, x6;
    if (std::scanf("%d %d %d %d %d %d", &x1, &x2, &x3, &x4, &x5, &x6) != 6) return 1;
    A[i][x1] = x6;
    A[i][x2] = x4;
    A[i][x3] = x5;
    A[i][x4] = x2;
    A[i][x5] = x3;
    A[i][x6] = x1;
  }
  for (int32_t s = 1; s <= 6; ++s) {
    std::string path = "A";
    path += static_cast<char>(s + 48);
    int32_t r = f(s, s, 1, 0, path);
    std::printf("%d\n", r);
    total += r;
  }
  std::printf("%d\n", total);
  return 0;
}
