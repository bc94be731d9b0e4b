// Names are bytes, but JSON and the CSV readers people use want text. This
// decides which bytes pass as text (UTF-8 without NUL) and gives the two forms
// used for the rest: a readable stand-in and base64 of the exact bytes.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// The length of the valid UTF-8 character (no overlong form, no surrogate,
// nothing above U+10FFFF; NUL is one) that starts at `at`, or 0 when the
// byte there starts none.
std::size_t utf8Length(std::string_view bytes, std::size_t at);

// Valid UTF-8 without a NUL byte: such bytes are written as the text they are.
bool isPlainText(std::string_view bytes);

// `bytes` with every byte that is not part of a plain-text character
// replaced by U+FFFD: always plain text, for eyes only.
void appendReadable(std::string& out, std::string_view bytes);

// RFC 4648 base64 with padding, the form `base64 -d` and every language's
// standard library read back into the exact bytes.
void appendBase64(std::string& out, std::string_view bytes);
