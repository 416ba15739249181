// The window title names what the window is about: the photo on show, or the file just saved.
#include "canvas/canvas.h"
#include "platform/platform.h"

void ShowInTitle(const std::string& text) { SetWindowTitle("Kelvara \u2013 " + text); }
