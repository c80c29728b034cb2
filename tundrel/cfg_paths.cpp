/*
 * Path text rules and whole-file access for the configuration module. The path functions work on
 * text alone; abspath also asks the system for the working directory. read_whole and write_whole
 * turn a flashcore::FileError into no value or false.
 */
#include "tundrel/cfg_paths.hpp"

#include "flashcore/files.hpp"

namespace tundrel {

bool is_abs(const std::string& p) { return !p.empty() && p[0] == '/'; }

std::string join(const std::string& dir, const std::string& name) {
    // An empty dir gives the name unchanged, so no leading separator is added.
    if (is_abs(name) || dir.empty()) return name;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

std::string dirname(const std::string& p) {
    const size_t cut = p.rfind('/');
    if (cut == std::string::npos) return "";
    std::string head = p.substr(0, cut + 1);
    // "/" or "//x" keep their separators, so the root never becomes empty.
    if (head.find_first_not_of('/') == std::string::npos) return head;  // only separators
    while (!head.empty() && head.back() == '/') head.pop_back();
    return head;
}

std::string normpath(const std::string& p) {
    if (p.empty()) return ".";
    size_t lead = 0;
    while (lead < p.size() && p[lead] == '/') ++lead;
    // Two leading separators are kept, one or three and more become one.
    const std::string prefix = lead == 0 ? "" : (lead == 2 ? "//" : "/");
    std::vector<std::string> parts;
    size_t i = lead;
    // Using <= runs one more pass after the last separator, so the final component is handled too.
    while (i <= p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        const std::string comp = p.substr(i, j - i);
        if (comp.empty() || comp == ".") {
            // dropped
        } else if (comp == "..") {
            // ".." above the root is dropped, but kept when the path is relative: "a/../../b"
            // gives "../b".
            if (!parts.empty() && parts.back() != "..") parts.pop_back();
            else if (prefix.empty()) parts.push_back(comp);
        } else {
            parts.push_back(comp);
        }
        i = j + 1;
    }
    std::string out = prefix;
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k) out += '/';
        out += parts[k];
    }
    return out.empty() ? "." : out;
}

std::string abspath(const std::string& p) {
    if (is_abs(p)) return normpath(p);
    const std::string cwd = flashcore::current_dir();
    return normpath(join(cwd.empty() ? "/" : cwd, p));
}

bool path_exists(const std::string& p) { return flashcore::path_exists(p); }

std::optional<Bytes> read_whole(const std::string& p) {
    try {
        return flashcore::read_file(p, flashcore::ReadTo::Size);
    } catch (const flashcore::FileError&) {
        return std::nullopt;
    }
}

bool write_whole(const std::string& p, const Bytes& data) {
    try {
        return flashcore::write_file(p, data);
    } catch (const flashcore::FileError&) {
        return false;
    }
}

}  // namespace tundrel
