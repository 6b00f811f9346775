#include "application.h"

#include "session_end.h"

#include <QApplication>
#include <QIcon>

namespace pradelix {

void prepare_application(QApplication& app) {
    // The PNG is decoded only when a window first needs the icon.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/pradelix.png")));
    quit_on_terminate_signal(app);
}

} // namespace pradelix
