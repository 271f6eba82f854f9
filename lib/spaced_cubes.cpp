#include "spaced_cubes.h"

#include <algorithm>
#include <array>
#include <bit>

#include "cube_keys.h"
#include "token_reader.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace ringwalk {

bool scan_spaced_cube(const char*& p, const char* end, uint8_t& pairing, uint64_t& newlines) {
  const char* q = p;
  uint64_t breaks = 0;
  std::array<size_t, 6> digits;
  for (size_t& digit : digits) {
    while (q != end && is_space(*q)) breaks += *q++ == '\n';
    if (end - q < 2) return false;
    digit = static_cast<unsigned char>(q[0]) - size_t{'1'};
    if (digit > 5 || !is_space(q[1])) return false;
    breaks += q[1] == '\n';
    q += 2;
  }
  pairing = pairing_of_digits(digits);
  if (pairing == kNotAPairing) return false;
  newlines += breaks;
  p = q;
  return true;
}

#if defined(__x86_64__)
namespace {

// Cubes with more whitespace than the common layout, read from 64-byte
// windows: a mask of the bytes that are faces (a digit 1..6 with whitespace
// after it) and one of whitespace, made by vector compares; the faces then
// taken from the first mask bit by bit, six to a cube. A window ends at its
// first byte that is neither (a '7', a token "12", a digit in its last
// byte), and at its last whole cube.
struct WindowMasks {
  uint64_t faces = 0;     // bit i: p[i] is a digit 1..6 and p[i + 1] whitespace
  uint64_t spaces = 0;    // bit i: p[i] is whitespace
  uint64_t newlines = 0;  // bit i: p[i] is '\n'
};
constexpr size_t kWindow = 64;

// The masks from the digit, whitespace and newline bits of the window's bytes.
inline WindowMasks window_masks(uint64_t digits, uint64_t spaces, uint64_t newlines) {
  return {digits & (spaces >> 1), spaces, newlines};
}

// Vector compares of 16 bytes: bits for digits 1..6, whitespace, '\n'.
inline void classify16(__m128i v, int& digits, int& spaces, int& newlines) {
  const __m128i digit = _mm_sub_epi8(v, _mm_set1_epi8('1'));
  digits = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(digit, _mm_set1_epi8(5)), digit));
  const __m128i control = _mm_sub_epi8(v, _mm_set1_epi8('\t'));
  spaces = _mm_movemask_epi8(
      _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(control, _mm_set1_epi8(4)), control),
                   _mm_cmpeq_epi8(v, _mm_set1_epi8(' '))));
  newlines = _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
}

inline WindowMasks classify_sse2(const char* p) {
  uint64_t digits = 0, spaces = 0, newlines = 0;
  for (int i = 0; i < 4; ++i) {
    int d, s, n;
    classify16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), d, s, n);
    digits |= static_cast<uint64_t>(static_cast<uint16_t>(d)) << (16 * i);
    spaces |= static_cast<uint64_t>(static_cast<uint16_t>(s)) << (16 * i);
    newlines |= static_cast<uint64_t>(static_cast<uint16_t>(n)) << (16 * i);
  }
  return window_masks(digits, spaces, newlines);
}

__attribute__((target("avx2"))) inline WindowMasks classify_avx2(const char* p) {
  uint64_t digits = 0, spaces = 0, newlines = 0;
  for (int i = 0; i < 2; ++i) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
    const __m256i digit = _mm256_sub_epi8(v, _mm256_set1_epi8('1'));
    const __m256i control = _mm256_sub_epi8(v, _mm256_set1_epi8('\t'));
    const __m256i d = _mm256_cmpeq_epi8(_mm256_min_epu8(digit, _mm256_set1_epi8(5)), digit);
    const __m256i s =
        _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(control, _mm256_set1_epi8(4)), control),
                        _mm256_cmpeq_epi8(v, _mm256_set1_epi8(' ')));
    const __m256i n = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n'));
    digits |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(d))) << (32 * i);
    spaces |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(s))) << (32 * i);
    newlines |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(n))) << (32 * i);
  }
  return window_masks(digits, spaces, newlines);
}

// Takes whole cubes from windows at p while each window holds one and
// `most` allows; returns the cubes taken.
template <WindowMasks (*classify)(const char*)>
__attribute__((always_inline)) inline size_t scan_windows(const char*& p, const char* end,
                                                          uint8_t* out, size_t most,
                                                          uint64_t& newlines) {
  // In locals: stores to `out` may alias anything a reference reaches.
  const char* q = p;
  uint64_t breaks = 0;
  size_t taken = 0;
  while (taken < most && static_cast<size_t>(end - q) >= kWindow) {
    const WindowMasks m = classify(q);
    // Bytes before the first that is neither whitespace nor a face.
    const uint64_t stray = ~(m.faces | m.spaces);
    uint64_t faces = m.faces & (stray == 0 ? ~uint64_t{0} : (stray & (0 - stray)) - 1);
    const size_t cubes = std::min(static_cast<size_t>(std::popcount(faces)) / 6, most - taken);
    if (cubes == 0) break;
    const auto* bytes = reinterpret_cast<const uint8_t*>(q);
    size_t next = 0;  // just after the last whole cube's sixth separator
    size_t cube = 0;
    for (; cube < cubes; ++cube) {
      std::array<size_t, 6> digits;
      size_t at = 0;
      for (size_t& digit : digits) {
        at = static_cast<size_t>(std::countr_zero(faces));
        faces &= faces - 1;
        digit = bytes[at] - size_t{'1'};
      }
      const uint8_t pairing = pairing_of_digits(digits);
      if (pairing == kNotAPairing) break;
      out[taken + cube] = pairing;
      next = at + 2;
    }
    if (next != 0) {
      // next <= 64: a face's separator is inside the window.
      const uint64_t taken_bits = next == kWindow ? ~uint64_t{0} : (uint64_t{1} << next) - 1;
      breaks += static_cast<uint64_t>(std::popcount(m.newlines & taken_bits));
      q += next;
    }
    taken += cube;
    if (cube < cubes) break;
  }
  p = q;
  newlines += breaks;
  return taken;
}

size_t scan_windows_sse2(const char*& p, const char* end, uint8_t* out, size_t most,
                         uint64_t& newlines) {
  return scan_windows<classify_sse2>(p, end, out, most, newlines);
}

__attribute__((target("avx2,popcnt,bmi"))) size_t scan_windows_avx2(const char*& p, const char* end,
                                                                    uint8_t* out, size_t most,
                                                                    uint64_t& newlines) {
  return scan_windows<classify_avx2>(p, end, out, most, newlines);
}

}  // namespace
#endif

size_t scan_spaced_windows(const char*& p, const char* end, uint8_t* out, size_t most,
                           uint64_t& newlines, bool avx2) {
#if defined(__x86_64__)
  return avx2 ? scan_windows_avx2(p, end, out, most, newlines)
              : scan_windows_sse2(p, end, out, most, newlines);
#else
  (void)p, (void)end, (void)out, (void)most, (void)newlines, (void)avx2;
  return 0;
#endif
}

}  // namespace ringwalk
