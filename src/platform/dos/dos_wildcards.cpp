// DOS wildcards and the directory search.
#include "platform/dos/dos.h"
#include "platform/dos/dos_internal.h"

namespace tramo {

using namespace dos_internal;

namespace {

std::string fcbPart(std::string_view part, std::size_t width) {
  std::string result;
  for (char c : part) {
    if (result.size() >= width) break;
    if (c == '*') {
      result.append(width - result.size(), '?');
      break;
    }
    result.push_back(c);
  }
  result.append(width - result.size(), ' ');
  return result;
}

// A name as the 11 characters of a DOS directory entry: base, then extension.
std::string fcbForm(std::string_view name, bool isPattern) {
  std::size_t dot = name.rfind('.');
  std::string_view base = dot == std::string_view::npos ? name : name.substr(0, dot);
  std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  // A pattern with an empty name part, such as ".VTB", matches every name
  // with that extension.
  if (isPattern && base.empty() && dot != std::string_view::npos) base = "*";
  return fcbPart(base, 8) + fcbPart(extension, 3);
}

}  // namespace

bool matchesWildcard(std::string_view pattern, std::string_view name) {
  std::string p = fcbForm(upper(pattern), true);
  std::string n = fcbForm(upper(name), false);
  for (std::size_t i = 0; i < p.size(); ++i)
    if (p[i] != '?' && p[i] != n[i]) return false;
  return true;
}

int findFirst(Dos& dos, std::string_view pattern, int attribute, SearchRecord& record) {
  record = {};
  std::size_t split = pattern.find_last_of("\\/");
  std::string_view directory, namePart = pattern;
  if (split != std::string_view::npos) {
    directory = pattern.substr(0, split + 1);
    namePart = pattern.substr(split + 1);
  } else if (pattern.size() >= 2 && pattern[1] == ':') {
    directory = pattern.substr(0, 2);
    namePart = pattern.substr(2);
  }
  ResolvedPath resolved;
  std::string directoryText(directory);
  // "X:\" alone and "\" name a root; a trailing separator is dropped otherwise.
  if (directoryText.size() > 1 && (directoryText.back() == '\\' || directoryText.back() == '/') &&
      !(directoryText.size() == 3 && directoryText[1] == ':'))
    directoryText.pop_back();
  if (int code = resolve(dos, directoryText, false, resolved); code != 0 || !resolved.isDirectory)
    return code == dosFileNotFound || code == dosPathNotFound || code == 0 ? dosPathNotFound : code;
  if (namePart.empty()) return dosNoMoreFiles;
  // A search shows what is there: a listing made just as the directory
  // changed is made again (see isSettled), any other serves until it changes.
  const CachedListing& listing = listingOf(dos, resolved.hostPath, true);
  // A directory that cannot be read (no descriptor left) is not empty.
  if (listing.hostError != 0) return dosCodeFor(listing.hostError, DosOp::open);
  for (const auto& entry : listing.entries) {
    keepResponsive(dos);
    if (entry.isHidden && !(attribute & 0x02)) continue;
    if (entry.isDirectory ? !(attribute & 0x10) : !entry.isOrdinaryFile) continue;
    if (matchesWildcard(namePart, entry.dosName)) record.matches.push_back(entry.dosName);
  }
  return findNext(dos, record);
}

int findNext(Dos&, SearchRecord& record) {
  if (record.next >= record.matches.size()) return dosNoMoreFiles;
  record.name = record.matches[record.next++];
  return 0;
}

}  // namespace tramo
