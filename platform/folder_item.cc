/*
 * Models a file or folder as a normalized absolute path string and answers each question with a
 * fresh stat, lstat or open call, except folder contents. Those are read by ReadListing into a
 * shared, immutable Listing cached in listing_; Count always re-reads it, while TrueItem and
 * IsReadable reuse it. Items made by TrueItem carry the listing's d_type as a hint, so Directory
 * and Kind can skip a system call. Save info and URLs percent-escape the path with EscapePath, and
 * GetRelative and GetFolderItem parse them back, refusing malformed escapes, NUL bytes and
 * relative paths.
 */
#include "platform/folder_item.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uriparser/Uri.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <limits>
#include <utility>

#include "platform/file_names.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "platform/regular_file.h"

namespace wendral::platform {

// Held through a shared_ptr to const, so copies of an item share one listing and none of them can
// change it.
struct FolderItem::Listing {
  struct Entry {
    std::string name;
    // The d_type readdir reported, which may be DT_UNKNOWN; Directory and Kind then fall back to a
    // stat call.
    unsigned char type;
  };
  std::vector<Entry> entries;  // in byte order of the names
  bool readable = false;
  // Also true when opendir failed for a reason other than ENOTDIR or ENOENT, so IsReadable answers
  // false from the cache instead of trying open.
  bool folder = false;  // what was read is a folder, listable or not
};

namespace {

constexpr std::string_view kSaveInfoPrefix = "wendral-item:";

// `path` with repeated slashes, "." components and a trailing slash
// dropped. ".." is kept: only the kernel knows where it leads once links
// are involved.
std::string NormalPath(std::string_view path) {
  // Example: "//a/./b/" splits into "", "", "a", ".", "b" and "", giving "/a/b"; "a//b" gives
  // "a/b"; "/" gives "/"; "" stays "". The loop runs while start <= size so the part after a
  // trailing slash is also visited.
  std::string out;
  out.reserve(path.size());
  const bool absolute = !path.empty() && path.front() == '/';
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      // Every kept part is preceded by a slash, except the first part of a relative path.
      if (absolute || !out.empty()) out += '/';
      out += part;
    }
    start = end + 1;
  }
  if (absolute && out.empty()) out = "/";
  return out;
}

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Percent-escapes every byte of `path` but the unreserved ones and "/".
std::string EscapePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c) || c == '/') {
      out += ch;
    } else {
      // Example: a space (0x20) becomes "%20", and byte 0xC3 becomes "%C3".
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// The reverse of EscapePath; nothing for a malformed escape.
std::optional<std::string> UnescapeStrict(std::string_view text) {
  // Each '%' must be followed by two hex digits before DecodeURL is called; the next search starts
  // past the escape. Both "a%2" and "%%41" fail.
  for (size_t at = text.find('%'); at != std::string_view::npos; at = text.find('%', at + 3)) {
    if (at + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[at + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(text[at + 2]))) {
      return std::nullopt;
    }
  }
  return DecodeURL(text);
}

// An absolute path a caller may use as a name: it begins with "/" and holds
// no NUL byte (which would cut it short at the system call).
bool UsableAbsolute(std::string_view path) {
  return !path.empty() && path.front() == '/' && path.find('\0') == std::string_view::npos;
}

// An absent range yields an empty view.
std::string_view RangeText(const UriTextRangeA& range) {
  if (range.first == nullptr || range.afterLast == nullptr) return {};
  return std::string_view(range.first, static_cast<size_t>(range.afterLast - range.first));
}

// Tells a component that is present but empty apart from one that is absent, which the authority
// test below relies on.
bool RangePresent(const UriTextRangeA& range) { return range.first != nullptr; }

// The path a local file URL names: "file:///p", "file://localhost/p" or
// "file:/p", with percent-escapes. Nothing for another host, a query or
// fragment, or an escape that would add a "/" or a NUL to a name.
std::optional<std::string> PathOfFileUrl(std::string_view text) {
  if (text.empty()) return std::nullopt;
  UriUriA uri;
  const char* error_pos = nullptr;
  if (uriParseSingleUriExA(&uri, text.data(), text.data() + text.size(), &error_pos) !=
      URI_SUCCESS) {
    return std::nullopt;
  }
  struct Release {
    UriUriA* uri;
    ~Release() { uriFreeUriMembersA(uri); }
  } release{&uri};

  if (!TextEquals(RangeText(uri.scheme), "file")) return std::nullopt;
  if (RangePresent(uri.userInfo) || RangePresent(uri.portText) || RangePresent(uri.query) ||
      RangePresent(uri.fragment)) {
    return std::nullopt;
  }
  // A host given as an IP address is never a local file.
  if (uri.hostData.ip4 != nullptr || uri.hostData.ip6 != nullptr ||
      RangePresent(uri.hostData.ipFuture)) {
    return std::nullopt;
  }
  const bool has_authority = RangePresent(uri.hostText);
  const std::string_view host = RangeText(uri.hostText);
  if (!host.empty() && !TextEquals(host, "localhost")) return std::nullopt;
  // Without an authority the path must be absolute, so "file:/p" passes and "file:p" fails.
  if (!has_authority && !uri.absolutePath) return std::nullopt;

  std::string path;
  for (const UriPathSegmentA* segment = uri.pathHead; segment != nullptr; segment = segment->next) {
    std::string name(RangeText(segment->text));
    // Each segment is unescaped on its own, so "%2F" turns into a '/' inside one name; the next
    // check rejects that instead of letting it split the name into two.
    const char* end = uriUnescapeInPlaceExA(name.data(), URI_FALSE, URI_BR_DONT_TOUCH);
    name.resize(static_cast<size_t>(end - name.data()));
    if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) {
      return std::nullopt;
    }
    path += '/';
    path += name;
  }
  if (path.empty()) {
    // "file://" and "file://localhost" name no file; "file:///" names the root.
    if (!uri.absolutePath && uri.pathHead == nullptr) return std::nullopt;
    path = "/";
  }
  return path;
}

}  // namespace

// Entries are sorted by std::string comparison, which is byte order, so the same index names the
// same entry across reads of an unchanged folder.
std::shared_ptr<const FolderItem::Listing> FolderItem::ReadListing(const std::string& path) {
  auto listing = std::make_shared<Listing>();
  DIR* folder = opendir(path.c_str());
  if (folder == nullptr) {
    // errno is read right after opendir fails, before any other call can change it.
    listing->folder = errno != ENOTDIR && errno != ENOENT;
    return listing;
  }
  listing->folder = true;
  // readdir returns null both at the end and on error; only an errno reset beforehand tells the
  // two apart.
  errno = 0;
  while (const dirent* entry = readdir(folder)) {
    const char* name = entry->d_name;
    // Skips "." and "..", so Count and TrueItem see only real children.
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    listing->entries.push_back({name, entry->d_type});
  }
  const bool failed = errno != 0;
  closedir(folder);
  if (failed) {
    // A listing cut short by an error is no listing: the folder could not
    // be read.
    listing->entries.clear();
    return listing;
  }
  listing->readable = true;
  std::sort(listing->entries.begin(), listing->entries.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  return listing;
}

FolderItem::FolderItem(const std::filesystem::path& path, const std::filesystem::path& volume_root)
    : path_(NormalPath(path.native())),
      volume_root_(NormalPath(volume_root.native())),
      type_hint_(DT_UNKNOWN) {}

// Skips normalization; callers build the path from parts that are already in normal form.
FolderItem::FolderItem(Trusted, std::string path, std::string volume_root, unsigned char type_hint)
    : path_(std::move(path)), volume_root_(std::move(volume_root)), type_hint_(type_hint) {}

bool FolderItem::Exists() const {
  struct stat info;
  return lstat(path_.c_str(), &info) == 0;
}

bool FolderItem::Directory() const {
  if (type_hint_ == DT_DIR) return true;
  // Any other listed type is known not to be a folder, so no stat is needed. A link, or an unknown
  // type, is resolved by stat, which follows links.
  if (type_hint_ != DT_UNKNOWN && type_hint_ != DT_LNK) return false;
  struct stat info;
  return stat(path_.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool FolderItem::Visible() const {
  const std::string name = Name();
  // The root's name is "", so the root counts as visible.
  return name.empty() || name.front() != '.';
}

bool FolderItem::IsReadable() const {
  if (listing_ != nullptr && listing_->folder) return listing_->readable;
  struct stat info;
  if (stat(path_.c_str(), &info) != 0) return false;
  if (S_ISDIR(info.st_mode)) return EnsureListing().readable;
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the descriptor is only a
  // probe and is closed at once.
  const int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

std::string FolderItem::Name() const {
  if (path_ == "/") return "";
  const size_t slash = path_.rfind('/');
  return slash == std::string::npos ? path_ : path_.substr(slash + 1);
}

const FolderItem::Listing& FolderItem::EnsureListing() const {
  // Reads only when nothing is cached; Count replaces the cache instead.
  if (listing_ == nullptr) listing_ = ReadListing(path_);
  return *listing_;
}

Integer FolderItem::Count() const {
  // Always re-reads. A file or a missing path has no entries, so the count is 0; a larger size is
  // clamped to Integer's maximum.
  listing_ = ReadListing(path_);
  return static_cast<Integer>(
      std::min<size_t>(listing_->entries.size(), std::numeric_limits<Integer>::max()));
}

std::optional<FolderItem> FolderItem::TrueItem(Integer index) const {
  const Listing& listing = EnsureListing();
  // 1-based: index 1 maps to entries[0].
  if (index < 1 || static_cast<size_t>(index) > listing.entries.size()) return std::nullopt;
  const Listing::Entry& entry = listing.entries[static_cast<size_t>(index) - 1];
  std::string child;
  child.reserve(path_.size() + 1 + entry.name.size());
  child += path_;
  // Avoids "//a" when the listed folder is the root.
  if (child != "/") child += '/';
  child += entry.name;
  return FolderItem(Trusted{}, std::move(child), volume_root_, entry.type);
}

std::optional<FolderItem> FolderItem::Child(std::string_view name) const {
  // A plain name adds exactly one component, so the joined path stays in normal form.
  if (!IsPlainFileName(name)) return std::nullopt;
  std::string child = path_;
  if (child != "/") child += '/';
  child += name;
  return FolderItem(Trusted{}, std::move(child), volume_root_, DT_UNKNOWN);
}

std::optional<FolderItem> FolderItem::Parent() const {
  // Stops at the item's own volume root. For example, "/a/b" gives "/a" and "/a" gives "/".
  if (path_ == volume_root_ || path_ == "/") return std::nullopt;
  const size_t slash = path_.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  return FolderItem(Trusted{}, slash == 0 ? std::string("/") : path_.substr(0, slash), volume_root_,
                    DT_UNKNOWN);
}

std::optional<FileTime> FolderItem::ModificationTime() const {
  const std::optional<FileStamp> stamp = Stamp();
  if (!stamp) return std::nullopt;
  return stamp->modified;
}

Date FolderItem::ModificationDate() const {
  const std::optional<FileTime> time = ModificationTime();
  if (!time) return Date();
  return Date::AtInstant(time->seconds);
}

std::optional<FileStamp> FolderItem::Stamp() const {
  struct stat info;
  if (stat(path_.c_str(), &info) != 0) return std::nullopt;
  return StampOf(info);
}

std::optional<std::string> FolderItem::ReadAll(std::optional<FileStamp>* stamp) const {
  // The stamp is cleared first, so a failed read or a torn one leaves nothing there.
  if (stamp != nullptr) stamp->reset();
  std::optional<RegularFileRead> read_file = ReadRegularFile(path_.c_str());
  if (!read_file) return std::nullopt;
  // A write during the read may have torn what was read.
  if (stamp != nullptr && read_file->steady) *stamp = StampOf(read_file->info);
  return std::move(read_file->content);
}

std::optional<uint64_t> FolderItem::Digest(std::optional<FileStamp>* stamp) const {
  if (stamp != nullptr) stamp->reset();
  const std::optional<RegularFileDigest> digest = DigestRegularFile(path_.c_str());
  if (!digest) return std::nullopt;
  if (stamp != nullptr && digest->steady) *stamp = StampOf(digest->info);
  return digest->digest;
}

std::string FolderItem::Kind() const {
  unsigned char type = type_hint_;
  if (type == DT_UNKNOWN) {
    struct stat info;
    // lstat, not stat, so a symbolic link reports itself as "Alias". FIFOs, sockets and devices
    // fall through to "Document".
    if (lstat(path_.c_str(), &info) != 0) return "";
    type = S_ISLNK(info.st_mode) ? DT_LNK : S_ISDIR(info.st_mode) ? DT_DIR : DT_REG;
  }
  if (type == DT_LNK) return "Alias";
  if (type == DT_DIR) return IsBundleName(Name()) ? "Application" : "Folder";
  return "Document";
}

std::string FolderItem::GetSaveInfo(const FolderItem* base, Integer mode) const {
  (void)base;
  (void)mode;
  // Example: "/a b" becomes "wendral-item:/a%20b".
  return std::string(kSaveInfoPrefix) + EscapePath(path_);
}

std::optional<FolderItem> FolderItem::GetRelative(std::string_view saveInfo) const {
  if (saveInfo.substr(0, kSaveInfoPrefix.size()) != kSaveInfoPrefix) return std::nullopt;
  const std::optional<std::string> path = UnescapeStrict(saveInfo.substr(kSaveInfoPrefix.size()));
  // The decoded path must be absolute and free of NUL bytes before it is normalized.
  if (!path || !UsableAbsolute(*path)) return std::nullopt;
  std::string normal = NormalPath(*path);
  // The item keeps this volume when it lies on it; else it is on the boot
  // volume, the only other one there is.
  const bool on_this_volume = volume_root_ == "/" || normal == volume_root_ ||
                              (normal.size() > volume_root_.size() &&
                               normal.compare(0, volume_root_.size(), volume_root_) == 0 &&
                               normal[volume_root_.size()] == '/');
  return FolderItem(Trusted{}, std::move(normal), on_this_volume ? volume_root_ : "/", DT_UNKNOWN);
}

void FolderItem::Launch(bool activate) const {
  const std::string failure = Current().launcher->Launch(path(), activate);
  // The code treats an empty text from the launcher as success.
  if (!failure.empty()) DebugLog(failure);
}

std::string FolderItem::URLPath() const { return "file://" + EscapePath(path_); }

std::optional<FolderItem> GetFolderItem(std::string_view path, Integer pathType) {
  // Only path types 0 and 2 are handled; any other value gives nothing.
  if (pathType == 0) {
    if (!UsableAbsolute(path)) return std::nullopt;
    return FolderItem(std::filesystem::path(path));
  }
  if (pathType == 2) {
    const std::optional<std::string> file = PathOfFileUrl(path);
    if (!file) return std::nullopt;
    return FolderItem(std::filesystem::path(*file));
  }
  return std::nullopt;
}

std::optional<FolderItem> Volume(Integer index) {
  // Index 0 is the only volume.
  if (index != 0) return std::nullopt;
  return FolderItem("/");
}

namespace {

std::optional<FolderItem> ItemAt(const std::optional<std::filesystem::path>& path) {
  // Refuses a path the folder provider did not give, or gave as relative or with a NUL byte.
  if (!path || !UsableAbsolute(path->native())) return std::nullopt;
  return FolderItem(*path);
}

}  // namespace

namespace SpecialFolder {

std::optional<FolderItem> Preferences() { return ItemAt(Current().folders->Preferences()); }

std::optional<FolderItem> Applications() { return ItemAt(Current().folders->Applications()); }

}  // namespace SpecialFolder

std::optional<FolderItem> BundleFolderKit() { return ItemAt(Current().folders->BundleFolder()); }

std::string KindKit(const FolderItem& item) { return item.Kind(); }

}  // namespace wendral::platform
