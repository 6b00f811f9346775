// What the replacement keeps besides the bytes: permission bits, owner, group, extended
// attributes and ACLs (attributes and creation time on Windows); symbolic links stay links and
// are resolved once, broken ones are reported; hard links are never separated; and the name of
// the temporary file fits however long the template's name.
#include "child_process.h"
#include "convert_document.h"
#include "expected_report.h"
#include "sample_templates.h"
#include "test_files.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#endif
#ifdef __linux__
#include "report.h"
#include "traced_conversion.h"

#include <sys/xattr.h>
#endif

namespace fs = std::filesystem;

namespace pradelix {
namespace {

using testing::expected_report;
using testing::folder_entries;
using testing::lines;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr auto Darwin = HostFamily::Darwin;
constexpr auto Xml = DocumentKind::Xml;

// Converts one file for each name in its own new folder. A temporary name made by just appending
// something to the template's name would fail here, since the longest name leaves no byte free.
TEST(Metadata, NamesUpToTheFileSystemsLimitConvert) {
    // 79 Japanese characters and ".xml" are 241 bytes, 251 with 10 more ASCII letters; the
    // temporary file's name must still fit in 255.
    std::string japanese;
    for (int i = 0; i < 79; ++i) {
        japanese += "映";
    }
    // The third name is 251 + 4 = 255 bytes, the limit itself. Both kinds are needed: in the
    // Japanese names each character takes three bytes of UTF-8, so a limit counted in characters
    // would see 83 where the file system on Linux counts 241.
    for (const std::string& name : {japanese + ".xml", japanese + std::string(10, 'a') + ".xml",
                                    std::string(251, 'b') + ".xml"}) {
        SCOPED_TRACE(std::to_string(name.size()) + " bytes");
        TempDir dir;
        const std::string document = dir.file(name);
        write_file(testing::from_utf8(document), "<n>QuibrelBoardMovie.mov</n>\n");

        const auto error = convert_document(Darwin, Xml, document, "cut.mov", "/cut.mov");

        // convert_document returns something that tests false on success and otherwise holds the
        // error, so the message is read only when the assertion fails.
        ASSERT_FALSE(error) << error->message();
        EXPECT_EQ(read_file(testing::from_utf8(document)), "<n>cut.mov</n>\n");
        // The exact listing checks two things at once: no temporary file is left, and the result
        // carries the template's full name rather than a shortened one.
        EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{name});
    }
}

#ifndef _WIN32

using testing::ChildLimits;
using testing::ChildOutcome;
using testing::give_to_child;
using testing::nobodyGroup;
using testing::nobodyUser;
using testing::running_as_root;
using testing::start_in_child;
using testing::to_utf8;
using testing::values_for;

TEST(Metadata, PermissionBitsAreKept) {
    TempDir dir;
    const fs::path document = dir.path() / "board.xml";
    // A file merely created with the wanted mode is cut by the umask: under 022 a request for 0777
    // gives 0755. 0604 gives others more than the group, so a mode rebuilt from the owner's bits
    // alone would show.
    for (const auto mode : {fs::perms(0640), fs::perms(0604), fs::perms(0777)}) {
        // The text is written anew in each round, because the round before turned it into b.mov
        // and left no old name to replace.
        write_file(document, "QuibrelBoardMovie.mov");
        fs::permissions(document, mode);
        ASSERT_FALSE(convert_document(Darwin, Xml, testing::to_utf8(document), "b.mov", "/b.mov"));
        EXPECT_EQ(read_file(document), "b.mov");
        EXPECT_EQ(fs::status(document).permissions(), mode);
    }
}

// The conversion runs in this process, not in an unprivileged child, because it needs root's right
// to give its new file to another user and group.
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
        // The mode has to follow the chown here too. In the other order 06755 would already have
        // become 0755 on the template, and the comparison at the end would fail although the
        // conversion had kept what it found.
        ASSERT_EQ(::chmod(document.c_str(), c.mode), 0);

        ASSERT_FALSE(
            convert_document(HostFamily::Darwin, DocumentKind::Xml, to_utf8(document), "b", "/b"));

        struct stat st {};
        ASSERT_EQ(::stat(document.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.owner);
        EXPECT_EQ(st.st_gid, c.group);
        // The mask drops the file type and keeps the twelve mode bits, among them set-user-ID,
        // set-group-ID and sticky: a regular file's 0100640 compares as 0640.
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(read_file(document), "b");
    }
}

// A replacement is the new file of whoever made it: where that user may not give it the
// template's owner and group, the template would change hands, so it is left as it is, before
// anything is written. In a plain writable folder nothing else would stop the rename; in a
// shared one such as /tmp (sticky) the rename itself would be refused.
TEST(Metadata, ATemplateThatWouldChangeHandsIsRefused) {
    if (!running_as_root()) {
        GTEST_SKIP() << "needs a document owned by another user";
    }
    struct Case {
        uid_t owner;
        gid_t group;
        fs::perms folder;
        std::string_view reason;
    };
    constexpr std::string_view otherUser =
        "it belongs to another user; a replacement would make it yours";
    // The first two cases use nobody's group and vary from the child in the owner; the third has
    // nobody as owner and a foreign group, 4321. Each reason is so reached through its own
    // mismatch, and the sticky folder must give the same report as the plain one.
    for (const Case c :
         {Case{0, nobodyGroup, fs::perms(0777), otherUser},
          Case{0, nobodyGroup, fs::perms(01777), otherUser},
          Case{nobodyUser, 4321, fs::perms(0777),
               "it belongs to a group you are not in; a replacement would give it your group"}}) {
        // The first two cases share their reason, so the suffix is what tells them apart in a
        // failure message.
        SCOPED_TRACE(std::string(c.reason) + (c.folder == fs::perms(0777) ? "" : ", sticky"));
        TempDir dir;
        const fs::path document = dir.path() / "board.xml";
        write_file(document, "QuibrelBoardMovie.mov");
        fs::permissions(dir.path(), c.folder);
        ASSERT_EQ(::chown(document.c_str(), c.owner, c.group), 0);
        // Everyone may read and write the template and, through the folder's mode, add files
        // beside it. That leaves the ownership as the ground for refusal; with tighter modes the
        // child could fail earlier with a plain "Permission denied".
        fs::permissions(document, fs::perms(0666));

        const ChildOutcome outcome =
            start_in_child(values_for(document), "Darwin", ChildLimits().as_nobody());

        // The whole list is compared, so a second report would fail the test just as a missing one
        // would.
        EXPECT_EQ(outcome.reports, std::vector<std::string>{
                                       expected_report("replace", to_utf8(document), c.reason)});
        struct stat st {};
        ASSERT_EQ(::stat(document.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.owner);
        EXPECT_EQ(st.st_gid, c.group);
        EXPECT_EQ(read_file(document), "QuibrelBoardMovie.mov");
        EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"board.xml"});
    }
}

// A bit that the system drops without a word as the mode is set: the set-group-ID bit of a file
// whose group the user is not in, which the new file took from its set-group-ID folder. The
// replacement would lose it quietly, so the template is left as it is.
TEST(Metadata, ABitTheSystemDropsIsRefused) {
    if (!running_as_root()) {
        GTEST_SKIP() << "needs a group that the converting user is not in";
    }
    TempDir dir;
    // The child must be able to pass through the outer folder to reach the template inside it.
    fs::permissions(dir.path(), fs::perms(0755));
    const fs::path folder = dir.path() / "shared";
    fs::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), nobodyUser, 4500), 0);
    // With its set-group-ID bit the folder hands group 4500 to new files. The child's new file
    // thus has the right owner and group from the start and passes the checks of ownership, so
    // that the case gets as far as setting the mode.
    ASSERT_EQ(::chmod(folder.c_str(), 02777), 0);
    const fs::path document = folder / "board.xml";
    write_file(document, "QuibrelBoardMovie.mov");
    ASSERT_EQ(::chown(document.c_str(), nobodyUser, 4500), 0);
    ASSERT_EQ(::chmod(document.c_str(), 02664), 0);

    // The child owns its new file, so its chmod to 02664 succeeds, yet Linux clears the
    // set-group-ID bit because the caller is not in group 4500. A successful return is therefore
    // no proof that the mode was kept; the refusal expected below depends on noticing the
    // difference.
    const ChildOutcome outcome =
        start_in_child(values_for(document), "Darwin", ChildLimits().as_nobody());

    EXPECT_EQ(outcome.reports,
              std::vector<std::string>{expected_report(
                  "replace", to_utf8(document),
                  "its set-group-ID bit cannot be kept: the system clears it for a user who is "
                  "not in the file's group")});
    struct stat st {};
    ASSERT_EQ(::stat(document.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 02664u);
    EXPECT_EQ(st.st_gid, 4500u);
    EXPECT_EQ(read_file(document), "QuibrelBoardMovie.mov");
    EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"board.xml"});
}

#ifdef __linux__
// The value of system.posix_acl_access for the given entries: a version, then for each entry its
// tag, permissions and user or group id, little-endian as the kernel stores them.
std::string posix_acl(std::initializer_list<std::array<std::uint32_t, 3>> entries) {
    std::string value;
    // Appends the lowest bytes of a number, least significant first, whatever the byte order of
    // the machine. The entry {0x02, 7, 4242} becomes 02 00 07 00 92 10 00 00, since 4242 is
    // 0x1092.
    const auto put = [&value](std::uint32_t number, int bytes) {
        for (int k = 0; k < bytes; ++k) {
            value += static_cast<char>((number >> (8 * k)) & 0xFF);
        }
    };
    // The version takes 4 bytes and each entry 2 + 2 + 4 = 8, so the five entries used in the
    // tests below give a value of 44 bytes.
    put(2, 4);
    for (const auto& [tag, permissions, id] : entries) {
        put(tag, 2);
        put(permissions, 2);
        put(id, 4);
    }
    return value;
}

// Reads one extended attribute of a file. Any failure of the call gives nullopt, a missing
// attribute as well as a value larger than the 4096 bytes of the buffer.
std::optional<std::string> attribute(const fs::path& path, const char* name) {
    std::string value(4096, '\0');
    const ssize_t size = ::getxattr(path.c_str(), name, value.data(), value.size());
    if (size < 0) {
        return std::nullopt;
    }
    // The buffer starts as 4096 zero bytes, and getxattr returns how many it filled. Without the
    // cut, "blue" would come back with 4092 zero bytes behind it and compare unequal.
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
    // The entries stand in the order the kernel demands: owner, named user, group, mask, others. A
    // named user makes the mask obligatory. Entries without an id carry 0xFFFFFFFF, which is also
    // what the kernel gives back, so the value can later be compared byte for byte.
    const std::string acl = posix_acl({{0x01, 6, everyone},
                                       {0x02, 6, nobodyUser},
                                       {0x04, 4, everyone},
                                       {0x10, 6, everyone},
                                       {0x20, 0, everyone}});
    // The length 4 leaves out the terminating zero of "blue". The second call runs only if the
    // first succeeded, so errno still belongs to the call that failed when the message is built.
    if (::setxattr(document.c_str(), "user.tag", "blue", 4, 0) != 0 ||
        ::setxattr(document.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
        GTEST_SKIP() << "the file system keeps no extended attributes or ACLs: "
                     << std::strerror(errno);
    }
    // The mode is taken after the ACL is set, because the ACL changes it: with a mask present, the
    // group bits of st_mode show the mask. The file made as 0640 now reads as 0660, although its
    // group entry still grants only r--.
    struct stat before {};
    ASSERT_EQ(::stat(document.c_str(), &before), 0);

    ASSERT_FALSE(
        convert_document(HostFamily::Darwin, DocumentKind::Xml, to_utf8(document), "b", "/b"));

    EXPECT_EQ(read_file(document), "b");
    EXPECT_EQ(attribute(document, "user.tag"), "blue");
    // The mode alone would not reveal a lost ACL. A new file given 0660 without the ACL looks the
    // same to stat, but its owning group could then write, where the group entry had allowed
    // reading only.
    EXPECT_EQ(attribute(document, "system.posix_acl_access"), acl);
    struct stat after {};
    ASSERT_EQ(::stat(document.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
}
// A default ACL given to the folder after the template was made is inherited by every new file
// there, the replacement included: it must not grant the template's readers something new.
TEST(Metadata, AnAclTheFolderWouldGiveIsNotAddedToTheTemplate) {
    TempDir dir;
    const fs::path document = dir.path() / "board.xml";
    write_file(document, "QuibrelBoardMovie.mov");
    fs::permissions(document, fs::perms(0640));
    // user::rwx user:4242:rwx group::r-x mask::rwx other::---, for new files in the folder
    constexpr std::uint32_t everyone = 0xFFFFFFFF;
    // A default ACL applies to files made in the folder from now on and leaves existing ones as
    // they are, so the template itself has none while a new file beside it starts with this one.
    const std::string inherited = posix_acl({{0x01, 7, everyone},
                                             {0x02, 7, 4242},
                                             {0x04, 5, everyone},
                                             {0x10, 7, everyone},
                                             {0x20, 0, everyone}});
    if (::setxattr(dir.path().c_str(), "system.posix_acl_default", inherited.data(),
                   inherited.size(), 0) != 0) {
        GTEST_SKIP() << "the file system keeps no ACLs: " << std::strerror(errno);
    }
    // Confirms the starting point: the template has no ACL of its own, so one found after the
    // conversion can only have come with the new file.
    ASSERT_EQ(attribute(document, "system.posix_acl_access"), std::nullopt);

    ASSERT_FALSE(
        convert_document(HostFamily::Darwin, DocumentKind::Xml, to_utf8(document), "b", "/b"));

    EXPECT_EQ(read_file(document), "b");
    // The check of the mode below could not replace this one. Setting 0640 on a file with the
    // inherited ACL only lowers the mask to r--: stat would show 0640, and user 4242 could still
    // read the template.
    EXPECT_EQ(attribute(document, "system.posix_acl_access"), std::nullopt)
        << "the converted template gained the folder's ACL";
    EXPECT_EQ(fs::status(document).permissions(), fs::perms(0640));
}
#endif

TEST(Metadata, ThroughASymlinkTheTargetIsRewrittenAndTheLinkKept) {
    TempDir dir;
    fs::create_directory(dir.path() / "real");
    write_file(dir.path() / "real" / "board.xml", "QuibrelBoardMovie.mov");
    // The target is relative and counts from the link's own folder, not from the working directory
    // of the test.
    fs::create_symlink("real/board.xml", dir.path() / "link.xml");

    ASSERT_FALSE(convert_document(Darwin, Xml, dir.file("link.xml"), "b.mov", "/b.mov"));

    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir.path() / "link.xml")));
    // read_symlink returns the stored text without following it, so a link rewritten to an
    // absolute path of the same file would fail here too.
    EXPECT_EQ(fs::read_symlink(dir.path() / "link.xml"), "real/board.xml");
    EXPECT_EQ(read_file(dir.path() / "real" / "board.xml"), "b.mov");
    // The target's folder is the one to search for a leftover, as the replaced file lies there and
    // not beside the link.
    EXPECT_EQ(folder_entries(dir.path() / "real"), std::vector<std::string>{"board.xml"});
}

TEST(Metadata, ALinkIsResolvedOnceAndWhatWasReadIsWhatIsReplaced) {
    TempDir dir;
    write_file(dir.path() / "a.xml", "<a>QuibrelBoardMovie.mov</a>\n" + std::string(200'000, ' '));
    write_file(dir.path() / "b.xml", "<b>QuibrelBoardMovie.mov</b>\n");
    fs::create_symlink("a.xml", dir.path() / "link.xml");
    // Re-pointed while the first file is read.
    const auto repoint = [&](std::uint64_t) {
        if (fs::read_symlink(dir.path() / "link.xml") == "a.xml") {
            fs::remove(dir.path() / "link.xml");
            fs::create_symlink("b.xml", dir.path() / "link.xml");
        }
    };

    ASSERT_FALSE(convert_document(Darwin, Xml, dir.file("link.xml"), "c.mov", "/c.mov", repoint));

    // Had the link been followed a second time for the replacement, b.xml would have received the
    // converted text of a.xml, and a.xml would still hold the old name.
    EXPECT_EQ(read_file(dir.path() / "a.xml"), "<a>c.mov</a>\n" + std::string(200'000, ' '));
    EXPECT_EQ(read_file(dir.path() / "b.xml"), "<b>QuibrelBoardMovie.mov</b>\n");
    // Also shows that the callback ran. Without the swap the two checks above would pass for a
    // conversion that resolves the link twice.
    EXPECT_EQ(fs::read_symlink(dir.path() / "link.xml"), "b.xml");
}

TEST(Metadata, BrokenOrLoopingLinksAreReportedAndLeftAlone) {
    TempDir dir;
    fs::create_directory(dir.path() / "folder.xml");
    // Three ways for a link to lead to no readable file: a target that does not exist, a link that
    // names itself, and a target that opens but is a folder.
    const std::pair<const char*, const char*> links[] = {
        {"dangling.xml", "gone/board.xml"},
        {"loop.xml", "loop.xml"},
        {"to-folder.xml", "folder.xml"},
    };
    for (const auto& [name, target] : links) {
        fs::create_symlink(target, dir.path() / name);
    }
    // The listing is taken before the first conversion, so comparing it at the end shows that no
    // attempt added or removed anything.
    const std::vector<std::string> entries = folder_entries(dir.path());
    const std::pair<const char*, const char*> expected[] = {
        {"dangling.xml", "No such file or directory"},
        {"loop.xml", "Too many levels of symbolic links"},
        {"to-folder.xml", "Is a directory"},
    };
    for (const auto& [name, why] : expected) {
        const fs::path link = dir.path() / name;
        const auto error = convert_document(HostFamily::Darwin, DocumentKind::Xml, to_utf8(link),
                                            "a.mov", "/a.mov");
        ASSERT_TRUE(error) << name;
        // The report names the link as the caller gave it, not the target it leads to, which in
        // the looping case does not even exist.
        EXPECT_EQ(report_line(*error), expected_report("read", to_utf8(link), why));
    }
    for (const auto& [name, target] : links) {
        EXPECT_EQ(fs::read_symlink(dir.path() / name), target);
    }
    EXPECT_EQ(folder_entries(dir.path()), entries);
}

TEST(Metadata, ALinkIntoAReadOnlyFolderIsRefusedAndTheFolderKeepsNoTemporaryFile) {
    TempDir dir;
    const fs::path folder = dir.path() / "locked";
    fs::create_directory(folder);
    write_file(folder / "board.xml", "QuibrelBoardMovie.mov");
    fs::create_symlink("locked/board.xml", dir.path() / "link.xml");
    // The child owns both folders and the file, so the later chmod of the inner folder is what
    // stops it. The outer folder stays as it was: a temporary file placed beside the link could be
    // made there, and the expected failure would not occur.
    give_to_child(dir.path());
    give_to_child(folder);
    give_to_child(folder / "board.xml");
    fs::permissions(folder, fs::perms(0555));

    const ChildOutcome outcome =
        start_in_child(values_for(dir.path() / "link.xml"), "Darwin", ChildLimits().as_nobody());

    // The folder is opened again before the checks, since without write permission on it an
    // ordinary user could not remove its contents when the test is over.
    fs::permissions(folder, fs::perms(0755));
    EXPECT_EQ(outcome.reports,
              std::vector<std::string>{
                  expected_report("write", to_utf8(dir.path() / "link.xml"), "Permission denied")});
    EXPECT_EQ(read_file(folder / "board.xml"), "QuibrelBoardMovie.mov");
    EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"board.xml"});
    // Neither folder may hold a temporary file, neither the one of the link nor the one of its
    // target.
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"link.xml", "locked"}));
}

TEST(Metadata, HardLinksAreNeverSeparated) {
    TempDir dir;
    write_file(dir.path() / "board.xml", "QuibrelBoardMovie.mov");
    fs::create_hard_link(dir.path() / "board.xml", dir.path() / "other.xml");

    const auto error = convert_document(Darwin, Xml, dir.file("board.xml"), "b.mov", "/b.mov");

    ASSERT_TRUE(error);
    EXPECT_EQ(report_line(*error),
              expected_report("replace", dir.file("board.xml"),
                              "it has other hard links, which replacing it would separate"));
    EXPECT_EQ(read_file(dir.path() / "board.xml"), "QuibrelBoardMovie.mov");
    EXPECT_EQ(read_file(dir.path() / "other.xml"), "QuibrelBoardMovie.mov");
    // A rename over board.xml would give that name a new file with a link count of 1 and leave the
    // old text under other.xml. The count of 2 shows that both names still belong to one file.
    EXPECT_EQ(fs::hard_link_count(dir.path() / "board.xml"), 2u);
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"board.xml", "other.xml"}));
}

#else

// Tells Wine from Windows by a function that only Wine's ntdll.dll exports. GetModuleHandleW adds
// no reference to the module, so there is nothing to release.
bool running_under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// What Windows keeps on a file besides its bytes stays with the document, and the temporary
// file is hidden while it exists. (Wine shows the attributes; it keeps no creation time, security
// descriptor or alternate data stream to check.)
TEST(Metadata, OnWindowsAttributesAndCreationTimeAreKept) {
    TempDir dir;
    const fs::path document = dir.path() / "board.xml";
    write_file(document, std::string(200000, ' ') + "QuibrelBoardMovie.mov");
    // The comparison after the conversion is for equality, so the new file must gain these two
    // attributes and also lose those it had only while it was temporary.
    const DWORD attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
    ASSERT_TRUE(SetFileAttributesW(document.c_str(), attributes));
    const FILETIME created{0x12345600, 0x01D00000}; // a day in 2014
    // Opens the file for its attributes only and shares it fully, so that reading the time does
    // not get in the way of other handles.
    const auto creation_time = [](const fs::path& path) {
        const HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        FILETIME time{};
        GetFileTime(file, &time, nullptr, nullptr);
        CloseHandle(file);
        // A FILETIME holds its 64 bits in two halves, low half first in the structure. The halves
        // 0x12345600 and 0x01D00000 set above join to 0x01D0000012345600.
        return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    {
        const HANDLE file = CreateFileW(document.c_str(), FILE_WRITE_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        // The two null pointers leave the times of last access and last write as they are.
        ASSERT_TRUE(SetFileTime(file, &created, nullptr, nullptr));
        CloseHandle(file);
    }
    // The time is read back instead of being built from the constant, so the comparison is with
    // what the file system really stored.
    const unsigned long long before = creation_time(document);
    DWORD temporaryAttributes = 0;
    // Runs during the conversion, while the temporary file exists, and notes the attributes of the
    // .tmp file it finds. If no call ever finds one, the variable stays 0 and the check for the
    // hidden attribute fails.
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
    // Windows can give a new file the "not content indexed" attribute from its folder. It is
    // masked out because it says nothing about what the conversion carried over.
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

TEST(Metadata, OnWindowsHardLinksAreNeverSeparated) {
    TempDir dir;
    write_file(dir.path() / "board.xml", "QuibrelBoardMovie.mov");
    fs::create_hard_link(dir.path() / "board.xml", dir.path() / "other.xml");

    // The refusal must come with the same wording as on the other systems, and the comparison of
    // both names below shows that nothing was renamed or left behind.
    const auto error = convert_document(HostFamily::Windows, DocumentKind::Xml,
                                        dir.file("board.xml"), "b.mov", "C:/b.mov");

    ASSERT_TRUE(error);
    EXPECT_EQ(report_line(*error),
              expected_report("replace", dir.file("board.xml"),
                              "it has other hard links, which replacing it would separate"));
    EXPECT_EQ(read_file(dir.path() / "board.xml"), "QuibrelBoardMovie.mov");
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"board.xml", "other.xml"}));
}

#endif

#ifdef __linux__
// Inside a user namespace (unshare -r) an owner or group that the namespace does not map is
// refused as invalid; the report reads as it does outside, where the same file is refused.
TEST(Metadata, IdsThatAUserNamespaceCannotMapAreRefusedAsOutside) {
    const fs::path unshare = "/usr/bin/unshare"; // util-linux
    if (!running_as_root() || !fs::exists(unshare)) {
        GTEST_SKIP() << "needs files of other users and groups, and util-linux's unshare";
    }
    struct Case {
        uid_t owner;
        gid_t group;
        std::string_view reason;
    };
    // unshare -r maps only the calling user and group, here 0 and 0, to root inside the namespace.
    // Owner 4321 in the first case and group 4500 in the second stay unmapped, one at a time, so
    // each reason is tested alone.
    for (const Case c :
         {Case{4321, 0, "it belongs to another user; a replacement would make it yours"},
          Case{0, 4500,
               "it belongs to a group you are not in; a replacement would give it your group"}}) {
        SCOPED_TRACE(c.reason);
        TempDir dir;
        const fs::path document = dir.path() / "board.xml";
        write_file(document, testing::oldText);
        ASSERT_EQ(::chown(document.c_str(), c.owner, c.group), 0);
        // Root inside the namespace has no power over a file whose owner or group is unmapped, so
        // the ordinary mode bits decide. With 0666 the template can be read and written, and the
        // conversion gets as far as the question of ownership.
        ASSERT_EQ(::chmod(document.c_str(), 0666), 0);
        std::vector<std::string> command = testing::convert_arguments(document);
        // unshare goes in front and runs the rest of the line as its command, so the conversion
        // itself is the same as outside the namespace.
        command.insert(command.begin(), {unshare.string(), "-r"});

        const testing::ProgramRun result = testing::run(command);

        if (result.status != 1 && result.err.find("unshare") != std::string::npos) {
            GTEST_SKIP() << "no user namespace here: " << result.err;
        }
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, lines({expected_report("replace", to_utf8(document), c.reason)}));
        EXPECT_EQ(read_file(document), testing::oldText);
        EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"board.xml"});
    }
}
#endif

} // namespace
} // namespace pradelix
