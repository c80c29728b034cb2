// Paths of the image module: the names of head and image files and the
// choice of a configured head file's target. Plain C++; file access is
// flashcore/files.hpp.
#pragma once

#include <string>

namespace image {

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
