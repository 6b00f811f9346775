// The Start action's view of a desktop session: standard streams, a message box, the event loop.
#pragma once

#include "start_action.h"

#include <QPointer>
#include <QWidget>

namespace pradelix {

class DesktopStartHost final : public StartHost {
public:
    // noticeParent is the window the Linux notice is modal to; it may be set later, because the
    // window itself needs its host when it is built.
    explicit DesktopStartHost(QWidget* noticeParent = nullptr);
    void set_notice_parent(QWidget* noticeParent);

    std::string os_name() override;
    void trace(std::string_view line) override;
    void report(std::string_view line) override;
    void show_linux_notice() override;
    // Leaves the event loop with status 0; main returns what exec() returns.
    void end_process() override;

private:
    QPointer<QWidget> noticeParent_;
};

} // namespace pradelix
