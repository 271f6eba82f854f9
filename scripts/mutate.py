"""Plants faults in src/ one at a time and runs the test suite against each,
to see which faults the tests catch. Not part of `make test`: `make mutate`.

Usage: python3 scripts/mutate.py [BUILD_DIR] [NAME_SUBSTRING] [SHARD/SHARDS]

SHARD/SHARDS (1/2, 2/2) tries every SHARDS-th fault from the SHARD-th, so
that shards in clones of their own, each with its share of the cores
(JOBS), run side by side.

Each fault is a text replacement in one file that must match exactly once.
The file is restored after each run, whatever happens. Faults that only the
sanitizers can see (a byte written past a buffer, with nothing else amiss)
are tried against a clang build with them, in BUILD_DIR-sanitize.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

# (name, file, text, replacement)
FAULTS = [
    ("dies before flushing finished lines", "src/main.cpp",
     "  const bool written = out.finish();\n  if (int signal = pending_stop_signal()) die_by_signal(signal);",
     "  if (int signal = pending_stop_signal()) die_by_signal(signal);\n  const bool written = out.finish();"),
    ("a signal during the last write is ignored", "src/main.cpp",
     "  if (int signal = pending_stop_signal()) die_by_signal(signal);\n  if (!written)",
     "  if (!written)"),
    ("an interrupted write is not retried", "src/output_sink.cpp",
     "    if (wrote < 0 && errno == EINTR) continue;\n", ""),
    ("SIGHUP is not caught", "src/stop_signals.cpp",
     "constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};",
     "constexpr int kStopSignals[] = {SIGINT, SIGTERM};"),
    ("a second signal does not end the run", "src/stop_signals.cpp",
     "  if (state.caught == 0) {", "  if (true) {"),
    ("the short prefix copy is a byte short", "src/ring_search.cpp",
     "      std::memcpy(at, prefix.data(), kShortCopy);",
     "      std::memcpy(at, prefix.data(), kShortCopy - 1);"),
    ("the short prefix copy takes a prefix too long", "src/ring_search.cpp",
     "    if (size <= kShortCopy) {", "    if (size <= kShortCopy + 1) {"),
    ("the long prefix copy takes a prefix too long", "src/ring_search.cpp",
     "    } else if (size <= kLongCopy) {", "    } else if (size <= kLongCopy + 1) {"),
    ("lines are held for 5 s", "src/output_sink.h",
     "kHoldLimit = std::chrono::milliseconds(50);", "kHoldLimit = std::chrono::milliseconds(5000);"),
    ("':' reads as a digit", "src/token_reader.cpp",
     "      if (*c >= '0' && *c <= '9') {", "      if (*c >= '0' && *c <= ':') {"),
    ("a sign anywhere in a number", "src/token_reader.cpp",
     "      } else if (first && (*c == '+' || *c == '-')) {",
     "      } else if (*c == '+' || *c == '-') {"),
    ("huge numbers wrap", "src/token_reader.cpp",
     "        magnitude = std::min(magnitude * 10 + static_cast<uint64_t>(*c - '0'), kTooBig);",
     "        magnitude = magnitude * 10 + static_cast<uint64_t>(*c - '0');"),
    ("a CRLF group takes a line whose end is other whitespace", "src/plain_cubes.cpp",
     "if ((good & kCube) != kCube || ends != kLineEnds) break;", "if ((good & kCube) != kCube) break;"),
    ("a CRLF group starts where no line ends", "src/plain_cubes.cpp",
     "  if (kLead != 0 && (p == end || *p != '\\n')) return 0;\n", ""),
    ("a CRLF group counts no line ends", "src/plain_cubes.cpp",
     "breaks += std::popcount(newline_bytes & (kSeparators | kLineEnds));",
     "breaks += std::popcount(newline_bytes & kSeparators);"),
    ("the common-layout reader reads past the buffer", "src/plain_cubes.cpp",
     "  if (end - q < static_cast<ptrdiff_t>(kPlainCubeBytes)) return false;",
     "  if (end - q < static_cast<ptrdiff_t>(kPlainCubeBytes) - 1) return false;"),
    ("the common-layout reader takes a seventh digit", "src/plain_cubes.cpp",
     "at_least(digits[i], '1') & ~at_least(digits[i], '7')",
     "at_least(digits[i], '1') & ~at_least(digits[i], '8')"),
    ("the common-layout reader miscounts the last line", "src/ring_reader.cpp",
     "line - (bytes[scanned.bytes - 1] == '\\n'), line);", "line, line);"),
    ("the common-layout reader counts no line breaks", "src/plain_cubes.cpp",
     "    newlines += lanes_flagged(equal(seps[0], '\\n')) + lanes_flagged(equal(seps[1], '\\n'));",
     "    newlines += 0;"),
    # A '7' gives a key past the table's end, which the Release build reads
    # as no pairing; only the sanitizers see the read.
    ("vector groups take a seventh digit", "src/plain_cubes.cpp",
     "constexpr int16_t kLaneRange = (4 << 8) | 5;", "constexpr int16_t kLaneRange = (4 << 8) | 6;",
     "sanitize"),
    ("vector groups take a separator past carriage return", "src/plain_cubes.cpp",
     "constexpr int16_t kLaneRange = (4 << 8) | 5;", "constexpr int16_t kLaneRange = (5 << 8) | 5;"),
    ("vector groups weigh each pair's digits the wrong way round", "src/plain_cubes.cpp",
     "constexpr int32_t kPairWeights = (1 << 16) | 6;", "constexpr int32_t kPairWeights = (6 << 16) | 1;"),
    ("AVX2 groups count no line breaks", "src/plain_cubes.cpp",
     "    newlines += static_cast<uint64_t>(breaks);\n    taken += kCubes;\n    p += kBytes;\n  }\n  return taken;\n}\n\n#endif",
     "    taken += kCubes;\n    p += kBytes;\n  }\n  return taken;\n}\n\n#endif"),
    ("windows read past a stray byte", "src/spaced_cubes.cpp",
     "    uint64_t faces = m.faces & (stray == 0 ? ~uint64_t{0} : (stray & (0 - stray)) - 1);",
     "    uint64_t faces = m.faces;"),
    ("windows take a digit with no whitespace after it", "src/spaced_cubes.cpp",
     "  return {digits & (spaces >> 1), spaces, newlines};", "  return {digits, spaces, newlines};"),
    ("windows miss a line break in a cube's last separator", "src/spaced_cubes.cpp",
     "(uint64_t{1} << next) - 1;", "(uint64_t{1} << (next - 1)) - 1;"),
    ("a cube's sixth face is not checked", "src/cube_keys.h",
     "  return (entry >> 4) == d[5] ? entry & 0x0f : kNotAPairing;", "  return entry & 0x0f;"),
    ("loose cubes count no line break after a face", "src/spaced_cubes.cpp",
     "    breaks += q[1] == '\\n';\n", ""),
    ("loose cubes take a face '7'", "src/spaced_cubes.cpp",
     "    if (digit > 5 || !is_space(q[1])) return false;",
     "    if (digit > 6 || !is_space(q[1])) return false;"),
    ("SSE2 groups read past the end", "src/plain_cubes.cpp",
     "  constexpr size_t kCubes = 4, kBytes = kCubes * kPlainCubeBytes, kVectors = kBytes / 16;\n",
     "  constexpr size_t kCubes = 4, kBytes = kCubes * kPlainCubeBytes, kVectors = kBytes / 16;\n  end += 12;\n"),
    ("AVX2 groups take more cubes than asked", "src/plain_cubes.cpp",
     "  while (most - taken >= kCubes && static_cast<size_t>(end - p) >= kLoaded) {",
     "  while (most - taken > 0 && static_cast<size_t>(end - p) >= kLoaded) {"),

    ("AVX2 groups leave a cube's last separator unchecked", "src/plain_cubes.cpp",
     "constexpr unsigned kCube = 0x0fff0fff;", "constexpr unsigned kCube = 0x07ff07ff;"),
    ("AVX2 groups count line breaks among the digits' neighbours", "src/plain_cubes.cpp",
     "constexpr unsigned kSeparators = 0x0aaa0aaa;", "constexpr unsigned kSeparators = 0x1aaa1aaa;"),
    ("AVX2 groups put the cubes out of order", "src/plain_cubes.cpp",
     "_mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)", "_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)"),

    ("an SSE2 group's keys take its first two pairs swapped", "src/plain_cubes.cpp",
     "    keys[j] = (q[0] * 36 + q[1]) * 36 + q[2];", "    keys[j] = (q[1] * 36 + q[0]) * 36 + q[2];"),
    ("a group with a face twice is taken", "src/plain_cubes.cpp",
     "    const uint8_t pairing = kPairingByDigits[static_cast<size_t>(keys[j])];\n    bad |= static_cast<uint8_t>(pairing == kNotAPairing);\n",
     "    const uint8_t pairing = kPairingByDigits[static_cast<size_t>(keys[j])];\n"),
    ("face 7 is taken", "src/ring_reader.cpp",
     "t.value < 1 || t.value > kFaces", "t.value < 1 || t.value > kFaces + 1"),
    ("the one-digit path looks past the read", "src/token_reader.cpp",
     "  if (end_ - pos_ >= 2 && static_cast", "  if (end_ - pos_ >= 1 && static_cast"),
    ("leading zeros make a token too long", "src/token_reader.cpp",
     "        significant += magnitude != 0 || *c != '0';", "        ++significant;"),
    ("a token's later pieces overrun its head", "src/token_reader.cpp",
     "    size_t kept = std::min(size, token.head.size() - token.head_size);",
     "    size_t kept = std::min(size, token.head.size());"),
    ("a non-blocking input is spun on", "src/token_reader.cpp",
     "      pollfd p{fd_, POLLIN, 0};\n      poll(&p, 1, -1);\n", ""),
    ("an endless token is read to its end", "src/token_reader.cpp",
     "    if (pos_ != end_ || significant > kLongestToken) break;", "    if (pos_ != end_) break;"),
    ("help leaves out --count", "src/options.cpp",
     "  -c, --count             write only", "                          write only"),
    ("the version is not the project's", "src/options.cpp",
     'return "ringwalk " + std::string(kVersion) + "\\n" +', 'return "ringwalk " + std::string("1.0") + "\\n" +'),
    ("the version has no warranty line", "src/options.cpp",
     '"There is NO WARRANTY, to the extent permitted by law.\\n"', '""'),
    ("the status line goes onto the report's terminal", "src/main.cpp",
     "return isatty(STDERR_FILENO) && !isatty(out);", "return isatty(STDERR_FILENO);"),
    ("running out of memory aborts", "src/main.cpp",
     "  } catch (const std::bad_alloc& e) {\n    // Unwinding has taken a status line drawn before this off the screen.\n    const auto* known = dynamic_cast<const OutOfMemory*>(&e);\n    return fail(out_of_memory_message(known != nullptr ? known->needed() : 0));\n  }",
     "  } catch (const int&) {\n    return 3;\n  }"),
    ("GMP aborts when out of memory", "src/main.cpp",
     "  mp_set_memory_functions(gmp_allocate, gmp_reallocate, gmp_free);\n", ""),
    ("no reserve for the exception of a failed allocation", "src/out_of_memory.cpp",
     "  void* block = std::malloc(kReserveBytes);\n  if (block == nullptr) return false;",
     "  void* block = nullptr;\n  if (block == nullptr) return true;"),
    ("out of memory never says how much", "src/main.cpp",
     "    return fail(out_of_memory_message(known != nullptr ? known->needed() : 0));",
     "    return fail(out_of_memory_message(0));"),
    ("a lone top row is carried down without its faces moved", "src/line_index.cpp",
     "row[x] = before[opposite[x + 1] - 1u];", "row[x] = before[x];"),
    ("a lone row below the top slack is carried as if at the top", "src/line_index.cpp",
     "if (above->size == 1 && above->lo == J) {", "if (above->size == 1) {"),
    ("an index too big stops without learning its size", "src/line_index.cpp",
     "        keep = false;\n        blocks_.clear();", "        return Pace::kFailed;"),
    ("a counting pass does not count the index's rows", "src/line_index.cpp",
     "    rows_ += size;", "    if (keep) rows_ += size;"),
    ("the index takes all the room it is given", "src/line_index.cpp",
     "      if (used + size * sizeof(Row) > room_) {", "      if (block_bytes_ > 2 * room_) {"),
    ("the index leaves the listing no room", "src/line_index.cpp",
     "  return std::min(most_bytes_, *machine_room_ > listing_ ? *machine_room_ - listing_ : 0);",
     "  return std::min(most_bytes_, *machine_room_);"),
    ("the count refusal names no index", "src/main.cpp",
     "  if (index.count(ring, 1, pacer) == Pace::kGoOn) {", "  if (false) {"),
    ("time left is an unchecked cast", "src/progress.cpp",
     '  if (!(seconds <= kLongestShown)) return "> 100 years";\n', ""),
    ("a non-blocking output fails", "src/output_sink.cpp",
     "    if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {",
     "    if (false) {"),
    ("a non-blocking input fails", "src/token_reader.cpp",
     "    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {", "    if (false) {"),
    ("a torn line stays in a full file", "src/output_sink.cpp",
     "  cut_torn_line(static_cast<uint64_t>(at - last));", ""),
    ("a torn line is cut wherever the file ends", "src/output_sink.cpp",
     "  if (fstat(fd_, &st) != 0 || st.st_size != end) return;", "  if (fstat(fd_, &st) != 0) return;"),
    ("an ignored SIGPIPE is deferred anyway", "src/stop_signals.cpp",
     "if (sigaction(SIGPIPE, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return false;",
     "if (sigaction(SIGPIPE, nullptr, &old) != 0) return false;"),
    ("SIGXFSZ kills", "src/main.cpp", "  ignore_file_size_limit();\n", ""),
    ("counting is not stopped at a safe point", "src/main.cpp",
     "  catch_stop_signals();\n", "  if (options.mode != Options::Mode::kCount) catch_stop_signals();\n"),
    ("a range ends a line early", "src/report.cpp",
     "range.last - (line + skip) + 1));", "range.last - (line + skip)));"),
    ("the next line's number wraps at 2^64", "src/report.cpp",
     "  unsigned __int128 line = 1;", "  uint64_t line = 1;"),
    ("parts overlap", "src/report.cpp", "return {bound(part - 1) + 1, bound(part)};",
     "return {bound(part - 1), bound(part)};"),
    ("a report past 2^64 lines is split anyway", "src/report.cpp",
     "    if (count == kSaturated || __builtin_add_overflow(lines, count, &lines)) return std::nullopt;",
     "    lines += count;"),
    ("a group's numbers half as wide as their bound", "src/group_pass.cpp",
     "  const double bound = static_cast<double>(near_end) * made.log2_ways + 1;",
     "  const double bound = static_cast<double>(near_end) * made.log2_ways / 2 + 1;"),
    ("the last group by flips is as narrow as the others", "src/group_pass.cpp",
     "          arith.reach(step.bits);\n          Unit* const spare = pass.spare;",
     "          arith.reach(group_bits(made, last));\n          Unit* const spare = pass.spare;"),
    ("the kept group is copied narrower than it stands", "src/group_pass.cpp",
     "        arith.use(std::max(pass.units[high], read_units));", "        arith.use(1);"),
    ("the kept group is copied only as wide as it stands", "src/group_pass.cpp",
     "        arith.use(std::max(pass.units[high], read_units));", "        arith.use(pass.units[high]);"),
    ("the join leaves out a group", "src/group_pass.cpp",
     "    for (size_t i = 0; i <= last; ++i) {", "    for (size_t i = 0; i < last; ++i) {"),
    ("a tile reads the group under it from its own column", "src/group_pass.cpp",
     "return g > low ? c + (g - 1) * w", "return g >= low ? c + (g - 1) * w"),
    ("the tile under does not keep its top group aside", "src/group_pass.cpp",
     "      if (high < highest) {", "      if (high + 1 < highest) {"),
    ("numbers one limb short", "src/group_pass.h",
     "  void reach(int64_t bits) { used = width_for(bits); }",
     "  void reach(int64_t bits) { used = width_for(bits - 1); }"),
    ("a pass's numbers a limb short past a limb boundary", "src/group_pass.cpp",
     "  arith.width = Arith::width_for(number_bits(grouping, backward ? n - h : h));",
     "  arith.width = Arith::width_for(number_bits(grouping, backward ? n - h : h)) -\n"
     "                ((backward ? n - h : h) % 64 == 1 ? 1 : 0);"),
    ("a keep by keeps does not swap the columns", "src/group_pass.cpp",
     "        if (grouping.by_keeps) std::swap(a, b);", ""),
    ("a keep in a run leaves its slack as it was", "src/flip_runs.cpp",
     "                     .slack = top.slack - 1,", "                     .slack = top.slack,"),
    ("a limit of 0 lists everything by runs", "src/flip_runs.cpp",
     "  Listed listed;\n  if (limit == 0) return listed;\n  if ((listed.pace = make_runs(",
     "  Listed listed;\n  if ((listed.pace = make_runs("),
    ("a run's closing as it is needs no keep", "src/flip_runs.cpp",
     "closing == Closing::kNever ? far : 1 - closing_flips(closing);",
     "closing == Closing::kNever ? far : 0;"),
    ("the scan for keeps skips the first byte of a word", "src/flip_runs.cpp",
     "std::countr_zero(below)) / 8 + 1);", "std::countr_zero(below)) / 8 + 2);"),
    ("the shuffled run stores sixteen faces a byte out of place", "src/flip_runs.cpp",
     "      faces = _mm_alignr_epi8(v, faces, 1);", "      faces = _mm_alignr_epi8(faces, v, 15);"),
    ("the shuffled run hands on the wrong face", "src/flip_runs.cpp",
     "static_cast<uint8_t>(_mm_cvtsi128_si32(v) & 0xff)", "static_cast<uint8_t>(_mm_cvtsi128_si32(v) & 0xff00)"),
    ("a keep that leaves none goes on the wrong run", "src/flip_runs.cpp",
     "      written = write_line(out, top, j, flip_closing);",
     "      written = write_line(out, top, j, top.run);"),
    ("a closing without a flip needs no fewer keeps", "src/group_pass.cpp",
     "grouping.by_keeps ? static_cast<size_t>(1 - closing_flips(closing))",
     "grouping.by_keeps ? static_cast<size_t>(closing_flips(closing))"),
    ("the backward pass skips the last group", "src/group_pass.cpp",
     "std::min<size_t>(last, static_cast<size_t>(n - k + 1)), n - k};",
     "std::min<size_t>(last, static_cast<size_t>(n - k)), n - k};"),
    ("a signal ignored at start is caught", "src/stop_signals.cpp",
     "|| old.sa_handler == SIG_IGN) continue;\n    set_action(signal, on_stop_signal);",
     ") continue;\n    set_action(signal, on_stop_signal);"),
    ("part bounds in 64 bits", "src/report.cpp", "using Wide = unsigned __int128;",
     "using Wide = uint64_t;"),
    ("a short read ends the input", "src/token_reader.cpp",
     "      end_ = pos_ + got;\n", "      end_ = pos_ + got;\n      exhausted_ = got < 512;\n"),
    ("counts wrap instead of saturating", "src/line_index.cpp",
     "return __builtin_add_overflow(a, b, &sum) ? kSaturated : sum;",
     "__builtin_add_overflow(a, b, &sum);\n  return sum;"),
    # (skip <= keeps would only walk the kept branch to its end and back out:
    # the same lines, later.)
    ("the seek passes over a keep one line too soon", "src/ring_search.cpp",
     "      if (skip < keeps) {", "      if (skip + 1 < keeps) {"),
    ("the threshold is not clamped at 0", "src/cube_table.h",
     "int64_t threshold() const { return m < 0 ? 0 : m; }", "int64_t threshold() const { return m; }"),
    ("a closing flip adds nothing", "src/cube_table.h",
     "return closing == Closing::kByAFlip ? 1 : 0;", "return 0;"),
    ("the runs engine's lines are not counted", "src/flip_runs.cpp", "  out.commit(at, 1);",
     "  out.commit(at, 0);"),
    ("the cube-by-cube engine's lines are not counted", "src/ring_search.cpp",
     "  out.commit(at, count);", "  out.commit(at, 0);"),
    ("the pacer does not pass the line count on", "src/pacer.cpp",
     "      tally.lines = out_->lines();\n", ""),
    ("the estimate is made only where it is dear", "src/main.cpp",
     "  if (counting_work(ring) <= kEstimateBudget) {", "  if (counting_work(ring) > kEstimateBudget) {"),
    ("a start face is done when its first pass is", "src/ring_count.cpp",
     "        if (halves_done[face].fetch_add(1) == 0) continue;",
     "        if (halves_done[face].fetch_add(1) == 1) continue;"),
    ("counting's status line is not delayed", "src/main.cpp",
     "Progress::Clock::duration(kCountingDelay)", "Progress::kRefresh"),
    ("an empty TERM takes escapes", "src/main.cpp",
     "return term != nullptr && *term != '\\0' && std::strcmp", "return term != nullptr && std::strcmp"),
    ("a terminal of 0 columns is 0 wide", "src/progress.cpp",
     "if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return kDefaultWidth;",
     "if (ioctl(fd, TIOCGWINSZ, &size) != 0) return kDefaultWidth;"),
    ("redraws catch up after a stall", "src/progress.cpp",
     "  next_ = now + (log ? kLogInterval : kRefresh);", "  next_ += log ? kLogInterval : kRefresh;"),
    ("no lines expected shows a percent", "src/progress.cpp",
     "if (expected_ && *expected_ > 0 && std::isfinite(*expected_)) {",
     "if (expected_ && std::isfinite(*expected_)) {"),
    ("an empty range expects 2^64 lines", "src/main.cpp",
     "static_cast<double>(range.last + 1 - range.first);",
     "static_cast<double>(range.last - range.first) + 1;"),
    ("the index's trim drops the first saturated row", "src/line_index.cpp",
     "  while (end > first + 1 && saturated(rows[end - 2])) --end;",
     "  while (end > first + 1 && saturated(rows[end - 1])) --end;"),
    ("faces that never close keep the index's rows open", "src/line_index.cpp",
     "      if ((live >> x & 1) && row[x] != kSaturated) return false;",
     "      if (row[x] != kSaturated) return false;"),
    ("a stretch is made from the kept cube below it", "src/line_index.cpp",
     "  const int32_t top = std::min(n_, (k + kStretch - 1) / kStretch * kStretch);",
     "  const int32_t top = std::max(1, std::min(n_, k / kStretch * kStretch));"),
    ("a face before the range needs an index that fits", "src/report.cpp",
     "      if (built != Pace::kGoOn && !counts.too_big()) {", "      if (built != Pace::kGoOn) {"),
    ("the index keeps every cube's rows", "src/line_index.h",
     "static constexpr int32_t kStretch = 64;", "static constexpr int32_t kStretch = 1;"),
    ("a stretch stops a cube short", "src/line_index.cpp",
     "  for (int32_t i = 1; i < kStretch && top - i >= 1; ++i) {",
     "  for (int32_t i = 1; i < kStretch - 1 && top - i >= 1; ++i) {"),
    ("a few limbs' sum drops its carries", "src/group_pass.h",
     "      carry =\n          static_cast<Unit>(over) + static_cast<Unit>",
     "      carry =\n          0 * static_cast<Unit>(over) + static_cast<Unit>"),
    ("three limbs are added as two", "src/group_pass.h",
     "        return add_few<3>(sum, x, y);", "        return add_few<2>(sum, x, y);"),
    ("a block's widths are its first cube's", "src/group_pass.cpp",
     "  const Choices made(block.back().bits);", "  const Choices made(block.front().bits);"),
    ("a flip keeps the face in the index's rows", "src/line_index.cpp",
     "row[x] = saturating_add(keep[x], flip[flipped[x]]);", "row[x] = saturating_add(keep[x], flip[x]);"),
    ("narrow steps pass over the kept cube", "src/line_index.cpp",
     "narrow_steps(k, k / kStretch * kStretch + 1, both);",
     "narrow_steps(k, std::max(1, k / kStretch * kStretch), both);"),
    ("narrow steps make a row past the stack's room", "src/line_index.cpp",
     "    if (hi - lo + 1 > static_cast<int64_t>(kNarrowRows)) break;",
     "    if (hi - lo + 1 > static_cast<int64_t>(kNarrowRows) + 1) break;", "sanitize"),
    ("a kept cube forgets which faces close", "src/line_index.cpp",
     "  kept.live = mark.live;", "  kept.live = 0;"),
    ("the stretch last made is used for any cube", "src/line_index.cpp",
     "  if (top != stretch_top_) make_stretch(top);", "  if (stretch_top_ == 0) make_stretch(top);"),
    ("a range from a face's first line builds its index", "src/report.cpp",
     "    if (range.first > line) {", "    if (range.first >= line) {"),
    ("no ring is listed by runs", "src/flip_runs.cpp",
     "  return slack >= 0 && slack <= kMostRunKeeps && ring.n - slack >= kLongLine;",
     "  return false;"),
    ("a refusal leaves the status line", "src/main.cpp",
     "int refuse(std::optional<Progress>& progress, const std::string& what) {\n  if (progress) progress->erase();\n",
     "int refuse(std::optional<Progress>& progress, const std::string& what) {\n"),
    ("the end of a run leaves the status line until after its message", "src/main.cpp",
     "  if (progress) progress->erase();\n  const bool written = out.finish();",
     "  const bool written = out.finish();"),
    ("--continue keeps a torn last line", "src/continuing.cpp",
     "  if (ftruncate(fd, static_cast<off_t>(kept.bytes)) != 0 || lseek(fd, 0, SEEK_END) < 0) {",
     "  if (lseek(fd, 0, SEEK_END) < 0) {"),
    ("--continue compares no kept byte", "src/kept_lines.cpp",
     "    if (std::memcmp(file, bytes.data(), span) != 0) {", "    if (false) {"),
    ("--continue compares the kept lines one place off", "src/continuing.cpp",
     "{range.first, range.first + kept.lines - 1}", "{range.first + 1, range.first + kept.lines}"),
    ("--continue appends after one line too few", "src/continuing.cpp",
     "LineRange{range.first + kept.lines, range.last}",
     "LineRange{range.first + kept.lines - 1, range.last}"),
    ("--continue counts the torn line as kept", "src/kept_lines.cpp",
     "      kept.bytes = at + std::string_view(p, size).rfind('\\n') + 1;",
     "      kept.bytes = at + size;"),
    ("a refusal tells the right lines' bytes one short", "src/kept_lines.cpp",
     "line_bytes_ = compared_ + std::string_view(file, same).rfind('\\n') + 1;",
     "line_bytes_ = compared_ + std::string_view(file, same).rfind('\\n');"),
    ("--check takes a torn line for none", "src/continuing.cpp",
     "  const bool torn = kept.size > kept.bytes;", "  const bool torn = false;"),
    ("-o does not empty the file", "src/output_file.cpp",
     "  if (use == OutputUse::kWriting && ftruncate(file.fd, 0) != 0) {", "  if (false) {"),
    ("-o takes no lock", "src/output_file.cpp",
     "  while (fcntl(fd, kSetLock, &lock) != 0) {", "  while (false) {"),
    ("-o empties the file before it holds the lock", "src/output_file.cpp",
     "  const int flags = (use == OutputUse::kWriting      ? O_WRONLY",
     "  const int flags = (use == OutputUse::kWriting      ? O_WRONLY | O_TRUNC"),
    ("-o writes over the ring's own file", "src/output_file.cpp",
     "  if (ring != nullptr && st.st_dev", "  if (false && st.st_dev"),
    ("status 0 before the output is synced", "src/output_file.cpp",
     "  if (file.regular && sync_data(file.fd) != 0", "  if (false && sync_data(file.fd) != 0"),
    ("a continued run's failed write leaves a torn line", "src/main.cpp",
     "    out.restart_here();\n", ""),
    ("a size just below 1024 of a unit is told as 1024 of it", "src/memory_room.cpp",
     "  if (unit < kLastUnit && std::round(size) >= 1024) {", "  if (false) {"),
    ("free memory alone refuses a small index", "src/memory_room.cpp",
     "return std::max(available, total / 2);", "return available;"),
    ("unwinding leaves the status line", "src/progress.cpp",
     "Progress::~Progress() {\n  erase();\n", "Progress::~Progress() {\n"),
    ("a log gets the terminal's line", "src/main.cpp",
     "    const auto style = !isatty(STDERR_FILENO)     ? Progress::Style::kLog",
     "    const auto style = false                      ? Progress::Style::kLog"),
    ("a log's lines come at a terminal's pace", "src/progress.cpp",
     "  next_ = now + (log ? kLogInterval : kRefresh);", "  next_ = now + kRefresh;"),
    ("the erase text is never set", "src/progress.cpp",
     "  set_erase_text(eraser_.data(), eraser_.size());\n}", "}"),
    ("a reader leaving is a write error", "src/main.cpp",
     "    if (out.error() == EPIPE && broken_pipe_deferred) die_by_signal(SIGPIPE);\n", ""),
    ("the status line is as wide as it likes", "src/progress.cpp",
     "  if (text.size() <= most) return text;", "  return text;"),
    ("the status line is cut inside a field", "src/progress.cpp",
     "  text.resize(cut != std::string::npos && cut > 0 ? cut : most);", "  text.resize(most);"),
    ("the percent comes after the counts", "src/progress.cpp",
     "  text += \"start face \" + std::to_string(start_) + \"/6, \";",
     "  text = \"ringwalk: start face \" + std::to_string(start_) + \"/6, \" + text.substr(10);"),
    ("a count takes its prefix only past 1000", "src/progress.cpp",
     "value >= 999.5) {", "value >= 1000) {"),
    ("counts below 10 get one decimal", "src/progress.cpp",
     ": value >= 9.995 ? 1 : 2;", ": value >= 1 ? 1 : 2;"),
    ("escapes on a dumb terminal", "src/main.cpp",
     'return term != nullptr && *term != \'\\0\' && std::strcmp(term, "dumb") != 0;', "return true;"),
    ("a named file's messages say line", "src/ring_reader.cpp",
     '    if (source_.empty()) return "line " + std::to_string(line) + ": ";',
     '    return "line " + std::to_string(line) + ": ";'),
    ("--lines=0- is taken", "src/options.cpp",
     "if (!first || *first == 0) return std::nullopt;", "if (!first) return std::nullopt;"),
    ("every usage mistake is told", "src/options.cpp",
     "      default:  // getopt_long has said what is wrong\n        return refuse(\"\");",
     "      default:  // getopt_long has said what is wrong\n        refuse(\"\");\n        break;"),
    ("help gives status 1 for a wrong command line", "src/options.cpp",
     "2 if the command line is wrong", "1 if the command line is wrong"),
    ("a space in a name is escaped", "src/quoted.cpp", "c >= 0x20 && c < 0x7f", "c > 0x20 && c < 0x7f"),
    ("DEL in a name is shown raw", "src/quoted.cpp", "c >= 0x20 && c < 0x7f", "c >= 0x20 && c <= 0x7f"),
    ("':' is a digit on the one-digit path", "src/token_reader.cpp",
     "static_cast<unsigned>(*pos_ - '0') <= 9", "static_cast<unsigned>(*pos_ - '0') <= 10"),
    ("an empty file name reads standard input", "src/main.cpp",
     'const bool named = options.file != "-";', 'const bool named = !options.file.empty() && options.file != "-";'),
    ("a second operand is ignored", "src/options.cpp",
     '  if (operands > 1) return refuse(', '  if (operands > 2) return refuse('),
    ("the cube loop counter is 32-bit", "src/ring_reader.cpp",
     "  for (int64_t cube = 1; cube <= ring.n; ++cube) {", "  for (int32_t cube = 1; cube <= ring.n; ++cube) {"),
    ("the product tree closes by a flip on the wrong face", "src/walk_product.cpp",
     "    const size_t by_flip = last[static_cast<size_t>(ring.opposite(n, s))];",
     "    const size_t by_flip = last[static_cast<size_t>(ring.opposite(1, s))];"),
    ("the product tree drops the last stretch of cubes", "src/walk_product.cpp",
     "  if (in_run > 0 || leaves.empty()) leaves.push_back(run);",
     "  if (leaves.empty()) leaves.push_back(run);"),
    ("the product tree reads the pairs it shares transposed", "src/walk_product.cpp",
     "++shared[here[face] * kPairs + next[face]];", "++shared[next[face] * kPairs + here[face]];"),
    ("the product tree multiplies its halves the wrong way round", "src/walk_product.cpp",
     "  Big both = times(left, right, threads, shared);",
     "  Big both = times(right, left, threads, shared);"),
    ("an out-of-memory in a product tree thread ends the process", "src/walk_product.cpp",
     "      try {\n        work();\n      } catch (...) {", "      {\n        work();\n      }\n      if (false) {"),
    ("the product tree's threads are not told of a stop", "src/walk_product.cpp",
     "      if ((pace = pacer.tick(tally)) != Pace::kGoOn) shared.stop = true;",
     "      if ((pace = pacer.tick(tally)) != Pace::kGoOn) {}"),
    ("count lines taken for path lines in the status line's percent", "src/report.cpp",
     "    at += count + 1;  // its path lines, then its count line", "    at += count;"),
    ("no thread for the product tree aborts", "src/walk_product.cpp",
     "  } catch (const std::system_error&) {\n    // No thread to be had (a memory limit, say): multiply here, unwatched.",
     "  } catch (const int&) {\n    // No thread to be had (a memory limit, say): multiply here, unwatched."),
    ("counting that cannot fit is not refused", "src/ring_count.cpp",
     "  if (workers == 0 && 2 * pass > room) {", "  if (false) {"),
    ("counting runs all its passes at once whatever the room", "src/ring_count.cpp",
     "  while (workers > 0 && !fits(workers)) --workers;", ""),
    ("64-bit counts are taken when saturated", "src/counting.cpp",
     "  if (std::find(found.begin(), found.end(), kSaturated) != found.end()) return Pace::kGoOn;\n",
     ""),
    ("the README is not installed", "CMakeLists.txt",
     "install(FILES LICENSE README.md NEWS DESTINATION", "install(FILES LICENSE NEWS DESTINATION"),
    ("bash completes --progress without always", "completions/ringwalk.bash",
     'COMPREPLY=($(compgen -W "auto always never" -- "$cur"))',
     'COMPREPLY=($(compgen -W "auto never" -- "$cur"))'),
    ("set-up asks dpkg for GMP", "scripts/install-deps",
     "    gmpxx) have pkg-config && pkg-config --exists gmpxx ;;",
     "    gmpxx) dpkg-query -W libgmp-dev >/dev/null 2>&1 ;;"),
    ("set-up reads the package of the next manager", "scripts/install-deps",
     "    $1 == need { print $column }'", "    $1 == need { print $(column + 1) }'"),
    ("set-up keeps only the last missing need", "scripts/install-deps",
     '  present "$need" || missing+=("$need")', '  present "$need" || missing=("$need")'),
    ("set-up does not look again after installing", "scripts/install-deps",
     '    say "installed $(package "$need" "$manager"), but $need is still not found"\n    exit 1',
     '    :'),
    # Seen by the sanitizers alone.
    ("the kept bytes are counted from the start of each block", "src/kept_lines.cpp",
     "kept.bytes = at + std::string_view", "kept.bytes = std::string_view"),
    ("the right lines' bytes are counted from the start of each block", "src/kept_lines.cpp",
     "line_bytes_ = compared_ + std", "line_bytes_ = std"),
    ("a range held whole to line 2^64 - 1 wraps to line 0", "src/continuing.cpp",
     "range = kept.lines == range_size(range) ? LineRange{2, 1}",
     "range = false ? LineRange{2, 1}"),
    ("a comparison refused its index reads as a mismatch", "src/continuing.cpp",
     "if (result.outcome.pace == Pace::kStop || result.outcome.too_big) return result;",
     "if (result.outcome.pace == Pace::kStop) return result;"),
    ("the listing's status line stays on the first face", "src/report.cpp",
     "    if (line > range.last) return outcome;\n    pacer.set_start(start);",
     "    if (line > range.last) return outcome;\n    pacer.set_start(1);"),
    ("the 64-bit count tells a face done as it begins", "src/face_counts.cpp",
     "    Tally tally{.faces_done = faces_done_};",
     "    Tally tally{.faces_done = std::min(faces_done_ + 1, kFaces)};"),
    ("no status line where standard output is a terminal but -o names a file", "src/main.cpp",
     "return isatty(STDERR_FILENO) && !isatty(out);",
     "return isatty(STDERR_FILENO) && !isatty(STDOUT_FILENO) && out >= 0;"),
    ("an open range is taken for one of 2^64 lines", "src/main.cpp",
     "  if (range.last == LineRange{}.last) return std::nullopt;", ""),
    ("the percent goes past 100", "src/progress.cpp",
     "  done = std::clamp(done, 0.0, 1.0);", "  done = std::max(done, 0.0);"),
    ("a log's lines are cut to 80 columns", "src/progress.cpp",
     "show(status(seconds, tally, log ? std::string::npos : width_of(fd_)));",
     "show(status(seconds, tally, width_of(fd_)));"),
    ("free memory is taken for available memory", "src/memory_room.cpp",
     'if (name == "MemAvailable:") available', 'if (name == "MemFree:") available'),
    ("a cgroup v2 group's use is not subtracted", "src/memory_room.cpp",
     'used = number_in("/sys/fs/cgroup" + path + "/memory.current");', "used = 0;"),
    ("a cgroup v1 group's peak is read for its use", "src/memory_room.cpp",
     '"/memory.usage_in_bytes"', '"/memory.max_usage_in_bytes"'),
    ("a group over its limit has room to spare", "src/memory_room.cpp",
     "room = std::min(room, limit > used ? limit - used : 0);", "room = std::min(room, limit - used);"),
    ("cgroup v1 limits are not read", "src/memory_room.cpp",
     '    } else if (controllers == "memory") {', '    } else if (controllers == "cpu") {'),
    ("the index's blocks are not counted against the room", "src/line_index.cpp",
     "const uint64_t used = fixed + stretch + block_bytes_;", "const uint64_t used = fixed + stretch;"),
    ("the last tile of groups is skipped", "src/group_pass.cpp",
     "for (size_t low = 0; low <= highest; low += tile) {",
     "for (size_t low = 0; low < highest; low += tile) {"),
    ("the last face's walks with fewer flips are not taken away", "src/counting.cpp",
     "  for (size_t face = 0; face < kFaces; ++face) counts[face] -= fewer[face];",
     "  for (size_t face = 0; face + 1 < kFaces; ++face) counts[face] -= fewer[face];"),
    ("a face's 64-bit count is stored as another face's", "src/face_counts.cpp",
     "    totals_[at] = total;", "    totals_[kFaces - 1 - at] = total;"),
    ("a range from a count line is written past its end", "src/report.cpp",
     "        line += known;\n        if (line > range.last) return outcome;",
     "        line += known;"),
    ("a face counted ahead is passed over at its own count line", "src/report.cpp",
     "      if (known != kSaturated && known < range.first - line) {",
     "      if (known != kSaturated && known <= range.first - line) {"),
    ("the runs' two-cube step writes a byte past an odd stretch", "src/flip_runs.cpp",
     "  for (; k + 1 < to; k += 2) {", "  for (; k < to; k += 2) {", "sanitize"),
    ("AVX2 groups load past the end", "src/plain_cubes.cpp",
     "kLoaded = kBytes + 4;", "kLoaded = kBytes;", "sanitize"),
    ("the count-only pass reads a row past the last", "src/line_index.cpp",
     "    return next[std::min(j - next_lo, next_size - 1)];",
     "    return next[std::min(j - next_lo, next_size)];",
     "sanitize"),
    # The runner recipes in the README, the manual and the Slurm script.
    ("the join's check loop left by break, which ends it 0", "README.md",
     "--check ring.txt || exit; done) &&", "--check ring.txt || break; done) &&"),
    ("the join writes report.txt as it goes", "README.md",
     "> report.new && mv report.new report.txt", "> report.txt"),
    ("the manual's join left by break", "ringwalk.1.in",
     "\\-\\-check ring.txt || exit", "\\-\\-check ring.txt || break"),
    ("the todo loop submits every refusal again", "README.md",
     '           *) echo "$why" >&2 ;;  ', '           *) echo $k ;;  '),
    ("the todo loop hides refusals", "README.md",
     '           *) echo "$why" >&2 ;;  ', '           *) ;;  '),
    ("the todo loop leaves out a part whose read failed", "README.md",
     '3:*) echo "$why" >&2; echo $k ;;', '3:*) echo "$why" >&2 ;;'),
    ("the todo loop leaves out parts not begun", "README.md",
     "         [ -e part-$k.txt ] || { echo $k; continue; }  # not begun\n", ""),
    ("the Slurm script's header gives another todo loop", "examples/slurm-array.sh",
     "#            [ -e part-$k.txt ]", "#            [ -f part-$k.txt ]"),
    ("the Slurm script does not requeue an I/O failure", "examples/slurm-array.sh",
     '  scontrol requeue "$SLURM_JOB_ID"\n', ""),
    ("the Slurm script requeues an I/O failure without end", "examples/slurm-array.sh",
     ' && [ "${SLURM_RESTART_COUNT:-0}" -lt 3 ]', ""),
    ("the Slurm script requeues a refusal", "examples/slurm-array.sh",
     '[ "$status" -eq 3 ]', '[ "$status" -ne 0 ]'),
    # Only a real Slurm opens a task's log: the slow test of it is run.
    ("the Slurm script's log opened anew when a task is requeued", "examples/slurm-array.sh",
     "#SBATCH --open-mode=append", "#SBATCH --open-mode=truncate",
     "slow:Runners.RealSlurmRequeuesCancelsAndResubmits"),
]


def run(argv, **kw):
    return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)


def configure(build, sanitize):
    # The generator the Makefile picks: the install test asks that an
    # up-to-date build write nothing, which Make's dependency files do.
    argv = ["cmake", "-S", ".", "-B", build, "-DRINGWALK_BENCH=OFF"]
    if shutil.which("ninja"):
        argv += ["-G", "Ninja"]
    if sanitize:
        argv += ["-DCMAKE_BUILD_TYPE=Debug", "-DRINGWALK_SANITIZE=ON"]
        env = dict(os.environ, CXX="clang++")
    else:
        argv += ["-DCMAKE_BUILD_TYPE=Release"]
        env = None
    run(argv, check=True, env=env)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build-mutate"
    only = sys.argv[2] if len(sys.argv) > 2 else ""
    shard, shards = map(int, (sys.argv[3] if len(sys.argv) > 3 else "1/1").split("/"))
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    os.chdir(root)
    jobs = os.environ.get("JOBS", str(os.cpu_count() or 2))
    configured = set()
    clean_slow = set()  # (build, pattern): slow tests seen passing unmutated
    caught = 0
    tried = 0
    for index, (name, path, text, replacement, *needs) in enumerate(FAULTS):
        if only not in name or index % shards != shard - 1:
            continue
        sanitize = "sanitize" in needs
        # "slow:PATTERN": slow tests that catch the fault, run after the rest.
        slow = [need[len("slow:"):] for need in needs if need.startswith("slow:")]
        where = build + "-sanitize" if sanitize else build
        if where not in configured:
            configure(where, sanitize)
            configured.add(where)
            # A suite that fails unmutated would count every fault caught.
            run(["cmake", "--build", where, "-j", jobs], check=True)
            clean = run(["ctest", "-j", jobs, "--timeout", "120", "-LE", "slow"], cwd=where)
            if clean.returncode != 0:
                print(f"the suite fails in {where} with no fault planted:\n{clean.stdout[-3000:]}")
                sys.exit(1)
        for pattern in slow:
            if (where, pattern) in clean_slow:
                continue
            # As for the rest: a slow test that fails unmutated catches nothing.
            clean = run(["ctest", "-R", pattern], cwd=where)
            if clean.returncode != 0:
                print(f"{pattern} fails in {where} with no fault planted:\n{clean.stdout[-3000:]}")
                sys.exit(1)
            clean_slow.add((where, pattern))
        with open(path) as f:
            original = f.read()
        if original.count(text) != 1:
            print(f"SKIP   {name}: the text is in {path} {original.count(text)} times")
            continue
        tried += 1
        start = time.time()
        try:
            with open(path, "w") as f:
                f.write(original.replace(text, replacement))
            built = run(["cmake", "--build", where, "-j", jobs])
            if built.returncode != 0:
                print(f"BUILD  {name}: does not compile (counts as caught)")
                caught += 1
                continue
            # The tests labelled slow take minutes each; a fault they alone
            # catch is caught by a full `make test`.
            # Caught at the first failure: no need to wait for the rest.
            # Their temporary files go to a folder of this run's, removed
            # after it: a fault that writes without end into a test that is
            # then killed would otherwise leave gigabytes behind.
            scratch = tempfile.mkdtemp(prefix="ringwalk-mutate-")
            try:
                tests = run(["ctest", "-j", jobs, "--timeout", "120", "-LE", "slow",
                             "--stop-on-failure"], cwd=where, env=dict(os.environ, TMPDIR=scratch))
                if tests.returncode == 0 and slow:
                    tests = run(["ctest", "-R", "|".join(slow), "--stop-on-failure"], cwd=where,
                                env=dict(os.environ, TMPDIR=scratch))
            finally:
                shutil.rmtree(scratch, ignore_errors=True)
        finally:
            with open(path, "w") as f:
                f.write(original)
        failed = [line.split(" - ")[1].split(" (")[0] for line in tests.stdout.splitlines()
                  if line.strip().startswith(tuple("0123456789")) and " - " in line
                  and "(Skipped)" not in line]
        seconds = time.time() - start
        if tests.returncode != 0:
            caught += 1
            print(f"CAUGHT {name} ({seconds:.0f} s): {', '.join(failed[:4])}")
        else:
            print(f"MISSED {name} ({seconds:.0f} s)")
        sys.stdout.flush()
    for where in configured:
        run(["cmake", "--build", where, "-j", jobs])
    print(f"{caught} of {tried} faults caught")


if __name__ == "__main__":
    main()
