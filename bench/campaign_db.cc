// Makes the report databases of the upgrade-campaign benchmark: SERVERS
// databases (s000.nsf, ...) in FOLDER, each holding RUNS nightly runs of
// quillmar -f -p 1 -dt of its server, one a day, in sessions as the runtime
// records them (tests/support/report_history.h). CLIENTS clients in all,
// each with a home server that sees it on six days of seven, one in ten
// visiting a second server as well; each moves up one of LEVELS levels on
// days of its own. The last run started at 00:30 UTC today. With
// "everywhere", every server sees every client (each run lists them all).
//
//   bench_campaign_db FOLDER SERVERS RUNS CLIENTS LEVELS [everywhere]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/report_history.h"

int main(int argc, char** argv) {
  if (argc != 6 && !(argc == 7 && std::string(argv[6]) == "everywhere")) {
    std::fprintf(stderr,
                 "usage: bench_campaign_db FOLDER SERVERS RUNS CLIENTS LEVELS [everywhere]\n");
    return 2;
  }
  const std::string folder = argv[1];
  const int servers = std::atoi(argv[2]);
  const int runs = std::atoi(argv[3]);
  const int clients = std::atoi(argv[4]);
  const int levels = std::atoi(argv[5]);
  const bool everywhere = argc == 7;
  if (servers < 1 || runs < 1 || clients < 1 || levels < 1 || levels > 25) {
    std::fprintf(stderr, "bench_campaign_db: SERVERS, RUNS, CLIENTS >= 1, LEVELS 1 to 25\n");
    return 2;
  }
  for (int s = 0; s < servers; ++s) {
    char name[32];
    std::snprintf(name, sizeof name, "s%03d.nsf", s);
    const std::string server = "Server " + std::to_string(s) + "/Acme";
    std::vector<testsupport::FakeRun> made(static_cast<std::size_t>(runs));
    std::vector<testsupport::FakeRun*> all;
    for (int d = 0; d < runs; ++d) {
      testsupport::FakeRun& run = made[static_cast<std::size_t>(d)];
      // Day d covered by a run just after the next midnight (UTC), the last
      // of them today, so that check finds the data fresh.
      const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
      const auto day = today - std::chrono::days(runs - 1 - d);
      const std::chrono::year_month_day ymd{day};
      char started[40];
      std::snprintf(started, sizeof started, "%04d-%02u-%02uT00:30:00.000Z",
                    static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                    static_cast<unsigned>(ymd.day()));
      run.started = started;
      run.args = {server, "log.nsf", "-p", "1", "-f", name, "-dt"};
      for (int c = 0; c < clients; ++c) {
        const bool home = everywhere || c % servers == s;
        const bool visit = c % 10 == 0 && (c / 10) % servers == s && !home;
        if ((!home && !visit) || (c + d) % 7 == 0) continue;
        const int level = std::min(levels - 1, (d * levels + c % runs) / runs);
        run.levels["Release " + std::to_string(8 + level / 5) + "." + std::to_string(level % 5)]
            .push_back("CN=Client " + std::to_string(c) + "/O=Acme");
      }
      if (run.levels.empty()) run.levels["Release 8.0"] = {};
      all.push_back(&run);
    }
    const std::string error = testsupport::WriteRuns(folder + "/" + name, all, s);
    if (!error.empty()) {
      std::fprintf(stderr, "bench_campaign_db: %s\n", error.c_str());
      return 1;
    }
  }
  return 0;
}
