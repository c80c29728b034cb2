#include "flashcore/files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace flashcore {

namespace fs = std::filesystem;

namespace {

// ---- the platform's calls: paths as the system takes them, opening a file
// to read (a regular file only) or to write, and the size of any entry
// (std::filesystem has no size for a directory) ----

#ifdef _WIN32
using Stat = struct _stat64;
fs::path native(const std::string& utf8) { return fs::u8path(utf8); }
int stat_native(const std::string& path, Stat& st) { return ::_wstat64(native(path).c_str(), &st); }
constexpr unsigned kTypeMask = _S_IFMT;
constexpr unsigned kRegular = _S_IFREG;
#else
using Stat = struct stat;
// The bytes of the name, as they are.
fs::path native(const std::string& bytes) { return fs::path(bytes); }
int stat_native(const std::string& path, Stat& st) { return ::stat(path.c_str(), &st); }
constexpr unsigned kTypeMask = S_IFMT;
constexpr unsigned kRegular = S_IFREG;
#endif

bool is_regular(const Stat& st) { return (static_cast<unsigned>(st.st_mode) & kTypeMask) == kRegular; }

std::string errno_text(int err) { return std::generic_category().message(err != 0 ? err : EIO); }

// Why an entry of this type is not read.
std::string not_regular_text(const Stat& st) {
    const unsigned type = static_cast<unsigned>(st.st_mode) & kTypeMask;
#ifdef _WIN32
    if (type == _S_IFDIR) return "is a directory";
    if (type == _S_IFIFO) return "is not a regular file (a pipe)";
    if (type == _S_IFCHR) return "is not a regular file (a character device)";
#else
    if (type == S_IFDIR) return "is a directory";
    if (type == S_IFIFO) return "is not a regular file (a FIFO)";
    if (type == S_IFCHR) return "is not a regular file (a character device)";
    if (type == S_IFBLK) return "is not a regular file (a block device)";
    if (type == S_IFSOCK) return "is not a regular file (a socket)";
#endif
    return "is not a regular file";
}

// What the path names, by its type; the reason in `why` for anything that
// is not a regular file.
Entry stat_kind(const std::string& path, std::string& why) {
    Stat st;
    if (stat_native(path, st) != 0) {
        why = errno_text(errno);
        return Entry::Absent;
    }
    if (!is_regular(st)) {
        why = not_regular_text(st);
        return Entry::NotRegular;
    }
    return Entry::Regular;
}

// Opens a file that entry_kind found regular, to read, never waiting in the
// open; nullptr with the reason in `why` otherwise. `size` receives the size
// of the opened file.
std::FILE* open_read_native(const std::string& path, uint64_t& size, std::string& why) {
    Stat st;
#ifdef _WIN32
    std::FILE* f = nullptr;
    if (::_wfopen_s(&f, native(path).c_str(), L"rb") != 0 || f == nullptr) {
        why = errno_text(errno);
        return nullptr;
    }
    const int fd = ::_fileno(f);
    const bool checked = ::_fstat64(fd, &st) == 0;
#else
    // Without waiting: a FIFO put in place since the look above would
    // otherwise hold the open until a writer comes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        why = errno_text(errno);
        return nullptr;
    }
    const bool checked = ::fstat(fd, &st) == 0;
#endif
    // On the opened file, which is the one read.
    if (!checked || !is_regular(st)) {
        why = checked ? not_regular_text(st) : errno_text(errno);
#ifdef _WIN32
        std::fclose(f);
#else
        ::close(fd);
#endif
        return nullptr;
    }
    size = static_cast<uint64_t>(st.st_size);
#ifdef _WIN32
    return f;
#else
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* f = ::fdopen(fd, "rb");
    if (f == nullptr) {
        why = errno_text(errno);
        ::close(fd);
    }
    return f;
#endif
}

// Why `path` could not be opened to write, `err` the error of its open: an
// entry there that is no regular file by its type, else by the error.
std::string write_refused_text(const std::string& path, int err) {
    Stat st;
    if (stat_native(path, st) != 0 || is_regular(st)) return errno_text(err);
#ifndef _WIN32
    if (S_ISFIFO(st.st_mode)) return kFifoUnread;
#endif
    return not_regular_text(st);
}

// Creates or empties a file to write; nullptr with the reason in `why`
// otherwise. On POSIX the open does not wait: a FIFO that no one reads is
// refused (ENXIO) instead of holding the caller.
std::FILE* open_write_native(const std::string& path, std::string& why) {
#ifdef _WIN32
    std::FILE* f = nullptr;
    if (::_wfopen_s(&f, native(path).c_str(), L"wb") == 0 && f != nullptr) return f;
    why = write_refused_text(path, errno);
    return nullptr;
#else
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        why = write_refused_text(path, errno);
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* f = ::fdopen(fd, "wb");
    if (f == nullptr) {
        why = errno_text(errno);
        ::close(fd);
    }
    return f;
#endif
}

bool stat_size(const std::string& path, uint64_t& size) {
    Stat st;
    if (stat_native(path, st) != 0) return false;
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

// Why a path names nothing (empty, or a NUL byte in it); nullptr when it
// can name something.
const char* unusable_text(const std::string& path) {
    if (path.empty()) return "the name is empty";
    return nameable(path) ? nullptr : kNulInName;
}

// A path that can name something: not empty, no NUL byte.
bool usable(const std::string& path) { return unusable_text(path) == nullptr; }

// A regular file opened to read, with its size; no file, with the reason,
// otherwise. Before opening: nothing but a regular file is opened at all.
File open_read(const std::string& path, uint64_t& size, std::string& why) {
    if (entry_kind(path, &why) != Entry::Regular) return File();
    return File(open_read_native(path, size, why));
}

}  // namespace

Entry entry_kind(const std::string& path, std::string* why) {
    std::string reason;
    Entry kind = Entry::Absent;
    if (const char* unusable = unusable_text(path)) {
        reason = unusable;
        if (!path.empty()) kind = Entry::NotRegular;
    } else {
        kind = stat_kind(path, reason);
    }
    if (why != nullptr) *why = reason;
    return kind;
}

bool path_exists(const std::string& path) {
    std::error_code ec;
    return usable(path) && fs::exists(native(path), ec);
}

bool path_is_dir(const std::string& path) {
    std::error_code ec;
    return usable(path) && fs::is_directory(native(path), ec);
}

bool is_file_entry(const std::string& path) {
    switch (entry_kind(path)) {
        case Entry::Regular: return true;
        case Entry::NotRegular: return !path_is_dir(path);
        case Entry::Absent: break;
    }
    return false;
}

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
               uint64_t* size, std::string* why) {
    uint64_t reported = 0;
    std::string reason;
    File f = open_read(path, reported, reason);
    if (!f) {
        if (why != nullptr) *why = reason;
        return false;
    }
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

std::optional<Bytes> read_file(const std::string& path, ReadTo to, uint64_t* size, std::string* why) {
    Bytes out;
    const bool opened = read_file(
        path, to, [&](const uint8_t* p, size_t n) { out.insert(out.end(), p, p + n); }, size, why);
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

FileWriter FileWriter::open(const std::string& path, std::string* why) {
    FileWriter w;
    std::string reason;
    if (const char* unusable = unusable_text(path)) {
        reason = unusable;
    } else {
        w.file_ = open_write_native(path, reason);
        w.path_ = path;
    }
    if (w.file_ == nullptr && why != nullptr) *why = reason;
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

// ---- WriteHold ----

WriteHold::~WriteHold() {
#ifndef _WIN32
    if (fd_ >= 0) ::close(fd_);
#endif
}

bool WriteHold::take(const std::string& path, std::string* why) {
    if (!nameable(path)) {
        if (why != nullptr) *why = kNulInName;
        return false;
    }
#ifdef _WIN32
    return true;
#else
    Stat st;
    if (!usable(path) || stat_native(path, st) != 0 || !S_ISFIFO(st.st_mode)) return true;
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENXIO) return true;  // the module meets the same failure at once
        if (why != nullptr) *why = kFifoUnread;
        return false;
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    return true;
#endif
}

std::string current_dir() {
    std::error_code ec;
    const fs::path p = fs::current_path(ec);
    if (ec) return std::string();
#ifdef _WIN32
    return p.u8string();
#else
    return p.string();
#endif
}

}  // namespace flashcore
