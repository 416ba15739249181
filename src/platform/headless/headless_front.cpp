// Headless front: the platform interface over a script instead of a window system.
// Supports: window and menu creation (with forced failures), bursts of events with
// pointer positions, menu commands, resizes, open/save dialogs and message boxes
// answered from queues and recorded (with the canvas as it stood), a canvas surface
// drawn by the shared rasteriser (or no canvas at all, for the batch tool), menu
// entries with their keys and enabled state, Ctrl/Alt keys, keys by code and file
// drops, the title, the pointer's shape and the preview window.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "platform/canvas_surface.h"
#include "platform/checkerboard.h"
#include "platform/headless/headless.h"
#include "platform/platform.h"

namespace {

// One queued script step, whose kind says which fields count. Event uses code, x and y, plus
// command when code is MenuEvent. Key uses modifier and letter, PageKey uses code, Drop uses path,
// and Resize uses width and height.
struct ScriptItem {
    enum Kind { Event, BurstEnd, Resize, Key, PageKey, Drop } kind = Event;
    int32_t code = NoEvent;
    KeyModifier modifier = KeyModifier::Ctrl;
    char letter = 0;
    std::string path;
    int32_t x = -1, y = -1;
    int32_t command = 0;
    int32_t width = 0, height = 0;
};

// The whole state of the one scripted window. The script and answer queues feed the platform calls
// below, and the records (shown, taken, windowPasses, released, menu, title, preview) are what the
// control panel reads back.
struct HeadlessWindow {
    HeadlessConfig config;
    std::deque<ScriptItem> script;
    std::deque<std::string> openAnswers, saveAnswers;
    std::deque<bool> yesNoAnswers;
    std::vector<ShownDialog> shown;
    std::vector<int32_t> taken;
    int32_t pointerX = -1, pointerY = -1;
    // Set by a MenuEvent item or by a key resolved to a menu entry, and kept until the next one.
    int32_t lastMenuCommand = 0;
    int32_t lastKey = 0;
    // Key codes the program asked for with TakeKey; a key press whose code is not listed here is
    // passed over.
    std::vector<int32_t> takenKeys;
    std::string lastDroppedFile;
    std::vector<HeadlessMenuEntry> menu;
    char closeShortcut = 0;
    std::string title;
    PointerShape pointerShape = PointerShape::Arrow;
    int32_t windowPasses = 0;
    bool released = false;
    Image canvas;
    int32_t closesAtEnd = 0;  // CloseEvents given for a script that had run out, in a row
    struct {
        bool shown = false;
        std::string title;
        int32_t width = 0, height = 0;
        Image picture, screen;
        int32_t updates = 0;
    } preview;
};

HeadlessWindow window;

int32_t ClientHeight() { return window.config.innerHeight - window.config.menuBarHeight; }

// Sizes the canvas to the client area, keeping the pixels that still fit and
// painting the new area in the system window colour.
void ResizeCanvas() {
    // With no canvas the image stays empty, which is how window drawing is kept from starting.
    if (!window.config.canvas) {
        window.canvas = Image{};
        return;
    }
    window.canvas = ResizeCanvasSurface(window.canvas, window.config.innerWidth, ClientHeight(),
                                        HeadlessSystemWindowColour);
}

// Answers come out in the order queued. An empty queue gives "", which the dialogs return as a
// cancel.
std::string TakeAnswer(std::deque<std::string>& answers) {
    if (answers.empty()) return "";
    std::string answer = answers.front();
    answers.pop_front();
    return answer;
}

// ASCII only, so a letter matches its shortcut whatever case either was given in.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool KeyTaken(int32_t key) {
    return std::find(window.takenKeys.begin(), window.takenKeys.end(), key) != window.takenKeys.end();
}

int32_t DeliverKey(int32_t key) {
    if (!KeyTaken(key)) return NoEvent;
    window.lastKey = key;
    return KeyEvent;
}

// What the window's keys make of a key press: a menu command, CloseEvent, KeyEvent or NoEvent.
int32_t ResolveKey(const ScriptItem& key) {
    const char letter = Lower(key.letter);
    // The order matters here. A Ctrl key the program took wins over the close shortcut, and that
    // wins over menu shortcuts; Alt keys only ever match mnemonics.
    if (key.modifier == KeyModifier::Ctrl && KeyTaken(CtrlKey(letter))) return DeliverKey(CtrlKey(letter));
    if (key.modifier == KeyModifier::Ctrl && window.closeShortcut != 0 && letter == Lower(window.closeShortcut))
        return CloseEvent;
    for (const HeadlessMenuEntry& entry : window.menu) {
        const char wanted = key.modifier == KeyModifier::Ctrl ? entry.shortcut : entry.mnemonic;
        if (wanted == 0 || Lower(wanted) != letter) continue;
        // The first entry with this key decides. When it is disabled the press means nothing, and
        // later entries with the same key are not tried.
        if (!entry.enabled) return NoEvent;
        window.lastMenuCommand = entry.command;
        return MenuEvent;
    }
    return NoEvent;
}

// Takes the next script item; at a burst end returns NoEvent when polling.
int32_t TakeEvent(bool polling) {
    for (;;) {
        // Polling an empty script returns NoEvent without counting; only a wait counts.
        if (window.script.empty()) {
            if (polling) return NoEvent;
            // The script is over and the program would wait for ever.
            if (++window.closesAtEnd > 1) {
                std::fputs("headless: the program stays open after the script's last CloseEvent\n", stderr);
                std::abort();
            }
            return CloseEvent;
        }
        // Any item taken resets the count, so items the program queues itself (QueueKey,
        // QueueFileDrop) let a later wait close again.
        window.closesAtEnd = 0;
        ScriptItem item = window.script.front();
        window.script.pop_front();
        switch (item.kind) {
            // A burst end ends a poll, while a wait just steps past it and so starts the next
            // burst.
            case ScriptItem::BurstEnd:
                if (polling) return NoEvent;
                continue;
            // The pointer stays where it was, and the canvas keeps what still fits.
            case ScriptItem::Resize:
                window.config.innerWidth = item.width;
                window.config.innerHeight = item.height;
                ResizeCanvas();
                return RepaintEvent;
            // A key that resolves to nothing is swallowed, and the next item is taken at once.
            case ScriptItem::Key:
                if (const int32_t code = ResolveKey(item); code != NoEvent) return code;
                continue;
            case ScriptItem::PageKey:
                if (const int32_t code = DeliverKey(item.code); code != NoEvent) return code;
                continue;
            case ScriptItem::Drop:
                window.lastDroppedFile = item.path;
                return FileDropEvent;
            // Every event moves the pointer to its own position. A menu queued by
            // HeadlessQueueMenu carries (-1, -1), so it leaves the pointer outside.
            case ScriptItem::Event:
                window.pointerX = item.x;
                window.pointerY = item.y;
                if (item.code == MenuEvent) window.lastMenuCommand = item.command;
                return item.code;
        }
    }
}

// WaitForEvent and PollEvent both pass through here, so the record includes every NoEvent a poll
// returned.
int32_t Record(int32_t code) {
    window.taken.push_back(code);
    return code;
}

// Canvas coordinates: with an 800-wide client, x = 800 is already outside.
bool PointerInside() {
    return window.pointerX >= 0 && window.pointerY >= 0 && window.pointerX < window.config.innerWidth &&
           window.pointerY < ClientHeight();
}

}  // namespace

// ---- control panel -------------------------------------------------------

void HeadlessReset(const HeadlessConfig& config) {
    // Assigning a fresh window drops every queue, record, menu entry and the preview. The canvas
    // is then rebuilt from an empty one.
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

void HeadlessQueuePageKey(int32_t key) { window.script.push_back(ScriptItem{.kind = ScriptItem::PageKey, .code = key, .path = {}}); }

void HeadlessQueueKey(KeyModifier modifier, char letter) {
    window.script.push_back(ScriptItem{.kind = ScriptItem::Key, .modifier = modifier, .letter = letter, .path = {}});
}

void HeadlessQueueDrop(const std::string& path) {
    window.script.push_back(ScriptItem{.kind = ScriptItem::Drop, .path = path});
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
const std::vector<HeadlessMenuEntry>& HeadlessMenuEntries() { return window.menu; }
const std::string& HeadlessWindowTitle() { return window.title; }
PointerShape HeadlessPointerShape() { return window.pointerShape; }
const Image& HeadlessCanvas() { return window.canvas; }
bool HeadlessPreviewShown() { return window.preview.shown; }
const std::string& HeadlessPreviewTitle() { return window.preview.title; }
int32_t HeadlessPreviewWidth() { return window.preview.width; }
int32_t HeadlessPreviewHeight() { return window.preview.height; }
const Image& HeadlessPreviewPicture() { return window.preview.picture; }
const Image& HeadlessPreviewScreen() { return window.preview.screen; }
int32_t HeadlessPreviewUpdates() { return window.preview.updates; }

// Reads through a drawing pass and gives 0 when none can start, as with no canvas. It does not
// count in windowPasses.
uint32_t HeadlessCanvasPixel(int32_t x, int32_t y) {
    DrawPass pass;
    if (!StartImageDrawing(pass, window.canvas)) return 0;
    const uint32_t colour = ReadPixel(pass, x, y);
    StopDrawing(pass);
    return colour;
}

// ---- platform interface --------------------------------------------------

bool InitPlatform() { return true; }

// Only marks the release; the records and the canvas stay readable.
void ReleasePlatform() {
    window.released = true;
    window.preview.shown = false;  // it goes with the main window
}

// The requested size is ignored, because the size always comes from the config.
bool OpenMainWindow(const std::string& title, int32_t, int32_t) {
    if (!window.config.windowOpens) return false;
    window.title = title;
    return true;
}

bool CreateMainMenu() { return window.config.menuOpens; }

namespace {
// Finds the first entry with this command. SetMenuKeys and EnableMenuEntry do nothing for a
// command that was never appended.
HeadlessMenuEntry* FindEntry(int32_t command) {
    for (HeadlessMenuEntry& entry : window.menu)
        if (entry.command == command) return &entry;
    return nullptr;
}
}  // namespace

// Entries keep the order appended, which is also the order ResolveKey searches them in.
void AppendMenuEntry(int32_t command, const std::string& text) {
    HeadlessMenuEntry entry;
    entry.command = command;
    entry.text = text;
    window.menu.push_back(entry);
}

void SetMenuKeys(int32_t command, char mnemonic, char shortcut) {
    if (HeadlessMenuEntry* entry = FindEntry(command)) {
        entry->mnemonic = mnemonic;
        entry->shortcut = shortcut;
    }
}

void EnableMenuEntry(int32_t command, bool enabled) {
    if (HeadlessMenuEntry* entry = FindEntry(command)) entry->enabled = enabled;
}

// 0 means no close shortcut, and ResolveKey compares it case-blind with Ctrl letters.
void SetCloseShortcut(char shortcut) { window.closeShortcut = shortcut; }

void SetWindowTitle(const std::string& title) { window.title = title; }

int32_t WaitForEvent() { return Record(TakeEvent(false)); }

int32_t PollEvent() { return Record(TakeEvent(true)); }

int32_t LastMenuCommand() { return window.lastMenuCommand; }

std::string LastDroppedFile() { return window.lastDroppedFile; }

// The scripted window stands at once: the drop comes before everything scripted.
void QueueFileDrop(const std::string& path) {
    // Each call goes to the front, so several drops arrive last-queued first.
    window.script.push_front(ScriptItem{.kind = ScriptItem::Drop, .path = path});
}

// A key taken twice is listed once, and nothing removes a key.
void TakeKey(int32_t key) {
    if (!KeyTaken(key)) window.takenKeys.push_back(key);
}

int32_t LastKey() { return window.lastKey; }

// Goes before everything scripted, as a PageKey, so it arrives only if the program took that key.
// Several calls arrive in reverse order.
void QueueKey(int32_t key) { window.script.push_front(ScriptItem{.kind = ScriptItem::PageKey, .code = key, .path = {}}); }

int32_t InnerWidth() { return window.config.innerWidth; }

// The full inner height, menu bar included; the canvas gets ClientHeight.
int32_t InnerHeight() { return window.config.innerHeight; }

// Outside the client area both coordinates read -1.
int32_t PointerX() { return PointerInside() ? window.pointerX : -1; }

int32_t PointerY() { return PointerInside() ? window.pointerY : -1; }

void SetPointerShape(PointerShape shape) { window.pointerShape = shape; }

namespace {
// Records a dialog with the canvas as it stood when the dialog came up.
const ShownDialog& Show(ShownDialog shown) {
    // The canvas is copied so that later drawing does not change the record. The reference points
    // into window.shown and holds only until the next dialog, so callers read answer at once.
    shown.canvas = CopyImage(window.canvas);
    window.shown.push_back(std::move(shown));
    return window.shown.back();
}
}  // namespace

std::string ShowOpenDialog(const std::string& title, const std::string& defaultName, const std::string& filterList,
                           int32_t preselected) {
    // The default name goes into text, and the answer is taken from the queue before the record is
    // made.
    return Show(ShownDialog{"open", title, defaultName, filterList, {}, preselected, TakeAnswer(window.openAnswers), {}})
        .answer;
}

std::string ShowSaveDialog(const std::string& title, const std::string& defaultName, const std::string& filterList,
                           int32_t preselected) {
    return Show(ShownDialog{"save", title, defaultName, filterList, {}, preselected, TakeAnswer(window.saveAnswers), {}})
        .answer;
}

void ShowMessage(const std::string& caption, const std::string& text) {
    Show(ShownDialog{"message", caption, text, "", {"OK"}, 0, "OK", {}});
}

bool AskYesNo(const std::string& caption, const std::string& text) {
    // The answer is No when nothing is queued.
    bool yes = false;
    if (!window.yesNoAnswers.empty()) {
        yes = window.yesNoAnswers.front();
        window.yesNoAnswers.pop_front();
    }
    Show(ShownDialog{"yesno", caption, text, "", {"Yes", "No"}, 0, yes ? "Yes" : "No", {}});
    return yes;
}

void ShowPreviewWindow(const std::string& title, int32_t width, int32_t height) {
    auto& preview = window.preview;
    // The screen is rebuilt only when the window was hidden or its size changes. A first show
    // before any picture gives the bare checkerboard.
    if (!preview.shown || preview.width != width || preview.height != height)
        preview.screen = LayOnCheckerboard(preview.picture, width, height);
    preview.shown = true;
    preview.title = title;
    preview.width = width;
    preview.height = height;
}

void HidePreviewWindow() { window.preview.shown = false; }

bool PreviewWindowShown() { return window.preview.shown; }

void ShowPreviewPicture(const Image& picture) {
    auto& preview = window.preview;
    preview.picture = CopyImage(picture);
    // Laid out at the size last shown, even while the window is hidden; each call counts as one
    // update.
    preview.screen = LayOnCheckerboard(preview.picture, preview.width, preview.height);
    ++preview.updates;
}

// Only a pass that actually started is counted.
bool StartWindowDrawing(DrawPass& pass) {
    if (!StartImageDrawing(pass, window.canvas)) return false;
    ++window.windowPasses;
    return true;
}
