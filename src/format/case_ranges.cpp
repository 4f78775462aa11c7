#include "format/case_ranges.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "format/pc_blocks.h"
#include "format/values.h"

namespace tramo {

namespace {

// Bytes of records a thread reads at a time.
constexpr std::int64_t chunkBytes = 1 << 20;
// A part smaller than this is not worth a thread of its own.
constexpr std::int64_t partBytes = 4 << 20;
// Values go out eight cases at a time: each column then receives a whole
// cache line of values at once, instead of one value per case into as many
// lines as there are columns.
constexpr int staged = 8;

struct Layout {
  FileVariant form;
  RecordShape shape;
  std::int64_t casesStart;
  std::int64_t length;  // of a record in the file
  bool doubles;
  bool reversed;
  std::uint64_t marker;
};

// Where numeric value `slot` stands in a record as the file holds it (a
// block boundary never falls inside a numeric value).
int numericOffset(const Layout& layout, int slot) {
  const int data = slot * layout.shape.valueWidth;
  return layout.form == FileVariant::pc ? framedOffsetOf(data) : data;
}

// Puts `count` records that lie in `records` into rows from `row` on.
void takeRecords(const Layout& layout, const CaseRangeTargets& targets, const std::uint8_t* records, std::int64_t count,
                 std::int64_t row, std::uint8_t* text) {
  const std::int64_t length = layout.length;
  for (const NumericColumn& column : targets.numeric) {
    const int offset = numericOffset(layout, column.slot);
    const std::uint8_t* in = records + offset;
    std::int64_t r = 0;
    if (layout.doubles) {
      auto* out = column.values + 8 * row;
      for (; r < count; r += staged) {
        const int here = static_cast<int>(std::min<std::int64_t>(staged, count - r));
        std::uint64_t bits[staged];
        bool missing[staged];
        for (int k = 0; k < here; ++k) {
          std::uint64_t word;
          std::memcpy(&word, in + (r + k) * length, 8);
          missing[k] = word == layout.marker;
          word = layout.reversed ? std::byteswap(word) : word;
          bits[k] = missing[k] && !column.mask ? targets.missingBits : word;
        }
        std::memcpy(out + 8 * r, bits, 8 * static_cast<std::size_t>(here));
        if (column.mask) std::copy(missing, missing + here, column.mask + row + r);
      }
    } else if (targets.widenSingles) {
      auto* out = column.values + 8 * row;
      for (; r < count; ++r) {
        std::uint32_t word;
        std::memcpy(&word, in + r * length, 4);
        const double value = std::bit_cast<float>(layout.reversed ? std::byteswap(word) : word);
        std::memcpy(out + 8 * r, &value, 8);
      }
      if (column.mask) std::fill(column.mask + row, column.mask + row + count, false);
    } else {
      auto* out = column.values + 4 * row;
      for (; r < count; ++r) {
        std::uint32_t word;
        std::memcpy(&word, in + r * length, 4);
        word = layout.reversed ? std::byteswap(word) : word;
        std::memcpy(out + 4 * r, &word, 4);
      }
      if (column.mask) std::fill(column.mask + row, column.mask + row + count, false);
    }
  }
  if (targets.textSlots.empty()) return;
  const int numericBytes = layout.shape.numericBytes;
  for (std::int64_t r = 0; r < count; ++r) {
    const std::uint8_t* record = records + r * length;
    for (int slot : targets.textSlots) {
      const int data = numericBytes + slot * characterValueBytes;
      if (layout.form == FileVariant::pc)
        takeFromBlocks(record, data, text, characterValueBytes);
      else
        std::memcpy(text, record + data, characterValueBytes);
      text += characterValueBytes;
    }
  }
}

struct Part {
  std::int64_t first = 0;  // case
  std::int64_t count = 0;
  std::int64_t row = 0;
  std::uint8_t* text = nullptr;
  std::unique_ptr<std::uint8_t[]> buffer;
  CaseRangeRead outcome;
};

void readPart(const Layout& layout, const CaseRangeTargets& targets, int fd, std::int64_t fileCases, Part& part) {
  const std::int64_t perChunk = std::max<std::int64_t>(1, chunkBytes / layout.length);
  std::uint8_t* text = part.text;
  const std::size_t textPerCase = targets.textSlots.size() * characterValueBytes;
  for (std::int64_t done = 0; done < part.count;) {
    const std::int64_t here = std::min(perChunk, part.count - done);
    const std::int64_t first = part.first + done;
    // The file's last PC case may lack its final length byte.
    const std::int64_t wanted = here * layout.length;
    const std::int64_t needed = wanted - (layout.form == FileVariant::pc && first + here == fileCases ? 1 : 0);
    const std::int64_t offset = layout.casesStart + first * layout.length;
    std::int64_t got = 0;
    while (got < needed) {
      const ssize_t n = ::pread(fd, part.buffer.get() + got, static_cast<std::size_t>(needed - got), offset + got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        part.outcome.error = errno;
        return;
      }
      if (n == 0) break;
      got += n;
    }
    if (got < needed) {
      part.outcome.cutShort = true;
      return;
    }
    takeRecords(layout, targets, part.buffer.get(), here, part.row + done, text);
    text += static_cast<std::size_t>(here) * textPerCase;
    done += here;
  }
}

}  // namespace

CaseRangeRead readCaseRange(const SystemFileReader& reader, std::int64_t first, std::int64_t count, std::int64_t row,
                            const CaseRangeTargets& targets, int threads) {
  CaseRangeRead outcome;
  const RecordShape shape = recordShapeOf(reader.header);
  if (count <= 0 || shape.empty()) return outcome;
  const Layout layout{reader.form,
                      shape,
                      headerLength(reader.form, reader.header),
                      shape.length(reader.form),
                      reader.header.precision == 2,
                      reversedOnHost(reader.form),
                      markerWordInFileOrder(reader.form)};
  const std::int64_t bytes = count * layout.length;
  const int parts = static_cast<int>(std::clamp<std::int64_t>(bytes / partBytes, 1, std::max(1, threads)));
  const std::size_t textPerCase = targets.textSlots.size() * characterValueBytes;
  // Everything is allocated here, before any thread starts: a thread has
  // nothing that can throw.
  std::vector<Part> all(static_cast<std::size_t>(parts));
  const std::int64_t perChunk = std::max<std::int64_t>(1, chunkBytes / layout.length);
  for (int p = 0; p < parts; ++p) {
    Part& part = all[static_cast<std::size_t>(p)];
    part.first = first + count * p / parts;
    part.count = first + count * (p + 1) / parts - part.first;
    part.row = row + (part.first - first);
    part.text = targets.text ? targets.text + static_cast<std::size_t>(part.first - first) * textPerCase : nullptr;
    part.buffer = std::make_unique_for_overwrite<std::uint8_t[]>(
        static_cast<std::size_t>(std::min(perChunk, part.count) * layout.length));
  }
  const int fd = reader.hostFd;
  std::vector<std::thread> running;
  int started = 0;
  try {
    for (; started + 1 < parts; ++started)
      running.emplace_back(readPart, std::cref(layout), std::cref(targets), fd, reader.caseCount,
                           std::ref(all[static_cast<std::size_t>(started + 1)]));
  } catch (const std::system_error&) {
  }
  // This thread reads the first part, and the parts no thread could take.
  readPart(layout, targets, fd, reader.caseCount, all[0]);
  for (int p = started + 1; p < parts; ++p)
    readPart(layout, targets, fd, reader.caseCount, all[static_cast<std::size_t>(p)]);
  for (auto& thread : running) thread.join();
  for (const Part& part : all) {
    if (part.outcome.error && !outcome.error) outcome.error = part.outcome.error;
    if (part.outcome.cutShort) outcome.cutShort = true;
  }
  return outcome;
}

void adviseHugePages(void* memory, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  // Advice only: a kernel without transparent huge pages gives small ones.
  (void)::madvise(memory, bytes, MADV_HUGEPAGE);
#else
  (void)memory;
  (void)bytes;
#endif
}

}  // namespace tramo
