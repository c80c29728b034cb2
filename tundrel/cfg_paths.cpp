#include "cfg_paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "flashcore/files.hpp"

namespace tundrel {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f != nullptr) std::fclose(f);
    }
};

std::string current_dir() {
    std::vector<char> buf(4096);
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE) return "/";
        buf.resize(buf.size() * 2);
    }
    return std::string(buf.data());
}

}  // namespace

bool is_abs(const std::string& p) { return !p.empty() && p[0] == '/'; }

std::string join(const std::string& dir, const std::string& name) {
    if (is_abs(name) || dir.empty()) return name;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

std::string dirname(const std::string& p) {
    const size_t cut = p.rfind('/');
    if (cut == std::string::npos) return "";
    std::string head = p.substr(0, cut + 1);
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
    while (i <= p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        const std::string comp = p.substr(i, j - i);
        if (comp.empty() || comp == ".") {
            // dropped
        } else if (comp == "..") {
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
    return normpath(is_abs(p) ? p : join(current_dir(), p));
}

bool path_exists(const std::string& p) {
    if (!flashcore::nameable(p)) return false;
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

std::optional<Bytes> read_whole(const std::string& p) {
    if (!flashcore::nameable(p)) return std::nullopt;
    struct stat st;
    if (::stat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(p.c_str(), "rb"));
    if (!f) return std::nullopt;
    Bytes data(static_cast<size_t>(st.st_size > 0 ? st.st_size : 0));
    size_t got = 0;
    while (got < data.size()) {
        const size_t n = std::fread(data.data() + got, 1, data.size() - got, f.get());
        if (n == 0) {
            if (std::ferror(f.get())) return std::nullopt;
            break;  // end of file before the size: a short read
        }
        got += n;
    }
    data.resize(got);
    return data;
}

bool write_whole(const std::string& p, const Bytes& data) {
    if (!flashcore::nameable(p)) return false;
    std::FILE* f = std::fopen(p.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
    if (std::fclose(f) != 0) ok = false;
    return ok;
}

}  // namespace tundrel
