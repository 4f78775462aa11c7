// The floor of a session over many small files: the same outputs written
// with the same guarantee as tramo gives and nothing else. For each file in
// turn, its source is read, an unnamed file is made in the destination and
// the output's bytes written into it, the file is synced, linked to its
// name, and the directory synced, before the next file begins. Nothing of
// the program's own code is used.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct FloorOutput {
  std::filesystem::path source;  // read whole first, as a session reads it
  std::string name;              // the name given in the destination
  std::vector<std::uint8_t> bytes;
};

// Writes every output into `destination`, which must exist; false when a
// step failed (with the reason on standard error).
bool publishLikeASession(const std::filesystem::path& destination, const std::vector<FloorOutput>& outputs);
