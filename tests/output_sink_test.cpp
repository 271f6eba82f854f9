#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "output_sink.h"
#include "test_util.h"

namespace ringwalk {
namespace {

std::string available(int fd) { return testing::read_for(fd, std::chrono::milliseconds(0)); }

struct Pipe {
  int read_end = -1, write_end = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    read_end = fds[0];
    write_end = fds[1];
  }
  ~Pipe() {
    close(read_end);
    close(write_end);
  }
};

TEST(OutputSink, EachLineDeliveryWritesAtOnce) {
  Pipe p;
  OutputSink out(p.write_end, Delivery::kEachLine);
  out.write_line("A1\n");
  EXPECT_EQ(available(p.read_end), "A1\n");
  out.write_number(42);
  EXPECT_EQ(available(p.read_end), "42\n");
}

// Blocks are held back, but no finished line waits longer than the 0.1 s
// the README promises, once the pacer asks.
TEST(OutputSink, BlockDeliveryHoldsLinesOnlyForAWhile) {
  Pipe p;
  OutputSink out(p.write_end, Delivery::kBlocks);
  auto start = OutputSink::Clock::now();
  out.write_line("A16\n");
  out.write_line("A161\n");
  EXPECT_TRUE(out.flush_if_held(start));
  EXPECT_EQ(available(p.read_end), "");
  EXPECT_TRUE(out.flush_if_held(start + std::chrono::milliseconds(100)));
  EXPECT_EQ(available(p.read_end), "A16\nA161\n");
  out.write_number(2);
  EXPECT_TRUE(out.finish());
  EXPECT_EQ(available(p.read_end), "2\n");
}

TEST(OutputSink, FullBufferIsWrittenAndLongLinesStayWhole) {
  Pipe p;
  OutputSink out(p.write_end, Delivery::kBlocks, 8);
  out.write_line("A1234\n");
  out.write_line("A12\n");  // does not fit beside the first: the first goes out
  EXPECT_EQ(available(p.read_end), "A1234\n");
  std::string long_line = "A" + std::string(100, '6') + "\n";
  out.write_line(long_line);
  EXPECT_EQ(available(p.read_end), "A12\n");
  EXPECT_TRUE(out.finish());
  EXPECT_EQ(available(p.read_end), long_line);
  EXPECT_EQ(out.lines(), 3u);
  EXPECT_EQ(out.bytes(), 6u + 4u + long_line.size());
}

TEST(OutputSink, NumbersInDecimal) {
  std::string captured;
  OutputSink out(&captured);
  out.write_number(0);
  out.write_number(18446744073709551615u);
  out.finish();
  EXPECT_EQ(captured, "0\n18446744073709551615\n");
}

TEST(OutputSink, AFailedWriteIsReported) {
  int fd = open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  OutputSink out(fd, Delivery::kBlocks);
  out.write_line("A1\n");
  EXPECT_FALSE(out.finish());
  EXPECT_EQ(out.error(), ENOSPC);
  EXPECT_FALSE(out.flush_if_held(OutputSink::Clock::now() + std::chrono::seconds(1)));
  close(fd);
}

// A write that a signal interrupts before it has written anything is tried
// again: here into a pipe that is exactly full when the write begins.
TEST(OutputSink, AnInterruptedWriteIsRetried) {
  Pipe p;
  OutputSink out(p.write_end, Delivery::kBlocks);
  const int capacity = fcntl(p.write_end, F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  const std::string page(4096, 'x');
  for (int done = 0; done < capacity; done += 4096) {
    ASSERT_EQ(write(p.write_end, page.data(), page.size()), 4096);
  }
  // A handler that only counts, installed without SA_RESTART, so that the
  // blocked write returns EINTR.
  static std::atomic<int> handled;
  handled = 0;
  struct sigaction action {};
  action.sa_handler = [](int) { ++handled; };
  sigemptyset(&action.sa_mask);
  struct sigaction old {};
  sigaction(SIGUSR1, &action, &old);
  const std::string lines = "A16\nA161\n";
  bool finished = false;
  std::atomic<pid_t> writer_id = 0;
  std::thread writer([&] {
    writer_id = gettid();
    out.append(lines);
    finished = out.finish();
  });
  // The writer is blocked in its write, then interrupted in it.
  EXPECT_TRUE(testing::eventually([&] {
    const auto call = writer_id ? testing::asleep_in(writer_id) : std::nullopt;
    return call && call->number == SYS_write;
  }));
  pthread_kill(writer.native_handle(), SIGUSR1);
  EXPECT_TRUE(testing::eventually([] { return handled > 0; }));
  std::string got;
  while (got.size() < static_cast<size_t>(capacity) + lines.size()) {
    std::string more = testing::read_for(p.read_end, std::chrono::milliseconds(1000));
    if (more.empty()) break;
    got += more;
  }
  writer.join();
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_TRUE(finished) << "error " << out.error();
  EXPECT_EQ(got.substr(static_cast<size_t>(capacity)), lines);
}

TEST(OutputSink, TerminalsGetEachLine) {
  testing::Pty pty;
  ASSERT_GE(pty.slave, 0);
  EXPECT_EQ(delivery_for(pty.slave), Delivery::kEachLine);
  Pipe p;
  EXPECT_EQ(delivery_for(p.write_end), Delivery::kBlocks);
}

}  // namespace
}  // namespace ringwalk
