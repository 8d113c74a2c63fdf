// The subcommands and their options, reading the databases, and writing what
// they print (standard output) or the page (-o, put in place when whole).
#include "tools/quillmar-report/commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/quillmar-report/diff.h"
#include "tools/quillmar-report/html_page.h"
#include "tools/quillmar-report/output.h"
#include "tools/quillmar-report/runs.h"

namespace quillmar_report {
namespace {

constexpr int kExitOk = static_cast<int>(Exit::kOk);
constexpr int kExitFailure = static_cast<int>(Exit::kFailure);

constexpr char kDescription[] =
    "The adoption of release levels over the runs of quillmar -f: reads the report\n"
    "databases that quillmar -f wrote (read only: a running quillmar is never held\n"
    "up) and shows each run, the levels of a run, the trend per server and log\n"
    "file, the clients that changed between two runs, or all of it as one web page.";

constexpr char kFooter[] =
    "A relative database path is taken in the installation's data directory\n"
    "(NOTESRT_DATA), as quillmar -f takes it. Run ids come from 'runs': the first\n"
    "digits of the session that wrote the run, or u<note id> for documents written\n"
    "before sessions were recorded (an unknown session); any unique beginning of an\n"
    "id will do.\n"
    "\n"
    "Exit values: 0 success; 1 bad arguments, a file that is not a report database,\n"
    "a document that quillmar did not write, or an unknown run id.";

[[gnu::format(printf, 2, 3)]] int Fail(const char* command, const char* format, ...) {
  (void)std::fprintf(stderr, "quillmar-report %s: ", command);
  std::va_list args;
  va_start(args, format);
  (void)std::vfprintf(stderr, format, args);
  va_end(args);
  (void)std::fputc('\n', stderr);
  return kExitFailure;
}

struct Options {
  std::vector<std::string> databases;
  std::string format = "text";
  std::string run;
  std::string server;
  std::string log;
  std::string since;
  std::string from;
  std::string to;
  std::string output;
};

Format FormatOf(const std::string& name) {
  if (name == "csv") return Format::kCsv;
  if (name == "json") return Format::kJson;
  return Format::kText;
}

bool Print(const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
         std::fflush(stdout) == 0;
}

int Output(const char* command, const std::string& text) {
  if (!Print(text)) return Fail(command, "standard output: %s", std::strerror(errno));
  return kExitOk;
}

int RunRuns(const RunSet& set, const Options& o) {
  return Output("runs", FormatRuns(set, FormatOf(o.format)));
}

int RunLevels(const RunSet& set, const Options& o) {
  std::vector<std::size_t> runs;
  if (!o.run.empty()) {
    std::size_t r = 0;
    if (Problem p = FindRun(set, o.run, &r); !p.ok()) {
      return Fail("levels", "%s", p.message.c_str());
    }
    runs.push_back(r);
  } else {
    for (const Group& g : set.groups) runs.push_back(g.runs.back());
  }
  return Output("levels", FormatLevels(set, runs, FormatOf(o.format)));
}

int RunTrend(const RunSet& set, const Options& o) {
  std::optional<Instant> since;
  if (!o.since.empty()) {
    Instant t{};
    if (!ParseDate(o.since, &t)) {
      return Fail("trend", "--since \"%s\" is not a date; write it as YYYY-MM-DD", o.since.c_str());
    }
    since = t;
  }
  std::vector<Trend> trends;
  for (const Group& g : set.groups) {
    if (!o.server.empty() && g.server != o.server &&
        !(o.server == "local" && g.server == kLocalMachine)) {
      continue;
    }
    if (!o.log.empty() && g.log != o.log) continue;
    Trend t = MakeTrend(set, g, since);
    if (!t.runs.empty()) trends.push_back(std::move(t));
  }
  if (trends.empty()) {
    return Fail("trend",
                "no runs match the --server, --log and --since given; 'quillmar-report runs' "
                "lists the servers, log files and times there are");
  }
  return Output("trend", FormatTrends(set, trends, FormatOf(o.format)));
}

int RunDiff(RunSet* set, const Options& o) {
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  if (Problem p = ChooseDiffs(*set, o.from, o.to, &pairs); !p.ok()) {
    return Fail("diff", "%s", p.message.c_str());
  }
  std::vector<Diff> diffs;
  for (auto [a, b] : pairs) {
    if (Problem p = LoadClientLists(set, {a, b}); !p.ok()) {
      return Fail("diff", "%s", p.message.c_str());
    }
    diffs.push_back(MakeDiff(*set, a, b));
    for (std::size_t r : {a, b}) {
      for (Level& l : set->runs[r].levels) std::vector<std::string>().swap(l.names);
    }
  }
  const bool chosen = !o.from.empty() || !o.to.empty();
  if (chosen && !diffs.front().reason.empty()) {
    return Fail("diff", "%s; choose runs that were made with -dt or -do",
                diffs.front().reason.c_str());
  }
  return Output("diff", FormatDiffs(*set, diffs, FormatOf(o.format)));
}

// Writes `text` to `path` through a new file beside it, renamed into place
// once complete, so a reader of the page never sees half of it.
int WriteWhole(const std::string& path, const std::string& text) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return Fail("html", "-o %s: that is a folder; give a file name such as %s/report.html",
                path.c_str(), path.c_str());
  }
  const std::size_t slash = path.find_last_of('/');
  // The folder with its slash: "dir/" of "dir/page.html", "./" of "page.html".
  const std::string folder = slash == std::string::npos ? "./" : path.substr(0, slash + 1);
  const std::string temp = folder + ".quillmar-report-" + std::to_string(::getpid()) + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    return Fail("html", "-o %s: %s; give a file in a folder that exists and can be written",
                path.c_str(), std::strerror(errno));
  }
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int e = n < 0 ? errno : ENOSPC;
      ::close(fd);
      ::unlink(temp.c_str());
      return Fail("html", "-o %s: %s; nothing was written", path.c_str(), std::strerror(e));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    return Fail("html", "-o %s: %s; nothing was written", path.c_str(), std::strerror(e));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    return Fail("html", "-o %s: %s; nothing was written", path.c_str(), std::strerror(e));
  }
  return kExitOk;
}

int RunHtml(RunSet* set, const Options& o) {
  std::string page;
  if (Problem p = WriteHtmlPage(set, &page); !p.ok()) return Fail("html", "%s", p.message.c_str());
  return WriteWhole(o.output, page);
}

// A subcommand over databases; with `format`, it takes --format.
CLI::App* AddCommand(CLI::App& app, const char* name, const char* help, bool format, Options* o) {
  CLI::App* command = app.add_subcommand(name, help);
  command->add_option("DB", o->databases, "report databases written by quillmar -f")->required();
  if (format) {
    command->add_option("--format", o->format, "text (aligned columns), csv (RFC 4180) or json")
        ->check(CLI::IsMember({"text", "csv", "json"}))
        ->capture_default_str();
  }
  return command;
}

bool KnownCommand(std::string_view name) {
  for (const char* known : {"runs", "levels", "trend", "diff", "html"}) {
    if (name == known) return true;
  }
  return false;
}

}  // namespace

int Main(int argc, char** argv) {
  CLI::App app(kDescription, "quillmar-report");
  app.footer(kFooter);
  app.require_subcommand(1);
  Options o;

  CLI::App* runs =
      AddCommand(app, "runs",
                 "one row per run: id, time, server, log file, period, levels, clients, lists, "
                 "stopped",
                 true, &o);

  CLI::App* levels =
      AddCommand(app, "levels",
                 "the levels of one run with NumClients and share (default: the latest run of "
                 "each server and log file)",
                 true, &o);
  levels->add_option("--run", o.run, "the run (an id from 'runs')");

  CLI::App* trend =
      AddCommand(app, "trend",
                 "NumClients per level (rows) and run (columns, in time order), per server and log "
                 "file",
                 true, &o);
  trend->add_option("--server", o.server, "only this server (\"local\": the local machine)");
  trend->add_option("--log", o.log, "only this log file");
  trend->add_option("--since", o.since, "only runs on or after this day, YYYY-MM-DD (UTC)");

  CLI::App* diff =
      AddCommand(app, "diff",
                 "per client between two runs of one server and log file: new, gone, moved "
                 "(default: the last two runs of each)",
                 true, &o);
  diff->add_option("--from", o.from, "the earlier run (default: the one before --to)");
  diff->add_option("--to", o.to, "the later run (default: the latest of --from's server and log)");

  CLI::App* html =
      AddCommand(app, "html",
                 "one self-contained web page: the adoption chart, the latest levels, the last "
                 "diff and the clients with a filter, per server and log file",
                 false, &o);
  html->add_option("-o,--output", o.output, "the page to write, e.g. report.html")->required();

  if (argc > 1 && argv[1][0] != '-' && !KnownCommand(argv[1])) {
    (void)std::fprintf(
        stderr,
        "quillmar-report: unknown command \"%s\"; the commands are runs, levels, trend, "
        "diff and html (quillmar-report --help)\n",
        argv[1]);
    return kExitFailure;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e) == 0 ? kExitOk : kExitFailure;
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e) == 0 ? kExitOk : kExitFailure;
  } catch (const CLI::ParseError& e) {
    (void)std::fprintf(stderr,
                       "quillmar-report: %s\nRun 'quillmar-report --help' (or 'quillmar-report "
                       "COMMAND --help') for the arguments.\n",
                       e.what());
    return kExitFailure;
  }

  CLI::App* chosen = app.get_subcommands().front();
  const std::string name = chosen->get_name();
  RunSet set;
  if (Problem p = ReadRuns(o.databases, &set); !p.ok()) {
    return Fail(name.c_str(), "%s", p.message.c_str());
  }
  if (chosen == runs) return RunRuns(set, o);
  if (chosen == levels) return RunLevels(set, o);
  if (chosen == trend) return RunTrend(set, o);
  if (chosen == diff) return RunDiff(&set, o);
  return RunHtml(&set, o);
}

}  // namespace quillmar_report
