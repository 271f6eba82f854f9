#include "plain_cubes.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <iterator>

#include "cube_keys.h"
#include "cube_table.h"
#include "le_word.h"
#include "spaced_cubes.h"
#include "token_reader.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace ringwalk {
namespace {

static_assert(kPlainCubeBytes == 12, "the scans below read 12-byte cubes");

// 16-bit lanes of a word, each holding one byte.
constexpr uint64_t kLanes = 0x00ff00ff00ff00ff;
constexpr uint64_t kHigh = 0x8000800080008000;
constexpr uint64_t spread(uint64_t lane) { return lane * 0x0001000100010001; }
// In each lane, bit 15 set where the byte is at least `least` (1..255).
constexpr uint64_t at_least(uint64_t lanes, uint64_t least) {
  return lanes + spread(0x8000 - least);
}
constexpr uint64_t equal(uint64_t lanes, uint64_t value) {
  return ~at_least(lanes ^ spread(value), 1) & kHigh;
}
// How many lanes have bit 15 set, in `flags` that have no other bits: by one
// multiplication, since the portable build has no popcount instruction.
constexpr uint64_t lanes_flagged(uint64_t flags) { return ((flags >> 15) * spread(1)) >> 48; }
static_assert(lanes_flagged(kHigh) == 4 && lanes_flagged(0x8000000080000000) == 2);

// The bits set in a 16-bit mask, by halves, for the same reason.
constexpr int bits_in(uint32_t mask) {
  mask = mask - ((mask >> 1) & 0x5555);
  mask = (mask & 0x3333) + ((mask >> 2) & 0x3333);
  mask = (mask + (mask >> 4)) & 0x0f0f;
  return static_cast<int>((mask + (mask >> 8)) & 0x1f);
}
static_assert(bits_in(0xffff) == 16 && bits_in(0x8001) == 2 && bits_in(0) == 0);

// Reads the 12 bytes at p as a cube in the common layout, eight bytes at a
// time: the bytes are spread over 16-bit lanes, digits in one word and
// separators in another, where lane arithmetic cannot carry across. Returns
// the pairing, or kNotAPairing, and adds the cube's line breaks to
// `newlines`.
uint8_t read_plain_cube(const char* p, uint64_t& newlines) {
  const uint64_t lo = load_le(p, 8);
  const uint64_t hi = load_le(p + 8, 4);
  // Four digits and four separators from lo, two of each from hi: the two
  // unused lanes of hi read as a digit '1' and a space.
  const uint64_t digits[2] = {lo & kLanes, (hi & kLanes) | 0x0031003100000000};
  const uint64_t seps[2] = {(lo >> 8) & kLanes, ((hi >> 8) & kLanes) | 0x0020002000000000};
  uint64_t ok = kHigh;
  for (int i = 0; i < 2; ++i) {
    ok &= at_least(digits[i], '1') & ~at_least(digits[i], '7');
    const uint64_t s = seps[i];
    ok &= (at_least(s, '\t') & ~at_least(s, '\r' + 1)) | equal(s, ' ');
  }
  if (ok != kHigh) return kNotAPairing;
  // Digits less one, then each word's lanes summed with their weights in
  // base 6 by one multiplication into the top lane.
  const uint64_t d0 = digits[0] - spread('1');
  const uint64_t d1 = digits[1] - spread('1');
  const uint64_t top = (d0 * 0x00d8002400060001) >> 48;                 // 216, 36, 6, 1
  const uint64_t low = ((d1 & 0xffffffff) * 0x0006000100000000) >> 48;  // 6, 1
  const uint8_t pairing = kPairingByDigits[top * 36 + low];
  if (pairing != kNotAPairing) {
    newlines += lanes_flagged(equal(seps[0], '\n')) + lanes_flagged(equal(seps[1], '\n'));
  }
  return pairing;
}

// One cube after any whitespace, a cube at a time; false, taking nothing,
// if there is none in the common layout.
bool scan_one(const char*& p, const char* end, uint8_t& pairing, uint64_t& newlines) {
  const char* q = p;
  uint64_t breaks = 0;
  while (q != end && is_space(*q)) breaks += *q++ == '\n';
  if (end - q < static_cast<ptrdiff_t>(kPlainCubeBytes)) return false;
  pairing = read_plain_cube(q, breaks);
  if (pairing == kNotAPairing) return false;
  newlines += breaks;
  p = q + kPlainCubeBytes;
  return true;
}

// The pairings of `cubes` cubes from their keys in base 6; false, with
// nothing of use in `out`, if some face appears twice in one.
bool pairings_by_key(const int32_t* keys, size_t cubes, uint8_t* out) {
  uint8_t bad = 0;
  for (size_t j = 0; j < cubes; ++j) {
    const uint8_t pairing = kPairingByDigits[static_cast<size_t>(keys[j])];
    bad |= static_cast<uint8_t>(pairing == kNotAPairing);
    out[j] = pairing;
  }
  return bad == 0;
}

// The same for cubes whose digits, less one, the `pairs` hold two at a
// time, as 6 * first + second: a cube's key in base 6 is its three pairs in
// base 36.
bool pairings_of(const int32_t* pairs, size_t cubes, uint8_t* out) {
  int32_t keys[8];
  assert(cubes <= std::size(keys));
  for (size_t j = 0; j < cubes; ++j) {
    const int32_t* q = pairs + 3 * j;
    keys[j] = (q[0] * 36 + q[1]) * 36 + q[2];
  }
  return pairings_by_key(keys, cubes, out);
}

#if defined(__x86_64__)

// Groups of cubes read by vector instructions must follow one another with
// no whitespace between them beyond each face's one separator: then every
// byte at an even offset is a digit and every one at an odd offset a
// separator, in every vector, since a cube's 12 bytes keep that parity.
// Each 16-bit lane holds a digit (low byte) and its separator (high byte).
constexpr int16_t kLaneLeast = ('\t' << 8) | '1';  // less this: 0.. for a good lane
constexpr int16_t kLaneRange = (4 << 8) | 5;       // at most this then, byte by byte
constexpr int16_t kLaneSpace = (' ' << 8) | '1';   // or this: a space (a '1' is good anyway)
constexpr int16_t kLaneNewline = ('\n' << 8) | '\n';
constexpr int32_t kPairWeights = (1 << 16) | 6;  // 6 * first digit + second

// Four cubes, 48 bytes, at a time with SSE2. Takes whole groups from p while
// at least one group of them fits before `end` and `most` allows; returns
// the cubes taken.
size_t scan_groups_sse2(const char*& p, const char* end, uint8_t* out, size_t most,
                        uint64_t& newlines) {
  constexpr size_t kCubes = 4, kBytes = kCubes * kPlainCubeBytes, kVectors = kBytes / 16;
  const __m128i least = _mm_set1_epi16(kLaneLeast), range = _mm_set1_epi16(kLaneRange);
  const __m128i space = _mm_set1_epi16(kLaneSpace), newline = _mm_set1_epi16(kLaneNewline);
  const __m128i digit = _mm_set1_epi16(0x00ff), weights = _mm_set1_epi32(kPairWeights);
  const __m128i zero = _mm_setzero_si128();
  size_t taken = 0;
  while (most - taken >= kCubes && static_cast<size_t>(end - p) >= kBytes) {
    alignas(16) int32_t pairs[kVectors * 4];
    int good = 0xffff, breaks = 0;
    for (size_t i = 0; i < kVectors; ++i) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
      const __m128i d = _mm_sub_epi8(v, least);
      const __m128i in_range = _mm_cmpeq_epi8(_mm_subs_epu8(d, range), zero);
      good &= _mm_movemask_epi8(_mm_or_si128(in_range, _mm_cmpeq_epi8(v, space)));
      breaks += bits_in(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, newline))));
      const __m128i pair = _mm_madd_epi16(_mm_and_si128(d, digit), weights);
      _mm_store_si128(reinterpret_cast<__m128i*>(pairs + 4 * i), pair);
    }
    if (good != 0xffff || !pairings_of(pairs, kCubes, out + taken)) break;
    newlines += static_cast<uint64_t>(breaks);
    taken += kCubes;
    p += kBytes;
  }
  return taken;
}

// Cubes of the common layout with "\r\n" line ends: 13 bytes each.
constexpr size_t kCrlfCubeBytes = kPlainCubeBytes + 1;

// Eight cubes, 96 bytes, at a time with AVX2, as scan_groups_sse2 takes
// four, but each 128-bit lane loaded with one cube at its start, so that the
// whole key of a cube is made in its lane: the six digits weighted 6, 1, 6,
// 1, 6, 1 into words, the words' pairs weighted 1296, 36 and 1 into three
// double words, and those summed. Needs 4 bytes past the group, which the
// last lane loads and leaves alone.
//
// With kCubeBytes = kCrlfCubeBytes the same for lines ending "\r\n". A cube
// ends at its '\r', so a group starts at the '\n' before its first cube (as
// the cube before left it) and takes eight of "\n" and a cube; each lane is
// loaded with a cube, whose 13th byte, the next '\n', must be there.
template <size_t kCubeBytes>
__attribute__((target("avx2,popcnt"))) size_t scan_groups_avx2(const char*& p, const char* end,
                                                               uint8_t* out, size_t most,
                                                               uint64_t& newlines) {
  static_assert(kCubeBytes == kPlainCubeBytes || kCubeBytes == kCrlfCubeBytes);
  constexpr size_t kLead = kCubeBytes - kPlainCubeBytes;  // the '\n' before a group
  constexpr size_t kCubes = 8, kBytes = kCubes * kCubeBytes, kLoaded = kBytes + 4;
  static_assert(kLoaded == kLead + (kCubes - 1) * kCubeBytes + 16, "the last lane's load fits");
  if (kLead != 0 && (p == end || *p != '\n')) return 0;
  constexpr unsigned kCube = 0x0fff0fff;        // a lane's first 12 bytes, both lanes
  constexpr unsigned kSeparators = 0x0aaa0aaa;  // their odd bytes
  // Where the '\n' after a cube's "\r" is, in both lanes; none for 12-byte
  // cubes. A group's eight count as the one it starts at and seven within.
  constexpr unsigned kLineEnds = kCubeBytes == kCrlfCubeBytes ? 0x10001000 : 0;
  const __m256i least = _mm256_set1_epi16(kLaneLeast), range = _mm256_set1_epi16(kLaneRange);
  const __m256i space = _mm256_set1_epi16(kLaneSpace), newline = _mm256_set1_epi16(kLaneNewline);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i digit_weights =
      _mm256_broadcastsi128_si256(_mm_setr_epi8(6, 0, 1, 0, 6, 0, 1, 0, 6, 0, 1, 0, 0, 0, 0, 0));
  const __m256i pair_weights =
      _mm256_broadcastsi128_si256(_mm_setr_epi16(1296, 1296, 36, 36, 1, 1, 0, 0));
  size_t taken = 0;
  while (most - taken >= kCubes && static_cast<size_t>(end - p) >= kLoaded) {
    __m256i keys[4];
    unsigned good = kCube;
    int breaks = 0;
    unsigned ends = kLineEnds;
    for (size_t i = 0; i < 4; ++i) {
      const char* at = p + kLead + 2 * i * kCubeBytes;
      const __m256i v = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(at + kCubeBytes),
                                            reinterpret_cast<const __m128i*>(at));
      const __m256i d = _mm256_sub_epi8(v, least);
      const __m256i in_range = _mm256_cmpeq_epi8(_mm256_subs_epu8(d, range), zero);
      good &= static_cast<unsigned>(
          _mm256_movemask_epi8(_mm256_or_si256(in_range, _mm256_cmpeq_epi8(v, space))));
      const unsigned newline_bytes =
          static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, newline)));
      breaks += std::popcount(newline_bytes & (kSeparators | kLineEnds));
      ends &= newline_bytes;
      // 1296 (6 d0 + d1), 36 (6 d2 + d3) and 6 d4 + d5, then their sum in
      // each lane's first double word.
      const __m256i parts = _mm256_madd_epi16(_mm256_maddubs_epi16(d, digit_weights), pair_weights);
      const __m256i two = _mm256_add_epi32(parts, _mm256_shuffle_epi32(parts, 0b10110001));
      keys[i] = _mm256_add_epi32(two, _mm256_shuffle_epi32(two, 0b01001110));
    }
    if ((good & kCube) != kCube || ends != kLineEnds) break;
    // Each lane's first double words of the four vectors, side by side:
    // cubes 0, 2, 4, 6 in the low lane and 1, 3, 5, 7 in the high one.
    const __m256i all = _mm256_unpacklo_epi64(_mm256_unpacklo_epi32(keys[0], keys[1]),
                                              _mm256_unpacklo_epi32(keys[2], keys[3]));
    const __m256i ordered =
        _mm256_permutevar8x32_epi32(all, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    alignas(32) int32_t key[kCubes];
    _mm256_store_si256(reinterpret_cast<__m256i*>(key), ordered);
    if (!pairings_by_key(key, kCubes, out + taken)) break;
    newlines += static_cast<uint64_t>(breaks);
    taken += kCubes;
    p += kBytes;
  }
  return taken;
}

#endif

// After a group that did not scan (cubes with whitespace between them, say),
// this many cubes are read one at a time before groups are tried again, so
// that a layout groups cannot take costs little more than the plain scan.
constexpr size_t kSingleRun = 16;
constexpr size_t kLongestSingleRun = 1024;

// Up to `most` cubes one by one, in the common layout or with more
// whitespace; returns the cubes taken. Vector kinds read them from windows
// where they can, the portable kind a cube at a time.
size_t scan_singles(const char*& p, const char* end, uint8_t* out, size_t most, uint64_t& newlines,
                    CubeScan scan) {
  size_t taken = 0;
  while (taken < most) {
#if defined(__x86_64__)
    if (scan != CubeScan::kPortable) {
      taken +=
          scan_spaced_windows(p, end, out + taken, most - taken, newlines, scan == CubeScan::kAvx2);
      if (taken == most) break;
    }
#endif
    // Near the end of the bytes, or where a window holds no whole cube.
    if (!scan_one(p, end, out[taken], newlines) && !scan_spaced_cube(p, end, out[taken], newlines))
      break;
    ++taken;
  }
  return taken;
}

}  // namespace

bool runs_here(CubeScan scan) {
#if defined(__x86_64__)
  if (scan == CubeScan::kAvx2) {
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  }
  return true;
#else
  return scan == CubeScan::kNone || scan == CubeScan::kPortable;
#endif
}

CubeScan best_cube_scan() {
  if (runs_here(CubeScan::kAvx2)) return CubeScan::kAvx2;
  if (runs_here(CubeScan::kSse2)) return CubeScan::kSse2;
  return CubeScan::kPortable;
}

Scanned scan_plain_cubes(std::string_view bytes, uint8_t* out, size_t most, CubeScan scan) {
  assert(runs_here(scan));
  const char* const begin = bytes.data();
  const char* const end = begin + bytes.size();
  const char* p = begin;
  Scanned scanned;
  if (scan == CubeScan::kNone) return scanned;
  // Cubes to read one by one before groups are tried: a few first, so that
  // a layout groups cannot take fails on its first cube at the cost of a
  // plain scan.
  // Each time groups take nothing the run of singles before the next try
  // doubles, up to kLongestSingleRun: a ring in another layout tries groups
  // rarely, one with a stray cube goes back to them soon.
  size_t run = kSingleRun;
  size_t singles = scan == CubeScan::kPortable ? most : run;
  while (scanned.cubes < most) {
    if (singles == 0) {
#if defined(__x86_64__)
      size_t grouped;
      if (scan == CubeScan::kAvx2) {
        // The common layout first; where it takes nothing, with "\r\n".
        grouped = scan_groups_avx2<kPlainCubeBytes>(p, end, out + scanned.cubes,
                                                    most - scanned.cubes, scanned.newlines);
        if (grouped == 0) {
          grouped = scan_groups_avx2<kCrlfCubeBytes>(p, end, out + scanned.cubes,
                                                     most - scanned.cubes, scanned.newlines);
        }
      } else {
        grouped =
            scan_groups_sse2(p, end, out + scanned.cubes, most - scanned.cubes, scanned.newlines);
      }
      scanned.cubes += grouped;
      run = grouped == 0 ? std::min(2 * run, kLongestSingleRun) : kSingleRun;
#endif
      singles = run;
      if (scanned.cubes == most) break;
    }
    const size_t took =
        scan_singles(p, end, out + scanned.cubes, std::min(singles, most - scanned.cubes),
                     scanned.newlines, scan);
    if (took == 0) break;
    scanned.cubes += took;
    singles -= took;
  }
  scanned.bytes = static_cast<size_t>(p - begin);
  return scanned;
}

}  // namespace ringwalk
