// Reading a bundle's Info.plist, XML or binary, from a file that anyone may
// have written: whatever its size, format or nesting, a read ends quickly,
// in bounded memory, without a crash.
#ifndef WENDRAL_PLATFORM_INFO_PLIST_H_
#define WENDRAL_PLATFORM_INFO_PLIST_H_

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wendral::platform {

// An Info.plist holds a few kilobytes; one of an application with hundreds
// of document types some tens. A larger file is no Info.plist, and the bound
// caps what one read can cost: the read itself, the parse and the tree.
inline constexpr size_t kMaxInfoPlistBytes = 256 * 1024;

// libplist 2.2 builds its tree recursively, parses a shared object of a
// binary plist again for every reference to it, and frees a tree
// recursively. So a plist reaches it only within these bounds, each far
// above what a real Info.plist needs (a nesting of four or five, a few
// thousand nodes):
// - binary: containers nested from the top object at most this deep,
inline constexpr size_t kMaxPlistDepth = 64;
// - binary: at most this many nodes in the tree, shared objects counted
//   once for each reference,
inline constexpr size_t kMaxPlistNodes = 65536;
// - binary: at most this many bytes of strings and data in the tree,
//   counted the same way,
inline constexpr size_t kMaxPlistPayloadBytes = 4 * 1024 * 1024;
// - XML: at most this many "<array" and "<dict" openings. A count rather
//   than a depth, as closing tags inside comments or CDATA would fool a
//   depth; it bounds the depth all the same.
inline constexpr size_t kMaxXmlContainers = 4096;

// Whether libplist may be given `data` to parse: for a binary plist
// ("bplist00"), a sound object graph (trailer, offset table and references
// within bounds, no cycle) within the bounds above; for anything else, which
// libplist takes for XML, the container count.
bool PlistIsSafeToParse(std::string_view data);

// The string stored under `key` in the top-level dictionary of the property
// list in `data`; nothing when `data` is no property list, is not safe to
// parse, its top level is no dictionary, or the value is missing or not a
// string.
std::optional<std::string> PlistString(std::string_view data, const char* key);

// The content of the file at `path` when it is a regular file of at most
// kMaxInfoPlistBytes; nothing otherwise. Never blocks: a FIFO or device in
// place of the file is refused once opened. `info` receives the status of
// what was read.
std::optional<std::string> ReadInfoPlist(const char* path, struct stat* info = nullptr);

// PlistString over the file at `plist`; nothing when it cannot be read.
std::optional<std::string> InfoPlistString(const std::filesystem::path& plist, const char* key);

}  // namespace wendral::platform

#endif  // WENDRAL_PLATFORM_INFO_PLIST_H_
