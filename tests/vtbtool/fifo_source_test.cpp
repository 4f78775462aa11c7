// A FIFO as a source: read whole however its writer comes and goes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/system_files.h"
#include "support/temp_dir.h"
#include "tool_run.h"

namespace tramo::test {
namespace {

// The writer comes at vtbtool's open, writes everything and is gone while
// vtbtool is held (stopped) before its first read: a reader that opened the
// FIFO a second time then would wait for ever for a writer, and the data
// would be lost with the first descriptor. (Where the stop lands after such
// a second open the old fault goes unseen; the table of salvage's inputs
// met it under load. The reader held here has no second open to land in.)
TEST(VtbtoolSources, AFifoWhoseWriterIsGoneBeforeTheFirstReadIsReadWhole) {
  TempDir dir;
  const std::filesystem::path fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const Bytes source = macBytes(sampleFile());
  ASSERT_LT(source.size(), 65536u);  // fits the pipe: the writer never waits for the reader
  const std::string out = (dir / "out").string();
  const pid_t tool = ::fork();
  ASSERT_GE(tool, 0);
  if (tool == 0) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) ::_exit(125);
    ::execl(VTBTOOL_PATH, "vtbtool", "convert", "-q", "-o", "-", fifo.c_str(), static_cast<char*>(nullptr));
    ::_exit(126);
  }
  const int writer = ::open(fifo.c_str(), O_WRONLY);  // returns once vtbtool has opened it
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::kill(tool, SIGSTOP), 0);
  ASSERT_EQ(::write(writer, source.data(), source.size()), static_cast<ssize_t>(source.size()));
  ::close(writer);
  ASSERT_EQ(::kill(tool, SIGCONT), 0);
  // A guard against a hang, not a synchronisation: the run ends at once.
  int raw = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (::waitpid(tool, &raw, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(tool, SIGKILL);
      waitFor(tool);
      FAIL() << "vtbtool still waits for a writer that has come and gone";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 0);
  EXPECT_EQ(readFile(dir / "out"), pcBytes(sampleFile()));
}

}  // namespace
}  // namespace tramo::test
