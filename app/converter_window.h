// The main window: two pickers, or files dropped on it, fill the movie and document values; Start
// converts the document.
#pragma once

#include "dropped_files.h"
#include "start_action.h"

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QDragEnterEvent;
class QDropEvent;
class QLineEdit;
class QMimeData;

namespace pradelix {

// Asks the user for one existing file; returns its path, or an empty string when cancelled.
// The window passes itself as parent so the dialog is modal to it.
using FileChooser =
    std::function<QString(QWidget* parent, const QString& initialDir, const QString& filters)>;

// The platform's own open-file dialog.
QString native_file_chooser(QWidget* parent, const QString& initialDir, const QString& filters);

class ConverterWindow : public QWidget {
    Q_OBJECT

public:
    // host must outlive the window.
    explicit ConverterWindow(StartHost& host, FileChooser chooser = native_file_chooser,
                             QWidget* parent = nullptr);

    // The four values as the Start action takes them.
    SelectionValues selection() const;

    void button1_clicked();
    void button2_clicked();

protected:
    // A drag is accepted as it enters when its files would fill the values, and refused there
    // (the cursor says so) otherwise; a drop fills the values exactly as the pickers would.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    std::optional<DroppedFiles> dropped_files(const QMimeData* mimeData) const;
    void fill(const ChosenFile& chosen, QLineEdit* nameEntry, QString& fullPath);
    void choose(const QString& filters, QLineEdit* nameEntry, QString& fullPath);

    StartHost& host_;
    FileChooser chooser_;
    // The entries are the storage of file1 and file2, so what is shown is what Start uses.
    QLineEdit* file1Entry_ = nullptr;
    QLineEdit* file2Entry_ = nullptr;
    QString file3_; // movie's full path
    QString file4_; // document's full path
};

} // namespace pradelix
