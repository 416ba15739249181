/*
 * Validates and escapes file names as UTF-8. Utf8Length decides how many bytes at a position form
 * one well-formed character. IsUtf8 and EscapeControls both walk the string by that length, so a
 * bad byte is handled on its own and the walk resumes at the next byte. CodePoint decodes only
 * sequences that Utf8Length has already accepted, and Base64 stands apart from the rest.
 */
#include "batch/name_text.h"

#include <cstdint>
#include <algorithm>
#include <cstdio>

namespace {

// The length of the well-formed UTF-8 sequence at text[i], or 0 when there is none.
size_t Utf8Length(const std::string& text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t lead = byte(i);
    // A byte below 0x80 is plain ASCII and always a one-byte character.
    if (lead < 0x80) return 1;
    size_t length = 0;
    uint8_t low = 0x80, high = 0xBF;  // the allowed range of the second byte
    // Leads 0xC0 and 0xC1 fall to the final else because they could only start overlong two-byte
    // forms, as do lone continuation bytes 0x80..0xBF and leads from 0xF5 up.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
    } else {
        return 0;
    }
    // Checked before any following byte is read, so a sequence cut off by the end of the string
    // yields 0 instead of reading past it.
    if (i + length > text.size()) return 0;
    // Only the second byte has a narrowed range; E0 80 80, for example, fails here because 0x80 is
    // below 0xA0.
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (size_t k = 2; k < length; ++k)
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    return length;
}

// The code point of the well-formed sequence of this length at text[i].
uint32_t CodePoint(const std::string& text, size_t i, size_t length) {
    // Indexed by sequence length, the mask keeps the payload bits of the lead byte; for C3 A9,
    // 0xC3 & 0x1F gives 3, then 3 << 6 | 0x29 gives 0xE9.
    static constexpr uint8_t LeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    uint32_t code = static_cast<uint8_t>(text[i]) & LeadBits[length];
    for (size_t k = 1; k < length; ++k) code = code << 6 | (static_cast<uint8_t>(text[i + k]) & 0x3F);
    return code;
}

// Marks that reorder the text around them: a name holding one can show "gpj.exe" as
// "exe.jpg" in a terminal or on a page.
bool IsBidiControl(uint32_t code) {
    return (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069) || code == 0x200E ||
           code == 0x200F || code == 0x061C;
}

void AppendHexByte(std::string& out, const char* prefix, uint8_t value) {
    char escaped[8];
    // The longest prefix is four characters, plus two hex digits and the terminator, which fits in
    // eight bytes.
    std::snprintf(escaped, sizeof escaped, "%s%02x", prefix, value);
    out += escaped;
}

}  // namespace

bool IsUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const size_t length = Utf8Length(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string EscapeControls(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t length = Utf8Length(text, i);
        const auto lead = static_cast<uint8_t>(text[i]);
        // A byte that starts no well-formed sequence is escaped alone and the walk advances one
        // byte, so a bad byte never swallows the valid text after it.
        if (length == 0) {
            AppendHexByte(out, "\\x", lead);
            ++i;
            continue;
        }
        if (lead == '\n') {
            out += "\\n";
        } else if (lead == '\r') {
            out += "\\r";
        } else if (lead == '\t') {
            out += "\\t";
        } else if (lead < 0x20 || lead == 0x7F) {
            AppendHexByte(out, "\\x", lead);
        } else if (lead == 0xC2 && static_cast<uint8_t>(text[i + 1]) < 0xA0) {
            AppendHexByte(out, "\\u00", static_cast<uint8_t>(text[i + 1]));
        } else if (length > 1 && IsBidiControl(CodePoint(text, i, length))) {
            char escaped[16];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(CodePoint(text, i, length)));
            out += escaped;
        } else {
            out.append(text, i, length);
        }
        i += length;
    }
    return out;
}

std::string Base64(const std::string& bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Every group of up to three input bytes yields exactly four output characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t group = 0;
        for (size_t k = 0; k < 3; ++k)
            group = group << 8 | (k < n ? static_cast<uint8_t>(bytes[i + k]) : 0u);
        // Positions past n are padding: for "Ma" (n = 2) the group 0x4D6100 gives indices 19, 22
        // and 4, then '=', so the output is "TWE=".
        for (size_t k = 0; k < 4; ++k) out += k <= n ? digits[group >> (18 - 6 * k) & 63] : '=';
    }
    return out;
}
