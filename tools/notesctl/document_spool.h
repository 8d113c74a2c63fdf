// A private temporary file of documents. `import` reads and checks its whole
// input into one before it stores anything, so that a bad line anywhere
// leaves the database untouched, while memory stays flat however long the
// input is; the store then reads the documents back in one transaction.
#ifndef QUILLMAR_TOOLS_NOTESCTL_DOCUMENT_SPOOL_H_
#define QUILLMAR_TOOLS_NOTESCTL_DOCUMENT_SPOOL_H_

#include <cstdint>
#include <cstdio>
#include <string>

#include "notesrt/admin.h"

namespace notesctl {

class DocumentSpool {
 public:
  DocumentSpool();
  ~DocumentSpool();
  DocumentSpool(const DocumentSpool&) = delete;
  DocumentSpool& operator=(const DocumentSpool&) = delete;

  // False (with `error`) when the temporary file could not be made or written.
  bool Append(const notesrt::admin::Document& document, std::string* error);
  // Ends writing and goes back to the first document.
  bool Rewind(std::string* error);
  // The next document; false at the end or on a read failure (then `failed()`).
  bool Next(notesrt::admin::Document* document);

  std::uint64_t count() const { return count_; }
  bool failed() const { return failed_; }

 private:
  bool Open(std::string* error);

  std::FILE* file_ = nullptr;
  std::uint64_t count_ = 0;
  std::uint64_t read_ = 0;
  bool failed_ = false;
};

}  // namespace notesctl

#endif  // QUILLMAR_TOOLS_NOTESCTL_DOCUMENT_SPOOL_H_
