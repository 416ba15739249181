// The Qt front's main window: a menu bar of plain entries above the canvas widget.
// The canvas widget presents the canvas surface (the Image the rasteriser draws
// into) and turns window-system input into the program's event codes, which wait
// in one FIFO queue until WaitForEvent or PollEvent hands them out.
//
// Only the Qt front includes this header; the program logic sees platform.h alone.
#pragma once

#include <QMainWindow>
#include <QShortcut>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "core/image.h"

class QMimeData;

// One queued event; command travels with MenuEvent (the key with KeyEvent) and path
// with FileDropEvent, so that LastMenuCommand, LastKey and LastDroppedFile answer for
// the event just handed out,
// not for a later click or drop still waiting.
struct QueuedEvent {
    int32_t code = 0;
    int32_t command = 0;
    std::string path;
};

using EventQueue = std::deque<QueuedEvent>;

// The client area below the menu bar. Owns the canvas surface: painting goes into
// the surface at once, and presenting copies it to the screen at the next paint.
class CanvasWidget final : public QWidget {
    Q_OBJECT
public:
    CanvasWidget(EventQueue& queue, QWidget* parent);

    Image& Surface() { return surface_; }
    const Image& Surface() const { return surface_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void Post(int32_t code) { queue_.push_back(QueuedEvent{code, 0, {}}); }

    EventQueue& queue_;
    Image surface_;
    bool leftDown_ = false;  // a left press reached us and its release has not
};

// The preview: a tool window of the main window that never takes the keyboard, showing
// a picture laid on the checkerboard. Its close box only hides it.
class PreviewWindow final : public QWidget {
    Q_OBJECT
public:
    explicit PreviewWindow(QWidget* mainWindow);
    // A new size clears what it shows to the checkerboard.
    void SetSize(int width, int height);
    void SetPicture(const Image& picture);
    const Image& Screen() const { return screen_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    Image picture_;  // RGBA, as given
    Image screen_;   // the picture on the checkerboard, as shown
};

class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    // innerWidth x innerHeight is the restored size of menu bar and canvas together.
    MainWindow(const QString& title, int innerWidth, int innerHeight);

    CanvasWidget* Canvas() const { return canvas_; }
    // A plain entry at the end of the menu bar; choosing it queues MenuEvent with command.
    void AppendEntry(int32_t command, const QString& text);
    // Alt+mnemonic and Ctrl+shortcut (0: none) choose the entry; its text shows unchanged.
    void SetEntryKeys(int32_t command, char mnemonic, char shortcut);
    void EnableEntry(int32_t command, bool enabled);
    // Ctrl+letter queues CloseEvent, as the close box does.
    void SetCloseShortcut(char letter);
    // The key (a KeyCode, CtrlKey or ShiftKey) queues KeyEvent from now on.
    void TakeKey(int32_t key);
    QAction* Entry(int32_t command) const;
    // A taken arrow key queues KeyEvent; false for any other key.
    bool HandleArrowKey(QKeyEvent* event);
    // The preview window, made on first use.
    PreviewWindow* Preview();
    bool HasPreview() const { return preview_ != nullptr; }

    bool HasEvents() const { return !events_.empty(); }
    void QueueEvent(QueuedEvent event) { events_.push_back(std::move(event)); }
    QueuedEvent TakeEvent();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    struct EntryRecord {
        int32_t command;
        QString text;  // as the program gave it, without mnemonic marks
        QAction* action;
    };

    EventQueue events_;
    CanvasWidget* canvas_ = nullptr;
    std::vector<EntryRecord> entries_;
    QShortcut* closeShortcut_ = nullptr;
    std::vector<int32_t> arrowKeys_;  // taken arrow keys, heard only where nothing else wants them
    PreviewWindow* preview_ = nullptr;
};

// ---- shared inside the Qt front (qt_front.cpp, qt_dialogs.cpp) -------------

// The open main window, or null before OpenMainWindow and after ReleasePlatform.
MainWindow* QtMainWindow();

// Lifts the front's busy cursor for as long as a modal dialog or message box is
// open, so the user never sees the wait cursor over a dialog; puts it back after.
class BusyCursorPause {
public:
    BusyCursorPause();
    ~BusyCursorPause();
    BusyCursorPause(const BusyCursorPause&) = delete;
    BusyCursorPause& operator=(const BusyCursorPause&) = delete;

private:
    bool paused_ = false;
};

// QFileDialog name filters for a filter list "label|pattern|label|pattern|...|".
// Each becomes "label (patterns)"; with the dialog's HideNameFilterDetails option
// Qt shows the label exactly as given and matches the patterns.
QStringList NameFiltersFromList(const std::string& filterList);

// The entry text with '&' marking the mnemonic: before the first word that starts
// with the letter, else before its first occurrence (either case); '&' in the text
// itself is doubled so it shows as it is.
QString TextWithMnemonic(const QString& text, char mnemonic);

// The local file a drag carries (the first, when it carries several); "" for none.
QString DraggedLocalFile(const QMimeData* data);
