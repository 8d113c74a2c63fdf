// The spool's records: a document is its class and item count, then per item
// the name, type, flags and value, lengths in front of the bytes.
#include "tools/notesctl/document_spool.h"

#include <cerrno>
#include <cstring>

namespace notesctl {
namespace {

namespace admin = notesrt::admin;

// Keeps documents in a temporary file as a run of records and reads them back in the same order.
// Callers append all documents, rewind once, and then call Next until it returns false. Every
// number, lengths included, takes eight bytes with the lowest byte first, so 258 begins 02 01, and
// the reader must take the fields in exactly the order the writer put them. The count of complete
// records, not the end of the file, marks where reading stops.
bool PutNumber(std::FILE* file, std::uint64_t value) {
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i) {
    bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  }
  return std::fwrite(bytes, 1, sizeof bytes, file) == sizeof bytes;
}

bool GetNumber(std::FILE* file, std::uint64_t* value) {
  unsigned char bytes[8];
  if (std::fread(bytes, 1, sizeof bytes, file) != sizeof bytes) {
    return false;
  }
  *value = 0;
  // Goes from the highest byte down, the reverse of the writing order, so each shift makes room
  // for the next lower byte.
  for (int i = 7; i >= 0; --i) {
    *value = (*value << 8) | bytes[i];
  }
  return true;
}

bool PutBytes(std::FILE* file, const std::string& bytes) {
  return PutNumber(file, bytes.size()) &&
         std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

bool GetBytes(std::FILE* file, std::string* bytes) {
  std::uint64_t size = 0;
  if (!GetNumber(file, &size)) {
    return false;
  }
  // The string is sized first because fread fills it in place; a file that ends early gives a
  // smaller count and so false. A length of zero reads nothing and succeeds.
  bytes->resize(size);
  return std::fread(bytes->data(), 1, size, file) == size;
}

}  // namespace

DocumentSpool::DocumentSpool() = default;

DocumentSpool::~DocumentSpool() {
  if (file_ != nullptr) {
    std::fclose(file_);
  }
}

bool DocumentSpool::Open(std::string* error) {
  // Append and Rewind both come through here, so the file is made on first use and a spool without
  // documents can still be rewound.
  if (file_ != nullptr) {
    return true;
  }
  file_ = std::tmpfile();  // removed by the system when closed, also on a crash
  if (file_ == nullptr) {
    *error = std::string("cannot make a temporary file: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool DocumentSpool::Append(const admin::Document& document, std::string* error) {
  if (!Open(error)) {
    return false;
  }
  bool ok = PutNumber(file_, document.noteClass) && PutNumber(file_, document.items.size());
  for (const admin::Item& item : document.items) {
    // Once one write fails, ok stops the remaining ones.
    ok = ok && PutBytes(file_, item.name) && PutNumber(file_, item.type) &&
         PutNumber(file_, item.flags) && PutBytes(file_, item.value);
  }
  if (!ok) {
    *error = std::string("cannot write the temporary file: ") + std::strerror(errno);
    return false;
  }
  // Counted after the whole record is written, so Next does not try to read a record whose write
  // failed.
  ++count_;
  return true;
}

bool DocumentSpool::Rewind(std::string* error) {
  if (!Open(error)) {
    return false;
  }
  // C requires a flush or a seek between writing and reading one stream. The flush also brings out
  // write errors that buffering had held back.
  if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) {
    *error = std::string("cannot write the temporary file: ") + std::strerror(errno);
    return false;
  }
  read_ = 0;
  return true;
}

bool DocumentSpool::Next(admin::Document* document) {
  if (file_ == nullptr || read_ >= count_) {
    return false;
  }
  std::uint64_t noteClass = 0, items = 0;
  bool ok = GetNumber(file_, &noteClass) && GetNumber(file_, &items);
  document->id = 0;
  document->noteClass = static_cast<std::uint16_t>(noteClass);
  document->items.clear();
  // Testing ok in the loop stops at the first short read, whatever item count was read.
  for (std::uint64_t i = 0; ok && i < items; ++i) {
    admin::Item item;
    std::uint64_t type = 0, flags = 0;
    ok = GetBytes(file_, &item.name) && GetNumber(file_, &type) && GetNumber(file_, &flags) &&
         GetBytes(file_, &item.value);
    item.type = static_cast<std::uint16_t>(type);
    item.flags = static_cast<std::uint16_t>(flags);
    document->items.push_back(std::move(item));
  }
  // The count promised another record, so a short read is a failure and not the end. The document
  // may be partly filled, and a caller must ask failed() to tell the two apart.
  if (!ok) {
    failed_ = true;
    return false;
  }
  ++read_;
  return true;
}

}  // namespace notesctl
