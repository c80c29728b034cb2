/*
 * Builds the file names of the image module by dropping a path's last extension and adding a
 * suffix, and finds where a configured head file could be written. strip_ext does the name work
 * for the three name helpers, while configured_head_target looks at the disk and reports the
 * directory that would have to hold the file.
 */
#include "image/imgfile.hpp"

#include <filesystem>

#include "flashcore/files.hpp"

namespace image {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
constexpr bool kBackslashSeparates = true;
#else
constexpr bool kBackslashSeparates = false;
#endif

}  // namespace

std::string strip_ext(const std::string& p, bool any_separator) {
    const bool backslash = any_separator || kBackslashSeparates;
    size_t sep = p.rfind('/');
    if (backslash) {
        const size_t b = p.rfind('\\');
        if (b != std::string::npos && (sep == std::string::npos || b > sep)) sep = b;
    }
    const size_t dot = p.rfind('.');
    // Examples: "a/b.c/d" is kept because its last dot is in a directory, ".cfg" and "dir/..x" are
    // kept because only dots stand before the dot, and "a.b.bin" becomes "a.b".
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
    // Example: "/x/y/" gives "/x". A root path has no relative part, so it stays as it is and is
    // its own parent.
    return abs.parent_path().string();
}

HeadTarget configured_head_target(const std::string& headpath, std::string& dir) {
    // `dir` is filled in only when headpath is not itself a directory.
    if (flashcore::path_is_dir(headpath)) return HeadTarget::IsDir;
    dir = abs_dirname(headpath);
    return flashcore::path_is_dir(dir) ? HeadTarget::Usable : HeadTarget::NoDir;
}

}  // namespace image
