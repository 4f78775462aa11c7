#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/host/signals.h"
#include "platform/publication/publication.h"
#include "vtbtool/stop.h"
#include "vtbtool/vtbtool.h"

namespace {

// Memory set aside at the start and given back when an allocation fails,
// so that the exception that reports it has room even where nothing else
// is left (the runtime's own reserve for exceptions is then missing too).
constexpr std::size_t reserveSize = 64 * 1024;
void* reserve = nullptr;

void releaseReserve() {
  std::free(reserve);
  reserve = nullptr;
  throw std::bad_alloc();
}

// Needs no memory of its own.
void reportOutOfMemory() {
  std::fputs("vtbtool: ", stderr);
  std::fputs(std::strerror(ENOMEM), stderr);
  std::fputs("\n", stderr);
}

}  // namespace

int main(int argc, char** argv) {
  tramo::installStopHandlers();
  // Every other signal that ends vtbtool removes its named temporary files.
  tramo::installTemporaryRemoval();
  if ((reserve = std::malloc(reserveSize)) == nullptr) {
    reportOutOfMemory();
    return tramo::exitSomeFileFailed;
  }
  std::set_new_handler(releaseReserve);
  int status = tramo::exitSomeFileFailed;
  try {
    std::vector<std::string> args(argv + 1, argv + argc);
    status = tramo::runVtbtool(args, stdout, stderr);
  } catch (const std::bad_alloc&) {
    // Unwound: every file opened on the way is closed and every temporary
    // file removed.
    reportOutOfMemory();
  }
  // Ended by the signal itself once the cleanup is done, as tramo is.
  if (int signal = tramo::stopSignal()) tramo::endBySignal(signal);
  // The last bytes were flushed and checked; the close can still fail.
  if (std::fclose(stdout) != 0 && status == tramo::exitSuccess) {
    std::fprintf(stderr, "vtbtool: standard output: %s\n", std::strerror(errno));
    status = tramo::exitSomeFileFailed;
  }
  return status;
}
