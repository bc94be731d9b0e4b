/*
 * Fills a temporary folder with four key and certificate pairs by running openssl through the
 * shell, then answers with paths into that folder. The constructor makes them in a fixed order:
 * the authority precedes the two certificates signed with its key, and the combined files come
 * last because they are read back from the others. The path methods append an ending to what
 * base() returns, so making and looking up agree on names.
 */
#include "tests/support/test_certificates.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "tests/support/torvane_run.h"

namespace fixture {

namespace {

namespace fs = std::filesystem;

constexpr const char* KeyKind = "rsa:2048";  // what every test server accepts
constexpr const char* LoopbackNames = "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1";
constexpr const char* OtherName = "subjectAltName=DNS:other.invalid";

// A stream from popen() has to go back through pclose(), which also waits for the child process.
struct PipeClose {
  void operator()(std::FILE* pipe) const { ::pclose(pipe); }
};

// Keeps the shell from splitting or expanding a path. The text itself must hold no single quote,
// since none is escaped.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

// The command's output is discarded, so the exception can name just the command; a nonzero status
// also covers a shell that could not find openssl.
void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
    throw std::runtime_error("openssl failed: " + command);
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

TestCertificates::TestCertificates() {
  // mkdtemp() writes the final name over the six X in place, so it needs a string it may modify.
  std::string pattern = (fs::temp_directory_path() / "torvane-certs-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp for certificates");
  folder_ = pattern;
  // The servers that run unprivileged read the key too; these keys guard nothing.
  ::chmod(folder_.c_str(), 0755);
  const std::string ca = base(Cert::Authority);
  run("openssl req -x509 -newkey " + std::string(KeyKind) + " -nodes -days 2 -subj /CN=torvane-test-ca" +
      " -addext basicConstraints=critical,CA:TRUE -keyout " + quoted(ca + ".key") + " -out " + quoted(ca + ".pem"));
  const std::string self = base(Cert::SelfSigned);
  run("openssl req -x509 -newkey " + std::string(KeyKind) + " -nodes -days 2 -subj /CN=localhost -addext " +
      quoted(LoopbackNames) + " -keyout " + quoted(self + ".key") + " -out " + quoted(self + ".pem"));
  const struct {
    Cert which;
    const char* names;
  } signedOnes[] = {{Cert::Leaf, LoopbackNames}, {Cert::WrongHost, OtherName}};
  for (const auto& one : signedOnes) {
    const std::string leaf = base(one.which);
    // x509 -req does not copy extensions from a request by default, so the names reach the
    // certificate through this file.
    writeText(leaf + ".ext", std::string(one.names) + "\n");
    run("openssl req -new -newkey " + std::string(KeyKind) + " -nodes -subj /CN=torvane-test -keyout " +
        quoted(leaf + ".key") + " -out " + quoted(leaf + ".csr"));
    run("openssl x509 -req -days 2 -in " + quoted(leaf + ".csr") + " -CA " + quoted(ca + ".pem") + " -CAkey " +
        quoted(ca + ".key") + " -CAcreateserial -extfile " + quoted(leaf + ".ext") + " -out " +
        quoted(leaf + ".pem"));
  }
  // Reading both files back also proves that openssl left them. The modes are then set explicitly,
  // whatever the umask or openssl chose.
  for (Cert which : {Cert::Authority, Cert::Leaf, Cert::WrongHost, Cert::SelfSigned}) {
    std::string keyText, certText;
    if (!readWholeFile(key(which), keyText) || !readWholeFile(certificate(which), certText))
      throw std::runtime_error("openssl made no " + base(which));
    writeText(combined(which), keyText + certText);
    for (const std::string& path : {key(which), certificate(which), combined(which)}) ::chmod(path.c_str(), 0644);
  }
}

// Built on the first call and destroyed at normal program exit, which removes the folder. If the
// constructor throws, the next call tries again.
const TestCertificates& TestCertificates::shared() {
  static const TestCertificates made;
  return made;
}

TestCertificates::~TestCertificates() {
  if (std::getenv("TORVANE_KEEP_TEST_DIRS") != nullptr) return;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

std::string TestCertificates::base(Cert which) const {
  switch (which) {
    case Cert::Authority:
      return folder_ + "/ca";
    case Cert::Leaf:
      return folder_ + "/leaf";
    case Cert::WrongHost:
      return folder_ + "/wrong-host";
    case Cert::SelfSigned:
      return folder_ + "/self-signed";
  }
  return folder_ + "/?";
}

std::string TestCertificates::certificate(Cert which) const { return base(which) + ".pem"; }
std::string TestCertificates::key(Cert which) const { return base(which) + ".key"; }
std::string TestCertificates::combined(Cert which) const { return base(which) + ".both.pem"; }

std::string TestCertificates::fingerprint(Cert which) const {
  const std::string command = "openssl x509 -noout -fingerprint -sha256 -in " + quoted(certificate(which));
  const std::unique_ptr<std::FILE, PipeClose> pipe(::popen(command.c_str(), "r"));
  if (!pipe) throw std::runtime_error("popen openssl");
  std::string out;
  char buffer[256];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
  // "sha256 Fingerprint=AA:BB:...\n"
  const std::size_t equals = out.find('=');
  // The shell starts even when openssl cannot, so popen() succeeds and that failure shows up here
  // as output without an equals sign.
  if (equals == std::string::npos) throw std::runtime_error("openssl printed no fingerprint: " + out);
  std::string value = out.substr(equals + 1);
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
  return value;
}

}  // namespace fixture
