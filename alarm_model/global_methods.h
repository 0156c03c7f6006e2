// Module functions and values of GlobalMethods that read the tagged text the
// main application writes, and the ring offset shared by every alarm.
#ifndef WENDRAL_ALARM_MODEL_GLOBAL_METHODS_H_
#define WENDRAL_ALARM_MODEL_GLOBAL_METHODS_H_

#include <string>
#include <string_view>

#include "platform/text.h"

namespace wendral::GlobalMethods {

// Minutes by which every alarm rings early (late when negative). Written by
// the preferences reader, read by the alarm model.
inline Integer iRingOffset = 0;

// The bytes between the first "<key>" and the first "</key>" of `source`
// (tags matched byte for byte; the two searches are independent). Empty when
// the opening tag is missing. When only the closing tag is missing, also
// empty, and one system-log line names the key. The result views `source`.
std::string_view GetXMLValue(std::string_view source, std::string_view key);

// True for "true", "yes", "1" and "on" (the system's text equality).
bool CBool(std::string_view text);

// `defaultValue` for the empty text, else the Integer of Val(text).
Integer SetIntegerWithDefault(std::string_view text, Integer defaultValue);

// URL percent-decoding; the bytes are taken as UTF-8 without validation.
std::string DecodingFromURLOTL(std::string_view text);

}  // namespace wendral::GlobalMethods

#endif  // WENDRAL_ALARM_MODEL_GLOBAL_METHODS_H_
