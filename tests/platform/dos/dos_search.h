// The names a directory search finds, in its order.
#pragma once

#include <string>
#include <vector>

#include "platform/dos/dos.h"

namespace tramo {

inline std::vector<std::string> search(Dos& dos, const std::string& pattern) {
  std::vector<std::string> names;
  SearchRecord record;
  for (int status = findFirst(dos, pattern, attributeArchive, record); status == 0; status = findNext(dos, record))
    names.push_back(record.name);
  return names;
}

}  // namespace tramo
