// The one table of settings: INI key, long option, kind, default, limit and
// help. Reading the INI, the command line's long options and --help all go
// by it, so a new setting is one row here and one field in Settings.
#pragma once
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "app/settings.h"

enum class SettingKind {
  Text,     // copied whole into a char field; longer than its room is refused
  Number,   // a whole decimal number within [lowest, highest], else refused
  Outputs,  // a comma-separated list of OutputName words
  Choice,   // one of `choices`, any letter case, stored as its index
};

struct SettingRow {
  std::string_view key;     // in section [General]
  std::string_view option;  // the long option without "--"; empty: none (Password)
  std::string_view valueName;  // what --help calls the value
  SettingKind kind;
  std::string_view defaultText;  // as the INI would spell it; empty: none
  std::string_view limit;        // for --help and the README: "255 characters", "1 to 65535"
  std::string_view help;
  // Text: where it goes and how much room there is, NUL included.
  char* (*text)(Settings&) = nullptr;
  std::size_t size = 0;
  // Text: set when a value was given at all, even an empty one.
  bool Settings::*given = nullptr;
  // Number.
  int Settings::*number = nullptr;
  int lowest = 0;
  int highest = 0;
  std::string_view wanted;  // "a number from 1 to 65535"
  // Choice: the words, the default first, and where the index goes.
  std::span<const std::string_view> choices = {};
  void (*choose)(Settings&, int) = nullptr;
};

// In the order --help lists them and in which problems are looked for.
std::span<const SettingRow> settingRows();

// The row whose key (case-insensitive) or long option (exact) this is.
const SettingRow* settingByKey(std::string_view key);
const SettingRow* settingByOption(std::string_view option);

// The --help part that lists every setting, its option and default.
std::string settingsHelp();
