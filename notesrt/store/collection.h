// What the runtime asks of collections: the batch limit of ReadEntries, and
// the end of every open collection.
#ifndef QUILLMAR_NOTESRT_STORE_COLLECTION_H_
#define QUILLMAR_NOTESRT_STORE_COLLECTION_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "notesapi/notesapi.h"

namespace notesrt::store {

// The most note ids one ReadEntries returns: kDefaultBatch, or NOTESRT_BATCH
// as the runtime's start read it.
constexpr std::uint32_t kDefaultBatch = 16384;
void SetBatchLimit(std::uint32_t limit);

// Closes every collection still open, one line per handle in `leaks`.
void CloseAllCollections(std::vector<std::string>* leaks);

}  // namespace notesrt::store

#endif  // QUILLMAR_NOTESRT_STORE_COLLECTION_H_
