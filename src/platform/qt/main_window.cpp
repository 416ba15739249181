// The main window and its canvas widget: layout, menu entries, the canvas surface
// and the translation of Qt's input events into the program's event codes.
#include "platform/qt/main_window.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QUrl>
#include <QImage>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QtMath>
#include <algorithm>

#include "platform/canvas_surface.h"
#include "platform/checkerboard.h"
#include "platform/platform.h"
#include "platform/raster.h"

namespace {

// The entries' texts stay exactly as given: the mnemonic letters are underlined only
// while Alt is held, as desktops that hide them do, so the user can find the keys.
class MnemonicsWhileAltStyle final : public QProxyStyle {
public:
    explicit MnemonicsWhileAltStyle(QWidget* bar)
        : QProxyStyle(QStyleFactory::create(QApplication::style()->name())), bar_(bar) {
        qApp->installEventFilter(this);
    }

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* answer) const override {
        if (hint == SH_UnderlineShortcut) return altHeld_ ? 1 : 0;
        return QProxyStyle::styleHint(hint, option, widget, answer);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        bool held = altHeld_;
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
            const auto* key = static_cast<QKeyEvent*>(event);
            // Alt's own release still reports Alt among the modifiers on some systems.
            held = key->key() == Qt::Key_Alt ? event->type() == QEvent::KeyPress
                                             : key->modifiers().testFlag(Qt::AltModifier);
        } else if (event->type() == QEvent::ApplicationDeactivate || event->type() == QEvent::WindowDeactivate)
            held = false;
        if (held != altHeld_) {
            altHeld_ = held;
            bar_->update();
        }
        return QProxyStyle::eventFilter(watched, event);
    }

private:
    QWidget* bar_;
    bool altHeld_ = false;
};

uint32_t SystemWindowColour(const QWidget& widget) {
    const QColor colour = widget.palette().color(QPalette::Window);
    return PackColour(colour.red(), colour.green(), colour.blue());
}

// The arrow keys as key codes.
struct ArrowKey {
    Qt::Key qtKey;
    int32_t key;
};
constexpr ArrowKey ArrowKeys[] = {
    {Qt::Key_Left, KeyLeft}, {Qt::Key_Right, KeyRight}, {Qt::Key_Up, KeyUp}, {Qt::Key_Down, KeyDown}};

int32_t ArrowKeyCode(const QKeyEvent& event) {
    // The keypad's arrows count too; any modifier but Shift makes it another key.
    const Qt::KeyboardModifiers held = event.modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
    if (held != Qt::NoModifier) return 0;
    for (const ArrowKey& arrow : ArrowKeys)
        if (event.key() == arrow.qtKey)
            return event.modifiers().testFlag(Qt::ShiftModifier) ? ShiftKey(arrow.key) : arrow.key;
    return 0;
}

// Positions arrive in fractions on some devices; the program counts whole pixels.
bool InsideCanvas(const QWidget& canvas, const QPointF& position) {
    return canvas.rect().contains(QPoint(qFloor(position.x()), qFloor(position.y())));
}

}  // namespace

// ---- canvas --------------------------------------------------------------

CanvasWidget::CanvasWidget(EventQueue& queue, QWidget* parent) : QWidget(parent), queue_(queue) {
    // Every pixel comes from the surface, so Qt need not erase anything first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Moves without a button pressed matter too: the program reads the pointer on every one.
    setMouseTracking(true);
    setCursor(Qt::ArrowCursor);
}

void CanvasWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (surface_.Empty()) {
        painter.fillRect(rect(), palette().color(QPalette::Window));
        return;
    }
    // A view on the surface's own memory: presenting copies nothing but the pixels to the screen.
    const QImage view(surface_.pixels.get(), surface_.width, surface_.height,
                      static_cast<qsizetype>(surface_.stride), QImage::Format_RGB888);
    painter.drawImage(0, 0, view);
}

// The surface follows the widget's size. What the program painted stays where it
// was (anchored top-left); the new area gets the system's window colour, the way
// a window system erases before the program repaints on the RepaintEvent.
void CanvasWidget::resizeEvent(QResizeEvent*) {
    surface_ = ResizeCanvasSurface(surface_, width(), height(), SystemWindowColour(*this));
    Post(RepaintEvent);
}

void CanvasWidget::showEvent(QShowEvent*) { Post(RepaintEvent); }

void CanvasWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    leftDown_ = true;
    Post(ButtonDownEvent);
}

// Qt sends the second press of a double click only as this event; left alone, the
// base class would turn it into a press and start a drag the program must not see.
void CanvasWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    leftDown_ = true;
    Post(DoubleClickEvent);
}

// Qt's implicit grab brings the release here even when the pointer left the window.
void CanvasWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    leftDown_ = false;
    Post(ButtonUpEvent);
}

void CanvasWidget::mouseMoveEvent(QMouseEvent* event) {
    // A release lost to a broken grab (window manager, a popup) shows as a move with the
    // button up; the program hears of it before the move, so no drag outlives the button.
    if (leftDown_ && !(event->buttons() & Qt::LeftButton)) {
        leftDown_ = false;
        Post(ButtonUpEvent);
    }
    // The implicit grab also delivers moves beyond the canvas; the program knows only moves over it.
    if (InsideCanvas(*this, event->position())) Post(MouseMoveEvent);
}

// ---- main window ---------------------------------------------------------

MainWindow::MainWindow(const QString& title, int innerWidth, int innerHeight) {
    setWindowTitle(title);
    // Inside the window on every desktop, so its height is the menu bar InnerHeight counts.
    menuBar()->setNativeMenuBar(false);
    auto* barStyle = new MnemonicsWhileAltStyle(menuBar());
    barStyle->setParent(menuBar());
    menuBar()->setStyle(barStyle);
    canvas_ = new CanvasWidget(events_, this);
    setCentralWidget(canvas_);
    // A photo dropped anywhere on the window opens as if chosen in the open dialog.
    setAcceptDrops(true);
    // Menu bar and canvas share the restored client size, so the canvas loses the bar's height.
    resize(innerWidth, innerHeight);
    move(0, 0);
}

void MainWindow::AppendEntry(int32_t command, const QString& text) {
    QAction* action = menuBar()->addAction(TextWithMnemonic(text, 0));
    connect(action, &QAction::triggered, this,
            [this, command] { events_.push_back(QueuedEvent{MenuEvent, command, {}}); });
    entries_.push_back(EntryRecord{command, text, action});
}

QAction* MainWindow::Entry(int32_t command) const {
    for (const EntryRecord& entry : entries_)
        if (entry.command == command) return entry.action;
    return nullptr;
}

void MainWindow::SetEntryKeys(int32_t command, char mnemonic, char shortcut) {
    for (const EntryRecord& entry : entries_) {
        if (entry.command != command) continue;
        entry.action->setText(TextWithMnemonic(entry.text, mnemonic));
        entry.action->setShortcut(shortcut ? QKeySequence(Qt::CTRL | Qt::Key(QChar(shortcut).toUpper().unicode()))
                                           : QKeySequence());
    }
}

void MainWindow::EnableEntry(int32_t command, bool enabled) {
    if (QAction* action = Entry(command)) action->setEnabled(enabled);
}

void MainWindow::SetCloseShortcut(char letter) {
    delete closeShortcut_;
    closeShortcut_ = nullptr;
    if (!letter) return;
    closeShortcut_ = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key(QChar(letter).toUpper().unicode())), this,
                                   nullptr, nullptr, Qt::ApplicationShortcut);
    connect(closeShortcut_, &QShortcut::activated, this,
            [this] { events_.push_back(QueuedEvent{CloseEvent, 0, {}}); });
}

void MainWindow::TakeKey(int32_t key) {
    const int32_t plain = key & ~ShiftKey(0);
    for (const ArrowKey& arrow : ArrowKeys) {
        if (plain != arrow.key) continue;
        // Not a shortcut: the menu bar, while it has the keyboard, moves between its
        // entries with the arrows, and keyPressEvent hears only what nothing else used.
        arrowKeys_.push_back(key);
        return;
    }
    QKeyCombination combination;
    if (plain == KeyPageUp) combination = QKeyCombination(Qt::Key_PageUp);
    else if (plain == KeyPageDown) combination = QKeyCombination(Qt::Key_PageDown);
    else if (plain == KeyF9) combination = QKeyCombination(Qt::Key_F9);
    else if (plain == KeyDelete) combination = QKeyCombination(Qt::Key_Delete);
    else if (plain & 0x100)
        combination = QKeyCombination(Qt::ControlModifier, Qt::Key(QChar(plain & 0xff).toUpper().unicode()));
    else return;
    if (key & ShiftKey(0))
        combination = QKeyCombination(combination.keyboardModifiers() | Qt::ShiftModifier, combination.key());
    // Heard in the preview too, where a window system gives it the keyboard.
    auto* shortcut = new QShortcut(QKeySequence(combination), this, nullptr, nullptr, Qt::ApplicationShortcut);
    // Held down, Page Down would queue a load per repeat, F9 open and close the preview
    // in turn; one press is one step. Undo and redo repeat as in every editor.
    const bool repeats = (plain & 0x100) && (QChar(plain & 0xff) == u'z' || QChar(plain & 0xff) == u'y');
    shortcut->setAutoRepeat(repeats);
    connect(shortcut, &QShortcut::activated, this, [this, key] { events_.push_back(QueuedEvent{KeyEvent, key, {}}); });
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    if (!HandleArrowKey(event)) QMainWindow::keyPressEvent(event);
}

bool MainWindow::HandleArrowKey(QKeyEvent* event) {
    const int32_t key = ArrowKeyCode(*event);
    if (key == 0 || std::find(arrowKeys_.begin(), arrowKeys_.end(), key) == arrowKeys_.end()) return false;
    // Held down, an arrow repeats: the selection keeps moving, a pixel (or ten) at a time.
    event->accept();
    events_.push_back(QueuedEvent{KeyEvent, key, {}});
    return true;
}

PreviewWindow* MainWindow::Preview() {
    if (!preview_) preview_ = new PreviewWindow(this);
    return preview_;
}

// ---- preview window ----------------------------------------------------------

PreviewWindow::PreviewWindow(QWidget* mainWindow)
    : QWidget(mainWindow, Qt::Tool | Qt::WindowDoesNotAcceptFocus) {
    // The keyboard stays with the main window, whose keys go on working while this is shown.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PreviewWindow::SetSize(int width, int height) {
    if (!screen_.Empty() && screen_.width == width && screen_.height == height) return;
    setFixedSize(width, height);
    screen_ = LayOnCheckerboard(picture_, width, height);
    update();
}

void PreviewWindow::SetPicture(const Image& picture) {
    picture_ = CopyImage(picture);
    screen_ = LayOnCheckerboard(picture_, width(), height());
    update();
}

// Where the window system gave the preview the keyboard after all, its arrows are the main window's.
void PreviewWindow::keyPressEvent(QKeyEvent* event) {
    auto* main = qobject_cast<MainWindow*>(parentWidget());
    if (!main || !main->HandleArrowKey(event)) QWidget::keyPressEvent(event);
}

void PreviewWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (screen_.Empty()) {
        painter.fillRect(rect(), palette().color(QPalette::Window));
        return;
    }
    const QImage view(screen_.pixels.get(), screen_.width, screen_.height, static_cast<qsizetype>(screen_.stride),
                      QImage::Format_RGB888);
    painter.drawImage(0, 0, view);
}

QueuedEvent MainWindow::TakeEvent() {
    const QueuedEvent event = events_.front();
    events_.pop_front();
    return event;
}

// The close box only asks; the window stays until ReleasePlatform, so no handler
// of the program ever runs against a destroyed window.
void MainWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    events_.push_back(QueuedEvent{CloseEvent, 0, {}});
}

// Any local file is taken: the program's load rule refuses a wrong name with its
// own message, exactly as for a name chosen in the dialog.
void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (!DraggedLocalFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event) {
    if (!DraggedLocalFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    const QString file = DraggedLocalFile(event->mimeData());
    if (file.isEmpty()) return;
    event->acceptProposedAction();
    events_.push_back(QueuedEvent{FileDropEvent, 0, QFile::encodeName(file).toStdString()});
}

// ---- entry texts and drops -------------------------------------------------

QString TextWithMnemonic(const QString& text, char mnemonic) {
    QString shown = text;
    shown.replace(u'&', QStringLiteral("&&"));  // an '&' in the text is text, never a mnemonic
    if (!mnemonic) return shown;
    const QChar letter = QChar(mnemonic).toLower();
    qsizetype at = -1;
    for (qsizetype i = 0; i < shown.size() && at < 0; ++i)
        if (shown[i].toLower() == letter && (i == 0 || shown[i - 1] == u' ')) at = i;
    if (at < 0) at = shown.indexOf(letter, 0, Qt::CaseInsensitive);
    if (at >= 0) shown.insert(at, u'&');
    return shown;
}

QString DraggedLocalFile(const QMimeData* data) {
    if (!data || !data->hasUrls()) return {};
    const QList<QUrl> urls = data->urls();
    if (urls.isEmpty() || !urls.first().isLocalFile()) return {};
    return urls.first().toLocalFile();
}

// ---- filter lists --------------------------------------------------------

QStringList NameFiltersFromList(const std::string& filterList) {
    QStringList parts = QString::fromStdString(filterList).split(u'|');
    // The closing '|' leaves one empty part; a list without it is taken as well.
    if (!parts.isEmpty() && parts.last().isEmpty()) parts.removeLast();
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        // A list may separate several patterns with ';'; Qt wants blanks.
        QString patterns = parts[i + 1];
        patterns.replace(u';', u' ');
        filters << parts[i] + QStringLiteral(" (") + patterns.simplified() + u')';
    }
    return filters;
}
