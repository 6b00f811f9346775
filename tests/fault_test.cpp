// Faults on the way to replacing a document: a full disk, missing rights, a rename that fails,
// links and metadata. Whatever happens, the document is either the complete result or exactly
// what it was, nothing is left beside it, and one line says what went wrong.
//
// The conversions that must run without privileges run in a child process that drops to an
// unprivileged user when the tests run as root, since root may read and write anything.
#include "case_name.h"
#include "child_process.h"
#include "convert_document.h"
#include "rewrite_engine.h"
#include "start_action.h"
#include "test_files.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#endif
#ifdef __linux__
#include <sys/xattr.h>
#endif

namespace pradelix {
namespace {

#ifndef _WIN32

namespace fs = std::filesystem;
using testing::ChildLimits;
using testing::ChildOutcome;
using testing::folder_entries;
using testing::give_to_child;
using testing::nobodyUser;
using testing::read_file;
using testing::running_as_root;
using testing::start_in_child;
using testing::TempDir;
using testing::to_utf8;
using testing::write_file;

// Builds the line with the program's own report_line, so the tests pin down the verb, the path and
// the reason, and a change to the line's layout needs no edit here.
std::string expected_report(std::string_view verb, const fs::path& document, std::string_view why) {
    return report_line(ConversionError{std::string(verb), to_utf8(document), std::string(why)});
}

// The first and third values are the movie's name and path, the second and fourth the document's.
// The in-memory conversion below takes the first and third from the same values, so both routes
// insert the same text.
SelectionValues values_for(const fs::path& document) {
    return {.file1 = "cut 1.mov",
            .file2 = to_utf8(document.filename()),
            .file3 = "/Users/me/cut 1.mov",
            .file4 = to_utf8(document)};
}

// More than a megabyte, so that the result goes out in several writes, with placeholders
// throughout.
std::string large_template() {
    // The loop stops after the first line that reaches 3 << 19, or 1,572,864 bytes, so the text
    // ends on a whole line. The running id makes the lines differ, so that a lost, repeated or
    // swapped block would show in a comparison.
    std::string text;
    for (int line = 0; text.size() < (3u << 19); ++line) {
        text += "<clip id=\"" + std::to_string(line) +
                "\"><name>QuibrelBoardMovie.mov</name>"
                "<pathurl>file:///Users/Documents/QuibrelBoard.mov</pathurl></clip>\n";
    }
    return text;
}

// Gives the result to expect from a child process, without touching the disk: the same rewriter
// feeds a string instead of a file. The rule is the one for XML documents, whatever the document
// is called. The checks are EXPECT because ASSERT can be used only in functions that return void.
std::string converted_in_memory(std::string_view text, HostFamily host,
                                const SelectionValues& values) {
    std::string out;
    StringSink sink(out);
    DocumentRewriter rewriter(host, placeholder_rule(host, DocumentKind::Xml).value(), values.file1,
                              values.file3, sink);
    EXPECT_TRUE(rewriter.feed(text));
    EXPECT_TRUE(rewriter.finish());
    return out;
}

TEST(FullDisk, WritingStopsPartWayAndTheDocumentStaysAsItWas) {
    TempDir dir;
    const fs::path document = dir.path() / "board 映像.xml";
    const std::string before = large_template();
    write_file(document, before);
    const SelectionValues values = values_for(document);
    const std::string after = converted_in_memory(before, HostFamily::Windows, values);
    // The limit of 1 << 20 below must fall short of the whole result; with a smaller result that
    // conversion would succeed.
    ASSERT_GT(after.size(), 1u << 20);

    // From nothing written at all to everything but the last byte; 1 MiB is a buffer's size.
    const std::uint64_t limits[] = {0, 1, 1 << 20, after.size() / 2, after.size() - 1};
    // With a result of 1,600,000 bytes the limits would be 0, 1, 1,048,576, 800,000 and 1,599,999.
    // The document must survive each round, because the next one starts from the same file.
    for (const std::uint64_t limit : limits) {
        SCOPED_TRACE("file size limit " + std::to_string(limit));
        const ChildOutcome outcome =
            start_in_child(values, "Windows", ChildLimits().file_size(limit));
        EXPECT_FALSE(outcome.ended);
        EXPECT_EQ(outcome.reports,
                  std::vector<std::string>{expected_report("write", document, "File too large")});
        // Compared inside EXPECT_TRUE so that a failure does not print two texts of more than a
        // megabyte.
        EXPECT_TRUE(read_file(document) == before) << "the document was changed";
        // An exact listing also catches a partial result left beside the document under another
        // name.
        EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"board 映像.xml"});
    }

    // With exactly enough room the same conversion goes through.
    const ChildOutcome outcome =
        start_in_child(values, "Windows", ChildLimits().file_size(after.size()));
    EXPECT_TRUE(outcome.ended);
    EXPECT_TRUE(outcome.reports.empty());
    EXPECT_TRUE(read_file(document) == after) << "the document is not the complete result";
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"board 映像.xml"});
}

// One combination of modes and the step expected to be refused. The verb tells the two apart: read
// when the document cannot be opened or reached, write when it can be read but not replaced.
struct RightsCase {
    const char* what;
    fs::perms documentMode;
    fs::perms folderMode;
    std::string_view verb;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RightsCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const RightsCase& c, std::ostream* os) {
    *os << c.what;
}

// The parameterised tests are registered under Cases/MissingRights, so the plain test of the same
// suite name further down does not clash with them.
class MissingRights : public ::testing::TestWithParam<RightsCase> {};

TEST_P(MissingRights, AreReportedAndChangeNothing) {
    const RightsCase& c = GetParam();
    TempDir dir;
    // The rights are taken from a folder inside the temporary one, which itself stays usable.
    const fs::path folder = dir.path() / "Projekt ä";
    const fs::path document = folder / "board.xml";
    fs::create_directory(folder);
    const std::string before = "<n>QuibrelBoardMovie.mov</n>\r\n";
    write_file(document, before);
    give_to_child(folder);
    give_to_child(document);
    // The document's mode is set before the folder's. Once the folder is 0600, a process without
    // privileges can no longer reach the document inside it to change anything.
    fs::permissions(document, c.documentMode);
    fs::permissions(folder, c.folderMode);

    const ChildOutcome outcome =
        start_in_child(values_for(document), "Darwin", ChildLimits().as_nobody());

    // The folder is opened up first for the same reason, and both modes are restored before the
    // checks, which need to read the document and list the folder.
    fs::permissions(folder, fs::perms(0755));
    fs::permissions(document, fs::perms(0644));
    EXPECT_FALSE(outcome.ended);
    EXPECT_EQ(outcome.reports,
              std::vector<std::string>{expected_report(c.verb, document, "Permission denied")});
    EXPECT_EQ(read_file(document), before);
    EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"board.xml"});
}

// A read-only document must be refused even though its folder would allow a rename over it, as a
// rename needs rights on the folder and not on the file. With folder mode 0555 the document itself
// is writable but no new file can be made beside it. With 0600 the folder's names can be listed
// but not followed, so reading already fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, MissingRights,
    ::testing::Values(RightsCase{"ReadOnlyDocument", fs::perms(0444), fs::perms(0755), "write"},
                      RightsCase{"ReadOnlyFolder", fs::perms(0644), fs::perms(0555), "write"},
                      RightsCase{"UnreadableDocument", fs::perms(0200), fs::perms(0755), "read"},
                      RightsCase{"NoRightsAtAll", fs::perms(0000), fs::perms(0755), "read"},
                      RightsCase{"FolderNotSearchable", fs::perms(0644), fs::perms(0600), "read"}),
    testing::CaseName());

TEST(MissingRights, TheChildReallyRunsWithoutPrivileges) {
    // The cases above prove nothing if the child could still write anywhere: a document in a
    // folder that only root may write must convert as root and fail in the child.
    if (!running_as_root()) {
        GTEST_SKIP() << "the tests already run without privileges";
    }
    TempDir dir;
    const fs::path document = dir.path() / "board.xml";
    write_file(document, "QuibrelBoardMovie.mov");
    // Neither the folder nor the document is given to the child. Others may enter the folder but
    // not create files in it, while 0666 lets them read and write the document, so the folder's
    // mode is what must cause the refusal.
    fs::permissions(dir.path(), fs::perms(0755));
    fs::permissions(document, fs::perms(0666));
    const ChildOutcome outcome =
        start_in_child(values_for(document), "Darwin", ChildLimits().as_nobody());
    EXPECT_EQ(outcome.reports,
              std::vector<std::string>{expected_report("write", document, "Permission denied")});
    EXPECT_EQ(read_file(document), "QuibrelBoardMovie.mov");
}

TEST(RenameFails, InAStickyFolderTheDocumentOfAnotherUserCannotBeReplaced) {
    // A shared folder such as /tmp: anyone may create files in it and may write the document,
    // but only its owner may rename over it, so everything succeeds up to the rename itself.
    if (!running_as_root()) {
        GTEST_SKIP() << "needs a document owned by another user";
    }
    TempDir dir;
    const fs::path folder = dir.path() / "shared";
    const fs::path document = folder / "board.xml";
    fs::create_directory(folder);
    // The leading 1 is the sticky bit. The folder and the document stay with root, so the child
    // owns neither and may not rename over the document.
    fs::permissions(folder, fs::perms(01777));
    const std::string before = "<n>QuibrelBoardMovie.mov</n>\n";
    write_file(document, before);
    fs::permissions(document, fs::perms(0666));

    const ChildOutcome outcome =
        start_in_child(values_for(document), "Darwin", ChildLimits().as_nobody());

    // The reason differs from the cases of missing rights: the sticky bit gives EPERM, a missing
    // permission bit EACCES. By this time the complete result exists under another name, so the
    // listing below shows that a failed rename also cleans up.
    EXPECT_FALSE(outcome.ended);
    EXPECT_EQ(outcome.reports, std::vector<std::string>{expected_report(
                                   "replace", document, "Operation not permitted")});
    EXPECT_EQ(read_file(document), before);
    EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"board.xml"});
}

TEST(Links, BrokenOrLoopingLinksAreReportedAndLeftAlone) {
    TempDir dir;
    fs::create_directory(dir.path() / "folder.xml");
    // The targets are relative, so they are resolved from the folder that holds the link: loop.xml
    // points at itself, and gone does not exist.
    const std::pair<const char*, const char*> links[] = {
        {"dangling.xml", "gone/board.xml"},
        {"loop.xml", "loop.xml"},
        {"to-folder.xml", "folder.xml"},
    };
    for (const auto& [name, target] : links) {
        fs::create_symlink(target, dir.path() / name);
    }
    // Listed after the links are made, so it can be compared with the listing after the
    // conversions.
    const std::vector<std::string> entries = folder_entries(dir.path());
    const std::pair<const char*, const char*> expected[] = {
        {"dangling.xml", "No such file or directory"},
        {"loop.xml", "Too many levels of symbolic links"},
        {"to-folder.xml", "Is a directory"},
    };
    // No child is needed, because these failures do not depend on rights and happen to root as
    // well.
    for (const auto& [name, why] : expected) {
        const fs::path link = dir.path() / name;
        const auto error = convert_document(HostFamily::Darwin, DocumentKind::Xml, to_utf8(link),
                                            "a.mov", "/a.mov");
        ASSERT_TRUE(error) << name;
        EXPECT_EQ(report_line(*error), expected_report("read", link, why));
    }
    // Reading the link itself shows that it was not replaced by a regular file and still has its
    // old target.
    for (const auto& [name, target] : links) {
        EXPECT_EQ(fs::read_symlink(dir.path() / name), target);
    }
    EXPECT_EQ(folder_entries(dir.path()), entries);
}

TEST(Links, ALinkIntoAReadOnlyFolderIsRefusedAndTheFolderKeepsNoTemporaryFile) {
    TempDir dir;
    const fs::path folder = dir.path() / "locked";
    fs::create_directory(folder);
    write_file(folder / "board.xml", "QuibrelBoardMovie.mov");
    fs::create_symlink("locked/board.xml", dir.path() / "link.xml");
    // The outer folder is given to the child too. A new file beside the link would therefore be
    // allowed, and the refusal shows that the work is done in the folder of the link's target.
    give_to_child(dir.path());
    give_to_child(folder);
    give_to_child(folder / "board.xml");
    fs::permissions(folder, fs::perms(0555));

    const ChildOutcome outcome =
        start_in_child(values_for(dir.path() / "link.xml"), "Darwin", ChildLimits().as_nobody());

    // Write permission has to come back so that a process without privileges can empty the folder
    // when the temporary directory is removed.
    fs::permissions(folder, fs::perms(0755));
    // The report names the link, which is the path that was chosen, and not the file it leads to.
    EXPECT_EQ(outcome.reports, std::vector<std::string>{expected_report(
                                   "write", dir.path() / "link.xml", "Permission denied")});
    EXPECT_EQ(read_file(folder / "board.xml"), "QuibrelBoardMovie.mov");
    EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"board.xml"});
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"link.xml", "locked"}));
}

TEST(Metadata, OwnerGroupAndSpecialBitsAreKept) {
    if (!running_as_root()) {
        GTEST_SKIP() << "only a privileged user can give a file to someone else";
    }
    TempDir dir;
    const fs::path document = dir.path() / "board.xml";
    struct Case {
        uid_t owner;
        gid_t group;
        mode_t mode;
    };
    // Changing the owner clears the set-user and set-group bits, so they show that the mode is
    // set after the owner.
    for (const Case c :
         {Case{4321, 8765, 0640}, Case{nobodyUser, 0, 06755}, Case{0, 4321, 02644}}) {
        write_file(document, "QuibrelBoardMovie.mov");
        ASSERT_EQ(::chown(document.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod(document.c_str(), c.mode), 0);

        ASSERT_FALSE(
            convert_document(HostFamily::Darwin, DocumentKind::Xml, to_utf8(document), "b", "/b"));

        struct stat st {};
        ASSERT_EQ(::stat(document.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.owner);
        EXPECT_EQ(st.st_gid, c.group);
        // The mask drops the file type and keeps the permission bits together with the set-user,
        // set-group and sticky bits.
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        // Shows that the file was really converted; an untouched document would have kept its
        // owner and mode anyway.
        EXPECT_EQ(read_file(document), "b");
    }
}

#ifdef __linux__
// The value of system.posix_acl_access for the given entries: a version, then for each entry its
// tag, permissions and user or group id, little-endian as the kernel stores them.
std::string posix_acl(std::initializer_list<std::array<std::uint32_t, 3>> entries) {
    std::string value;
    // Appends the lowest byte first: 6 in two bytes becomes 06 00.
    const auto put = [&value](std::uint32_t number, int bytes) {
        for (int k = 0; k < bytes; ++k) {
            value += static_cast<char>((number >> (8 * k)) & 0xFF);
        }
    };
    // The version takes four bytes and an entry eight, so the five entries used below make 44
    // bytes. The entries are written in the order given, and the kernel refuses an ACL whose
    // entries are out of order.
    put(2, 4);
    for (const auto& [tag, permissions, id] : entries) {
        put(tag, 2);
        put(permissions, 2);
        put(id, 4);
    }
    return value;
}

// Returns nullopt when the attribute is absent or cannot be read, which includes a value of more
// than 4096 bytes. The length comes from the call, since an ACL contains zero bytes.
std::optional<std::string> attribute(const fs::path& path, const char* name) {
    std::string value(4096, '\0');
    const ssize_t size = ::getxattr(path.c_str(), name, value.data(), value.size());
    if (size < 0) {
        return std::nullopt;
    }
    value.resize(static_cast<std::size_t>(size));
    return value;
}

TEST(Metadata, ExtendedAttributesAndAclsAreKeptAndTheGroupGainsNothing) {
    TempDir dir;
    const fs::path document = dir.path() / "board.xml";
    write_file(document, "QuibrelBoardMovie.mov");
    fs::permissions(document, fs::perms(0640));
    // user::rw- user:nobody:rw- group::r-- mask::rw- other::---
    constexpr std::uint32_t everyone = 0xFFFFFFFF;
    const std::string acl = posix_acl({{0x01, 6, everyone},
                                       {0x02, 6, nobodyUser},
                                       {0x04, 4, everyone},
                                       {0x10, 6, everyone},
                                       {0x20, 0, everyone}});
    if (::setxattr(document.c_str(), "user.tag", "blue", 4, 0) != 0 ||
        ::setxattr(document.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
        GTEST_SKIP() << "the file system keeps no extended attributes or ACLs: "
                     << std::strerror(errno);
    }
    // Taken after the ACL is set, because that changes the mode: with a mask, the group bits show
    // the mask and not the group's own entry. 0640 becomes 0660 here although the group may still
    // only read. Copying the mode without the ACL would give the group write access.
    struct stat before {};
    ASSERT_EQ(::stat(document.c_str(), &before), 0);

    ASSERT_FALSE(
        convert_document(HostFamily::Darwin, DocumentKind::Xml, to_utf8(document), "b", "/b"));

    EXPECT_EQ(read_file(document), "b");
    EXPECT_EQ(attribute(document, "user.tag"), "blue");
    // A byte-for-byte comparison, so the group's entry must still be 4 and the named user's 6.
    EXPECT_EQ(attribute(document, "system.posix_acl_access"), acl);
    struct stat after {};
    ASSERT_EQ(::stat(document.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
}
#endif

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

    // On Linux threads count towards a user's process limit, and the limit does not bind root. The
    // child therefore has to drop its privileges for the limit to take effect, which is why the
    // folder and document were given to it.
    const ChildOutcome outcome =
        start_in_child(values, "Windows", ChildLimits().as_nobody().processes(1));

    // The streamed part is evaluated only when the check fails, so front is not called on an empty
    // list.
    EXPECT_TRUE(outcome.reports.empty()) << outcome.reports.front();
    EXPECT_TRUE(outcome.ended);
    EXPECT_TRUE(read_file(document) == after) << "converted on one thread, not the same result";
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"board.xml"});
}

#endif

} // namespace
} // namespace pradelix
