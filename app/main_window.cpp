#include "app/main_window.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "app/command_line.h"
#include "app/layer_options.h"
#include "app/progress_line.h"
#include "app/run_summary.h"
#include "app/setting_table.h"
#include "app/settings.h"
#include "app/status_window.h"
#include "app/telling_session.h"
#include "crawl/crawl.h"
#include "ftp/client.h"
#include "output/output_paths.h"
#include "output/report.h"
#include "platform/event_loop.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "platform/process_signals.h"
#include "platform/terminal.h"
#include "platform/window.h"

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
    "\n"
    "Options:\n"
    "  --progress    a line of counts on standard error every few seconds\n"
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
    "first line, else TORVANE_PASSWORD, else the INI file's Password.\n"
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
    "  5  the end marker was written, but directories were given up (no data\n"
    "     connection after Retry attempts, or a path too long to send), or\n"
    "     listing lines were not understood\n";

std::string usageText() { return std::string(UsageHead) + settingsHelp() + "\n" + UsageTail; }

// Null when there is none; cleared whenever the program itself destroys it.
plat::Hwnd mainWindow = plat::NullWindow;
std::unique_ptr<Crawl> crawl;
// The certificate checks of the run's TLS connections; null with TLS off.
std::unique_ptr<plat::TlsContext> tlsContext;

// What every session, a replacement too, starts with: the same TLS checks.
SessionOptions sessionOptions() {
  SessionOptions options = sessionOptionsFrom(Config);
  options.tlsContext = tlsContext.get();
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

void printProgress() {
  if (!crawl) return;
  shownProgress = crawl->progress();
  const std::string counts = progressCounts(shownProgress, secondsSinceStart());
  showProgress(counts.c_str());
  // Above the panel when there is one, so neither spoils the other.
  plat::terminalLine("Progress: " + counts);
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
  shownProgress = now;
  showProgress(progressCounts(now, secondsSinceStart()).c_str());
}

// One per control connection, all working for the one crawl. A lost
// session's replacement takes its slot.
struct SessionSlot {
  std::unique_ptr<FtpClient> client;
  bool over = false;     // it has ended, finished or not
  int reconnects = 0;    // replacements in a row without a listing ended
  int reconnectIn = 0;   // seconds left before the next one connects; 0: none is due
  // Refused by a server at its limit, or left out of a crawl that was whole
  // without it: tells nothing.
  bool dropped = false;
  // Still at work, or a replacement is on its way.
  bool atWork() const { return !over || reconnectIn > 0; }
};
std::vector<SessionSlot> sessions;
int generations = 0;   // replacements so far: each one's messages are its own
int sessionsRefused = 0;  // sessions the server would not take: the run went on with fewer
std::string refusedReply;
bool holdingBack = false;  // lost sessions' messages wait: see holdBackOnceListing

// The pause before the attempt-th replacement in a row: 1, 2, 4 ... seconds.
constexpr int MaxReconnectPauseSeconds = 30;
int reconnectPause(int attempt) {
  return attempt >= 6 ? MaxReconnectPauseSeconds : std::min(MaxReconnectPauseSeconds, 1 << (attempt - 1));
}

void destroyMainWindow(plat::Hwnd window) {
  plat::destroyWindow(window);
  mainWindow = plat::NullWindow;
}

// The kind the sessions found; unknown before any was told.
ServerKind runServerKind() {
  for (const SessionSlot& s : sessions) {
    if (s.client->serverKind != KindUnknown) return s.client->serverKind;
  }
  return KindUnknown;
}

// The session whose end tells how the run ended; null before any started.
const FtpClient* tellingClient() {
  std::vector<SessionEnd> ends;
  for (const SessionSlot& s : sessions) ends.push_back({s.client->failure().reason, s.dropped});
  const std::size_t telling = tellingSession(ends);
  return telling < sessions.size() ? sessions[telling].client.get() : nullptr;
}

// A session's dispatch or timer returned 0: it has ended. The run goes on
// while others work and this one finished; any other end stops the run.
void stopWhenAllOver(plat::Hwnd window) {
  // Once the crawl is whole, a replacement still due or logging in would
  // find nothing to list: it neither holds the run nor tells how it ended.
  const bool whole = crawl && crawl->whole();
  for (SessionSlot& s : sessions) {
    if (s.atWork()) {
      if (!whole) return;
      s.dropped = true;
    }
  }
  destroyMainWindow(window);
}

bool anotherAtWork(std::size_t index) {
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    if (i != index && sessions[i].atWork()) return true;
  }
  return false;
}

// Another session is working or has listed to the end: a refusal of this one
// leaves the run with fewer, even when it comes after the others are done.
bool anotherCarriesTheRun(std::size_t index) {
  if (anotherAtWork(index)) return true;
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    if (i != index && !sessions[i].dropped && sessions[i].client->failure().reason == StopReason::Finished) return true;
  }
  return false;
}

void sessionEnded(plat::Hwnd window, std::size_t index) {
  SessionSlot& slot = sessions[index];
  slot.over = true;
  FtpClient& session = *slot.client;
  const Failure& failure = session.failure();
  if (failure.reason == StopReason::Finished) {
    stopWhenAllOver(window);
    return;
  }
  // Before the report has started nothing was listed: a failure there is
  // the server's answer to the run, not a lost session.
  const bool going = !reportFailed() && plat::closingSignal() == 0;
  const bool replaceable = failure.lost && crawl->reportStarted() && going;
  if (going && session.refusedMore() && anotherCarriesTheRun(index)) {
    // The server is at its limit: the others go on without this one.
    ++sessionsRefused;
    slot.dropped = true;
    if (refusedReply.empty()) refusedReply = failure.text;
    crawl->sessionFinished(session.sessionId);
    stopWhenAllOver(window);
    return;
  }
  if (session.listingsEnded() > 0) slot.reconnects = 0;
  if (!replaceable || slot.reconnects >= Config.reconnect) {
    destroyMainWindow(window);
    return;
  }
  slot.reconnectIn = reconnectPause(++slot.reconnects);
  session.handOver();
  if (traceOn(TraceBasic)) {
    tracef(TraceBasic, "Session %d lost (%s): a new one in %d s", session.sessionId, failure.text.c_str(),
           slot.reconnectIn);
  }
}

// From the start of the report on, a lost session is replaced: its
// messages wait, and are told only when the run ends with them.
void holdBackOnceListing() {
  if (holdingBack || !crawl || !crawl->reportStarted() || Config.reconnect <= 0) return;
  holdingBack = true;
  for (const SessionSlot& s : sessions) s.client->holdBackMessages(true);
}

// A second has passed: replacements whose pause is over connect.
void startDueReplacements(plat::Hwnd window) {
  for (SessionSlot& slot : sessions) {
    if (slot.reconnectIn == 0 || --slot.reconnectIn > 0) continue;
    const int id = slot.client->sessionId;
    auto fresh = std::make_unique<FtpClient>();
    fresh->holdBackMessages(Config.reconnect > 0);
    if (fresh->rejoin(window, sessionOptions(), *crawl, &statusPanel(), id, ++generations) == 0) {
      slot.client = std::move(fresh);
      destroyMainWindow(window);
      return;
    }
    slot.client = std::move(fresh);
    slot.over = false;
  }
}

// Releases what the program releases; the sockets end with the process.
void exitPath() {
  if (mainWindow != plat::NullWindow && plat::isWindow(mainWindow)) destroyMainWindow(mainWindow);
  mainWindow = plat::NullWindow;
  sessions.clear();
  tlsContext.reset();
  crawl.reset();
  closeReport();  // and its lock
  // The panel's last state stays on screen; the reason line goes below it.
  plat::finishTerminal();
}

// A report that cannot be written ends the run at once; the box is shown.
void stopOnReportFailure() {
  if (mainWindow != plat::NullWindow) destroyMainWindow(mainWindow);
}

// The summary goes beside the report before the exit path lets its lock go.
int stopBeforeLoop(ExitStatus status, const char* text, std::int64_t startTime) {
  if (text != nullptr) plat::messageBox(text, "Error");
  const std::string summaryError = saveSummary(summaryOfRun({}, {status, "", "", ""}, runServerKind(), startTime));
  exitPath();
  if (!summaryError.empty()) plat::messageBox(summaryError, "Error");
  return status;
}

}  // namespace

namespace {

RunOutcome genericOutcome(StopReason reason) {
  switch (reason) {
    case StopReason::Finished:
      return {ExitComplete, "", ""};
    case StopReason::MessageShown:
    case StopReason::Timeout:  // the client shows its own message
      return {ExitStopped, "", ""};
    case StopReason::ControlClosed:
      return {ExitStopped, "Error", "the server closed the control connection"};
    case StopReason::SocketError:
      return {ExitStopped, "Error", "connection failed or was reset"};
    case StopReason::UnexpectedReply:
      return {ExitStopped, "Error", "unexpected reply from server"};
    case StopReason::CommandTooLong:
      return {ExitStopped, "Error", "a command was too long to send"};
    case StopReason::None:
    case StopReason::Other:
      break;
  }
  return {ExitStopped, "Error", "the run stopped before the listing was complete"};
}

}  // namespace

namespace {

std::string directories(int count) {
  return std::to_string(count) + (count == 1 ? " directory" : " directories");
}

std::string notesOf(const RunEnd& end) {
  std::string notes;
  // In the words of the Missing lines that name them: a directory the
  // server listed as itself or as empty was not refused.
  if (end.refusedDirs > 0) {
    notes += "Note: " + directories(end.refusedDirs) + " could not be read (refused by the server)\n";
  }
  if (end.unreadableDirs > 0) {
    notes += "Note: " + directories(end.unreadableDirs) +
             " could not be read (unreadable: listed as itself, or as empty)\n";
  }
  if (end.repeats != nullptr) {
    for (const std::string& repeat : *end.repeats) notes += "Note: " + repeat + " (the same unique value): not descended\n";
  }
  if (end.loopsCut > 0) {
    notes += "Note: " + directories(end.loopsCut) +
             " repeated the listing of their ancestors (a link loop) and were not descended\n";
  }
  return notes;
}

}  // namespace

RunOutcome outcomeOf(const RunEnd& end, int closingSignal) {
  // Its message was shown when it happened; the inventory is not whole.
  if (end.reportFailed) return {ExitStopped, "", "", ""};
  if (end.reason == StopReason::Finished) {
    RunOutcome done{ExitComplete, "", "", notesOf(end)};
    if (end.givenUpDirs > 0) {
      done.status = ExitIncomplete;
      done.caption = "Incomplete";
      done.text = directories(end.givenUpDirs) + " given up (no data connection, or a path too long to send)";
    } else if (end.linesNotUnderstood > 0) {
      // A line of no known shape may be an entry the report lacks.
      done.status = ExitIncomplete;
      done.caption = "Incomplete";
      done.text = std::to_string(end.linesNotUnderstood) +
                  (end.linesNotUnderstood == 1 ? " listing line was" : " listing lines were") + " not understood";
    }
    return done;
  }
  if (closingSignal != 0) return {ExitInterrupted, "Interrupted", "the listing is incomplete", ""};
  // A box shown by a lower layer (a receive error, an over-long reply) has
  // said why already.
  if (end.reason == StopReason::None && end.messageShown) return {ExitStopped, "", "", ""};
  RunOutcome outcome = genericOutcome(end.reason);
  if (!outcome.text.empty() && end.detail != nullptr && end.detail[0] != '\0') {
    outcome.text = end.detail;
  }
  return outcome;
}

plat::LResult mainWindowProc(plat::Hwnd window, std::uint32_t message, plat::WParam wParam,
                             plat::LParam lParam) {
  // The client's numbers are registered ones; nothing below that range can
  // be the client's, even before init has set them.
  if (message >= plat::FirstRegisteredMessage) {
    for (std::size_t i = 0; i < sessions.size(); ++i) {
      if (sessions[i].over || !sessions[i].client->ownsMessage(message)) continue;
      const int going = sessions[i].client->dispatch(message, wParam, lParam);
      showCountsOfTheMoment();
      if (going == 0) sessionEnded(window, i);
      holdBackOnceListing();
      return 0;
    }
  }
  switch (message) {
    case plat::WmTimer:
      if (wParam != ProgressTimer) return 0;
      if (progressWanted && ++progressTicks % ProgressEveryTicks == 0) {
        printProgress();
      } else if (progressWanted && crawl) {
        // The elapsed time goes on between the lines.
        shownProgress = crawl->progress();
        showProgress(progressCounts(shownProgress, secondsSinceStart()).c_str());
      }
      for (std::size_t i = 0; i < sessions.size() && mainWindow != plat::NullWindow; ++i) {
        if (!sessions[i].over && sessions[i].client->timerTick() == 0) sessionEnded(window, i);
      }
      if (mainWindow != plat::NullWindow) startDueReplacements(window);
      return 0;
    case plat::WmCreate: {
      mainWindow = window;
      bool started = crawl != nullptr && !sessions.empty();
      for (std::size_t i = 0; started && i < sessions.size(); ++i) {
        started = sessions[i].client->init(window, sessionOptions(), *crawl, &statusPanel()) != 0;
      }
      if (!started) {
        plat::messageBox("CF_init error", "Error");
        destroyMainWindow(window);
      }
      return 0;
    }
    case plat::WmDestroy:
      plat::postQuitMessage(0);
      return 0;
    default:
      return plat::defWindowProc(window, message, wParam, lParam);
  }
}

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
  char iniPath[IniPathSize];
  if (!iniPathFromCommandLine(commandLine.pathText, iniPath)) {
    static_assert(IniPathMaxLength == 263, "the message names the limit");
    plat::messageBox("the INI path is longer than 263 characters", "Configuration error");
    return ExitConfiguration;
  }
  if (!readSettings(iniPath, commandLine.given,
                    namesIniPath(commandLine.pathText) ? IniNaming::Named : IniNaming::Default)) {  // the message box has said why
    exitPath();
    return ExitConfiguration;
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
  // Before any server hears from us: a report that cannot be written would
  // make the whole crawl for nothing.
  std::string reportProblem;
  switch (prepareReport(Config.dir, Config.name, reportProblem)) {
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
  setReportFailureHook(stopOnReportFailure);

  // The sockets layer needs no start on this platform.
  crawl = std::make_unique<Crawl>(Config.dir, Config.name, &statusPanel(), (Config.outputs & OutputJsonl) != 0,
                                  (Config.outputs & OutputCsv) != 0, (Config.outputs & OutputNcdu) != 0);
  // From here until the run ends the summary says it is under way, so a run
  // killed at any later moment never leaves the last run's word beside its
  // own files. Nothing is sent to the server before it is in place.
  if (const std::string summaryError = saveSummary(runningSummary(*crawl, startTime)); !summaryError.empty()) {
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
                                 (Config.listOptionsSet ? Config.listOptions : "<by kind>") + "\n";
    if (const int error = crawl->keepJournal(statePath, identity)) {
      const std::string text = "cannot write the state file " + statePath + ": " + plat::errorText(error);
      return stopBeforeLoop(ExitStartup, text.c_str(), startTime);
    }
  }
  for (int i = 0; i < Config.connections; ++i) {
    sessions.push_back(SessionSlot{std::make_unique<FtpClient>()});
    // Any of several may be the one a server at its limit refuses: none
    // tells a failure before the run knows it ends with it.
    if (Config.connections > 1) sessions.back().client->holdBackMessages(true);
  }
  if (!plat::registerClass(MainWindowClass, mainWindowProc)) {
    return stopBeforeLoop(ExitStartup, "the main window class could not be registered", startTime);
  }
  // Creation runs WmCreate, and so the client's init; a failed init has
  // shown "CF_init error" and destroyed the window within its creation.
  if (plat::createWindow(MainWindowClass, MainWindowTitle) == plat::NullWindow) {
    return stopBeforeLoop(ExitStartup, nullptr, startTime);
  }
  createStatusWindow(mainWindow);
  plat::showWindow(mainWindow);
  char title[TitleSize];
  std::snprintf(title, sizeof title, "%s%.*s", SearchingPrefix, TitleHostRoom, Config.host);
  plat::setWindowText(mainWindow, title);
  plat::closeWindowOnSignals(mainWindow);
  plat::setTimer(mainWindow, ProgressTimer, ProgressTimerMilliseconds);
  progressWanted = commandLine.progress;
  progressStart = std::chrono::steady_clock::now();
  if (progressWanted) showProgress(progressCounts(crawl->progress(), 0).c_str());

  plat::runMessageLoop();
  // The last line gives the counts the run ended with.
  if (progressWanted) printProgress();

  // Taken before the exit path releases the client.
  RunEnd end;
  if (const FtpClient* telling = tellingClient(); telling != nullptr && crawl) {
    const CrawlCounts& counts = crawl->counts();
    const Failure& failure = telling->failure();
    end = RunEnd{failure.reason, failure.text.c_str(), counts.givenUp, failure.told, counts.unreadable,
                 counts.loopsCut};
    end.repeats = &counts.repeats;
    end.refusedDirs = counts.refused;
    end.linesNotUnderstood = counts.notUnderstood;
  }
  end.reportFailed = reportFailed();
  RunOutcome outcome = outcomeOf(end, plat::closingSignal());
  if (const FtpClient* telling = tellingClient(); telling != nullptr) {
    // A message held back while the session could be replaced is told now.
    const Failure& f = telling->failure();
    if (f.holdBack && !f.told && !f.text.empty() && outcome.status == ExitStopped && outcome.text.empty() &&
        (f.reason == StopReason::MessageShown || f.reason == StopReason::Timeout)) {
      outcome.caption = "Error";
      outcome.text = f.text;
    }
  }
  if (sessionsRefused > 0) {
    outcome.notes += "Note: the server took " + std::to_string(Config.connections - sessionsRefused) + " of " +
                     std::to_string(Config.connections) + " connections (" + refusedReply + ")\n";
  }
  RunSummary summary = summaryOfRun(end, outcome, runServerKind(), startTime);
  if (crawl) addCrawlFindings(summary, *crawl);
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
