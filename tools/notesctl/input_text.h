// The text an import reads: a file or standard input, plain or
// gzip-compressed (told by its first bytes, not by its name), a UTF-8
// byte-order mark skipped, UTF-16 refused. It is handed out line by line
// from a fixed read buffer, so that memory does not grow with the input.
#ifndef QUILLMAR_TOOLS_NOTESCTL_INPUT_TEXT_H_
#define QUILLMAR_TOOLS_NOTESCTL_INPUT_TEXT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace notesctl {

class InputText {
 public:
  InputText() = default;
  ~InputText();
  InputText(const InputText&) = delete;
  InputText& operator=(const InputText&) = delete;

  // Opens `path`, or standard input for "" or "-", and reads its first bytes.
  // False with `error` (naming the input) when it cannot be opened or read,
  // or is UTF-16.
  bool Open(const std::string& path, std::string* error);

  // "standard input" or the file name, made safe to print.
  const std::string& name() const { return name_; }

  // The next line with its line feed (the last one may have none); false at
  // the end or on a read failure (then `error` is set). Valid until the next
  // call.
  bool Next(std::string_view* line, std::string* error);
  // The bytes read ahead and not handed out yet: after Open, the first bytes
  // of the text (all of it when shorter than the read buffer).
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

  // Reads what is there into the text buffer (at least one byte, or the end).
  bool Fill(std::string* error);
  // One read(2) into `into`, adding its count to `got`; sets rawEnd_ at the end.
  bool ReadRaw(char* into, std::size_t room, std::size_t* got, std::string* error);
  // Inflates into the text buffer until some text comes, or the end.
  bool Inflate(std::string* error);

  std::unique_ptr<Inflater> gzip_;  // null for plain text
  int fd_ = -1;
  bool rawEnd_ = false;  // the file or pipe has no more bytes
  std::string name_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0, end_ = 0;
  bool atEnd_ = false;
  std::uint64_t lineNumber_ = 0;
  std::uint64_t lineOffset_ = 0;
  std::uint64_t nextOffset_ = 0;
  std::uint32_t crc_ = 0;
  std::size_t crcAt_ = 0;   // the buffer's bytes before this are in crc_
  std::size_t lineAt_ = 0;  // where the last line begins in the buffer
};

// Opens every one of `names` as InputText::Open does, in order; false with
// the error of the first that fails.
bool OpenInputs(const std::vector<std::string>& names,
                std::vector<std::unique_ptr<InputText>>* texts, std::string* error);

}  // namespace notesctl

#endif  // QUILLMAR_TOOLS_NOTESCTL_INPUT_TEXT_H_
