// The operations of the Notes runtime that Quillmar calls, declared the way the
// program uses them. The runtime library (notesrt) implements every one of them;
// the program includes nothing else to reach databases, views, notes, items,
// time values, memory, queues, the status line or the event log.
//
// Conventions shared by every operation:
// - A NotesStatus of 0 is success. Every failure status has nonzero low 8 bits
//   and fits in 14 bits, so `status & 0x3fff` is the code to show and to pass to
//   LoadStatusText.
// - Handles are opaque numbers. A wrong, closed or foreign handle gives a failure
//   status (or does nothing where the operation returns none); it never crashes.
// - Texts are NUL-terminated byte strings unless a length is passed with them; a
//   text length of 0xffff means "up to the NUL".
// - No operation throws; no operation keeps a pointer that the caller passed in.
#ifndef QUILLMAR_NOTESAPI_NOTESAPI_H_
#define QUILLMAR_NOTESAPI_NOTESAPI_H_

#include <stdint.h>

#if defined(__GNUC__)
#define NOTES_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))
#define NOTES_EXPORT __attribute__((visibility("default")))
#else
#define NOTES_PRINTF(fmt, first)
#define NOTES_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef uint16_t NotesStatus;
typedef uint32_t DbHandle;
typedef uint32_t NoteHandle;
typedef uint32_t QueueHandle;
typedef uint32_t StatusLineHandle;
typedef uint32_t MemHandle;
typedef uint16_t CollectionHandle;
typedef uint32_t NoteId;

// An 8-byte date and time, only made and read by the runtime.
typedef struct NotesTime {
  uint32_t innards[2];
} NotesTime;

// Where an item's value lies: a block of memory and an offset into it.
typedef struct ItemValue {
  MemHandle memory;
  uint16_t offset;
} ItemValue;

// Where the next ReadEntries starts. The caller zeroes `level` and
// `tumbler[0]` before the first read and passes the same record to every read.
typedef struct CollectionPosition {
  uint16_t level;
  uint8_t minLevel;
  uint8_t maxLevel;
  uint32_t tumbler[32];
} CollectionPosition;

// Status codes the program compares against.
#define NOTES_NOERROR ((NotesStatus)0)
#define NOTES_ERR_QUEUE_EXISTS ((NotesStatus)1121)

// Sizes of the buffers that operations fill, NUL included.
#define NOTES_VERSION_DB_PATH_SIZE 4096  // GetVersionDbPath
#define NOTES_NET_PATH_SIZE 500          // BuildNetPath
#define NOTES_USER_NAME_SIZE 257         // GetUserName
#define NOTES_INTL_SETTINGS_SIZE 139     // GetIntlSettings
#define NOTES_INTL_FLAGS_OFFSET 0
#define NOTES_INTL_DATE_SEPARATOR_OFFSET 33
#define NOTES_INTL_MDY 0x20
#define NOTES_INTL_DMY 0x40
#define NOTES_INTL_YMD 0x80

// Bit of ReadEntries' signal flags: entries remain after those returned.
#define NOTES_SIGNAL_MORE_TO_DO 0x20

// Item type of a text value (the type word of AppendItem).
#define NOTES_TYPE_TEXT 1280

// --- Runtime ---------------------------------------------------------------

// Starts the runtime for this process: reads the installation named by
// NOTESRT_DATA (or the default folder), the test hooks, and installs the
// handlers of SIGINT, SIGTERM and SIGHUP. Fails on a malformed test hook.
NOTES_EXPORT NotesStatus StartNotesRuntime(int argc, char** argv);
// Closes every handle still open (tracing a LEAK line for each), restores the
// signal handlers and ends the runtime.
NOTES_EXPORT void EndNotesRuntime(void);

// Fills `path` (NOTES_VERSION_DB_PATH_SIZE bytes) with the path of the
// installation database; an empty text when there is no installation.
NOTES_EXPORT void GetVersionDbPath(char* path);

// Fills `text` with at most `bufferSize` - 1 bytes of the text of `code`
// (the low 14 bits of a status) and a NUL. `module` is 0. Returns the length.
NOTES_EXPORT uint16_t LoadStatusText(uint16_t module, NotesStatus code, char* text,
                                     uint16_t bufferSize);

// Fills `userName` (NOTES_USER_NAME_SIZE bytes) with the installation's user.
NOTES_EXPORT NotesStatus GetUserName(char* userName);

// --- Databases ---------------------------------------------------------------

// Opens a database by a path that BuildNetPath made, or by a local path:
// relative paths resolve in the data directory.
NOTES_EXPORT NotesStatus OpenDatabase(const char* path, DbHandle* db);
NOTES_EXPORT NotesStatus CloseDatabase(DbHandle db);

// Joins `server` and `file` into one network path in `path`
// (NOTES_NET_PATH_SIZE bytes). `port` is NULL. An empty server means the local
// machine: the path is the file alone.
NOTES_EXPORT NotesStatus BuildNetPath(const char* port, const char* server, const char* file,
                                      char* path);

// Finds the design note of class `noteClass` (8: a view) titled `name`.
// `flagPattern` is accepted and not interpreted; `reserved` is 0.
NOTES_EXPORT NotesStatus FindDesignNote(DbHandle db, const char* name, uint16_t noteClass,
                                        const char* flagPattern, NoteId* id, uint32_t reserved);

// Opens a snapshot of the view's entries. The optional outputs may be NULL.
NOTES_EXPORT NotesStatus OpenCollection(DbHandle viewDb, DbHandle dataDb, NoteId viewId,
                                        uint16_t openFlags, MemHandle unreadList,
                                        CollectionHandle* collection, NoteHandle* viewNote,
                                        void* viewUnid, MemHandle* collapsedList,
                                        MemHandle* selectedList);
NOTES_EXPORT NotesStatus CloseCollection(CollectionHandle collection);

// Reads the next batch of note ids after `position`: skips `skipCount`
// entries, then returns up to `returnCount` (and at most NOTESRT_BATCH) ids as
// a packed array of NoteId in a memory block that the caller frees. With no
// entries left: status 0, a null buffer and a count of 0. `signalFlags` gets
// NOTES_SIGNAL_MORE_TO_DO exactly when entries remain. NULL outputs are skipped.
NOTES_EXPORT NotesStatus ReadEntries(CollectionHandle collection, CollectionPosition* position,
                                     uint32_t skipNavigator, uint32_t skipCount,
                                     uint32_t returnNavigator, uint32_t returnCount,
                                     uint32_t returnMask, MemHandle* buffer, uint16_t* bufferLength,
                                     uint32_t* entriesSkipped, uint32_t* entriesReturned,
                                     uint16_t* signalFlags);

// --- Memory ------------------------------------------------------------------

// The address of a block, or NULL for a wrong handle.
NOTES_EXPORT void* LockMemory(MemHandle memory);
NOTES_EXPORT NotesStatus UnlockMemory(MemHandle memory);
NOTES_EXPORT NotesStatus FreeMemory(MemHandle memory);

// --- Notes and items ---------------------------------------------------------

NOTES_EXPORT NotesStatus OpenNote(DbHandle db, NoteId id, uint16_t openFlags, NoteHandle* note);
// Frees the note and every item value handed out for it.
NOTES_EXPORT NotesStatus CloseNote(NoteHandle note);

// True when the note has a time item `name`; `time` is then filled.
NOTES_EXPORT int GetTimeItem(NoteHandle note, const char* name, NotesTime* time);

// The first item `name` (of `nameLength` bytes): its value block, owned by the
// note, and the length of its 2-byte type word plus its value bytes. `type`
// and `flags` are optional outputs (NULL to skip).
NOTES_EXPORT NotesStatus GetItemValue(NoteHandle note, const char* name, uint16_t nameLength,
                                      uint16_t* type, uint16_t* flags, ItemValue* value,
                                      uint32_t* valueLength);

// A new document in memory; UpdateNote stores it.
NOTES_EXPORT NotesStatus CreateNote(DbHandle db, NoteHandle* note);
// Replaces the items `name` with one text item.
NOTES_EXPORT NotesStatus SetTextItem(NoteHandle note, const char* name, const char* text,
                                     uint16_t textLength);
// Adds one item with the given flags, type and value bytes.
NOTES_EXPORT NotesStatus AppendItem(NoteHandle note, uint16_t itemFlags, const char* name,
                                    uint16_t nameLength, uint16_t type, const void* value,
                                    uint32_t valueLength);
// Replaces the items `name` with one number item.
NOTES_EXPORT NotesStatus SetNumberItem(NoteHandle note, const char* name, const double* number);
// Adds `text` as the next entry of the text list `name`, creating the list
// when missing. With `allowDuplicates` 0 an entry already in the list is still
// appended (the list keeps every entry given).
NOTES_EXPORT NotesStatus AppendTextListEntry(NoteHandle note, const char* name, const char* text,
                                             uint16_t textLength, int allowDuplicates);
// Replaces the items `name` with one time item.
NOTES_EXPORT NotesStatus SetTimeItem(NoteHandle note, const char* name, const NotesTime* time);
// Stores the note in its database in one transaction: all of its items or none.
NOTES_EXPORT NotesStatus UpdateNote(NoteHandle note, uint16_t updateFlags);

// --- Time ----------------------------------------------------------------------

NOTES_EXPORT void GetCurrentTime(NotesTime* now);
// Moves `time` by the six amounts; days move the local calendar date and keep
// the local time of day. Fails when the result leaves the years 1 to 9999.
NOTES_EXPORT NotesStatus AdjustTime(NotesTime* time, int32_t seconds, int32_t minutes,
                                    int32_t hours, int32_t days, int32_t months, int32_t years);
// Converts `length` bytes at `*text` (no NUL needed) in the installation's date
// order and separator. `intlFormat` and `textFormat` are NULL. On success
// `*text` points past the converted characters.
NOTES_EXPORT NotesStatus TextToTime(const void* intlFormat, const void* textFormat,
                                    const char** text, uint16_t length, NotesTime* time);
// -1, 0 or 1. A date without a time compares by local calendar date.
NOTES_EXPORT int CompareTimes(const NotesTime* first, const NotesTime* second);

// Fills the NOTES_INTL_SETTINGS_SIZE-byte record: 16-bit flags at offset 0,
// the date separator as a NUL-terminated text at offset 33.
NOTES_EXPORT NotesStatus GetIntlSettings(void* settings, uint16_t size);

// --- Queues and stop requests ------------------------------------------------

// 0 when this call made the queue; NOTES_ERR_QUEUE_EXISTS while any live
// process holds a queue of that name. Making a queue holds it until the
// process's OpenQueue handle of it is closed, or the process ends.
NOTES_EXPORT NotesStatus CreateQueue(const char* name, uint16_t quota, uint32_t reserved);
NOTES_EXPORT NotesStatus OpenQueue(const char* name, uint32_t options, QueueHandle* queue);
NOTES_EXPORT NotesStatus CloseQueue(QueueHandle queue, uint32_t options);
// Nonzero when a quit request was posted to the queue since it was opened.
NOTES_EXPORT int QueueStopRequested(QueueHandle queue);
// Nonzero once the process received SIGINT, SIGTERM or SIGHUP.
NOTES_EXPORT int TaskStopRequested(void);

// --- Status line and event log -----------------------------------------------

NOTES_EXPORT StatusLineHandle CreateStatusLine(const char* taskName);
NOTES_EXPORT void SetStatusText(StatusLineHandle line, const char* format, ...) NOTES_PRINTF(2, 3);
NOTES_EXPORT void DeleteStatusLine(StatusLineHandle line);

// Appends one line to the installation's event log at `level`.
// `eventType` is 1; `status` and `reserved` are 0.
NOTES_EXPORT NotesStatus LogEvent(uint16_t eventType, uint16_t level, const char* category,
                                  NotesStatus status, uint32_t reserved, const char* format, ...)
    NOTES_PRINTF(6, 7);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // QUILLMAR_NOTESAPI_NOTESAPI_H_
