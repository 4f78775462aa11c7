// The wrappers: MacBinary and AppleSingle/AppleDouble built here from their
// published layouts, BinHex 4.0 made by macutils' binhex; each unwrapped to
// the original's bytes. Then header repairs and transfer damage.

#include "salvage/wrappers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "salvage_fixture.h"
#include "support/temp_dir.h"

namespace tramo::test {
namespace {

// Writes v high byte first over four bytes that out must already have; nothing here grows it.
// put32(out, 0, 0x00051607) stores 00 05 16 07.
void put32(Bytes& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// MacBinary: version 1, 2 (with the CRC) or 3 (and "mBIN").
Bytes macBinary(const Bytes& data, int version, const std::string& name) {
  // Bytes not set below stay zero. In version 1 that includes 102 to 105 and 122 to 125, so
  // nothing marks the header as a later version.
  Bytes out(128, 0);
  // The name is a length byte and then its characters from byte 2. It can take 63 bytes before it
  // runs into the type code at 65.
  out[1] = static_cast<std::uint8_t>(name.size());
  std::copy(name.begin(), name.end(), out.begin() + 2);
  std::copy_n("VTBFVTAB", 8, out.begin() + 65);
  put32(out, 83, static_cast<std::uint32_t>(data.size()));
  put32(out, 91, 3000000000u);  // 1999-01-23
  put32(out, 95, 3000000060u);
  if (version >= 2) {
    if (version == 3) std::copy_n("mBIN", 4, out.begin() + 102);
    out[122] = static_cast<std::uint8_t>(version == 3 ? 130 : 129);
    out[123] = 129;
    // The CRC covers bytes 0 to 123, so it has to be taken after every other header field is set,
    // "mBIN" and the two version bytes included.
    const std::uint16_t crc = crc16(out.data(), 124);
    out[124] = static_cast<std::uint8_t>(crc >> 8);
    out[125] = static_cast<std::uint8_t>(crc);
  }
  out.insert(out.end(), data.begin(), data.end());
  // Pads with zeros to whole blocks of 128 bytes. 400 bytes of data and the header make 528, and
  // (528 + 127) / 128 * 128 gives 640; the length at 83 still says 400.
  out.resize((out.size() + 127) / 128 * 128, 0);
  return out;
}

// AppleSingle (or AppleDouble) version 2: real name, dates, data fork.
Bytes appleSingle(const Bytes& data, bool isDouble, const std::string& name) {
  const std::uint32_t entries = isDouble ? 2 : 3;
  // The whole table is reserved before any content is appended, so offsets taken from out.size()
  // are final. Three entries need 26 + 36 = 62 bytes, two need 50.
  Bytes out(26 + 12 * entries, 0);
  put32(out, 0, isDouble ? 0x00051607 : 0x00051600);
  put32(out, 4, 0x00020000);
  out[25] = static_cast<std::uint8_t>(entries);
  // Fills slot i of the table and appends its content. The offset is the size of out before the
  // insert, so the table must be written first. With three entries and the name SURVEY, the name
  // lies at 62, the dates at 68 and the data at 84.
  auto entry = [&](int i, std::uint32_t id, const Bytes& content) {
    put32(out, 26 + 12 * static_cast<std::size_t>(i), id);
    put32(out, 30 + 12 * static_cast<std::size_t>(i), static_cast<std::uint32_t>(out.size()));
    put32(out, 34 + 12 * static_cast<std::size_t>(i), static_cast<std::uint32_t>(content.size()));
    out.insert(out.end(), content.begin(), content.end());
  };
  entry(0, 3, Bytes(name.begin(), name.end()));
  // Created at 100 and modified at 200, in seconds counted from 2000, unlike the MacBinary dates
  // above.
  Bytes dates(16, 0);
  put32(dates, 0, 100);
  put32(dates, 4, 200);
  entry(1, 8, dates);
  if (!isDouble) entry(2, 1, data);
  return out;
}

// Returns the data fork a wrapper describes. A decoded wrapper holds the bytes itself; otherwise
// the offset and length point into input, which must be the same bytes readWrapper was given.
Bytes forkOf(const Wrapper& w, const Bytes& input) {
  if (w.isDecoded) return w.decoded;
  return Bytes(input.begin() + w.forkOffset, input.begin() + w.forkOffset + w.forkLength);
}

// Each wrapped file is read twice: readWrapper has to find its kind, name and fork, then salvage,
// given the same bytes, has to recover all 7 cases with no damaged region.
TEST(SalvageWrappers, EachIsUnwrappedToTheOriginalsBytes) {
  const Bytes original = make(FileVariant::mac, damageFile(2, 7)).bytes;
  struct Case {
    const char* label;
    Bytes wrapped;
    WrapperKind kind;
  } cases[] = {
      {"MacBinary I", macBinary(original, 1, "SURVEY"), WrapperKind::macBinary1},
      {"MacBinary II", macBinary(original, 2, "SURVEY"), WrapperKind::macBinary2},
      {"MacBinary III", macBinary(original, 3, "SURVEY"), WrapperKind::macBinary3},
      {"AppleSingle", appleSingle(original, false, "SURVEY"), WrapperKind::appleSingle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Wrapper w = readWrapper(c.wrapped.data(), static_cast<std::int64_t>(c.wrapped.size()));
    EXPECT_EQ(w.kind, c.kind);
    EXPECT_EQ(w.storedName, "SURVEY");
    EXPECT_EQ(w.damage, "");
    EXPECT_EQ(forkOf(w, c.wrapped), original);
    ASSERT_TRUE(w.modified.has_value());
    const Salvage result = salvage(c.wrapped.data(), static_cast<std::int64_t>(c.wrapped.size()));
    EXPECT_EQ(result.refusal, "");
    EXPECT_EQ(result.casesRecovered, 7);
    EXPECT_TRUE(result.regions.empty());
  }
  // An AppleDouble file has no data fork entry, so it is checked through readWrapper alone. Its
  // created date is the stored 100 shifted by year2000Offset.
  const Bytes header = appleSingle(original, true, "SURVEY");
  const Wrapper doubled = readWrapper(header.data(), static_cast<std::int64_t>(header.size()));
  EXPECT_EQ(doubled.kind, WrapperKind::appleDouble);
  EXPECT_TRUE(doubled.headerOnly);
  EXPECT_EQ(*doubled.created, 100 + year2000Offset);
}

TEST(SalvageWrappers, ABadCrcLeavesTheForkSalvagedAsDamaged) {
  const Bytes original = make(FileVariant::pc, damageFile(1, 5)).bytes;
  Bytes wrapped = macBinary(original, 2, "X");
  // Inverting the CRC's high byte guarantees a mismatch. The version bytes are intact, so the kind
  // must still be recognised and all 5 cases recovered.
  wrapped[124] ^= 0xFF;
  const Salvage result = salvage(wrapped.data(), static_cast<std::int64_t>(wrapped.size()));
  EXPECT_EQ(result.wrapper.kind, WrapperKind::macBinary2);
  EXPECT_NE(result.wrapper.damage, "");
  EXPECT_EQ(result.casesRecovered, 5);
}

TEST(SalvageWrappers, BinHexMadeByMacutilsDecodes) {
  if (std::system("command -v binhex >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "macutils' binhex is not installed (./setup test installs it)";
  TempDir dir;
  for (FileVariant form : {FileVariant::pc, FileVariant::mac}) {
    const Bytes original = make(form, damageFile(2, 30)).bytes;
    writeFile(dir / "SURVEY", original);
    const std::string command =
        "cd '" + dir.str() + "' && binhex -d SURVEY >SURVEY.hqx && binhex -R -d SURVEY >PLAIN.hqx";
    ASSERT_EQ(std::system(command.c_str()), 0);
    for (const char* name : {"SURVEY.hqx", "PLAIN.hqx"}) {
      const Bytes text = readFile(dir / name);
      const Wrapper w = readWrapper(text.data(), static_cast<std::int64_t>(text.size()));
      EXPECT_EQ(w.kind, WrapperKind::binHex) << name;
      EXPECT_EQ(w.damage, "") << name;
      EXPECT_EQ(w.decoded, original) << name;
    }
    // A changed character inside the encoded data: the CRC says so.
    Bytes text = readFile(dir / "PLAIN.hqx");
    const std::size_t at = text.size() - 100;
    // Picks a letter that differs from the one there: 'A' becomes 'B', anything else 'A'. A fixed
    // letter could leave the text unchanged and its CRC right.
    text[at] = text[at] == 'A' ? 'B' : 'A';
    const Wrapper w = readWrapper(text.data(), static_cast<std::int64_t>(text.size()));
    EXPECT_NE(w.damage, "");
  }
}

// Bad input has to give a refusal text and no runs. In the first case the wrapper itself is well
// formed and its content is at fault; the AppleSingle bytes announce 9 entries, 108 bytes of
// table, and end right after that count.
TEST(SalvageWrappers, TableOfBadInput) {
  const Bytes notSystem(400, 'x');
  struct Case {
    const char* label;
    Bytes input;
  } cases[] = {
      {"a wrapper around something that is no system file", macBinary(notSystem, 2, "junk")},
      {"random text", notSystem},
      {"a MacBinary header alone", Bytes(128, 0)},
      {"an AppleSingle table running past the end",
       Bytes{0, 5, 22, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}},
      {"a BinHex banner without data",
       [] {
         const std::string t = "(This file must be converted with BinHex 4.0)\n:!!!:\n";
         return Bytes(t.begin(), t.end());
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Salvage result = salvage(c.input.data(), static_cast<std::int64_t>(c.input.size()));
    EXPECT_NE(result.refusal, "");
    EXPECT_TRUE(result.runs.empty());
  }
}

TEST(SalvageWrappers, StoredNamesAreOnlyReportedEscaped) {
  const Bytes original = make(FileVariant::pc, damageFile(1, 3)).bytes;
  const Bytes wrapped = macBinary(original, 2, "../a/\x1b[2J");
  const Salvage result = salvage(wrapped.data(), static_cast<std::int64_t>(wrapped.size()));
  const std::string first = reportLines(result).front();
  EXPECT_NE(first.find("../a/\\033[2J"), std::string::npos) << first;
  EXPECT_EQ(first.find('\x1b'), std::string::npos);
  EXPECT_NE(reportJson(result, "S", "O").find("\\u001b"), std::string::npos);
}

// A suffix is dropped only for its own kind of wrapper, in upper or lower case, and AppleDouble
// loses its "._" prefix. ".bin" and "._" stay whole, since nothing would be left of them.
TEST(SalvageWrappers, TheOutputTakesTheSourcesNameLessTheWrappersSuffix) {
  Wrapper macBinaryII, binHex, appleDouble, none;
  macBinaryII.kind = WrapperKind::macBinary2;
  binHex.kind = WrapperKind::binHex;
  appleDouble.kind = WrapperKind::appleDouble;
  appleDouble.headerOnly = true;
  // A stored name that is a path out of the directory: no expected name below takes any part of
  // it.
  macBinaryII.storedName = binHex.storedName = "../../etc/passwd";
  const struct {
    const char* base;
    const Wrapper& wrapper;
    const char* name;
  } cases[] = {
      {"SURVEY.VTB.bin", macBinaryII, "SURVEY.VTB"},
      {"SURVEY.BIN", macBinaryII, "SURVEY"},
      {"SURVEY.hqx", macBinaryII, "SURVEY.hqx"},
      {"SURVEY.hqx", binHex, "SURVEY"},
      {"SURVEY.bin", binHex, "SURVEY.bin"},
      {".bin", macBinaryII, ".bin"},
      {"._SURVEY", appleDouble, "SURVEY"},
      {"._", appleDouble, "._"},
      {"SURVEY.bin", none, "SURVEY.bin"},
  };
  for (const auto& c : cases) EXPECT_EQ(salvageOutputName(c.base, c.wrapper), c.name) << c.base;
}

TEST(SalvageRepairs, AFieldIsRepairedWhenExactlyOneReadingFits) {
  // 9 numbers and 5 texts make 14 variables, and there are two comment records, the second being
  // the "$" terminator. These are the values the repairs must arrive at.
  const FileDescription file = damageFile(2, 20);
  struct Case {
    const char* label;
    FileVariant form;
    std::size_t at;  // the byte changed
    std::uint8_t value;
    const char* field;
    std::int64_t to;
  };
  const Made pc = make(FileVariant::pc, file), mac = make(FileVariant::mac, file);
  // PC: description record at 9 + 74k (k = 2): count at 158, precision at 162.
  // Mac: description at 12 + 72k: count at 156..159, precision at 167.
  const Case cases[] = {
      {"PC precision", FileVariant::pc, 9 + 148 + 5, 1, "precision", 2},
      {"PC variable count", FileVariant::pc, 9 + 148 + 1, 15, "variable count", 14},
      {"Mac precision", FileVariant::mac, 12 + 144 + 11, 1, "precision", 2},
      {"Mac variable count", FileVariant::mac, 12 + 144 + 3, 200, "variable count", 14},
      {"Mac comment terminator lost", FileVariant::mac, 12 + 72, 'x', "comment records", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh copy for each case, so the one changed byte is the only damage and exactly one
    // repair is expected.
    Bytes bytes = (c.form == FileVariant::pc ? pc : mac).bytes;
    bytes[c.at] = c.value;
    const Salvage result = salvage(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    ASSERT_EQ(result.refusal, "");
    ASSERT_EQ(result.repairs.size(), 1u);
    EXPECT_EQ(result.repairs[0].field, c.field);
    EXPECT_EQ(result.repairs[0].to, c.to);
    EXPECT_EQ(result.casesRecovered, 20);
  }
  // A type code nothing tells is refused.
  Bytes bytes = mac.bytes;
  bytes[12 + 144 + 7] = 12;
  EXPECT_NE(salvage(bytes.data(), static_cast<std::int64_t>(bytes.size())).refusal.find("type code"),
            std::string::npos);
}

// With lf set, a CR goes in before each LF; otherwise an LF goes in after each CR. Both leave the
// pair 0D 0A, so the salvage has to tell from the file which one was added.
TEST(SalvageTransfer, LineEndsAddedInTextModeAreUndone) {
  for (FileVariant form : {FileVariant::pc, FileVariant::mac}) {
    const Bytes original = make(form, damageFile(2, 40)).bytes;
    for (bool lf : {true, false}) {
      Bytes damaged;
      std::int64_t added = 0;
      for (std::uint8_t b : original) {
        if (lf && b == '\n') damaged.push_back('\r'), ++added;
        damaged.push_back(b);
        if (!lf && b == '\r') damaged.push_back('\n'), ++added;
      }
      // Without such a character in the file, nothing was damaged and there is nothing to undo.
      if (added == 0) continue;
      const Salvage result = salvage(damaged.data(), static_cast<std::int64_t>(damaged.size()));
      ASSERT_EQ(result.refusal, "");
      EXPECT_EQ(result.transferUndone, lf ? "LF to CR LF" : "CR to CR LF");
      EXPECT_EQ(result.transferBytesRemoved, added);
      EXPECT_EQ(Bytes(result.data, result.data + result.dataSize), original);
    }
  }
}

}  // namespace
}  // namespace tramo::test
