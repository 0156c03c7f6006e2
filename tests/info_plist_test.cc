/*
 * Checks the Info.plist reader: PlistString takes one string value by key from XML or binary plist
 * bytes, ReadInfoPlist reads a file within a size bound, and InfoPlistString joins the two. The
 * tests build plists with libplist and the support builders. They push each limit (file size,
 * depth, containers, nodes, string bytes) to its bound and then one step past it. They spoil
 * single fields of a valid binary plist and expect every broken input to give nullopt. Identifier
 * runs each parse over an exact-size copy, so the sanitizers catch any read past the input.
 */
#include "platform/info_plist.h"

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/bundles.h"
#include "tests/support/plist_files.h"
#include "tests/support/test_platform.h"

namespace wendral::testing {
namespace {

namespace fs = std::filesystem;
using platform::kMaxInfoPlistBytes;
using platform::kMaxPlistDepth;
using platform::kMaxPlistNodes;
using platform::kMaxXmlContainers;

// PlistString over a copy of `data` in a block of exactly its size, so that
// the sanitizers see any read past its end.
std::optional<std::string> Identifier(const std::string& data) {
  // The block has no terminator and no slack, so even a one-byte overread lands outside the
  // allocation.
  const std::unique_ptr<char[]> exact(new char[data.size()]);
  std::copy(data.begin(), data.end(), exact.get());
  return platform::PlistString(std::string_view(exact.get(), data.size()), "CFBundleIdentifier");
}

// The XML and binary forms of a large application's Info.plist: 400
// document types, each a dictionary with two arrays.
std::vector<std::string> LargeRealInfoPlists() {
  plist_t root = plist_new_dict();
  plist_dict_set_item(root, "CFBundleIdentifier", plist_new_string("org.example.Large"));
  plist_t types = plist_new_array();
  for (int i = 0; i < 400; ++i) {
    plist_t type = plist_new_dict();
    plist_dict_set_item(type, "CFBundleTypeName",
                        plist_new_string(("Type " + std::to_string(i)).c_str()));
    plist_t extensions = plist_new_array();
    plist_array_append_item(extensions, plist_new_string(("ext" + std::to_string(i)).c_str()));
    plist_dict_set_item(type, "CFBundleTypeExtensions", extensions);
    plist_t content_types = plist_new_array();
    plist_array_append_item(content_types, plist_new_string("public.data"));
    plist_dict_set_item(type, "LSItemContentTypes", content_types);
    plist_array_append_item(types, type);
  }
  plist_dict_set_item(root, "CFBundleDocumentTypes", types);
  std::vector<std::string> forms;
  char* data = nullptr;
  uint32_t length = 0;
  // libplist allocates the output, so each form is copied into a std::string before it is freed
  // with its matching free function.
  plist_to_xml(root, &data, &length);
  forms.emplace_back(data, length);
  plist_to_xml_free(data);
  data = nullptr;
  plist_to_bin(root, &data, &length);
  forms.emplace_back(data, length);
  plist_to_bin_free(data);
  plist_free(root);
  return forms;
}

TEST(PlistStringTest, RealInfoPlistsOfEveryFormAndSizeAreRead) {
  for (const std::string& plist : LargeRealInfoPlists()) {
    // The first eight bytes name the form that failed, XML or binary.
    EXPECT_EQ(Identifier(plist), "org.example.Large") << plist.substr(0, 8);
  }
}

// Each case builds the same plist at a chosen size, so only the measured quantity changes between
// the passing call and the refused one.
TEST(PlistStringTest, EachBoundAdmitsWhatReachesItAndNothingMore) {
  const std::string id = "org.example.Bounds";
  // The top dictionary, its three keys and two strings, and the extra array.
  const size_t fixed_nodes = 7;
  // A 65535-byte string counts 65536 bytes with its terminator.
  const size_t big_string = 65535;
  struct Case {
    const char* name;
    std::function<std::string(size_t)> make;  // the plist at a given size
    size_t bound;                             // the largest size admitted
  } const cases[] = {
      {"file size", [&](size_t n) { return PaddedXmlInfoPlist(id, "x", n); }, kMaxInfoPlistBytes},
      // The top dictionary holds the outermost array.
      {"binary depth", [&](size_t n) { return DeepBinaryInfoPlist(id, "x", n - 1); },
       kMaxPlistDepth},
      {"XML containers", [&](size_t n) { return DeepXmlInfoPlist(id, "x", n - 1); },
       kMaxXmlContainers},
      {"binary nodes", [&](size_t n) { return SharedStringInfoPlist(id, "x", 1, n - fixed_nodes); },
       kMaxPlistNodes},
      {"binary string bytes, in 64 KiB strings",
       [&](size_t n) { return SharedStringInfoPlist(id, "x", big_string, n); },
       platform::kMaxPlistPayloadBytes / (big_string + 1) - 1},
  };
  for (const Case& c : cases) {
    // The bound itself must still parse to the identifier, and the very next size must be refused.
    EXPECT_EQ(Identifier(c.make(c.bound)), id) << c.name;
    EXPECT_EQ(Identifier(c.make(c.bound + 1)), std::nullopt) << c.name;
  }
}

// The bytes of a binary plist, with its trailer's fields at hand.
struct Binary {
  explicit Binary(std::string data) : bytes(std::move(data)) {}

  // Reads `width` bytes at `at` big-endian, the byte order of binary plist integers; for example,
  // bytes 01 02 give 258.
  uint64_t Get(size_t at, size_t width) const {
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i)
      value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
  }
  // Writes `value` big-endian by filling from the last byte backwards, so only the low `width`
  // bytes of `value` are kept.
  void Set(size_t at, size_t width, uint64_t value) {
    for (size_t i = width; i-- > 0; value >>= 8) bytes[at + i] = static_cast<char>(value & 0xFF);
  }
  // The trailer is the file's last 32 bytes; every accessor below reads its fields from there.
  size_t trailer() const { return bytes.size() - 32; }
  // The width in bytes of each entry in the offset table.
  size_t offset_size() const { return Get(trailer() + 6, 1); }
  // Where the offset table starts, held as an 8-byte field.
  size_t table() const { return Get(trailer() + 24, 8); }
  // Where object `index` starts.
  size_t Object(size_t index) const { return Get(table() + index * offset_size(), offset_size()); }

  std::string bytes;
};

TEST(PlistStringTest, BrokenBinaryPlistsAreRefusedWithoutAStrayRead) {
  // Objects: 0 key, 1 value, 2 the top dictionary.
  BinaryPlistBuilder builder;
  const size_t key = builder.String("CFBundleIdentifier");
  const size_t value = builder.String("org.example.Broken");
  const Binary valid(builder.Build(builder.Dict({{key, value}})));
  // Asserting that the unspoiled plist parses shows that each later nullopt comes from its one
  // spoiled field.
  ASSERT_EQ(Identifier(valid.bytes), "org.example.Broken");

  // Taken from the valid bytes before any case runs, so the lambdas that use these offsets all
  // point into the same layout.
  const size_t end = valid.bytes.size();
  // The offset of the top dictionary, which the dictionary cases overwrite in place.
  const size_t dict = valid.Object(2);
  struct Case {
    const char* name;
    std::function<void(Binary&)> spoil;
  } const cases[] = {
      {"no room for a trailer", [](Binary& b) { b.bytes.resize(39); }},
      {"offset size 0", [](Binary& b) { b.Set(b.trailer() + 6, 1, 0); }},
      {"offset size 9", [](Binary& b) { b.Set(b.trailer() + 6, 1, 9); }},
      {"reference size 0", [](Binary& b) { b.Set(b.trailer() + 7, 1, 0); }},
      {"reference size 9", [](Binary& b) { b.Set(b.trailer() + 7, 1, 9); }},
      {"no objects", [](Binary& b) { b.Set(b.trailer() + 8, 8, 0); }},
      {"more objects than the table holds", [](Binary& b) { b.Set(b.trailer() + 8, 8, 4); }},
      {"an object count that overflows", [](Binary& b) { b.Set(b.trailer() + 8, 8, ~0ull / 2); }},
      {"top object past the count", [](Binary& b) { b.Set(b.trailer() + 16, 8, 3); }},
      {"table inside the magic", [](Binary& b) { b.Set(b.trailer() + 24, 8, 4); }},
      {"table in the trailer", [&](Binary& b) { b.Set(b.trailer() + 24, 8, end - 20); }},
      {"table far past the end", [](Binary& b) { b.Set(b.trailer() + 24, 8, ~0ull - 8); }},
      {"object inside the magic",
       [](Binary& b) { b.Set(b.table() + 2 * b.offset_size(), b.offset_size(), 3); }},
      {"object in the table",
       [](Binary& b) { b.Set(b.table() + 2 * b.offset_size(), b.offset_size(), b.table()); }},
      {"reference past the count", [&](Binary& b) { b.Set(dict + 1, 1, 3); }},
      {"dictionary running into the table", [&](Binary& b) { b.Set(dict, 1, 0xDE); }},
      {"dictionary count past the end",
       [&](Binary& b) {
         b.Set(dict, 1, 0xDF);
         b.Set(dict + 1, 1, 0x13);  // an 8-byte count, over the references and beyond
       }},
      {"count that is no integer",
       [&](Binary& b) {
         b.Set(dict, 1, 0xDF);
         b.Set(dict + 1, 1, 0x51);
       }},
      // Its length is an 8-byte integer after the marker.
      {"string running into the table", [&](Binary& b) { b.Set(b.Object(1) + 2, 8, end); }},
      {"unknown object kind", [&](Binary& b) { b.Set(b.Object(1), 1, 0x71); }},
      {"a null value", [&](Binary& b) { b.Set(b.Object(1), 1, 0x00); }},
  };
  for (const Case& c : cases) {
    // Each case spoils a fresh copy, so no spoil carries over into the next case.
    Binary spoiled = valid;
    c.spoil(spoiled);
    EXPECT_EQ(Identifier(spoiled.bytes), std::nullopt) << c.name;
  }
}

class ReadInfoPlistTest : public PlatformTest {};

TEST_F(ReadInfoPlistTest, ReadsRegularFilesUpToTheBoundOnly) {
  const std::string at_bound = PaddedXmlInfoPlist("org.example.Read", "x", kMaxInfoPlistBytes);
  WriteFile(dir / "Info.plist", at_bound);
  // ReadInfoPlist also fills `info` for the file it read.
  struct stat info {};
  EXPECT_EQ(platform::ReadInfoPlist((dir / "Info.plist").c_str(), &info), at_bound);
  struct stat expected {};
  ASSERT_EQ(stat((dir / "Info.plist").c_str(), &expected), 0);
  // The inode must match a separate stat of the path, so `info` describes the file that was read
  // rather than some other one.
  EXPECT_EQ(info.st_ino, expected.st_ino);
  EXPECT_EQ(platform::InfoPlistString(dir / "Info.plist", "CFBundleIdentifier"),
            "org.example.Read");

  // One byte over the bound, next to the file that sits exactly at it.
  WriteFile(dir / "Large.plist", at_bound + " ");
  fs::create_directories(dir / "Folder.plist");
  // An oversized file, a directory, a character device and a missing path must each read as
  // nullopt.
  for (const fs::path& refused :
       {dir / "Large.plist", dir / "Folder.plist", fs::path("/dev/null"), dir / "missing.plist"}) {
    EXPECT_EQ(platform::ReadInfoPlist(refused.c_str()), std::nullopt) << refused;
  }
}

}  // namespace
}  // namespace wendral::testing
