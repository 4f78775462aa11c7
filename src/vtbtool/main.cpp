#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/signals.h"
#include "vtbtool/stop.h"
#include "vtbtool/vtbtool.h"

int main(int argc, char** argv) {
  tramo::installStopHandlers();
  std::vector<std::string> args(argv + 1, argv + argc);
  int status = tramo::runVtbtool(args, stdout, stderr);
  // Ended by the signal itself once the cleanup is done, as tramo is.
  if (int signal = tramo::stopSignal()) tramo::endBySignal(signal);
  // The last bytes were flushed and checked; the close can still fail.
  if (std::fclose(stdout) != 0 && status == tramo::exitSuccess) {
    std::fprintf(stderr, "vtbtool: standard output: %s\n", std::strerror(errno));
    status = tramo::exitSomeFileFailed;
  }
  return status;
}
