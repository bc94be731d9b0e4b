// The TLS settings against a scripted server: no USER or PASS before the
// handshake, a refused AUTH TLS or a failed handshake ends the run with its
// message, a server asking for TLS (or offering it in FEAT) while it is off
// gets the user a note, and
// the settings themselves are checked before anything is sent.
#include <gtest/gtest.h>

#include <string>

#include "scripted/dialogue_support.h"
#include "tests/support/test_certificates.h"

namespace {

using fixture::exactly;
using fixture::RunResult;
using fixture::ScriptedServer;
using fixture::TorvaneRun;

struct TlsFault {
  const char* name;
  const char* afterAuth;  // the reply to AUTH TLS, and what follows it
  const char* message;    // the start of the line that says why
};

const TlsFault TlsFaults[] = {
    {"authRefused", "500 AUTH not understood\r\n", "Error: The server refuses TLS (AUTH TLS): 500 AUTH not understood\n"},
    {"authNotAvailable", "534 Local policy on server does not allow TLS\r\n",
     "Error: The server refuses TLS (AUTH TLS): 534 Local policy"},
    {"handshakeRefused", "234 go ahead\r\nthis is no TLS record at all\r\n", "Error: TLS handshake with 127.0.0.1 failed: "},
};

class TlsFaults_ : public ::testing::TestWithParam<TlsFault> {};

TEST_P(TlsFaults_, EndTheRunBeforeAnyLogin) {
  const TlsFault& f = GetParam();
  ScriptedServer s;
  s.greet("220 scripted ready\r\n").on(exactly("AUTH TLS"), f.afterAuth).pause(std::chrono::milliseconds(300)).close();
  s.start();
  const RunResult r = TorvaneRun::against(s).set("TLS", "explicit").run();
  EXPECT_EQ(r.exitCode, 1) << r;
  EXPECT_NE(r.err.find(f.message), std::string::npos) << r;
  EXPECT_EQ(s.received().find("USER"), std::string::npos) << s.received();
  EXPECT_EQ(s.received().find("PASS"), std::string::npos) << s.received();
  EXPECT_FALSE(r.reportExists && r.report.find("Directory at") != std::string::npos) << r;
}

INSTANTIATE_TEST_SUITE_P(All, TlsFaults_, ::testing::ValuesIn(TlsFaults),
                         [](const ::testing::TestParamInfo<TlsFault>& param) { return param.param.name; });

TEST(TlsHint, ARefusalThatSpeaksOfEncryptionGetsOneNote) {
  ScriptedServer s;
  s.greet("220 scripted ready\r\n")
      .on(exactly("USER anonymous"), "530 Non-anonymous sessions must use encryption.\r\n");
  s.start();
  const RunResult r = TorvaneRun::against(s).run();
  EXPECT_EQ(r.exitCode, 1) << r;
  EXPECT_NE(r.err.find("Note: the server asks for TLS; TLS=explicit would protect the password\n"), std::string::npos)
      << r;
  EXPECT_NE(r.err.find("Error: Not logged in"), std::string::npos) << r;
}

TEST(TlsHint, APlainRefusalGetsNone) {
  ScriptedServer s;
  s.greet("220 scripted ready\r\n").on(exactly("USER anonymous"), "530 Login incorrect.\r\n");
  s.start();
  const RunResult r = TorvaneRun::against(s).run();
  EXPECT_EQ(r.exitCode, 1) << r;
  EXPECT_EQ(r.err.find("Note:"), std::string::npos) << r;
}

// A server that offers AUTH TLS in its FEAT reply gets the same note once
// the login is through; one that does not, none.
struct FeatHint {
  const char* name;
  const char* features;
  bool noted;
};

const FeatHint FeatHints[] = {
    {"authTlsListed", "211-Features:\r\n AUTH TLS\r\n PBSZ\r\n PROT\r\n211 End\r\n", true},
    {"authTlsAmongOthers", "211-Features:\r\n EPSV\r\n auth tls\r\n211 End\r\n", true},
    {"noAuth", "211-Features:\r\n EPSV\r\n UTF8\r\n211 End\r\n", false},
};

class FeatHints_ : public ::testing::TestWithParam<FeatHint> {};

TEST_P(FeatHints_, NoteTheOfferOnceWithTlsOff) {
  const FeatHint& h = GetParam();
  ScriptedServer s;
  dialogue::loginOnly(s).on(exactly("FEAT"), h.features).pause(std::chrono::milliseconds(300)).close();
  s.start();
  const RunResult r = TorvaneRun::against(s).run();
  const std::string note = "Note: the server asks for TLS; TLS=explicit would protect the password\n";
  const std::size_t at = r.err.find(note);
  EXPECT_EQ(at != std::string::npos, h.noted) << r;
  if (at != std::string::npos) {
    EXPECT_EQ(r.err.find(note, at + 1), std::string::npos) << r;
  }
}

INSTANTIATE_TEST_SUITE_P(All, FeatHints_, ::testing::ValuesIn(FeatHints),
                         [](const ::testing::TestParamInfo<FeatHint>& param) { return param.param.name; });

TEST(TlsSettings, TlsVerifyOffIsWarnedOnEveryRun) {
  ScriptedServer s;
  s.greet("220 scripted ready\r\n").on(exactly("AUTH TLS"), "500 no\r\n");
  s.start();
  const RunResult r = TorvaneRun::against(s).set("TLS", "explicit").set("TLSVerify", "0").run();
  EXPECT_EQ(r.exitCode, 1) << r;
  EXPECT_EQ(r.err.rfind("Warning: TLSVerify=0: the server's certificate is not checked", 0), 0u) << r;
}

struct BadSetting {
  const char* key;
  const char* value;
  const char* message;
};

TEST(TlsSettings, ValuesThatCannotBeUsedAreConfigurationErrors) {
  const BadSetting cases[] = {
      {"TLS", "sometimes", "Configuration error: TLS must be off, explicit or implicit (TLS=sometimes in "},
      {"TLSVerify", "no", "Configuration error: TLSVerify must be 0 or 1 (TLSVerify=no in "},
      {"TLSCAFile", "/nonexistent/ca.pem", "Configuration error: "},
      {"TLSFingerprint", "AB:CD", "Configuration error: "},
  };
  for (const BadSetting& c : cases) {
    SCOPED_TRACE(c.key);
    TorvaneRun run;
    run.set("TLS", "explicit").set(c.key, c.value);
    const RunResult r = run.run();
    EXPECT_EQ(r.exitCode, 2) << r;
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r;
  }
}

}  // namespace
