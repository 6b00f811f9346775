// Start-up probe: builds and shows the window exactly as the program's entry point does, then
// prints the time from the moment given on the command line (nanoseconds since the epoch, taken
// by the caller just before it started this process) to the window's first paint, and the
// resident memory once the window is up. Then it quits. Not installed.
//
//   startup_probe "$(date +%s%N)"   ->   first-paint-ms=93.1 rss-kib=27480
#include "application.h"
#include "converter_window.h"
#include "desktop_start_host.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

long long now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

long resident_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

class FirstPaint : public QObject {
public:
    explicit FirstPaint(long long startNs) : startNs_(startNs) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (paintNs_ == 0 && event->type() == QEvent::Paint) {
            paintNs_ = now_ns();
            // Memory is read once the paint has been flushed and the loop is idle again.
            QTimer::singleShot(250, [this] {
                std::printf("first-paint-ms=%.1f rss-kib=%ld\n",
                            static_cast<double>(paintNs_ - startNs_) / 1e6, resident_kib());
                QCoreApplication::exit(0);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    long long startNs_;
    long long paintNs_ = 0;
};

} // namespace

int main(int argc, char* argv[]) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: startup_probe START_NS\n");
        return 2;
    }
    FirstPaint probe(std::atoll(argv[1]));

    QApplication app(argc, argv);
    pradelix::prepare_application(app);
    pradelix::DesktopStartHost host;
    pradelix::ConverterWindow window(host);
    host.set_notice_parent(&window);
    window.installEventFilter(&probe);
    window.show();
    return app.exec();
}
