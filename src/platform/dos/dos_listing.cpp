// The listing cache: a host directory's DOS names, read once and kept until
// the directory changes, and the lookups of names in it.
#include <algorithm>
#include <ctime>

#include "platform/dos/dos.h"
#include "platform/dos/dos_internal.h"
#include "platform/host/cp437.h"

namespace tramo {

using namespace dos_internal;

namespace {

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// A listing made within this long after the directory last changed may have
// missed a change made in the same tick of the host's clock.
constexpr long settledNanoseconds = 50'000'000;

bool isSettled(const CachedListing& listing) {
  long long gap = (static_cast<long long>(listing.listedAt.tv_sec) - listing.modified.tv_sec) * 1'000'000'000LL +
                  (listing.listedAt.tv_nsec - listing.modified.tv_nsec);
  return gap >= settledNanoseconds;
}

bool byDosName(const DirectoryEntry& a, const DirectoryEntry& b) { return a.dosName < b.dosName; }

// Reads a host directory into `listing`: every entry with its DOS name.
// With `dos`, the end signals are looked at while it reads.
void readListing(Host& host, Dos* dos, const std::string& hostDirectory, CachedListing& listing) {
  timespec_get(&listing.listedAt, TIME_UTC);
  std::vector<HostDirectoryItem> items;
  auto responsive = [](void* context) { keepResponsive(*static_cast<Dos*>(context)); };
  listing.hostError = host.readDirectory(hostDirectory, items, dos ? +responsive : nullptr, dos);
  std::vector<DirectoryEntry>& entries = listing.entries;
  entries.reserve(items.size());
  for (auto& item : items) {
    DirectoryEntry entry;
    entry.isHidden = item.name[0] == '.';
    entry.isDirectory = item.isDirectory;
    entry.isOrdinaryFile = item.isOrdinaryFile;
    entry.hostName = std::move(item.name);
    // Other systems see the entry under the volume's own short name.
    if (!item.shortName.empty() && listing.taken.insert(upper(item.shortName)).second) {
      entry.dosName = upper(item.shortName);
      listing.volumeNames = true;
    }
    entries.push_back(std::move(entry));
  }
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.hostName < b.hostName; });

  // Names that are valid 8.3 names keep them (the first of several that
  // differ only in case); the others get an alias made from the name, in
  // host-name order, so the same directory always shows the same names.
  for (auto& entry : entries)
    if (entry.dosName.empty() && takesShortName(entry) && listing.taken.insert(upper(entry.hostName)).second)
      entry.dosName = upper(entry.hostName);
  for (auto& entry : entries) {
    if (dos) keepResponsive(*dos);
    if (entry.dosName.empty()) assignAlias(listing, entry);
  }
  listing.dosNameByHost.reserve(entries.size());
  for (const auto& entry : entries) listing.dosNameByHost.emplace(entry.hostName, entry.dosName);
  std::sort(entries.begin(), entries.end(), byDosName);
}

// A host name that is exactly named needs no listing: the host says what it is.
std::optional<DirectoryEntry> exactEntry(Dos& dos, const std::string& hostDirectory, const std::string& component) {
  std::string host = component.substr(1);
  if (host.empty() || host == "." || host == ".." || host.find('/') != std::string::npos) return std::nullopt;
  const std::string path = joinHost(hostDirectory, host);
  struct stat info {};
  if (dos.host->statusAt(AT_FDCWD, path.c_str(), info, 0) != 0) {
    struct stat link {};
    if (dos.host->statusAt(AT_FDCWD, path.c_str(), link, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  }
  DirectoryEntry entry;
  entry.hostName = host;
  entry.dosName = component;
  entry.isHidden = host[0] == '.';
  entry.isDirectory = S_ISDIR(info.st_mode);
  entry.isOrdinaryFile = S_ISREG(info.st_mode);
  return entry;
}

}  // namespace

namespace dos_internal {

CachedListing& listingOf(Dos& dos, const std::string& hostDirectory, bool settled) {
  struct stat info {};
  bool statted = dos.host->statusAt(AT_FDCWD, hostDirectory.c_str(), info, 0) == 0;
  auto found = dos.listings.find(hostDirectory);
  if (statted && found != dos.listings.end() && info.st_ino == found->second.inode &&
      info.st_dev == found->second.device && sameTime(info.st_mtim, found->second.modified) &&
      (!settled || isSettled(found->second)) && found->second.hostError == 0)
    return found->second;
  if (found == dos.listings.end() && dos.listings.size() >= 16) dos.listings.erase(dos.listings.begin());
  CachedListing& listing = dos.listings[hostDirectory];
  listing = {};
  readListing(*dos.host, &dos, hostDirectory, listing);
  listing.inode = statted ? info.st_ino : 0;
  listing.device = statted ? info.st_dev : 0;
  listing.modified = statted ? info.st_mtim : timespec{};
  return listing;
}

std::string typedName(const std::string& component) {
  if (component.size() > 1 && component.back() == '.' && component != "..")
    return component.substr(0, component.size() - 1);
  return component;
}

const DirectoryEntry* findEntry(const std::vector<DirectoryEntry>& entries, const std::string& component) {
  if (!component.empty() && component[0] == exactHostName) {
    std::string_view host = std::string_view(component).substr(1);
    for (const auto& entry : entries)
      if (entry.hostName == host) return &entry;
    return nullptr;
  }
  const std::string name = upper(typedName(component));
  auto at = std::lower_bound(entries.begin(), entries.end(), name,
                             [](const DirectoryEntry& entry, const std::string& n) { return entry.dosName < n; });
  if (at != entries.end() && at->dosName == name) return &*at;
  // A name typed with characters above 127 also finds the host name it
  // makes (the one it was created under), which shows under an alias.
  if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    const std::string host = hostNameOfTyped(name);
    for (const auto& entry : entries)
      if (entry.hostName == host) return &entry;
  }
  return nullptr;
}

std::optional<DirectoryEntry> lookUp(Dos& dos, const std::string& hostDirectory, const std::string& component,
                                     int* hostError) {
  if (!component.empty() && component[0] == exactHostName) return exactEntry(dos, hostDirectory, component);
  if (const auto* entry = findEntry(listingOf(dos, hostDirectory, false).entries, component)) return *entry;
  const CachedListing& settled = listingOf(dos, hostDirectory, true);
  if (const auto* entry = findEntry(settled.entries, component)) return *entry;
  if (hostError) *hostError = settled.hostError;
  return std::nullopt;
}

// The cached listing takes the change in when nothing else changed the
// directory since it was read; otherwise the listing is dropped and read
// again when next needed.
void noteChange(Dos& dos, const std::string& hostDirectory, const struct stat& before, const std::string& hostName,
                bool added) {
  auto found = dos.listings.find(hostDirectory);
  if (found == dos.listings.end()) return;
  CachedListing& listing = found->second;
  struct stat after {};
  // The volume names what is created: its listing is read again.
  if (listing.volumeNames || !sameTime(before.st_mtim, listing.modified) || before.st_ino != listing.inode ||
      dos.host->statusAt(AT_FDCWD, hostDirectory.c_str(), after, 0) != 0) {
    dos.listings.erase(found);
    return;
  }
  auto& entries = listing.entries;
  auto known = listing.dosNameByHost.find(hostName);
  if (added && known == listing.dosNameByHost.end()) {
    DirectoryEntry entry;
    entry.hostName = hostName;
    entry.isHidden = hostName[0] == '.';
    struct stat info {};
    if (dos.host->statusAt(AT_FDCWD, joinHost(hostDirectory, hostName).c_str(), info, 0) == 0) {
      entry.isDirectory = S_ISDIR(info.st_mode);
      entry.isOrdinaryFile = S_ISREG(info.st_mode);
    }
    if (takesShortName(entry) && listing.taken.insert(upper(hostName)).second)
      entry.dosName = upper(hostName);
    else
      assignAlias(listing, entry);
    listing.dosNameByHost.emplace(hostName, entry.dosName);
    entries.insert(std::upper_bound(entries.begin(), entries.end(), entry, byDosName), std::move(entry));
  } else if (!added && known != listing.dosNameByHost.end()) {
    auto at = std::lower_bound(entries.begin(), entries.end(), known->second,
                               [](const DirectoryEntry& e, const std::string& name) { return e.dosName < name; });
    if (at != entries.end() && at->hostName == hostName) entries.erase(at);
    listing.taken.erase(known->second);
    listing.dosNameByHost.erase(known);
  }
  listing.modified = after.st_mtim;
}

}  // namespace dos_internal

std::vector<DirectoryEntry> dos_internal::listOnHost(Host& host, const std::string& hostDirectory) {
  CachedListing listing;
  readListing(host, nullptr, hostDirectory, listing);
  return std::move(listing.entries);
}

std::vector<DirectoryEntry> listDosDirectory(const std::string& hostDirectory) {
  return listOnHost(realHost(), hostDirectory);
}

std::string dosNameIn(Dos& dos, const DirectoryHandle& directory, const std::string& hostName) {
  CachedListing& listing = listingOf(dos, directory.hostPath, false);
  if (auto known = listing.dosNameByHost.find(hostName); known != listing.dosNameByHost.end()) return known->second;
  // Not there yet: the name it will show as once created.
  std::string name = upper(hostName);
  if (hostName[0] != '.' && isValidShortName(name) && !listing.taken.count(name)) return name;
  return listing.volumeNames ? volumeAliasAmong(listing, hostName) : aliasAmong(listing, hostName);
}

}  // namespace tramo
