// File items of the framework over the real file system.
//
// A FolderItem names a place by its absolute path; the place need not exist.
// Items are values: copying one copies the name (and the folder listing it
// may have read), never the file.
#ifndef WENDRAL_PLATFORM_FOLDER_ITEM_H_
#define WENDRAL_PLATFORM_FOLDER_ITEM_H_

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/date.h"
#include "platform/regular_file.h"
#include "platform/text.h"

namespace wendral::platform {

class FolderItem {
 public:
  // `path` is absolute; repeated slashes, "." components and a trailing
  // slash are dropped. `volume_root` is the root of the item's volume: "/"
  // on Linux, where every item lies on one volume; tests may give another
  // root to stand for a second volume.
  explicit FolderItem(const std::filesystem::path& path,
                      const std::filesystem::path& volume_root = "/");

  std::filesystem::path path() const { return std::filesystem::path(path_); }
  const std::string& PathText() const { return path_; }

  // The item itself is there (a symbolic link counts, even a dangling one).
  bool Exists() const;
  // A folder, following symbolic links.
  bool Directory() const;
  // The name does not begin with ".".
  bool Visible() const;
  // The folder's items can be listed (for a file: it can be read). For a
  // folder this answers from the listing Count last read, reading one first
  // when there is none.
  bool IsReadable() const;
  // The last component of the path; the volume root's name is its own last
  // component ("" for "/").
  std::string Name() const;

  // Number of items in the folder (0 for a file or an unreadable folder).
  // The listing is read afresh here, in byte order of the names, and kept
  // for TrueItem and IsReadable.
  Integer Count() const;
  // Item `index` (1-based) of the listing Count last read (read now when
  // there is none), symbolic links not resolved. Nothing when the index is
  // out of range. The item is the one the listing saw; it may have vanished
  // since (Exists tells).
  std::optional<FolderItem> TrueItem(Integer index) const;

  // The item of that name inside this one, existing or not. Nothing when
  // `name` cannot name an item inside it (empty, ".", "..", or holds "/").
  std::optional<FolderItem> Child(std::string_view name) const;
  // The enclosing folder; nothing at the volume root.
  std::optional<FolderItem> Parent() const;

  // The last change, as a local Date in whole seconds; the current date when
  // the item is missing.
  Date ModificationDate() const;
  // The last change at full resolution (of what a symbolic link points to);
  // nothing when the item is missing.
  std::optional<FileTime> ModificationTime() const;

  // The stamp of what the item names (following symbolic links); nothing
  // when it is missing.
  std::optional<FileStamp> Stamp() const;

  // The whole content of the file, its bytes unchanged; nothing when it
  // cannot be opened or read (missing, a folder, no permission) or is no
  // regular file (a pipe or a device could block or never end). With
  // `stamp`, also the file's stamp, which holds for every byte read; nothing
  // there when the file changed while it was read.
  std::optional<std::string> ReadAll(std::optional<FileStamp>* stamp = nullptr) const;
  // The ContentDigest (platform/regular_file.h) of what ReadAll would give,
  // without holding a copy of it; `stamp` as for ReadAll.
  std::optional<uint64_t> Digest(std::optional<FileStamp>* stamp = nullptr) const;

  // "Folder" for a plain folder: a real directory (not a symbolic link) whose
  // name does not end in ".app" (in any letter case). "Application" for such
  // a package, "Alias" for a symbolic link, "Document" for anything else, ""
  // when missing. An item from TrueItem answers from what the listing saw.
  std::string Kind() const;

  // A saved-location text that `GetRelative` resolves back to this item:
  // "wendral-item:" and the percent-escaped path. `base` and `mode` are
  // accepted for the framework's signature; the text is always absolute.
  std::string GetSaveInfo(const FolderItem* base, Integer mode) const;
  // The item a saved-location text names, or nothing when `saveInfo` is no
  // saved-location text. Called on a volume root; the item need not exist.
  std::optional<FolderItem> GetRelative(std::string_view saveInfo) const;

  // Starts the application this item names, through the platform launcher.
  // A failure goes to the debug log.
  void Launch(bool activate) const;

  // The item as a file URL ("file:///...", percent-escaped).
  std::string URLPath() const;

 private:
  struct Listing;
  struct Trusted {};

  // `path` and `volume_root` are already in normal form.
  FolderItem(Trusted, std::string path, std::string volume_root, unsigned char type_hint);

  static std::shared_ptr<const Listing> ReadListing(const std::string& path);
  const Listing& EnsureListing() const;

  std::string path_;
  std::string volume_root_;
  // The entry type the folder listing saw (a dirent d_type), so that a walk
  // needs no call per item; DT_UNKNOWN when the item was not listed.
  unsigned char type_hint_;
  mutable std::shared_ptr<const Listing> listing_;
};

// An item from a path text: path type 0 is an absolute path, 2 a file URL
// ("file:///..." or "file://localhost/...", with percent-escapes). Nothing
// when the text is not of that form.
std::optional<FolderItem> GetFolderItem(std::string_view path, Integer pathType);

// The root of a volume; 0 is the boot volume, "/". Nothing for any other.
std::optional<FolderItem> Volume(Integer index);

// Special folders of the current platform (see SpecialFolders).
namespace SpecialFolder {
std::optional<FolderItem> Preferences();
std::optional<FolderItem> Applications();
}  // namespace SpecialFolder

// The folder of this program's own bundle.
std::optional<FolderItem> BundleFolderKit();

// The kind text of an item (FolderItem::Kind).
std::string KindKit(const FolderItem& item);

}  // namespace wendral::platform

#endif  // WENDRAL_PLATFORM_FOLDER_ITEM_H_
