// Writes the example system files of examples/, with the builder the tests
// use, so that a first run of tramo there has something to translate:
//
//   make_examples DIRECTORY
//
// MACDOUBL.VTB and MACSINGL.VTB are Macintosh-form files (menu choice 1),
// PCDOUBLE.VTB and PCSINGLE.VTB PC-form files (menu choice 2), in double and
// single precision, each with comments and a character variable; the
// double-precision ones hold a missing value. DAMAGED.VTB ends inside its
// variable names, so the validity table shows it as FALSE in either
// direction. The output is the same on every run: examples/regenerate.sh
// writes it, and a test compares it with the committed files.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/system_files.h"

using namespace tramo::test;

namespace {

struct ExampleFile {
  std::string name;
  Bytes bytes;
};

FileDescription householdSurvey() {
  FileDescription described;
  described.precision = 2;
  described.comments = {"HOUSEHOLD SURVEY, SPRING 2026: ONE CASE PER HOUSEHOLD",
                        "EXAMPLE FILE OF TRAMO: MACINTOSH FORM, DOUBLE PRECISION", "INCOME OF HOUSEHOLD 4 IS MISSING",
                        "$ END OF COMMENTS"};
  described.names = {"HOUSEHLD", "PERSONS", "INCOME", "RENT", characterName("TOWN")};
  struct Row {
    double household, persons, income, rent;
    const char* town;
  };
  const std::vector<Row> rows = {{1, 2, 41250.5, 810, "ABERDEEN"}, {2, 4, 58900, 1125.25, "BRISTOL"},
                                 {3, 1, 23400.75, 560, "CARDIFF"}, {4, 3, 0, 930.5, "DUNDEE"},
                                 {5, 5, 77125, 1480, "EXETER"},    {6, 2, 35060.25, 705.75, "FALKIRK"}};
  for (const Row& row : rows) {
    const Value income = row.household == 4 ? missingValue() : number(row.income);
    described.cases.push_back({{number(row.household), number(row.persons), income, number(row.rent)}, {row.town}});
  }
  return described;
}

FileDescription plantTrial() {
  FileDescription described;
  described.precision = 1;
  described.comments = {"PLANT GROWTH TRIAL: HEIGHT IN CM AFTER SIX WEEKS",
                        "EXAMPLE FILE OF TRAMO: MACINTOSH FORM, SINGLE PRECISION", "$"};
  described.names = {"PLOT", "HEIGHT", "LEAVES", characterName("VARIETY")};
  struct Row {
    float plot, height, leaves;
    const char* variety;
  };
  const std::vector<Row> rows = {{1, 12.5f, 8, "EARLY GOLD"}, {2, 14.25f, 9, "EARLY GOLD"},
                                 {3, 9.75f, 6, "LONG WHITE"}, {4, 11.0f, 7, "LONG WHITE"},
                                 {5, 15.5f, 11, "RED KING"},  {6, 13.125f, 10, "RED KING"},
                                 {7, 10.5f, 7, "WILD TYPE"},  {8, 8.25f, 5, "WILD TYPE"}};
  for (const Row& row : rows) {
    described.cases.push_back(
        {{singleNumber(row.plot), singleNumber(row.height), singleNumber(row.leaves)}, {row.variety}});
  }
  return described;
}

FileDescription clinicVisits() {
  FileDescription described;
  described.precision = 2;
  described.typeCode = 2;
  described.comments = {"CLINIC VISITS, WEEK 12: ONE CASE PER VISIT",
                        "EXAMPLE FILE OF TRAMO: PC FORM, DOUBLE PRECISION",
                        "THE BLOOD PRESSURE OF VISIT 3 WAS NOT TAKEN (MISSING)", "$ END"};
  described.names = {"VISIT", "AGE", "WEIGHT", "SYSTOLIC", characterName("WARD")};
  struct Row {
    double visit, age, weight, systolic;
    const char* ward;
  };
  const std::vector<Row> rows = {{1, 34, 71.4, 118, "NORTH"}, {2, 57, 88.15, 135, "NORTH"},
                                 {3, 8, 27.3, 0, "CHILDREN"}, {4, 71, 64.9, 142, "EAST"},
                                 {5, 45, 79.0, 127, "EAST"},  {6, 29, 58.65, 112, "SOUTH"},
                                 {7, 63, 93.2, 149, "SOUTH"}};
  for (const Row& row : rows) {
    const Value systolic = row.visit == 3 ? missingValue() : number(row.systolic);
    described.cases.push_back({{number(row.visit), number(row.age), number(row.weight), systolic}, {row.ward}});
  }
  return described;
}

FileDescription rainfall() {
  FileDescription described;
  described.precision = 1;
  described.comments = {"DAILY RAINFALL IN MM AND HIGHEST TEMPERATURE IN DEGREES C",
                        "EXAMPLE FILE OF TRAMO: PC FORM, SINGLE PRECISION", "$ END"};
  described.names = {"DAY", "RAINFALL", "MAXTEMP", characterName("STATION")};
  struct Row {
    float day, rain, temperature;
    const char* station;
  };
  const std::vector<Row> rows = {{1, 0.0f, 18.5f, "HILLTOP"},   {2, 4.25f, 16.0f, "HILLTOP"},
                                 {3, 12.5f, 13.75f, "HILLTOP"}, {1, 0.5f, 21.0f, "VALLEY"},
                                 {2, 2.75f, 19.5f, "VALLEY"},   {3, 9.0f, 17.25f, "VALLEY"}};
  for (const Row& row : rows) {
    described.cases.push_back(
        {{singleNumber(row.day), singleNumber(row.rain), singleNumber(row.temperature)}, {row.station}});
  }
  return described;
}

// A Macintosh-form file cut off inside its variable names: no reader of
// either form takes it for a system file.
Bytes damagedFile() {
  FileDescription described;
  described.comments = {"THIS FILE IS CUT SHORT INSIDE ITS VARIABLE NAMES, SO IT IS NOT VALID", "$"};
  described.names = {"FIRST", "SECOND", "THIRD"};
  Bytes bytes = macHeaderBytes(described);
  bytes.resize(bytes.size() - 18);
  return bytes;
}

std::vector<ExampleFile> exampleFiles() {
  return {{"MACDOUBL.VTB", macBytes(householdSurvey())},
          {"MACSINGL.VTB", macBytes(plantTrial())},
          {"PCDOUBLE.VTB", pcBytes(clinicVisits())},
          {"PCSINGLE.VTB", pcBytes(rainfall())},
          {"DAMAGED.VTB", damagedFile()}};
}

bool writeFile(const std::filesystem::path& path, const Bytes& bytes) {
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (out.fail()) {
    std::fprintf(stderr, "make_examples: %s: %s\n", path.c_str(),
                 errno != 0 ? std::strerror(errno) : "cannot be written");
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_examples DIRECTORY\n");
    return 2;
  }
  const std::filesystem::path directory = argv[1];
  bool allWritten = true;
  for (const ExampleFile& file : exampleFiles())
    allWritten = writeFile(directory / file.name, file.bytes) && allWritten;
  return allWritten ? 0 : 1;
}
