// TLSFingerprint as people copy it: what `openssl x509 -noout -fingerprint
// -sha256` prints, whole ("sha256 Fingerprint=AB:CD:..."), the "SHA256:"
// forms (hex pairs, or the base64 that some tools print), or the hex pairs
// alone. All of them come down to the one form a pin is checked in.
#pragma once
#include <optional>
#include <string>
#include <string_view>

// The SHA-256 fingerprint as 32 upper-case hex pairs joined by colons;
// nullopt when the text is none of the forms above or not 32 bytes.
std::optional<std::string> pinnedFingerprint(std::string_view text);
