/*
 * Times one transfer session over a directory of small Macintosh-form files against publishing the
 * same results with no translation. The session must run first: the files it leaves on disk in the
 * first round are read back into memory and become the bytes that the floor writes in each round.
 * Both sides run through measureOnce in a child process, so only the Measurement and the files on
 * disk come back here.
 */
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "bench_session.h"
#include "publish_floor.h"

namespace fs = std::filesystem;

namespace tramo::bench {

// One session over `count` small Mac-form files into an empty destination
// directory, in rounds interleaved with the floor of the same outputs
// published with the same guarantee (publish_floor.h), so that a change in
// the machine's load falls on both alike.
bool runManyFiles(const fs::path& dir, int count) {
  // Ten 8-byte doubles in each of 200 cases make 10 * 8 * 200 = 16,000 bytes of values per file,
  // ahead of which comes the header.
  const Workload w{"many", 10, 0, 2, 200};
  fs::path root = dir / w.name;
  fs::remove_all(root);
  fs::create_directories(root / "MANY");
  std::printf("%s: %d files of %d numeric (double) variables and %" PRId64 " cases each\n", w.name.c_str(), count,
              w.numeric, w.cases);
  std::int64_t bytes = 0;
  std::vector<FloorOutput> outputs;
  for (int i = 0; i < count; ++i) {
    char name[16];
    // Index 7 gives F0007.VTB. The width is a minimum, so 10000 gives F10000.VTB, still within the
    // buffer.
    std::snprintf(name, sizeof name, "F%04d.VTB", i);
    if (!writeMacSource(root / "MANY" / name, w)) {
      std::printf("  cannot write the sources\n");
      return false;
    }
    bytes += static_cast<std::int64_t>(fs::file_size(root / "MANY" / name));
    outputs.push_back({root / "MANY" / name, name, {}});
  }
  std::vector<double> sessions, floors;
  Measurement session{0, 0, true};
  bool floorOk = true;
  std::size_t written = 0;
  for (int r = 0; r < repeats; ++r) {
    // Outputs of the round before would otherwise be counted in `written` below.
    fs::remove_all(root / "XFERFILE");
    const Measurement once =
        measureOnce([&] { return fullSession(root, "\\MANY", "\\XFERFILE", "*", FileVariant::mac); });
    sessions.push_back(once.seconds);
    // The peak is the highest of all rounds, unlike the time, which is a median.
    session.peakKib = std::max(session.peakKib, once.peakKib);
    session.ok = session.ok && once.ok;
    written = 0;
    for (const auto& entry : fs::directory_iterator(root / "XFERFILE")) written += entry.is_regular_file() ? 1 : 0;
    // The floor writes the session's own outputs, byte for byte.
    if (r == 0)
      for (FloorOutput& output : outputs) {
        std::ifstream in(root / "XFERFILE" / output.name, std::ios::binary);
        output.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
    // The floor links each output to its name, and linkat refuses a name that exists, so each
    // round needs an empty directory.
    fs::remove_all(root / "FLOOR");
    fs::create_directories(root / "FLOOR");
    const Measurement floor = measureOnce([&] { return publishLikeASession(root / "FLOOR", outputs); });
    floors.push_back(floor.seconds);
    floorOk = floorOk && floor.ok;
  }
  std::sort(sessions.begin(), sessions.end());
  std::sort(floors.begin(), floors.end());
  // Five rounds give index 2, the middle one; four also give index 2, the slower of the middle
  // two. `repeats` must be at least 1.
  session.seconds = sessions[sessions.size() / 2];
  const double floorSeconds = floors[floors.size() / 2];
  std::printf("  %-26s %8.3f s %9.1f files/s %8ld KiB peak%s\n", "Mac -> PC session", session.seconds,
              count / session.seconds, session.peakKib, session.ok ? "" : "  FAILED");
  std::printf("  %-26s %8.3f s %9.1f files/s  (each synced, named, its directory synced)%s\n", "floor, same guarantee",
              floorSeconds, count / floorSeconds, floorOk ? "" : "  FAILED");
  std::printf("  session / floor            %8.2fx  (medians of %d interleaved rounds)\n",
              session.seconds / floorSeconds, repeats);
  std::printf("  %zu of %d outputs written, %.1f MB in all\n\n", written, count, static_cast<double>(bytes) / 1e6);
  fs::remove_all(root);
  return session.ok && floorOk && written == static_cast<std::size_t>(count);
}

}  // namespace tramo::bench
