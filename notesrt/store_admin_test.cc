// The administrator's database calls: a new database is made whole or not at
// all, documents are written all or none and read back exactly.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/store.h"

namespace {

using notesrt::admin::Document;
using notesrt::admin::Item;
using notesrt::admin::kTypeText;
using notesrt::admin::kTypeTextList;
using storetest::FileExists;
using storetest::SqlColumn;
using storetest::Status;

// Gives the tests a listing of their folder `dir_`, so that they can check the exact set of files
// a call leaves, not just the one it was asked for.
class StoreAdminTest : public storetest::StoreTest {
 protected:
  // The set sorts the names, so a test can compare it whole whatever order the folder yields them
  // in. A folder that cannot be opened gives an empty set.
  std::set<std::string> Files() const {
    std::set<std::string> names;
    DIR* d = opendir(dir_.c_str());
    // With no open folder the condition yields null before readdir is reached, so the loop runs no
    // pass.
    while (dirent* e = d == nullptr ? nullptr : readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") {
        names.insert(n);
      }
    }
    if (d != nullptr) {
      closedir(d);
    }
    return names;
  }
};

// Yields `docs`, then stops.
std::function<bool(Document*)> Yield(std::vector<Document> docs) {
  // The position lives behind a shared pointer because std::function copies its callable: copies
  // made on the way to the store then go on from one another instead of starting over. It also
  // lets the lambda, which is not mutable, advance it.
  auto at = std::make_shared<std::size_t>(0);
  return [docs = std::move(docs), at](Document* d) {
    // At the end `*d` is left untouched; only the returned false tells the caller that there is
    // nothing more.
    if (*at == docs.size()) {
      return false;
    }
    *d = docs[(*at)++];
    return true;
  };
}

// Class 1 is what the reads treat as a document; a test passes 8 for the note of a view, which
// ReadDocuments leaves out.
Document Doc(std::vector<Item> items, std::uint16_t noteClass = 1) {
  Document d;
  d.noteClass = noteClass;
  d.items = std::move(items);
  return d;
}

// Without `form` every document is collected. A failed read is recorded as a test failure but does
// not stop the caller, which then gets whatever was visited before it.
std::vector<Document> ReadAll(const std::string& path,
                              const std::optional<std::string>& form = std::nullopt) {
  std::vector<Document> docs;
  const auto r = notesrt::admin::ReadDocuments(path, form, [&](const Document& d) {
    docs.push_back(d);
    return true;
  });
  EXPECT_TRUE(r.ok()) << r.message;
  return docs;
}

TEST_F(StoreAdminTest, CreateDatabaseMakesTheDocumentedSchema) {
  ASSERT_TRUE(notesrt::admin::CreateDatabase(Path("log.db"), true).ok());
  EXPECT_EQ(Files(), std::set<std::string>{"log.db"});  // nothing left beside it
  const std::string path = Path("log.db");
  // WAL mode is kept in the database file, as are the application id and the user version, so a
  // connection opened only now still sees what the creation set.
  EXPECT_EQ(SqlColumn(path, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  EXPECT_EQ(SqlColumn(path, "PRAGMA application_id"), std::vector<std::string>{"1366125682"});
  EXPECT_EQ(SqlColumn(path, "PRAGMA user_version"), std::vector<std::string>{"1"});
  EXPECT_EQ(SqlColumn(path,
                      "SELECT name FROM sqlite_schema WHERE type IN ('table', 'index') "
                      "AND name NOT LIKE 'sqlite_%' ORDER BY name"),
            (std::vector<std::string>{"items", "items_by_name", "meta", "notes", "view_designs",
                                      "view_entries", "view_entries_by_note"}));
  // The view's entries are kept from the start, its one entry-less view known.
  EXPECT_EQ(SqlColumn(path, "SELECT value FROM meta WHERE key = 'view_entries'"),
            std::vector<std::string>{"kept 1"});
  // The columns are joined into one text because SqlColumn compares a single column; hex() makes
  // the blob in `forms` printable.
  EXPECT_EQ(SqlColumn(path,
                      "SELECT view_id || ' ' || hex(forms) || ' ' || sort_item "
                      "FROM view_designs"),
            std::vector<std::string>{"1 01000000060000004576656E7473 StartTime"});
  EXPECT_EQ(SqlColumn(path, "SELECT count(*) FROM view_entries"), std::vector<std::string>{"0"});
  // The log view, readable with the shell.
  EXPECT_EQ(SqlColumn(path,
                      "SELECT n.class || ' ' || i.seq || ' ' || i.name || ' ' || i.type "
                      "FROM notes n JOIN items i ON i.note_id = n.id ORDER BY i.key"),
            (std::vector<std::string>{"8 0 $Title 1280", "8 1 $Forms 1312", "8 2 $SortItem 1280"}));
  EXPECT_EQ(SqlColumn(path, "SELECT value FROM items WHERE name = '$Title'"),
            std::vector<std::string>{"Miscellaneous Events"});

  // With false the log view is left out, so the new database holds no note at all.
  ASSERT_TRUE(notesrt::admin::CreateDatabase(Path("plain.db"), false).ok());
  EXPECT_EQ(SqlColumn(Path("plain.db"), "SELECT count(*) FROM notes"),
            std::vector<std::string>{"0"});
}

// Blanks as SQL reads them: runs of blanks are one, none next to brackets.
std::string Squeezed(const std::string& sql) {
  // Example: "t (\n  a INT\n)" becomes "t (a INT)". The blanks after "(" are dropped, the newline
  // after INT becomes one blank, and the ")" takes that blank away again. A blank before "(" or
  // after ")" stays, so "t(a)" and "t (a)" remain different.
  std::string out;
  for (char c : sql) {
    const bool blank = c == ' ' || c == '\n' || c == '\t' || c == '\r';
    if (blank) {
      // Only the first blank of a run is written, and none at the start of the text, so `out`
      // never ends in two blanks.
      if (!out.empty() && out.back() != ' ' && out.back() != '(') {
        out += ' ';
      }
      continue;
    }
    // Removing one blank is enough, since a run has already been cut down to one.
    if (c == ')' && !out.empty() && out.back() == ' ') {
      out.pop_back();
    }
    out += c;
  }
  while (!out.empty() && out.back() == ' ') {
    out.pop_back();
  }
  return out;
}

// The statements of the first SQL block after `heading` in `doc`, squeezed;
// each ends with the ";" that ends its line (a trigger's body holds others).
std::vector<std::string> DocumentedStatements(const std::string& doc, const std::string& heading) {
  std::vector<std::string> statements;
  // The newlines on both sides make the heading match as a whole line, not as part of a longer
  // heading or of running text.
  const std::size_t section = doc.find("\n" + heading + "\n");
  EXPECT_NE(section, std::string::npos) << heading;
  const std::size_t from = doc.find("```sql\n", section);
  // The 7 is the length of the opening fence with its newline. With the fence at 100 and the
  // closing one at 150, the block is the 43 characters from 107 to 149.
  const std::size_t to = doc.find("```\n", from + 7);
  // EXPECT_NE above only records the failure, so the function has to leave by itself. The empty
  // list then fails the caller's check of the number of statements.
  if (section == std::string::npos || to == std::string::npos) {
    return statements;
  }
  std::stringstream block(doc.substr(from + 7, to - from - 7));
  std::string statement;
  for (std::string line; std::getline(block, line);) {
    statement += line + "\n";
    // Any line ending in ";" closes a statement, so the documentation must keep the inner ";" of a
    // trigger's body away from the ends of lines, or the trigger would be split.
    if (!line.empty() && line.back() == ';') {
      // Takes off the newline added above and then the ";", because SQLite keeps the text of a
      // statement in sqlite_schema without its final semicolon.
      statement.pop_back();
      statement.pop_back();
      statements.push_back(Squeezed(statement));
      statement.clear();
    }
  }
  // Text left over here never met its closing ";" and would otherwise be missing from the list
  // without a word.
  EXPECT_EQ(Squeezed(statement), "") << "a statement without its ';' under " << heading;
  return statements;
}

// docs/schema.md shows the tables and marks of a new database as a person
// finds them with the sqlite3 shell: the CREATE statements, the application
// id and the schema version.
TEST_F(StoreAdminTest, TheDocumentedSchemaIsWhatANewDatabaseHolds) {
  const std::string doc =
      testsupport::ReadFile(std::string(QUILLMAR_SOURCE_DIR) + "/docs/schema.md");
  std::vector<std::string> documented = DocumentedStatements(doc, "## Tables");
  ASSERT_EQ(documented.size(), 4u);
  const std::vector<std::string> views = DocumentedStatements(doc, "## The view entries");
  ASSERT_EQ(views.size(), 9u);  // two tables, an index, six triggers
  // The order matters: the joined list is compared with the schema in order of creation, so the
  // documentation must show the statements in the order CreateDatabase runs them.
  documented.insert(documented.end(), views.begin(), views.end());

  const std::string path = Path("log.db");
  ASSERT_TRUE(notesrt::admin::CreateDatabase(path, true).ok());
  std::vector<std::string> made;
  // Indexes that SQLite makes by itself have no SQL text and are skipped. The order by rowid gives
  // the order in which the objects were made.
  for (const std::string& sql : SqlColumn(path,
                                          "SELECT sql FROM sqlite_schema WHERE sql IS NOT NULL AND "
                                          "name NOT LIKE 'sqlite_%' ORDER BY rowid")) {
    made.push_back(Squeezed(sql));
  }
  EXPECT_EQ(made, documented);

  // The matches point into `doc`, which therefore has to stay alive and unchanged while `mark` is
  // used.
  std::smatch mark;
  ASSERT_TRUE(std::regex_search(
      doc, mark, std::regex(R"(\| `PRAGMA application_id` \| `0x([0-9a-f]+)` \(([0-9]+),)")));
  EXPECT_EQ(std::stoul(mark[1].str(), nullptr, 16), std::stoul(mark[2].str()));
  EXPECT_EQ(SqlColumn(path, "PRAGMA application_id"), std::vector<std::string>{mark[2].str()});
  ASSERT_TRUE(
      std::regex_search(doc, mark, std::regex(R"(\| `PRAGMA user_version` \| `([0-9]+)` \|)")));
  EXPECT_EQ(SqlColumn(path, "PRAGMA user_version"), std::vector<std::string>{mark[1].str()});
}

TEST_F(StoreAdminTest, CreateDatabaseNeverReplacesAFileOrMakesAFolder) {
  testsupport::WriteFile(Path("taken.db"), "precious");
  const auto r = notesrt::admin::CreateDatabase(Path("taken.db"), true);
  EXPECT_EQ(r.status, Status::kFileExists);
  EXPECT_NE(r.message.find("taken.db"), std::string::npos) << r.message;
  EXPECT_EQ(testsupport::ReadFile(Path("taken.db")), "precious");
  const auto missing = notesrt::admin::CreateDatabase(Path("no/such/folder.db"), true);
  EXPECT_EQ(missing.status, Status::kFolderNotFound);
  EXPECT_FALSE(FileExists(Path("no")));
  // Comparing the whole folder also shows that neither refusal left a temporary file behind.
  EXPECT_EQ(Files(), std::set<std::string>{"taken.db"});
}

TEST_F(StoreAdminTest, WrittenDocumentsReadBackExactlyAndFilterByForm) {
  // The value with a NUL inside is built with its length, 5, since a plain literal would end at
  // the NUL. The other cases are an item with flags, a view's note among the documents, a repeated
  // "Form" and a document without items.
  const std::vector<Document> docs = {
      Doc({{"Form", kTypeText, 0, "Events"}, {"Events", kTypeText, 0, std::string("a\0b\r\n", 5)}}),
      Doc({{"Form", kTypeText, 0, "Quillmar"}, {"ServerName", kTypeText, 68, "CN=Me"}}),
      Doc({{"$Title", kTypeText, 0, "Some view"}}, 8),
      Doc({{"Form", kTypeText, 0, "Events"}, {"Form", kTypeText, 0, "Quillmar"}}),
      Doc({}),
  };
  const auto r = notesrt::admin::WriteDocuments(Path("docs.db"), true, false, Yield(docs));
  ASSERT_TRUE(r.ok()) << r.message;
  const std::vector<Document> all = ReadAll(Path("docs.db"));
  ASSERT_EQ(all.size(), 4u);  // the view is not a document
  // Notes are numbered in the order written and the view's note uses up 3, so the documents are 1,
  // 2, 4 and 5. `from` leads each back to its index in `docs`: the third one read, note 4, is
  // docs[3].
  const std::vector<NoteId> ids = {1, 2, 4, 5};
  const std::vector<std::size_t> from = {0, 1, 3, 4};
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].id, ids[i]);
    const Document& want = docs[from[i]];
    ASSERT_EQ(all[i].items.size(), want.items.size()) << i;
    for (std::size_t k = 0; k < want.items.size(); ++k) {
      EXPECT_EQ(all[i].items[k].name, want.items[k].name);
      EXPECT_EQ(all[i].items[k].type, want.items[k].type);
      EXPECT_EQ(all[i].items[k].flags, want.items[k].flags);
      EXPECT_EQ(all[i].items[k].value, want.items[k].value);
    }
  }
  // The first "Form" decides.
  std::vector<NoteId> events;
  // Note 4 has "Events" first and "Quillmar" second, so it is listed here and not under
  // "Quillmar". The comparison heeds case, so "events" finds nothing.
  for (const Document& d : ReadAll(Path("docs.db"), "Events")) {
    events.push_back(d.id);
  }
  EXPECT_EQ(events, (std::vector<NoteId>{1, 4}));
  EXPECT_EQ(ReadAll(Path("docs.db"), "Quillmar").size(), 1u);
  EXPECT_TRUE(ReadAll(Path("docs.db"), "events").empty());

  // Appending to an existing database, and stopping a read early.
  ASSERT_TRUE(notesrt::admin::WriteDocuments(Path("docs.db"), false, false,
                                             Yield({Doc({{"Form", kTypeText, 0, "Events"}})}))
                  .ok());
  // The visitor returns true at the first document and false at the second, so the read ends after
  // 2 of 5. Stopping that way still counts as success.
  int visited = 0;
  ASSERT_TRUE(notesrt::admin::ReadDocuments(Path("docs.db"), std::nullopt, [&](const Document&) {
                return ++visited < 2;
              }).ok());
  EXPECT_EQ(visited, 2);
  EXPECT_EQ(ReadAll(Path("docs.db")).size(), 5u);
}

TEST_F(StoreAdminTest, DeleteDocumentsRemovesAllOfThemOrNone) {
  // A log database, so that the view's entries must follow the deletion.
  ASSERT_TRUE(notesrt::admin::WriteDocuments(Path("log.nsf"), true, true,
                                             Yield({Doc({{"Form", kTypeText, 0, "Events"}}),
                                                    Doc({{"Form", kTypeText, 0, "Events"}}),
                                                    Doc({{"Form", kTypeText, 0, "Events"}})}))
                  .ok());
  // The ids are read back rather than assumed, because the log view's own note takes a number too.
  std::vector<NoteId> ids;
  for (const Document& d : ReadAll(Path("log.nsf"))) ids.push_back(d.id);
  ASSERT_EQ(ids.size(), 3u);
  // A view's note is no document: nothing is deleted.
  std::vector<notesrt::admin::ViewEntries> views;
  ASSERT_TRUE(notesrt::admin::ReadViewEntries(Path("log.nsf"), &views).ok());
  ASSERT_EQ(views.size(), 1u);
  // Each list starts with a document that could be deleted and ends with an id that must be
  // refused, so a deletion that kept its first step would leave 2 documents instead of 3.
  for (const std::vector<NoteId>& bad :
       {std::vector<NoteId>{ids[0], 999}, std::vector<NoteId>{ids[1], views[0].view}}) {
    const auto r = notesrt::admin::DeleteDocuments(Path("log.nsf"), bad);
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.message.find("nothing was deleted"), std::string::npos) << r.message;
    EXPECT_EQ(ReadAll(Path("log.nsf")).size(), 3u);
  }
  ASSERT_TRUE(notesrt::admin::DeleteDocuments(Path("log.nsf"), {ids[0], ids[2]}).ok());
  const std::vector<Document> left = ReadAll(Path("log.nsf"));
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, ids[1]);
  // Looks for items left behind by the deleted notes; only the remaining document and the view's
  // note may still own rows.
  EXPECT_EQ(storetest::SqlColumn(Path("log.nsf"), "SELECT count(*) FROM items WHERE note_id <> " +
                                                      std::to_string(ids[1]) + " AND note_id <> " +
                                                      std::to_string(views[0].view)),
            std::vector<std::string>{"0"});
  views.clear();
  ASSERT_TRUE(notesrt::admin::ReadViewEntries(Path("log.nsf"), &views).ok());
  // `computed` must be right in either case, while `keptIds` is compared only when the database
  // keeps entries for the view.
  EXPECT_EQ(views[0].computed, std::vector<NoteId>{ids[1]});
  if (views[0].kept) {
    EXPECT_EQ(views[0].keptIds, std::vector<NoteId>{ids[1]});
  }
}

TEST_F(StoreAdminTest, AFailedWriteStoresNothing) {
  ASSERT_TRUE(notesrt::admin::CreateDatabase(Path("kept.db"), false).ok());
  // The first two documents are valid, so the failure comes after there was something to store.
  // The message counts from 1, hence "document 3".
  const std::vector<Document> bad = {Doc({{"Form", kTypeText, 0, "A"}}),
                                     Doc({{"Form", kTypeText, 0, "B"}}),
                                     Doc({{"", kTypeText, 0, "no name"}})};
  struct Case {
    const char* what;
    // A function that makes the producer, not the producer itself: each case runs twice, and a
    // producer that has been used up or has thrown would not start again from its first document.
    std::function<std::function<bool(Document*)>()> producer;
    Status status;
    const char* message;
  };
  const Case cases[] = {
      {"an item without a name", [&] { return Yield(bad); }, Status::kBadArgument, "document 3"},
      {"a failing producer",
       [&] {
         // Hands out two documents and throws on the third call. The exception must not leave
         // WriteDocuments; its text comes back in the result's message.
         return [&, calls = 0](Document* d) mutable -> bool {
           if (++calls > 2) {
             throw std::runtime_error("line 3: bad JSON");
           }
           *d = bad[0];
           return true;
         };
       },
       Status::kInternal, "line 3: bad JSON"},
  };
  for (const Case& c : cases) {
    // A new database must not appear under its name, and an existing one must be as empty as
    // before.
    for (bool create : {true, false}) {
      const std::string name = create ? "new.db" : "kept.db";
      const auto r = notesrt::admin::WriteDocuments(Path(name), create, true, c.producer());
      EXPECT_EQ(r.status, c.status) << c.what << (create ? " (new)" : " (existing)");
      EXPECT_NE(r.message.find(c.message), std::string::npos) << r.message;
      EXPECT_EQ(Files(), std::set<std::string>{"kept.db"}) << c.what;
      if (!create) {
        EXPECT_TRUE(ReadAll(Path("kept.db")).empty()) << c.what;
      }
    }
  }
  // Without `create` a missing file is an error and is not made; with it, an existing file is an
  // error, even when there is nothing to write.
  const auto missing = notesrt::admin::WriteDocuments(Path("missing.db"), false, false, Yield({}));
  EXPECT_EQ(missing.status, Status::kFileNotFound);
  EXPECT_FALSE(FileExists(Path("missing.db")));
  const auto exists = notesrt::admin::WriteDocuments(Path("kept.db"), true, false, Yield({}));
  EXPECT_EQ(exists.status, Status::kFileExists);
}

TEST_F(StoreAdminTest, AKilledCreationLeavesNoDatabase) {
  // The pipe tells the parent when the child is in the middle of writing, so that the kill does
  // not depend on timing.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    int n = 0;
    notesrt::admin::WriteDocuments(Path("big.db"), true, true, [&](Document* d) {
      // The byte is sent while the 50th document is being asked for, after 49 documents of over 8
      // KB each, about 400 KB, have been handed over.
      if (++n == 50 && write(fds[1], "w", 1) != 1) {
        _exit(3);
      }
      *d =
          Doc({{"Form", kTypeText, 0, "Events"}, {"Events", kTypeText, 0, std::string(8192, 'e')}});
      return true;  // until killed
    });
    // Reached only if the endless write returns. _exit keeps the child from running on into the
    // rest of the tests and the parent's cleanup.
    _exit(4);
  }
  // The parent has to close its copy of the writing end: if the child dies early, read then
  // returns 0 and the test fails instead of waiting forever.
  close(fds[1]);
  char byte = 0;
  ASSERT_EQ(read(fds[0], &byte, 1), 1);
  // SIGKILL cannot be caught, so no cleanup code of the child runs and the database must be absent
  // without it.
  kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(fds[0]);
  // Tells a child ended by the signal from one that left by itself with 3 or 4.
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_FALSE(FileExists(Path("big.db")));
  // The next creation of the name succeeds.
  EXPECT_TRUE(notesrt::admin::CreateDatabase(Path("big.db"), true).ok());
}

TEST_F(StoreAdminTest, ReadDocumentsRefusesWhatIsNotADatabase) {
  testsupport::WriteFile(Path("notes.txt"), "hello");
  const auto r = notesrt::admin::ReadDocuments(Path("notes.txt"), std::nullopt,
                                               [](const Document&) { return true; });
  EXPECT_EQ(r.status, Status::kNotADatabase);
  EXPECT_NE(r.message.find("notes.txt"), std::string::npos) << r.message;
  EXPECT_EQ(testsupport::ReadFile(Path("notes.txt")), "hello");
}

// The items of document `id` as a snapshot reads it, or the status it gives.
std::pair<Status, std::vector<Item>> ReadById(notesrt::admin::DocumentSnapshot& snapshot,
                                              NoteId id) {
  Document doc;
  const notesrt::admin::Result r = snapshot.Read(id, &doc);
  // A failed read may leave the id at 0 or set it to the one asked for, but never to that of
  // another document.
  EXPECT_TRUE(r.ok() || doc.id == 0 || doc.id == id);
  // A document without items and a failed read both give an empty list, so callers check the
  // status first.
  return {r.status, r.ok() ? doc.items : std::vector<Item>{}};
}

bool SameItems(const std::vector<Item>& a, const std::vector<Item>& b) {
  // The sizes are compared first because std::equal takes only the start of `b` and would read
  // past the end of a shorter one.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](const Item& x, const Item& y) {
           return x.name == y.name && x.type == y.type && x.flags == y.flags && x.value == y.value;
         });
}

// Opened, a snapshot reads any document by id, in any order, as the
// database was when it opened: writes committed meanwhile, by this process
// or another, are not seen, and none of them waits for it.
TEST_F(StoreAdminTest, ASnapshotReadsDocumentsByIdAsTheyWereWhenItOpened) {
  const std::vector<Document> docs = {
      Doc({{"Form", kTypeText, 0, "Quillmar"},
           {"ClientList", kTypeTextList, 0, notesrt::admin::EncodeTextList({"CN=A", "CN=B"})}}),
      Doc({{"Form", kTypeText, 0, "Quillmar"}, {"ServerName", kTypeText, 68, "CN=Me"}}),
      Doc({{"Form", kTypeText, 0, "Events"}, {"Events", kTypeText, 0, std::string("a\0b", 3)}}),
  };
  const std::string path = Path("snap.nsf");
  ASSERT_TRUE(notesrt::admin::WriteDocuments(path, true, false, Yield(docs)).ok());

  notesrt::admin::DocumentSnapshot snapshot;
  ASSERT_TRUE(snapshot.Open(path).ok());
  std::vector<NoteId> listed;
  ASSERT_TRUE(snapshot
                  .Visit(std::string("Quillmar"), nullptr,
                         [&](const Document& d, const std::string&) {
                           listed.push_back(d.id);
                           return true;
                         })
                  .ok());
  EXPECT_EQ(listed, (std::vector<NoteId>{1, 2}));

  // Meanwhile: document 2 deleted and one added here, document 1 changed by
  // another process; each commits at once beside the open read.
  ASSERT_TRUE(notesrt::admin::DeleteDocuments(path, {2}).ok());
  ASSERT_TRUE(notesrt::admin::WriteDocuments(path, false, false,
                                             Yield({Doc({{"Form", kTypeText, 0, "Quillmar"}})}))
                  .ok());
  // The shell waits at most 100 ms for a lock, so a snapshot that blocked writers would show as a
  // nonzero exit code. The key is the note's id times 65536 plus the item's place: 65537 is the
  // second item, "ClientList", of document 1.
  const testsupport::ProcessResult other = testsupport::Run(
      {"/usr/bin/sqlite3", "-cmd", ".timeout 100", path,
       "UPDATE items SET value = CAST('changed' AS BLOB) WHERE key = 1 * 65536 + 1"});
  ASSERT_EQ(other.exitCode, 0) << other.err;

  // Read out of order, as they were.
  for (NoteId id : {3, 1, 2}) {
    // Each of the three was written before the snapshot opened, so document 2 is still there and
    // document 1 still has its old list. `docs[id - 1]` fits because ids start at 1 and no view's
    // note takes one.
    const auto [status, items] = ReadById(snapshot, id);
    ASSERT_EQ(status, Status::kOk) << id;
    EXPECT_TRUE(SameItems(items, docs[id - 1].items)) << id;
  }
  EXPECT_EQ(ReadById(snapshot, 4).first, Status::kNoteNotFound);  // not there yet
  Document gone;
  const notesrt::admin::Result missing = snapshot.Read(99, &gone);
  EXPECT_EQ(missing.status, Status::kNoteNotFound);
  EXPECT_NE(missing.message.find("snap.nsf: there is no document 99"), std::string::npos)
      << missing.message;
  EXPECT_TRUE(snapshot.Close().ok());
  EXPECT_FALSE(snapshot.open());
  EXPECT_EQ(ReadById(snapshot, 1).first, Status::kBadArgument);  // closed: nothing to read

  // A new snapshot sees the writes.
  ASSERT_TRUE(snapshot.Open(path).ok());
  // The same object is opened again after Close; the deletion, the added document 4 and the other
  // process's change now all show.
  EXPECT_EQ(ReadById(snapshot, 2).first, Status::kNoteNotFound);
  EXPECT_EQ(ReadById(snapshot, 4).first, Status::kOk);
  const auto [status, changed] = ReadById(snapshot, 1);
  ASSERT_EQ(status, Status::kOk);
  ASSERT_EQ(changed.size(), 2u);
  EXPECT_EQ(changed[1].value, "changed");
}

// Another process holding the write lock for seconds does not hold up a
// snapshot: it opens, lists and reads at once, and takes no lock itself.
TEST_F(StoreAdminTest, ASnapshotIsNotHeldUpByAWriterHoldingTheLock) {
  const std::string path = Path("held.nsf");
  ASSERT_TRUE(
      notesrt::admin::WriteDocuments(
          path, true, false,
          Yield({Doc({{"Form", kTypeText, 0, "Quillmar"}, {"ReleaseLevel", kTypeText, 0, "R1"}})}))
          .ok());
  const std::string script = Path("hold.sql");
  // The shell takes the write lock, changes the item without committing, holds on for 3 seconds
  // and then rolls back.
  testsupport::WriteFile(script,
                         // Waiting out a probe below that holds the lock for a moment.
                         ".timeout 5000\nBEGIN IMMEDIATE;\n"
                         "UPDATE items SET value = CAST('R2' AS BLOB) WHERE key = 1 * 65536 + 1;\n"
                         ".shell sleep 3\nROLLBACK;\n");
  // Free before the holder starts: the probe below tells a held lock.
  ASSERT_EQ(testsupport::Run({"/usr/bin/sqlite3", path, "BEGIN IMMEDIATE; ROLLBACK;"}).exitCode, 0);
  // popen returns at once, with the shell running beside the test; the loop below waits until it
  // really has the lock.
  FILE* holder = ::popen(("/usr/bin/sqlite3 " + path + " < " + script).c_str(), "r");
  ASSERT_NE(holder, nullptr);
  bool held = false;
  for (int look = 0; look < 2000 && !held; ++look) {
    // BEGIN IMMEDIATE asks for the write lock, and the shell without a timeout fails at once if
    // another connection has it, so a nonzero exit code means held.
    held = testsupport::Run({"/usr/bin/sqlite3", path, "BEGIN IMMEDIATE; ROLLBACK;"}).exitCode != 0;
    if (!held) ::usleep(2000);
  }
  ASSERT_TRUE(held);
  const auto start = std::chrono::steady_clock::now();
  notesrt::admin::DocumentSnapshot snapshot;
  const notesrt::admin::Result opened = snapshot.Open(path);
  ASSERT_TRUE(opened.ok()) << opened.message;
  int listed = 0;
  // The visitor's result is true every time, so the visit goes through all documents and `listed`
  // counts them.
  EXPECT_TRUE(snapshot
                  .Visit(std::nullopt, nullptr,
                         [&](const Document&, const std::string&) { return ++listed > 0; })
                  .ok());
  const auto [status, items] = ReadById(snapshot, 1);
  const notesrt::admin::Result closed = snapshot.Close();
  // Taken before the next probe and before pclose, which waits for the shell to end and would add
  // the rest of its sleep.
  const auto took = std::chrono::steady_clock::now() - start;
  // The lock is still held: nothing waited for it.
  EXPECT_NE(testsupport::Run({"/usr/bin/sqlite3", path, "BEGIN IMMEDIATE; ROLLBACK;"}).exitCode, 0);
  EXPECT_EQ(::pclose(holder), 0);
  EXPECT_TRUE(closed.ok()) << closed.message;
  EXPECT_EQ(listed, 1);
  ASSERT_EQ(status, Status::kOk);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].value, "R1");  // the holder's change was never committed
  // The limit lies below the holder's 3 seconds, so a snapshot that had waited for the lock to be
  // released would normally exceed it.
  EXPECT_LT(took, std::chrono::seconds(2));
}

// A relative path is joined to the data directory, which is the test's folder here, and an
// absolute one is returned as it is. The folder "sub" does not exist, so resolving does not depend
// on what is on disk.
TEST_F(StoreAdminTest, ResolveLocalPathUsesTheDataDirectoryForRelativePaths) {
  EXPECT_EQ(notesrt::admin::ResolveLocalPath("log.db"), dir_ + "/log.db");
  EXPECT_EQ(notesrt::admin::ResolveLocalPath("sub/log.db"), dir_ + "/sub/log.db");
  EXPECT_EQ(notesrt::admin::ResolveLocalPath("/abs/log.db"), "/abs/log.db");
}

}  // namespace
