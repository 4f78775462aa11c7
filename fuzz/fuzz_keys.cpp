// The key decoder on arbitrary terminal input. Properties: with nothing more
// to come every byte is used; the codes pair up (every 0 is followed by a
// scan code, every plain code is a byte); and bytes that arrive in two reads
// decode as they do in one, whatever the cut.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/terminal/key_decoder.h"

namespace {

void checkCodes(const std::vector<int>& codes) {
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (codes[i] < 0 || codes[i] > 255) std::abort();
    if (codes[i] == 0) {
      if (++i >= codes.size() || codes[i] <= 0 || codes[i] > 255) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  tramo::KeyDecoder decoder;
  decoder.utf8 = (data[0] & 1) == 0;
  for (std::size_t i = 0; i < decoder.upperHalf.size(); ++i) decoder.upperHalf[i] = static_cast<char32_t>(0x80 + i);
  if (data[0] & 2) decoder.known = {{"\x1b[[A", {0, 59}}, {"\x1b[3$", {0, 83}}, {"\x1bOd", {0, 115}}};
  std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
  std::size_t cut = bytes.empty() ? 0 : data[1] % (bytes.size() + 1);

  tramo::DecodedKeys whole = tramo::decodeKeys(decoder, bytes, true);
  if (whole.consumed != bytes.size()) std::abort();
  checkCodes(whole.codes);

  tramo::DecodedKeys first = tramo::decodeKeys(decoder, bytes.substr(0, cut), false);
  if (first.consumed > cut) std::abort();
  checkCodes(first.codes);
  tramo::DecodedKeys rest = tramo::decodeKeys(decoder, bytes.substr(first.consumed), true);
  std::vector<int> both = first.codes;
  both.insert(both.end(), rest.codes.begin(), rest.codes.end());
  if (both != whole.codes) std::abort();
  return 0;
}
