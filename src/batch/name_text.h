// File names as the batch tool shows them. Names are byte strings: not every one is
// UTF-8, and any may hold control characters, a newline or a terminal escape.
#pragma once

#include <string>

// True when the bytes are well-formed UTF-8 (RFC 3629: no overlong forms, no surrogates).
bool IsUtf8(const std::string& text);

// The text with every control character shown as an escape, so that it stays on one
// line and never drives the terminal: \n, \r, \t, \xHH for the other C0 controls and
// DEL, \u0080..\u009f for the C1 controls, \uHHHH for the marks that reorder text
// (U+061C, U+200E, U+200F, U+202A..U+202E, U+2066..U+2069), and \xHH for each byte
// that is not part of well-formed UTF-8. Everything else, backslashes included, is left
// as it is. The review page shows names through this too.
std::string EscapeControls(const std::string& text);

// Standard base64 (RFC 4648, with padding).
std::string Base64(const std::string& bytes);
