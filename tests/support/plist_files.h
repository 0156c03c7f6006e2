// Property lists that no writer makes: binary ones built object by object
// (cycles, shared subtrees, any depth) and the hostile Info.plists that the
// scan and the launcher must read without a crash or a hang.
#ifndef WENDRAL_TESTS_SUPPORT_PLIST_FILES_H_
#define WENDRAL_TESTS_SUPPORT_PLIST_FILES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace wendral::testing {

// A binary plist ("bplist00"), one object at a time. Each call returns the
// new object's number, which later objects refer to.
class BinaryPlistBuilder {
 public:
  size_t String(const std::string& text) { return Add({'s', text, {}}); }
  // A UTF-16 string of `units`, which may hold U+0000.
  size_t Utf16(const std::u16string& units) {
    std::string bytes;
    for (const char16_t unit : units) Put(bytes, unit, 2);
    return Add({'u', bytes, {}});
  }
  size_t Array(std::vector<size_t> items = {}) { return Add({'a', {}, std::move(items)}); }
  size_t Dict(const std::vector<std::pair<size_t, size_t>>& entries) {
    Object dict{'d', {}, {}};
    for (const auto& entry : entries) dict.refs.push_back(entry.first);
    for (const auto& entry : entries) dict.refs.push_back(entry.second);
    return Add(std::move(dict));
  }
  // Gives array `array` new items, such as references to itself or to
  // objects made after it.
  void SetItems(size_t array, std::vector<size_t> items) {
    objects_[array].refs = std::move(items);
  }

  std::string Build(size_t top) const {
    const size_t ref_size = BytesFor(objects_.empty() ? 0 : objects_.size() - 1);
    std::string out = "bplist00";
    std::vector<uint64_t> offsets;
    for (const Object& object : objects_) {
      offsets.push_back(out.size());
      const uint64_t length = object.kind == 's'   ? object.text.size()
                              : object.kind == 'u' ? object.text.size() / 2
                              : object.kind == 'd' ? object.refs.size() / 2
                                                   : object.refs.size();
      const unsigned type = object.kind == 's'   ? 0x50
                            : object.kind == 'u' ? 0x60
                            : object.kind == 'd' ? 0xD0
                                                 : 0xA0;
      if (length < 15) {
        out += static_cast<char>(type | length);
      } else {
        out += static_cast<char>(type | 0xF);
        out += static_cast<char>(0x13);  // an 8-byte integer
        Put(out, length, 8);
      }
      out += object.text;
      for (const size_t ref : object.refs) Put(out, ref, ref_size);
    }
    const uint64_t table = out.size();
    const size_t offset_size = BytesFor(table);
    for (const uint64_t offset : offsets) Put(out, offset, offset_size);
    out.append(6, '\0');
    out += static_cast<char>(offset_size);
    out += static_cast<char>(ref_size);
    Put(out, objects_.size(), 8);
    Put(out, top, 8);
    Put(out, table, 8);
    return out;
  }

 private:
  struct Object {
    char kind;  // 's'tring, 'u'TF-16 string, 'a'rray, 'd'ictionary
    std::string text;
    std::vector<size_t> refs;
  };

  size_t Add(Object object) {
    objects_.push_back(std::move(object));
    return objects_.size() - 1;
  }
  static size_t BytesFor(uint64_t value) {
    size_t bytes = 1;
    while (bytes < 8 && value >> (8 * bytes) != 0) ++bytes;
    return bytes;
  }
  static void Put(std::string& out, uint64_t value, size_t bytes) {
    for (size_t i = bytes; i-- > 0;) out += static_cast<char>(value >> (8 * i) & 0xFF);
  }

  std::vector<Object> objects_;
};

// A binary Info.plist: CFBundleIdentifier `id`, CFBundleExecutable
// `executable`, and under "Extra" the object that `extra` makes.
template <typename MakeExtra>
std::string BinaryInfoPlist(const std::string& id, const std::string& executable, MakeExtra extra) {
  BinaryPlistBuilder plist;
  const size_t id_key = plist.String("CFBundleIdentifier");
  const size_t id_value = plist.String(id);
  const size_t exe_key = plist.String("CFBundleExecutable");
  const size_t exe_value = plist.String(executable);
  const size_t extra_key = plist.String("Extra");
  const size_t extra_value = extra(plist);
  const size_t dict =
      plist.Dict({{id_key, id_value}, {exe_key, exe_value}, {extra_key, extra_value}});
  return plist.Build(dict);
}

// Arrays nested `depth` deep.
inline std::string DeepBinaryInfoPlist(const std::string& id, const std::string& executable,
                                       size_t depth) {
  return BinaryInfoPlist(id, executable, [depth](BinaryPlistBuilder& plist) {
    const size_t first = plist.Array();
    size_t last = first;
    for (size_t i = 1; i < depth; ++i) {
      const size_t next = plist.Array();
      plist.SetItems(last, {next});
      last = next;
    }
    return first;
  });
}

// `levels` arrays, each holding the next one twice: a tree of 2^levels
// empty arrays from a few hundred bytes.
inline std::string SharedBinaryInfoPlist(const std::string& id, const std::string& executable,
                                         size_t levels) {
  return BinaryInfoPlist(id, executable, [levels](BinaryPlistBuilder& plist) {
    size_t below = plist.Array();
    for (size_t i = 0; i < levels; ++i) below = plist.Array({below, below});
    return below;
  });
}

// One string of `bytes` bytes, referred to `times` times.
inline std::string SharedStringInfoPlist(const std::string& id, const std::string& executable,
                                         size_t bytes, size_t times) {
  return BinaryInfoPlist(id, executable, [bytes, times](BinaryPlistBuilder& plist) {
    const size_t text = plist.String(std::string(bytes, 'x'));
    return plist.Array(std::vector<size_t>(times, text));
  });
}

// An array that holds itself.
inline std::string CyclicBinaryInfoPlist(const std::string& id, const std::string& executable) {
  return BinaryInfoPlist(id, executable, [](BinaryPlistBuilder& plist) {
    const size_t loop = plist.Array();
    plist.SetItems(loop, {loop});
    return loop;
  });
}

// An XML Info.plist with `inner` as the value of "Extra".
inline std::string XmlInfoPlist(const std::string& id, const std::string& executable,
                                const std::string& inner) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
         "<key>CFBundleIdentifier</key><string>" +
         id + "</string>\n<key>CFBundleExecutable</key><string>" + executable +
         "</string>\n<key>Extra</key>" + inner + "\n</dict>\n</plist>\n";
}

// A plain XML Info.plist padded with a comment to `bytes` bytes.
inline std::string PaddedXmlInfoPlist(const std::string& id, const std::string& executable,
                                      size_t bytes) {
  std::string xml = XmlInfoPlist(id, executable, "<true/>");
  const std::string open = "<!--";
  const std::string close = "-->\n";
  xml += open + std::string(bytes - xml.size() - open.size() - close.size(), ' ') + close;
  return xml;
}

inline std::string DeepXmlInfoPlist(const std::string& id, const std::string& executable,
                                    size_t depth) {
  std::string nested;
  for (size_t i = 0; i < depth; ++i) nested += "<array>";
  for (size_t i = 0; i < depth; ++i) nested += "</array>";
  return XmlInfoPlist(id, executable, nested);
}

struct HostilePlist {
  const char* name;
  std::string content;
};

// Info.plists that name `id` and `executable` but must be refused whole:
// parsed without bounds, each would crash the reader, exhaust its memory or
// time, or (the too-large one) cost more than any Info.plist may.
inline std::vector<HostilePlist> HostileInfoPlists(const std::string& id,
                                                   const std::string& executable) {
  return {
      // 1.8 MB: past the size bound before its depth counts.
      {"200,000 nested arrays", DeepBinaryInfoPlist(id, executable, 200'000)},
      // Within the size bound: deep enough to overflow libplist's stack.
      {"40,000 nested arrays", DeepBinaryInfoPlist(id, executable, 40'000)},
      {"a million arrays from 20 shared ones", SharedBinaryInfoPlist(id, executable, 20)},
      {"a 64 KiB string referred to 200 times",
       SharedStringInfoPlist(id, executable, 64 * 1024, 200)},
      {"an array that holds itself", CyclicBinaryInfoPlist(id, executable)},
      // Within the size bound too.
      {"15,000 nested XML arrays", DeepXmlInfoPlist(id, executable, 15'000)},
      {"a plain XML plist one byte too large", PaddedXmlInfoPlist(id, executable, 256 * 1024 + 1)},
  };
}

}  // namespace wendral::testing

#endif  // WENDRAL_TESTS_SUPPORT_PLIST_FILES_H_
