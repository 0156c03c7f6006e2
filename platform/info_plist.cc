#include "platform/info_plist.h"

#include <plist/plist.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/regular_file.h"

namespace wendral::platform {
namespace {

constexpr std::string_view kBinaryMagic = "bplist00";
constexpr size_t kTrailerBytes = 32;

// The big-endian unsigned number of `width` (1 to 8) bytes at `at`.
uint64_t BigEndian(const unsigned char* at, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) value = value << 8 | at[i];
  return value;
}

// What an object adds to the tree libplist builds from it.
struct Cost {
  uint64_t nodes = 0;
  uint64_t bytes = 0;
};

// The object graph of a binary plist, walked depth first without recursion.
// Every object is read at most once and every reference followed at most
// once, so the walk costs no more than the file's size.
class BinaryGraph {
 public:
  explicit BinaryGraph(std::string_view data)
      : data_(reinterpret_cast<const unsigned char*>(data.data())), size_(data.size()) {}

  bool Safe() {
    if (size_ < kBinaryMagic.size() + kTrailerBytes) return false;
    const unsigned char* trailer = data_ + size_ - kTrailerBytes;
    offset_size_ = trailer[6];
    ref_size_ = trailer[7];
    count_ = BigEndian(trailer + 8, 8);
    const uint64_t top = BigEndian(trailer + 16, 8);
    table_ = BigEndian(trailer + 24, 8);
    if (offset_size_ < 1 || offset_size_ > 8 || ref_size_ < 1 || ref_size_ > 8) return false;
    // Objects lie between the magic and the offset table, the table between
    // the objects and the trailer.
    if (table_ <= kBinaryMagic.size() || table_ >= size_ - kTrailerBytes) return false;
    if (count_ == 0 || count_ > (size_ - kTrailerBytes - table_) / offset_size_) return false;
    if (top >= count_) return false;

    state_.assign(count_, kUnseen);
    costs_.resize(count_);
    path_.reserve(kMaxPlistDepth);
    Cost total;
    Cost cost;
    switch (Enter(top, &cost)) {
      case kUnsafe:
        return false;
      case kDone:
        return Add(total, cost);
      case kEntered:
        break;
    }
    while (!path_.empty()) {
      Frame& frame = path_.back();
      if (frame.next == frame.end) {
        const Frame done = frame;
        path_.pop_back();
        state_[done.object] = kFinished;
        costs_[done.object] = done.sum;
        if (!Add(path_.empty() ? total : path_.back().sum, done.sum)) return false;
        continue;
      }
      const uint64_t child = BigEndian(data_ + frame.next, ref_size_);
      frame.next += ref_size_;
      if (child >= count_) return false;
      switch (Enter(child, &cost)) {
        case kUnsafe:
          return false;
        case kDone:
          if (!Add(path_.back().sum, cost)) return false;
          break;
        case kEntered:
          break;
      }
    }
    return true;
  }

 private:
  enum State : unsigned char { kUnseen, kOnPath, kFinished };
  enum Step { kUnsafe, kEntered, kDone };

  // A container on the path from the top: its references not yet followed
  // lie in [next, end).
  struct Frame {
    uint64_t object;
    uint64_t next;
    uint64_t end;
    Cost sum;
  };

  static bool Add(Cost& into, const Cost& cost) {
    into.nodes += cost.nodes;
    into.bytes += cost.bytes;
    return into.nodes <= kMaxPlistNodes && into.bytes <= kMaxPlistPayloadBytes;
  }

  // Reads the length that follows a marker whose low nibble is `nibble`,
  // from `at` on; false when it does not fit before the offset table.
  bool Length(uint64_t& at, unsigned nibble, uint64_t& length) const {
    if (nibble != 0xF) {
      length = nibble;
      return true;
    }
    if (at >= table_) return false;
    const unsigned marker = data_[at];
    // An integer of 1, 2, 4 or 8 bytes.
    if (marker >> 4 != 0x1 || (marker & 0xF) > 3) return false;
    const uint64_t width = uint64_t{1} << (marker & 0xF);
    if (table_ - at - 1 < width) return false;
    length = BigEndian(data_ + at + 1, width);
    at += 1 + width;
    return true;
  }

  // Takes object `index` into the walk: a container is pushed on the path;
  // a leaf, or an object met before, is done at once with `*cost`.
  Step Enter(uint64_t index, Cost* cost) {
    if (state_[index] == kFinished) {
      *cost = costs_[index];
      return kDone;
    }
    if (state_[index] == kOnPath) return kUnsafe;  // a cycle
    const uint64_t offset = BigEndian(data_ + table_ + index * offset_size_, offset_size_);
    if (offset < kBinaryMagic.size() || offset >= table_) return kUnsafe;
    const unsigned marker = data_[offset];
    uint64_t at = offset + 1;
    const uint64_t room = table_ - at;
    uint64_t length = 0;
    Cost own{1, 0};
    switch (marker >> 4) {
      case 0x0:  // false, true; null and fill make libplist fail
        if (marker != 0x08 && marker != 0x09) return kUnsafe;
        break;
      case 0x1:  // integer of 1 to 16 bytes
        if ((marker & 0xF) > 4 || room < (uint64_t{1} << (marker & 0xF))) return kUnsafe;
        break;
      case 0x2:  // real of 4 or 8 bytes
        if ((marker & 0xF) < 2 || (marker & 0xF) > 3 || room < (uint64_t{1} << (marker & 0xF))) {
          return kUnsafe;
        }
        break;
      case 0x3:  // date
        if (marker != 0x33 || room < 8) return kUnsafe;
        break;
      case 0x4:  // data
      case 0x5:  // ASCII string
        if (!Length(at, marker & 0xF, length) || table_ - at < length) return kUnsafe;
        own.bytes = length + 1;
        break;
      case 0x6:  // UTF-16 string, converted through a buffer of 4 bytes a unit
        if (!Length(at, marker & 0xF, length) || (table_ - at) / 2 < length) return kUnsafe;
        own.bytes = 4 * (length + 1);
        break;
      case 0x8:  // UID
        if (room < (marker & 0xF) + 1u) return kUnsafe;
        break;
      case 0xA:  // array
      case 0xC:  // set, read as an array
      case 0xD: {
        const uint64_t per_entry = (marker >> 4 == 0xD ? 2 : 1) * ref_size_;
        if (!Length(at, marker & 0xF, length) || (table_ - at) / per_entry < length) {
          return kUnsafe;
        }
        if (path_.size() == kMaxPlistDepth) return kUnsafe;
        state_[index] = kOnPath;
        path_.push_back({index, at, at + length * per_entry, own});
        return kEntered;
      }
      default:
        return kUnsafe;
    }
    state_[index] = kFinished;
    costs_[index] = own;
    *cost = own;
    return kDone;
  }

  const unsigned char* data_;
  size_t size_;
  size_t offset_size_ = 0;
  size_t ref_size_ = 0;
  uint64_t count_ = 0;
  uint64_t table_ = 0;
  std::vector<State> state_;
  std::vector<Cost> costs_;
  std::vector<Frame> path_;
};

bool XmlIsSafe(std::string_view data) {
  size_t containers = 0;
  for (size_t at = data.find('<'); at != std::string_view::npos; at = data.find('<', at + 1)) {
    // libplist reads a tag's name from right after the '<'.
    const std::string_view tag = data.substr(at + 1);
    if ((tag.starts_with("array") || tag.starts_with("dict")) && ++containers > kMaxXmlContainers) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool PlistIsSafeToParse(std::string_view data) {
  // libplist's own test: these eight bytes make it binary, anything else XML.
  if (data.starts_with(kBinaryMagic)) return BinaryGraph(data).Safe();
  return XmlIsSafe(data);
}

std::optional<std::string> PlistString(std::string_view data, const char* key) {
  if (data.empty() || data.size() > kMaxInfoPlistBytes || !PlistIsSafeToParse(data)) {
    return std::nullopt;
  }
  plist_t root = nullptr;
  plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &root);
  if (root == nullptr) return std::nullopt;
  const std::unique_ptr<void, decltype(&plist_free)> owner(root, &plist_free);
  if (plist_get_node_type(root) != PLIST_DICT) return std::nullopt;
  const plist_t item = plist_dict_get_item(root, key);
  if (item == nullptr || plist_get_node_type(item) != PLIST_STRING) return std::nullopt;
  uint64_t length = 0;
  const char* text = plist_get_string_ptr(item, &length);
  if (text == nullptr) return std::nullopt;
  return std::string(text, length);
}

std::optional<std::string> ReadInfoPlist(const char* path, struct stat* info) {
  std::optional<RegularFileRead> read_file = ReadRegularFile(path, kMaxInfoPlistBytes);
  if (!read_file) return std::nullopt;
  if (info != nullptr) *info = read_file->info;
  return std::move(read_file->content);
}

std::optional<std::string> InfoPlistString(const std::filesystem::path& plist, const char* key) {
  const std::optional<std::string> content = ReadInfoPlist(plist.c_str());
  if (!content) return std::nullopt;
  return PlistString(*content, key);
}

}  // namespace wendral::platform
