#include "app/settings.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/netrc.h"
#include "app/fingerprint_text.h"
#include "app/setting_table.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/message_box.h"
#include "platform/secrets.h"
#include "tree/listing_text.h"

Settings Config{};

namespace {

constexpr const char* Section = "General";
constexpr const char* DirMissingFormat = "Can't find Dir parameter in %s";
// The message is built in 256 bytes; the format leaves room for 227
// characters of the INI path.
constexpr std::size_t MessageSize = 256;
constexpr std::size_t MessagePathRoom = 227;
constexpr const char* Ellipsis = "...";
// A refused value is quoted in its message up to this many bytes.
constexpr std::size_t QuotedValueRoom = 64;

struct OutputName {
  std::string_view word;
  OutputFile bit;
};
constexpr OutputName OutputNames[] = {
    {"report", OutputReport},
    {"jsonl", OutputJsonl},
    {"csv", OutputCsv},
    {"ncdu", OutputNcdu},
};

// A path too long for a message keeps its end: the file name is what the
// user needs to recognise.
std::string shownIniPath(const char* iniPath) {
  const std::size_t length = std::strlen(iniPath);
  if (length <= MessagePathRoom) return iniPath;
  return Ellipsis + std::string(iniPath + (length - (MessagePathRoom - std::strlen(Ellipsis))));
}

// Never quoted: a message may end up in a log that others read.
constexpr std::string_view SecretKey = "Password";

// The settings that are sent inside a command (USER, PASS, LIST). A CR or
// LF in one would end the command early and send what follows as another
// (DELE, RMD ...); a NUL would cut it into another name or password.
// The password is checked where it is chosen, from whichever source.
constexpr std::string_view CommandTextKeys[] = {"User", "ListOptions"};
constexpr std::string_view LineBreaks{"\r\n\0", 3};

bool holdsLineBreak(std::string_view text) { return text.find_first_of(LineBreaks) != std::string_view::npos; }

std::string lineBreakRefusal(std::string_view what, std::string_view where) {
  return std::string(what) + " holds a CR, LF or NUL, which would end its command early (" + std::string(where) +
         ")";
}

// One setting's value and where it came from, for the messages that refuse it.
struct Value {
  std::string text;
  bool fromCommandLine = false;
};

// Reads the settings and remembers the first value that cannot be used:
// a cut or guessed value would name another place, server or account.
class Reader {
 public:
  Reader(const char* iniPath, std::span<const GivenSetting> given) : iniPath_(iniPath), given_(given) {}

  // The command line's value, else the INI file's; nullopt when neither.
  std::optional<Value> valueOf(const SettingRow& row) const {
    // The last one given wins, as with most programs' options.
    for (auto it = given_.rbegin(); it != given_.rend(); ++it) {
      if (it->row == &row) return Value{std::string(it->value), true};
    }
    std::optional<std::string> text = plat::getProfileText(Section, std::string(row.key).c_str(), iniPath_);
    if (!text) return std::nullopt;
    return Value{std::move(*text), false};
  }

  // What was given, as "Key=value in <path>" or "--key=value on the command line".
  std::string quoted(const SettingRow& row, const Value& value) const {
    std::string text;
    if (value.fromCommandLine) {
      text = "--" + std::string(row.option);
    } else {
      text = row.key;
    }
    if (row.key != SecretKey) {
      text += '=';
      text += value.text.size() > QuotedValueRoom ? value.text.substr(0, QuotedValueRoom) + Ellipsis : value.text;
    }
    return text + (value.fromCommandLine ? " on the command line" : " in " + shownIniPath(iniPath_));
  }

  void read(const SettingRow& row) {
    const std::optional<Value> value = valueOf(row);
    switch (row.kind) {
      case SettingKind::Text:
        text(row, value);
        break;
      case SettingKind::Number:
        Config.*row.number = strictNumber(row, value);
        break;
      case SettingKind::Outputs:
        Config.outputs = outputs(row, value ? value->text : std::string(row.defaultText), value);
        break;
      case SettingKind::Choice:
        row.choose(Config, choice(row, value));
        break;
      case SettingKind::List:
        list(row);
        break;
    }
  }

  // Where a value came from, without the value: for values that are not
  // to be shown, or whose bytes would break the message's line.
  std::string place(const SettingRow& row, const Value& value) const {
    return value.fromCommandLine ? "--" + std::string(row.option) + " on the command line"
                                 : std::string(row.key) + " in " + shownIniPath(iniPath_);
  }

  void refuse(std::string message) {
    if (problem_.empty()) problem_ = std::move(message);
  }
  const std::string& problem() const { return problem_; }

 private:
  void text(const SettingRow& row, const std::optional<Value>& value) {
    char* out = row.text(Config);
    const std::string_view chosen = value ? std::string_view(value->text) : row.defaultText;
    if (chosen.size() > row.size - 1) {
      refuse(std::string(row.key) + " is longer than " + std::to_string(row.size - 1) + " characters (" +
             quoted(row, *value) + ")");
      out[0] = '\0';
      return;
    }
    std::memcpy(out, chosen.data(), chosen.size());
    out[chosen.size()] = '\0';
    if (row.given != nullptr) Config.*row.given = value.has_value();
  }

  // The options' values when any was given (they replace the file's, as
  // every option wins), else every line of the key in the file; empty
  // values say nothing.
  void list(const SettingRow& row) {
    std::vector<Value> values;
    for (const GivenSetting& g : given_) {
      if (g.row == &row) values.push_back(Value{std::string(g.value), true});
    }
    if (values.empty()) {
      for (std::string& text : plat::getProfileTexts(Section, std::string(row.key).c_str(), iniPath_)) {
        values.push_back(Value{std::move(text), false});
      }
    }
    std::vector<std::string>& out = Config.*row.list;
    out.clear();
    for (const Value& value : values) {
      if (value.text.empty()) continue;
      if (value.text.size() > row.size - 1) {
        refuse(std::string(row.key) + " is longer than " + std::to_string(row.size - 1) + " characters (" +
               quoted(row, value) + ")");
        return;
      }
      if (out.size() == row.most) {
        refuse("more than " + std::to_string(row.most) + " " + std::string(row.key) + " values (" +
               quoted(row, value) + ")");
        return;
      }
      out.push_back(value.text);
    }
  }

  // The index of the row's word (any letter case; the first when none was
  // given), or a refusal that names them.
  int choice(const SettingRow& row, const std::optional<Value>& value) {
    if (!value) return 0;
    for (std::size_t i = 0; i < row.choices.size(); ++i) {
      const std::string_view word = row.choices[i];
      if (equalsNoCase(value->text, word)) {
        return static_cast<int>(i);
      }
    }
    refuse(std::string(row.key) + " must be " + std::string(row.wanted) + " (" + quoted(row, *value) + ")");
    return 0;
  }

  // A whole decimal number within the row's range, or a refusal that says so.
  int strictNumber(const SettingRow& row, const std::optional<Value>& value) {
    int fallback = 0;
    std::from_chars(row.defaultText.data(), row.defaultText.data() + row.defaultText.size(), fallback);
    if (!value) return fallback;
    int number = 0;
    const char* first = value->text.data();
    const char* last = first + value->text.size();
    if (first != last && *first == '+') ++first;
    const auto [end, ec] = std::from_chars(first, last, number);
    if (first == last || ec != std::errc() || end != last || number < row.lowest || number > row.highest) {
      refuse(std::string(row.key) + " must be " + std::string(row.wanted) + " (" + quoted(row, *value) + ")");
      return fallback;
    }
    return number;
  }

  unsigned outputs(const SettingRow& row, std::string_view list, const std::optional<Value>& value) {
    unsigned bits = OutputReport;
    std::size_t start = 0;
    while (start <= list.size()) {
      std::size_t end = list.find(',', start);
      if (end == std::string_view::npos) end = list.size();
      std::string_view word = list.substr(start, end - start);
      while (!word.empty() && word.front() == ' ') word.remove_prefix(1);
      while (!word.empty() && word.back() == ' ') word.remove_suffix(1);
      bool known = false;
      for (const OutputName& name : OutputNames) {
        if (equalsNoCase(word, name.word)) {
          bits |= name.bit;
          known = true;
        }
      }
      if (!known && value) {
        refuse(std::string(row.key) + " must be a comma-separated list of report, jsonl, csv and ncdu (" +
               quoted(row, *value) + ")");
      }
      start = end + 1;
    }
    return bits;
  }

  const char* iniPath_;
  std::span<const GivenSetting> given_;
  std::string problem_;
};

// How the Host value refused names the setting for a port: as an option
// when the host came as one.
std::string portSetting(const Value& value, std::string_view port) {
  return (value.fromCommandLine ? "--port=" : "Port=") + std::string(port);
}

// Host names a server and also the report's file: a port, a scheme or a
// path would be looked up as a name that does not exist, or put the report
// somewhere else. "[::1]" is written as the address alone, so that it and
// "::1" name the same report.
void checkHost(Reader& reader) {
  const SettingRow& row = *settingByKey("Host");
  const Value value{Config.host, reader.valueOf(row).value_or(Value{}).fromCommandLine};
  std::string_view host = Config.host;
  const std::string_view notAPath = "Host must be a host name or address, not a path (";
  if (host.empty()) {
    reader.refuse("Host must name the server (" + reader.quoted(row, value) + ")");
  } else if (host.find("://") != std::string_view::npos) {
    reader.refuse("Host must be a host name or address, not a URL (" + reader.quoted(row, value) + ")");
  } else if (host.front() == '[') {
    const std::size_t close = host.find(']');
    const std::string_view inside = host.substr(1, close == std::string_view::npos ? 0 : close - 1);
    const std::string_view after = close == std::string_view::npos ? host : host.substr(close + 1);
    if (after.size() > 1 && after.front() == ':' && allDigits(after.substr(1)) && !inside.empty()) {
      reader.refuse("Host must not hold a port (" + reader.quoted(row, value) + "): give the host as " +
                    std::string(inside) + " and the port as " + portSetting(value, after.substr(1)));
    } else if (!after.empty() || inside.empty() || inside.find_first_of("[]/\\") != std::string_view::npos) {
      reader.refuse("Host must be a host name or address (" + reader.quoted(row, value) + ")");
    } else {
      std::memmove(Config.host, inside.data(), inside.size());
      Config.host[inside.size()] = '\0';
    }
  } else if (host == "." || host == ".." || host.find_first_of("/\\") != std::string_view::npos) {
    reader.refuse(std::string(notAPath) + reader.quoted(row, value) + ")");
  } else if (const std::size_t colon = host.find(':');
             colon != std::string_view::npos && host.find(':', colon + 1) == std::string_view::npos) {
    reader.refuse("Host must not hold a port (" + reader.quoted(row, value) + "): give the port as " +
                  portSetting(value, host.substr(colon + 1)));
  }
}

// Checked on the text as given, before a NUL could cut it in its area.
void checkCommandTexts(Reader& reader) {
  for (const std::string_view key : CommandTextKeys) {
    const SettingRow& row = *settingByKey(key);
    const std::optional<Value> value = reader.valueOf(row);
    if (value && holdsLineBreak(value->text)) reader.refuse(lineBreakRefusal(row.key, reader.place(row, *value)));
  }
}

// The tree's root is named by Path as the server would be asked for it: an
// absolute path, one trailing '/' too many dropped so that the report's paths
// join without doubling it; empty is the whole server.
void checkPath(Reader& reader) {
  const SettingRow& row = *settingByKey("Path");
  std::string_view path = Config.path;
  if (path.empty()) {
    std::strcpy(Config.path, DefaultPath);
    return;
  }
  if (path.front() != '/') {
    const Value value{Config.path, reader.valueOf(row).value_or(Value{}).fromCommandLine};
    reader.refuse("Path must start with / (" + reader.quoted(row, value) + ")");
    return;
  }
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  Config.path[path.size()] = '\0';
}

// Name is a file name in RIVAZ: never a place elsewhere on disk. Unset, it
// is the host as checked, so "[::1]" and "::1" name the same report.
void checkName(Reader& reader) {
  if (!Config.nameSet) {
    std::snprintf(Config.name, sizeof Config.name, "%s", Config.host);
    return;
  }
  const SettingRow& row = *settingByKey("Name");
  const std::string_view name = Config.name;
  const std::string quoted = reader.quoted(row, reader.valueOf(row).value_or(Value{}));
  if (name.empty()) {
    reader.refuse("Name must not be empty (" + quoted + "): leave it out to name the report after Host");
  } else if (name == "." || name == ".." || name.find_first_of("/\\") != std::string_view::npos) {
    reader.refuse("Name must be a file name, not a path (" + quoted + ")");
  }
}

// Any of the forms people copy a fingerprint in; kept as the hex pairs the
// certificate check takes.
void checkFingerprint(Reader& reader) {
  if (Config.tlsFingerprint[0] == '\0') return;
  const SettingRow& row = *settingByKey("TLSFingerprint");
  const std::optional<std::string> pairs = pinnedFingerprint(Config.tlsFingerprint);
  if (!pairs) {
    reader.refuse("TLSFingerprint must be a SHA-256 fingerprint, 32 hex pairs as openssl x509 -fingerprint "
                  "-sha256 prints them (AB:01:...), or SHA256: and the pairs or their base64 (" +
                  reader.quoted(row, reader.valueOf(row).value_or(Value{})) + ")");
    return;
  }
  std::snprintf(Config.tlsFingerprint, sizeof Config.tlsFingerprint, "%s", pairs->c_str());
}

void warn(const std::string& text) { plat::noteLine(text, "Warning"); }

// A file that holds a password and that others can read lets them log in.
void warnWhenOthersCanRead(const std::string& path, const std::string& what) {
  bool readable = false;
  if (plat::readableByOthers(path, readable) == 0 && readable) {
    warn(what + " " + path + " holds a password and others can read it (chmod go-r " + path + ")");
  }
}

// Copies `text` into a Text row's field; false, with the refusal, when it is
// longer than the row's room.
bool setText(Reader& reader, const SettingRow& row, std::string_view text, const std::string& source) {
  const std::size_t limit = row.size - 1;
  if (text.size() > limit) {
    reader.refuse(std::string(row.key) + " from " + source + " is longer than " + std::to_string(limit) +
                  " characters");
    return false;
  }
  char* out = row.text(Config);
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return true;
}

// Where nothing else gives a password: the .netrc entry of the host (NETRC
// or ~/.netrc). Its login is taken too where no User was given.
void takeFromNetrc(Reader& reader) {
  std::string path;
  if (std::optional<std::string> named = plat::environmentValue(NetrcVariable)) {
    path = std::move(*named);
  } else if (std::optional<std::string> home = plat::environmentValue("HOME"); home && !home->empty()) {
    path = *home + "/" + NetrcName;
  }
  if (path.empty()) return;
  std::string text;
  if (plat::readWholeFile(path, text) != 0 || text.empty()) return;  // none is no error: most have none
  const SettingRow& userRow = *settingByKey("User");
  const bool userGiven = reader.valueOf(userRow).has_value();
  const std::optional<NetrcLogin> found = netrcLogin(text, Config.host, userGiven ? Config.user : "");
  if (!found) return;
  const std::string source = path;
  if (!userGiven && found->login && !setText(reader, userRow, *found->login, source)) return;
  if (!found->password) return;
  if (!setText(reader, *settingByKey("Password"), *found->password, source)) return;
  warnWhenOthersCanRead(path, "the .netrc file");
}

// PasswordFile, then TORVANE_PASSWORD, then the INI's Password, then .netrc.
void choosePassword(Reader& reader, const char* iniPath) {
  const SettingRow& row = *settingByKey("Password");
  const std::size_t limit = row.size - 1;
  std::string password;
  std::string source;
  if (Config.passwordFileSet && Config.passwordFile[0] == '\0') {
    const SettingRow& fileRow = *settingByKey("PasswordFile");
    reader.refuse("PasswordFile is empty (" + reader.quoted(fileRow, reader.valueOf(fileRow).value_or(Value{})) +
                  "): name the file whose first line is the password, or leave PasswordFile out");
    return;
  }
  if (Config.passwordFile[0] != '\0') {
    if (const int error = plat::readFirstLine(Config.passwordFile, limit, password)) {
      reader.refuse("cannot read PasswordFile " + std::string(Config.passwordFile) + ": " +
                    plat::errorText(error));
      return;
    }
    source = "PasswordFile";
    warnWhenOthersCanRead(Config.passwordFile, "PasswordFile");
  } else if (std::optional<std::string> fromEnvironment = plat::environmentValue(PasswordVariable)) {
    password = std::move(*fromEnvironment);
    source = PasswordVariable;
  } else {
    const std::optional<std::string> inIni = plat::getProfileText(Section, "Password", iniPath);
    if (inIni && *inIni != DefaultPassword) warnWhenOthersCanRead(iniPath, "the INI file");
    if (inIni && holdsLineBreak(*inIni)) reader.refuse(lineBreakRefusal("Password", "in " + shownIniPath(iniPath)));
    if (!inIni) takeFromNetrc(reader);
    return;  // read with the other texts
  }
  if (password.size() > limit) {
    reader.refuse("Password from " + source + " is longer than " + std::to_string(limit) + " characters");
    return;
  }
  if (holdsLineBreak(password)) {
    reader.refuse(lineBreakRefusal("Password", "from " + source));
    return;
  }
  std::memcpy(Config.password, password.data(), password.size());
  Config.password[password.size()] = '\0';
}

// A key that is not read changes nothing while its writer thinks it did
// (Outptu=jsonl, Passive=yes, a key above [General]): one line for each.
// Unknown keys of other sections are left alone: they may be another
// program's.
void warnAboutUnreadKeys(const std::vector<plat::ProfileEntry>& entries, const char* iniPath) {
  int general = 0;  // only the first [General] is read
  for (const plat::ProfileEntry& e : entries) {
    if (e.sectionNumber > 0 && equalsNoCase(e.section, Section)) {
      general = e.sectionNumber;
      break;
    }
  }
  auto inGeneral = [&](const SettingRow* row) {
    for (const plat::ProfileEntry& e : entries) {
      if (e.sectionNumber == general && general > 0 && settingByKey(e.key) == row) return &e;
    }
    return static_cast<const plat::ProfileEntry*>(nullptr);
  };
  const std::string file = shownIniPath(iniPath);
  for (const plat::ProfileEntry& e : entries) {
    const std::string at = e.key + " in line " + std::to_string(e.line) + " of " + file;
    const SettingRow* row = settingByKey(e.key);
    if (e.sectionNumber == 0) {
      warn(at + " stands before any section: not read (keys go under [General])");
    } else if (e.sectionNumber != general) {
      if (equalsNoCase(e.section, Section)) {
        warn(at + " is in a second [General] section: not read (only the first is)");
      } else if (row != nullptr && inGeneral(row) == nullptr) {
        warn(at + " is in section [" + e.section + "]: not read (keys go under [General])");
      }
    } else if (row == nullptr) {
      warn("unknown key " + at + ": not read");
    } else if (const plat::ProfileEntry* first = inGeneral(row); first != &e && row->kind != SettingKind::List) {
      // A list's key stands once for each of its values.
      warn(at + " is given again: not read (line " + std::to_string(first->line) + " is)");
    }
  }
}

void reportMissingDir(const char* iniPath) {
  char message[MessageSize];
  std::snprintf(message, sizeof message, DirMissingFormat, shownIniPath(iniPath).c_str());
  plat::messageBox(message, "Configuration error");
}

}  // namespace

std::string settingAsGiven(const Settings& settings, std::string_view key, std::string_view value) {
  const std::span<const SettingRow> rows = settingRows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].key != key) continue;
    const bool asOption = (settings.givenAsOption >> i & 1) != 0 || !settings.iniFileRead;
    if (asOption && !rows[i].option.empty()) return "--" + std::string(rows[i].option) + " " + std::string(value);
    break;
  }
  return std::string(key) + "=" + std::string(value);
}

bool readSettings(const char* iniPath, std::span<const GivenSetting> given, IniNaming naming) {
  Config = Settings{};
  // A file named and not there is most often a typo: running on defaults
  // would inventory another server. One that cannot be read would do the same.
  std::vector<plat::ProfileEntry> entries;
  const int iniError = plat::readProfileEntries(iniPath, entries);
  if (iniError != 0 && !(iniError == ENOENT && naming == IniNaming::Default)) {
    plat::messageBox("cannot read the INI file " + shownIniPath(iniPath) + ": " + plat::errorText(iniError),
                     "Configuration error");
    return false;
  }
  Reader reader(iniPath, given);
  for (const SettingRow& row : settingRows()) reader.read(row);

  Config.iniFileRead = iniError == 0;
  warnAboutUnreadKeys(entries, iniPath);
  const std::span<const SettingRow> rows = settingRows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::optional<Value> value = reader.valueOf(rows[i]);
    if (value && value->fromCommandLine) Config.givenAsOption |= std::uint64_t{1} << i;
  }

  // Implicit TLS has a port of its own; a Port given wins.
  if (Config.tls == TlsMode::Implicit && !reader.valueOf(*settingByKey("Port"))) {
    Config.port = ImplicitTlsPort;
  }

  // Widened first so that a large TraceLen cannot overflow.
  Config.traceLimit = static_cast<long>(Config.traceLen) * 1000L;

  if (Config.dir[0] == '\0' && reader.problem().empty()) {
    reportMissingDir(iniPath);
    return false;
  }
  checkHost(reader);
  checkCommandTexts(reader);
  checkPath(reader);
  checkName(reader);
  checkFingerprint(reader);
  if (reader.problem().empty()) choosePassword(reader, iniPath);
  if (!reader.problem().empty()) {
    plat::messageBox(reader.problem(), "Configuration error");
    return false;
  }
  // Joined as they stand: a Dir ending in '/' gives two in a row.
  std::snprintf(Config.tracePath, sizeof Config.tracePath, "%s/%s", Config.dir, Config.debug);
  return true;
}
