// Directory sizes: what a large directory costs the DOS view of it.
//
// For each size N, drive C is a directory of N long host names that match
// nothing, plus a few long-named system files. Measured, each in a child
// process of its own: `ls -l` of the directory, a listing of every name
// (menu 3's work), the validity pass over the system files (the search and
// the check of each), and whole transfer sessions into C:\XFERFILE (which
// holds N long names too) of few and of more files, whose difference gives
// the cost of one more file.
//
//   names_bench [--sizes 10,10000,50000] [--files 2,6] [--dir DIR] [--timeout SECONDS] [--sessions 0]
//
// --sessions 0 leaves the sessions out (for builds in which they take hours).

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "format/system_file.h"
#include "platform/dos/dos.h"
#include "platform/terminal/console.h"
#include "platform/terminal/scripted_keys.h"
#include "session/selection.h"
#include "session/transfer_session.h"

namespace fs = std::filesystem;
using namespace tramo;

namespace {

int timeoutSeconds = 600;

// Seconds `work` takes in a child process; negative when it failed or ran
// past the time limit.
double measure(const std::function<bool()>& work) {
  std::fflush(stdout);
  auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) {
    alarm(static_cast<unsigned>(timeoutSeconds));
    _exit(work() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -seconds;
}

void touch(const fs::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  if (fd >= 0) ::close(fd);
}

void putBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// A small Macintosh-form file: two numeric variables, ten cases.
void writeSmallSource(const fs::path& path) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t v : {20u, 1u, 1u}) putBigEndian32(out, v);
  std::string comment = "$ written by the directory benchmark";
  comment.resize(72, ' ');
  out.insert(out.end(), comment.begin(), comment.end());
  for (std::uint32_t v : {2u, 1u, 1u}) putBigEndian32(out, v);
  for (const char* name : {"AGE         ", "INCOME      "}) out.insert(out.end(), name, name + 12);
  for (int c = 0; c < 10; ++c) out.insert(out.end(), 8, static_cast<std::uint8_t>(c));
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return;
  std::fwrite(out.data(), 1, out.size(), file);
  std::fclose(file);
}

std::string sourceName(int i) { return "wave " + std::to_string(i) + " of the survey.vtb"; }

// The directory for size N: N long names in it and in XFERFILE, and
// `files` system files in it.
void prepare(const fs::path& root, int size, int files) {
  fs::remove_all(root);
  fs::create_directories(root / "XFERFILE");
  for (int i = 0; i < size; ++i) {
    std::string name = "recorded survey answers " + std::to_string(i) + ".dat";
    touch(root / name);
    touch(root / "XFERFILE" / name);
  }
  for (int i = 0; i < files; ++i) writeSmallSource(root / sourceName(i));
}

void setSources(const fs::path& root, int files) {
  for (const auto& entry : fs::directory_iterator(root))
    if (entry.path().extension() == ".vtb") fs::remove(entry.path());
  for (const auto& entry : fs::directory_iterator(root / "XFERFILE"))
    if (entry.path().extension() == ".vtb") fs::remove(entry.path());
  for (int i = 0; i < files; ++i) writeSmallSource(root / sourceName(i));
}

bool listing(const fs::path& root) {
  Dos dos = makeDos(root.string());
  SearchRecord record;
  long names = 0;
  for (int status = findFirst(dos, "*.*", attributeArchive, record); status == 0; status = findNext(dos, record))
    ++names;
  return names > 0;
}

bool validityPass(const fs::path& root, int files) {
  Dos dos = makeDos(root.string());
  MatchList candidates;
  if (collectMatchingNames(dos, "*.VTB", candidates) != 0) return false;
  int valid = 0;
  for (const auto& name : candidates.names) valid += isValidFile(dos, FileVariant::mac, name) ? 1 : 0;
  return valid == files;
}

bool session(const fs::path& root, int files) {
  Dos dos = makeDos(root.string());
  Console console;
  ScriptedKeys input;
  console.backend = &input;
  for (char c : std::string("NC\r\r  ")) input.script.push_back({c, 1L << 62});
  runTransferSession(console, dos, FileVariant::mac, FileVariant::pc);
  int written = 0;
  for (const auto& entry : fs::directory_iterator(root / "XFERFILE"))
    if (entry.path().extension() == ".vtb" || entry.path().extension() == ".VTB") ++written;
  return input.exhausted() && written == files;
}

std::vector<int> numbers(const char* text) {
  std::vector<int> out;
  for (const char* p = text; *p;) {
    out.push_back(std::atoi(p));
    while (*p && *p != ',') ++p;
    if (*p == ',') ++p;
  }
  return out;
}

void show(const char* what, double seconds) {
  if (seconds < 0)
    std::printf("  %-34s failed or over the limit (%.1f s)\n", what, -seconds);
  else
    std::printf("  %-34s %10.4f s\n", what, seconds);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes = {10, 10'000, 50'000};
  std::vector<int> files = {2, 6};
  fs::path base = fs::temp_directory_path();
  bool withSessions = true;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--sizes")
      sizes = numbers(argv[i + 1]);
    else if (option == "--files")
      files = numbers(argv[i + 1]);
    else if (option == "--dir")
      base = argv[i + 1];
    else if (option == "--timeout")
      timeoutSeconds = std::atoi(argv[i + 1]);
    else if (option == "--sessions")
      withSessions = std::atoi(argv[i + 1]) != 0;
  }
  if (files.size() != 2 || files[1] <= files[0]) {
    std::fprintf(stderr, "--files wants two counts, the second larger\n");
    return 2;
  }
  fs::path root = base / ("names_bench." + std::to_string(getpid()));
  for (int size : sizes) {
    std::printf("%d long names\n", size);
    prepare(root, size, files[0]);
    show("ls -l", measure([&] { return std::system(("ls -l '" + root.string() + "' >/dev/null").c_str()) == 0; }));
    show("listing (menu 3, *.*)", measure([&] { return listing(root); }));
    show("validity pass", measure([&] { return validityPass(root, files[0]); }));
    if (!withSessions) continue;
    // Sessions are short next to the noise of a busy machine: the best of three.
    auto best = [&](int count) {
      double result = measure([&] { return session(root, count); });
      for (int i = 0; i < 2 && result >= 0; ++i) {
        setSources(root, count);
        double again = measure([&] { return session(root, count); });
        result = again < 0 ? again : std::min(result, again);
      }
      return result;
    };
    double few = best(files[0]);
    show(("session of " + std::to_string(files[0]) + " files").c_str(), few);
    setSources(root, files[1]);
    double more = best(files[1]);
    show(("session of " + std::to_string(files[1]) + " files").c_str(), more);
    if (few >= 0 && more >= 0)
      std::printf("  %-34s %10.4f s\n", "each file more", (more - few) / (files[1] - files[0]));
  }
  fs::remove_all(root);
  return 0;
}
