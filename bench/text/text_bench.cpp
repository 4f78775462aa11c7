// What decoding a character value costs: an iconv descriptor opened per
// value, one descriptor for every value, and the table a single-byte
// decoder fills from iconv when it opens. Run by hand:
//   ./build/default/tramo_text_bench [VALUES]
#include <iconv.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "format/text.h"

namespace {

using Clock = std::chrono::steady_clock;

double nanosecondsPer(Clock::time_point start, long values) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / static_cast<double>(values);
}

// One value through one descriptor, as a decoder without a table would.
void throughIconv(iconv_t descriptor, const std::uint8_t* bytes, std::string& out) {
  char buffer[64];
  char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes));
  std::size_t inLeft = 12, outLeft = sizeof buffer;
  char* to = buffer;
  iconv(descriptor, &in, &inLeft, &to, &outLeft);
  out.assign(buffer, static_cast<std::size_t>(to - buffer));
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage = "usage: tramo_text_bench [VALUES]   (VALUES: a count from 20 on, 2000000 by default)\n";
  if (argc > 2 || (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h"))) {
    std::fputs(usage, argc > 2 ? stderr : stdout);
    return argc > 2 ? 2 : 0;
  }
  const long values = argc > 1 ? std::atol(argv[1]) : 2'000'000;
  // Fewer than 20 values would time nothing of the per-value opening.
  if (values < 20) {
    std::fputs(usage, stderr);
    return 2;
  }
  std::vector<std::uint8_t> data(static_cast<std::size_t>(values) * 12);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(0x41 + (i * 7919) % 180);
  std::string out;
  std::size_t total = 0;

  auto start = Clock::now();
  const long fewer = values / 20;  // opening per value is slow; fewer values do
  for (long v = 0; v < fewer; ++v) {
    iconv_t descriptor = iconv_open("UTF-8", "MACINTOSH");
    throughIconv(descriptor, data.data() + 12 * v, out);
    iconv_close(descriptor);
    total += out.size();
  }
  const double perOpen = nanosecondsPer(start, fewer);

  iconv_t descriptor = iconv_open("UTF-8", "MACINTOSH");
  start = Clock::now();
  for (long v = 0; v < values; ++v) {
    throughIconv(descriptor, data.data() + 12 * v, out);
    total += out.size();
  }
  const double perCall = nanosecondsPer(start, values);
  iconv_close(descriptor);

  tramo::TextDecoder table, utf8;
  if (!tramo::openDecoder(table, "macroman").empty() || !tramo::openDecoder(utf8, "utf-8").empty()) return 1;
  start = Clock::now();
  for (long v = 0; v < values; ++v) {
    out.clear();
    tramo::decodeText(table, data.data() + 12 * v, 12, out);
    total += out.size();
  }
  const double perTable = nanosecondsPer(start, values);
  start = Clock::now();
  for (long v = 0; v < values; ++v) {
    out.clear();
    tramo::decodeText(utf8, data.data() + 12 * v, 12, out);
    total += out.size();
  }
  const double perUtf8 = nanosecondsPer(start, values);

  std::printf("12-byte values, Mac OS Roman to UTF-8 (%zu bytes out)\n", total);
  std::printf("  iconv_open per value:      %8.1f ns/value\n", perOpen);
  std::printf("  one descriptor, iconv():   %8.1f ns/value\n", perCall);
  std::printf("  decoder (iconv's table):   %8.1f ns/value\n", perTable);
  std::printf("  decoder, utf-8 via iconv:  %8.1f ns/value\n", perUtf8);
  return 0;
}
