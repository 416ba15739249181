// Headless front: the platform interface over a script instead of a window system.
// Supports: window and menu creation (with forced failures), bursts of events with
// pointer positions, menu commands, resizes, open/save dialogs and message boxes
// answered from queues and recorded, and a canvas surface drawn by the shared
// rasteriser (or no canvas at all, for the batch tool).
#include <algorithm>
#include <cstring>
#include <deque>

#include "platform/canvas_surface.h"
#include "platform/headless/headless.h"
#include "platform/platform.h"

namespace {

struct ScriptItem {
    enum Kind { Event, BurstEnd, Resize } kind = Event;
    int32_t code = NoEvent;
    int32_t x = -1, y = -1;
    int32_t command = 0;
    int32_t width = 0, height = 0;
};

struct HeadlessWindow {
    HeadlessConfig config;
    std::deque<ScriptItem> script;
    std::deque<std::string> openAnswers, saveAnswers;
    std::deque<bool> yesNoAnswers;
    std::vector<ShownDialog> shown;
    std::vector<int32_t> taken;
    int32_t pointerX = -1, pointerY = -1;
    int32_t lastMenuCommand = 0;
    int32_t windowPasses = 0;
    bool released = false;
    Image canvas;
};

HeadlessWindow window;

int32_t ClientHeight() { return window.config.innerHeight - window.config.menuBarHeight; }

// Sizes the canvas to the client area, keeping the pixels that still fit and
// painting the new area in the system window colour.
void ResizeCanvas() {
    if (!window.config.canvas) {
        window.canvas = Image{};
        return;
    }
    window.canvas = ResizeCanvasSurface(window.canvas, window.config.innerWidth, ClientHeight(),
                                        HeadlessSystemWindowColour);
}

std::string TakeAnswer(std::deque<std::string>& answers) {
    if (answers.empty()) return "";
    std::string answer = answers.front();
    answers.pop_front();
    return answer;
}

// Takes the next script item; at a burst end returns NoEvent when polling.
int32_t TakeEvent(bool polling) {
    for (;;) {
        if (window.script.empty()) return polling ? NoEvent : CloseEvent;
        ScriptItem item = window.script.front();
        window.script.pop_front();
        switch (item.kind) {
            case ScriptItem::BurstEnd:
                if (polling) return NoEvent;
                continue;
            case ScriptItem::Resize:
                window.config.innerWidth = item.width;
                window.config.innerHeight = item.height;
                ResizeCanvas();
                return RepaintEvent;
            case ScriptItem::Event:
                window.pointerX = item.x;
                window.pointerY = item.y;
                if (item.code == MenuEvent) window.lastMenuCommand = item.command;
                return item.code;
        }
    }
}

int32_t Record(int32_t code) {
    window.taken.push_back(code);
    return code;
}

bool PointerInside() {
    return window.pointerX >= 0 && window.pointerY >= 0 && window.pointerX < window.config.innerWidth &&
           window.pointerY < ClientHeight();
}

}  // namespace

// ---- control panel -------------------------------------------------------

void HeadlessReset(const HeadlessConfig& config) {
    window = HeadlessWindow{};
    window.config = config;
    ResizeCanvas();
}

void HeadlessQueueEvent(int32_t code, int32_t x, int32_t y) {
    ScriptItem item;
    item.code = code;
    item.x = x;
    item.y = y;
    window.script.push_back(item);
}

void HeadlessQueueMenu(int32_t command) {
    ScriptItem item;
    item.code = MenuEvent;
    item.command = command;
    window.script.push_back(item);
}

void HeadlessQueueBurstEnd() {
    ScriptItem item;
    item.kind = ScriptItem::BurstEnd;
    window.script.push_back(item);
}

void HeadlessQueueResize(int32_t innerWidth, int32_t innerHeight) {
    ScriptItem item;
    item.kind = ScriptItem::Resize;
    item.width = innerWidth;
    item.height = innerHeight;
    window.script.push_back(item);
}

void HeadlessQueueOpenAnswer(const std::string& path) { window.openAnswers.push_back(path); }
void HeadlessQueueSaveAnswer(const std::string& path) { window.saveAnswers.push_back(path); }
void HeadlessQueueYesNo(bool yes) { window.yesNoAnswers.push_back(yes); }

void HeadlessSetPointer(int32_t x, int32_t y) {
    window.pointerX = x;
    window.pointerY = y;
}

const std::vector<ShownDialog>& HeadlessShownDialogs() { return window.shown; }
const std::vector<int32_t>& HeadlessTakenEvents() { return window.taken; }
int32_t HeadlessWindowPasses() { return window.windowPasses; }
bool HeadlessReleased() { return window.released; }
const Image& HeadlessCanvas() { return window.canvas; }

uint32_t HeadlessCanvasPixel(int32_t x, int32_t y) {
    DrawPass pass;
    if (!StartImageDrawing(pass, window.canvas)) return 0;
    const uint32_t colour = ReadPixel(pass, x, y);
    StopDrawing(pass);
    return colour;
}

// ---- platform interface --------------------------------------------------

bool InitPlatform() { return true; }

void ReleasePlatform() { window.released = true; }

bool OpenMainWindow(const std::string&, int32_t, int32_t) { return window.config.windowOpens; }

bool CreateMainMenu() { return window.config.menuOpens; }

void AppendMenuEntry(int32_t, const std::string&) {}

int32_t WaitForEvent() { return Record(TakeEvent(false)); }

int32_t PollEvent() { return Record(TakeEvent(true)); }

int32_t LastMenuCommand() { return window.lastMenuCommand; }

int32_t InnerWidth() { return window.config.innerWidth; }

int32_t InnerHeight() { return window.config.innerHeight; }

int32_t PointerX() { return PointerInside() ? window.pointerX : -1; }

int32_t PointerY() { return PointerInside() ? window.pointerY : -1; }

std::string ShowOpenDialog(const std::string& title, const std::string& defaultName, const std::string& filterList,
                           int32_t preselected) {
    ShownDialog shown{"open", title, defaultName, filterList, {}, preselected, TakeAnswer(window.openAnswers)};
    window.shown.push_back(shown);
    return shown.answer;
}

std::string ShowSaveDialog(const std::string& title, const std::string& defaultName, const std::string& filterList,
                           int32_t preselected) {
    ShownDialog shown{"save", title, defaultName, filterList, {}, preselected, TakeAnswer(window.saveAnswers)};
    window.shown.push_back(shown);
    return shown.answer;
}

void ShowMessage(const std::string& caption, const std::string& text) {
    window.shown.push_back(ShownDialog{"message", caption, text, "", {"OK"}, 0, "OK"});
}

bool AskYesNo(const std::string& caption, const std::string& text) {
    bool yes = false;
    if (!window.yesNoAnswers.empty()) {
        yes = window.yesNoAnswers.front();
        window.yesNoAnswers.pop_front();
    }
    window.shown.push_back(ShownDialog{"yesno", caption, text, "", {"Yes", "No"}, 0, yes ? "Yes" : "No"});
    return yes;
}

bool StartWindowDrawing(DrawPass& pass) {
    if (!StartImageDrawing(pass, window.canvas)) return false;
    ++window.windowPasses;
    return true;
}
