// The installation: its data directory, the settings and the known servers,
// kept in two tables of the installation database (which is itself an
// ordinary database, so that the program's installation check can open it),
// and the three exported operations that read the settings.
#include "notesrt/installation.h"

#include <langinfo.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include "notesrt/call.h"
#include "notesrt/date_rules.h"
#include "notesrt/folder_safety.h"
#include "notesrt/status.h"
#include "notesrt/store/connection.h"
#include "notesrt/store_admin.h"

namespace notesrt {
namespace {

constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS settings(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS servers(name TEXT PRIMARY KEY, directory TEXT NOT NULL);";
constexpr std::size_t kMaxServerName = 255;

using admin::Result;

Result Fail(Status status, std::string message) { return Result{status, std::move(message)}; }

bool IsFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool HasControl(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// mkdir -p, each folder made with `mode`; folders that exist are kept as they
// are. The folders made are added to `made`, outermost first.
bool MakeFolders(const std::string& path, mode_t mode, std::string* error,
                 std::vector<std::string>* made) {
  std::string partial;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    partial = path.substr(0, slash);
    pos = slash + 1;
    if (partial.empty()) continue;
    if (::mkdir(partial.c_str(), mode) == 0) {
      made->push_back(partial);
    } else if (errno != EEXIST) {
      *error = "cannot create the folder " + partial + ": " + std::strerror(errno);
      return false;
    }
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = path + " is not a folder";
    return false;
  }
  return true;
}

using store::Connection;
using store::Statement;

// The installation database, opened for one admin call through the store's
// own connection, so that its checks, its one mapping of SQLite's results and
// its held descriptor apply here too. Every failure is an Error with the path.
class InstallationDb {
 public:
  explicit InstallationDb(bool write) : path_(admin::InstallationDbPath()) {
    RequireSafeDataFolders();
    struct stat st {};
    if (::lstat(path_.c_str(), &st) != 0 && errno == ENOENT) {
      throw Error(Status::kNoInstallation,
                  "no installation in " + admin::DataDirectory() + " (run notesctl init)");
    }
    // Never through a link: the database and its journal are the
    // installation's own, in its folder.
    if (S_ISLNK(st.st_mode)) {
      throw Error(
          Status::kNotADatabase,
          path_ + ": a symbolic link; the installation database is never opened through one");
    }
    // A read opens read-write too where the files allow it, so that a hot
    // journal left by a writer that died can be rolled back.
    try {
      conn_ = Connection::OpenExisting(path_, Connection::Access::kReadWrite);
    } catch (const Error& e) {
      if (write || e.status() != Status::kReadOnly) {
        throw;
      }
      conn_ = Connection::OpenExisting(path_, Connection::Access::kReadOnly);
    }
    if (write) {
      KeepJournalOutOfSharedMemory();
    }
  }

  void Exec(const char* sql) { conn_->Exec(sql); }
  Connection& connection() { return *conn_; }

  // A statement with its texts bound in order.
  Statement Prepare(const char* sql, std::initializer_list<const std::string*> texts) {
    Statement st = conn_->Prepare(sql);
    int index = 1;
    for (const std::string* text : texts) {
      st.BindText(index++, *text);
    }
    return st;
  }

  int Changes() { return sqlite3_changes(conn_->handle()); }

  const std::string& path() const { return path_; }

 private:
  // The installation is read by every run and every notesctl command, also
  // on a full disk. In write-ahead-log mode a reader needs the shared-memory
  // file, which it may have to create and grow; with a rollback journal a
  // reader writes nothing, and a writer makes its journal only while it
  // writes. So the installation database leaves that mode for good at its
  // first write (databases are made in it). A reader that finds it in the
  // middle of someone's write waits for it, as with any database.
  void KeepJournalOutOfSharedMemory() {
    std::string mode;
    {
      Statement st = conn_->Prepare("PRAGMA journal_mode");
      if (st.Step()) {
        mode = std::string(st.Bytes(0));
      }
    }
    if (mode != "wal") {
      return;
    }
    try {
      conn_->Exec("PRAGMA journal_mode = DELETE");
    } catch (const Error&) {
      // Another process has it open meanwhile: the next write tries again.
    }
  }

  std::string path_;
  std::unique_ptr<Connection> conn_;
};

std::string Column(const Statement& st, int i) { return std::string(st.Bytes(i)); }

std::string LoginName() {
  if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_name[0] != '\0') {
    return pw->pw_name;
  }
  for (const char* var : {"LOGNAME", "USER"}) {
    if (const char* v = std::getenv(var); v != nullptr && *v != '\0') return v;
  }
  return "";
}

// The locale's LC_TIME date format, read without leaving the locale changed.
std::string LocaleDateFormat() {
  const char* current = std::setlocale(LC_TIME, nullptr);
  std::string saved = current != nullptr ? current : "C";
  std::string format;
  if (std::setlocale(LC_TIME, "") != nullptr) format = ::nl_langinfo(D_FMT);
  (void)std::setlocale(LC_TIME, saved.c_str());
  return format;
}

std::string DefaultValue(const std::string& key) {
  if (key == "user") {
    std::string login = LoginName();
    if (login.empty()) {
      throw Error(Status::kBadSettings, "cannot tell the login name: give the user name");
    }
    std::string user = "CN=" + login;
    if (std::string why = admin::CheckUserName(user); !why.empty()) {
      throw Error(Status::kBadSettings, "the default user name " + why + ": give the user name");
    }
    return user;
  }
  std::string order = "mdy";
  std::string separator = "/";
  installation::OrderFromDateFormat(LocaleDateFormat(), &order, &separator);
  return key == "dateOrder" ? order : separator;
}

struct Cache {
  std::mutex mutex;
  Status status = Status::kNoInstallation;
  admin::Settings settings;
};

Cache& TheCache() {
  static Cache* cache = new Cache;
  return *cache;
}

}  // namespace

namespace installation {

std::string CheckDateOrder(const std::string& value) {
  if (value == "none" || daterules::DateOrderFromName(value)) return "";
  return "must be mdy, dmy, ymd or none";
}

bool OrderFromDateFormat(const std::string& format, std::string* order, std::string* separator) {
  std::string fields;
  std::string gaps[2];
  auto field = [&](char f) {
    if (fields.size() >= 3 || fields.find(f) != std::string::npos) return false;
    fields.push_back(f);
    return true;
  };
  for (std::size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%') {
      if (fields.size() == 1 || fields.size() == 2) gaps[fields.size() - 1].push_back(c);
      continue;
    }
    // Skip the flags and modifiers that may stand between % and the letter.
    while (i + 1 < format.size() && std::strchr("-_0^#EO", format[i + 1]) != nullptr) ++i;
    if (++i >= format.size()) return false;
    bool ok = true;
    switch (format[i]) {
      case 'd':
      case 'e':
        ok = field('d');
        break;
      case 'm':
      case 'b':
      case 'B':
      case 'h':
        ok = field('m');
        break;
      case 'y':
      case 'Y':
      case 'G':
      case 'g':
        ok = field('y');
        break;
      case 'D':
        ok = fields.empty() && field('m') && field('d') && field('y');
        gaps[0] = gaps[1] = "/";
        break;
      case 'F':
        ok = fields.empty() && field('y') && field('m') && field('d');
        gaps[0] = gaps[1] = "-";
        break;
      default:
        ok = false;
        break;
    }
    if (!ok) return false;
  }
  if (fields.size() != 3 || gaps[0] != gaps[1] || !admin::CheckDateSeparator(gaps[0]).empty()) {
    return false;
  }
  *order = fields;
  *separator = gaps[0];
  return true;
}

void LoadCache() {
  admin::Settings settings;
  Result r = admin::ReadSettings(&settings);
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  cache.status = r.status;
  cache.settings = r.ok() ? settings : admin::Settings{};
}

void DropCache() {
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  cache.status = Status::kNoInstallation;
  cache.settings = admin::Settings{};
}

Status CachedSettings(admin::Settings* settings) {
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  if (cache.status == Status::kOk) *settings = cache.settings;
  return cache.status;
}

}  // namespace installation

std::optional<std::string> ServerDirectory(const std::string& name) {
  std::optional<std::string> directory;
  Result r = AdminCall([&] {
    InstallationDb db(false);
    Statement stmt = db.Prepare("SELECT directory FROM servers WHERE name = ?", {&name});
    if (stmt.Step()) directory = Column(stmt, 0);
  });
  return r.ok() ? directory : std::nullopt;
}

namespace admin {

std::string DataDirectory() {
  std::string dir;
  if (const char* data = std::getenv("NOTESRT_DATA"); data != nullptr && *data != '\0') {
    dir = data;
    // A relative folder is taken in the working directory of the moment, and
    // handed out absolute: every path made from it then means the same file
    // wherever the process goes, and the tools can say which folder it is.
    if (dir[0] != '/') {
      std::error_code error;
      std::filesystem::path absolute = std::filesystem::absolute(dir, error);
      if (!error) {
        dir = absolute.lexically_normal().string();
      }
    }
  } else {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
      dir = xdg;
    } else {
      const char* home = std::getenv("HOME");
      if (home == nullptr || *home == '\0') {
        const passwd* pw = ::getpwuid(::geteuid());
        home = pw != nullptr ? pw->pw_dir : "/";
      }
      dir = std::string(home) + "/.local/share";
    }
    dir += "/notesrt";
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::string CheckUserName(const std::string& value) {
  if (value.empty()) return "is empty";
  if (value.size() > installation::kMaxUserName) {
    return "is longer than " + std::to_string(installation::kMaxUserName) + " bytes";
  }
  if (HasControl(value)) return "holds a control character";
  if (!IsValidUtf8(value)) return "is not valid UTF-8";
  return "";
}

std::string CheckDateSeparator(const std::string& value) {
  if (value.empty()) return "is empty";
  if (value.size() > installation::kMaxDateSeparator) {
    return "is longer than " + std::to_string(installation::kMaxDateSeparator) + " bytes";
  }
  if (value.find_first_of("0123456789") != std::string::npos) return "cannot hold digits";
  if (HasControl(value)) return "holds a control character";
  if (!IsValidUtf8(value)) return "is not valid UTF-8";
  return "";
}

std::string CheckServerName(const std::string& value) {
  if (value.empty()) return "is empty";
  if (value.size() > kMaxServerName) {
    return "is longer than " + std::to_string(kMaxServerName) + " bytes";
  }
  if (HasControl(value)) return "holds a control character";
  if (!IsValidUtf8(value)) return "is not valid UTF-8";
  return "";
}

std::string InstallationDbPath() { return DataDirectory() + "/installation.db"; }

std::string EventLogPath() { return DataDirectory() + "/events.log"; }

Result Init(const std::optional<std::string>& user, const std::optional<std::string>& dateOrder,
            const std::optional<std::string>& dateSeparator) {
  struct Given {
    const char* key;
    const char* label;
    const std::optional<std::string>& value;
    std::string (*check)(const std::string&);
  };
  const Given given[] = {
      {"user", "the user name", user, admin::CheckUserName},
      {"dateOrder", "the date order", dateOrder, installation::CheckDateOrder},
      {"dateSeparator", "the date separator", dateSeparator, admin::CheckDateSeparator},
  };
  for (const Given& g : given) {
    if (!g.value) continue;
    if (std::string why = g.check(*g.value); !why.empty()) {
      return Fail(Status::kBadSettings, std::string(g.label) + " \"" + *g.value + "\" " + why);
    }
  }
  std::string dir = DataDirectory();
  std::string error;
  if (CheckDataFolders(&error) != Status::kOk) return Fail(Status::kUnsafeFolder, error);
  // A failed init takes back the folders it made (those still empty).
  std::vector<std::string> made;
  auto undo = [&](Result failed) {
    for (auto it = made.rbegin(); it != made.rend(); ++it) ::rmdir(it->c_str());
    return failed;
  };
  for (const std::string& folder : {dir, dir + "/run/queues", dir + "/run/tasks"}) {
    if (!MakeFolders(folder, 0700, &error, &made)) {
      return undo(
          Fail(errno == ENOSPC || errno == EDQUOT ? Status::kDiskFull : Status::kIoError, error));
    }
  }
  std::string path = InstallationDbPath();
  if (!IsFile(path)) {
    // A new installation database is made whole, its settings in it, or not at all.
    Result created = AdminCall([&] {
      CreateDatabaseWith(path, [&](store::Connection& conn) {
        conn.Exec(kSchema);
        for (const Given& g : given) {
          const std::string value = g.value ? *g.value : DefaultValue(g.key);
          store::Statement put = conn.Prepare("INSERT INTO settings(key, value) VALUES(?1, ?2)");
          put.BindText(1, g.key).BindText(2, value);
          put.Step();
        }
      });
    });
    // Another init may have made it meanwhile; that one is as good.
    if (created.ok()) {
      // Made in write-ahead-log mode, as every new database is: opening it
      // for writing once gives it the rollback journal that lets it be read
      // on a full disk. Should that fail, the next write tries again.
      AdminCall([&] { InstallationDb db(true); });
      return created;
    }
    if (!IsFile(path)) return undo(created);
  }
  SweepTemporaryFiles(dir);
  return AdminCall([&] {
    InstallationDb db(true);
    store::Transaction write(db.connection(), store::Transaction::Kind::kWrite);
    db.Exec(kSchema);
    for (const Given& g : given) {
      std::string key = g.key;
      if (g.value) {
        Statement put = db.Prepare(
            "INSERT INTO settings(key, value) VALUES(?, ?) "
            "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
            {&key, &*g.value});
        put.Step();
        continue;
      }
      if (db.Prepare("SELECT 1 FROM settings WHERE key = ?", {&key}).Step()) continue;
      std::string value = DefaultValue(key);
      db.Prepare("INSERT INTO settings(key, value) VALUES(?, ?)", {&key, &value}).Step();
    }
    write.Commit();
  });
}

Result ReadSettings(Settings* settings) {
  Settings read;
  Result r = AdminCall([&] {
    InstallationDb db(false);
    struct Wanted {
      const char* key;
      std::string* value;
      std::string (*check)(const std::string&);
    };
    const Wanted wanted[] = {
        {"user", &read.user, admin::CheckUserName},
        {"dateOrder", &read.dateOrder, installation::CheckDateOrder},
        {"dateSeparator", &read.dateSeparator, admin::CheckDateSeparator},
    };
    for (const Wanted& w : wanted) {
      std::string key = w.key;
      Statement get = db.Prepare("SELECT value FROM settings WHERE key = ?", {&key});
      if (!get.Step()) {
        throw Error(Status::kBadSettings,
                    db.path() + " has no setting " + key + " (run notesctl init)");
      }
      *w.value = Column(get, 0);
      if (std::string why = w.check(*w.value); !why.empty()) {
        std::string message = db.path();
        message.append(": the setting ").append(key).append(" ").append(why);
        throw Error(Status::kBadSettings, message);
      }
    }
  });
  if (r.ok() && settings != nullptr) *settings = read;
  return r;
}

Result AddServer(const std::string& name, const std::string& directory) {
  if (std::string why = CheckServerName(name); !why.empty()) {
    return Fail(Status::kBadArgument, "the server name " + why);
  }
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(directory.c_str(), nullptr),
                                                   &std::free);
  struct stat st {};
  if (real == nullptr || ::stat(real.get(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Fail(Status::kFolderNotFound, "no folder " + directory);
  }
  std::string absolute = real.get();
  return AdminCall([&] {
    InstallationDb db(true);
    db.Exec(kSchema);
    Statement has = db.Prepare("SELECT directory FROM servers WHERE name = ?", {&name});
    if (has.Step()) {
      throw Error(Status::kServerExists, "the server " + name + " is known already, in " +
                                             Column(has, 0) + " (remove it first)");
    }
    db.Prepare("INSERT INTO servers(name, directory) VALUES(?, ?)", {&name, &absolute}).Step();
  });
}

Result RemoveServer(const std::string& name) {
  return AdminCall([&] {
    InstallationDb db(true);
    db.Exec(kSchema);
    db.Prepare("DELETE FROM servers WHERE name = ?", {&name}).Step();
    if (db.Changes() == 0) throw Error(Status::kUnknownServer, "no server " + name + " is known");
  });
}

Result ListServers(std::vector<std::pair<std::string, std::string>>* servers) {
  std::vector<std::pair<std::string, std::string>> found;
  Result r = AdminCall([&] {
    InstallationDb db(false);
    Statement all = db.Prepare("SELECT name, directory FROM servers ORDER BY name", {});
    while (all.Step()) {
      found.emplace_back(Column(all, 0), Column(all, 1));
    }
  });
  if (r.ok() && servers != nullptr) *servers = std::move(found);
  return r;
}

}  // namespace admin
}  // namespace notesrt

using notesrt::Call;
using notesrt::Status;

extern "C" NOTES_EXPORT void GetVersionDbPath(char* path) {
  Call call("GetVersionDbPath");
  call.Arg(static_cast<const void*>(path));
  call.ResultNone();
  if (path == nullptr) return;
  path[0] = '\0';
  if (call.fault()) return;
  std::string db = notesrt::admin::InstallationDbPath();
  // Named whether or not it exists, so that a failed open says where the
  // installation belongs. A path that does not fit is no path: a cut one
  // would name another file.
  if (db.size() < NOTES_VERSION_DB_PATH_SIZE) {
    std::memcpy(path, db.c_str(), db.size() + 1);
  }
  call.Out(std::string(" \"") + path + "\"");
}

extern "C" NOTES_EXPORT NotesStatus GetUserName(char* userName) {
  Call call("GetUserName");
  call.Arg(static_cast<const void*>(userName));
  if (auto f = call.fault()) return call.Result(f->status);
  return call.Result(notesrt::Guard([&] {
    if (userName == nullptr) return Status::kNullArgument;
    if (!notesrt::Started()) return Status::kNotStarted;
    notesrt::admin::Settings settings;
    if (Status s = notesrt::installation::CachedSettings(&settings); s != Status::kOk) return s;
    if (settings.user.size() >= NOTES_USER_NAME_SIZE) return Status::kTooLong;
    std::memcpy(userName, settings.user.c_str(), settings.user.size() + 1);
    call.Out(" \"" + settings.user + "\"");
    return Status::kOk;
  }));
}

extern "C" NOTES_EXPORT NotesStatus GetIntlSettings(void* settings, uint16_t size) {
  Call call("GetIntlSettings");
  call.Arg(static_cast<const void*>(settings)).Arg(size);
  if (auto f = call.fault()) return call.Result(f->status);
  return call.Result(notesrt::Guard([&] {
    if (settings == nullptr) return Status::kNullArgument;
    if (size < NOTES_INTL_SETTINGS_SIZE) return Status::kBufferTooSmall;
    if (!notesrt::Started()) return Status::kNotStarted;
    notesrt::admin::Settings s;
    if (Status st = notesrt::installation::CachedSettings(&s); st != Status::kOk) return st;
    const std::string& sep = s.dateSeparator;
    if (sep.size() + 1 > NOTES_INTL_SETTINGS_SIZE - NOTES_INTL_DATE_SEPARATOR_OFFSET) {
      return Status::kBadSettings;
    }
    std::uint16_t flags = 0;
    if (auto order = notesrt::daterules::DateOrderFromName(s.dateOrder)) {
      switch (*order) {
        case notesrt::daterules::DateOrder::kMonthDayYear:
          flags = NOTES_INTL_MDY;
          break;
        case notesrt::daterules::DateOrder::kDayMonthYear:
          flags = NOTES_INTL_DMY;
          break;
        case notesrt::daterules::DateOrder::kYearMonthDay:
          flags = NOTES_INTL_YMD;
          break;
      }
    }
    auto* record = static_cast<unsigned char*>(settings);
    std::memset(record, 0, NOTES_INTL_SETTINGS_SIZE);
    std::memcpy(record + NOTES_INTL_FLAGS_OFFSET, &flags, sizeof flags);
    std::memcpy(record + NOTES_INTL_DATE_SEPARATOR_OFFSET, sep.c_str(), sep.size() + 1);
    call.Out(" [" + s.dateOrder + " \"" + sep + "\"]");
    return Status::kOk;
  }));
}
