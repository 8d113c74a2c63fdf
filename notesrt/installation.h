// The installation as the rest of the runtime sees it: the settings read once
// when the runtime starts, and the checks that Init applies to new values.
#ifndef QUILLMAR_NOTESRT_INSTALLATION_H_
#define QUILLMAR_NOTESRT_INSTALLATION_H_

#include <cstddef>
#include <optional>
#include <string>

#include "notesrt/admin.h"

namespace notesrt::installation {

// Longest values the settings may hold: the user name fills a 257-byte
// buffer; the separator is kept short enough to read as part of a date (the
// international record would hold 31 bytes).
constexpr std::size_t kMaxUserName = 256;
constexpr std::size_t kMaxDateSeparator = 3;

// Reads the settings into the cache that GetUserName and GetIntlSettings use;
// without an installation the cache stays empty (and start does not fail:
// the program's own installation check reports that).
void LoadCache();
void DropCache();
// The settings cached at start: kOk and `*settings` filled, or why there are
// none (kNoInstallation, kBadSettings, ...).
Status CachedSettings(admin::Settings* settings);

// An empty text when `value` may be stored, else what is wrong with it.
// (The user name and the separator: admin::CheckUserName, CheckDateSeparator.)
std::string CheckDateOrder(const std::string& value);

// The date order and separator of a strftime-style date format, such as the
// locale's "%d.%m.%Y"; false when the format does not give all three parts.
bool OrderFromDateFormat(const std::string& format, std::string* order, std::string* separator);

}  // namespace notesrt::installation

namespace notesrt {

// The directory of a known server, or nullopt when the name is not a known
// server.
std::optional<std::string> ServerDirectory(const std::string& name);

}  // namespace notesrt

#endif  // QUILLMAR_NOTESRT_INSTALLATION_H_
