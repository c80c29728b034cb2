#include "imgfile.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "flashcore/files.hpp"

namespace image {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
using stat_t = struct _stat64;
int sys_stat(const std::string& p, stat_t* st) { return _stat64(p.c_str(), st); }
constexpr bool kBackslashSeparates = true;
#else
using stat_t = struct stat;
int sys_stat(const std::string& p, stat_t* st) { return ::stat(p.c_str(), st); }
constexpr bool kBackslashSeparates = false;
#endif

// A name that cannot name a file finds nothing.
int do_stat(const std::string& p, stat_t* st) {
    if (!flashcore::nameable(p)) {
        errno = ENOENT;
        return -1;
    }
    return sys_stat(p, st);
}

[[noreturn]] void fail(int err, const std::string& path, const char* what) {
    throw FileError(err, path, std::string(what) + " " + path + ": " + std::strerror(err));
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Python's open() refuses a directory; fopen() on some systems does not.
File open_read(const std::string& path) {
    if (path.empty() || !flashcore::nameable(path) || path_is_dir(path)) return File();
    return File(std::fopen(path.c_str(), "rb"));
}

// Calls `sink(buf, n)` for at most `limit` bytes of `f`.
template <typename Sink>
void read_upto(std::FILE* f, uint64_t limit, const std::string& path, Sink sink) {
    std::vector<uint8_t> buf(static_cast<size_t>(std::min<uint64_t>(limit, 1u << 20)));
    uint64_t left = limit;
    while (left > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(left, buf.size()));
        const size_t got = std::fread(buf.data(), 1, want, f);
        if (got > 0) sink(buf.data(), got);
        left -= got;
        if (got < want) {
            if (std::ferror(f)) fail(errno, path, "cannot read");
            break;  // end of file: the file shrank since its size was taken
        }
    }
}

}  // namespace

bool path_exists(const std::string& path) {
    stat_t st;
    return !path.empty() && do_stat(path, &st) == 0;
}

bool path_is_dir(const std::string& path) {
    stat_t st;
    return !path.empty() && do_stat(path, &st) == 0 && (st.st_mode & S_IFMT) == S_IFDIR;
}

bool is_file_entry(const std::string& path) { return path_exists(path) && !path_is_dir(path); }

uint64_t entry_size(const std::string& path) {
    stat_t st;
    if (do_stat(path, &st) != 0) fail(errno, path, "cannot stat");
    return static_cast<uint64_t>(st.st_size);
}

bool read_file(const std::string& path, std::vector<uint8_t>& out, uint64_t& size) {
    File f = open_read(path);
    if (!f) return false;
    size = entry_size(path);
    out.clear();
    out.reserve(static_cast<size_t>(size));
    read_upto(f.get(), size, path, [&](const uint8_t* p, size_t n) { out.insert(out.end(), p, p + n); });
    return true;
}

bool hash_file(const std::string& path, flashcore::Digest256& digest, uint64_t& size) {
    File f = open_read(path);
    if (!f) return false;
    size = entry_size(path);
    flashcore::Sha256 h;
    read_upto(f.get(), size, path, [&](const uint8_t* p, size_t n) { h.update(p, n); });
    digest = h.finish();
    return true;
}

bool write_file(const std::string& path, const uint8_t* data, size_t len) {
    if (path.empty() || !flashcore::nameable(path)) return false;
    std::FILE* raw = std::fopen(path.c_str(), "wb");
    if (raw == nullptr) return false;
    const size_t put = len > 0 ? std::fwrite(data, 1, len, raw) : 0;
    const int werr = put != len ? errno : 0;
    const int cres = std::fclose(raw);
    if (werr != 0 || put != len) fail(werr != 0 ? werr : EIO, path, "cannot write");
    if (cres != 0) fail(errno, path, "cannot close");
    return true;
}

std::string strip_ext(const std::string& p, bool any_separator) {
    const bool backslash = any_separator || kBackslashSeparates;
    size_t sep = p.rfind('/');
    if (backslash) {
        const size_t b = p.rfind('\\');
        if (b != std::string::npos && (sep == std::string::npos || b > sep)) sep = b;
    }
    const size_t dot = p.rfind('.');
    if (dot == std::string::npos) return p;
    const size_t name = sep == std::string::npos ? 0 : sep + 1;
    if (sep != std::string::npos && dot < name) return p;
    for (size_t i = name; i < dot; ++i) {
        if (p[i] != '.') return p.substr(0, dot);
    }
    return p;
}

std::string head_file_path(const std::string& bodypath) {
    return strip_ext(bodypath, false) + "_head" + ".bin";
}

std::string img_name(const std::string& biname) { return strip_ext(biname, true) + ".img"; }

std::string img_path(const std::string& imgname) { return strip_ext(imgname, true) + ".bin"; }

std::string abs_dirname(const std::string& path) {
    fs::path abs = fs::absolute(fs::path(path)).lexically_normal();
    // A trailing separator names no further component.
    if (!abs.has_filename() && abs.has_relative_path()) abs = abs.parent_path();
    return abs.parent_path().string();
}

HeadTarget configured_head_target(const std::string& headpath, std::string& dir) {
    if (path_is_dir(headpath)) return HeadTarget::IsDir;
    dir = abs_dirname(headpath);
    return path_is_dir(dir) ? HeadTarget::Usable : HeadTarget::NoDir;
}

}  // namespace image
