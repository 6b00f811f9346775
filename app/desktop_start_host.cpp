#include "desktop_start_host.h"

#include "utf8_text.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <cstdio>

namespace pradelix {

DesktopStartHost::DesktopStartHost(QWidget* noticeParent) : noticeParent_(noticeParent) {}

void DesktopStartHost::set_notice_parent(QWidget* noticeParent) {
    noticeParent_ = noticeParent;
}

std::string DesktopStartHost::os_name() {
    return host_os_name();
}

void DesktopStartHost::trace(std::string_view line) {
    write_line(stdout, line);
}

void DesktopStartHost::report(std::string_view line) {
    write_line(stderr, line);
}

void DesktopStartHost::show_linux_notice() {
    QMessageBox::information(noticeParent_, from_utf8(linux_notice_title),
                             from_utf8(linux_notice_text));
}

void DesktopStartHost::end_process() {
    QCoreApplication::exit(0);
}

} // namespace pradelix
