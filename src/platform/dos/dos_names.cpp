// 8.3 names and the aliases of host names that are none.
#include <algorithm>
#include <cstdint>

#include "platform/dos/dos.h"
#include "platform/dos/dos_internal.h"

namespace tramo {

using namespace dos_internal;

namespace {

// Characters DOS allows in a short name besides letters and digits.
bool isShortNameCharacter(char c) {
  // Lower-case letters are refused, so names must go through upper() before they are tested or
  // filtered here.
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'()-@^_`{}~").find(c) != std::string_view::npos;
}

// Base and extension of a long host name as an alias can hold them.
void aliasParts(const std::string& hostName, std::string& base, std::string& extension) {
  std::string host = upper(hostName);
  std::size_t firstNonDot = host.find_first_not_of('.');
  // Leading dots go first, or ".profile" would be all extension; it gives the stem PROFILE. A name
  // of dots alone becomes empty and later gets "_".
  host = firstNonDot == std::string::npos ? std::string() : host.substr(firstNonDot);
  std::size_t dot = host.rfind('.');
  base.clear();
  extension.clear();
  // Two characters here plus four hash digits make six at most, which leaves room for "~1" within
  // eight.
  for (std::size_t i = 0; i < (dot == std::string::npos ? host.size() : dot) && base.size() < 2; ++i)
    if (isShortNameCharacter(host[i])) base.push_back(host[i]);
  if (dot != std::string::npos)
    for (std::size_t i = dot + 1; i < host.size() && extension.size() < 3; ++i)
      if (isShortNameCharacter(host[i])) extension.push_back(host[i]);
  if (base.empty()) base = "_";
  // 32-bit FNV-1a of the whole host name, folded to four hex digits.
  std::uint32_t hash = 2166136261u;
  // The hash takes the name as spelled, not upper-cased, so names that differ only in case usually
  // get different stems.
  for (unsigned char c : hostName) hash = (hash ^ c) * 16777619u;
  hash = (hash ^ (hash >> 16)) & 0xFFFFu;
  static const char digits[] = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) base.push_back(digits[(hash >> shift) & 0xFu]);
}

std::string numbered(const std::string& base, const std::string& extension, int number) {
  std::string tail = "~" + std::to_string(number);
  // The base gives way as the number grows: REPORT with TXT and 12 has a three-character tail,
  // keeps five characters and becomes REPOR~12.TXT.
  return base.substr(0, 8 - tail.size()) + tail + (extension.empty() ? "" : "." + extension);
}

}  // namespace

namespace dos_internal {

std::string upper(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return result;
}

bool takesShortName(const DirectoryEntry& entry) { return !entry.isHidden && isValidShortName(upper(entry.hostName)); }

void assignAlias(CachedListing& listing, DirectoryEntry& entry) {
  std::string base, extension;
  aliasParts(entry.hostName, base, extension);
  // The reference updates the listing's own counter for this stem and extension; a new one starts
  // at zero and is raised to 1.
  int& next = listing.nextNumber[base + "." + extension];
  if (next == 0) next = 1;
  for (;; ++next) {
    std::string alias = numbered(base, extension, next);
    // The insert both tests the alias and reserves it. The counter then moves past it, so later
    // calls for this stem don't retry used numbers.
    if (listing.taken.insert(alias).second) {
      entry.dosName = alias;
      ++next;
      return;
    }
  }
}

std::string aliasAmong(const CachedListing& listing, const std::string& hostName) {
  std::string base, extension;
  aliasParts(hostName, base, extension);
  auto found = listing.nextNumber.find(base + "." + extension);
  // This must start and count as assignAlias does, or the predicted name would differ from the one
  // given. It only reads the counter and reserves nothing.
  for (int next = found == listing.nextNumber.end() ? 1 : found->second;; ++next) {
    std::string alias = numbered(base, extension, next);
    if (!listing.taken.count(alias)) return alias;
  }
}

std::string volumeAliasAmong(const CachedListing& listing, const std::string& hostName) {
  std::string host = upper(hostName);
  // For a name of dots alone the search gives npos, and min turns that into erasing the whole
  // string.
  host.erase(0, std::min(host.find_first_not_of('.'), host.size()));
  const std::size_t dot = host.rfind('.');
  std::string base, extension;
  // Unusable characters are skipped, not replaced: "Long File Name.text" gives LONGFI and TEX, so
  // LONGFI~1.TEX when that is free.
  for (std::size_t i = 0; i < (dot == std::string::npos ? host.size() : dot) && base.size() < 6; ++i)
    if (isShortNameCharacter(host[i])) base.push_back(host[i]);
  if (dot != std::string::npos)
    for (std::size_t i = dot + 1; i < host.size() && extension.size() < 3; ++i)
      if (isShortNameCharacter(host[i])) extension.push_back(host[i]);
  if (base.empty()) base = "_";
  for (int next = 1;; ++next) {
    std::string alias = numbered(base, extension, next);
    if (!listing.taken.count(alias)) return alias;
  }
}

}  // namespace dos_internal

bool isValidShortName(std::string_view name) {
  // Splitting at the first dot leaves a second one in the extension, where the character test
  // refuses it: "A.B.C" fails, and so does "README." with its empty extension.
  std::size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  if (base.empty() || base.size() > 8) return false;
  if (!std::all_of(base.begin(), base.end(), isShortNameCharacter)) return false;
  if (dot == std::string_view::npos) return true;
  std::string_view extension = name.substr(dot + 1);
  return !extension.empty() && extension.size() <= 3 &&
         std::all_of(extension.begin(), extension.end(), isShortNameCharacter);
}

std::string aliasOf(const std::string& hostName) {
  std::string base, extension;
  aliasParts(hostName, base, extension);
  // No listing is consulted, so the number is fixed at 1 even where another entry already holds
  // that alias.
  return base + "~1" + (extension.empty() ? "" : "." + extension);
}

}  // namespace tramo
