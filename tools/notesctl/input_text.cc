// The input is read with read(2), which hands on what a pipe holds at the
// moment: a line is parsed (and shown in the progress) as soon as it arrives,
// not once a whole buffer is full. Compressed input goes through zlib's
// inflate over the same reads.
#include "tools/notesctl/input_text.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tools/notesctl/text.h"

namespace notesctl {
namespace {

// How long one wait for a pipe's bytes lasts before GoOn is asked again.
constexpr int kWaitMilliseconds = 100;

bool IsGzipMagic(const std::vector<char>& bytes, std::size_t from, std::size_t to) {
  return to - from >= 2 && static_cast<unsigned char>(bytes[from]) == 0x1f &&
         static_cast<unsigned char>(bytes[from + 1]) == 0x8b;
}

// One read of a descriptor. One that may keep the reader waiting (anything
// but a regular file) is polled first, for a short while only.
ssize_t ReadDescriptor(int fd, bool waits, char* into, std::size_t room) {
  if (waits) {
    pollfd ready{fd, POLLIN, 0};
    const int n = ::poll(&ready, 1, kWaitMilliseconds);
    if (n <= 0) {
      if (n == 0) {
        errno = EAGAIN;
      }
      return -1;
    }
  }
  return ::read(fd, into, room);
}

}  // namespace

struct InputText::Inflater {
  explicit Inflater(std::size_t bytes) : in(bytes) {}
  z_stream stream{};
  std::vector<char> in;  // one read of compressed bytes
  bool inMember = true;  // inside a gzip member, whose end is still to come
};

InputText::InputText(InputLimits limits) : limits_(limits) {
  limits_.longestLine = std::max<std::size_t>(limits_.longestLine, 1);
  limits_.readBytes = std::max<std::size_t>(limits_.readBytes, 4);
  limits_.compressedBytes = std::max<std::size_t>(limits_.compressedBytes, 4);
}

InputText::~InputText() {
  if (gzip_ != nullptr) {
    inflateEnd(&gzip_->stream);
  }
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

std::string InputText::where() const { return name_ + ":" + std::to_string(lineNumber_); }

bool InputText::Open(const std::string& path, std::string* error) {
  const bool fromStdin = path.empty() || path == "-";
  std::string name = fromStdin ? "standard input" : EscapeForDisplay(path);
  // A FIFO opens at once without a writer, and is then waited on like a
  // pipe; standard input is shared with others and keeps its mode.
  fd_ = fromStdin ? ::dup(STDIN_FILENO) : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) {
    *error = "cannot open " + name + ": " + std::strerror(errno);
    return false;
  }
  struct stat info {};
  const bool waits = ::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode);
  const int fd = fd_;
  return OpenSource(
      std::move(name),
      [fd, waits](char* into, std::size_t room) { return ReadDescriptor(fd, waits, into, room); },
      error);
}

bool InputText::OpenSource(std::string name, ReadBytes read, std::string* error) {
  name_ = std::move(name);
  read_ = std::move(read);
  buffer_.resize(limits_.longestLine + limits_.readBytes);
  // The first bytes tell the form: gzip's magic, then (of the text) enough
  // of them for a byte-order mark and the NUL bytes of UTF-16. Their read
  // takes no more than gzip's input holds, since they move there when they
  // turn out to be gzip.
  const std::size_t first = std::min(limits_.readBytes, limits_.compressedBytes);
  std::size_t got = 0;
  while (!rawEnd_ && got < 2) {
    if (!ReadRaw(buffer_.data() + got, first - got, &got, error)) {
      return false;
    }
  }
  if (IsGzipMagic(buffer_, 0, got)) {
    gzip_ = std::make_unique<Inflater>(limits_.compressedBytes);
    if (inflateInit2(&gzip_->stream, 15 + 16) != Z_OK) {
      gzip_.reset();
      *error = "cannot read " + name_ + ": out of memory";
      return false;
    }
    std::memcpy(gzip_->in.data(), buffer_.data(), got);
    gzip_->stream.next_in = reinterpret_cast<Bytef*>(gzip_->in.data());
    gzip_->stream.avail_in = static_cast<uInt>(got);
  } else {
    end_ = got;
    atEnd_ = rawEnd_ && got == 0;
  }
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

bool InputText::Going(std::string* error) {
  if (goOn_ && !goOn_()) {
    *error = "stopped reading " + name_;
    return false;
  }
  return true;
}

bool InputText::ReadRaw(char* into, std::size_t room, std::size_t* got, std::string* error) {
  for (;;) {
    const ssize_t n = read_(into, room);
    if (n >= 0) {
      *got += static_cast<std::size_t>(n);
      rawEnd_ = n == 0;
      return true;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      *error = "cannot read " + name_ + ": " + std::strerror(errno);
      return false;
    }
    // Nothing yet, or a signal ended the wait: is the reader still wanted?
    if (!Going(error)) {
      return false;
    }
  }
}

bool InputText::Inflate(std::string* error) {
  z_stream& z = gzip_->stream;
  const std::size_t before = end_;
  while (end_ == before) {
    if (z.avail_in == 0) {
      if (rawEnd_) {
        if (gzip_->inMember) {
          *error = "cannot read " + name_ + ": the gzip data is damaged (it ends too early)";
          return false;
        }
        atEnd_ = true;
        return true;
      }
      std::size_t got = 0;
      if (!ReadRaw(gzip_->in.data(), gzip_->in.size(), &got, error)) {
        return false;
      }
      z.next_in = reinterpret_cast<Bytef*>(gzip_->in.data());
      z.avail_in = static_cast<uInt>(got);
      continue;
    }
    if (!gzip_->inMember) {
      // After a member: another one, or bytes that are no gzip data, which
      // are passed over as gzip itself does.
      if (z.avail_in < 2 && !rawEnd_) {
        std::memmove(gzip_->in.data(), z.next_in, z.avail_in);
        std::size_t got = z.avail_in;
        if (!ReadRaw(gzip_->in.data() + got, gzip_->in.size() - got, &got, error)) {
          return false;
        }
        z.next_in = reinterpret_cast<Bytef*>(gzip_->in.data());
        z.avail_in = static_cast<uInt>(got);
        continue;
      }
      const std::size_t at =
          static_cast<std::size_t>(reinterpret_cast<char*>(z.next_in) - gzip_->in.data());
      if (!IsGzipMagic(gzip_->in, at, at + z.avail_in)) {
        atEnd_ = true;
        return true;
      }
      inflateReset(&z);
      gzip_->inMember = true;
    }
    z.next_out = reinterpret_cast<Bytef*>(buffer_.data() + end_);
    z.avail_out = static_cast<uInt>(std::min(buffer_.size() - end_, limits_.readBytes));
    const std::size_t room = z.avail_out;
    const int code = inflate(&z, Z_NO_FLUSH);
    end_ += room - z.avail_out;
    if (code == Z_STREAM_END) {
      gzip_->inMember = false;
    } else if (code != Z_OK && code != Z_BUF_ERROR) {
      *error = "cannot read " + name_ + ": the gzip data is damaged (" +
               (z.msg != nullptr ? z.msg : "inflate failed") + ")";
      return false;
    }
  }
  return true;
}

bool InputText::Fill(std::string* error) {
  // Asked at every fill, not only while waiting: a long line or a highly
  // compressed input keeps the reader busy without any wait.
  if (!Going(error)) {
    return false;
  }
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
  if (gzip_ != nullptr) {
    return Inflate(error);
  }
  std::size_t got = 0;
  if (!ReadRaw(buffer_.data() + end_, std::min(buffer_.size() - end_, limits_.readBytes), &got,
               error)) {
    return false;
  }
  end_ += got;
  atEnd_ = rawEnd_;
  return true;
}

bool InputText::PassLongLine(std::string* error) {
  for (;;) {
    const void* found = std::memchr(buffer_.data() + begin_, '\n', end_ - begin_);
    const std::size_t stop =
        found != nullptr
            ? static_cast<std::size_t>(static_cast<const char*>(found) - buffer_.data()) + 1
            : end_;
    nextOffset_ += stop - begin_;
    begin_ = stop;
    if (found != nullptr || atEnd_) {
      passing_ = false;
      return true;
    }
    if (!Fill(error)) {
      return false;
    }
  }
}

bool InputText::Next(std::string_view* line, std::string* error) {
  error->clear();
  tooLong_ = false;
  if (passing_ && !PassLongLine(error)) {
    return false;
  }
  std::size_t searched = begin_;
  for (;;) {
    const void* found = std::memchr(buffer_.data() + searched, '\n', end_ - searched);
    std::size_t stop = 0;  // one past the line's line feed, or its last byte
    if (found != nullptr) {
      stop = static_cast<std::size_t>(static_cast<const char*>(found) - buffer_.data()) + 1;
    } else if (end_ - begin_ > limits_.longestLine) {
      stop = end_;  // too long already; its end is still to come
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
    ++lineNumber_;
    lineOffset_ = nextOffset_;
    lineAt_ = begin_;
    if (stop - begin_ - (found != nullptr ? 1 : 0) > limits_.longestLine) {
      // Its bytes are passed over by the next call, which counts them into
      // the offset and the CRC as they go; a refusal reads no further.
      tooLong_ = true;
      passing_ = true;
      *error = where() + ": the line is longer than " + std::to_string(limits_.longestLine) +
               " bytes, the most a line may hold";
      return false;
    }
    *line = std::string_view(buffer_.data() + begin_, stop - begin_);
    begin_ = stop;
    nextOffset_ += line->size();
    return true;
  }
}

bool OpenInputs(const std::vector<std::string>& names, const GoOn& goOn,
                std::vector<std::unique_ptr<InputText>>* texts, std::string* error) {
  for (const std::string& name : names) {
    texts->push_back(std::make_unique<InputText>());
    texts->back()->SetGoOn(goOn);
    if (!texts->back()->Open(name, error)) {
      return false;
    }
  }
  return true;
}

}  // namespace notesctl
