// Files past 4 GiB: sizes, positions and case counts are 64-bit throughout.
// A sparse source stands in for the gigabytes, and the session is stopped
// after a few cases, so nothing large is written.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/terminal/scripted_keys.h"
#include "session/transfer_session.h"
#include "support/scripted_console.h"
#include "support/system_files.h"
#include "support/temp_dir.h"

namespace tramo::test {
namespace {

namespace fs = std::filesystem;

TEST(LargeFiles, SourcePastFourGibibytesIsTranslatedNotTakenForEmpty) {
  for (std::int64_t dataBytes : {(std::int64_t{1} << 31) + 16, (std::int64_t{1} << 32) + 16}) {
    TempDir dir;
    FileDescription described;
    described.names = {"X"};
    described.precision = 2;
    Bytes header = macBytes(described);
    writeFile(dir / "BIG.VTB", header);
    // Cases of zeros that take no room: a hole up to the full length.
    const std::int64_t size = static_cast<std::int64_t>(header.size()) + dataBytes;
    ASSERT_EQ(::truncate((dir / "BIG.VTB").c_str(), size), 0);

    ScriptedConsole screen;
    const long whenAsked = 1L << 40;
    // No prompting, drive C, the default directory, the one file; then the
    // validity table's key. "y" arrives after the third case and "s" with it.
    for (char c : std::string("NC\rBIG.VTB\r ")) screen.add(key(c == '\r' ? keyEnter : c, whenAsked));
    screen.add(key('y', 3));
    screen.add(key('s', 0));
    screen.add(key(' ', whenAsked));  // the summary
    Dos dos = makeDos(dir.str());
    runTransferSession(screen.console, dos, FileVariant::mac, FileVariant::pc);
    EXPECT_TRUE(screen.input.exhausted());

    // The header and exactly three PC records of one double (8 + 2 bytes),
    // no trailer: the whole length was seen, not its low 32 bits.
    Bytes written = readFile(dir / "XFERFILE" / "BIG.VTB");
    Bytes expected = pcHeaderBytes(described);
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), {8, 0, 0, 0, 0, 0, 0, 0, 0, 8});
    EXPECT_EQ(written, expected) << dataBytes;
    // The third case is shown, with the percent of bytes before it: 0.
    EXPECT_EQ(screen.line(12).substr(22, 30), "Case Number:                 3") << screen.dump();
    EXPECT_EQ(screen.line(13).substr(22, 33), "Percent complete:            0  %") << screen.dump();
    EXPECT_EQ(fs::file_size(dir / "BIG.VTB"), static_cast<std::uintmax_t>(size));
  }
}

}  // namespace
}  // namespace tramo::test
