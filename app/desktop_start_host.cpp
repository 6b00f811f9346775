/*
 * Answers the Start action with console lines, message boxes that hold the caller until dismissed,
 * and a request to leave the event loop.
 */
#include "desktop_start_host.h"

#include "utf8_text.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <cstdio>
#include <utility>

namespace pradelix {

DesktopStartHost::DesktopStartHost(QWidget* noticeParent, std::string osName)
    : noticeParent_(noticeParent), osName_(std::move(osName)) {}

void DesktopStartHost::set_notice_parent(QWidget* noticeParent) {
    noticeParent_ = noticeParent;
}

std::string DesktopStartHost::os_name() {
    return osName_;
}

void DesktopStartHost::trace(std::string_view line) {
    write_line(stdout, line);
}

void DesktopStartHost::report(const ConversionError& error) {
    // Written first, because warning() returns only once the user dismisses the box.
    write_line(stderr, report_line(error));
    // The title already names the program.
    QMessageBox::warning(noticeParent_, QStringLiteral("Pradelix"), from_utf8(error.message()));
}

void DesktopStartHost::show_linux_notice() {
    QMessageBox::information(noticeParent_, from_utf8(linuxNoticeTitle),
                             from_utf8(linuxNoticeText));
}

void DesktopStartHost::end_process() {
    // Only asks the loop to end: this returns, and the caller's remaining code still runs.
    QCoreApplication::exit(0);
}

} // namespace pradelix
