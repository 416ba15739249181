// --sizes: the two sides of the cut-outs, read in 64 bits so that no digit string wraps.
#include <charconv>

#include "export/export.h"

bool ParseCutoutSizes(const std::string& text, CutoutSizes& sizes, std::string& error) {
    int64_t values[2] = {0, 0};
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    bool ok = true;
    for (int i = 0; i < 2 && ok; ++i) {
        // A number too large for 64 bits sets an error code, so it fails like any other
        // out-of-range value.
        const auto [next, ec] = std::from_chars(at, end, values[i]);
        ok = ec == std::errc{} && next != at && values[i] >= MinCutoutSide && values[i] <= MaxCutoutSide;
        at = next;
        // Only the first number must be followed by a comma, which is consumed here; "350" alone
        // fails.
        if (ok && i == 0) ok = at != end && *at++ == ',';
    }
    // Trailing text after the second number, as in "350,190x", also fails.
    if (!ok || at != end) {
        error = "--sizes erwartet L,S mit Zahlen von " + std::to_string(MinCutoutSide) + " bis " +
                std::to_string(MaxCutoutSide) + ", nicht \u201E" + text + "\u201C";
        return false;
    }
    sizes = CutoutSizes{static_cast<int32_t>(values[0]), static_cast<int32_t>(values[1])};
    return true;
}
