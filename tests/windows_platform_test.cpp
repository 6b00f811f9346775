// What Windows does differently: UTF-16 file names reached from UTF-8 text, text-mode streams
// that add CRs and stop at 0x1A, renames over files that other programs hold, read-only as an
// attribute, backslashes in paths. The tests without a guard check the Windows rules on any
// host; the rest run only in the Windows build (under Wine on Linux).
#include "convert_document.h"
#include "recording_host.h"
#include "start_action.h"
#include "test_files.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace pradelix {
namespace {

using testing::folder_entries;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A document longer than one read block and several write buffers, with every kind of line
// break, a CR LF pair cut by the end of the first read block, and 0x1A bytes, the first at the
// very start: a text-mode read ends at 0x1A, and a text-mode write adds a CR to every "\n",
// CR LF included.
TEST(WindowsLineBreaks, OneCrPerLineBreakOnDiskAndControlZSurvives) {
    std::string before = "\x1A<a>QuibrelBoardMovie.mov</a>\n";
    before.resize((64u << 10) - 1, 'x');
    before += "\r\n";
    while (before.size() < (3u << 20)) {
        for (const std::string_view line : {"<b>x\x1Ay</b>\r\n", "<c/>\r", "<d>\u6620</d>\n"}) {
            before += line;
        }
    }
    before += "<e/>\r";
    // Each CR LF, lone CR and lone LF becomes one CR LF.
    std::string expected;
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (before[i] == '\r' || before[i] == '\n') {
            expected += "\r\n";
            i += before[i] == '\r' && i + 1 < before.size() && before[i + 1] == '\n';
        } else {
            expected += before[i];
        }
    }
    expected.replace(expected.find("QuibrelBoardMovie.mov"), 21, "cut.mov");
    TempDir dir;
    write_file(dir.path() / "board.xml", before);

    ASSERT_FALSE(convert_document(HostFamily::Windows, DocumentKind::Xml, dir.file("board.xml"),
                                  "cut.mov", "C:/Clips/cut.mov"));

    const std::string after = read_file(dir.path() / "board.xml");
    EXPECT_EQ(after.size(), expected.size());
    EXPECT_TRUE(after == expected) << "the rewritten document differs from the expected bytes";
    EXPECT_EQ(after.find("\r\r"), std::string::npos);
    EXPECT_EQ(std::count(after.begin(), after.end(), '\r'),
              std::count(after.begin(), after.end(), '\n'));
    EXPECT_EQ(std::count(after.begin(), after.end(), '\x1A'),
              std::count(before.begin(), before.end(), '\x1A'));
    EXPECT_EQ(after.substr(0, 12), "\x1A<a>cut.mov<");
}

#ifdef _WIN32

// A path as the pickers store it: UTF-8 with "/" separators.
std::string picked(const fs::path& path) {
    return chosen_file(testing::to_utf8(path), native_path_style).path;
}

// Folders named in several scripts, given to the core as UTF-8 with "/" as the pickers store
// them. The document is also reached through a UTF-16 name built independently of the core's
// conversion, which shows that the name on disk is the intended one and not its ANSI reading.
TEST(WindowsPaths, ConvertsInFoldersWithJapaneseAccentedAndSpacedNames) {
    struct Case {
        const char* folder;        // UTF-8, "/" between levels
        const wchar_t* wideFolder; // the same in UTF-16, "\\" between levels
    };
    const Case cases[] = {
        {"映像 プロジェクト", L"\u6620\u50cf \u30d7\u30ed\u30b8\u30a7\u30af\u30c8"},
        {"Café Montréal/Élan", L"Caf\u00e9 Montr\u00e9al\\\u00c9lan"},
        {"My Clips/2024 cut", L"My Clips\\2024 cut"},
        {"日本語/ä ö ü ß/çà 映",
         L"\u65e5\u672c\u8a9e\\\u00e4 \u00f6 \u00fc \u00df\\\u00e7\u00e0 \u6620"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const fs::path folder = dir.path() / testing::from_utf8(c.folder);
        fs::create_directories(folder);
        const std::string document = picked(folder / testing::from_utf8("board 映像.fcpxml"));
        const std::string movie = picked(folder / testing::from_utf8("cut 1.mov"));
        const fs::path onDisk =
            dir.path().wstring() + L"\\" + c.wideFolder + L"\\board \u6620\u50cf.fcpxml";
        write_file(onDisk, "<a src=\"file:///Users/Documents\"/>\n");

        const auto error = convert_document(HostFamily::Windows, DocumentKind::Fcpxml, document,
                                            "cut 1.mov", movie);

        ASSERT_FALSE(error) << error->message();
        EXPECT_EQ(read_file(onDisk),
                  "<a src=\"file://localhost/" + quote_movie_path(movie) + "\"/>\r\n");
        EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"board 映像.fcpxml"});
    }
}

// A file's identity on its volume: a replacement by rename gives the document a new one.
unsigned long long file_index(const fs::path& path) {
    const HANDLE file =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, &info);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
    return known ? (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow
                 : 0;
}

TEST(WindowsReplace, ReplacesTheDocumentByRenameAndLeavesNothingBeside) {
    TempDir dir;
    const fs::path document = dir.path() / "board.xml";
    write_file(document, std::string(200000, ' ') + "QuibrelBoardMovie.mov");
    const unsigned long long before = file_index(document);
    ASSERT_NE(before, 0u);

    ASSERT_FALSE(convert_document(HostFamily::Windows, DocumentKind::Xml, dir.file("board.xml"),
                                  "b.mov", "C:/b.mov"));

    EXPECT_EQ(read_file(document), std::string(200000, ' ') + "b.mov");
    EXPECT_NE(file_index(document), before) << "the document was written over, not replaced";
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"board.xml"});
}

// Windows documents that a file opened without FILE_SHARE_DELETE cannot be deleted or renamed
// over, and that a read-only file cannot be written or deleted. Wine enforces the sharing rules
// but, run as root, lets a read-only file be written and replaced; the core checks the attribute
// itself, so the result is the same on both.
TEST(WindowsRefusal, HeldOpenOrReadOnlyDocumentIsLeftAlone) {
    struct Case {
        const char* what;
        std::optional<DWORD> heldSharing; // another program has the document open, sharing this
        bool readOnly;
        std::string_view verb; // what the message says could not be done
    };
    const Case cases[] = {
        {"held without sharing", 0, false, "read"},
        {"held, sharing reading", FILE_SHARE_READ, false, "write"},
        {"held, sharing reading and writing", FILE_SHARE_READ | FILE_SHARE_WRITE, false, "write"},
        {"read-only attribute", std::nullopt, true, "write"},
    };
    const std::string content = "<a>QuibrelBoardMovie.mov</a>\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path document = dir.path() / "board.xml";
        write_file(document, content);
        HANDLE holder = INVALID_HANDLE_VALUE;
        if (c.heldSharing) {
            holder = CreateFileW(document.c_str(), GENERIC_READ, *c.heldSharing, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        }
        if (c.readOnly) {
            ASSERT_TRUE(SetFileAttributesW(document.c_str(), FILE_ATTRIBUTE_READONLY));
        }

        const auto error = convert_document(HostFamily::Windows, DocumentKind::Xml,
                                            dir.file("board.xml"), "b.mov", "C:/b.mov");

        ASSERT_TRUE(error);
        const std::string prefix =
            "cannot " + std::string(c.verb) + " \"" + dir.file("board.xml") + "\": ";
        EXPECT_EQ(error->message().substr(0, prefix.size()), prefix) << error->message();
        EXPECT_GT(error->message().size(), prefix.size());
        EXPECT_EQ(error->message().find_first_of("\r\n"), std::string::npos) << error->message();
        if (c.readOnly) {
            EXPECT_EQ(error->message(), prefix + "the file is read-only");
        }
        if (holder != INVALID_HANDLE_VALUE) {
            CloseHandle(holder);
        }
        EXPECT_EQ(read_file(document), content);
        EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"board.xml"});
        if (c.readOnly) {
            EXPECT_NE(GetFileAttributesW(document.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
            SetFileAttributesW(document.c_str(), FILE_ATTRIBUTE_NORMAL);
        }

        // Once the other program lets go, or the attribute is cleared, Start can go ahead.
        ASSERT_FALSE(convert_document(HostFamily::Windows, DocumentKind::Xml, dir.file("board.xml"),
                                      "b.mov", "C:/b.mov"));
        EXPECT_EQ(read_file(document), "<a>b.mov</a>\r\n");
    }
}

bool running_under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// What Windows keeps on a file besides its bytes stays with the document, and the temporary
// file is hidden while it exists. (Wine shows the attributes; it keeps no creation time, security
// descriptor or alternate data stream to check.)
TEST(WindowsReplace, AttributesAndCreationTimeAreKept) {
    TempDir dir;
    const fs::path document = dir.path() / "board.xml";
    write_file(document, std::string(200000, ' ') + "QuibrelBoardMovie.mov");
    const DWORD attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
    ASSERT_TRUE(SetFileAttributesW(document.c_str(), attributes));
    const FILETIME created{0x12345600, 0x01D00000}; // a day in 2014
    const auto creation_time = [](const fs::path& path) {
        const HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        FILETIME time{};
        GetFileTime(file, &time, nullptr, nullptr);
        CloseHandle(file);
        return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    {
        const HANDLE file = CreateFileW(document.c_str(), FILE_WRITE_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(SetFileTime(file, &created, nullptr, nullptr));
        CloseHandle(file);
    }
    const unsigned long long before = creation_time(document);
    DWORD temporaryAttributes = 0;
    const auto look = [&](std::uint64_t) {
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            if (entry.path().extension() == ".tmp") {
                temporaryAttributes = GetFileAttributesW(entry.path().c_str());
            }
        }
    };

    ASSERT_FALSE(convert_document(HostFamily::Windows, DocumentKind::Xml, dir.file("board.xml"),
                                  "b.mov", "C:/b.mov", look));

    EXPECT_EQ(read_file(document), std::string(200000, ' ') + "b.mov");
    EXPECT_EQ(GetFileAttributesW(document.c_str()) & ~FILE_ATTRIBUTE_NOT_CONTENT_INDEXED,
              attributes);
    EXPECT_NE(temporaryAttributes & FILE_ATTRIBUTE_HIDDEN, 0u);
    // Wine keeps neither a creation time it is given nor the temporary attribute.
    if (!running_under_wine()) {
        EXPECT_EQ(creation_time(document), before);
        EXPECT_NE(temporaryAttributes & FILE_ATTRIBUTE_TEMPORARY, 0u);
    }
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"board.xml"});
}

TEST(WindowsReplace, RefusesToSplitHardLinks) {
    TempDir dir;
    write_file(dir.path() / "board.xml", "QuibrelBoardMovie.mov");
    fs::create_hard_link(dir.path() / "board.xml", dir.path() / "other.xml");

    const auto error = convert_document(HostFamily::Windows, DocumentKind::Xml,
                                        dir.file("board.xml"), "b.mov", "C:/b.mov");

    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(),
              "cannot replace \"" + dir.file("board.xml") +
                  "\": it has other hard links, which replacing it would separate");
    EXPECT_EQ(read_file(dir.path() / "board.xml"), "QuibrelBoardMovie.mov");
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"board.xml", "other.xml"}));
}

TEST(WindowsPaths, NativePathsUseBackslashesAndSlashes) {
    EXPECT_EQ(native_path_style, PathStyle::Windows);
    struct Case {
        std::string_view path;
        std::string_view ext;
    };
    const Case cases[] = {
        {"C:\\Clips\\board.xml", ".xml"},
        {"C:/Clips/a.mov", ".mov"},
        {"C:\\Clips/mixed\\a.b.fcpxml", ".fcpxml"},
        {"\\\\server\\share\\board.XML", ".XML"},
        {"C:\\Clips.d\\board", ""},
        {"C:\\Clips\\.xml", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(extension_of(c.path, native_path_style), c.ext) << c.path;
    }
    const ChosenFile chosen = chosen_file("C:\\Clips\\映像\\cut 1.mov", native_path_style);
    EXPECT_EQ(chosen.name, "cut 1.mov");
    EXPECT_EQ(chosen.path, "C:/Clips/映像/cut 1.mov");
}

TEST(WindowsHost, StartSeesWindowsAndWritesAFileUrlWithCrLf) {
    EXPECT_EQ(host_os_name(), "Windows");

    TempDir dir;
    const fs::path folder = dir.path() / testing::from_utf8("Café 映像");
    fs::create_directory(folder);
    write_file(folder / "board.xml",
               "<n>QuibrelBoardMovie.mov</n>\n<u>file:///Users/Documents/QuibrelBoard.mov</u>\n");
    // What the pickers store for the two files, from the native paths.
    const ChosenFile movie =
        chosen_file(testing::to_utf8(folder / testing::from_utf8("cut 1.mov")), native_path_style);
    const ChosenFile document =
        chosen_file(testing::to_utf8(folder / "board.xml"), native_path_style);
    ASSERT_EQ(movie.path.find('\\'), std::string::npos);
    ASSERT_EQ(movie.path.substr(1, 2), ":/") << movie.path;
    // The platform as the window provides it, except for the dialogs and the end of the process.
    testing::RecordingHost host;

    button3_clicked(
        {.file1 = movie.name, .file2 = document.name, .file3 = movie.path, .file4 = document.path},
        host);

    EXPECT_EQ(host.traces, (std::vector<std::string>{"Windows", ".xml"}));
    EXPECT_TRUE(host.reports.empty()) << host.reports.front();
    EXPECT_EQ(host.ends, 1);
    EXPECT_EQ(host.notices, 0);
    const std::string drive = movie.path.substr(0, 1);
    EXPECT_EQ(read_file(folder / "board.xml"), "<n>cut 1.mov</n>\r\n<u>file://localhost/" + drive +
                                                   "%3A" + quote_movie_path(movie.path.substr(2)) +
                                                   "</u>\r\n");
}

#endif

} // namespace
} // namespace pradelix
