// LoadStatusText: the text of a status, cut to the caller's buffer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "notesapi/notesapi.h"
#include "notesrt/call.h"
#include "notesrt/status.h"

// Looks up the text of the code's low 14 bits, or makes one for an unknown code, and copies what
// fits with a terminator, returning the length without it.
extern "C" NOTES_EXPORT uint16_t LoadStatusText(uint16_t module, NotesStatus code, char* text,
                                                uint16_t bufferSize) {
  notesrt::Call call("LoadStatusText");
  call.Arg(module).Arg(code).Arg(static_cast<const void*>(text)).Arg(bufferSize);
  if (text == nullptr || bufferSize == 0) return static_cast<uint16_t>(call.ResultValue(0));
  std::string message;
  // An injected "empty" fault skips the lookup; other faults do not change the text.
  if (auto f = call.fault(); !f || f->kind != notesrt::Fault::Kind::kEmpty) {
    NotesStatus masked = static_cast<NotesStatus>(code & 0x3fff);
    if (const char* known = notesrt::StatusText(masked)) {
      message = known;
    } else {
      char unknown[32];
      (void)std::snprintf(unknown, sizeof unknown, "Unknown status 0x%04x", masked);
      message = unknown;
    }
  }
  // One byte is kept for the terminator. The size is at least 1 here, so the subtraction cannot
  // wrap.
  std::size_t length = std::min<std::size_t>(message.size(), bufferSize - 1u);
  std::memcpy(text, message.data(), length);
  text[length] = '\0';
  call.Out(" \"" + message.substr(0, length) + "\"");
  return static_cast<uint16_t>(call.ResultValue(static_cast<std::int64_t>(length)));
}
