#include "session_end.h"

#include <QCoreApplication>

#ifndef _WIN32
#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace pradelix {

#ifndef _WIN32
namespace {

// The handler only writes a byte here; the event loop reads it and quits. Nothing else may be
// done safely inside a signal handler.
int wakePipe[2] = {-1, -1};

void on_terminate(int) {
    const char byte = 0;
    [[maybe_unused]] const auto written = ::write(wakePipe[1], &byte, 1);
}

} // namespace

void quit_on_terminate_signal(QCoreApplication& app) {
    if (::pipe(wakePipe) != 0) {
        return;
    }
    for (const int fd : wakePipe) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    auto* notifier = new QSocketNotifier(wakePipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    struct sigaction action {};
    action.sa_handler = on_terminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
}
#else
void quit_on_terminate_signal(QCoreApplication&) {}
#endif

} // namespace pradelix
