// The Qt front under Qt's offscreen platform: window layout and menu, the event
// codes that real input routing produces, the canvas surface across resizes and
// presents, pointer queries, the file dialogs and message boxes as a user meets
// them, and one run of the whole program against the real window.
//
// Input goes in at the window (QTest on the QWindow), so Qt's own routing (the
// implicit grab, double-click detection) is part of what is tested. Dialogs are
// answered from timers that wait for the modal widget, as a user would.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QUrl>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "jpeg_fixture.h"
#include "plate_fixture.h"
#include "platform/platform.h"
#include "platform/qt/main_window.h"
#include "cutout_check.h"
#include "export/planned_save.h"
#include "series/series_list.h"
#include "series/series_round.h"
#include "shell/shell.h"
#include "temp_dir.h"

namespace {

// One application for the whole binary; the front adopts it instead of making its own.
class QtApplicationEnvironment : public testing::Environment {
public:
    // Chooses the offscreen platform only when the environment names none, so a run can still pick
    // a real display. The QApplication must exist before any widget that the tests or the front
    // create.
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        // QApplication keeps references to argc and argv, hence the members below that live as
        // long as app_.
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    // Destroys the application after the last test, once every window is gone.
    void TearDown() override { app_.reset(); }

private:
    // One argument, the program name, followed by the null that ends argv.
    int argc_ = 1;
    char name_[16] = "kelvara_qt_test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

// Registered during static initialisation, before main runs the tests. Google Test takes ownership
// of the environment and calls SetUp before the first test.
[[maybe_unused]] testing::Environment* const qtEnvironment =
    testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

// Labels and pattern lists alternate between bars, with the patterns split by semicolons: five
// pairs and a closing bar. The labels reach the dialog unchanged, the one without a space
// included.
const char* const OpenFilterList =
    "Fotos (*.jpg *.jpeg *.JPG *.JPEG)|*.jpg;*.jpeg;*.JPG;*.JPEG|"
    "Foto (*.jpg)|*.jpg|Foto(*.jpeg)|*.jpeg|Foto (*.JPG)|*.JPG|Foto (*.JPEG)|*.JPEG|";
// The label halves of OpenFilterList in order, as the dialog's type box must list them.
const QStringList OpenFilterLabels = {"Fotos (*.jpg *.jpeg *.JPG *.JPEG)", "Foto (*.jpg)", "Foto(*.jpeg)",
                                      "Foto (*.JPG)", "Foto (*.JPEG)"};

// Polls for the modal widget a step wants and runs the step on it once it is up;
// the step returns false while the modal widget is not yet the one it waits for.
// Schedule the step for the next dialog before the action that opens it: the
// action may block in that dialog's own event loop.
void OnModal(std::function<bool(QWidget*)> step) {
    // The timer has no parent and deletes itself once done. Timers keep firing inside a dialog's
    // nested event loop, which is how the step reaches a dialog the caller is blocked in.
    auto* timer = new QTimer;
    // Shared, so every copy of the lambda measures the same 20-second limit.
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, [timer, step, clock] {
        QWidget* modal = QApplication::activeModalWidget();
        // If no modal widget is up yet, or the step declines it, the timer polls again in 10 ms.
        bool done = modal && step(modal);
        // After 20 seconds the test fails and any modal widget is closed, so the blocked call
        // returns instead of hanging the run.
        if (!done && clock->elapsed() > 20000) {
            ADD_FAILURE() << "the expected modal dialog never came up";
            if (modal) modal->close();
            done = true;
        }
        if (done) {
            timer->stop();
            // deleteLater rather than delete, because this code runs inside the timer's own
            // timeout signal.
            timer->deleteLater();
        }
    });
    timer->start(10);
}

// Closes every message box that comes up while it lives, and counts them. A file
// dialog still open after one (an unwanted overwrite question answered No) is
// cancelled, so a fault fails the test instead of hanging it.
class MessageBoxSentry {
public:
    // Polls every 10 ms for as long as the sentry lives; the timer is a member, so it stops when
    // the sentry goes out of scope. The lambda captures this, so the sentry must stay where it was
    // made.
    MessageBoxSentry() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                ++seen_;
                box->close();
            } else if (auto* dialog = qobject_cast<QFileDialog*>(modal); dialog && seen_ > 0) {
                dialog->reject();
            }
        });
        timer_.start(10);
    }
    int Seen() const { return seen_; }

private:
    QTimer timer_;
    int seen_ = 0;
};

// Types a name into the file dialog's name field and presses Return there.
void TypeAndReturn(QFileDialog* dialog, const QString& name) {
    // fileNameEdit is the object name of the name field in Qt's own file dialog widget. A native
    // dialog has no such child, and the assertion fails.
    auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
    // On failure, ASSERT_NE ends only this helper, not the calling test, so the caller goes on and
    // its own expectations report the damage.
    ASSERT_NE(edit, nullptr);
    edit->setText(name);
    // Return in the field accepts the dialog as a user would, so the dialog's own checks on the
    // name run.
    QTest::keyClick(edit, Qt::Key_Return);
}

QStringList ComboTexts(const QComboBox* combo) {
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i) texts << combo->itemText(i);
    return texts;
}

// The names the dialog lists in its current folder, once its folder has been read.
QStringList ListedNames(QFileDialog* dialog, int expectAtLeast) {
    // listView is the file list of Qt's own file dialog; without it the result is empty.
    auto* view = dialog->findChild<QListView*>("listView");
    QStringList names;
    if (!view) return names;
    // A short list is caught by the comparison that follows.
    (void)QTest::qWaitFor(
        [&] {
            // The dialog reads folders in the background, so every poll reads all rows again until
            // at least expectAtLeast names appear or 5 seconds pass.
            names.clear();
            const QModelIndex root = view->rootIndex();
            for (int row = 0; row < view->model()->rowCount(root); ++row)
                names << view->model()->index(row, 0, root).data().toString();
            return names.size() >= expectAtLeast;
        },
        5000);
    // Sorted, so the comparison does not depend on the order the model lists files in.
    names.sort();
    return names;
}

uint32_t SurfacePixel(const Image& surface, int32_t x, int32_t y) {
    // The surface holds three bytes per pixel, and x and y must lie inside it.
    const uint8_t* p = surface.Row(y) + x * 3;
    // Packed with PackColour, so the result compares directly with colours the tests make the same
    // way.
    return PackColour(p[0], p[1], p[2]);
}

uint32_t ShownPixel(const QImage& shown, int x, int y) {
    // QImage::pixel also carries alpha; only the three colour channels are kept.
    const QRgb rgb = shown.pixel(x, y);
    return PackColour(qRed(rgb), qGreen(rgb), qBlue(rgb));
}

// ---- one open window per test ------------------------------------------

class QtFrontTest : public testing::Test {
protected:
    // Every test starts from an open, exposed window with three entries. The command numbers 3, 5
    // and 4 are what the menu tests expect LastMenuCommand to report.
    void SetUp() override {
        ASSERT_TRUE(InitPlatform());
        ASSERT_TRUE(OpenMainWindow("Kelvara", 800, 600));
        ASSERT_TRUE(CreateMainMenu());
        AppendMenuEntry(3, "Bild laden");
        AppendMenuEntry(5, "automatische Auswahl");
        AppendMenuEntry(4, "Bild speichern");
        window = QtMainWindow();
        ASSERT_NE(window, nullptr);
        canvas = window->Canvas();
        // Waits until the window system shows the window, so sizes and coordinate mapping are
        // final.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        // Drops the resize and repaint events that opening queued, so each test sees only its own.
        Settle();
    }

    // WithoutAWindowNothingCanBeDrawnAndNothingArrives has already released the platform by now,
    // so ReleasePlatform runs twice in that test.
    void TearDown() override { ReleasePlatform(); }

    // Lets layout and window-system traffic finish and drops what it queued.
    void Settle() {
        // Ends after three 20 ms waits in a row with nothing queued. Any event restarts the count,
        // so settling takes at least 60 ms, and every event taken is discarded.
        for (int quietRounds = 0; quietRounds < 3;) {
            QTest::qWait(20);
            quietRounds = PollEvent() == NoEvent ? quietRounds + 1 : 0;
        }
    }

    // Every event handed out until the queue is empty.
    static std::vector<int32_t> TakeAll() {
        std::vector<int32_t> codes;
        // Stops at the first NoEvent; events queued later stay for the next call.
        for (int32_t code = PollEvent(); code != NoEvent; code = PollEvent()) codes.push_back(code);
        return codes;
    }

    // Takes events until one with this code comes, giving up after a while.
    static bool WaitForCode(int32_t wanted) {
        // qWaitFor polls with its default 5-second limit. Events before the wanted code are
        // dropped, and those after it stay queued.
        return QTest::qWaitFor([wanted] {
            for (int32_t code = PollEvent(); code != NoEvent; code = PollEvent())
                if (code == wanted) return true;
            return false;
        });
    }

    // QTest on the QWindow takes window coordinates. The canvas lies just below the menu bar, so
    // its points shift down by the bar's height.
    QPoint OnWindow(QPoint canvasPoint) const { return canvas->mapTo(window, canvasPoint); }

    // Puts the pointer over the empty end of the menu bar, off the canvas. Qt moves the
    // pointer to a press that happens elsewhere, as a real pointer would have moved,
    // so every case starts from here and moves to its first press itself.
    void ParkPointer() {
        // Any events the move itself queued are dropped, so each case's expectations start clean.
        QTest::mouseMove(window->windowHandle(), QPoint(window->width() - 5, 2));
        TakeAll();
    }

    // QList::value returns null for a missing index instead of failing, so a wrong index shows up
    // in the test's own checks.
    QAction* Entry(int index) const { return window->menuBar()->actions().value(index); }

    MainWindow* window = nullptr;
    CanvasWidget* canvas = nullptr;
};

// ---- window and menu ---------------------------------------------------

TEST_F(QtFrontTest, OpensMaximisedWithCanvasBelowMenuBarAndRestoresTo800x600AtTopLeft) {
    EXPECT_EQ(window->windowTitle(), "Kelvara");
    // OpenMainWindow was asked for 800 x 600, yet the window opens maximised. That size is what it
    // restores to further down.
    EXPECT_TRUE(window->isMaximized());
    EXPECT_EQ(window->centralWidget(), canvas);
    // The canvas starts on the first row below the menu bar.
    EXPECT_EQ(canvas->y(), window->menuBar()->geometry().bottom() + 1);
    EXPECT_EQ(canvas->cursor().shape(), Qt::ArrowCursor);
    // The window holds nothing but menu bar and canvas: InnerHeight is its whole client height.
    EXPECT_EQ(InnerWidth(), window->width());
    EXPECT_EQ(InnerHeight(), window->height());
    EXPECT_EQ(InnerWidth(), canvas->width());
    // InnerHeight counts the menu bar too, so it exceeds the canvas height by the bar's height.
    EXPECT_GT(InnerHeight(), canvas->height());

    window->showNormal();
    // Leaving the maximised state happens asynchronously in the window system, so the test waits
    // until the height reaches 600.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isMaximized() && window->height() == 600; }));
    EXPECT_EQ(window->geometry().size(), QSize(800, 600));
    // The frame, not only the client area, sits at the screen origin.
    EXPECT_EQ(window->frameGeometry().topLeft(), QPoint(0, 0));
    EXPECT_EQ(InnerWidth(), 800);
    EXPECT_EQ(InnerHeight(), 600);
    EXPECT_EQ(canvas->height(), 600 - window->menuBar()->height());
}

TEST_F(QtFrontTest, MenuBarHoldsThePlainEntriesInCallOrder) {
    // Exactly three entries, in the order AppendMenuEntry was called, not sorted by command number
    // (3, 5, 4).
    const QList<QAction*> actions = window->menuBar()->actions();
    ASSERT_EQ(actions.size(), 3);
    const QStringList texts = {"Bild laden", "automatische Auswahl", "Bild speichern"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(actions[i]->text(), texts[i]);
        EXPECT_EQ(actions[i]->menu(), nullptr);
        EXPECT_FALSE(actions[i]->isSeparator());
        // No key is bound until SetMenuKeys is called.
        EXPECT_TRUE(actions[i]->shortcut().isEmpty());
    }
}

TEST_F(QtFrontTest, EachEntryDeliversMenuEventWithItsCommandEvenWhenClicksQueueUp) {
    const struct {
        int index;
        int32_t command;
    } entries[] = {{0, 3}, {1, 5}, {2, 4}};
    // Each trigger is handed out as a MenuEvent carrying its entry's command: 3, 5 and 4 for
    // indices 0, 1 and 2.
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.index);
        Entry(entry.index)->trigger();
        EXPECT_EQ(WaitForEvent(), MenuEvent);
        EXPECT_EQ(LastMenuCommand(), entry.command);
    }
    // A click still waiting must not change the command of the event being handled.
    Entry(0)->trigger();
    Entry(2)->trigger();
    EXPECT_EQ(WaitForEvent(), MenuEvent);
    // The first queued click still reports 3, although the second, 4, is already waiting.
    // PollEvent then hands out the second click with its own command.
    EXPECT_EQ(LastMenuCommand(), 3);
    EXPECT_EQ(PollEvent(), MenuEvent);
    EXPECT_EQ(LastMenuCommand(), 4);
}

TEST_F(QtFrontTest, CloseBoxQueuesCloseEventAndTheWindowStays) {
    // close() returns false because the window refuses the close and only queues one CloseEvent;
    // the program decides whether to end.
    EXPECT_FALSE(window->windowHandle()->close());
    EXPECT_EQ(TakeAll(), std::vector<int32_t>{CloseEvent});
    EXPECT_EQ(QtMainWindow(), window);
    EXPECT_TRUE(window->isVisible());
}

TEST_F(QtFrontTest, KeysChooseEnabledEntriesWithTheirTextsUnchangedAndCtrlQCloses) {
    // Going by the presses below, the second argument is the Alt mnemonic letter and the third
    // binds Ctrl with that letter; 0 binds nothing.
    SetMenuKeys(3, 'l', 'o');
    SetMenuKeys(5, 'a', 0);
    SetMenuKeys(4, 's', 's');
    // Binds Ctrl+Q to CloseEvent.
    SetCloseShortcut('q');
    // Greys the entry with command 4, the third one.
    EnableMenuEntry(4, false);
    const QStringList texts = {"Bild laden", "automatische Auswahl", "Bild speichern"};
    const QKeySequence mnemonics[] = {QKeySequence(Qt::ALT | Qt::Key_L), QKeySequence(Qt::ALT | Qt::Key_A),
                                      QKeySequence(Qt::ALT | Qt::Key_S)};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // What the bar shows: the text as given, with the mnemonic letter marked.
        EXPECT_EQ(QString(Entry(i)->text()).remove(u'&'), texts[i]);
        EXPECT_EQ(QKeySequence::mnemonic(Entry(i)->text()), mnemonics[i]);
    }
    // The mnemonic is marked by an ampersand before its letter, inside the entry's own text.
    EXPECT_EQ(Entry(0)->text(), "Bild &laden");
    EXPECT_FALSE(Entry(2)->isEnabled());
    // The marks show only while Alt is held.
    QMenuBar* bar = window->menuBar();
    // The style hint is 0 while Alt is up and 1 while it is held, so the underlines come and go
    // with the key.
    EXPECT_EQ(bar->style()->styleHint(QStyle::SH_UnderlineShortcut, nullptr, bar), 0);
    QTest::keyPress(window, Qt::Key_Alt, Qt::AltModifier);
    EXPECT_EQ(bar->style()->styleHint(QStyle::SH_UnderlineShortcut, nullptr, bar), 1);
    QTest::keyRelease(window, Qt::Key_Alt, Qt::NoModifier);
    EXPECT_EQ(bar->style()->styleHint(QStyle::SH_UnderlineShortcut, nullptr, bar), 0);
    // Drops whatever the Alt press and release queued.
    TakeAll();

    const struct {
        Qt::Key key;
        Qt::KeyboardModifier modifier;
        std::vector<int32_t> codes;
        int32_t command;
    } presses[] = {
        {Qt::Key_O, Qt::ControlModifier, {MenuEvent}, 3},
        {Qt::Key_L, Qt::AltModifier, {MenuEvent}, 3},
        {Qt::Key_A, Qt::AltModifier, {MenuEvent}, 5},
        {Qt::Key_S, Qt::ControlModifier, {}, 0},  // greyed: the key does nothing
        {Qt::Key_Q, Qt::ControlModifier, {CloseEvent}, 0},
    };
    for (const auto& press : presses) {
        SCOPED_TRACE(QKeySequence(press.key | press.modifier).toString().toStdString());
        QTest::keyClick(window, press.key, press.modifier);
        if (press.modifier == Qt::AltModifier) QTest::keyClick(window, Qt::Key_Escape);  // leave the bar
        // Ctrl+S on the greyed entry must give no event at all, and Ctrl+Q only a CloseEvent with
        // no command.
        EXPECT_EQ(TakeAll(), press.codes);
        if (press.command) {
            EXPECT_EQ(LastMenuCommand(), press.command);
        }
    }
    // Once enabled again, the same Ctrl+S chooses the entry.
    EnableMenuEntry(4, true);
    QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(TakeAll(), std::vector<int32_t>{MenuEvent});
    EXPECT_EQ(LastMenuCommand(), 4);
    // Ctrl+Q only queued a CloseEvent, so the window is still up.
    EXPECT_TRUE(window->isVisible());
}

// Keys the program takes for itself: nothing until taken, then KeyEvent with the key;
// Ctrl+S freed from its entry and taken no longer chooses the entry.
TEST_F(QtFrontTest, TakenKeysArriveAsKeyEventsAndCtrlSCanBeTakenFromItsEntry) {
    // With Ctrl+S bound to the save entry and PageDown not yet taken, PageDown gives no event.
    SetMenuKeys(4, 's', 's');
    QTest::keyClick(window, Qt::Key_PageDown);
    EXPECT_EQ(TakeAll(), std::vector<int32_t>{});
    // Drops the Ctrl+S binding but keeps the S mnemonic, so Ctrl+S can be taken below.
    SetMenuKeys(4, 's', 0);
    TakeKey(KeyPageDown);
    TakeKey(KeyPageUp);
    TakeKey(CtrlKey('s'));
    // ShiftKey and CtrlKey combine with a key code, so Shift+Ctrl+Z has a code of its own,
    // distinct from Ctrl+Z.
    for (int32_t key : std::initializer_list<int32_t>{KeyF9, CtrlKey('z'), ShiftKey(CtrlKey('z')), CtrlKey('y'), KeyLeft, ShiftKey(KeyLeft), KeyDown})
        TakeKey(key);
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifier;
        int32_t code;
    } presses[] = {{Qt::Key_PageDown, Qt::NoModifier, KeyPageDown},
                   {Qt::Key_PageUp, Qt::NoModifier, KeyPageUp},
                   {Qt::Key_S, Qt::ControlModifier, CtrlKey('s')},
                   {Qt::Key_F9, Qt::NoModifier, KeyF9},
                   {Qt::Key_Z, Qt::ControlModifier, CtrlKey('z')},
                   {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, ShiftKey(CtrlKey('z'))},
                   {Qt::Key_Y, Qt::ControlModifier, CtrlKey('y')},
                   {Qt::Key_Left, Qt::NoModifier, KeyLeft},
                   {Qt::Key_Left, Qt::ShiftModifier, ShiftKey(KeyLeft)},
                   {Qt::Key_Down, Qt::KeypadModifier, KeyDown}};
    // Each press gives exactly one KeyEvent, and LastKey reports its code. Down with the keypad
    // flag still arrives as KeyDown.
    for (const auto& press : presses) {
        SCOPED_TRACE(press.code);
        QTest::keyClick(window, press.key, press.modifier);
        EXPECT_EQ(TakeAll(), std::vector<int32_t>{KeyEvent});
        EXPECT_EQ(LastKey(), press.code);
    }
    // Not taken, with Ctrl, or while the menu bar has the keyboard: no KeyEvent.
    QTest::keyClick(window, Qt::Key_Right);
    // Right was never taken, and of the Left keys only plain and Shift+Left were, so neither this
    // press nor Ctrl+Left gives an event.
    QTest::keyClick(window, Qt::Key_Left, Qt::ControlModifier);
    EXPECT_EQ(TakeAll(), std::vector<int32_t>{});
    // QueueKey queues a KeyEvent as if the key had been pressed, and LastKey reports it the same
    // way.
    QueueKey(KeyPageDown);
    EXPECT_EQ(TakeAll(), std::vector<int32_t>{KeyEvent});
    EXPECT_EQ(LastKey(), KeyPageDown);
}

TEST_F(QtFrontTest, ADroppedLocalFileArrivesWithItsPathAndOtherDragsAreRefused) {
    // Sends a drag enter and, if that is accepted, the drop itself straight to the window.
    // sendEvent delivers synchronously, so the result is known on return.
    auto drop = [&](const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        const QPointF at = OnWindow(QPoint(40, 40));
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &enter);
        // A drag refused on entry never gets a drop, as in a real drag.
        if (!enter.isAccepted()) return false;
        QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &dropped);
        return dropped.isAccepted();
    };
    // Two local files are accepted, but only the first path is delivered, as the FileDropEvent
    // checks below show.
    EXPECT_TRUE(drop({QUrl::fromLocalFile("/tmp/teller.jpg"), QUrl::fromLocalFile("/tmp/zweites.jpg")}));
    EXPECT_TRUE(drop({QUrl::fromLocalFile("/tmp/b.Jpg")}));  // the load rule, not the drop, refuses it
    // Not a local file, so it is refused at the drag enter.
    EXPECT_FALSE(drop({QUrl("https://bilder.invalid/teller.jpg")}));
    EXPECT_FALSE(drop({}));
    // Each accepted drop queued one FileDropEvent, in drop order, and LastDroppedFile follows the
    // event just handed out.
    EXPECT_EQ(WaitForEvent(), FileDropEvent);
    EXPECT_EQ(LastDroppedFile(), "/tmp/teller.jpg");
    EXPECT_EQ(PollEvent(), FileDropEvent);
    EXPECT_EQ(LastDroppedFile(), "/tmp/b.Jpg");
    EXPECT_EQ(PollEvent(), NoEvent);
}

TEST_F(QtFrontTest, PointerShapesBecomeTheCursorsOverTheCanvasAndTheTitleIsSet) {
    const struct {
        PointerShape shape;
        Qt::CursorShape cursor;
    } shapes[] = {{PointerShape::Move, Qt::SizeAllCursor},         {PointerShape::SizeWestEast, Qt::SizeHorCursor},
                  {PointerShape::SizeNorthSouth, Qt::SizeVerCursor}, {PointerShape::SizeNwSe, Qt::SizeFDiagCursor},
                  {PointerShape::SizeNeSw, Qt::SizeBDiagCursor},     {PointerShape::Arrow, Qt::ArrowCursor}};
    // Each PointerShape must show as this Qt cursor on the canvas; Arrow comes last and puts the
    // default back.
    for (const auto& shape : shapes) {
        SCOPED_TRACE(static_cast<int>(shape.shape));
        SetPointerShape(shape.shape);
        EXPECT_EQ(canvas->cursor().shape(), shape.cursor);
    }
    // The en dash must reach the window's QString intact, so the title is passed as UTF-8 and
    // compared as UTF-8.
    SetWindowTitle("Kelvara \u2013 teller.jpg");
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8("Kelvara \u2013 teller.jpg"));
}

// The box comes up over what the program drew just before, not over the old picture.
TEST_F(QtFrontTest, WhatWasDrawnIsOnTheScreenWhenAMessageBoxOpens) {
    const uint32_t red = PackColour(255, 0, 0);
    QImage onScreen;
    struct ShowWatcher : QObject {
        std::function<void()> onShow;
        // The filter sees every event in the application. It acts on the Show of a message box and
        // lets every event through by returning false.
        bool eventFilter(QObject* object, QEvent* event) override {
            if (event->type() == QEvent::Show && qobject_cast<QMessageBox*>(object)) onShow();
            return false;
        }
    } watcher;
    // At the moment the box is shown, before its own event loop has run at all.
    watcher.onShow = [&] { onScreen = window->screen()->grabWindow(window->winId()).toImage(); };
    // Installed on the application, so it sees the Show event of a box it has no pointer to yet.
    qApp->installEventFilter(&watcher);
    // Scheduled before ShowMessage, which blocks in the box's own event loop until the step clicks
    // OK.
    OnModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) return false;
        box->button(QMessageBox::Ok)->click();
        return true;
    });
    DrawPass pass;
    ASSERT_TRUE(StartWindowDrawing(pass));
    BoxWithColour(pass, 0, 0, 60, 40, red);
    StopDrawing(pass);
    ShowMessage("Kelvara", "Automatische Auswahl ausgeführt!");
    qApp->removeEventFilter(&watcher);
    ASSERT_FALSE(onScreen.isNull());
    // The grab is in device pixels, so the logical point is scaled by the device pixel ratio.
    const QPoint inside = OnWindow(QPoint(30, 20)) * onScreen.devicePixelRatio();
    EXPECT_EQ(ShownPixel(onScreen, inside.x(), inside.y()), red);
}

// ---- mouse input -------------------------------------------------------

struct MouseStep {
    // What QTest does at the step's point, and with which button.
    enum Kind { Press, Release, Move, DoubleClick } kind;
    int x, y;  // canvas coordinates; may lie off the canvas
    Qt::MouseButton button = Qt::LeftButton;
};

// One parameterised case: the steps, then the exact codes the queue must hold afterwards.
struct MouseCase {
    const char* name;
    std::vector<MouseStep> steps;
    std::vector<int32_t> expected;
};

// Lets Google Test print a case by its name instead of its raw bytes.
void PrintTo(const MouseCase& c, std::ostream* os) { *os << c.name; }

class QtMouseTest : public QtFrontTest, public testing::WithParamInterface<MouseCase> {};

// Starting over the menu bar, each case's first step moves onto the canvas, and that move is the
// first MouseMoveEvent of each expectation.
TEST_P(QtMouseTest, InputAtTheWindowGivesTheseCodes) {
    ParkPointer();
    // Offsets from the far edges are resolved here, once the canvas has its size.
    auto resolve = [&](int v, int size) { return v < -1000 ? size + (v + 2000) : v; };
    for (const MouseStep& step : GetParam().steps) {
        const QPoint at = OnWindow(QPoint(resolve(step.x, canvas->width()), resolve(step.y, canvas->height())));
        QWindow* handle = window->windowHandle();
        switch (step.kind) {
            // All input goes through the window handle, so Qt routes it: a press starts the
            // implicit grab, and QTest's double click is recognised as one.
            case MouseStep::Press: QTest::mousePress(handle, step.button, {}, at); break;
            case MouseStep::Release: QTest::mouseRelease(handle, step.button, {}, at); break;
            case MouseStep::Move: QTest::mouseMove(handle, at); break;
            case MouseStep::DoubleClick: QTest::mouseDClick(handle, step.button, {}, at); break;
        }
    }
    // In the cases, moves off the canvas during a drag give nothing, yet the release outside still
    // gives ButtonUpEvent. A double click gives press, release, DoubleClickEvent and release, with
    // no second ButtonDownEvent. Right and middle buttons give nothing, and a move to the first
    // column outside gives nothing.
    EXPECT_EQ(TakeAll(), GetParam().expected);
}

// Far-edge coordinates: -2000 + k means "canvas size + k".
const MouseCase mouseCases[] = {
    {"PressMoveRelease",
     {{MouseStep::Move, 10, 10}, {MouseStep::Press, 10, 10}, {MouseStep::Move, 20, 30}, {MouseStep::Release, 20, 30}},
     {MouseMoveEvent, ButtonDownEvent, MouseMoveEvent, ButtonUpEvent}},
    {"HoverWithoutButton", {{MouseStep::Move, 5, 5}, {MouseStep::Move, 6, 5}}, {MouseMoveEvent, MouseMoveEvent}},
    {"DragLeavesCanvasMovesDroppedReleaseOutsideDelivered",
     {{MouseStep::Move, 10, 10},
      {MouseStep::Press, 10, 10},
      {MouseStep::Move, -3, 10},
      {MouseStep::Move, 10, -2},  // over the menu bar
      {MouseStep::Move, -2000, 10},
      {MouseStep::Move, 10, -2000},
      {MouseStep::Move, 12, 12},
      {MouseStep::Release, -40, -60}},
     {MouseMoveEvent, ButtonDownEvent, MouseMoveEvent, ButtonUpEvent}},
    {"DoubleClickSecondPressIsOnlyDoubleClick",
     {{MouseStep::Move, 50, 50}, {MouseStep::DoubleClick, 50, 50}},
     {MouseMoveEvent, ButtonDownEvent, ButtonUpEvent, DoubleClickEvent, ButtonUpEvent}},
    {"OtherButtonsAreIgnored",
     {{MouseStep::Move, 10, 10},
      {MouseStep::Press, 10, 10, Qt::RightButton},
      {MouseStep::Release, 10, 10, Qt::RightButton},
      {MouseStep::Press, 10, 10, Qt::MiddleButton},
      {MouseStep::Release, 10, 10, Qt::MiddleButton}},
     {MouseMoveEvent}},
    {"LastPixelsInsideFirstOutside",
     {{MouseStep::Move, -2000 - 1, -2000 - 1}, {MouseStep::Move, -2000, 5}, {MouseStep::Move, 0, 0}},
     {MouseMoveEvent, MouseMoveEvent}},
};

// Names each instance after its case, so case names must be valid and distinct test names.
INSTANTIATE_TEST_SUITE_P(Codes, QtMouseTest, testing::ValuesIn(mouseCases),
                         [](const testing::TestParamInfo<MouseCase>& info) { return info.param.name; });

TEST_F(QtFrontTest, MoveWithButtonUpAfterALostReleaseEndsTheDragFirst) {
    ParkPointer();
    // Pointer onto the canvas, then a left press through the window: MouseMoveEvent, then
    // ButtonDownEvent.
    QTest::mouseMove(window->windowHandle(), OnWindow(QPoint(10, 10)));
    QTest::mousePress(window->windowHandle(), Qt::LeftButton, {}, OnWindow(QPoint(10, 10)));
    // The window system lost the release: the next move arrives with no button held.
    QMouseEvent move(QEvent::MouseMove, QPointF(20, 20), canvas->mapToGlobal(QPointF(20, 20)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    // Sent to the canvas directly, in canvas coordinates, so Qt's routing cannot add a release of
    // its own.
    QCoreApplication::sendEvent(canvas, &move);
    // The buttonless move first ends the drag with ButtonUpEvent and only then arrives as a move.
    EXPECT_EQ(TakeAll(), (std::vector<int32_t>{MouseMoveEvent, ButtonDownEvent, ButtonUpEvent, MouseMoveEvent}));
    // Qt still holds the button as pressed. Releasing it clears that state, and whatever it queues
    // is dropped.
    QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {}, OnWindow(QPoint(20, 20)));
    TakeAll();
}

TEST_F(QtFrontTest, PointerIsReadFromTheSystemAndIsMinusOneOffTheCanvas) {
    // w and h are the first column and the first row outside the canvas.
    const int w = canvas->width(), h = canvas->height();
    const struct {
        int x, y;
        bool inside;
    } points[] = {{0, 0, true},      {w - 1, h - 1, true}, {123, 45, true},  {-1, 10, false},
                  {10, -1, false},   {w, 10, false},       {10, h, false},   {w + 50, h + 50, false}};
    for (const auto& point : points) {
        SCOPED_TRACE(testing::Message() << point.x << "," << point.y);
        // Moves the system pointer; PointerX and PointerY read it back in canvas coordinates.
        QCursor::setPos(canvas->mapToGlobal(QPoint(point.x, point.y)));
        // Outside on either axis, both coordinates read -1: (-1, 10) gives -1 for y as well.
        EXPECT_EQ(PointerX(), point.inside ? point.x : -1);
        EXPECT_EQ(PointerY(), point.inside ? point.y : -1);
    }
}

// ---- canvas surface ----------------------------------------------------

TEST_F(QtFrontTest, DrawingPassPaintsTheSurfaceAndPresentingRaisesNoRepaint) {
    const uint32_t blue = PackColour(0, 0, 255), red = PackColour(255, 0, 0);
    DrawPass pass;
    ASSERT_TRUE(StartWindowDrawing(pass));
    // The box spans the whole inner size, and then one red pixel goes on top; the surface holds
    // both as soon as StopDrawing returns, before anything is presented.
    BoxWithColour(pass, 0, 0, InnerWidth(), InnerHeight(), blue);
    PlotPixel(pass, 7, 3, red);
    StopDrawing(pass);
    EXPECT_EQ(SurfacePixel(canvas->Surface(), 7, 3), red);

    Settle();  // the presenting paint happens here
    const QImage shown = canvas->grab().toImage();
    EXPECT_EQ(ShownPixel(shown, 7, 3), red);
    // The bottom-right pixel shows that the box reached the canvas's far corner.
    EXPECT_EQ(ShownPixel(shown, canvas->width() - 1, canvas->height() - 1), blue);
    // Presenting must not ask the program to paint again, or painting would never end.
    QTest::qWait(50);
    EXPECT_EQ(TakeAll(), std::vector<int32_t>{});
}

TEST_F(QtFrontTest, ResizeQueuesRepaintAndKeepsPixelsTopLeftWithWindowColourBeyond) {
    const uint32_t blue = PackColour(0, 0, 255), red = PackColour(255, 0, 0);
    // The palette's window colour is what the surface holds where nothing has been drawn.
    const QColor system = window->palette().color(QPalette::Window);
    const uint32_t windowColour = PackColour(system.red(), system.green(), system.blue());
    DrawPass pass;
    ASSERT_TRUE(StartWindowDrawing(pass));
    BoxWithColour(pass, 0, 0, InnerWidth(), InnerHeight(), blue);
    PlotPixel(pass, 5, 4, red);
    StopDrawing(pass);

    window->showNormal();
    window->resize(400, 300);
    // A resize queues RepaintEvent; Settle then lets the surface take its new size.
    ASSERT_TRUE(WaitForCode(RepaintEvent));
    Settle();
    const int menuHeight = window->menuBar()->height();
    // The surface matches the canvas: the window's width, and its height less the menu bar.
    ASSERT_EQ(canvas->Surface().width, 400);
    ASSERT_EQ(canvas->Surface().height, 300 - menuHeight);
    EXPECT_EQ(InnerHeight(), 300);
    // Shrinking keeps the top-left pixels: the red pixel stays, and the blue box still reaches the
    // new corner.
    EXPECT_EQ(SurfacePixel(canvas->Surface(), 5, 4), red);
    EXPECT_EQ(SurfacePixel(canvas->Surface(), 399, 300 - menuHeight - 1), blue);

    // Grows the window back past its shrunken size.
    window->resize(600, 500);
    ASSERT_TRUE(WaitForCode(RepaintEvent));
    Settle();
    const Image& grown = canvas->Surface();
    ASSERT_EQ(grown.width, 600);
    EXPECT_EQ(SurfacePixel(grown, 5, 4), red);
    // Column 399, inside the shrunken size, is still blue. Column 400 and the rows from 300 -
    // menuHeight on were cut off by the shrink, so they return in window colour, not blue.
    EXPECT_EQ(SurfacePixel(grown, 399, 0), blue);
    EXPECT_EQ(SurfacePixel(grown, 400, 0), windowColour);
    EXPECT_EQ(SurfacePixel(grown, 0, 300 - menuHeight), windowColour);
    EXPECT_EQ(SurfacePixel(grown, 599, grown.height - 1), windowColour);
    // After presenting, the screen shows the same as the surface.
    const QImage shown = canvas->grab().toImage();
    EXPECT_EQ(ShownPixel(shown, 5, 4), red);
    EXPECT_EQ(ShownPixel(shown, 599, grown.height - 1), windowColour);
}

TEST_F(QtFrontTest, WithoutAWindowNothingCanBeDrawnAndNothingArrives) {
    // Released early: the calls below must behave as if there were no window.
    ReleasePlatform();
    DrawPass pass;
    EXPECT_FALSE(StartWindowDrawing(pass));
    EXPECT_EQ(pass.target, nullptr);
    EXPECT_EQ(InnerWidth(), 0);
    EXPECT_EQ(PointerX(), -1);
    EXPECT_EQ(PollEvent(), NoEvent);
    // Without a window, WaitForEvent does not block; it returns CloseEvent at once.
    EXPECT_EQ(WaitForEvent(), CloseEvent);
}

// ---- busy cursor -------------------------------------------------------

TEST_F(QtFrontTest, MenuEventRunsUnderWaitCursorLiftedWhileADialogIsOpen) {
    // QApplication::overrideCursor is null when no override is set, and BlankCursor stands for
    // that case in the checks.
    auto cursorShape = [] {
        const QCursor* cursor = QApplication::overrideCursor();
        return cursor ? cursor->shape() : Qt::BlankCursor;  // Blank: no override at all
    };
    // Handing out the MenuEvent puts up the wait cursor while the program handles the command.
    Entry(1)->trigger();
    ASSERT_EQ(WaitForEvent(), MenuEvent);
    EXPECT_EQ(cursorShape(), Qt::WaitCursor);

    Qt::CursorShape duringDialog = Qt::WaitCursor;
    // Records the override while the box is up; the wait cursor must be lifted so the user can
    // answer.
    OnModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) return false;
        duringDialog = cursorShape();
        box->button(QMessageBox::Ok)->click();
        return true;
    });
    ShowMessage("Kelvara", "Automatische Auswahl ausgeführt!");
    EXPECT_EQ(duringDialog, Qt::BlankCursor);
    // Back from the box, the wait cursor returns, because the menu command is still being handled.
    EXPECT_EQ(cursorShape(), Qt::WaitCursor);

    // The next PollEvent lifts the wait cursor.
    PollEvent();
    EXPECT_EQ(cursorShape(), Qt::BlankCursor);
}

// ---- message boxes -----------------------------------------------------

TEST_F(QtFrontTest, MessageBoxShowsCaptionAndTextWithoutIconAndOnlyOk) {
    // The step copies what the box shows before clicking OK, since the box is gone once
    // ShowMessage returns.
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::Warning;
    QMessageBox::StandardButtons buttons;
    OnModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) return false;
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = box->standardButtons();
        box->button(QMessageBox::Ok)->click();
        return true;
    });
    // The markup and the umlaut must reach the box's text unchanged.
    ShowMessage("Kelvara", "Es können nur Bilder <b>geladen</b> werden!");
    EXPECT_EQ(title, "Kelvara");
    EXPECT_EQ(text, QString::fromUtf8("Es können nur Bilder <b>geladen</b> werden!"));
    // icon started as Warning, so a box the step never reached fails here.
    EXPECT_EQ(icon, QMessageBox::NoIcon);
    EXPECT_EQ(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

TEST_F(QtFrontTest, YesNoBoxAnswersTrueOnlyForYes) {
    const struct {
        QMessageBox::StandardButton press;
        bool expected;
    } cases[] = {{QMessageBox::Yes, true}, {QMessageBox::No, false}};
    // A fresh step is scheduled for each case, because each AskYesNo opens its own box and blocks
    // in it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        QMessageBox::StandardButtons buttons;
        QMessageBox::Icon icon = QMessageBox::Warning;
        OnModal([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box) return false;
            buttons = box->standardButtons();
            icon = box->icon();
            box->button(c.press)->click();
            return true;
        });
        // True only for Yes. The box offers Yes and No and shows no icon.
        EXPECT_EQ(AskYesNo("Kelvara", "Datei existiert bereits! Wollen Sie diese überschreiben?"), c.expected);
        EXPECT_EQ(buttons, QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(icon, QMessageBox::NoIcon);
    }
}

// ---- file dialogs ------------------------------------------------------

struct FilterCase {
    // Index of the pair in OpenFilterList that the dialog starts with as its current type.
    int32_t preselected;
    QStringList listed;  // what the dialog lists in the folder with the preselected type
};

void PrintTo(const FilterCase& c, std::ostream* os) { *os << "preselected " << c.preselected; }

class QtOpenFilterTest : public QtFrontTest, public testing::WithParamInterface<FilterCase> {};

TEST_P(QtOpenFilterTest, OpenDialogOffersTheTypesExactlyAsLabelledAndFiltersByTheirPatterns) {
    TempDir folder;
    // One byte each is enough, since the dialog lists files by name. c.Jpg and e.png match no
    // pattern.
    for (const char* name : {"a.jpg", "b.JPEG", "c.Jpg", "d.jpeg", "e.png", "f.JPG"})
        ASSERT_TRUE(WriteBytes(folder.File(name), {0}));
    QString title;
    QStringList labels, listed;
    // Stays -1 if the dialog has no type box.
    int current = -1;
    OnModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog) return false;
        title = dialog->windowTitle();
        auto* combo = dialog->findChild<QComboBox*>("fileTypeCombo");
        if (combo) {
            labels = ComboTexts(combo);
            current = combo->currentIndex();
        }
        // Points the open dialog at the test folder; ListedNames then waits for the expected
        // number of names.
        dialog->setDirectory(QString::fromStdString(folder.Path()));
        listed = ListedNames(dialog, GetParam().listed.size());
        // Rejecting makes ShowOpenDialog return the empty string.
        dialog->reject();
        return true;
    });
    EXPECT_EQ(ShowOpenDialog("Kelvara - Bild laden", "", OpenFilterList, GetParam().preselected), "");
    EXPECT_EQ(title, "Kelvara - Bild laden");
    EXPECT_EQ(labels, OpenFilterLabels);
    EXPECT_EQ(current, GetParam().preselected);
    EXPECT_EQ(listed, GetParam().listed);
}

// Patterns match case as the load rule does: c.Jpg, which the rule refuses, is never listed.
INSTANTIATE_TEST_SUITE_P(Preselected, QtOpenFilterTest,
                         testing::Values(FilterCase{0, {"a.jpg", "b.JPEG", "d.jpeg", "f.JPG"}},
                                         FilterCase{1, {"a.jpg"}}, FilterCase{2, {"d.jpeg"}},
                                         FilterCase{4, {"b.JPEG"}}));

TEST(QtFilterList, LabelsAndPatternsPairUpWithOrWithoutTheClosingBar) {
    // Each label gets its patterns appended in brackets, semicolons turned into spaces, even when
    // the label already shows them. A list without the closing bar parses the same, and an empty
    // list gives no filters.
    EXPECT_EQ(NameFiltersFromList(OpenFilterList),
              (QStringList{"Fotos (*.jpg *.jpeg *.JPG *.JPEG) (*.jpg *.jpeg *.JPG *.JPEG)", "Foto (*.jpg) (*.jpg)",
                           "Foto(*.jpeg) (*.jpeg)", "Foto (*.JPG) (*.JPG)", "Foto (*.JPEG) (*.JPEG)"}));
    EXPECT_EQ(NameFiltersFromList("PNG (*.png)|*.png"), QStringList{"PNG (*.png) (*.png)"});
    EXPECT_EQ(NameFiltersFromList("Bilder|*.jpg;*.png|"), QStringList{"Bilder (*.jpg *.png)"});
    EXPECT_EQ(NameFiltersFromList(""), QStringList{});
}

TEST_F(QtFrontTest, SaveDialogOpensInTheFolderOfAFullDefaultNameWithThatName) {
    TempDir folder;
    ASSERT_TRUE(WriteBytes(folder.File("teller.png"), {0}));
    QString directory, typed;
    OnModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog) return false;
        directory = dialog->directory().absolutePath();
        if (auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit")) typed = edit->text();
        dialog->reject();
        return true;
    });
    // A default name with a folder opens the dialog in that folder, with only the file name typed.
    ShowSaveDialog("Kelvara - Bild speichern", folder.File("teller.png"), "PNG (*.png)|*.png", 0);
    // Both sides go through QDir's absolute path, so they compare in the same form.
    EXPECT_EQ(directory, QDir(QString::fromStdString(folder.Path())).absolutePath());
    EXPECT_EQ(typed, "teller.png");
}

TEST_F(QtFrontTest, FileDialogWritesDatesAndSizesInGermanWhateverTheSessionLocale) {
    TempDir folder;
    // 1536 bytes, so the size has a fractional part and shows the decimal comma.
    ASSERT_TRUE(WriteBytes(folder.File("a.jpg"), std::vector<uint8_t>(1536, 0)));
    QString date, size;
    OnModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog) return false;
        dialog->setDirectory(QString::fromStdString(folder.Path()));
        // Waits for the one file to be listed before reading its row.
        ListedNames(dialog, 1);
        auto* view = dialog->findChild<QListView*>("listView");
        const QModelIndex name = view->model()->index(0, 0, view->rootIndex());
        // In the dialog's model, column 3 of the row holds the date and column 1 the size.
        date = name.siblingAtColumn(3).data().toString();
        size = name.siblingAtColumn(1).data().toString();
        dialog->reject();
        return true;
    });
    ShowOpenDialog("Kelvara - Bild laden", "", OpenFilterList, 0);
    const QLocale german(QLocale::German, QLocale::Germany);
    EXPECT_EQ(date, german.toString(QFileInfo(QString::fromStdString(folder.File("a.jpg"))).lastModified(),
                                    QLocale::ShortFormat));
    // formattedDataSize with a German locale gives the expected text.
    EXPECT_EQ(size, german.formattedDataSize(1536));
    EXPECT_TRUE(size.startsWith("1,5")) << size.toStdString();  // the German decimal comma
}

// One typed name: the dialog mode, what is typed and the path expected back.
struct TypedNameCase {
    const char* name;
    QFileDialog::AcceptMode mode;
    const char* typed;     // relative to the test folder
    const char* returned;  // relative to the test folder
};

void PrintTo(const TypedNameCase& c, std::ostream* os) { *os << c.name; }

class QtTypedNameTest : public QtFrontTest, public testing::WithParamInterface<TypedNameCase> {};

// The folder holds photo.jpg and teller.png.
TEST_P(QtTypedNameTest, DialogReturnsTheTypedPathUnchangedWithoutQuestions) {
    TempDir folder;
    ASSERT_TRUE(WriteBytes(folder.File("photo.jpg"), {0}));
    ASSERT_TRUE(WriteBytes(folder.File("teller.png"), {0}));
    const TypedNameCase& c = GetParam();
    // Counts any message box, such as an overwrite question, while it lives; none may appear.
    MessageBoxSentry sentry;
    OnModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog) return false;
        // The full path is typed, so the folder the dialog starts in does not matter.
        TypeAndReturn(dialog, QString::fromStdString(folder.File(c.typed)));
        return true;
    });
    // The save dialog's filter is PNG, yet names come back as typed: no .png added, a trailing dot
    // kept and another extension left alone.
    const std::string returned = c.mode == QFileDialog::AcceptOpen
                                     ? ShowOpenDialog("Kelvara - Bild laden", "", OpenFilterList, 0)
                                     : ShowSaveDialog("Kelvara - Bild speichern", "", "PNG (*.png)|*.png", 0);
    EXPECT_EQ(returned, folder.File(c.returned));
    EXPECT_EQ(sentry.Seen(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Names, QtTypedNameTest,
    testing::Values(TypedNameCase{"OpenExisting", QFileDialog::AcceptOpen, "photo.jpg", "photo.jpg"},
                    TypedNameCase{"OpenMissingFileInExistingFolder", QFileDialog::AcceptOpen, "neu.jpg", "neu.jpg"},
                    TypedNameCase{"SaveOverExistingAsksNothing", QFileDialog::AcceptSave, "teller.png", "teller.png"},
                    TypedNameCase{"SaveAddsNoSuffix", QFileDialog::AcceptSave, "teller", "teller"},
                    TypedNameCase{"SaveKeepsTrailingDot", QFileDialog::AcceptSave, "teller.", "teller."},
                    TypedNameCase{"SaveKeepsOtherExtension", QFileDialog::AcceptSave, "teller.jpg", "teller.jpg"}),
    [](const testing::TestParamInfo<TypedNameCase>& info) { return info.param.name; });

class QtMissingFolderTest : public QtFrontTest, public testing::WithParamInterface<QFileDialog::AcceptMode> {};

TEST_P(QtMissingFolderTest, DialogRefusesANameInAMissingFolderAndStaysOpen) {
    TempDir folder;
    // Both are set by the step while the dialog is still open.
    bool refusalShown = false, stillOpen = false;
    OnModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog) return false;
        // Scheduled before the Return press, because the dialog's refusal box opens and blocks
        // inside that key press.
        OnModal([&](QWidget* next) {
            auto* box = qobject_cast<QMessageBox*>(next);
            if (!box) return false;
            // The refusal must name the missing folder.
            refusalShown = box->text().contains(QString::fromStdString(folder.File("fehlt")));
            box->close();
            return true;
        });
        TypeAndReturn(dialog, QString::fromStdString(folder.File("fehlt/bild.jpg")));
        // After the box closes, the dialog is still the modal widget: a missing folder does not
        // end it.
        stillOpen = dialog->isVisible() && QApplication::activeModalWidget() == dialog;
        // Rejected, so ShowOpenDialog or ShowSaveDialog returns the empty string.
        dialog->reject();
        return true;
    });
    const std::string returned = GetParam() == QFileDialog::AcceptOpen
                                     ? ShowOpenDialog("Kelvara - Bild laden", "", OpenFilterList, 0)
                                     : ShowSaveDialog("Kelvara - Bild speichern", "", "PNG (*.png)|*.png", 0);
    EXPECT_EQ(returned, "");
    EXPECT_TRUE(refusalShown);
    EXPECT_TRUE(stillOpen);
}

INSTANTIATE_TEST_SUITE_P(Modes, QtMissingFolderTest, testing::Values(QFileDialog::AcceptOpen, QFileDialog::AcceptSave),
                         [](const testing::TestParamInfo<QFileDialog::AcceptMode>& info) {
                             return info.param == QFileDialog::AcceptOpen ? "Open" : "Save";
                         });

// ---- the whole program against the real window -------------------------

// The whole program; however it goes wrong, the run ends after the given milliseconds.
int RunKelvaraWithin(int milliseconds) {
    // Single-shot and on the stack, so it dies unfired when the run returns in time.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] {
        ADD_FAILURE() << "the run did not finish";
        // Closing any modal widget and then the main window lets RunKelvara leave its loop and
        // return.
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
        if (MainWindow* window = QtMainWindow()) window->windowHandle()->close();
    });
    watchdog.start(milliseconds);
    return RunKelvara();
}

// Rounds halves away from zero: 2.5 gives 3, -2.5 gives -3 and 2.4 gives 2.
int32_t HalfAwayFromZero(double x) { return static_cast<int32_t>(x > 0 ? std::floor(x + 0.5) : std::ceil(x - 0.5)); }

TEST(QtProgramRun, LoadingAPhotoShowsItCentredInItsFrameAndClosingEndsWithZero) {
    TempDir folder;
    const std::string photoPath = folder.File("teller.jpg");
    // A 200 x 150 picture; the expected frame positions below follow from its size.
    const Image picture = MakeTestPicture(200, 150);
    ASSERT_TRUE(WriteBytes(photoPath, EncodeTestJpeg(picture)));

    QString dialogTitle, windowTitle;
    std::vector<bool> enabledAtStart, enabledWithPhoto;
    bool checked = false;
    QImage shown;
    int32_t innerWidth = 0, innerHeight = 0;

    // Step 3: once the program is back in its loop with the photo on show, look and close.
    auto lookThenClose = [&] {
        // Polls until the photo is loaded and no dialog is open, then records what the window
        // shows and closes it.
        auto* timer = new QTimer;
        QObject::connect(timer, &QTimer::timeout, [&, timer] {
            if (!appState.photoLoaded || QApplication::activeModalWidget()) return;
            timer->stop();
            timer->deleteLater();
            MainWindow* window = QtMainWindow();
            innerWidth = InnerWidth();
            innerHeight = InnerHeight();
            windowTitle = window->windowTitle();
            for (QAction* action : window->menuBar()->actions()) enabledWithPhoto.push_back(action->isEnabled());
            shown = window->Canvas()->grab().toImage();
            checked = true;
            // Closing the window lets RunKelvara return 0, as checked below.
            window->windowHandle()->close();
        });
        timer->start(10);
    };
    // Step 2: the open dialog; type the photo's path.
    OnModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog) return false;
        dialogTitle = dialog->windowTitle();
        // Started while the dialog is up; the timer waits for a loaded photo with no modal widget,
        // so it acts only after the dialog has closed.
        lookThenClose();
        TypeAndReturn(dialog, QString::fromStdString(photoPath));
        return true;
    });
    // Step 1: choose "Bild laden" once the window is up.
    auto* start = new QTimer;
    // Waits for the window to be visible before choosing "Bild laden". The dialog's step is
    // already scheduled, since the program blocks in the open dialog.
    QObject::connect(start, &QTimer::timeout, [start, &enabledAtStart] {
        MainWindow* window = QtMainWindow();
        if (!window || !window->isVisible()) return;
        start->stop();
        start->deleteLater();
        // The program's own menu, with five entries.
        for (QAction* action : window->menuBar()->actions()) enabledAtStart.push_back(action->isEnabled());
        window->menuBar()->actions().value(0)->trigger();
    });
    start->start(10);
    // 30 seconds cover the load; on overrun the watchdog closes everything and the test fails.
    EXPECT_EQ(RunKelvaraWithin(30000), 0);
    // The window is gone once the program has returned.
    EXPECT_EQ(QtMainWindow(), nullptr);
    EXPECT_EQ(dialogTitle, "Kelvara - Bild laden");
    ASSERT_TRUE(checked);
    EXPECT_EQ(windowTitle, QString::fromUtf8("Kelvara \u2013 teller.jpg"));
    // Greyed while they would do nothing, usable once the photo is on show.
    EXPECT_EQ(enabledAtStart, (std::vector<bool>{true, false, false, false, true}));
    EXPECT_EQ(enabledWithPhoto, (std::vector<bool>{true, true, true, true, true}));

    // Centred as the program places it: innerHeight counts the menu bar, hence the 25.
    const int32_t left = HalfAwayFromZero((innerWidth - 200) / 2.0);
    const int32_t top = HalfAwayFromZero((innerHeight - 150 - 25) / 2.0);
    const uint32_t black = PackColour(0, 0, 0), grey = PackColour(240, 240, 240), red = PackColour(255, 0, 0);
    // Black at the photo's corners and on its right edge, grey one pixel beyond each side.
    EXPECT_EQ(ShownPixel(shown, left, top), black);
    EXPECT_EQ(ShownPixel(shown, left + 199, top + 149), black);
    EXPECT_EQ(ShownPixel(shown, left + 199, top + 10), black);
    EXPECT_EQ(ShownPixel(shown, left - 1, top + 70), grey);
    EXPECT_EQ(ShownPixel(shown, left + 200, top + 70), grey);
    EXPECT_EQ(ShownPixel(shown, left + 70, top - 1), grey);
    EXPECT_EQ(ShownPixel(shown, left + 70, top + 150), grey);
    EXPECT_EQ(ShownPixel(shown, left + 1, top + 75), red);  // leftmost point of the ellipse
    // Inside, away from the overlay lines, the photo itself (JPEG loses a little).
    for (const QPoint p : {QPoint(10, 10), QPoint(80, 60), QPoint(160, 110), QPoint(12, 130), QPoint(185, 8)}) {
        SCOPED_TRACE(testing::Message() << p.x() << "," << p.y());
        const uint8_t* expected = picture.Row(p.y()) + p.x() * 3;
        const QRgb actual = shown.pixel(left + p.x(), top + p.y());
        EXPECT_NEAR(qRed(actual), expected[0], 16);
        EXPECT_NEAR(qGreen(actual), expected[1], 16);
        EXPECT_NEAR(qBlue(actual), expected[2], 16);
    }
}

// "Teller finden" in the real window: the fourth entry, a plate found without a word and
// the red ellipse on its rim, then "Kein Teller gefunden." on a photo without one.
TEST(QtProgramRun, TellerFindenPutsTheEllipseOnTheRimOrSaysThereIsNoPlate) {
    TempDir folder;
    const std::string platePath = folder.File("teller.jpg"), emptyPath = folder.File("leer.jpg");
    // Width 500, height 360, centre (250, 180), semi-axes 140 and 140, angle 0, seed 3: a round
    // plate in the middle of the photo.
    const EllipsePlateScene scene{500, 360, 250, 180, 140, 140, 0, 3};
    ASSERT_TRUE(WriteBytes(platePath, EncodeTestJpeg(MakeEllipsePlatePhoto(scene))));
    // A plain grey photo 300 wide, with no plate in it.
    ASSERT_TRUE(WriteBytes(emptyPath, EncodeTestJpeg(MakeUniformPhoto(300, 200, PackColour(90, 90, 90)))));

    QStringList entries;
    QImage shown;
    CanvasRect photo, selection;
    QString caption, text;
    int step = 0;
    // Schedules the answer to the next file dialog; callers do this before the trigger that opens
    // it.
    auto typePath = [](const std::string& path) {
        OnModal([path](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (!dialog) return false;
            TypeAndReturn(dialog, QString::fromStdString(path));
            return true;
        });
    };
    QTimer driver;
    // A step machine. Every 10 ms the driver does nothing while a dialog is open, and otherwise
    // moves on only once the state its step waits for has arrived.
    QObject::connect(&driver, &QTimer::timeout, [&] {
        MainWindow* window = QtMainWindow();
        if (!window || !window->isVisible() || QApplication::activeModalWidget()) return;
        // The fourth entry, or null until the program has added it.
        QAction* findEntry = window->menuBar()->actions().value(3);
        switch (step) {
            case 0:
                for (QAction* action : window->menuBar()->actions()) entries << QString(action->text()).remove(u'&');
                // The answer is scheduled before the trigger, since the program blocks in the
                // dialog.
                typePath(platePath);
                window->menuBar()->actions().value(0)->trigger();
                ++step;
                break;
            case 1:
                if (!appState.photoLoaded || !findEntry) return;
                findEntry->trigger();
                ++step;
                break;
            case 2:
                // The finder has run once the selection differs from the photo's rectangle.
                if (appState.SelectionRect == appState.PhotoRect) return;
                photo = appState.PhotoRect;
                selection = appState.SelectionRect;
                shown = window->Canvas()->grab().toImage();
                typePath(emptyPath);
                window->menuBar()->actions().value(0)->trigger();
                ++step;
                break;
            case 3:
                // The empty photo is 300 wide, which tells its load apart from the plate photo,
                // 500 wide.
                if (WorkPhoto.width != 300) return;
                // Scheduled before the trigger, because the program shows its answer in a modal
                // box.
                OnModal([&](QWidget* modal) {
                    auto* box = qobject_cast<QMessageBox*>(modal);
                    if (!box) return false;
                    caption = box->windowTitle();
                    text = box->text();
                    box->button(QMessageBox::Ok)->click();
                    return true;
                });
                findEntry->trigger();
                ++step;
                break;
            case 4:
                // text is set once the box has been answered.
                if (text.isEmpty()) return;
                window->windowHandle()->close();
                ++step;
                break;
        }
    });
    driver.start(10);
    EXPECT_EQ(RunKelvaraWithin(60000), 0);
    EXPECT_EQ(entries,
              (QStringList{"Bild laden", "automatische Auswahl", "Bild speichern", "Teller finden", "Vorschau"}));
    // The driver reached at least the second load, so the recorded selection and picture are
    // valid.
    ASSERT_GE(step, 3);
    // The red ellipse inscribed in the selection lies on the rim: on the middle row, its
    // leftmost point within a few pixels inside the plate's outer edge.
    const double scale = (photo.right - photo.left) / static_cast<double>(scene.width);
    const int rimLeft = photo.left + static_cast<int>(std::lround((scene.centreX - scene.a) * scale));
    const int middleRow = (selection.top + selection.bottom) / 2;
    bool red = false;
    // Seven columns from the rim's outer edge inward, on the selection's middle row; one pure red
    // pixel is enough.
    for (int x = rimLeft; x <= rimLeft + 6; ++x) red = red || ShownPixel(shown, x, middleRow) == PackColour(255, 0, 0);
    EXPECT_TRUE(red) << "no red ellipse near canvas column " << rimLeft;
    EXPECT_EQ(caption, "Kelvara");
    EXPECT_EQ(text, QString::fromUtf8("Kein Teller gefunden."));
}

// A series in the real window: the first photo with the finder's selection, Page Down
// to a photo without a plate, Ctrl+S saves beside it without a dialog and, as the last
// photo, ends the series with a message.
TEST(QtProgramRun, ASeriesPagesWithTheKeysAndSavesWithCtrlSWithoutADialog) {
    TempDir folder;
    const EllipsePlateScene scene{500, 360, 250, 180, 140, 140, 0, 3};
    ASSERT_TRUE(WriteBytes(folder.File("a.jpg"), EncodeTestJpeg(MakeEllipsePlatePhoto(scene))));
    ASSERT_TRUE(WriteBytes(folder.File("b.jpg"), EncodeTestJpeg(MakeUniformPhoto(300, 200, PackColour(90, 90, 90)))));
    std::vector<SeriesPhoto> photos;
    std::vector<std::string> notes;
    std::string error;
    // A series from the folder, a.jpg then b.jpg. SetSeries hands it to the program before the
    // program starts.
    ASSERT_TRUE(BuildSeries(SeriesRequest{{folder.Path()}, "", false}, photos, notes, error)) << error;
    SetSeries(std::move(photos));

    QStringList titles;
    QString text;
    bool dialogSeen = false;
    int step = 0;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        MainWindow* window = QtMainWindow();
        if (!window || !window->isVisible()) return;
        // Any message box is read and answered. Any other modal widget is a dialog, which this
        // test does not expect, and it is closed.
        if (QWidget* modal = QApplication::activeModalWidget()) {
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                text = box->text();
                box->button(QMessageBox::Ok)->click();
            } else {
                dialogSeen = true;
                modal->close();
            }
            return;
        }
        const QString title = window->windowTitle();
        switch (step) {
            case 0:
                // The title shows the series count once the first photo is up.
                if (!title.contains(u'/')) return;
                titles << title;
                // PageDown moves to the second photo, which has no plate.
                QTest::keyClick(window->windowHandle(), Qt::Key_PageDown);
                ++step;
                break;
            case 1:
                if (!title.contains(QStringLiteral("2/2"))) return;
                titles << title;
                // Ctrl+S saves the last photo without a dialog, and the message that the series is
                // done follows.
                QTest::keyClick(window->windowHandle(), Qt::Key_S, Qt::ControlModifier);
                ++step;
                break;
            case 2:
                if (text.isEmpty()) return;
                titles << title;
                window->windowHandle()->close();
                ++step;
                break;
        }
    });
    driver.start(10);
    EXPECT_EQ(RunKelvaraWithin(60000), 0);
    // The series has ended with its last save.
    EXPECT_FALSE(SeriesActive());
    EXPECT_EQ(titles, (QStringList{QString::fromUtf8("Kelvara \u2013 1/2 \u2013 a.jpg"),
                                   QString::fromUtf8("Kelvara \u2013 2/2 \u2013 b.jpg \u2013 kein Teller gefunden"),
                                   QString::fromUtf8("Kelvara \u2013 2/2 \u2013 b.jpg \u2013 gespeichert: b.png")}));
    EXPECT_FALSE(dialogSeen);
    EXPECT_TRUE(text.startsWith(QStringLiteral("Die Serie ist fertig"))) << text.toStdString();
    // Both files beside the photo must exist and pass HoldsCutout with the numbers given.
    EXPECT_TRUE(HoldsCutout(folder.File("b.png"), 350));
    EXPECT_TRUE(HoldsCutout(folder.File("b_k.png"), 190));
}

// The window's own keys in the real window: the arrows move the selection, Ctrl+Z takes
// it back, Ctrl+Shift+Z and Ctrl+Y redo, F9 opens the preview beside the canvas without
// changing it, and the preview goes with the window.
TEST(QtProgramRun, TheSelectionKeysAndF9ReachTheirCommands) {
    TempDir folder;
    const std::string photoPath = folder.File("teller.jpg");
    ASSERT_TRUE(WriteBytes(photoPath, EncodeTestJpeg(MakeTestPicture(300, 200))));
    // One key press, and where the selection's left and top edges must be afterwards.
    struct Press {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int dx, dy;  // the selection's left and top edge afterwards, from the photo's
    };
    // An arrow moves by 1 and Shift+arrow by 10, so the top goes to 1, then 11. Two undos go back
    // to 1 and 0, and the two redo keys step forward to 1 and 11. A second Ctrl+Y has nothing left
    // to redo and stays at 11, and Right moves the left edge to 1.
    const Press presses[] = {
        {Qt::Key_Down, Qt::NoModifier, 0, 1},     {Qt::Key_Down, Qt::ShiftModifier, 0, 11},
        {Qt::Key_Z, Qt::ControlModifier, 0, 1},   {Qt::Key_Z, Qt::ControlModifier, 0, 0},
        {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, 0, 1},
        {Qt::Key_Y, Qt::ControlModifier, 0, 11},  {Qt::Key_Y, Qt::ControlModifier, 0, 11},
        {Qt::Key_Right, Qt::NoModifier, 1, 11},
    };
    std::vector<CanvasRect> selections;
    CanvasRect photo;
    QSize canvasBefore, canvasAfter;
    bool previewShown = false, keysWithPreview = false;
    QString previewTitle;
    QPointer<QWidget> preview;
    size_t step = 0;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        MainWindow* window = QtMainWindow();
        // Nothing happens while a dialog is open or before the photo given to RunKelvara is
        // loaded.
        if (!window || !window->isVisible() || QApplication::activeModalWidget() || !appState.photoLoaded) return;
        // The photo's rectangle, from which every expected edge is measured.
        if (step == 0) photo = appState.PhotoRect;
        if (step > 0 && step <= std::size(presses)) {
            // Wait until the last press was handled.
            const Press& last = presses[step - 1];
            // Records each press only once the selection shows its effect.
            if (appState.SelectionRect.top != photo.top + last.dy || appState.SelectionRect.left != photo.left + last.dx)
                return;
            selections.push_back(appState.SelectionRect);
        }
        if (step < std::size(presses)) {
            QTest::keyClick(window->windowHandle(), presses[step].key, presses[step].modifiers);
            ++step;
            return;
        }
        if (step == std::size(presses)) {
            // Canvas size before F9, to show that the preview opens beside the canvas and takes no
            // room from it.
            canvasBefore = window->Canvas()->size();
            QTest::keyClick(window->windowHandle(), Qt::Key_F9);
            ++step;
            return;
        }
        if (step == std::size(presses) + 1) {
            // The preview is the other visible top-level window whose title contains "Vorschau".
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top != window && top->isVisible() && top->windowTitle().contains(QStringLiteral("Vorschau")))
                    preview = top;
            if (!preview) return;
            previewShown = true;
            previewTitle = preview->windowTitle();
            canvasAfter = window->Canvas()->size();
            // Whichever window has the keyboard, the keys reach the commands.
            QTest::keyClick(window->windowHandle(), Qt::Key_Z, Qt::ControlModifier);
            ++step;
            return;
        }
        if (step == std::size(presses) + 2) {
            // Ctrl+Z on the main window has undone the Right press.
            if (appState.SelectionRect.left != photo.left) return;  // the undo of the last arrow
            // Sent to the preview's own window: the key must still reach the selection command.
            QTest::keyClick(preview->windowHandle(), Qt::Key_Left, Qt::ShiftModifier);
            ++step;
            return;
        }
        // Shift+Left has been handled once the right edge stands 10 pixels in from the photo's.
        if (appState.SelectionRect.right != photo.right - 10) return;
        keysWithPreview = true;
        window->windowHandle()->close();
        // Stopped here, so no later tick acts on a closing window.
        driver.stop();
    });
    driver.start(10);
    // The same guard as RunKelvaraWithin but without closing a modal widget, because RunKelvara
    // starts here with a photo path.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] {
        ADD_FAILURE() << "the run did not finish";
        if (MainWindow* window = QtMainWindow()) window->windowHandle()->close();
    });
    watchdog.start(30000);
    // Starts with the photo already loaded.
    EXPECT_EQ(RunKelvara(photoPath), 0);
    ASSERT_EQ(selections.size(), std::size(presses));
    for (size_t i = 0; i < selections.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(selections[i].top, photo.top + presses[i].dy);
        EXPECT_EQ(selections[i].left, photo.left + presses[i].dx);
    }
    EXPECT_TRUE(previewShown);
    EXPECT_EQ(previewTitle, QString::fromUtf8("Kelvara \u2013 Vorschau"));
    EXPECT_EQ(canvasAfter, canvasBefore);
    EXPECT_TRUE(keysWithPreview);
    // QPointer turns null once the preview widget is deleted.
    EXPECT_TRUE(preview.isNull()) << "the preview outlived the main window";
}

}  // namespace

namespace {

// The program started with exactly this environment; its exit code and what it wrote to stderr.
std::pair<int, std::string> RunProgram(std::vector<std::string> environment) {
    int pipeEnds[2];
    // The pipe carries the child's stderr to this process; if it cannot be made, nothing runs.
    if (pipe(pipeEnds) != 0) return {-1, ""};
    const pid_t child = fork();
    if (child == 0) {
        // In the child, stderr becomes the pipe's write end, and the unused read end is closed.
        dup2(pipeEnds[1], 2);
        close(pipeEnds[0]);
        std::vector<char*> env;
        // execle wants mutable char pointers. std::string::data gives them, and the strings live
        // in the child until exec replaces it.
        for (std::string& entry : environment) env.push_back(entry.data());
        env.push_back(nullptr);
        // Runs the program with exactly these variables and no argument beyond its name.
        execle(KELVARA_APP, KELVARA_APP, static_cast<char*>(nullptr), env.data());
        // Reached only if execle failed. _exit ends the child without running the exit handlers
        // copied from the test process.
        _exit(127);
    }
    // The parent closes its write end, or read would never see end of file.
    close(pipeEnds[1]);
    std::string text;
    char buffer[4096];
    // Reads until end of file, which comes once every copy of the write end is closed.
    for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // A normal exit gives its code, and death by a signal gives 128 plus the signal number, as
    // shells report it.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), text};
}

}  // namespace

TEST(NoDisplay, VersionThatCannotBeWrittenIsAFailure) {
    // The shell applies the redirections in order: stderr goes to the pipe, then stdout to
    // /dev/full, where every write fails.
    FILE* pipe = popen(KELVARA_APP " --version 2>&1 >/dev/full", "r");
    ASSERT_NE(pipe, nullptr);
    std::string text;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
    // pclose returns the shell's wait status, read with the same macros as for waitpid.
    const int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    // The failed write must be reported on stderr, in German, with exit code 1.
    EXPECT_NE(text.find("Ausgabe konnte nicht geschrieben werden"), std::string::npos) << text;
}

TEST(NoDisplay, TheProgramSaysSoInGermanAndEndsWithOne) {
    // A display number nobody serves, and none at all.
    for (const char* display : {"DISPLAY=:97.0", "DISPLAY="}) {
        SCOPED_TRACE(display);
        // No QT_QPA_PLATFORM is passed, so this binary's offscreen setting does not reach the
        // program. HOME and PATH are all it gets besides DISPLAY.
        const auto [code, text] = RunProgram({display, "HOME=/tmp", "PATH=/usr/bin:/bin"});
        EXPECT_EQ(code, 1);
        EXPECT_NE(text.find("Kelvara kann kein Fenster öffnen: Die Anzeige ist nicht erreichbar."), std::string::npos)
            << text;
    }
}
