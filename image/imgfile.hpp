// Files and paths of the image module: existence tests, body reads and
// hashing, head file writes and the names of head files. Plain C++.
//
// Only opening a file is reported as a result (false); a failure after the
// open (size query, read, write, close) throws FileError, which the binding
// turns into the interpreter's OSError.
#pragma once

#include "flashcore/sha256.hpp"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace image {

struct FileError : std::runtime_error {
    FileError(int err, std::string path_, const std::string& what)
        : std::runtime_error(what), errnum(err), path(std::move(path_)) {}
    int errnum;
    std::string path;
};

// Any file-system entry (a directory counts; an empty path or a dangling
// link does not).
bool path_exists(const std::string& path);
bool path_is_dir(const std::string& path);
// An entry that exists and is not a directory: what a key file must be.
bool is_file_entry(const std::string& path);
// Size the file system reports for the entry (also for a directory).
uint64_t entry_size(const std::string& path);

// Opens `path` for reading raw bytes; false when it cannot be opened (absent,
// a directory, no permission). Then takes the size by path and reads at most
// that many bytes: into `out` (read_file) or through SHA-256 (hash_file).
bool read_file(const std::string& path, std::vector<uint8_t>& out, uint64_t& size);
bool hash_file(const std::string& path, flashcore::Digest256& digest, uint64_t& size);

// Opens `path` for writing raw bytes (created or emptied) and writes `data`;
// false when it cannot be opened.
bool write_file(const std::string& path, const uint8_t* data, size_t len);

// `path` without its last extension: the last dot of the final component
// and what follows, unless only dots stand before it in the component.
// `any_separator`: both slash and backslash end a component; otherwise the
// platform's separators do.
std::string strip_ext(const std::string& path, bool any_separator);

// Head file of a body file: body path without extension + "_head" + ".bin".
std::string head_file_path(const std::string& bodypath);
std::string img_name(const std::string& biname);   // without extension + ".img"
std::string img_path(const std::string& imgname);  // without extension + ".bin"

// Directory part of the absolute, normalised form of `path`.
std::string abs_dirname(const std::string& path);

// Whether a configured head path can take a head file: not when it names a
// directory (IsDir), nor when its directory does not exist (NoDir; `dir` is
// then that directory, absolute).
enum class HeadTarget { Usable, IsDir, NoDir };
HeadTarget configured_head_target(const std::string& headpath, std::string& dir);

}  // namespace image
