/*
 * Gives tests a self-removing folder, whole-file reads and writes that throw on failure, and
 * conversion between UTF-8 strings and paths, which the other helpers use for names and messages.
 */
#include "test_files.h"

#include "platform.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace pradelix::testing {

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    std::random_device entropy;
    // The random number separates processes, the counter folders within one process; it is atomic
    // so that threads can share it.
    const std::string unique = std::to_string(entropy()) + "-" + std::to_string(counter++);
    path_ = fs::temp_directory_path() / from_utf8("pradelix テスト " + unique);
    fs::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ignored;
    // A test may have taken rights away from the folder, which would stop its removal. The
    // error_code overloads keep the destructor from throwing.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

std::string TempDir::file(std::string_view name) const {
    return to_utf8(path_ / from_utf8(name));
}

fs::path from_utf8(std::string_view utf8) {
    // char8_t makes the path read the bytes as UTF-8; plain char would mean the active code page
    // on Windows.
    return fs::path(std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string to_utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing first brings out write errors still held in the buffer; a failed open ends here
    // too.
    if (!out.flush()) {
        throw std::runtime_error("cannot write test file " + to_utf8(path));
    }
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read test file " + to_utf8(path));
    }
    std::string text;
    char block[1 << 16];
    // The last, short block fails the read but still has a count: 100,000 bytes come as 65,536,
    // then 34,464, then 0.
    while (in.read(block, sizeof block) || in.gcount() > 0) {
        text.append(block, static_cast<std::size_t>(in.gcount()));
    }
    return text;
}

std::vector<std::string> folder_entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(to_utf8(entry.path().filename()));
    }
    // directory_iterator promises no order.
    std::sort(names.begin(), names.end());
    return names;
}

std::string no_such_file_reason() {
#ifdef _WIN32
    return platform::describe({ERROR_FILE_NOT_FOUND, std::system_category()});
#else
    return platform::describe(std::make_error_code(std::errc::no_such_file_or_directory));
#endif
}

} // namespace pradelix::testing
