// The writer behind a conversion: where no writer thread can be started, it writes on the
// rewriting thread, to the same result.
#include "child_process.h"
#include "sample_templates.h"
#include "test_files.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace pradelix {
namespace {

#ifndef _WIN32

namespace fs = std::filesystem;
using testing::ChildLimits;
using testing::ChildOutcome;
using testing::converted_in_memory;
using testing::folder_entries;
using testing::give_to_child;
using testing::large_template;
using testing::read_file;
using testing::start_in_child;
using testing::TempDir;
using testing::values_for;
using testing::write_file;

// Where no writer thread can be started (a process limit reached), the conversion writes on
// its own thread, to the same result.
TEST(Limits, WithoutAWriterThreadTheConversionStillCompletes) {
    TempDir dir;
    const fs::path document = dir.path() / "board.xml";
    const std::string before = large_template();
    const SelectionValues values = values_for(document);
    const std::string after = converted_in_memory(before, HostFamily::Windows, values);
    write_file(document, before);
    give_to_child(dir.path());
    give_to_child(document);

    const ChildOutcome outcome =
        start_in_child(values, "Windows", ChildLimits().as_nobody().processes(1));

    EXPECT_TRUE(outcome.reports.empty()) << outcome.reports.front();
    EXPECT_TRUE(outcome.ended);
    EXPECT_TRUE(read_file(document) == after) << "converted on one thread, not the same result";
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"board.xml"});
}

#endif

} // namespace
} // namespace pradelix
