// Console logs for notesctl's end-to-end tests: entries over a few days,
// written as a server's console writes them, and gzip of any text.
#ifndef QUILLMAR_TESTS_NOTESCTL_CONSOLE_TEXT_H_
#define QUILLMAR_TESTS_NOTESCTL_CONSOLE_TEXT_H_

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

namespace notesctl::e2e {

// One console entry: its moment, its text, continuation lines below it.
struct Entry {
  int day, hour, minute, second, millisecond;
  std::string text;
  int continuations = 0;
};

inline std::vector<Entry> Entries(int count, int firstDay = 15) {
  std::vector<Entry> entries;
  for (int i = 0; i < count; ++i) {
    const int minutes = i * 37;  // about two days for a few dozen
    Entry e{firstDay + minutes / 1440, minutes / 60 % 24, minutes % 60, i % 60, (i * 7) % 1000, "",
            i % 4 == 0 ? 1 : 0};
    char text[96];
    if (i % 3 == 0) {
      std::snprintf(text, sizeof text, "Opened session for CN=User %02d/O=Org (Release 6.%d.%d)",
                    i % 7, i % 3, i % 2);
    } else {
      std::snprintf(text, sizeof text, "Router: transferred %d messages", i);
    }
    e.text = text;
    entries.push_back(e);
  }
  return entries;
}

// The console text of `entries`, month first with AM and PM, as a US server
// writes it.
inline std::string PlainForm(const std::vector<Entry>& entries) {
  std::string text;
  for (const Entry& e : entries) {
    char line[160];
    std::snprintf(line, sizeof line, "01/%02d/2024 %02d:%02d:%02d %s  %s\n", e.day,
                  e.hour % 12 == 0 ? 12 : e.hour % 12, e.minute, e.second,
                  e.hour < 12 ? "AM" : "PM", e.text.c_str());
    text += line;
    for (int k = 0; k < e.continuations; ++k) {
      text += "    a continuation line\n";
    }
  }
  return text;
}

// The same entries day first with dots, 24 hours and milliseconds.
inline std::string DayFirstForm(const std::vector<Entry>& entries) {
  std::string text;
  for (const Entry& e : entries) {
    char line[160];
    std::snprintf(line, sizeof line, "%02d.01.2024 %02d:%02d:%02d.%03d %s\n", e.day, e.hour,
                  e.minute, e.second, e.millisecond, e.text.c_str());
    text += line;
    for (int k = 0; k < e.continuations; ++k) {
      text += "\ta continuation line\n";
    }
  }
  return text;
}

inline std::string Gzip(const std::string& text) {
  uLongf size = compressBound(static_cast<uLong>(text.size())) + 32;
  std::string out(size, '\0');
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

}  // namespace notesctl::e2e

#endif  // QUILLMAR_TESTS_NOTESCTL_CONSOLE_TEXT_H_
