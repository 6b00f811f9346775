// A StartHost that records what the Start action asks of the platform instead of doing it.
#pragma once

#include "host_family.h"
#include "start_action.h"

#include <string>
#include <string_view>
#include <vector>

namespace pradelix::testing {

class RecordingHost final : public StartHost {
public:
    // The system the action is told it runs on, and how its paths are written.
    explicit RecordingHost(std::string osName = host_os_name(),
                           PathStyle pathStyle = nativePathStyle)
        : os(std::move(osName)), style(pathStyle) {}

    std::string os_name() override { return os; }
    void trace(std::string_view line) override { traces.emplace_back(line); }
    // Each report as the line it makes on standard error.
    void report(const ConversionError& error) override { reports.push_back(report_line(error)); }
    void show_linux_notice() override { ++notices; }
    void end_process() override { ++ends; }
    PathStyle path_style() override { return style; }

    std::string os;
    PathStyle style;
    std::vector<std::string> traces;
    std::vector<std::string> reports;
    int notices = 0;
    int ends = 0;
};

} // namespace pradelix::testing
