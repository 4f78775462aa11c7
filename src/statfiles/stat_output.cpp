// The output of the Stata, SPSS and SAS transport writer, and the .zsav
// framing around ReadStat's bytecode rows.
//
// A .zsav file is a .sav file whose header says "$FL3" and compression 2,
// and whose rows (bytecode-compressed, as in a .sav file of compression 1)
// follow the dictionary as zlib streams of 0x3FF000 bytes each before
// compression (the last one shorter), between a ZLIB header (its own
// offset, the trailer's offset and length) and a ZLIB trailer (the bias
// negated, zero, the block size, the block count, then for each block its
// offsets and sizes before and after compression). Only the block being
// filled is held in memory.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "statfiles/stat_parts.h"

namespace tramo {

namespace {

constexpr std::size_t bufferBytes = 1 << 20;
constexpr std::uint32_t zsavBlockBytes = 0x3FF000;
constexpr std::int64_t savHeaderBytes = 176;  // the .sav file header record
constexpr std::size_t zheaderBytes = 24;

void putLittle(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

struct StatOutput::Zsav {
  struct Block {
    std::int64_t uncompressedOffset, compressedOffset;
    std::uint32_t uncompressedSize, compressedSize;
  };
  z_stream stream{};
  bool streamOpen = false;
  std::unique_ptr<Bytef[]> out{new Bytef[bufferBytes]};
  std::uint32_t blockIn = 0;  // bytes of the current block before compression
  std::uint32_t blockOut = 0;
  std::int64_t zheaderOffset = 0;  // in the file
  std::int64_t start = 0;          // where the file begins on its descriptor
  std::int64_t uncompressed = 0;   // the rows' bytes so far
  std::vector<Block> blocks;
  ~Zsav() {
    if (streamOpen) deflateEnd(&stream);
  }
};

StatOutput::StatOutput() : buffer(new char[bufferBytes]) {}
StatOutput::~StatOutput() = default;

bool StatOutput::writeAll(const char* data, std::size_t length) {
  for (std::size_t done = 0; done < length && error == 0;) {
    const ssize_t n = ::write(fd, data + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      error = n < 0 ? errno : EIO;
    else
      done += static_cast<std::size_t>(n);
  }
  if (error == 0) written += static_cast<std::int64_t>(length);
  return error == 0;
}

bool StatOutput::flush() {
  const bool ok = writeAll(buffer.get(), used);
  used = 0;
  return ok;
}

bool StatOutput::take(const void* data, std::size_t length) {
  const auto* bytes = static_cast<const char*>(data);
  if (zsav && rows) return zsavTake(bytes, length);
  if (zsav && headerBytes < savHeaderBytes) {
    // The header as a .zsav file's: "$FL3", compression 2 (little-endian,
    // at byte 72). ReadStat writes it with one call, before anything else.
    std::string header(bytes, length);
    for (std::size_t i = 0; i < length && headerBytes + static_cast<std::int64_t>(i) < savHeaderBytes; ++i) {
      const std::int64_t at = headerBytes + static_cast<std::int64_t>(i);
      if (at == 3) header[i] = '3';
      if (at == 72) header[i] = 2;
    }
    headerBytes += static_cast<std::int64_t>(length);
    if (used + length > bufferBytes && !flush()) return false;
    std::memcpy(buffer.get() + used, header.data(), length);
    used += length;
    return true;
  }
  for (std::size_t left = length; left > 0;) {
    if (used == bufferBytes && !flush()) return false;
    const std::size_t here = std::min(left, bufferBytes - used);
    std::memcpy(buffer.get() + used, bytes, here);
    used += here;
    bytes += here;
    left -= here;
  }
  return error == 0;
}

// The current block's deflate finished (`last`: the file's last block) or
// its output so far written out.
bool StatOutput::zsavBlockEnd(bool last) {
  Zsav& s = *z;
  for (;;) {
    s.stream.next_out = s.out.get();
    s.stream.avail_out = bufferBytes;
    const int status = deflate(&s.stream, last ? Z_FINISH : Z_NO_FLUSH);
    const std::size_t made = bufferBytes - s.stream.avail_out;
    if (made > 0 && !writeAll(reinterpret_cast<const char*>(s.out.get()), made)) return false;
    s.blockOut += static_cast<std::uint32_t>(made);
    if (status == Z_STREAM_END) break;
    if (status != Z_OK && status != Z_BUF_ERROR) {
      error = EIO;
      return false;
    }
    if (!last && s.stream.avail_in == 0 && s.stream.avail_out != 0) break;
  }
  return true;
}

bool StatOutput::zsavTake(const char* data, std::size_t length) {
  if (!z) {
    // The first bytes of the rows: the dictionary is all written.
    if (!flush()) return false;
    z = std::make_unique<Zsav>();
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    const int flags = ::fcntl(fd, F_GETFL);
    if (at < 0 || flags < 0 || (flags & O_APPEND) != 0) {
      error = at < 0 ? errno : ESPIPE;
      return false;
    }
    z->start = at - written;
    z->zheaderOffset = written;
    const std::string placeholder(zheaderBytes, '\0');
    if (!writeAll(placeholder.data(), placeholder.size())) return false;
  }
  Zsav& s = *z;
  while (length > 0) {
    if (!s.streamOpen) {
      if (deflateInit(&s.stream, Z_DEFAULT_COMPRESSION) != Z_OK) {
        error = ENOMEM;
        return false;
      }
      s.streamOpen = true;
      s.blockIn = 0;
      s.blockOut = 0;
    }
    const std::size_t here = std::min<std::size_t>(length, zsavBlockBytes - s.blockIn);
    s.stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    s.stream.avail_in = static_cast<uInt>(here);
    const bool full = s.blockIn + here == zsavBlockBytes;
    if (!zsavBlockEnd(false)) return false;
    s.blockIn += static_cast<std::uint32_t>(here);
    data += here;
    length -= here;
    if (full) {
      // A whole block: finished and listed.
      if (!zsavBlockEnd(true)) return false;
      const std::int64_t compressedAt = written - s.blockOut;
      s.blocks.push_back({s.zheaderOffset + s.uncompressed, compressedAt, s.blockIn, s.blockOut});
      s.uncompressed += s.blockIn;
      deflateEnd(&s.stream);
      s.stream = z_stream{};
      s.streamOpen = false;
    }
  }
  return true;
}

bool StatOutput::finish() {
  if (!zsav) return flush();
  if (!z && !zsavTake(nullptr, 0)) return false;  // no rows: the framing alone
  Zsav& s = *z;
  if (s.streamOpen && s.blockIn > 0) {
    if (!zsavBlockEnd(true)) return false;
    s.blocks.push_back({s.zheaderOffset + s.uncompressed, written - s.blockOut, s.blockIn, s.blockOut});
    s.uncompressed += s.blockIn;
  }
  const std::int64_t trailerOffset = written;
  std::string trailer;
  putLittle(trailer, static_cast<std::uint64_t>(std::int64_t{-100}), 8);  // the bias, negated
  putLittle(trailer, 0, 8);
  putLittle(trailer, zsavBlockBytes, 4);
  putLittle(trailer, s.blocks.size(), 4);
  for (const Zsav::Block& block : s.blocks) {
    putLittle(trailer, static_cast<std::uint64_t>(block.uncompressedOffset), 8);
    putLittle(trailer, static_cast<std::uint64_t>(block.compressedOffset), 8);
    putLittle(trailer, block.uncompressedSize, 4);
    putLittle(trailer, block.compressedSize, 4);
  }
  if (!writeAll(trailer.data(), trailer.size())) return false;
  std::string zheader;
  putLittle(zheader, static_cast<std::uint64_t>(s.zheaderOffset), 8);
  putLittle(zheader, static_cast<std::uint64_t>(trailerOffset), 8);
  putLittle(zheader, trailer.size(), 8);
  for (std::size_t done = 0; done < zheader.size();) {
    const ssize_t n = ::pwrite(fd, zheader.data() + done, zheader.size() - done,
                               static_cast<off_t>(s.start + s.zheaderOffset + static_cast<std::int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace tramo
