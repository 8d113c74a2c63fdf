// What the rest of the runtime asks of the administration's store calls.
#ifndef QUILLMAR_NOTESRT_STORE_ADMIN_H_
#define QUILLMAR_NOTESRT_STORE_ADMIN_H_

#include <functional>
#include <string>

#include "notesrt/store/connection.h"

namespace notesrt::admin {

// Removes the temporary files of new databases in `folder` whose makers are
// gone (docs/installation.md); never those of a live one.
void SweepTemporaryFiles(const std::string& folder);
// Makes the database `path` as CreateDatabase does, with `fill` run on it
// inside the transaction that makes it, before it takes its name. Throws Error.
void CreateDatabaseWith(const std::string& path,
                        const std::function<void(store::Connection&)>& fill);

}  // namespace notesrt::admin

#endif  // QUILLMAR_NOTESRT_STORE_ADMIN_H_
