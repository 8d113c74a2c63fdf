// The reader of notesctl's import inputs on arbitrary text, reached as a file
// or a pipe reaches it: through reads that each give a random number of bytes
// from 1 to what the reader asks for, now and then none yet (a pipe that
// keeps it waiting). The text goes in plain, behind a UTF-8 byte-order mark,
// or gzip-compressed as one member, as several, damaged or cut short. Every
// line must come out as a plain splitter cuts the text, with its number, its
// offset and the CRC-32 of what lies before it; a line over the limit must be
// refused and passed over; damaged or cut gzip data must be refused.
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fuzz/target_support.h"
#include "tools/notesctl/input_text.h"

namespace {

using notesctl::InputLimits;
using notesctl::InputText;

enum class Form { kPlain, kMarked, kOneMember, kMembers, kDamaged, kCut, kCount };

// A small generator for the read sizes and the cuts, seeded by the input.
struct Dice {
  std::uint64_t state;
  std::uint64_t Next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 33;
  }
  std::size_t Below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(Next() % n); }
};

std::string Gzip(std::string_view text, int level) {
  z_stream z{};
  fuzzing::Check(deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK,
                 "deflateInit2 failed");
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  fuzzing::Check(deflate(&z, Z_FINISH) == Z_STREAM_END, "deflate did not finish");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// One line as a plain splitter sees it.
struct Line {
  std::size_t offset;
  std::string_view bytes;  // with its line feed
  bool tooLong;
};

std::vector<Line> Split(std::string_view text, std::size_t longest) {
  std::vector<Line> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t feed = text.find('\n', at);
    const std::size_t end = feed == std::string_view::npos ? text.size() : feed + 1;
    const std::size_t content = end - at - (feed == std::string_view::npos ? 0 : 1);
    lines.push_back({at, text.substr(at, end - at), content > longest});
    at = end;
  }
  return lines;
}

std::uint32_t Crc(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

bool Says(const std::string& error, const char* what) {
  return error.find(what) != std::string::npos && error.find("fuzz input") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) {
    return 0;
  }
  const Form form = static_cast<Form>(data[0] % static_cast<int>(Form::kCount));
  InputLimits limits;
  // Mostly small limits, so that short inputs reach the edges of the
  // buffer; now and then the real ones.
  if (data[1] % 8 != 0) {
    limits.longestLine = 1 + data[1] % 64;
    limits.readBytes = 4 + data[2] % 61;
    limits.compressedBytes = 4 + data[2] / 61 * 13 + data[3] % 13;
  }
  Dice dice{0x9e3779b97f4a7c15ULL ^ data[3] ^ (static_cast<std::uint64_t>(size) << 8)};
  const std::string_view text(reinterpret_cast<const char*>(data) + 4, size - 4);

  // What the reader reads, and the text it must give.
  std::string input;
  switch (form) {
    case Form::kPlain:
      input = std::string(text);
      break;
    case Form::kMarked:
      input = "\xef\xbb\xbf" + std::string(text);
      break;
    case Form::kOneMember:
      input = Gzip(text, 1 + static_cast<int>(dice.Below(9)));
      break;
    case Form::kMembers:
      for (std::size_t at = 0; at < text.size() || input.empty();) {
        const std::size_t piece = 1 + dice.Below(text.size() - at + 1);
        input += Gzip(text.substr(at, piece), 1 + static_cast<int>(dice.Below(9)));
        at += piece;
      }
      break;
    case Form::kDamaged: {
      // A byte of the compressed data or of the trailer changed (the header,
      // the first 10 bytes, carries nothing that a reader must check).
      input = Gzip(text, 6);
      const std::size_t at = 10 + dice.Below(input.size() - 10);
      input[at] = static_cast<char>(input[at] ^ (1 + dice.Below(255)));
      break;
    }
    case Form::kCut:
      input = Gzip(text, 6);
      input.resize(10 + dice.Below(input.size() - 10));
      break;
    case Form::kCount:
      return 0;
  }
  // What the reader judges by the first bytes of the text itself (the text
  // as it stands after the mark put in front of it).
  std::string_view body = text;
  bool utf16 = false;
  if (form != Form::kMarked) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(body[k]); };
    if (form == Form::kPlain && body.size() >= 2 && byte(0) == 0x1f && byte(1) == 0x8b) {
      return 0;  // plain text that begins as gzip does is read as gzip
    }
    if (body.size() >= 3 && byte(0) == 0xef && byte(1) == 0xbb && byte(2) == 0xbf) {
      body.remove_prefix(3);
    } else if (body.size() >= 2 &&
               ((byte(0) == 0xff && byte(1) == 0xfe) || (byte(0) == 0xfe && byte(1) == 0xff) ||
                (byte(0) != 0 && byte(1) == 0) || (byte(0) == 0 && byte(1) != 0))) {
      utf16 = true;
    }
  }
  const bool sound = form != Form::kDamaged && form != Form::kCut;

  std::size_t offered = 0;
  std::size_t waits = 0;
  InputText reader(limits);
  reader.SetGoOn([&] {
    ++waits;
    return true;
  });
  std::string error;
  const bool opened = reader.OpenSource(
      "fuzz input",
      [&](char* into, std::size_t room) -> ssize_t {
        if (dice.Below(16) == 0) {
          errno = dice.Below(2) == 0 ? EAGAIN : EINTR;
          return -1;
        }
        const std::size_t n = std::min(input.size() - offered, 1 + dice.Below(room));
        std::copy(input.data() + offered, input.data() + offered + n, into);
        offered += n;
        return static_cast<ssize_t>(n);
      },
      &error);

  if (utf16) {
    fuzzing::Check(!sound || (!opened && Says(error, "UTF-16")),
                   "UTF-16 text was not refused as such");
    return 0;
  }
  if (!opened) {
    fuzzing::Check(!sound, "a sound text could not be opened");
    // Damaged data may inflate to bytes that look like UTF-16 before its
    // check fails.
    fuzzing::Check(
        Says(error, "gzip data is damaged") || (form == Form::kDamaged && Says(error, "UTF-16")),
        "a damaged text was refused as another");
    return 0;
  }
  if (form != Form::kDamaged) {
    fuzzing::Check(body.substr(0, reader.buffered().size()) == reader.buffered(),
                   "the bytes buffered at the start are not the start of the text");
  }

  const std::vector<Line> lines = Split(body, limits.longestLine);
  std::size_t k = 0;
  std::string_view line;
  for (;;) {
    const bool got = reader.Next(&line, &error);
    if (!got && !reader.lineTooLong()) {
      break;
    }
    if (form == Form::kDamaged) {
      continue;  // what damaged data gives before its damage shows is no text to judge
    }
    fuzzing::Check(k < lines.size(), "the reader gave more lines than the text holds");
    const Line& want = lines[k++];
    fuzzing::Check(reader.lineTooLong() == want.tooLong,
                   "a line was refused as too long, or not, against its length");
    fuzzing::Check(got ? line == want.bytes : Says(error, "longer than"),
                   "a line came out other than the text holds it");
    fuzzing::Check(reader.lineNumber() == k, "a line has the wrong number");
    fuzzing::Check(reader.lineOffset() == want.offset, "a line has the wrong offset");
    fuzzing::Check(reader.CrcBeforeLine() == Crc(body.substr(0, want.offset)),
                   "the CRC before a line is not that of the bytes before it");
  }
  switch (form) {
    case Form::kCut:
      fuzzing::Check(Says(error, "gzip data is damaged"), "cut gzip data was not refused");
      break;
    case Form::kDamaged:
      fuzzing::Check(error.empty() || Says(error, "gzip data is damaged"),
                     "damaged gzip data failed with another message");
      break;
    default:
      fuzzing::Check(error.empty(), "a sound text failed to read");
      fuzzing::Check(k == lines.size(), "the reader gave fewer lines than the text holds");
      break;
  }
  fuzzing::Check(waits > 0 || input.empty(), "the reader never asked whether to go on");
  return 0;
}
