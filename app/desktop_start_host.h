// The Start action's view of a desktop session: standard streams, message boxes, the event loop.
#pragma once

#include "host_family.h"
#include "start_action.h"

#include <QPointer>
#include <QWidget>
#include <string>

namespace pradelix {

class DesktopStartHost final : public StartHost {
public:
    // noticeParent is the window that the Linux notice and failure warnings are modal to; it may
    // be set later, because the window itself needs its host when it is built. osName is the
    // system the Start action is told it runs on.
    explicit DesktopStartHost(QWidget* noticeParent = nullptr, std::string osName = host_os_name());
    void set_notice_parent(QWidget* noticeParent);

    std::string os_name() override;
    void trace(std::string_view line) override;
    // Writes the report on standard error, which a program started from the Finder or the
    // Explorer does not show, and shows it in a warning modal to the window too.
    void report(const ConversionError& error) override;
    void show_linux_notice() override;
    // Leaves the event loop with status 0; main returns what exec() returns.
    void end_process() override;

private:
    QPointer<QWidget> noticeParent_;
    std::string osName_;
};

} // namespace pradelix
