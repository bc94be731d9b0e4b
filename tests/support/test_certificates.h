// Certificates made at test time with the openssl command, in a temporary
// folder of their own: a private authority, a leaf it signed for this
// machine's loopback names, one it signed for another host, and a
// self-signed one. The TLS tests and the FTPS servers use them.
#pragma once
#include <string>

namespace fixture {

// Which certificate (and its key) of the set.
enum class Cert {
  Authority,   // the private CA itself
  Leaf,        // signed by Authority for localhost, 127.0.0.1 and ::1
  WrongHost,   // signed by Authority for other.invalid only
  SelfSigned,  // its own issuer, for localhost, 127.0.0.1 and ::1
};

class TestCertificates {
 public:
  TestCertificates();  // throws when openssl fails
  // One set per test program: making them takes about a second.
  static const TestCertificates& shared();
  ~TestCertificates();
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  std::string certificate(Cert which) const;  // PEM file
  std::string key(Cert which) const;          // PEM file, unencrypted
  std::string combined(Cert which) const;     // key and certificate in one PEM file
  // As openssl x509 -fingerprint -sha256 prints it: "AA:BB:...".
  std::string fingerprint(Cert which) const;
  const std::string& folder() const { return folder_; }

 private:
  std::string base(Cert which) const;
  std::string folder_;
};

}  // namespace fixture
