// Path text operations (POSIX rules) and the small file operations of the
// configuration module, over flashcore/files.hpp: any failure of a read or a
// write is reported as a result, never raised.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "flashcore/bytes.hpp"

namespace tundrel {

using flashcore::Bytes;

bool is_abs(const std::string& p);
// One separator between the two parts; an absolute second part wins.
std::string join(const std::string& dir, const std::string& name);
// The path without its last component (trailing separators dropped).
std::string dirname(const std::string& p);
// Redundant separators and "." dropped, ".." folded into its parent.
std::string normpath(const std::string& p);
// Relative paths are joined to the process's working directory first ("/"
// when it cannot be had).
std::string abspath(const std::string& p);

// Something (a file or a directory) exists at the path.
bool path_exists(const std::string& p);

// Whole-file read: the file's size is taken first and that many bytes are
// read (a short read gives fewer). No value when the path is no regular file
// (a directory, a FIFO, a device: nothing is read from it, and the open never
// waits) or cannot be opened or read.
std::optional<Bytes> read_whole(const std::string& p);
// Creates or empties the file and writes the bytes; false on any failure.
bool write_whole(const std::string& p, const Bytes& data);

}  // namespace tundrel
