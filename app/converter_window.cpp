#include "converter_window.h"

#include "utf8_text.h"

#include <QCoreApplication>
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
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QUrl>
#include <utility>
#include <vector>

namespace pradelix {
namespace {

constexpr int entryWidthInChars = 50;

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

ConverterWindow::ConverterWindow(StartHost& host, FileChooser chooser, QWidget* parent)
    : QWidget(parent), host_(host), chooser_(std::move(chooser)) {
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
    buttonRow->addWidget(button4);

    connect(button1, &QPushButton::clicked, this, &ConverterWindow::button1_clicked);
    connect(button2, &QPushButton::clicked, this, &ConverterWindow::button2_clicked);
    connect(button3, &QPushButton::clicked, this,
            [this] { pradelix::button3_clicked(selection(), host_); });
    connect(button4, &QPushButton::clicked, this, &QWidget::close);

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

    // Files dropped anywhere on the window, entries included, go to the window: an entry would
    // take a dropped file's path as text.
    setAcceptDrops(true);
    file1Entry_->setAcceptDrops(false);
    file2Entry_->setAcceptDrops(false);

    setTabOrder(file1Entry_, file2Entry_);
    setTabOrder(file2Entry_, button1);
    setTabOrder(button1, button2);
    setTabOrder(button2, button3);
    setTabOrder(button3, button4);
    // Taken when the window is first activated.
    file1Entry_->setFocus();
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
    if (dropped_files(event->mimeData()) && choose_drop_action(event)) {
        event->accept();
    } else {
        event->ignore();
    }
}

void ConverterWindow::dropEvent(QDropEvent* event) {
    const std::optional<DroppedFiles> dropped = dropped_files(event->mimeData());
    if (!dropped || !choose_drop_action(event)) {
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

} // namespace pradelix
