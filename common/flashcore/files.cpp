#include "flashcore/files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>

#include <sys/stat.h>  // the one platform header: stat on every system

namespace flashcore {

namespace fs = std::filesystem;

namespace {

// ---- the platform's calls: opening a file by a UTF-8 path, and the size of
// any entry (std::filesystem has no size for a directory) ----

fs::path native(const std::string& utf8) { return fs::u8path(utf8); }

std::FILE* open_native(const std::string& path, bool write) {
#ifdef _WIN32
    std::FILE* f = nullptr;
    return ::_wfopen_s(&f, native(path).c_str(), write ? L"wb" : L"rb") == 0 ? f : nullptr;
#else
    return std::fopen(native(path).c_str(), write ? "wb" : "rb");
#endif
}

bool stat_size(const std::string& path, uint64_t& size) {
#ifdef _WIN32
    struct _stat64 st;
    if (::_wstat64(native(path).c_str(), &st) != 0) return false;
#else
    struct stat st;
    if (::stat(native(path).c_str(), &st) != 0) return false;
#endif
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

// ---- the rest is standard C++ ----

std::error_code last_error() { return std::error_code(errno != 0 ? errno : EIO, std::generic_category()); }

[[noreturn]] void fail(std::error_code ec, const std::string& path, const char* what) {
    throw FileError(ec, path, std::string(what) + " " + path + ": " + ec.message());
}

struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, Closer>;

// A path that can name something: not empty, no NUL byte.
bool usable(const std::string& path) { return !path.empty() && nameable(path); }

// The host's own file opening refuses a directory; the C library does not
// everywhere.
File open_read(const std::string& path) {
    if (!usable(path) || path_is_dir(path)) return File();
    return File(open_native(path, false));
}

}  // namespace

bool path_exists(const std::string& path) {
    std::error_code ec;
    return usable(path) && fs::exists(native(path), ec);
}

bool path_is_dir(const std::string& path) {
    std::error_code ec;
    return usable(path) && fs::is_directory(native(path), ec);
}

bool is_file_entry(const std::string& path) { return path_exists(path) && !path_is_dir(path); }

uint64_t entry_size(const std::string& path) {
    uint64_t size = 0;
    errno = 0;
    if (!usable(path) || !stat_size(path, size)) {
        fail(usable(path) ? last_error() : std::make_error_code(std::errc::no_such_file_or_directory), path,
             "cannot stat");
    }
    return size;
}

bool read_file(const std::string& path, ReadTo to, const std::function<void(const uint8_t*, size_t)>& sink,
               uint64_t* size) {
    File f = open_read(path);
    if (!f) return false;
    const uint64_t reported = entry_size(path);
    if (size != nullptr) *size = reported;
    const bool limited = to == ReadTo::Size;
    std::vector<uint8_t> buf(static_cast<size_t>(limited ? std::min<uint64_t>(reported, 1u << 20) : 1u << 16));
    uint64_t left = reported;
    while (!limited || left > 0) {
        const size_t want = limited ? static_cast<size_t>(std::min<uint64_t>(left, buf.size())) : buf.size();
        errno = 0;
        const size_t got = std::fread(buf.data(), 1, want, f.get());
        if (got > 0) sink(buf.data(), got);
        left -= limited ? got : 0;
        if (got < want) {
            if (std::ferror(f.get())) fail(last_error(), path, "cannot read");
            break;  // end of file
        }
    }
    return true;
}

std::optional<Bytes> read_file(const std::string& path, ReadTo to, uint64_t* size) {
    Bytes out;
    const bool opened = read_file(
        path, to, [&](const uint8_t* p, size_t n) { out.insert(out.end(), p, p + n); }, size);
    if (!opened) return std::nullopt;
    return out;
}

bool write_file(const std::string& path, const uint8_t* data, size_t len) {
    FileWriter w = FileWriter::open(path);
    if (!w.is_open()) return false;
    w.append(data, len);
    w.close();
    return true;
}

// ---- FileWriter ----

FileWriter::FileWriter(FileWriter&& other) noexcept : file_(other.file_), path_(std::move(other.path_)) {
    other.file_ = nullptr;
}

FileWriter& FileWriter::operator=(FileWriter&& other) noexcept {
    if (this != &other) {
        if (file_ != nullptr) std::fclose(static_cast<std::FILE*>(file_));
        file_ = other.file_;
        path_ = std::move(other.path_);
        other.file_ = nullptr;
    }
    return *this;
}

FileWriter::~FileWriter() {
    if (file_ != nullptr) std::fclose(static_cast<std::FILE*>(file_));
}

FileWriter FileWriter::open(const std::string& path) {
    FileWriter w;
    if (!usable(path)) return w;
    w.file_ = open_native(path, true);
    w.path_ = path;
    return w;
}

void FileWriter::append(const uint8_t* data, size_t len) {
    auto* f = static_cast<std::FILE*>(file_);
    if (f == nullptr) fail(std::make_error_code(std::errc::bad_file_descriptor), path_, "cannot write");
    errno = 0;
    const size_t put = len > 0 ? std::fwrite(data, 1, len, f) : 0;
    if (put != len || std::fflush(f) != 0) fail(last_error(), path_, "cannot write");
}

void FileWriter::close() {
    auto* f = static_cast<std::FILE*>(file_);
    if (f == nullptr) return;
    file_ = nullptr;
    errno = 0;
    if (std::fclose(f) != 0) fail(last_error(), path_, "cannot close");
}

std::string current_dir() {
    std::error_code ec;
    const fs::path p = fs::current_path(ec);
    if (ec) return std::string();
    return p.u8string();
}

}  // namespace flashcore
