// The settings handed down as plain values: the layers below app/ never read
// Config, they are given what they need from it here.
#pragma once

#include "app/settings.h"
#include "ftp/session_options.h"
#include "output/trace_log.h"

TraceSettings traceSettingsFrom(const Settings& settings);
// Views into `settings`, which must outlive the session's init.
SessionOptions sessionOptionsFrom(const Settings& settings);
