// The formatting floor of an export: the doubles of a Macintosh-form file
// of double-precision numeric variables formatted as CSV with
// std::to_chars (shortest round trip), the missing-value marker as an
// empty field, into a buffer that is reused, on one thread or several.
// Nothing of the program's own code is used: it reads the file's header
// itself, so that it is a floor to hold the export against.
//
//   format_floor FILE [--threads N] [--out FILE]
// --out writes the text into FILE (after the header row vtbtool writes,
// V1,...), so that it can be compared byte for byte with vtbtool's table.
// Prints the seconds and the bytes formatted.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

void usage(std::FILE* to) { std::fprintf(to, "usage: format_floor FILE [--threads N] [--out FILE]\n"); }

std::uint32_t bigEndian32(const std::uint8_t* at) {
  std::uint32_t word;
  std::memcpy(&word, at, 4);
  return std::byteswap(word);
}

// Formats cases [first, end) into `out`; returns the bytes of text. With a
// descriptor, writes the text there block by block; otherwise reuses the buffer.
std::size_t formatCases(const std::uint8_t* cases, int variables, std::int64_t first, std::int64_t end,
                        std::vector<char>& out, int fd) {
  constexpr std::uint64_t marker = 0xC76812F9CF7920E1ull;
  const std::size_t record = 8 * static_cast<std::size_t>(variables);
  std::size_t used = 0, total = 0;
  for (std::int64_t c = first; c < end; ++c) {
    if (out.size() - used < record * 4 + 16) {
      if (fd >= 0 && ::write(fd, out.data(), used) != static_cast<ssize_t>(used)) std::exit(1);
      total += used;
      used = 0;
    }
    char* at = out.data() + used;
    const std::uint8_t* values = cases + static_cast<std::size_t>(c) * record;
    for (int v = 0; v < variables; ++v) {
      if (v) *at++ = ',';
      std::uint64_t word;
      std::memcpy(&word, values + 8 * v, 8);
      word = std::byteswap(word);
      if (word == marker) continue;
      at = std::to_chars(at, at + 32, std::bit_cast<double>(word)).ptr;
    }
    *at++ = '\r';
    *at++ = '\n';
    used = static_cast<std::size_t>(at - out.data());
  }
  if (fd >= 0 && ::write(fd, out.data(), used) != static_cast<ssize_t>(used)) std::exit(1);
  return total + used;
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = nullptr;
  const char* outPath = nullptr;
  int threads = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--help" || word == "-h") {
      usage(stdout);
      return 0;
    }
    if (word == "--threads" && i + 1 < argc) {
      threads = std::max(1, std::atoi(argv[++i]));
    } else if (word == "--out" && i + 1 < argc) {
      outPath = argv[++i];
    } else if (!path && !word.starts_with("-")) {
      path = argv[i];
    } else {
      usage(stderr);
      return 2;
    }
  }
  if (!path) {
    usage(stderr);
    return 2;
  }
  const int fd = ::open(path, O_RDONLY);
  struct stat info;
  if (fd < 0 || ::fstat(fd, &info) != 0) {
    std::perror(path);
    return 1;
  }
  const auto size = static_cast<std::size_t>(info.st_size);
  auto* bytes = static_cast<const std::uint8_t*>(::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0));
  if (bytes == MAP_FAILED) return 1;
  // The Mac header: three words, 72-byte comment records up to the one
  // that begins with "$", three words (variables, type, precision), then
  // a 12-byte name per variable.
  std::size_t at = 12;
  while (at + 72 <= size && bytes[at] != '$') at += 72;
  at += 72;
  const int variables = static_cast<int>(bigEndian32(bytes + at));
  const int precision = static_cast<int>(bigEndian32(bytes + at + 8));
  at += 12 + 12 * static_cast<std::size_t>(variables);
  if (precision != 2 || variables <= 0) {
    std::fprintf(stderr, "%s: not a file of double-precision numeric variables\n", path);
    return 1;
  }
  for (int v = 0; v < variables; ++v)
    if (bytes[at - 12 * static_cast<std::size_t>(variables - v) + 8] == '$') {
      std::fprintf(stderr, "%s: has a character variable\n", path);
      return 1;
    }
  const std::int64_t cases = static_cast<std::int64_t>((size - at) / (8 * static_cast<std::size_t>(variables)));
  const std::uint8_t* data = bytes + at;
  // In memory before the clock starts, as vtbtool finds it in the page cache.
  volatile std::uint8_t sum = 0;
  for (std::size_t i = 0; i < size; i += 4096) sum = sum + bytes[i];

  int out = -1;
  if (outPath) {
    out = ::open(outPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string header;
    for (int v = 0; v < variables; ++v) header += (v ? ",V" : "V") + std::to_string(v + 1);
    header += "\r\n";
    if (out < 0 || ::write(out, header.data(), header.size()) != static_cast<ssize_t>(header.size())) return 1;
    threads = 1;
  }
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::size_t> produced(static_cast<std::size_t>(threads));
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t)
    running.emplace_back([&, t] {
      std::vector<char> buffer(1 << 20);
      produced[static_cast<std::size_t>(t)] =
          formatCases(data, variables, cases * t / threads, cases * (t + 1) / threads, buffer, out);
    });
  for (auto& thread : running) thread.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::size_t total = 0;
  for (std::size_t n : produced) total += n;
  std::printf("%.3f s  %zu bytes  %d thread(s)\n", seconds, total, threads);
  return 0;
}
