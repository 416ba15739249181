// Qt front: the platform interface over a Qt 6 Widgets window.
// Supports:
//  - one main window, restored 800 x 600 (menu bar plus canvas) at the top-left, opened maximised
//  - a menu bar of plain text entries, no drop-downs; Alt mnemonics and Ctrl shortcuts
//    that choose an entry, greyed entries, Ctrl+letter to close
//  - one FIFO event queue: menu, left press / release / double click, moves over the canvas,
//    close requests, repaint on show and resize, files dropped on the window
//  - the window title and the pointer's shape over the canvas
//  - pointer queries read from the system at the moment of the call
//  - window drawing passes straight into the canvas surface, presented at the next paint
//  - a busy cursor from a menu event until the program asks for the next event
//  - modal file dialogs and message boxes (qt_dialogs.cpp)
//  - taken keys: Page Up/Down, F9 and Ctrl letters (with Shift) as shortcuts, the
//    arrows (with Shift) where nothing else of the window uses them
//  - the preview, a tool window of the main window that never takes the keyboard
// The program reads its own command line, so the application gets a fixed one.
#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QWindow>
#include <QLibraryInfo>
#include <QLocale>
#include <QMenuBar>
#include <QTranslator>
#include <cstdio>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/qt/main_window.h"

namespace {

struct QtFront {
    QApplication* app = nullptr;
    bool ownsApp = false;  // tests bring their own application; only ours is deleted
    MainWindow* window = nullptr;
    int32_t lastMenuCommand = 0;
    int32_t lastKey = 0;
    std::string lastDroppedFile;
    bool busy = false;  // our wait cursor is on the override stack
};

QtFront front;

// Long enough for a window manager to map and maximise the window, short enough
// that a display without one does not hold up the start noticeably.
constexpr int WindowShowWaitMs = 2000;

int fixedArgc = 1;
char programName[] = "kelvara";
char* fixedArgv[] = {programName, nullptr};

void ShowWaitCursor() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The handler that follows keeps the event loop away; without this round the
    // window system would only learn of the cursor once the work is done.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void EndBusy() {
    if (!front.busy) return;
    front.busy = false;
    QApplication::restoreOverrideCursor();
}

// A menu entry, a drop or a key can start long work (loading, the detection, the export), so
// its event is handed out under the wait cursor; the next request for an event ends it.
int32_t HandOut(const QueuedEvent& event) {
    if (event.code == MenuEvent || event.code == FileDropEvent || event.code == KeyEvent) {
        if (event.code == MenuEvent) front.lastMenuCommand = event.command;
        if (event.code == KeyEvent) front.lastKey = event.command;
        if (event.code == FileDropEvent) front.lastDroppedFile = event.path;
        front.busy = true;
        ShowWaitCursor();
    }
    return event.code;
}

void PresentCanvas() {
    if (front.window) front.window->Canvas()->update();
}

constexpr const char* NoDisplayMessage =
    "Kelvara kann kein Fenster öffnen: Die Anzeige ist nicht erreichbar. Bitte in einer grafischen "
    "Sitzung starten (oder DISPLAY bzw. WAYLAND_DISPLAY richtig setzen).\n";

bool DisplayNamed() {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
#else
    return true;
#endif
}

// A display that is named but cannot be reached only shows up inside QApplication's
// constructor, which then reports a fatal message and aborts. Whatever the platform
// plugin, that fatal message passes through the message handler first: there the user
// is told in German and the process ends with 1 instead of a crash.
QtMessageHandler qtMessages = nullptr;
void EndWithoutDisplay(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtFatalMsg) {
        if (qtMessages) qtMessages(type, context, text);
        return;
    }
    std::fputs(NoDisplayMessage, stderr);
    _exit(1);
}

}  // namespace

MainWindow* QtMainWindow() { return front.window; }

BusyCursorPause::BusyCursorPause() : paused_(front.busy) {
    if (paused_) QApplication::restoreOverrideCursor();
}

BusyCursorPause::~BusyCursorPause() {
    if (paused_ && front.busy) ShowWaitCursor();
}

bool InitPlatform() {
    if (front.app) return true;
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        front.app = existing;
        return true;
    }
    if (QCoreApplication::instance()) return false;
    if (!DisplayNamed()) {
        std::fputs(NoDisplayMessage, stderr);
        return false;
    }
    qtMessages = qInstallMessageHandler(EndWithoutDisplay);
    front.app = new QApplication(fixedArgc, fixedArgv);
    qInstallMessageHandler(qtMessages);
    front.ownsApp = true;
    // The program speaks German, so Qt's own texts (dialog buttons, Ja and Nein) and
    // its numbers and dates do too, whatever the session's locale, where Qt's
    // translations are installed.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    auto* translator = new QTranslator(front.app);
    if (translator->load(QLocale(QLocale::German, QLocale::Germany), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    return true;
}

void ReleasePlatform() {
    EndBusy();
    delete front.window;
    front.window = nullptr;
    front.lastMenuCommand = 0;
    front.lastKey = 0;
    front.lastDroppedFile.clear();
    if (front.ownsApp) delete front.app;
    front.app = nullptr;
    front.ownsApp = false;
}

bool OpenMainWindow(const std::string& title, int32_t innerWidth, int32_t innerHeight) {
    if (!front.app || front.window) return false;
    front.window = new MainWindow(QString::fromStdString(title), innerWidth, innerHeight);
    front.lastMenuCommand = 0;
    front.window->showMaximized();
    return true;
}

// The menu bar comes with the window; this only confirms it is there.
bool CreateMainMenu() { return front.window && front.window->menuBar(); }

void AppendMenuEntry(int32_t command, const std::string& text) {
    if (front.window) front.window->AppendEntry(command, QString::fromStdString(text));
}

void SetMenuKeys(int32_t command, char mnemonic, char shortcut) {
    if (front.window) front.window->SetEntryKeys(command, mnemonic, shortcut);
}

void EnableMenuEntry(int32_t command, bool enabled) {
    if (front.window) front.window->EnableEntry(command, enabled);
}

void SetCloseShortcut(char shortcut) {
    if (front.window) front.window->SetCloseShortcut(shortcut);
}

// The window manager maximises the window on its way to the screen; until it is
// shown, the sizes the program places a photo by would still be the restored ones,
// so a drop or key queued at start waits behind the window's first repaints.
static void WaitUntilShown() {
    QElapsedTimer clock;
    clock.start();
    while (!front.window->windowHandle()->isExposed() && clock.elapsed() < WindowShowWaitMs)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void QueueFileDrop(const std::string& path) {
    if (!front.window) return;
    WaitUntilShown();
    front.window->QueueEvent(QueuedEvent{FileDropEvent, 0, path});
}

void QueueKey(int32_t key) {
    if (!front.window) return;
    WaitUntilShown();
    front.window->QueueEvent(QueuedEvent{KeyEvent, key, {}});
}

void TakeKey(int32_t key) {
    if (front.window) front.window->TakeKey(key);
}

int32_t LastKey() { return front.lastKey; }

void SetWindowTitle(const std::string& title) {
    if (front.window) front.window->setWindowTitle(QString::fromStdString(title));
}

int32_t WaitForEvent() {
    EndBusy();
    // Without a window nothing could ever arrive; closing is the only sensible answer.
    if (!front.window) return CloseEvent;
    while (!front.window->HasEvents()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return HandOut(front.window->TakeEvent());
}

int32_t PollEvent() {
    EndBusy();
    if (!front.window) return NoEvent;
    QCoreApplication::processEvents();
    if (!front.window->HasEvents()) return NoEvent;
    return HandOut(front.window->TakeEvent());
}

int32_t LastMenuCommand() { return front.lastMenuCommand; }

std::string LastDroppedFile() { return front.lastDroppedFile; }

int32_t InnerWidth() { return front.window ? front.window->Canvas()->width() : 0; }

int32_t InnerHeight() {
    if (!front.window) return 0;
    return front.window->Canvas()->height() + front.window->menuBar()->height();
}

namespace {

// Read from the system now, not taken from the last event: the program asks
// while it handles an event that may be long past.
QPoint PointerOnCanvas() {
    if (!front.window) return QPoint(-1, -1);
    const CanvasWidget* canvas = front.window->Canvas();
    const QPoint position = canvas->mapFromGlobal(QCursor::pos());
    return canvas->rect().contains(position) ? position : QPoint(-1, -1);
}

}  // namespace

int32_t PointerX() { return PointerOnCanvas().x(); }

int32_t PointerY() { return PointerOnCanvas().y(); }

void SetPointerShape(PointerShape shape) {
    if (!front.window) return;
    Qt::CursorShape qtShape = Qt::ArrowCursor;
    switch (shape) {
        case PointerShape::Arrow: qtShape = Qt::ArrowCursor; break;
        case PointerShape::Move: qtShape = Qt::SizeAllCursor; break;
        case PointerShape::SizeWestEast: qtShape = Qt::SizeHorCursor; break;
        case PointerShape::SizeNorthSouth: qtShape = Qt::SizeVerCursor; break;
        case PointerShape::SizeNwSe: qtShape = Qt::SizeFDiagCursor; break;
        case PointerShape::SizeNeSw: qtShape = Qt::SizeBDiagCursor; break;
    }
    // Every move asks; the window system hears only of a change.
    CanvasWidget* canvas = front.window->Canvas();
    if (canvas->cursor().shape() != qtShape) canvas->setCursor(qtShape);
}

void ShowPreviewWindow(const std::string& title, int32_t width, int32_t height) {
    if (!front.window) return;
    const bool first = !front.window->HasPreview();
    PreviewWindow* preview = front.window->Preview();
    preview->setWindowTitle(QString::fromStdString(title));
    preview->SetSize(width, height);
    if (first) {
        // At the top right of the canvas, where a centred photo leaves room most often.
        const QRect canvas(front.window->Canvas()->mapToGlobal(QPoint(0, 0)), front.window->Canvas()->size());
        preview->move(canvas.right() - width - 24, canvas.top() + 24);
    }
    preview->show();
    preview->raise();
    // Where the window system hands the keyboard to every window shown, it goes back:
    // the keys are the main window's.
    if (!front.window->isActiveWindow()) front.window->activateWindow();
}

void HidePreviewWindow() {
    if (front.window && front.window->HasPreview()) front.window->Preview()->hide();
}

bool PreviewWindowShown() { return front.window && front.window->HasPreview() && front.window->Preview()->isVisible(); }

void ShowPreviewPicture(const Image& picture) {
    if (front.window) front.window->Preview()->SetPicture(picture);
}

bool StartWindowDrawing(DrawPass& pass) {
    if (!front.window) {
        pass = DrawPass{};
        return false;
    }
    if (!StartImageDrawing(pass, front.window->Canvas()->Surface())) return false;
    pass.onStop = &PresentCanvas;
    return true;
}
