#include "app/main_window.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "app/check_report.h"
#include "app/command_line.h"
#include "app/ftp_url.h"
#include "app/layer_options.h"
#include "app/progress_line.h"
#include "app/run_summary.h"
#include "app/setting_table.h"
#include "app/settings.h"
#include "app/session_pool.h"
#include "app/status_window.h"
#include "crawl/crawl.h"
#include "output/output_paths.h"
#include "output/report.h"
#include "platform/event_loop.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "platform/process_signals.h"
#include "platform/terminal.h"
#include "platform/timer.h"

#ifndef TORVANE_VERSION
#define TORVANE_VERSION "unknown"
#endif

namespace {

// The title is built in 256 bytes; a longer host name is cut at the end,
// which keeps the start of the name that the user typed.
constexpr std::size_t TitleSize = 256;
constexpr const char* SearchingPrefix = "Searching ";
constexpr int TitleHostRoom =
    static_cast<int>(TitleSize - 1 - std::char_traits<char>::length(SearchingPrefix));

constexpr const char* UsageHead =
    "Usage: torvane [OPTIONS] [INI-FILE]\n"
    "       torvane [OPTIONS] ftp[s]://[USER@]HOST[:PORT][/PATH] [INI-FILE]\n"
    "       torvane --help | --version\n"
    "\n"
    "Takes a complete inventory of one FTP server: logs in, walks the whole\n"
    "directory tree and writes one line per entry to <Dir>/RIVAZ/<Name>, and\n"
    "what the inventory holds and lacks to <Dir>/RIVAZ/<Name>.summary.json\n"
    "(Name is Host unless given).\n"
    "The settings come from section [General] of INI-FILE (the words that are\n"
    "no options, joined with blanks, one pair of enclosing quotes removed;\n"
    "default TORVANE.INI, which may be missing: then every default; a file\n"
    "named that is missing or cannot be read is a configuration error), and\n"
    "each one's option below wins over the file. With --dir no INI file is\n"
    "needed. A key that is not read (unknown, given twice, before [General]\n"
    "or in another section) gets a warning with its line; the run goes on.\n"
    "A URL names Host, Port, User, Path and, with ftps:// (port 990), TLS\n"
    "from the first byte; %XX escapes are decoded; options still win. A URL\n"
    "with a password is refused, as --password is.\n"
    "\n"
    "Options:\n"
    "  --progress    a line of counts on standard error every few seconds\n"
    "  --check       log in, list Path once, print what was found (server kind,\n"
    "                features, the data mode that works, the certificate's\n"
    "                SHA-256) and exit as a crawl would start or end; nothing\n"
    "                is written under Dir\n"
    "  --quiet       nothing on standard error for a complete run (no panel,\n"
    "                notes or warnings); only what made a run incomplete or\n"
    "                failed. The exit status is the same\n"
    "  --help        this text\n"
    "  --version     the program's version\n"
    "  --            the words after it are the INI file's path\n"
    "\n"
    "Settings: INI key, option (--host=NAME or --host NAME), default\n";

constexpr const char* UsageTail =
    "The password is never taken from the command line: it is PasswordFile's\n"
    "first line, else TORVANE_PASSWORD, else the INI file's Password, else the\n"
    "host's entry in the .netrc file (NETRC, else ~/.netrc), whose login is\n"
    "taken too where no User is given.\n"
    "\n"
    "Exit status:\n"
    "  0  complete inventory (the end marker was written, nothing given up)\n"
    "  1  the run stopped before its end (an error, a refusal by the server,\n"
    "     a lost connection, a timeout, a report that could not be written)\n"
    "  2  configuration error (also an output folder or report that cannot be\n"
    "     used) or bad command line\n"
    "  3  start-up failed (data listener or host lookup could not start, or\n"
    "     another run is writing the same report)\n"
    "  4  interrupted by a signal (SIGINT, SIGTERM, SIGHUP)\n"
    "  5  the end marker was written, but directories were given up (no\n"
    "     listing after Retry attempts, or a path too long to send), or\n"
    "     listing lines were not understood\n";

std::string usageText() { return std::string(UsageHead) + settingsHelp() + "\n" + UsageTail; }

std::unique_ptr<Crawl> crawl;
// The certificate checks of the run's TLS connections; null with TLS off.
std::unique_ptr<plat::TlsContext> tlsContext;
std::unique_ptr<SessionPool> pool;

// --check: nothing is written, under Dir or elsewhere; the findings go to standard output.
bool checkOnly = false;

// What every session, a replacement too, starts with: the same TLS checks.
SessionOptions sessionOptions() {
  SessionOptions options = sessionOptionsFrom(Config);
  options.tlsContext = tlsContext.get();
  options.askWorkingDirectory = checkOnly;
  return options;
}
// --progress: when the run started, and the timer's ticks since.
bool progressWanted = false;
std::chrono::steady_clock::time_point progressStart;
unsigned progressTicks = 0;

// The counts the panel's row shows now.
CrawlProgress shownProgress;

double secondsSinceStart() {
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - progressStart;
  return elapsed.count();
}

// The crawl's counts now into the panel's row; the row's text.
std::string showCurrentCounts() {
  shownProgress = crawl->progress();
  std::string counts = progressCounts(shownProgress, secondsSinceStart());
  showProgress(counts.c_str());
  return counts;
}

void printProgress() {
  if (!crawl) return;
  // Above the panel when there is one, so neither spoils the other.
  plat::terminalLine("Progress: " + showCurrentCounts());
}

// The panel's counts row follows the report as Item does: it changes as soon
// as a listing's entries are in, not only with the next progress line, and
// so it is current when the panel is left on screen at the end.
void showCountsOfTheMoment() {
  if (!progressWanted || !crawl) return;
  const CrawlProgress now = crawl->progress();
  if (now.listed == shownProgress.listed && now.queued == shownProgress.queued &&
      now.entries == shownProgress.entries && now.retries == shownProgress.retries) {
    return;
  }
  showCurrentCounts();
}

// The run's loop, from the panel's showing to the stop: what reaches the run
// itself (the timer's ticks, a closing signal) is for this, and is dropped
// once it has stopped.
struct RunLoop {
  plat::CallTarget life;
  plat::Timer progressTimer;
  bool running = false;
};
RunLoop runLoop;

// The run stops: the loop ends once the handler under way returns, and
// nothing queued for the run or its sessions runs any more.
void stopRun() {
  if (!runLoop.running) return;
  runLoop.running = false;
  if (pool) pool->runStopped();
  runLoop.life.end();
  runLoop.progressTimer.stop();
  closeStatusPanel();
  plat::stopLoop();
}

// A second has passed.
void progressTick() {
  if (progressWanted && ++progressTicks % ProgressEveryTicks == 0) {
    printProgress();
  } else if (progressWanted && crawl) {
    // The elapsed time goes on between the lines.
    showCurrentCounts();
  }
  if (pool && runLoop.running) pool->tick();
}

// Releases what the program releases; the sockets end with the process.
void exitPath() {
  closeStatusPanel();
  runLoop.progressTimer.stop();
  if (pool) pool->clear();
  pool.reset();
  tlsContext.reset();
  crawl.reset();  // and the report, and its lock
  // The panel's last state stays on screen; the reason line goes below it.
  plat::finishTerminal();
}

// A report that cannot be written ends the run at once; the box is shown.
void stopOnReportFailure() {
  if (runLoop.running) stopRun();
}

// The summary goes beside the report before the exit path lets its lock go.
int stopBeforeLoop(ExitStatus status, const char* text, std::int64_t startTime) {
  if (text != nullptr) plat::messageBox(text, "Error");
  if (checkOnly) {
    exitPath();
    return status;
  }
  const ServerKind kind = pool ? pool->serverKind() : KindUnknown;
  const std::string summaryError = saveSummary(summaryOfRun({}, {status, "", "", ""}, kind, startTime));
  exitPath();
  if (!summaryError.empty()) plat::messageBox(summaryError, "Error");
  return status;
}

// What decides which directories a journal's records are of, beyond the
// server and the listing: empty for the whole tree, as journals always were.
std::string subtreeIdentity() {
  std::string identity;
  if (std::string_view(Config.path) != DefaultPath) identity += "path=" + std::string(Config.path) + "\n";
  for (const std::string& pattern : Config.exclude) identity += "exclude=" + pattern + "\n";
  if (Config.maxDepth > 0) identity += "maxDepth=" + std::to_string(Config.maxDepth) + "\n";
  return identity;
}

// What the one session of a check found, before the exit path releases it.
CheckFindings checkFindings(ExitStatus status) {
  CheckFindings f;
  f.host = Config.host;
  f.port = Config.port;
  f.user = Config.user;
  f.tls = Config.tls == TlsMode::Off ? "off" : Config.tls == TlsMode::Explicit ? "explicit" : "implicit";
  f.path = Config.path;
  f.exitStatus = status;
  const FtpClient* telling = pool ? pool->telling() : nullptr;
  if (telling == nullptr) return f;
  const FtpClient& client = *telling;
  if (client.controlTls) {
    f.tlsProtocol = client.controlTls->protocol();
    f.fingerprint = client.controlTls->certificateFingerprint();
  }
  if (client.serverKind != KindUnknown) f.serverKind = serverKindName(client.serverKind);
  f.workingDirectory = client.workingDirectory;
  const ServerFeatures& features = client.login.features;
  f.featuresReceived = features.received;
  auto add = [&f](bool has, const std::string& name) {
    if (!has) return;
    if (!f.features.empty()) f.features += ", ";
    f.features += name;
  };
  add(features.mlst, features.mlstFacts.empty() ? "MLST" : "MLST " + features.mlstFacts);
  add(features.utf8, "UTF8");
  add(features.epsv, "EPSV");
  add(features.pasv, "PASV");
  add(features.authTls, "AUTH TLS");
  f.listed = crawl && crawl->counts().listed > 0;
  f.entries = crawl ? crawl->progress().entries : 0;
  // What this session chose: the listing command and the data mode it used.
  const ListingAttempt& listing = client.listing;
  f.listing = listing.useMlsd ? "MLSD" : listing.listOptions.empty() ? "LIST" : "LIST " + listing.listOptions;
  f.dataMode = listing.mode == DataMode::Passive ? "passive" : "active";
  return f;
}

}  // namespace

int runTorvane(int argc, const char* const* argv) {
  plat::ignoreSignalsThatHideErrors();
  const std::int64_t startTime = secondsSinceEpoch();
  const CommandLine commandLine = parseCommandLine(argc, argv);
  switch (commandLine.action) {
    case CommandAction::Help:
      std::fputs(usageText().c_str(), stdout);
      return ExitComplete;
    case CommandAction::Version:
      std::printf("torvane %s\n", TORVANE_VERSION);
      return ExitComplete;
    case CommandAction::Usage:
      if (!commandLine.problem.empty()) std::fprintf(stderr, "torvane: %s\n", commandLine.problem.c_str());
      std::fputs(usageText().c_str(), stderr);
      return ExitConfiguration;
    case CommandAction::Run:
      break;
  }

  // Before the settings: their warnings are notes too.
  plat::quietNotes(commandLine.quiet);
  plat::keepPanelOff(commandLine.quiet);
  // A URL as the first word names the server; the words after it the INI.
  std::string_view pathText = commandLine.pathText;
  FtpUrl url;
  std::vector<GivenSetting> given;
  if (startsWithFtpUrl(pathText)) {
    std::string problem;
    if (!parseFtpUrl(takeUrl(pathText), url, problem)) {
      std::fprintf(stderr, "torvane: %s\n", problem.c_str());
      std::fputs(usageText().c_str(), stderr);
      return ExitConfiguration;
    }
    given = urlSettings(url);
  }
  given.insert(given.end(), commandLine.given.begin(), commandLine.given.end());

  char iniPath[IniPathSize];
  if (!iniPathFromCommandLine(pathText, iniPath)) {
    static_assert(IniPathMaxLength == 263, "the message names the limit");
    plat::messageBox("the INI path is longer than 263 characters", "Configuration error");
    return ExitConfiguration;
  }
  if (!readSettings(iniPath, given, namesIniPath(pathText) ? IniNaming::Named : IniNaming::Default)) {
    exitPath();  // the message box has said why
    return ExitConfiguration;
  }
  checkOnly = commandLine.check;
  if (checkOnly) {
    // One session lists the start once; no trace log, state file or records.
    Config.trace = 0;
    Config.connections = 1;
    Config.resume = false;
    Config.stdoutFormat = StdoutFormat::None;
  }
  configureTrace(traceSettingsFrom(Config));
  if (Config.tls != TlsMode::Off) {
    std::string problem;
    tlsContext = plat::TlsContext::create(sessionOptionsFrom(Config).tlsSettings, problem);
    if (!tlsContext) {
      plat::messageBox(problem, "Configuration error");
      exitPath();
      return ExitConfiguration;
    }
    if (!Config.tlsVerify) {
      plat::noteLine(settingAsGiven(Config, "TLSVerify", "0") +
                         ": the server's certificate is not checked, so anyone on the way can read the password",
                     "Warning");
    }
  }
  // The sockets layer needs no start on this platform. The crawl owns the
  // report; it writes nothing before the report is prepared below.
  crawl = std::make_unique<Crawl>(Config.dir, Config.name, &statusPanel(), (Config.outputs & OutputJsonl) != 0,
                                  (Config.outputs & OutputCsv) != 0, (Config.outputs & OutputNcdu) != 0);
  crawl->nameServer(Config.host);
  crawl->startAt(Config.path);  // checked against the tree's room by the settings
  crawl->exclude(Exclusion(Config.exclude, Config.maxDepth));
  crawl->recordsToStdout(Config.stdoutFormat);
  if (checkOnly) crawl->checkOnly();
  // Before any server hears from us: a report that cannot be written would
  // make the whole crawl for nothing.
  std::string reportProblem;
  switch (checkOnly ? ReportReadiness::Ready : crawl->report().prepare(Config.dir, Config.name, reportProblem)) {
    case ReportReadiness::Ready:
      break;
    case ReportReadiness::Unusable:
      plat::messageBox(reportProblem, "Configuration error");
      exitPath();
      return ExitConfiguration;
    case ReportReadiness::Busy:
      plat::messageBox(reportProblem, "Error");
      exitPath();
      return ExitStartup;
  }
  crawl->report().setFailureHook(stopOnReportFailure);

  // From here until the run ends the summary says it is under way, so a run
  // killed at any later moment never leaves the last run's word beside its
  // own files. Nothing is sent to the server before it is in place.
  const bool earlierIncomplete = lastRunWasIncomplete();
  if (const std::string summaryError = checkOnly ? std::string() : saveSummary(runningSummary(*crawl, startTime));
      !summaryError.empty()) {
    plat::messageBox(summaryError, "Error");
    exitPath();
    return ExitStopped;
  }
  if (Config.resume) {
    const std::string statePath = outputPath(Config.dir, Config.name, ".state");
    // What decides the report: a journal of other settings is started afresh.
    const std::string identity = std::string("host=") + Config.host + "\nport=" + std::to_string(Config.port) +
                                 "\nuser=" + Config.user + "\nlisting=" +
                                 std::to_string(static_cast<int>(Config.listing)) + "\nlistOptions=" +
                                 (Config.listOptionsSet ? Config.listOptions : "<by kind>") + "\n" +
                                 subtreeIdentity();
    if (const int error = crawl->keepJournal(statePath, identity)) {
      const std::string text = "cannot write the state file " + statePath + ": " + plat::errorText(error);
      return stopBeforeLoop(ExitStartup, text.c_str(), startTime);
    }
  }
  pool = std::make_unique<SessionPool>(*crawl, &statusPanel(), sessionOptions, Config.reconnect, stopRun);
  pool->afterEachEvent(showCountsOfTheMoment);
  pool->add(Config.connections);
  if (!openStatusPanel(MainWindowTitle)) {
    return stopBeforeLoop(ExitStartup, "the main window class could not be registered", startTime);
  }
  runLoop.running = true;
  if (!pool->start()) {
    plat::messageBox("CF_init error", "Error");
    stopRun();
    return stopBeforeLoop(ExitStartup, nullptr, startTime);
  }
  showStatusPanel();
  char title[TitleSize];
  std::snprintf(title, sizeof title, "%s%.*s", SearchingPrefix, TitleHostRoom, Config.host);
  setStatusTitle(title);
  plat::onClosingSignals(runLoop.life, stopRun);
  runLoop.progressTimer.start(ProgressTimerMilliseconds, progressTick);
  progressWanted = commandLine.progress;
  progressStart = std::chrono::steady_clock::now();
  if (progressWanted) showProgress(progressCounts(crawl->progress(), 0).c_str());

  plat::runLoop();
  // The last line gives the counts the run ended with.
  if (progressWanted) printProgress();

  // Taken before the exit path releases the client.
  RunEnd end;
  if (const FtpClient* telling = pool->telling(); telling != nullptr && crawl) {
    const CrawlCounts& counts = crawl->counts();
    const Failure& failure = telling->failure();
    end = RunEnd{failure.reason, failure.text.c_str(), counts.givenUp, failure.told, counts.unreadable,
                 counts.loopsCut};
    end.repeats = &counts.repeats;
    end.refusedDirs = counts.refused;
    end.linesNotUnderstood = counts.notUnderstood;
  }
  end.reportFailed = crawl && crawl->report().failed();
  RunOutcome outcome = outcomeOf(end, plat::closingSignal());
  if (const FtpClient* telling = pool->telling(); telling != nullptr) {
    // A message held back while the session could be replaced is told now.
    const Failure& f = telling->failure();
    if (f.holdBack && !f.told && !f.text.empty() && outcome.status == ExitStopped && outcome.text.empty() &&
        (f.reason == StopReason::MessageShown || f.reason == StopReason::Timeout)) {
      outcome.caption = "Error";
      outcome.text = f.text;
    }
  }
  if (pool->refused() > 0) {
    outcome.notes += "Note: the server took " + std::to_string(Config.connections - pool->refused()) + " of " +
                     std::to_string(Config.connections) + " connections (" + pool->refusedReply() + ")\n";
  }
  if (checkOnly) {
    const std::string found = checkReport(checkFindings(outcome.status));
    exitPath();
    if (!outcome.text.empty()) plat::messageBox(outcome.text, outcome.caption);
    std::fputs(found.c_str(), stdout);
    return outcome.status;
  }
  RunSummary summary = summaryOfRun(end, outcome, pool->serverKind(), startTime);
  if (crawl) addCrawlFindings(summary, *crawl);
  const std::string changesError =
      addChanges(summary, outcome.status == ExitComplete && crawl && crawl->whole() && !crawl->report().failed(),
                 earlierIncomplete);
  if (!changesError.empty()) plat::messageBox(changesError, "Error");
  const std::string summaryError = saveSummary(summary);
  exitPath();
  if (!outcome.text.empty()) plat::messageBox(outcome.text, outcome.caption);
  // Paths and replies are the server's bytes: never raw to a terminal.
  // Notes and the directories a complete run lacks are no failure: --quiet
  // leaves them to the summary.
  if (!commandLine.quiet) plat::terminalLines(outcome.notes);
  if (!commandLine.quiet || outcome.status != ExitComplete) {
    plat::terminalLines(lacksLines(summary, plat::absolutePath(summaryPath(Config.dir, Config.name))));
  }
  if (!summaryError.empty()) {
    plat::messageBox(summaryError, "Error");
    // A script that trusts exit 0 would also trust a summary that is not there.
    if (outcome.status == ExitComplete || outcome.status == ExitIncomplete) outcome.status = ExitStopped;
  }
  return outcome.status;
}
