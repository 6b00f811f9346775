// The main window: two pickers, or files dropped on it, fill the movie and document values; Start
// converts the document beside the event loop, showing how far it is and letting it be stopped.
#pragma once

#include "conversion_progress.h"
#include "dropped_files.h"
#include "start_action.h"

#include <QString>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QCloseEvent;
class QDragEnterEvent;
class QDropEvent;
class QLineEdit;
class QMimeData;
class QProgressBar;
class QPushButton;
class QThread;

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
    // host must outlive the window. readObserver, when given, is called on the converting thread
    // after each read of a template (tests slow the reading down with it).
    explicit ConverterWindow(StartHost& host, FileChooser chooser = native_file_chooser,
                             ReadObserver readObserver = {}, QWidget* parent = nullptr);
    ~ConverterWindow() override;

    // The four values as the Start action takes them.
    SelectionValues selection() const;

    void button1_clicked();
    void button2_clicked();

    // Stops the conversion that is running: the template is left as it was, and the window is
    // given back at once, with the choices as they were. Once the template is being replaced
    // the conversion is finished instead, and its outcome taken as Start's.
    void stop_clicked();

    // Waits up to timeout for every conversion this window started to end (a stopped one ends
    // at its next read; one held by a disk that no longer answers may never end); whether they
    // all did. The program must not run its exit's clean-up under one that did not.
    bool wait_for_conversions(std::chrono::milliseconds timeout);

protected:
    // A drag is accepted as it enters when its files would fill the values, and refused there
    // (the cursor says so) otherwise, and while a conversion runs; a drop fills the values
    // exactly as the pickers would.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // Closing the window stops a conversion that is running, as Stop does; one that is replacing
    // the template is finished first.
    void closeEvent(QCloseEvent* event) override;

private:
    struct Running;
    class StartHostOfWindow;

    std::optional<DroppedFiles> dropped_files(const QMimeData* mimeData) const;
    void fill(const ChosenFile& chosen, QLineEdit* nameEntry, QString& fullPath);
    void choose(const QString& filters, QLineEdit* nameEntry, QString& fullPath);

    void convert(const ConversionJob& job);
    void conversion_ended(const std::shared_ptr<Running>& running);
    void set_busy(bool busy);
    void show_progress();
    void update_progress();

    StartHost& host_;
    std::unique_ptr<StartHostOfWindow> startHost_;
    FileChooser chooser_;
    ReadObserver readObserver_;
    // The entries are the storage of file1 and file2, so what is shown is what Start uses.
    QLineEdit* file1Entry_ = nullptr;
    QLineEdit* file2Entry_ = nullptr;
    QString file3_; // movie's full path
    QString file4_; // document's full path
    QPushButton* button1_ = nullptr;
    QPushButton* button2_ = nullptr;
    QPushButton* button3_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* stop_ = nullptr;

    std::shared_ptr<Running> running_; // the conversion the window waits for, if any
    std::vector<QThread*> threads_;    // every conversion's thread that has not ended
    bool closeWhenEnded_ = false;
    bool startHadFocus_ = false;
    QTimer showProgress_;
    QTimer refresh_;
    QTimer giveBack_; // a stopped conversion's last moments, before the window is given back
};

} // namespace pradelix
