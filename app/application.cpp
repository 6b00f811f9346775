/*
 * Decides from the environment and arguments alone whether a window can open, which needs no
 * QApplication yet, and readies that object once it is built.
 */
#include "application.h"

#include "session_end.h"

#include <QApplication>
#include <QIcon>
#include <cstdlib>
#include <string_view>

namespace pradelix {

void prepare_application(QApplication& app) {
    // The PNG is decoded only when a window first needs the icon.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/pradelix.png")));
    quit_on_terminate_signal(app);
}

bool display_available([[maybe_unused]] int argc, [[maybe_unused]] char* argv[]) {
#if defined(__APPLE__) || defined(_WIN32)
    return true;
#else
    // A variable set to an empty string counts as missing.
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0';
    };
    if (set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM")) {
        return true;
    }
    // Index 0 is the program's own name, not an option.
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "-platform") {
            return true;
        }
    }
    return false;
#endif
}

} // namespace pradelix
