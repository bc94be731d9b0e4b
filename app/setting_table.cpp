/*
 * Holds one constant array of rows that tells the settings reader, for every INI key and long
 * option, which field of Settings to fill, what values to accept and what to say when refusing
 * one. Callers walk the rows in order through a span, or find one by key or by option and get a
 * pointer into that same array. Reading then goes by the row's kind: it takes the field pointers
 * or calls the small functions stored in the row, with the Settings object passed in, so nothing
 * here keeps state. The help text is built from the same rows, which keeps its defaults and limits
 * next to the ones in force.
 */
#include "app/setting_table.h"

#include <climits>
#include <strings.h>

namespace {

// Takes the array size from the type of the member pointer, so a row's size follows its field when
// that is resized. The count includes the NUL: a field of 256 gives 256, and the reader refuses
// texts longer than size - 1, here 255. The limit text in the row is written by hand and has to be
// changed along with the field.
template <std::size_t Size>
constexpr std::size_t roomOf(char (Settings::*)[Size]) {
  return Size;
}

// In the order of ListingMode.
constexpr std::string_view ListingWords[] = {"auto", "list", "mlsd"};
// The default first, as a choice's words go; the values follow.
constexpr std::string_view ModeWords[] = {"auto", "active", "passive"};
// Read with the index of the matched word, so it needs the same length and order as ModeWords:
// "passive" is word 2 and gives DataMode::Passive. The other enum choices cast the index directly
// and depend on the enum's order instead.
constexpr DataMode ModeValues[] = {DataMode::Auto, DataMode::Active, DataMode::Passive};
// In the order of TlsMode.
constexpr std::string_view TlsWords[] = {"off", "explicit", "implicit"};
// "1" stands first because index 0 is what the reader passes when no value is given or the value
// is refused. The row therefore tests for index 0: "1" turns verification on, "0" is index 1 and
// turns it off.
constexpr std::string_view TlsVerifyWords[] = {"1", "0"};
// The other way round from TlsVerifyWords: here the default is "0", so the row tests for index 1.
// Swapping the words would turn resuming on by default.
constexpr std::string_view ResumeWords[] = {"0", "1"};
// In the order of StdoutFormat.
constexpr std::string_view StdoutWords[] = {"none", "jsonl", "csv"};

// The numbers' defaults are the rows' own texts, read as any value is. The
// texts that name a limit must say what the row's range holds.
static_assert(ExcludePatternMaxLength == 1023, "the Exclude row names its limit");
// The row's highest takes the constant, while its limit and wanted texts spell out 16. Raising the
// constant alone stops the build here until the texts are changed too.
static_assert(MaxConnections == 16, "the Connections row names its highest value");
// 127 is the sum of the seven lowest bits, 1 to 64. A flag of 128 would need a higher constant and
// new limit and wanted texts.
static_assert(MaxTraceFlags == 127, "the Trace row names its highest value");

// A row's position matters: it is the row's bit number in givenAsOption, and since only the first
// refusal is kept, it also decides which of several bad values is reported. Fill in the members
// the kind uses: text and size for Text, number with its range for Number, choices and choose for
// Choice, list, size and most for List. A Choice row's defaultText is only shown, as the reader
// falls back to word 0, so the two must agree. Some keys, such as Host, Path and Password, are
// looked up by literal name and used without a null check, so renaming one breaks its caller.
const SettingRow Rows[] = {
    {.key = "Host", .option = "host", .valueName = "NAME", .kind = SettingKind::Text, .defaultText = DefaultHost,
     .limit = "255 characters",
     .help = "the FTP server: host name or address; also the report's file name unless Name is given",
     .text = [](Settings& s) { return s.host; }, .size = roomOf(&Settings::host)},
    {.key = "Name", .option = "name", .valueName = "NAME", .kind = SettingKind::Text, .defaultText = "",
     .limit = "255 characters",
     .help = "the report's file name and its companions' (NAME.summary.json ...); unset: Host. For several "
             "servers on one host",
     .text = [](Settings& s) { return s.name; }, .size = roomOf(&Settings::name), .given = &Settings::nameSet},
    {.key = "User", .option = "user", .valueName = "NAME", .kind = SettingKind::Text, .defaultText = DefaultUser,
     .limit = "255 characters", .help = "login user name",
     .text = [](Settings& s) { return s.user; }, .size = roomOf(&Settings::user)},
    // Never an option: other users can read a command line.
    {.key = "Password", .option = "", .valueName = "TEXT", .kind = SettingKind::Text,
     .defaultText = DefaultPassword, .limit = "255 characters",
     .help = "login password; INI, TORVANE_PASSWORD, PasswordFile or .netrc only",
     .text = [](Settings& s) { return s.password; }, .size = roomOf(&Settings::password)},
    {.key = "PasswordFile", .option = "password-file", .valueName = "FILE", .kind = SettingKind::Text,
     .defaultText = "", .limit = "263 characters",
     .help = "a file whose first line is the password; wins over the others",
     .text = [](Settings& s) { return s.passwordFile; }, .size = roomOf(&Settings::passwordFile),
     .given = &Settings::passwordFileSet},
    {.key = "Path", .option = "path", .valueName = "PATH", .kind = SettingKind::Text, .defaultText = DefaultPath,
     .limit = "255 characters", .help = "the directory to inventory: only its subtree is listed, with full paths",
     .text = [](Settings& s) { return s.path; }, .size = roomOf(&Settings::path)},
    {.key = "Exclude", .option = "exclude", .valueName = "PATTERN", .kind = SettingKind::List, .defaultText = "",
     .limit = "1023 characters",
     .help = "a directory to report but not list, by its full path: * within a name, ** across names; "
             "a pattern without a leading / matches the path's last names; may be given several times",
     .size = ExcludePatternMaxLength + 1, .list = &Settings::exclude, .most = MaxExcludePatterns},
    {.key = "MaxDepth", .option = "max-depth", .valueName = "LEVELS", .kind = SettingKind::Number,
     .defaultText = "0", .limit = "0 or more",
     .help = "directories this many levels below Path are reported but not listed; 0: no limit",
     .number = &Settings::maxDepth, .lowest = 0, .highest = INT_MAX, .wanted = "a number of levels, 0 or more"},
    {.key = "Dir", .option = "dir", .valueName = "FOLDER", .kind = SettingKind::Text, .defaultText = "",
     .limit = "246 characters", .help = "output folder (required): the report below it, the trace log in it",
     .text = [](Settings& s) { return s.dir; }, .size = roomOf(&Settings::dir)},
    {.key = "Debug", .option = "debug", .valueName = "NAME", .kind = SettingKind::Text,
     .defaultText = DefaultDebug, .limit = "12 characters", .help = "the trace log's file name inside Dir",
     .text = [](Settings& s) { return s.debug; }, .size = roomOf(&Settings::debug)},
    {.key = "Retry", .option = "retry", .valueName = "COUNT", .kind = SettingKind::Number, .defaultText = "3",
     .limit = "0 or more", .help = "failed attempts at one directory (a 425 or another 4xx, a data connection that fails, breaks or stalls) before it is given up; 0: never",
     .number = &Settings::retry, .lowest = 0, .highest = INT_MAX, .wanted = "a number, 0 or more"},
    {.key = "Trace", .option = "trace", .valueName = "FLAGS", .kind = SettingKind::Number, .defaultText = "0",
     .limit = "0 to 127",
     .help = "trace categories, a sum of 1 connect, 2 protocol, 8 buffers, 16 sockets, 32 retries, 64 states",
     .number = &Settings::trace, .lowest = 0, .highest = MaxTraceFlags, .wanted = "a number from 0 to 127"},
    {.key = "TraceLen", .option = "trace-len", .valueName = "THOUSANDS", .kind = SettingKind::Number,
     .defaultText = "80", .limit = "0 or more", .help = "the trace log's size limit in thousands of bytes",
     .number = &Settings::traceLen, .lowest = 0, .highest = INT_MAX,
     .wanted = "a number of thousands of bytes, 0 or more"},
    {.key = "Port", .option = "port", .valueName = "NUMBER", .kind = SettingKind::Number, .defaultText = "21",
     .limit = "1 to 65535", .help = "the port of the control connection; 990 with TLS=implicit unless given",
     .number = &Settings::port, .lowest = 1, .highest = 65535, .wanted = "a number from 1 to 65535"},
    {.key = "Timeout", .option = "timeout", .valueName = "SECONDS", .kind = SettingKind::Number,
     .defaultText = "300", .limit = "0 or more", .help = "seconds without progress before giving up; 0: never",
     .number = &Settings::timeout, .lowest = 0, .highest = INT_MAX,
     .wanted = "a number of seconds, 0 or more"},
    {.key = "ListingLimit", .option = "listing-limit", .valueName = "LINES", .kind = SettingKind::Number,
     .defaultText = "100000", .limit = "1 or more",
     .help = "lines one directory's listing may give before the directory is given up, so no listing fills the memory",
     .number = &Settings::listingLimit, .lowest = 1, .highest = INT_MAX, .wanted = "a number of lines, 1 or more"},
    {.key = "Connections", .option = "connections", .valueName = "COUNT", .kind = SettingKind::Number,
     .defaultText = "1", .limit = "1 to 16",
     .help = "control connections that list directories at the same time; the report is the same whatever the number",
     .number = &Settings::connections, .lowest = 1, .highest = MaxConnections,
     .wanted = "a number from 1 to 16"},
    {.key = "Reconnect", .option = "reconnect", .valueName = "COUNT", .kind = SettingKind::Number,
     .defaultText = "5", .limit = "0 or more",
     .help = "how many times in a row a lost session is replaced; 0: the first loss ends the run",
     .number = &Settings::reconnect, .lowest = 0, .highest = INT_MAX, .wanted = "a number, 0 or more"},
    {.key = "Resume", .option = "resume", .valueName = "0|1", .kind = SettingKind::Choice, .defaultText = "0",
     .limit = "", .help = "1: keep a state file beside the report and go on from one an earlier run left",
     .wanted = "0 or 1", .choices = ResumeWords,
     .choose = [](Settings& s, int index) { s.resume = index == 1; }},
    {.key = "Listing", .option = "listing", .valueName = "WAY", .kind = SettingKind::Choice,
     .defaultText = "auto", .limit = "",
     .help = "auto: MLSD where FEAT offers MLST, else LIST; list: always LIST; mlsd: always MLSD",
     .wanted = "auto, list or mlsd", .choices = ListingWords,
     .choose = [](Settings& s, int index) { s.listing = static_cast<ListingMode>(index); }},
    {.key = "ListOptions", .option = "list-options", .valueName = "TEXT", .kind = SettingKind::Text,
     .defaultText = "", .limit = "63 characters",
     .help = "what LIST is given before the path; unset: -a for Unix-like servers, nothing for others",
     .text = [](Settings& s) { return s.listOptions; }, .size = roomOf(&Settings::listOptions),
     .given = &Settings::listOptionsSet},
    {.key = "Mode", .option = "mode", .valueName = "WAY", .kind = SettingKind::Choice, .defaultText = "auto",
     .limit = "", .help = "data connections: active (PORT), passive (EPSV, PASV), auto: active until it fails",
     .wanted = "active, passive or auto", .choices = ModeWords,
     .choose = [](Settings& s, int index) { s.mode = ModeValues[index]; }},
    {.key = "TLS", .option = "tls", .valueName = "WAY", .kind = SettingKind::Choice, .defaultText = "off",
     .limit = "", .help = "off: plain FTP; explicit: AUTH TLS after the greeting; implicit: TLS from the start",
     .wanted = "off, explicit or implicit", .choices = TlsWords,
     .choose = [](Settings& s, int index) { s.tls = static_cast<TlsMode>(index); }},
    {.key = "TLSCAFile", .option = "tls-ca-file", .valueName = "FILE", .kind = SettingKind::Text,
     .defaultText = "", .limit = "263 characters",
     .help = "PEM file of a private certificate authority that signed the server's certificate",
     .text = [](Settings& s) { return s.tlsCaFile; }, .size = roomOf(&Settings::tlsCaFile)},
    {.key = "TLSFingerprint", .option = "tls-fingerprint", .valueName = "HEX", .kind = SettingKind::Text,
     .defaultText = "", .limit = "127 characters",
     .help = "SHA-256 fingerprint of the one certificate to accept, as openssl x509 -fingerprint -sha256 "
             "prints it (AB:CD:..., also whole) or SHA256:...; wins over TLSCAFile",
     .text = [](Settings& s) { return s.tlsFingerprint; }, .size = roomOf(&Settings::tlsFingerprint)},
    {.key = "TLSVerify", .option = "tls-verify", .valueName = "0|1", .kind = SettingKind::Choice,
     .defaultText = "1", .limit = "", .help = "0 accepts any certificate, with a warning on every run",
     .wanted = "0 or 1", .choices = TlsVerifyWords,
     .choose = [](Settings& s, int index) { s.tlsVerify = index == 0; }},
    {.key = "Output", .option = "output", .valueName = "LIST", .kind = SettingKind::Outputs,
     .defaultText = DefaultOutput, .limit = "report,jsonl,csv,ncdu",
     .help = "files beside the report, comma-separated: jsonl, csv, and ncdu for people (ncdu -f <Name>.ncdu.json)"},
    {.key = "Stdout", .option = "stdout", .valueName = "FORMAT", .kind = SettingKind::Choice,
     .defaultText = "none", .limit = "",
     .help = "jsonl or csv: the records on standard output too, a directory at a time; "
             "a closed pipe stops the run (exit 1)",
     .wanted = "none, jsonl or csv", .choices = StdoutWords,
     .choose = [](Settings& s, int index) { s.stdoutFormat = static_cast<StdoutFormat>(index); }},
};

// Settings::givenAsOption has a bit for each.
static_assert(std::size(Rows) <= 64);

}  // namespace

// The span and the row addresses stay valid for the whole run. Given options are matched to rows
// by address, so callers must keep pointers to these rows and not to copies.
std::span<const SettingRow> settingRows() { return Rows; }

// Gives null for an unknown key, which is how the reader recognises a misspelt INI key and warns
// about it.
const SettingRow* settingByKey(std::string_view key) {
  for (const SettingRow& row : Rows) {
    // The sizes are compared first because strncasecmp looks at key.size() characters only:
    // without that, "Pass" would find Password and an empty key would match the first row. It also
    // keeps the comparison inside both views, which need not end in a NUL.
    if (row.key.size() == key.size() && ::strncasecmp(row.key.data(), key.data(), key.size()) == 0) return &row;
  }
  return nullptr;
}

// Expects the name without its leading dashes and in the exact letter case: "max-depth" is found,
// "Max-Depth" is not.
const SettingRow* settingByOption(std::string_view option) {
  // An empty option marks a row that has none, so an empty name would otherwise match the Password
  // row and let a password in from the command line.
  if (option.empty()) return nullptr;
  for (const SettingRow& row : Rows) {
    if (row.option == option) return &row;
  }
  return nullptr;
}

// Each row gives two lines. For Host, the indent and key take 6 characters, 8 spaces lead to
// column 14, "--host=NAME" takes 11 more, and 15 spaces bring the default to column 40.
std::string settingsHelp() {
  // Key, option and default in columns, the meaning on a line of its own.
  constexpr std::size_t KeyColumn = 14;
  // A width counted from KeyColumn, not from the start of the line: defaults begin at 14 + 26 =
  // 40.
  constexpr std::size_t OptionColumn = 26;
  std::string text;
  for (const SettingRow& row : Rows) {
    std::string line = "  ";
    line.append(row.key);
    // Compared before subtracting, since an unsigned difference below zero would wrap to a huge
    // padding. "TLSFingerprint" with its indent is 16 long, past the column, and gets a single
    // space.
    line.append(KeyColumn > line.size() ? KeyColumn - line.size() : 1, ' ');
    if (row.option.empty()) {
      line.append("(no option)");
    } else {
      line.append("--");
      line.append(row.option);
      line.push_back('=');
      line.append(row.valueName);
    }
    // Cannot wrap, as the padding above has brought the line to at least KeyColumn. A long key's
    // overrun counts as used, so the default still lines up: with TLSFingerprint the line is 38
    // long, used is 24, and 2 spaces reach column 40.
    const std::size_t used = line.size() - KeyColumn;
    line.append(OptionColumn > used ? OptionColumn - used : 1, ' ');
    // The table's default, not the value now in Config, so the help is the same whether or not
    // settings have been read.
    line.append(row.defaultText.empty() ? std::string_view("(none)") : row.defaultText);
    text += line + "\n      ";
    text.append(row.help);
    // Choice rows have no limit and would print empty brackets. The Outputs row's limit is its
    // list of words, which its help text largely names already.
    if (!row.limit.empty() && row.kind != SettingKind::Outputs) {
      text += " (";
      text.append(row.limit);
      text += ")";
    }
    text += "\n";
  }
  return text;
}
