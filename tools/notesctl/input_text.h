// The text an import reads: a file or standard input, plain or
// gzip-compressed (told by its first bytes, not by its name), a UTF-8
// byte-order mark skipped, UTF-16 refused. It is handed out line by line
// from a read buffer of fixed size, so that memory does not grow with the
// input: a line longer than the limit is refused as it streams by, never
// held.
#ifndef QUILLMAR_TOOLS_NOTESCTL_INPUT_TEXT_H_
#define QUILLMAR_TOOLS_NOTESCTL_INPUT_TEXT_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace notesctl {

// The longest line an import takes, its line feed not counted: 1 MiB. It is
// also the longest console entry, its line and its continuation lines
// together as they are stored.
inline constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;

// The sizes that bound the reader's memory: its buffer holds the longest
// line and one read, and gzip's input one read of compressed bytes.
struct InputLimits {
  std::size_t longestLine = kMaxLineBytes;
  std::size_t readBytes = std::size_t{1} << 20;        // the most one read of text asks for
  std::size_t compressedBytes = std::size_t{1} << 17;  // ... of compressed bytes
};

// One read of at most `room` bytes into `into`: the count, 0 at the end, or
// -1 with errno set (EAGAIN or EINTR: nothing came yet, ask again).
using ReadBytes = std::function<ssize_t(char* into, std::size_t room)>;

// Asked between reads and at least every few tenths of a second while the
// input keeps the reader waiting; false stops the reading (the call that
// reads fails). It may throw, and the reader may be dropped then.
using GoOn = std::function<bool()>;

class InputText {
 public:
  explicit InputText(InputLimits limits = {});
  ~InputText();
  InputText(const InputText&) = delete;
  InputText& operator=(const InputText&) = delete;

  // What is asked while reading (none: read on). May be changed at any time.
  void SetGoOn(GoOn goOn) { goOn_ = std::move(goOn); }

  // Opens `path`, or standard input for "" or "-", and reads its first bytes.
  // False with `error` (naming the input) when it cannot be opened or read,
  // or is UTF-16. A pipe, a FIFO or a terminal is waited on in short steps,
  // so that GoOn is asked while nothing comes (a FIFO without a writer too).
  bool Open(const std::string& path, std::string* error);
  // The same for the bytes that `read` gives; `name` names them in messages.
  bool OpenSource(std::string name, ReadBytes read, std::string* error);

  // "standard input" or the file name, made safe to print.
  const std::string& name() const { return name_; }
  // "name:line" of the last line handed out, for messages.
  std::string where() const;

  // The next line with its line feed (the last one may have none); false at
  // the end or on a failure (then `error` is set). Valid until the next call.
  // A line longer than the longest line is a failure of its own: lineTooLong()
  // is true, the line is counted (lineNumber(), lineOffset()), and the next
  // call goes on after it.
  bool Next(std::string_view* line, std::string* error);
  // The last call of Next failed on a line longer than the limit.
  bool lineTooLong() const { return tooLong_; }
  std::size_t longestLine() const { return limits_.longestLine; }

  // The bytes read ahead and not handed out yet: after Open, the first bytes
  // of the text.
  std::string_view buffered() const {
    return std::string_view(buffer_.data() + begin_, end_ - begin_);
  }
  // Lines handed out so far: the number of the last one.
  std::uint64_t lineNumber() const { return lineNumber_; }
  // Bytes of the text (after a byte-order mark) before the last line.
  std::uint64_t lineOffset() const { return lineOffset_; }
  // The CRC-32 (zlib's) of those bytes. Summed up lazily, in large pieces,
  // as the lines are handed out.
  std::uint32_t CrcBeforeLine();

 private:
  struct Inflater;  // zlib's state for compressed input

  // Asks GoOn; false with `error` set when it says stop.
  bool Going(std::string* error);
  // Reads what is there into the text buffer (at least one byte, or the end).
  // REQUIRES: the buffer has room after moving its unread bytes to its front.
  bool Fill(std::string* error);
  // One read into `into`, adding its count to `got`; sets rawEnd_ at the end.
  bool ReadRaw(char* into, std::size_t room, std::size_t* got, std::string* error);
  // Inflates into the text buffer until some text comes, or the end.
  bool Inflate(std::string* error);
  // Passes over the rest of a line found too long, up to its line feed.
  bool PassLongLine(std::string* error);

  InputLimits limits_;
  GoOn goOn_;
  ReadBytes read_;
  std::unique_ptr<Inflater> gzip_;  // null for plain text
  int fd_ = -1;
  bool rawEnd_ = false;  // the file or pipe has no more bytes
  std::string name_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0, end_ = 0;
  bool atEnd_ = false;
  bool tooLong_ = false;
  bool passing_ = false;  // the rest of a line found too long is still to pass
  std::uint64_t lineNumber_ = 0;
  std::uint64_t lineOffset_ = 0;
  std::uint64_t nextOffset_ = 0;
  std::uint32_t crc_ = 0;
  std::size_t crcAt_ = 0;   // the buffer's bytes before this are in crc_
  std::size_t lineAt_ = 0;  // where the last line begins in the buffer
};

// Opens every one of `names` as InputText::Open does, in order, each asking
// `goOn` while it waits; false with the error of the first that fails.
bool OpenInputs(const std::vector<std::string>& names, const GoOn& goOn,
                std::vector<std::unique_ptr<InputText>>* texts, std::string* error);

}  // namespace notesctl

#endif  // QUILLMAR_TOOLS_NOTESCTL_INPUT_TEXT_H_
