#include "converter_window.h"

#include "utf8_text.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <new>
#include <utility>
#include <vector>

namespace pradelix {
namespace {

constexpr int entryWidthInChars = 50;

using namespace std::chrono_literals;

// A conversion that ends sooner shows no progress; one that was stopped is waited for this long
// before the window is given back without it (a disk that no longer answers may hold it).
constexpr auto progressShownAfter = 500ms;
constexpr auto progressRefreshed = 100ms;
constexpr auto stoppedWaitedFor = 300ms;

// A line edit whose natural width holds a given number of "0" characters. It is computed on
// request, so it follows the font and style the widget has once it is polished.
class CharWidthLineEdit : public QLineEdit {
public:
    CharWidthLineEdit(int chars, QWidget* parent) : QLineEdit(parent), chars_(chars) {}

    QSize sizeHint() const override {
        ensurePolished();
        // QLineEdit keeps this many pixels between its frame and its text on either side.
        constexpr int innerMargin = 2;
        const QMargins text = textMargins();
        const QMargins contents = contentsMargins();
        const QFontMetrics metrics = fontMetrics();
        const int width = metrics.horizontalAdvance(QLatin1Char('0')) * chars_ + 2 * innerMargin +
                          text.left() + text.right() + contents.left() + contents.right();
        QStyleOptionFrame option;
        initStyleOption(&option);
        const QSize framed = style()->sizeFromContents(QStyle::CT_LineEdit, &option,
                                                       QSize(width, metrics.height()), this);
        // The height stays QLineEdit's own.
        return {framed.width(), QLineEdit::sizeHint().height()};
    }

private:
    int chars_;
};

template <typename W>
W* named(W* widget, const QString& name) {
    widget->setObjectName(name);
    return widget;
}

// What a screen reader announces for a control, whose visible text may not say it ("Open").
void describe(QWidget* control, const QString& name, const QString& description) {
    control->setAccessibleName(name);
    control->setAccessibleDescription(description);
}

// Files are copied or linked from where they lie, never moved: a drop only reads their paths.
bool choose_drop_action(QDropEvent* event) {
    for (const Qt::DropAction action : {Qt::CopyAction, Qt::LinkAction}) {
        if (event->possibleActions().testFlag(action)) {
            event->setDropAction(action);
            return true;
        }
    }
    return false;
}

} // namespace

QString native_file_chooser(QWidget* parent, const QString& initialDir, const QString& filters) {
    return QFileDialog::getOpenFileName(parent, QString(), initialDir, filters);
}

// A conversion on a thread of its own, shared by that thread and the window.
struct ConverterWindow::Running {
    explicit Running(ReadObserver observer) : progress(std::move(observer)) {}

    ConversionProgress progress;
    std::optional<ConversionError> outcome; // written by the thread before it ends
};

// The window's host as Start sees it: the window's own, but for the conversion, which runs
// beside the window's event loop.
class ConverterWindow::StartHostOfWindow final : public StartHost {
public:
    StartHostOfWindow(ConverterWindow& window, StartHost& host) : window_(window), host_(host) {}

    std::string os_name() override { return host_.os_name(); }
    void trace(std::string_view line) override { host_.trace(line); }
    void report(const ConversionError& error) override { host_.report(error); }
    void show_linux_notice() override { host_.show_linux_notice(); }
    void end_process() override { host_.end_process(); }
    PathStyle path_style() override { return host_.path_style(); }
    void convert(const ConversionJob& job) override { window_.convert(job); }

private:
    ConverterWindow& window_;
    StartHost& host_;
};

ConverterWindow::ConverterWindow(StartHost& host, FileChooser chooser, ReadObserver readObserver,
                                 QWidget* parent)
    : QWidget(parent), host_(host), startHost_(std::make_unique<StartHostOfWindow>(*this, host)),
      chooser_(std::move(chooser)), readObserver_(std::move(readObserver)) {
    setObjectName(QStringLiteral("root"));
    setWindowTitle(QStringLiteral("Pradelix"));
    // A window of fixed size offers nothing to maximize or zoom, and on Windows no sizing border.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);

    auto* frame1 = named(new QFrame(this), QStringLiteral("frame1"));
    auto* button1 = named(new QPushButton(QStringLiteral("Open"), this), QStringLiteral("button1"));
    auto* button2 = named(new QPushButton(QStringLiteral("Open"), this), QStringLiteral("button2"));
    auto* label1 = named(new QLabel(QStringLiteral("movFile>>"), frame1), QStringLiteral("label1"));
    file1Entry_ =
        named(new CharWidthLineEdit(entryWidthInChars, frame1), QStringLiteral("file1_entry"));
    auto* label2 = named(new QLabel(QStringLiteral("xmlFile>>"), frame1), QStringLiteral("label2"));
    file2Entry_ =
        named(new CharWidthLineEdit(entryWidthInChars, frame1), QStringLiteral("file2_entry"));
    auto* frame2 = named(new QFrame(this), QStringLiteral("frame2"));
    auto* button3 =
        named(new QPushButton(QStringLiteral("Start"), frame2), QStringLiteral("button3"));
    auto* button4 =
        named(new QPushButton(QStringLiteral("Cancel"), frame2), QStringLiteral("button4"));
    // In Start's place while a conversion that takes a while runs.
    progress_ = named(new QProgressBar(frame2), QStringLiteral("progress"));
    progress_->setRange(0, 100);
    progress_->hide();
    stop_ = named(new QPushButton(QStringLiteral("Stop"), frame2), QStringLiteral("stop"));
    stop_->hide();
    button1_ = button1;
    button2_ = button2;
    button3_ = button3;

    // The frames carry the padding, so the grids themselves add no space. Rows and columns
    // without a widget take no room.
    auto* rootGrid = new QGridLayout(this);
    rootGrid->setContentsMargins(0, 0, 0, 0);
    rootGrid->setSpacing(0);
    // The window keeps its natural size: it is already full-sized with empty entries, and long
    // text scrolls inside an entry instead of widening it.
    rootGrid->setSizeConstraint(QLayout::SetFixedSize);
    rootGrid->addWidget(frame1, 0, 0, Qt::AlignCenter);
    rootGrid->addWidget(button1, 0, 3, Qt::AlignCenter);
    rootGrid->addWidget(button2, 1, 3, Qt::AlignCenter);
    rootGrid->addWidget(frame2, 2, 0, Qt::AlignCenter);

    auto* frame1Grid = new QGridLayout(frame1);
    frame1Grid->setContentsMargins(10, 10, 10, 10);
    frame1Grid->setSpacing(0);
    frame1Grid->addWidget(label1, 0, 0, Qt::AlignCenter);
    frame1Grid->addWidget(file1Entry_, 1, 2, Qt::AlignCenter);
    frame1Grid->addWidget(label2, 3, 0, Qt::AlignCenter);
    frame1Grid->addWidget(file2Entry_, 4, 2, Qt::AlignCenter);

    auto* buttonRow = new QHBoxLayout(frame2);
    buttonRow->setContentsMargins(0, 5, 0, 5);
    buttonRow->setSpacing(0);
    buttonRow->addWidget(button3);
    buttonRow->addWidget(progress_);
    buttonRow->addWidget(stop_);
    buttonRow->addWidget(button4);

    connect(button1, &QPushButton::clicked, this, &ConverterWindow::button1_clicked);
    connect(button2, &QPushButton::clicked, this, &ConverterWindow::button2_clicked);
    connect(button3, &QPushButton::clicked, this,
            [this] { pradelix::button3_clicked(selection(), *startHost_); });
    connect(button4, &QPushButton::clicked, this, &QWidget::close);
    connect(stop_, &QPushButton::clicked, this, &ConverterWindow::stop_clicked);
    showProgress_.setSingleShot(true);
    showProgress_.setInterval(progressShownAfter);
    connect(&showProgress_, &QTimer::timeout, this, &ConverterWindow::show_progress);
    refresh_.setInterval(progressRefreshed);
    connect(&refresh_, &QTimer::timeout, this, &ConverterWindow::update_progress);
    giveBack_.setSingleShot(true);
    giveBack_.setInterval(stoppedWaitedFor);
    connect(&giveBack_, &QTimer::timeout, this, [this] {
        running_.reset();
        set_busy(false);
    });

    describe(button1, QStringLiteral("Choose the movie"),
             QStringLiteral("Opens a dialog to pick the .mov movie that the template will name"));
    describe(button2, QStringLiteral("Choose the template"),
             QStringLiteral("Opens a dialog to pick the .xml or .fcpxml template to rewrite"));
    describe(file1Entry_, QStringLiteral("Movie name"),
             QStringLiteral("The name that Start writes into the template; it may be edited"));
    describe(file2Entry_, QStringLiteral("Template file name"),
             QStringLiteral("The file name of the chosen template"));
    describe(button3, QStringLiteral("Start converting"),
             QStringLiteral("Rewrites the template so that it names the movie and points at its "
                            "location, then quits"));
    describe(button4, QStringLiteral("Cancel"),
             QStringLiteral("Closes the window without changing any file"));
    describe(progress_, QStringLiteral("Conversion progress"),
             QStringLiteral("How much of the template has been read and converted"));
    describe(stop_, QStringLiteral("Stop converting"),
             QStringLiteral("Stops the conversion and leaves the template as it was"));

    // Files dropped anywhere on the window, entries included, go to the window: an entry would
    // take a dropped file's path as text.
    setAcceptDrops(true);
    file1Entry_->setAcceptDrops(false);
    file2Entry_->setAcceptDrops(false);

    setTabOrder(file1Entry_, file2Entry_);
    setTabOrder(file2Entry_, button1);
    setTabOrder(button1, button2);
    setTabOrder(button2, button3);
    setTabOrder(button3, stop_);
    setTabOrder(stop_, button4);
    // Taken when the window is first activated.
    file1Entry_->setFocus();
}

ConverterWindow::~ConverterWindow() {
    // A thread that has not ended (held by a disk that no longer answers) is left to itself: it
    // shares nothing with the window but what Running keeps alive.
    for (QThread* thread : threads_) {
        thread->disconnect(this);
        if (thread->isFinished()) {
            delete thread;
        }
    }
}

SelectionValues ConverterWindow::selection() const {
    return {.file1 = to_utf8(file1Entry_->text()),
            .file2 = to_utf8(file2Entry_->text()),
            .file3 = to_utf8(file3_),
            .file4 = to_utf8(file4_)};
}

void ConverterWindow::button1_clicked() {
    choose(QStringLiteral("*.mov"), file1Entry_, file3_);
}

void ConverterWindow::button2_clicked() {
    // The first filter is the one in force when the dialog opens.
    choose(QStringLiteral("*.xml;;*.fcpxml"), file2Entry_, file4_);
}

void ConverterWindow::choose(const QString& filters, QLineEdit* nameEntry, QString& fullPath) {
    // Dialogs start in the folder of the program itself, wherever it was started from.
    const QString picked = chooser_(this, QCoreApplication::applicationDirPath(), filters);
    // A cancelled dialog empties both values.
    fill(picked.isEmpty() ? ChosenFile{} : chosen_file(to_utf8(picked), host_.path_style()),
         nameEntry, fullPath);
}

void ConverterWindow::fill(const ChosenFile& chosen, QLineEdit* nameEntry, QString& fullPath) {
    nameEntry->setText(from_utf8(chosen.name));
    fullPath = from_utf8(chosen.path);
}

std::optional<DroppedFiles> ConverterWindow::dropped_files(const QMimeData* mimeData) const {
    std::vector<DraggedFile> files;
    for (const QUrl& url : mimeData->urls()) {
        // Only files on this machine have a path that a template can point at.
        if (url.isLocalFile()) {
            const QString path = url.toLocalFile();
            files.push_back({.path = to_utf8(path), .folder = QFileInfo(path).isDir()});
        }
    }
    return sort_dropped_files(files, host_.path_style());
}

void ConverterWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (!running_ && dropped_files(event->mimeData()) && choose_drop_action(event)) {
        event->accept();
    } else {
        event->ignore();
    }
}

void ConverterWindow::dropEvent(QDropEvent* event) {
    const std::optional<DroppedFiles> dropped = dropped_files(event->mimeData());
    if (running_ || !dropped || !choose_drop_action(event)) {
        event->ignore();
        return;
    }
    if (dropped->movie) {
        fill(*dropped->movie, file1Entry_, file3_);
    }
    if (dropped->document) {
        fill(*dropped->document, file2Entry_, file4_);
    }
    event->accept();
}

void ConverterWindow::convert(const ConversionJob& job) {
    std::shared_ptr<Running> running;
    std::unique_ptr<QThread> thread;
    try {
        running = std::make_shared<Running>(readObserver_);
        thread.reset(
            QThread::create([running, job] { running->outcome = job(running->progress); }));
        QThread* itself = thread.get();
        connect(itself, &QThread::finished, this, [this, itself, running] {
            std::erase(threads_, itself);
            itself->deleteLater();
            conversion_ended(running);
        });
        threads_.reserve(threads_.size() + 1);
    } catch (const std::bad_alloc&) {
        // No memory for a thread of its own: the conversion runs here, the window still while it
        // does (it reports a shortage of memory of its own).
        ConversionProgress progress;
        host_.conversion_ended(job(progress));
        return;
    }
    running_ = running;
    set_busy(true);
    threads_.push_back(thread.get()); // reserved above
    thread->start();
    if (!thread->isRunning() && !thread->isFinished()) {
        // No thread to be had: the conversion runs here, the window still while it does.
        threads_.pop_back();
        thread.reset();
        running->outcome = job(running->progress);
        conversion_ended(running);
        return;
    }
    thread.release(); // deleted once it has finished
    showProgress_.start();
}

void ConverterWindow::conversion_ended(const std::shared_ptr<Running>& running) {
    if (running != running_) {
        return; // stopped, and the window given back already: it changed nothing
    }
    running_.reset();
    giveBack_.stop();
    set_busy(false);
    host_.conversion_ended(running->outcome);
    if (closeWhenEnded_) {
        close();
    }
}

void ConverterWindow::stop_clicked() {
    if (!running_) {
        return;
    }
    // Stop, disabled, would hand the focus on to Cancel, as Start would (set_busy).
    if (stop_->hasFocus()) {
        setFocus();
    }
    stop_->setEnabled(false);
    if (running_->progress.request_stop()) {
        // It stops at its next read; the window is given back when it has, or in a moment.
        progress_->setFormat(QStringLiteral("Stopping"));
        giveBack_.start();
    }
}

void ConverterWindow::closeEvent(QCloseEvent* event) {
    if (running_ && !running_->progress.request_stop()) {
        // Replacing the template: the window closes once it is replaced, never half way.
        closeWhenEnded_ = true;
        stop_->setEnabled(false);
        event->ignore();
        return;
    }
    running_.reset();
    event->accept();
}

bool ConverterWindow::wait_for_conversions(std::chrono::milliseconds timeout) {
    if (running_) {
        running_->progress.request_stop();
    }
    const QDeadlineTimer deadline(timeout);
    return std::all_of(threads_.begin(), threads_.end(),
                       [&](QThread* thread) { return thread->wait(deadline); });
}

void ConverterWindow::set_busy(bool busy) {
    if (busy) {
        // Start, disabled, would hand the focus on to Cancel, where the next key press that
        // meant to stop would close the window: the window keeps it until Stop can take it.
        startHadFocus_ = button3_->hasFocus();
        if (startHadFocus_) {
            setFocus();
        }
    }
    button1_->setEnabled(!busy);
    button2_->setEnabled(!busy);
    button3_->setEnabled(!busy);
    file1Entry_->setReadOnly(busy);
    file2Entry_->setReadOnly(busy);
    if (busy) {
        return;
    }
    const bool focused = stop_->hasFocus() || focusWidget() == this;
    showProgress_.stop();
    refresh_.stop();
    progress_->hide();
    stop_->hide();
    button3_->show();
    if (focused) {
        button3_->setFocus();
    }
}

void ConverterWindow::show_progress() {
    if (!running_) {
        return;
    }
    const bool focused = startHadFocus_ && focusWidget() == this;
    progress_->resetFormat();
    progress_->setValue(0);
    // As wide as two buttons and as high as one: the row keeps within the window, whose size
    // stays as it is.
    const QSize button = button3_->sizeHint();
    progress_->setFixedSize(2 * button.width(), button.height());
    stop_->setEnabled(true);
    button3_->hide();
    progress_->show();
    stop_->show();
    if (focused) {
        stop_->setFocus();
    }
    update_progress();
    refresh_.start();
}

// The share of the template read: the reading drives the conversion. Once the template is being
// replaced there is nothing left to read.
void ConverterWindow::update_progress() {
    if (!running_) {
        return;
    }
    const ConversionProgress& progress = running_->progress;
    const std::uint64_t known = progress.bytes_known();
    const std::uint64_t read = std::min(progress.bytes_read(), known);
    progress_->setValue(progress.replacing() || (known > 0 && read == known) ? 100
                        : known == 0                                         ? 0
                                     : static_cast<int>(read * 100 / known));
}

} // namespace pradelix
