// Writes the seed corpus of the fuzz targets: valid files of both forms in
// several shapes, built by the tests' own file builder.
//
//   fuzz_seeds DIRECTORY   writes DIRECTORY/fuzz_header/*, DIRECTORY/fuzz_cases/*
//                          DIRECTORY/fuzz_translate/* and DIRECTORY/fuzz_salvage/*

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/system_files.h"

using namespace tramo::test;

namespace {

void writeSeed(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct Shape {
  int precision;
  int numeric;
  int character;
  int comments;
  int cases;
};

FileDescription describe(const Shape& shape) {
  FileDescription described;
  described.precision = static_cast<std::uint32_t>(shape.precision);
  described.openingCode = shape.numeric + shape.character > 200 ? 40 : 20;
  described.typeCode = 2;
  described.comments.assign(static_cast<std::size_t>(shape.comments - 1), "COMMENT");
  described.comments.push_back("$ END");
  for (int i = 0; i < shape.numeric; ++i) described.names.push_back("N" + std::to_string(i));
  for (int i = 0; i < shape.character; ++i) described.names.push_back(characterName("T" + std::to_string(i)));
  for (int c = 0; c < shape.cases; ++c) {
    CaseDescription oneCase;
    for (int i = 0; i < shape.numeric; ++i) {
      if (shape.precision == 2 && i % 5 == 4)
        oneCase.numbers.push_back(missingValue());
      else if (shape.precision == 2)
        oneCase.numbers.push_back(number(c * 100.0 + i / 4.0));
      else
        oneCase.numbers.push_back(singleNumber(static_cast<float>(c * 10 + i)));
    }
    for (int i = 0; i < shape.character; ++i)
      oneCase.texts.push_back("TEXT " + std::to_string(c) + "/" + std::to_string(i));
    described.cases.push_back(oneCase);
  }
  return described;
}

// The case target's input: form, precision and counts, then the records.
Bytes caseSeed(bool macSource, const Shape& shape, const Bytes& records) {
  Bytes seed{static_cast<std::uint8_t>((macSource ? 1 : 0) | (shape.precision == 2 ? 2 : 0)),
             static_cast<std::uint8_t>(shape.numeric & 0xFF), static_cast<std::uint8_t>(shape.numeric >> 8),
             static_cast<std::uint8_t>(shape.character)};
  return concat({seed, records});
}

// The whole-file target's input: a letter for the source form, in lower case
// for the file grown past the DOS layer's buffer, then the file.
Bytes fileSeed(bool macSource, const Bytes& file, bool large = false) {
  const char letter = macSource ? 'M' : 'P';
  return concat({Bytes{static_cast<std::uint8_t>(large ? letter - 'A' + 'a' : letter)}, file});
}

Bytes cut(Bytes bytes, std::size_t count) {
  bytes.resize(bytes.size() > count ? bytes.size() - count : 0);
  return bytes;
}

// Files a translation meets in the field besides tidy ones: cut short, with
// odd framing, with values that equal the other form's marker, with header
// values only one of the forms accepts.
void writeOddFiles(const std::filesystem::path& directory) {
  FileDescription doubles = describe({2, 3, 2, 2, 3});
  doubles.cases[0].numbers[0] = rawValue(macMissingBits);
  doubles.cases[1].numbers[1] = rawValue(pcMissingBits);
  writeSeed(directory / "pc-markers", fileSeed(false, pcBytes(doubles)));
  writeSeed(directory / "mac-markers", fileSeed(true, macBytes(doubles)));
  // Cut before the trailer and the last length byte; inside the last case.
  writeSeed(directory / "pc-no-last-length", fileSeed(false, cut(pcBytes(doubles), 2)));
  writeSeed(directory / "pc-cut-case", fileSeed(false, cut(pcBytes(doubles), 7)));
  writeSeed(directory / "mac-cut-case", fileSeed(true, cut(macBytes(doubles), 5)));
  writeSeed(directory / "mac-one-over", fileSeed(true, concat({macBytes(doubles), Bytes{0}})));
  // Length bytes that say nothing true; readers never look at them.
  Bytes scrambled = pcBytes(describe({1, 40, 3, 1, 2}));
  for (std::size_t i = 1; i < scrambled.size(); i += 37) scrambled[i] = 0xFF;
  writeSeed(directory / "pc-odd-framing", fileSeed(false, scrambled));

  FileDescription mac = describe({1, 2, 2, 3, 2});
  mac.openingValue2 = 200;  // carried over, but the PC reader refuses it
  writeSeed(directory / "mac-value-200", fileSeed(true, macBytes(mac)));
  mac.openingValue2 = 0;
  mac.openingCode = 10;  // a Mac file only
  writeSeed(directory / "mac-code-10", fileSeed(true, macBytes(mac)));
  mac.openingCode = 0x4B060014;  // begins like a PC file
  writeSeed(directory / "mac-looks-pc", fileSeed(true, macBytes(mac)));
  FileDescription wide = describe({2, 4, 0, 1, 1});
  wide.precision = 0x0102;  // only the last byte counts: precision 2
  wide.typeCode = 0x7F03;
  writeSeed(directory / "mac-wide-fields", fileSeed(true, macBytes(wide)));

  FileDescription empty = describe({1, 0, 0, 2, 0});
  writeSeed(directory / "mac-no-variables-data", fileSeed(true, concat({macBytes(empty), Bytes(30, 7)})));
  writeSeed(directory / "pc-no-variables-data", fileSeed(false, concat({pcBytes(empty), Bytes(30, 7)})));
  // Text that would drive a terminal: an ESC sequence, a bell, a DEL.
  FileDescription controls = describe({1, 1, 1, 2, 1});
  controls.comments.back() = "$ \x1b]0;title\x07\x1b[2J\x7f";
  controls.names[0] = "\x1b[31mRED";
  writeSeed(directory / "mac-control-text", fileSeed(true, macBytes(controls)));
  // The right file under the wrong form.
  writeSeed(directory / "pc-as-mac", fileSeed(true, pcBytes(doubles)));
  writeSeed(directory / "mac-as-pc", fileSeed(false, macBytes(doubles)));
}

// The salvager's input: a byte of options, then the file: whole, damaged
// in the ways of old media, and wrapped.
void writeSalvageSeeds(const std::filesystem::path& directory) {
  std::filesystem::create_directories(directory);
  const FileDescription described = describe({2, 9, 5, 2, 12});
  const Bytes pc = pcBytes(described), mac = macBytes(described);
  auto seed = [&](const char* name, std::uint8_t flags, const Bytes& file) {
    writeSeed(directory / name, concat({Bytes{flags}, file}));
  };
  seed("pc", 0, pc);
  seed("mac-to-pc", 1, mac);
  Bytes lost = pc;
  lost.erase(lost.begin() + 700, lost.begin() + 720);
  seed("pc-lost", 0, lost);
  Bytes zeros = mac;
  std::fill(zeros.begin() + 512, zeros.begin() + 1024, 0);
  seed("mac-zero-sector", 2, zeros);
  Bytes crlf;
  for (std::uint8_t b : pc) {
    if (b == '\n') crlf.push_back('\r');
    crlf.push_back(b);
  }
  seed("pc-crlf", 0, crlf);
  Bytes wrapped(128, 0);
  wrapped[1] = 1;
  wrapped[2] = 'S';
  for (int i = 0; i < 4; ++i)
    wrapped[83 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(mac.size() >> (24 - 8 * i));
  seed("macbinary1", 0, concat({wrapped, mac}));
  const std::string hex = "(This file must be converted with BinHex 4.0)\n:!!!:\n";
  seed("binhex-banner", 0, Bytes(hex.begin(), hex.end()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  const std::filesystem::path root = argv[1];
  std::filesystem::create_directories(root / "fuzz_header");
  std::filesystem::create_directories(root / "fuzz_cases");
  std::filesystem::create_directories(root / "fuzz_translate");
  const Shape shapes[] = {
      {2, 2, 1, 1, 2},  {1, 2, 1, 1, 3}, {2, 16, 1, 2, 2},  {2, 3, 10, 3, 1},   {1, 33, 0, 1, 2},
      {2, 0, 25, 1, 1}, {1, 0, 0, 1, 0}, {2, 200, 1, 4, 1}, {1, 250, 6, 20, 1},
  };
  int index = 0;
  for (const Shape& shape : shapes) {
    const FileDescription described = describe(shape);
    const std::string name = std::to_string(index++);
    writeSeed(root / "fuzz_header" / ("pc" + name), pcBytes(described));
    writeSeed(root / "fuzz_header" / ("mac" + name), macBytes(described));
    Bytes pcRecords, macRecords;
    for (const CaseDescription& oneCase : described.cases) {
      pcRecords = concat({pcRecords, pcRecord(pcCaseData(described, oneCase))});
      macRecords = concat({macRecords, macCaseData(described, oneCase)});
    }
    writeSeed(root / "fuzz_cases" / ("pc" + name), caseSeed(false, shape, pcRecords));
    writeSeed(root / "fuzz_cases" / ("mac" + name), caseSeed(true, shape, macRecords));
    writeSeed(root / "fuzz_translate" / ("pc" + name), fileSeed(false, pcBytes(described)));
    writeSeed(root / "fuzz_translate" / ("mac" + name), fileSeed(true, macBytes(described)));
    writeSeed(root / "fuzz_translate" / ("pc-large" + name), fileSeed(false, pcBytes(described), true));
    writeSeed(root / "fuzz_translate" / ("mac-large" + name), fileSeed(true, macBytes(described), true));
  }
  writeOddFiles(root / "fuzz_translate");
  writeSalvageSeeds(root / "fuzz_salvage");
  return 0;
}
