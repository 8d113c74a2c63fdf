// zlib's gzip reader serves both forms: on text without the gzip magic
// bytes (1f 8b) it hands the bytes on as they stand.
#include "tools/notesctl/input_text.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

#include "tools/notesctl/text.h"

namespace notesctl {
namespace {

constexpr std::size_t kReadBytes = 1 << 20;
constexpr unsigned kZlibBufferBytes = 1 << 17;

gzFile Gz(void* gz) { return static_cast<gzFile>(gz); }

}  // namespace

InputText::~InputText() {
  if (gz_ != nullptr) {
    gzclose(Gz(gz_));  // closes fd_ too
  } else if (fd_ >= 0) {
    ::close(fd_);
  }
}

bool InputText::Open(const std::string& path, std::string* error) {
  const bool fromStdin = path.empty() || path == "-";
  name_ = fromStdin ? "standard input" : EscapeForDisplay(path);
  fd_ = fromStdin ? ::dup(STDIN_FILENO) : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    *error = "cannot open " + name_ + ": " + std::strerror(errno);
    return false;
  }
  gz_ = gzdopen(fd_, "rb");
  if (gz_ == nullptr) {
    *error = "cannot read " + name_ + ": out of memory";
    return false;
  }
  gzbuffer(Gz(gz_), kZlibBufferBytes);
  buffer_.resize(kReadBytes);
  // The first bytes tell the encoding: enough of them for a byte-order mark
  // and the NUL bytes of UTF-16.
  while (!atEnd_ && end_ < 4) {
    if (!Fill(error)) {
      return false;
    }
  }
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(buffer_[k]); };
  if (end_ >= 3 && byte(0) == 0xef && byte(1) == 0xbb && byte(2) == 0xbf) {
    begin_ = crcAt_ = lineAt_ = 3;  // not part of the text
  } else if (end_ >= 2 &&
             ((byte(0) == 0xff && byte(1) == 0xfe) || (byte(0) == 0xfe && byte(1) == 0xff))) {
    *error = name_ + " is UTF-16 text (its byte-order mark says so); only UTF-8 is read: " +
             "convert it first, e.g. with iconv -f UTF-16 -t UTF-8";
    return false;
  } else if (end_ >= 2 && ((byte(0) != 0 && byte(1) == 0) || (byte(0) == 0 && byte(1) != 0))) {
    *error = name_ + " looks like UTF-16 text (every other byte is NUL); only UTF-8 is read: " +
             "convert it first, e.g. with iconv -f UTF-16 -t UTF-8";
    return false;
  }
  return true;
}

std::uint32_t InputText::CrcBeforeLine() {
  if (lineAt_ > crcAt_) {
    crc_ = static_cast<std::uint32_t>(crc32(crc_,
                                            reinterpret_cast<const Bytef*>(buffer_.data()) + crcAt_,
                                            static_cast<uInt>(lineAt_ - crcAt_)));
    crcAt_ = lineAt_;
  }
  return crc_;
}

bool InputText::Fill(std::string* error) {
  if (begin_ > 0) {
    // The bytes handed out leave the buffer: their CRC is taken first.
    lineAt_ = begin_;
    CrcBeforeLine();
    crcAt_ = 0;
    lineAt_ = 0;
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == buffer_.size()) {
    buffer_.resize(buffer_.size() * 2);  // one line longer than the buffer
  }
  const unsigned want = static_cast<unsigned>(std::min(buffer_.size() - end_, kReadBytes));
  const int got = gzread(Gz(gz_), buffer_.data() + end_, want);
  int code = Z_OK;
  const char* message = gzerror(Gz(gz_), &code);
  if (got < 0 || (code != Z_OK && code != Z_STREAM_END)) {
    *error = "cannot read " + name_ + ": " +
             (code == Z_ERRNO ? std::strerror(errno)
                              : std::string("the gzip data is damaged (") + message + ")");
    return false;
  }
  end_ += static_cast<std::size_t>(got);
  if (got == 0) {
    atEnd_ = true;
  }
  return true;
}

bool InputText::Next(std::string_view* line, std::string* error) {
  error->clear();
  std::size_t searched = begin_;
  for (;;) {
    const void* found = std::memchr(buffer_.data() + searched, '\n', end_ - searched);
    std::size_t stop = 0;
    if (found != nullptr) {
      stop = static_cast<std::size_t>(static_cast<const char*>(found) - buffer_.data()) + 1;
    } else if (atEnd_) {
      if (begin_ == end_) {
        return false;
      }
      stop = end_;
    } else {
      const std::size_t kept = end_ - begin_;
      if (!Fill(error)) {
        return false;
      }
      searched = kept;
      continue;
    }
    *line = std::string_view(buffer_.data() + begin_, stop - begin_);
    lineAt_ = begin_;
    begin_ = stop;
    ++lineNumber_;
    lineOffset_ = nextOffset_;
    nextOffset_ += line->size();
    return true;
  }
}

bool OpenInputs(const std::vector<std::string>& names,
                std::vector<std::unique_ptr<InputText>>* texts, std::string* error) {
  for (const std::string& name : names) {
    texts->push_back(std::make_unique<InputText>());
    if (!texts->back()->Open(name, error)) {
      return false;
    }
  }
  return true;
}

}  // namespace notesctl
