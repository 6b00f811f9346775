// The window on the offscreen platform: layout, focus, accessible names, the pickers, dropped
// files, the entries, Start and its warnings, a conversion that takes a while and its stop,
// Cancel.
#include "converter_window.h"
#include "desktop_start_host.h"
#include "expected_report.h"
#include "platform.h"
#include "recording_host.h"
#include "report.h"
#include "test_files.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

using namespace pradelix;

namespace {

// Answers the file dialog with queued paths ("" for cancel) and remembers how it was asked.
struct FakeChooser {
    // Handed out from the front, one per call, so a test lists them in the order it will press the
    // Open buttons. Once the list is empty, further calls get a null string, which counts as a
    // cancel.
    QStringList answers;
    // These hold the arguments of the latest call only: each call overwrites them, so a test that
    // cares about an earlier call must look before the next one.
    QWidget* parent = nullptr;
    QString initialDir, filters;
    int calls = 0;

    // The returned function keeps a pointer to this object, so answers may still be filled in
    // after a window was given the function. The object must stay where it is and outlive that
    // window, which is why the tests declare it first.
    FileChooser chooser() {
        return [this](QWidget* p, const QString& dir, const QString& f) {
            ++calls;
            parent = p;
            initialDir = dir;
            filters = f;
            return answers.isEmpty() ? QString() : answers.takeFirst();
        };
    }
};

// Finds a widget anywhere below the window by object name and type. It does not return null, so
// callers use the result unchecked; the window itself is not among its own children and cannot be
// found this way.
template <typename W>
W* child(const QWidget& window, const char* name) {
    W* widget = window.findChild<W*>(QString::fromLatin1(name));
    if (widget == nullptr) {
        // This ends the whole test program, not just the current test. QVERIFY cannot serve here,
        // since it leaves the function with a plain return and this one has to return a pointer.
        qFatal("no widget %s", name);
    }
    return widget;
}

// Gives the marker text, not an empty array, for a file that cannot be opened, so a missing file
// is not mistaken for an empty one in a comparison. The bytes come unchanged, line endings
// included.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Replaces whatever the file held. A failed check here marks the test as failed but returns only
// from this helper, so the calling test runs on.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // Opened without QIODevice::Text, so that "\n" and "\r\n" reach the disk as written on each
    // platform; several tests compare exactly these bytes after a conversion.
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Runs the event loop as main does; its exit status. A loop that nothing ends stops with 99
// after ten seconds, so that a window failing to close fails the test instead of hanging it.
int execGuarded() {
    // Local to this call, so the timer is gone once the loop ends and cannot stop a loop that a
    // later test starts.
    QTimer guard;
    guard.callOnTimeout([] { QCoreApplication::exit(99); });
    guard.start(10000);
    return QApplication::exec();
}

// What a message box showed before it was dismissed.
struct SeenBox {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Starts at -1, which no real box can have, so a box without buttons and no box at all remain
    // distinguishable.
    int buttons = -1;
    QWidget* parent = nullptr;
    int count = 0;
};

// Dismisses every message box as soon as it is up, remembering the last one.
class BoxAnswerer {
public:
    // Polls rather than reacting to a signal, because a modal box runs an event loop of its own
    // inside the call that shows it. The timer keeps firing in that nested loop, and so it can
    // close the box its caller is waiting on.
    BoxAnswerer() {
        QObject::connect(&poll_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) {
                return;
            }
            // All of this is copied before accept(), because the caller may destroy the box as
            // soon as it has been dismissed.
            seen.title = box->windowTitle();
            seen.text = box->text();
            seen.icon = box->icon();
            seen.buttons = static_cast<int>(box->buttons().size());
            seen.parent = box->parentWidget();
            ++seen.count;
            box->accept();
        });
        poll_.start(10);
    }
    SeenBox seen;

private:
    // The connected function uses this object; as the timer is a member, it dies with the object
    // and does not call into one that is gone.
    QTimer poll_;
};

} // namespace

class WindowTest : public QObject {
    Q_OBJECT

private slots:
    void widgetsAreNamedAndPlaced();
    void sizeIsFixedAndFullWhenEmpty();
    void titleBarOffersNothingToResize();
    void focusStartsInMovieEntryAndFollowsOrder();
    void everyControlHasAnAccessibleName();
    // A slot whose name ends in _data is not a test: Qt Test calls it first to fill the table,
    // then runs the slot of the same name once for each row.
    void pickersFillAndCancelEmpties_data();
    void pickersFillAndCancelEmpties();
    void droppedFilesFillOrAreRefused_data();
    void droppedFilesFillOrAreRefused();
    void typingEditsOnlyTheEntryValues();
    void startUsesMovieNameAndBothPaths();
    void failedStartKeepsWindowUsable_data();
    void failedStartKeepsWindowUsable();
    void failedStartShowsWarningAndWindowStaysUsable();
    void linuxStartShowsNoticeAndEnds();
    void cancelEndsWithStatusZero();
    void realHostShowsLinuxNoticeThenEnds();
    void aSlowConversionShowsHowFarItIsAndTheWindowStaysAlive();
    void stoppingLeavesTheTemplateAndTheWindowAsTheyWere();
    void closingTheWindowStopsTheConversion();
    void aReadThatNeverReturnsStillGivesTheWindowBack();
};

// Checks the structure first, from a table of grid cells, and then real coordinates, which mean
// something only after the window has been shown and laid out.
void WindowTest::widgetsAreNamedAndPlaced() {
    testing::RecordingHost host("Darwin", PathStyle::Posix);
    ConverterWindow window(host);
    QCOMPARE(window.objectName(), QStringLiteral("root"));
    QCOMPARE(window.windowTitle(), QStringLiteral("Pradelix"));

    struct Placed {
        const char* name;
        const char* grid; // object name of the widget whose grid holds it
        int row, column;
    };
    const Placed placed[] = {
        {"frame1", "root", 0, 0},   {"button1", "root", 0, 3},
        {"button2", "root", 1, 3},  {"frame2", "root", 2, 0},
        {"label1", "frame1", 0, 0}, {"file1_entry", "frame1", 1, 2},
        {"label2", "frame1", 3, 0}, {"file2_entry", "frame1", 4, 2},
    };
    for (const Placed& p : placed) {
        QWidget* widget = child<QWidget>(window, p.name);
        // The window is the owner for "root" and is taken directly, since child() searches only
        // below it.
        QWidget* owner = QString::fromLatin1(p.grid) == window.objectName()
                             ? &window
                             : child<QWidget>(window, p.grid);
        auto* grid = qobject_cast<QGridLayout*>(owner->layout());
        QVERIFY2(grid != nullptr, p.grid);
        const int index = grid->indexOf(widget);
        QVERIFY2(index >= 0, p.name);
        int row = -1, column = -1, rowSpan = 0, columnSpan = 0;
        // The values set above are ones no correct cell has (-1 for a position, 0 for a span), so
        // an item the grid did not describe would fail the comparisons below.
        grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
        QCOMPARE(row, p.row);
        QCOMPARE(column, p.column);
        QCOMPARE(rowSpan, 1);
        QCOMPARE(columnSpan, 1);
        QCOMPARE(grid->itemAt(index)->alignment(), Qt::AlignCenter);
    }

    QCOMPARE(child<QLabel>(window, "label1")->text(), QStringLiteral("movFile>>"));
    QCOMPARE(child<QLabel>(window, "label2")->text(), QStringLiteral("xmlFile>>"));
    QCOMPARE(child<QPushButton>(window, "button1")->text(), QStringLiteral("Open"));
    QCOMPARE(child<QPushButton>(window, "button2")->text(), QStringLiteral("Open"));
    auto* button3 = child<QPushButton>(window, "button3");
    auto* button4 = child<QPushButton>(window, "button4");
    QCOMPARE(button3->text(), QStringLiteral("Start"));
    QCOMPARE(button4->text(), QStringLiteral("Cancel"));
    auto* frame2 = child<QFrame>(window, "frame2");
    // The positions compared further down are relative to the parent, so the two buttons can be
    // compared with each other only because both lie in frame2.
    QCOMPARE(button3->parentWidget(), frame2);
    QCOMPARE(button4->parentWidget(), frame2);
    QCOMPARE(child<QFrame>(window, "frame1")->layout()->contentsMargins(),
             QMargins(10, 10, 10, 10));
    QCOMPARE(frame2->layout()->contentsMargins(), QMargins(0, 5, 0, 5));

    // Start, then Cancel, side by side from the left edge of frame2.
    window.show();
    // The layout gives the widgets their final places when the window is shown; coordinates read
    // earlier could be those of widgets not laid out yet.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Zero also depends on the left margin of frame2 being 0, which was checked just above.
    QCOMPARE(button3->x(), 0);
    QCOMPARE(button4->x(), button3->width());
    QCOMPARE(button4->y(), button3->y());
    // The second Open is directly below the first, and frame2 below both.
    auto* button1 = child<QPushButton>(window, "button1");
    auto* button2 = child<QPushButton>(window, "button2");
    QCOMPARE(button2->x(), button1->x());
    // y plus height is the first row below a widget: a button at y 4 that is 30 high takes rows 4
    // to 33, so the next may begin at 34.
    QVERIFY(button2->y() >= button1->y() + button1->height());
    QVERIFY(frame2->y() >= button2->y() + button2->height());
    QVERIFY(button1->x() >= child<QFrame>(window, "frame1")->geometry().right());
}

void WindowTest::sizeIsFixedAndFullWhenEmpty() {
    testing::RecordingHost host("Darwin", PathStyle::Posix);
    ConverterWindow window(host);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QSize shown = window.size();
    // Equal minimum and maximum sizes are what fixes the window. They are compared with the size
    // after showing, so the fixed size is also the one the empty window is displayed with.
    QCOMPARE(window.minimumSize(), shown);
    QCOMPARE(window.maximumSize(), shown);

    // Qt limits a resize to the maximum size, so asking for twice the size must leave it
    // unchanged.
    window.resize(shown * 2);
    QCOMPARE(window.size(), shown);

    // Entries hold 50 characters, and long text scrolls rather than widening the window.
    auto* entry = child<QLineEdit>(window, "file1_entry");
    // Measured in widths of the digit 0 so that the check holds for different fonts. With a digit
    // 8 pixels wide, the entry must be at least 400 and less than 480 pixels wide; the slack of
    // ten digits leaves room for frame and margins.
    QVERIFY(entry->width() >= 50 * entry->fontMetrics().horizontalAdvance(QLatin1Char('0')));
    QVERIFY(entry->width() < 60 * entry->fontMetrics().horizontalAdvance(QLatin1Char('0')));
    entry->setText(QString(300, QLatin1Char('W')));
    // A changed entry may ask for a new layout through a posted event. Handling those events first
    // makes sure the size is measured after any such layout.
    QCoreApplication::processEvents();
    QCOMPARE(window.size(), shown);
}

// Neither a Maximize (zoom) button nor a sizing border on a window whose size is fixed. On the
// windows platform the frame Windows draws is checked too; the window_frame test runs this
// function there, with PRADELIX_NATIVE_FRAME set.
void WindowTest::titleBarOffersNothingToResize() {
    testing::RecordingHost host("Windows", PathStyle::Windows);
    ConverterWindow window(host);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const Qt::WindowFlags flags = window.windowFlags();
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowFullscreenButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowTitleHint));
    // The flags above are only what Qt was asked for. Without the variable the test ends here,
    // because the offscreen platform has no native frame to look at.
    if (!qEnvironmentVariableIsSet("PRADELIX_NATIVE_FRAME")) {
        return;
    }
    // Makes sure the variable was not set on another platform, where the style bits below would
    // say nothing about the frame Windows draws.
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("windows"));
#ifdef Q_OS_WIN
    const auto style =
        static_cast<LONG_PTR>(GetWindowLongPtrW(reinterpret_cast<HWND>(window.winId()), GWL_STYLE));
    // WS_CAPTION consists of two bits, WS_BORDER and WS_DLGFRAME. Comparing with the whole value
    // requires both; testing for non-zero would be satisfied by a border alone.
    QVERIFY((style & WS_CAPTION) == WS_CAPTION);
    QVERIFY(style & WS_SYSMENU);
    QVERIFY(style & WS_MINIMIZEBOX);
    QVERIFY(!(style & WS_MAXIMIZEBOX));
    // WS_THICKFRAME is the border a user can drag to change the size, so it must be missing even
    // though the caption is there.
    QVERIFY(!(style & WS_THICKFRAME));
#else
    QFAIL("the native frame is checked on Windows only");
#endif
}

void WindowTest::focusStartsInMovieEntryAndFollowsOrder() {
    testing::RecordingHost host("Darwin", PathStyle::Posix);
    ConverterWindow window(host);
    window.show();
    QApplication::setActiveWindow(&window);
    // Qt reports a focus widget only while one of its windows is active, so the walk below must
    // not begin before that.
    QVERIFY(QTest::qWaitForWindowActive(&window));

    // Each round checks the focused widget and then presses Tab. Six names mean six presses, and
    // the check after the loop shows that the last one wraps round to the movie entry. The stop
    // button is not listed: Tab passes over hidden widgets.
    const char* order[] = {"file1_entry", "file2_entry", "button1",
                           "button2",     "button3",     "button4"};
    for (const char* name : order) {
        QWidget* focused = QApplication::focusWidget();
        QVERIFY(focused != nullptr);
        QCOMPARE(focused->objectName(), QString::fromLatin1(name));
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("file1_entry"));
}

// Works in two passes: a table of known controls with exact names and roles, then a walk of the
// whole accessible tree, which also catches a focusable control that nobody added to the table.
void WindowTest::everyControlHasAnAccessibleName() {
    testing::RecordingHost host("Darwin", PathStyle::Posix);
    ConverterWindow window(host);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    struct Expected {
        const char* widget;
        const char* visible; // the text on screen, which stays as it was
        const char* name;
        QAccessible::Role role;
    };
    const Expected expected[] = {
        {"button1", "Open", "Choose the movie", QAccessible::Button},
        {"button2", "Open", "Choose the template", QAccessible::Button},
        {"file1_entry", "", "Movie name", QAccessible::EditableText},
        {"file2_entry", "", "Template file name", QAccessible::EditableText},
        {"button3", "Start", "Start converting", QAccessible::Button},
        {"button4", "Cancel", "Cancel", QAccessible::Button},
        // Shown while a conversion runs.
        {"progress", "", "Conversion progress", QAccessible::ProgressBar},
        {"stop", "Stop", "Stop converting", QAccessible::Button},
    };
    for (const Expected& e : expected) {
        QWidget* widget = child<QWidget>(window, e.widget);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        QVERIFY2(accessible != nullptr && accessible->isValid(), e.widget);
        QCOMPARE(accessible->role(), e.role);
        QCOMPARE(accessible->text(QAccessible::Name), QString::fromUtf8(e.name));
        // Only buttons have their visible text compared, so the empty texts in the rows for the
        // entries and the progress bar are placeholders and are not checked.
        if (auto* button = qobject_cast<QPushButton*>(widget)) {
            QCOMPARE(button->text(), QString::fromUtf8(e.visible));
        }
    }

    // Every control a keyboard reaches, in the accessible tree of the window, says what it is
    // and what it is for, and no two share a name.
    QStringList names;
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(&window);
    QVERIFY(root != nullptr);
    // A stack of nodes still to visit, so the tree is walked without recursion. Qt owns the
    // interfaces, and they must not be deleted here.
    std::vector<QAccessibleInterface*> pending = {root};
    while (!pending.empty()) {
        QAccessibleInterface* node = pending.back();
        pending.pop_back();
        for (int i = 0; i < node->childCount(); ++i) {
            pending.push_back(node->child(i));
        }
        if (!node->state().focusable) {
            continue;
        }
        const QString what = node->object()->objectName();
        QVERIFY2(!node->text(QAccessible::Name).isEmpty(), qPrintable(what));
        QVERIFY2(!node->text(QAccessible::Description).isEmpty(), qPrintable(what));
        names.append(node->text(QAccessible::Name));
    }
    // Seven is the five buttons and two entries of the table above; the progress bar takes no
    // focus. A new focusable control changes this number, and the count after removing duplicates
    // has to follow it.
    QCOMPARE(names.size(), 7);
    names.removeDuplicates();
    QCOMPARE(names.size(), 7);
}

void WindowTest::pickersFillAndCancelEmpties_data() {
    // The names and types of the columns must match the QFETCH lines in the test, and each row
    // must give its values in this order.
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("windowsHost");
    QTest::addColumn<QString>("picked");
    QTest::addColumn<QString>("filters");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path");

    const QString mov = QStringLiteral("*.mov");
    // Two separate filters, as ";;" is what divides them in the filter string of a Qt file dialog.
    const QString xml = QStringLiteral("*.xml;;*.fcpxml");
    QTest::newRow("movie") << 1 << false << QStringLiteral("/Users/me/Shots/cut 1.mov") << mov
                           << QStringLiteral("cut 1.mov")
                           << QStringLiteral("/Users/me/Shots/cut 1.mov");
    // The chosen path has backslashes and the stored one forward slashes: "C:\Clips\a.mov" must
    // leave "a.mov" in the entry and "C:/Clips/a.mov" as the path.
    QTest::newRow("movie on Windows")
        << 1 << true << QStringLiteral("C:\\Clips\\a.mov") << mov << QStringLiteral("a.mov")
        << QStringLiteral("C:/Clips/a.mov");
    QTest::newRow("document") << 2 << false << QStringLiteral("/Users/me/映像/board.fcpxml") << xml
                              << QStringLiteral("board.fcpxml")
                              << QStringLiteral("/Users/me/映像/board.fcpxml");
    QTest::newRow("document on Windows")
        << 2 << true << QStringLiteral("D:\\Projekt\\ä b\\board.xml") << xml
        << QStringLiteral("board.xml") << QStringLiteral("D:/Projekt/ä b/board.xml");
}

// One test serves both Open buttons. The button number picks the entry that should change, the one
// that should not, and the matching path in the selection.
void WindowTest::pickersFillAndCancelEmpties() {
    QFETCH(int, button);
    QFETCH(bool, windowsHost);
    QFETCH(QString, picked);
    QFETCH(QString, filters);
    QFETCH(QString, name);
    QFETCH(QString, path);

    testing::RecordingHost host("Darwin", PathStyle::Posix);
    // Only the path style varies between rows. The host keeps the name "Darwin", so a difference
    // in the result comes from how the path is taken apart and not from the system's name.
    host.style = windowsHost ? PathStyle::Windows : PathStyle::Posix;
    FakeChooser chooser;
    chooser.answers = {picked, QString()}; // chosen, then cancelled
    ConverterWindow window(host, chooser.chooser());
    auto* entry = child<QLineEdit>(window, button == 1 ? "file1_entry" : "file2_entry");
    auto* other = child<QLineEdit>(window, button == 1 ? "file2_entry" : "file1_entry");
    auto* openButton = child<QPushButton>(window, button == 1 ? "button1" : "button2");
    // Asks the window again at each call, so the same function shows the path after the choice and
    // after the cancel. file3 holds the movie's path and file4 the document's.
    const auto fullPath = [&] {
        const SelectionValues values = window.selection();
        return QString::fromStdString(button == 1 ? values.file3 : values.file4);
    };

    QTest::mouseClick(openButton, Qt::LeftButton);
    QCOMPARE(chooser.calls, 1);
    QCOMPARE(chooser.parent, &window);
    QCOMPARE(chooser.filters, filters);
    QCOMPARE(chooser.initialDir, QCoreApplication::applicationDirPath());
    QCOMPARE(entry->text(), name);
    QCOMPARE(fullPath(), path);
    QVERIFY(other->text().isEmpty());

    // The second answer is the empty one. A cancel has to clear the name and the path together; a
    // path left behind would let Start work on a file the entry no longer shows.
    QTest::mouseClick(openButton, Qt::LeftButton);
    QCOMPARE(chooser.calls, 2);
    QVERIFY(entry->text().isEmpty());
    QVERIFY(fullPath().isEmpty());
}

void WindowTest::droppedFilesFillOrAreRefused_data() {
    // Names of items in a temporary folder (a trailing "/" makes a folder) and other URLs, as a
    // file manager would drag them; what the entries hold after the drop, "" where the drag is
    // refused and both keep what the pickers put there before.
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("movie");
    QTest::addColumn<QString>("document");

    const auto row = [](const char* what, QStringList items, const char* movie,
                        const char* document) {
        QTest::newRow(what) << items << QString::fromUtf8(movie) << QString::fromUtf8(document);
    };
    row("movie", {QStringLiteral("cut 1.mov")}, "cut 1.mov", "old.xml");
    row("movie in capitals", {QStringLiteral("CUT.MOV")}, "CUT.MOV", "old.xml");
    row("template", {QStringLiteral("映像.fcpxml")}, "old.mov", "映像.fcpxml");
    // The template comes first here, so the row also shows that files are sorted by their endings
    // and not by their position in the drag.
    row("one of each", {QStringLiteral("board.xml"), QStringLiteral("cut.Mov")}, "cut.Mov",
        "board.xml");
    row("other files passed over",
        {QStringLiteral("notes.txt"), QStringLiteral("cut.mov"),
         QStringLiteral("https://x.y/a.xml")},
        "cut.mov", "old.xml");
    // Capitals are accepted in a movie's ending but not in a template's: "CUT.MOV" fills the entry
    // above, while "board.XML" counts as another file here.
    row("no movie or template", {QStringLiteral("notes.txt"), QStringLiteral("board.XML")}, "", "");
    row("no file at all", {QStringLiteral("https://example.invalid/cut.mov")}, "", "");
    // One folder refuses the whole drag, even beside a movie that would be accepted alone. Web
    // addresses and other files are merely passed over, as the row above them shows.
    row("a folder", {QStringLiteral("cut.mov"), QStringLiteral("Shots/")}, "", "");
    row("a folder named like a movie", {QStringLiteral("bundle.mov/")}, "", "");
    row("two movies", {QStringLiteral("a.mov"), QStringLiteral("b.mov")}, "", "");
    // Two templates leave it open which one is meant, so nothing is taken, not even the single
    // movie dropped with them.
    row("two templates",
        {QStringLiteral("a.xml"), QStringLiteral("b.fcpxml"), QStringLiteral("c.mov")}, "", "");
}

void WindowTest::droppedFilesFillOrAreRefused() {
    QFETCH(QStringList, items);
    QFETCH(QString, movie);
    QFETCH(QString, document);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QList<QUrl> urls;
    // Turns the names into what a drag carries: text with "://" stays a URL as it is, a trailing
    // slash creates a real folder, and other names become real files. They must exist, since a
    // folder can be told from a file only on disk.
    for (const QString& item : items) {
        if (item.contains(QLatin1String("://"))) {
            urls.append(QUrl(item));
        } else if (item.endsWith(QLatin1Char('/'))) {
            QVERIFY(QDir(dir.path()).mkdir(item.chopped(1)));
            urls.append(QUrl::fromLocalFile(dir.filePath(item.chopped(1))));
        } else {
            writeAll(dir.filePath(item), "QuibrelBoardMovie.mov\n");
            urls.append(QUrl::fromLocalFile(dir.filePath(item)));
        }
    }
    testing::RecordingHost host("Darwin", PathStyle::Posix);
    FakeChooser chooser;
    chooser.answers = {QStringLiteral("/before/old.mov"), QStringLiteral("/before/old.xml")};
    ConverterWindow window(host, chooser.chooser());
    // Fills both entries first, so that a refused drop can be seen to leave the old values and a
    // drop of one file to leave the other entry alone.
    window.button1_clicked();
    window.button2_clicked();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const SelectionValues before = window.selection();

    // A file manager offers the paths as text too, which an entry would take; the drag comes
    // over the movie entry, the most likely place to drop a movie, with Shift held, which
    // proposes a move.
    QMimeData data;
    data.setUrls(urls);
    data.setText(QStringLiteral("dragged text"));
    auto* target = child<QLineEdit>(window, "file1_entry");
    const QPoint at = target->rect().center();
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(at, offered, &data, Qt::LeftButton, Qt::ShiftModifier);
    // Enter comes before drop, as in a real drag. sendEvent() returns after the event has been
    // handled, so the accepted flags can be read straight away.
    QCoreApplication::sendEvent(target, &enter);
    QDropEvent drop(at, offered, &data, Qt::LeftButton, Qt::ShiftModifier);
    QCoreApplication::sendEvent(target, &drop);

    const SelectionValues after = window.selection();
    // An empty movie name marks a row where the drag is refused. Accepted rows always name both
    // files, using the old name for an entry that should not change.
    if (movie.isEmpty()) {
        QVERIFY(!enter.isAccepted());
        QVERIFY(!drop.isAccepted());
        QCOMPARE(after.file1, before.file1);
        QCOMPARE(after.file2, before.file2);
        QCOMPARE(after.file3, before.file3);
        QCOMPARE(after.file4, before.file4);
        return;
    }
    QVERIFY(enter.isAccepted());
    QVERIFY(drop.isAccepted());
    // Checks the premise of the next two lines: Qt did propose a move because of Shift, so the
    // copy action found there was set by the window.
    QCOMPARE(drop.proposedAction(), Qt::MoveAction);
    // Copied from where it lies: a move would let the file manager delete the dropped file.
    QCOMPARE(enter.dropAction(), Qt::CopyAction);
    QCOMPARE(drop.dropAction(), Qt::CopyAction);
    QCOMPARE(QString::fromStdString(after.file1), movie);
    QCOMPARE(QString::fromStdString(after.file2), document);
    // Builds the expected path from the expected name. In the row "movie", "cut 1.mov" must give
    // the file in the temporary folder, while "old.xml" must still have the path it had before the
    // drop.
    const auto pathOf = [&](const QString& name, const std::string& kept) {
        return name.startsWith(QLatin1String("old.")) ? QString::fromStdString(kept)
                                                      : dir.filePath(name);
    };
    QCOMPARE(QString::fromStdString(after.file3), pathOf(movie, before.file3));
    QCOMPARE(QString::fromStdString(after.file4), pathOf(document, before.file4));
}

// file1 and file2 follow the text in the entries, while file3 and file4 keep the chosen paths.
// Typing "x" after "t.xml" therefore gives "t.xmlx" as the name and leaves "/d/t.xml" as the path.
void WindowTest::typingEditsOnlyTheEntryValues() {
    testing::RecordingHost host("Darwin", PathStyle::Posix);
    FakeChooser chooser;
    chooser.answers = {QStringLiteral("/m/a.mov"), QStringLiteral("/d/t.xml")};
    ConverterWindow window(host, chooser.chooser());
    window.button1_clicked();
    window.button2_clicked();

    auto* file1Entry = child<QLineEdit>(window, "file1_entry");
    auto* file2Entry = child<QLineEdit>(window, "file2_entry");
    file1Entry->clear();
    QTest::keyClicks(file1Entry, QStringLiteral("Take 2 & 3.mov"));
    QTest::keyClicks(file2Entry, QStringLiteral("x"));

    const SelectionValues values = window.selection();
    QCOMPARE(QString::fromStdString(values.file1), QStringLiteral("Take 2 & 3.mov"));
    QCOMPARE(QString::fromStdString(values.file2), QStringLiteral("t.xmlx"));
    QCOMPARE(QString::fromStdString(values.file3), QStringLiteral("/m/a.mov"));
    QCOMPARE(QString::fromStdString(values.file4), QStringLiteral("/d/t.xml"));
}

void WindowTest::startUsesMovieNameAndBothPaths() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString document = dir.filePath(QStringLiteral("board.xml"));
    writeAll(document, "<clip name=\"QuibrelBoardMovie.mov\">\r\n"
                       "<url>file:///Users/Documents/QuibrelBoard.mov</url>\r\n");

    testing::RecordingHost host("Darwin", PathStyle::Posix);
    FakeChooser chooser;
    chooser.answers = {QStringLiteral("/Users/me/Shots/cut 1.mov"), document};
    ConverterWindow window(host, chooser.chooser());
    window.show();
    window.button1_clicked();
    window.button2_clicked();
    // Start takes the name as edited, and the document from its path, not from its entry.
    child<QLineEdit>(window, "file1_entry")->setText(QStringLiteral("final cut.mov"));
    child<QLineEdit>(window, "file2_entry")->setText(QStringLiteral("elsewhere.fcpxml"));

    QTest::mouseClick(child<QPushButton>(window, "button3"), Qt::LeftButton);

    // The conversion runs beside the window and is not finished when the click returns, so its end
    // has to be waited for before the document is read.
    QTRY_COMPARE(host.ends, 1);
    // Shows three changes at once: the name comes from the edited entry, the whole file URL gives
    // way to the chosen path with its space written as %20, and "\r\n" becomes "\n" for the host
    // named "Darwin".
    QCOMPARE(readAll(document), QByteArray("<clip name=\"final cut.mov\">\n"
                                           "<url>/Users/me/Shots/cut%201.mov</url>\n"));
    // The order matters: the system's name, the document's path, its extension, then the movie's
    // path as written into the document. The extension is ".xml", from the chosen path, although
    // the entry says ".fcpxml".
    const std::vector<std::string> expected = {"Darwin", document.toStdString(), ".xml",
                                               "/Users/me/Shots/cut%201.mov"};
    QCOMPARE(host.traces, expected);
    QVERIFY(host.reports.empty());
}

namespace {

// A Start that fails: what the row does before it, and what the report says.
struct FailedStart {
    const char* row;
    // Runs after the movie was chosen and before the document is, so it may create the document
    // and also overwrite the movie's name in the entry. A plain function pointer, so the lambdas
    // in the table cannot capture anything.
    void (*setup)(ConverterWindow& window, const QString& document); // before Start
    bool chosen;      // whether the document was chosen before Start
    std::string verb; // empty for no report
    std::string reason;
};

// Writes a template that would convert, so that in the rows using it only the name typed
// afterwards can make Start fail.
void write_template(ConverterWindow&, const QString& document) {
    writeAll(document, "QuibrelBoardMovie.mov\n");
}

// Built once, on first use, and shared by the data slot and the test, which both index into it.
// The reasons count in different ways: in "ab\xFF" the bad byte is column 3 counted from 1, but
// byte 2 counted from 0.
const std::vector<FailedStart>& failedStarts() {
    static const std::vector<FailedStart> rows = {
        {"nothing chosen", [](ConverterWindow&, const QString&) {}, false, "", ""},
        {"document not there", [](ConverterWindow&, const QString&) {}, true, "read",
         testing::no_such_file_reason()},
        {"folder chosen",
         [](ConverterWindow&, const QString& document) { QVERIFY(QDir().mkdir(document)); }, true,
         "read", "Is a directory"},
        {"not UTF-8",
         [](ConverterWindow&, const QString& document) { writeAll(document, "ab\xFF\n"); }, true,
         "read", "not valid UTF-8 at line 1, column 3 (byte 2)"},
        {"a control character typed into the name",
         [](ConverterWindow& window, const QString& document) {
             write_template(window, document);
             // "a" is character 1, so the control character is character 2 in the report:
             // characters of the name are counted from 1.
             child<QLineEdit>(window, "file1_entry")->setText(QStringLiteral("a\u0001.mov"));
         },
         true, "convert",
         "the movie's name holds U+0001 at character 2, which an XML document cannot hold"},
        {"a lone surrogate in the name, as a Windows name may hold",
         [](ConverterWindow& window, const QString& document) {
             write_template(window, document);
             // The surrogate is added as a single QChar because it is not valid text on its own.
             // It follows the one byte of "a", hence byte 1, counted from 0.
             child<QLineEdit>(window, "file1_entry")
                 ->setText(QStringLiteral("a") + QChar(char16_t{0xD800}) + QStringLiteral(".mov"));
         },
         true, "convert", "the movie's name is not valid UTF-8 at byte 1"},
        {"converted already",
         [](ConverterWindow&, const QString& document) {
             // Holds a movie's name where the placeholder would be, as a template does after a
             // conversion. Start must report this and not count it as a success that changed
             // nothing.
             writeAll(document, "<n>cut 1.mov</n>\n");
         },
         true, "convert", "it holds no placeholder for the movie (was it converted already?)"},
    };
    return rows;
}

} // namespace

void WindowTest::failedStartKeepsWindowUsable_data() {
    QTest::addColumn<int>("index");
    for (int i = 0; i < static_cast<int>(failedStarts().size()); ++i) {
        QTest::newRow(failedStarts()[static_cast<std::size_t>(i)].row) << i;
    }
}

// Runs one failing Start, then mends the cause and starts again in the same window. The second
// half is what proves that the failure left nothing blocked.
void WindowTest::failedStartKeepsWindowUsable() {
    QFETCH(int, index);
    const FailedStart& c = failedStarts()[static_cast<std::size_t>(index)];
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString document = dir.filePath(QStringLiteral("board 映像.xml"));
    // The name "Windows" asks for "\r\n" line endings, checked at the end, while the POSIX path
    // style suits the paths with forward slashes that QTemporaryDir gives.
    testing::RecordingHost host("Windows", PathStyle::Posix);
    FakeChooser chooser;
    chooser.answers = {dir.filePath(QStringLiteral("cut 1.mov")), document};
    ConverterWindow window(host, chooser.chooser());
    window.show();
    window.button1_clicked();
    c.setup(window, document);
    if (c.chosen) {
        window.button2_clicked();
    }
    auto* start = child<QPushButton>(window, "button3");

    QTest::mouseClick(start, Qt::LeftButton);
    // The button is disabled while a conversion runs, so its being enabled again is the sign that
    // the failure has been dealt with and the reports can be read.
    QTRY_VERIFY(start->isEnabled());
    // Starting with nothing chosen is silent: an empty verb stands for an empty list of reports,
    // not for a report without text.
    const std::vector<std::string> expected =
        c.verb.empty() ? std::vector<std::string>{}
                       : std::vector<std::string>{
                             testing::expected_report(c.verb, document.toStdString(), c.reason)};
    QCOMPARE(host.reports, expected);
    QCOMPARE(host.ends, 0);
    QVERIFY(window.isVisible());
    QVERIFY(start->isEnabled());

    // Once the document is there and chosen, a second Start goes through.
    if (QFileInfo(document).isDir()) {
        // The folder has to go first, because a file of the same name cannot be written while it
        // is there.
        QVERIFY(QDir().rmdir(document));
    }
    writeAll(document, "QuibrelBoardMovie.mov\n");
    if (!c.chosen) {
        // Where the document was not chosen before, its path is still waiting in the chooser. In
        // the other rows the queue is empty by now, and another call would count as a cancel and
        // clear the choice.
        window.button2_clicked();
    }
    // Some rows left a name that cannot be converted, so the name is replaced in each row before
    // the second Start.
    child<QLineEdit>(window, "file1_entry")->setText(QStringLiteral("a.mov"));
    QTest::mouseClick(start, Qt::LeftButton);
    QTRY_COMPARE(host.ends, 1);
    QCOMPARE(readAll(document), QByteArray("a.mov\r\n"));
}

void WindowTest::failedStartShowsWarningAndWindowStaysUsable() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString document = dir.filePath(QStringLiteral("board 映像.xml"));
    writeAll(document, "ab\xFF\n");
    // The real host, told it runs on macOS so that Start converts here too.
    DesktopStartHost host(nullptr, "Darwin");
    FakeChooser chooser;
    chooser.answers = {QStringLiteral("/Users/me/cut.mov"), document};
    ConverterWindow window(host, chooser.chooser());
    // The window needs the host when it is constructed, so the host can learn its parent for
    // message boxes only afterwards.
    host.set_notice_parent(&window);
    window.button1_clicked();
    window.button2_clicked();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* start = child<QPushButton>(window, "button3");

    BoxAnswerer answerer;
    bool usableAfterWarning = false;
    QByteArray afterFailure;
    // Queued so that the click happens inside the event loop started below. The same holds for the
    // timer that follows: both need the loop to be running.
    QTimer::singleShot(0, &window, [&] { QTest::mouseClick(start, Qt::LeftButton); });
    // Once the warning has been dismissed the window is as it was, and a second Start on a
    // mended template converts it and ends the program.
    QTimer again;
    again.callOnTimeout([&] {
        // Both conditions are needed: the box must have been seen and dismissed, and Start must be
        // enabled again, or the second click would be lost on a disabled button.
        if (answerer.seen.count == 0 || !start->isEnabled()) {
            return;
        }
        // Stopped before the second click, so that a later tick cannot overwrite the template or
        // click again while the second conversion is running.
        again.stop();
        usableAfterWarning =
            window.isVisible() &&
            child<QLineEdit>(window, "file1_entry")->text() == QStringLiteral("cut.mov") &&
            child<QLineEdit>(window, "file2_entry")->text() == QStringLiteral("board 映像.xml");
        // Read before the template is mended, since the next line replaces the very bytes that
        // show the failed Start changed nothing.
        afterFailure = readAll(document);
        writeAll(document, "QuibrelBoardMovie.mov\r\n");
        QTest::mouseClick(start, Qt::LeftButton);
    });
    again.start(10);

    // The loop ends with 0 only if the second Start succeeds; if the warning or the second
    // conversion never came, the guard would end it with 99.
    QCOMPARE(execGuarded(), 0);
    QCOMPARE(answerer.seen.count, 1);
    QCOMPARE(answerer.seen.title, QStringLiteral("Pradelix"));
    QCOMPARE(answerer.seen.text,
             QStringLiteral("cannot read \"%1\": not valid UTF-8 at line 1, column 3 (byte 2)")
                 .arg(QDir::toNativeSeparators(document)));
    QCOMPARE(answerer.seen.icon, QMessageBox::Warning);
    QCOMPARE(answerer.seen.buttons, 1);
    QCOMPARE(answerer.seen.parent, &window);
    QVERIFY(usableAfterWarning);
    QCOMPARE(afterFailure, QByteArray("ab\xFF\n"));
    QCOMPARE(readAll(document), QByteArray("cut.mov\n"));
}

void WindowTest::linuxStartShowsNoticeAndEnds() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString document = dir.filePath(QStringLiteral("board.xml"));
    writeAll(document, "QuibrelBoardMovie.mov\r\n");
    testing::RecordingHost host("Linux", PathStyle::Posix);
    FakeChooser chooser;
    chooser.answers = {document};
    ConverterWindow window(host, chooser.chooser());
    window.button2_clicked();

    // No movie was chosen, and the result is checked without waiting: on "Linux" the notice and
    // the end come within the click itself. The only trace is the system's name, and the document
    // keeps even its "\r\n".
    QTest::mouseClick(child<QPushButton>(window, "button3"), Qt::LeftButton);
    QCOMPARE(host.notices, 1);
    QCOMPARE(host.ends, 1);
    QCOMPARE(host.traces, std::vector<std::string>{"Linux"});
    QCOMPARE(readAll(document), QByteArray("QuibrelBoardMovie.mov\r\n"));
}

void WindowTest::cancelEndsWithStatusZero() {
    testing::RecordingHost host("Darwin", PathStyle::Posix);
    ConverterWindow window(host);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // A request to quit has no effect before the loop runs, so the click is queued to arrive
    // inside it.
    QTimer::singleShot(0, &window, [&] {
        QTest::mouseClick(child<QPushButton>(window, "button4"), Qt::LeftButton);
    });
    QCOMPARE(execGuarded(), 0);
    QVERIFY(!window.isVisible());
    // Cancel ends the program by closing the window. The host's end is kept for Start, so it must
    // not have been called, and no trace may have been written.
    QCOMPARE(host.ends, 0);
    QVERIFY(host.traces.empty());
}

void WindowTest::realHostShowsLinuxNoticeThenEnds() {
    DesktopStartHost host(nullptr, "Linux");
    ConverterWindow window(host);
    host.set_notice_parent(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    BoxAnswerer answerer;
    QTimer::singleShot(0, &window, [&] {
        QTest::mouseClick(child<QPushButton>(window, "button3"), Qt::LeftButton);
    });

    QCOMPARE(execGuarded(), 0);
    QCOMPARE(answerer.seen.count, 1);
    QCOMPARE(answerer.seen.title, QStringLiteral("Pradelix"));
    QCOMPARE(answerer.seen.text, QStringLiteral("現在Linuxには対応していません。"));
    QCOMPARE(answerer.seen.icon, QMessageBox::Information);
    QCOMPARE(answerer.seen.buttons, 1);
    QCOMPARE(answerer.seen.parent, &window);
}

namespace {

// A template of 3 MiB: 24 reads of the converter's 128 KiB, each slowed down as a test wants.
QByteArray slowTemplate() {
    QByteArray text;
    // Each line is 48 bytes and 3 << 20 is 3145728, so the loop stops after 65536 lines at exactly
    // 3 MiB, with no partial line at the end.
    while (text.size() < (3 << 20)) {
        text += "<clip><name>QuibrelBoardMovie.mov</name></clip>\n";
    }
    return text;
}

// A window with the movie and a template chosen, whose reading is slowed by observer.
struct SlowStart {
    explicit SlowStart(ReadObserver observer)
        : host("Darwin", PathStyle::Posix),
          document(dir.filePath(QStringLiteral("board 映像.xml"))),
          window(host, chooser.chooser(), std::move(observer)) {
        // The template is written and the answers are queued before the two choices are made.
        // Setting the answers this late works because the window's chooser refers to the member
        // and holds no copy of its list.
        writeAll(document, before);
        chooser.answers = {QStringLiteral("/Users/me/cut.mov"), document};
        window.button1_clicked();
        window.button2_clicked();
        window.show();
    }

    // The order of these members matters, as they are constructed from top to bottom: document
    // needs dir, and window needs host and chooser. In reverse, the window is destroyed first,
    // while the things it refers to still exist, and the folder last.
    QTemporaryDir dir;
    QByteArray before = slowTemplate();
    testing::RecordingHost host;
    FakeChooser chooser;
    QString document;
    ConverterWindow window;

    QPushButton* button(const char* name) { return child<QPushButton>(window, name); }
    QProgressBar* progress() { return child<QProgressBar>(window, "progress"); }
    // The template as the system knows it: its bytes, and the same file with the same size and
    // times (a replacement would be another file).
    bool template_untouched(const platform::FileInfo& was) {
        // inspect_path() gives a true value on failure, so a template that cannot be inspected
        // counts as touched. The cheap comparison of file information comes before the 3 MiB of
        // content are read.
        platform::FileInfo now;
        return !platform::inspect_path(testing::from_utf8(document.toStdString()), now) &&
               platform::same_file_unchanged(was, now) && readAll(document) == before;
    }
    // The same, and nothing left beside it.
    bool untouched(const platform::FileInfo& was) {
        // Hidden files are listed too, so that a temporary file whose name begins with a dot does
        // not go unnoticed. The list must hold the template and nothing else.
        return template_untouched(was) && QDir(dir.path()).entryList(QDir::Files | QDir::Hidden) ==
                                              QStringList{QStringLiteral("board 映像.xml")};
    }
    // Takes the snapshot the two checks above compare with, so it has to be called before Start is
    // pressed.
    platform::FileInfo as_it_is() {
        platform::FileInfo info;
        platform::inspect_path(testing::from_utf8(document.toStdString()), info);
        return info;
    }
};

void sleep_for(std::chrono::milliseconds time) {
    std::this_thread::sleep_for(time);
}

} // namespace

// A conversion that takes a while (each read held 40 ms) runs beside the window: the window
// handles events all along, nothing can start a second conversion or change the choices, a
// progress bar that screen readers announce appears after half a second and advances, and
// success still ends the program.
void WindowTest::aSlowConversionShowsHowFarItIsAndTheWindowStaysAlive() {
    // 24 reads of 40 ms take at least 960 ms, well past the half second after which the progress
    // bar appears. A shorter delay could let the conversion finish before there is anything to
    // see.
    SlowStart start([](std::uint64_t) { sleep_for(std::chrono::milliseconds(40)); });
    int ticks = 0;
    QTimer tick;
    tick.callOnTimeout([&] { ++ticks; });
    tick.start(20);
    QVERIFY(QTest::qWaitForWindowExposed(&start.window));
    const QSize size = start.window.size();

    QTest::mouseClick(start.button("button3"), Qt::LeftButton);

    // Checked right after the click, with no waiting: a second click that is already queued must
    // find the button disabled.
    for (const char* name : {"button1", "button2", "button3"}) {
        QVERIFY2(!start.button(name)->isEnabled(), name);
    }
    QVERIFY(child<QLineEdit>(start.window, "file1_entry")->isReadOnly());
    QMimeData dragged;
    dragged.setUrls({QUrl::fromLocalFile(QStringLiteral("/Users/me/other.mov"))});
    QDragEnterEvent drag(QPoint(5, 5), Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&start.window, &drag);
    // The same kind of file is accepted when the window is idle, so the refusal comes from the
    // running conversion.
    QVERIFY(!drag.isAccepted());
    QVERIFY(!start.progress()->isVisible());
    QTRY_VERIFY(start.progress()->isVisible());
    QVERIFY(start.button("stop")->isVisible());
    QVERIFY(!start.button("button3")->isVisible());
    const int first = start.progress()->value();
    QTRY_VERIFY(start.progress()->value() > first);
    QCOMPARE(start.window.size(), size); // laid out again by now
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(start.progress());
    QVERIFY(accessible != nullptr && accessible->valueInterface() != nullptr);
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Conversion progress"));
    // No events are handled between the two readings, so the bar cannot advance in between and the
    // values must be equal.
    QCOMPARE(accessible->valueInterface()->currentValue().toInt(), start.progress()->value());
    // At one tick each 20 ms, the half second before the bar appears is already room for about 25.
    // More than 10 leaves a margin for a busy machine, yet could not be reached if the click had
    // blocked until the end.
    QVERIFY2(ticks > 10, "the event loop stood still while the template was converted");

    // Given ten seconds because the reads alone take about one, and a loaded machine may need much
    // more.
    QTRY_COMPARE_WITH_TIMEOUT(start.host.ends, 1, 10000);
    QVERIFY(start.host.reports.empty());
    QVERIFY(readAll(start.document).startsWith("<clip><name>cut.mov</name></clip>\n"));
    QVERIFY(start.window.wait_for_conversions(std::chrono::seconds(5)));
}

// Stop leaves the template exactly as it was (bytes, file, times), nothing beside it, no report,
// and the window as it was, choices and all: a second Start then converts.
void WindowTest::stoppingLeavesTheTemplateAndTheWindowAsTheyWere() {
    // Atomic because the observer reads it from the conversion while the test changes it here. It
    // is declared before the window, as the observer refers to it for as long as the window may
    // convert.
    std::atomic<bool> slow = true;
    SlowStart start([&](std::uint64_t) {
        if (slow) {
            sleep_for(std::chrono::milliseconds(40));
        }
    });
    const platform::FileInfo was = start.as_it_is();
    // By keyboard: the focus goes from Start to Stop and back, never to Cancel, where the next
    // key press would close the window.
    QApplication::setActiveWindow(&start.window);
    QVERIFY(QTest::qWaitForWindowActive(&start.window));
    start.button("button3")->setFocus();

    // Space presses the focused button, so this goes the way a keyboard user would, where a mouse
    // click could hide a misplaced focus.
    QTest::keyClick(start.button("button3"), Qt::Key_Space);
    QTRY_VERIFY(start.button("stop")->isVisible());
    QCOMPARE(QApplication::focusWidget(), start.button("stop"));
    QTest::keyClick(start.button("stop"), Qt::Key_Space);

    QTRY_VERIFY(start.button("button3")->isEnabled());
    QVERIFY(start.button("button3")->isVisible());
    QCOMPARE(QApplication::focusWidget(), start.button("button3"));
    QVERIFY(!start.progress()->isVisible());
    // The window is usable again before the conversion has necessarily ended. Waiting for it here
    // makes sure that its temporary file has had time to go before the folder is listed.
    QVERIFY(start.window.wait_for_conversions(std::chrono::seconds(5)));
    QVERIFY(start.untouched(was));
    QVERIFY(start.host.reports.empty());
    QCOMPARE(start.host.ends, 0);
    QVERIFY(start.window.isVisible());
    QCOMPARE(child<QLineEdit>(start.window, "file1_entry")->text(), QStringLiteral("cut.mov"));
    QVERIFY(!child<QLineEdit>(start.window, "file1_entry")->isReadOnly());
    QCOMPARE(QString::fromStdString(start.window.selection().file4), start.document);

    // From here on the reads are no longer held, so the second conversion runs at full speed
    // within the default waiting time.
    slow = false;
    QTest::mouseClick(start.button("button3"), Qt::LeftButton);
    QTRY_COMPARE(start.host.ends, 1);
    QVERIFY(readAll(start.document).startsWith("<clip><name>cut.mov</name></clip>\n"));
}

// Closing the window during a conversion stops it as Stop does, and the program ends.
void WindowTest::closingTheWindowStopsTheConversion() {
    SlowStart start([](std::uint64_t) { sleep_for(std::chrono::milliseconds(40)); });
    const platform::FileInfo was = start.as_it_is();
    QTimer::singleShot(0, &start.window,
                       [&] { QTest::mouseClick(start.button("button3"), Qt::LeftButton); });
    // 700 ms lies after the half second at which the progress bar appears and before the 960 ms
    // the reads need at least, so the window closes in the middle of a conversion.
    QTimer::singleShot(700, &start.window, [&] { start.window.close(); });

    QCOMPARE(execGuarded(), 0);
    QVERIFY(!start.window.isVisible());
    QVERIFY(start.window.wait_for_conversions(std::chrono::seconds(5)));
    QVERIFY(start.untouched(was));
    // The loop ended because the window closed and not because a conversion succeeded, so the host
    // was not asked to end the program.
    QCOMPARE(start.host.ends, 0);
    QVERIFY(start.host.reports.empty());
}

// A read that never returns (a share gone away): Stop still gives the window back at once, and
// the template stays as it was; the conversion, once its read returns, ends without a trace.
void WindowTest::aReadThatNeverReturnsStillGivesTheWindowBack() {
    // These three are declared before the window so that they outlive it: the observer refers to
    // them and may still be waiting when the test is almost over.
    std::mutex mutex;
    std::condition_variable released;
    bool hold = true;
    // Waits on the condition and not just on a wake-up, so a spurious one does not let the read go
    // on. Reads that come after the release find hold false and pass straight through.
    SlowStart start([&](std::uint64_t) {
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return !hold; });
    });
    const platform::FileInfo was = start.as_it_is();

    QTest::mouseClick(start.button("button3"), Qt::LeftButton);
    QTRY_VERIFY(start.button("stop")->isVisible());
    QTest::mouseClick(start.button("stop"), Qt::LeftButton);

    // One second is far less than the read will take, as it is held until the test releases it.
    // The button can only be enabled in time if Stop does not wait for the conversion.
    QTRY_VERIFY_WITH_TIMEOUT(start.button("button3")->isEnabled(), 1000);
    // Must be false: it proves that the read is still held, and so that the window came back while
    // the conversion was unfinished.
    QVERIFY(!start.window.wait_for_conversions(std::chrono::milliseconds(100)));
    // Its new file may be beside the template meanwhile (on Windows it has a name from the
    // start): the conversion removes it once its read returns, or the next one does.
    QVERIFY(start.template_untouched(was));
    {
        // The flag changes under the same mutex the waiting read uses; otherwise the change could
        // fall between its test and its wait, and the notification would be missed. The block ends
        // before notifying, so the woken read can take the mutex at once.
        std::lock_guard lock(mutex);
        hold = false;
    }
    released.notify_all();
    // The conversion must be over before this function returns, since its observer uses the local
    // variables above. Only now can the folder be expected to hold nothing but the template.
    QVERIFY(start.window.wait_for_conversions(std::chrono::seconds(5)));
    QVERIFY(start.untouched(was));
    QVERIFY(start.host.reports.empty());
    QCOMPARE(start.host.ends, 0);
}

// Supplies main() with the application object the widgets need and runs the slots. The moc output
// is included after it because the class is defined in a source file, where its meta-object code
// has to be compiled along with it.
QTEST_MAIN(WindowTest)
#include "window_test.moc"
