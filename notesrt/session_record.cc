// The session of this process and its record in the databases it writes.
#include "notesrt/session_record.h"

#include <sys/random.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>

#include "notesrt/installation.h"

namespace notesrt::session {

const char kCreateTables[] =
    "CREATE TABLE IF NOT EXISTS sessions("
    "  id TEXT PRIMARY KEY NOT NULL,"
    "  started TEXT NOT NULL,"
    "  program TEXT NOT NULL,"
    "  pid INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS session_arguments("
    "  session_id TEXT NOT NULL,"
    "  seq INTEGER NOT NULL,"
    "  value BLOB NOT NULL,"
    "  PRIMARY KEY (session_id, seq));"
    "CREATE TABLE IF NOT EXISTS note_sessions("
    "  note_id INTEGER PRIMARY KEY REFERENCES notes(id) ON DELETE CASCADE,"
    "  session_id TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS session_dates("
    "  session_id TEXT PRIMARY KEY NOT NULL,"
    "  date_order TEXT NOT NULL,"
    "  date_separator BLOB NOT NULL,"
    "  utc_offset INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS session_stops("
    "  session_id TEXT PRIMARY KEY NOT NULL,"
    "  answered TEXT NOT NULL);";

namespace {

struct Session {
  std::string id;  // 32 hexadecimal digits
  std::string started;
  std::string program;
  std::vector<std::string> arguments;
  long pid = 0;
  // What the program's dates were read by: without them its -s and -e texts
  // could not be read back as dates later.
  bool datesKnown = false;
  std::string dateOrder;
  std::string dateSeparator;
  long utcOffset = 0;  // seconds east of UTC at the start
  // When the program was first told that a stop was requested: what it
  // stores afterwards may stand for less than it was asked to do.
  std::string stopAnswered;
};

std::mutex g_mutex;
// Guarded by g_mutex; empty while no session runs.
std::optional<Session> g_session;

// 128 random bits: two runs that start at the same moment still differ.
std::string NewId() {
  unsigned char bytes[16] = {};
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked for, so the loop goes on from where it stopped.
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  std::string id;
  // Two digits and the NUL; "%02x" keeps a leading zero, so 5 becomes "05" and the id has 32
  // digits.
  char hex[3];
  for (unsigned char b : bytes) {
    (void)std::snprintf(hex, sizeof hex, "%02x", b);
    id += hex;
  }
  return id;
}

}  // namespace

void Begin(int argc, char** argv) noexcept {
  try {
    Session s;
    s.id = NewId();
    s.started = store::NowIso();
    s.pid = static_cast<long>(::getpid());
    if (argc > 0 && argv != nullptr && argv[0] != nullptr) {
      const std::string path = argv[0];
      s.program = path.substr(path.find_last_of('/') + 1);
    }
    for (int i = 1; i < argc && argv != nullptr; ++i) {
      s.arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
    }
    admin::Settings settings;
    if (installation::CachedSettings(&settings) == Status::kOk) {
      s.datesKnown = true;
      s.dateOrder = settings.dateOrder;
      s.dateSeparator = settings.dateSeparator;
    }
    ::tzset();  // the zone the run reads its dates in, as TZ names it now
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (::localtime_r(&now, &local) != nullptr) s.utcOffset = local.tm_gmtoff;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_session = std::move(s);
  } catch (...) {
    // Out of memory at the start: the notes of this process name no session.
    std::lock_guard<std::mutex> lock(g_mutex);
    g_session.reset();
  }
}

void StopAnswered() noexcept {
  try {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_session && g_session->stopAnswered.empty()) g_session->stopAnswered = store::NowIso();
  } catch (...) {
    // Without memory for the time the stop goes unrecorded; the program
    // itself still stops.
  }
}

void End() noexcept {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_session.reset();
}

bool RecordNote(store::Connection& conn, NoteId id, bool sessionStored) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_session) return sessionStored;
  const Session& s = *g_session;
  if (!sessionStored) {
    conn.Exec(kCreateTables);
    {
      store::Statement st = conn.Prepare(
          "INSERT OR IGNORE INTO sessions(id, started, program, pid) VALUES(?1, ?2, ?3, ?4)");
      st.BindText(1, s.id).BindText(2, s.started).BindText(3, s.program).Bind(4, s.pid);
      st.Step();
    }
    for (std::size_t i = 0; i < s.arguments.size(); ++i) {
      store::Statement arg = conn.Prepare(
          "INSERT OR IGNORE INTO session_arguments(session_id, seq, value) VALUES(?1, ?2, ?3)");
      arg.BindText(1, s.id).Bind(2, static_cast<std::int64_t>(i)).BindBlob(3, s.arguments[i]);
      arg.Step();
    }
    if (s.datesKnown) {
      store::Statement dates = conn.Prepare(
          "INSERT OR IGNORE INTO session_dates(session_id, date_order, date_separator, utc_offset) "
          "VALUES(?1, ?2, ?3, ?4)");
      dates.BindText(1, s.id).BindText(2, s.dateOrder).BindBlob(3, s.dateSeparator);
      dates.Bind(4, static_cast<std::int64_t>(s.utcOffset));
      dates.Step();
    }
  }
  if (!s.stopAnswered.empty()) {
    store::Statement stop =
        conn.Prepare("INSERT OR IGNORE INTO session_stops(session_id, answered) VALUES(?1, ?2)");
    stop.BindText(1, s.id).BindText(2, s.stopAnswered);
    stop.Step();
  }
  store::Statement map =
      conn.Prepare("INSERT OR REPLACE INTO note_sessions(note_id, session_id) VALUES(?1, ?2)");
  map.Bind(1, static_cast<std::int64_t>(id)).BindText(2, s.id);
  map.Step();
  return true;
}

}  // namespace notesrt::session
