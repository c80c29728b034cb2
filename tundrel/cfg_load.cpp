/*
 * Reads the INI configuration through a Store into the module's records, and supplies the path,
 * digest, option-reading, AT-reset, baud and argument-copy helpers the bindings call. load_para
 * picks the file (the one given, or config.ini next to the program, which then also becomes the
 * top configuration file), has the Store read it, and runs the digest step that turns the module's
 * own log on or off. It then fills the records in the order config, security, images, control,
 * flex. Only load_config and load_images can stop the load with an error code; the other sections
 * log a problem and store a fallback.
 */
#include "tundrel/cfg_load.hpp"

#include <algorithm>
#include <utility>

#include "flashcore/files.hpp"
#include "flashcore/hex.hpp"
#include "flashcore/sha256.hpp"

namespace tundrel {

using flashcore::fill;
using flashcore::format;

namespace {

constexpr const char* kConfig = "config";
constexpr const char* kSecurity = "security";
constexpr const char* kControl = "control";

// The pointer is valid only while s lives; callers use it only inside the call it is passed to,
// within the same full expression as the string.
const char* c(const std::string& s) { return s.c_str(); }

// The existence test touches the file system, so it runs as blocking work.
bool exists(Host& h, const std::string& path) {
    bool found = false;
    h.blocking([&] { found = path_exists(path); });
    return found;
}

// "not exist", and why for a name that can name no file: a NUL byte in it
// (the part before it would be another file).
std::string absent_text(const std::string& path) {
    return "not exist" + flashcore::nul_note(path);
}

// Read an option only when present; `absent` when it is not.
Value opt_or(Host& h, Store& s, const char* section, const char* option, const Value& absent,
             const Value& deflt, Kind kind) {
    // There are two fallbacks: `absent` when the option is missing, and `deflt` when it is present
    // but does not read as `kind` (the reader then also logs a line). For example, a missing
    // hashtype stores 1, while an unreadable one stores 0.
    if (!s.has_option(section, option)) return absent;
    return cfg_get_opt(h, s, section, option, deflt, kind);
}

// The option reader's one line for an option it could not read.
void reader_failed(Host& h, const std::string& section, const std::string& option) {
    h.own(Level::Info, format("CfgGetOpt except:section[%s] and option[%s]", c(section), c(option)));
}

std::string read_text(Host& h, Store& s, const char* section, const char* option) {
    // A missing or unreadable option gives the empty text, after the reader's Info line.
    return text_or(cfg_get_opt(h, s, section, option, std::string(), Kind::Str), std::string());
}

// A path option, read as the "str" kind of the reader (the same message on
// any failure, the empty text then), as the name the system takes.
std::string read_path(Host& h, Store& s, const char* section, const char* option) {
    // This goes through Store::get_path rather than the plain reader, so the text becomes a
    // file-system name. A missing or unreadable option logs the reader's usual line and gives the
    // empty path, which image_abs_file passes through unchanged.
    if (auto p = s.get_path(section, option)) return *p;
    reader_failed(h, section, option);
    return std::string();
}

// Stored first as read, then resolved next to the top configuration file.
void set_key_path(Host& h, Store& s, const char* field, const char* option) {
    // The raw text is stored first. If image_abs_file then throws NoTopCfgFile for a relative
    // name, the field holds what was written instead of a value left from an earlier load.
    const std::string raw = read_path(h, s, kSecurity, option);
    s.set_path(Rec::Security, field, raw);
    s.set_path(Rec::Security, field, image_abs_file(s, raw));
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The count is of non-overlapping occurrences, because the search resumes after each match:
    // "atat" holds "at" twice, and "aaa" holds "aa" once. The pattern must not be empty, since the
    // position would then never advance; every caller passes a literal.
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size())) ++n;
    return n;
}

// Line number of a port key "line_<n>_com" (no leading zeros).
std::optional<int64_t> port_key_number(const std::string& key) {
    static const std::string head = "line_", tail = "_com";
    // A key must hold at least one character between "line_" and "_com", so "line__com" gives no
    // number.
    if (key.size() <= head.size() + tail.size()) return std::nullopt;
    if (key.compare(0, head.size(), head) != 0) return std::nullopt;
    if (key.compare(key.size() - tail.size(), tail.size(), tail) != 0) return std::nullopt;
    const std::string digits = key.substr(head.size(), key.size() - head.size() - tail.size());
    // For example, line_3_com gives 3, while line_03_com and line_3x_com give none. The 12-digit
    // limit keeps n far below the int64_t range.
    if (digits.size() > 12 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
    int64_t n = 0;
    for (char ch : digits) {
        if (ch < '0' || ch > '9') return std::nullopt;
        n = n * 10 + (ch - '0');
    }
    return n;
}

void digest_step(Host& h, Store& s, const std::string& path) {
    const std::optional<Bytes> his = get_his_digest(h, s);
    const Bytes cur = get_cur_digest(h, path);
    // A missing or changed digest is rewritten and turns the module log on. An unchanged file also
    // keeps the log on the first time the marker is still unset (it is set here), and turns the
    // log off on every later load.
    if (!his || *his != cur) {
        update_new_digest(h, s, cur);
        h.set_log_on(h.own_log(), true);
    } else if (!s.digest_marker_set()) {
        s.set_digest_marker(cur);
        update_new_digest(h, s, cur);
        h.set_log_on(h.own_log(), true);
    } else {
        h.set_log_on(h.own_log(), false);
    }
}

// Section "config": the lines, then the baud rates. FileCheckErr on a port
// named twice.
int64_t load_config(Host& h, Store& s) {
    s.lines_reset();
    // An absent linenum takes the host's gMaxLineNum code; a present but unreadable one takes 1.
    // The value is also stored on the line record.
    const Value linenum = opt_or(h, s, kConfig, "linenum", h.code("gMaxLineNum"), int64_t{1}, Kind::Int);
    s.set_field(Rec::LineConfig, "linenum", linenum);
    const int64_t count = int_or(linenum, 0);

    // Only the present port keys below the count, in increasing line number:
    // the same as probing every number, without stalling on a huge count.
    std::vector<std::pair<int64_t, std::string>> keys;
    if (s.has_section(kConfig)) {
        for (const std::string& key : s.options(kConfig)) {
            const auto n = port_key_number(key);
            // Only numbers below the count are kept. With linenum 2, line_0_com and line_1_com are
            // taken and line_5_com is ignored.
            if (n && *n < count) keys.emplace_back(*n, key);
        }
    }
    // Sorting by line number adds the lines in that order, whatever order the keys have in the
    // file.
    std::sort(keys.begin(), keys.end());
    for (const auto& [i, key] : keys) {
        const std::string port = read_text(h, s, kConfig, c(key));
        // An empty or unreadable port is logged and skipped; its line number is simply absent.
        if (port.empty()) {
            h.own(Level::Error, format("invalid config, %s: portname %s", c(key), c(port)));
            continue;
        }
        // A port named twice stops the whole load. Lines added before it stay in the record, and
        // baud and agbaud keep their earlier values.
        if (s.lines_port_exists(port)) {
            h.own(Level::Error, format("invalid config, %s: portname %s config more than once", c(key), c(port)));
            return h.code("FileCheckErr");
        }
        s.lines_add(port, i);
        h.own(Level::Debug, format("linelist.append(%s)", c(port)));
    }

    // 115200 serves both when baud is absent and when it is unreadable. Likewise, agbaud falls
    // back to 0 in both cases.
    s.set_field(Rec::Config, "baud", opt_or(h, s, kConfig, "baud", int64_t{115200}, int64_t{115200}, Kind::Int));
    s.set_field(Rec::Config, "agbaud", opt_or(h, s, kConfig, "agbaud", int64_t{0}, int64_t{0}, Kind::Int));
    return 0;
}

void load_security(Host& h, Store& s) {
    // Without the section, fixed values are stored and use_key_union is left as it is.
    if (!s.has_section(kSecurity)) {
        s.set_field(Rec::Security, "ghash", int64_t{0});
        s.set_field(Rec::Security, "oxbpkg", int64_t{0});
        for (const char* f : {"keyfilebl", "keyfile", "privkeyfilebl", "pubkeyfilebl", "privkeyfile", "pubkeyfile"}) {
            s.set_path(Rec::Security, f, std::string());
        }
        return;
    }
    s.set_field(Rec::Security, "ghash", opt_or(h, s, kSecurity, "hashtype", int64_t{1}, int64_t{0}, Kind::Bool));
    s.set_field(Rec::Security, "oxbpkg", opt_or(h, s, kSecurity, "generate_package", int64_t{0}, int64_t{0}, Kind::Bool));
    if (s.has_option(kSecurity, "use_key_union")) {
        // An unreadable use_key_union stores the empty text, which does not equal 1.
        s.set_field(Rec::Security, "use_key_union",
                    cfg_get_opt(h, s, kSecurity, "use_key_union", std::string(), Kind::Bool));
    }
    // The value is read back from the record, so when the option is missing, the earlier value
    // (the constructor's 0 at first) decides.
    if (equals_int(s.field(Rec::Security, "use_key_union"), 1)) {
        h.own(Level::Debug, "use_key_union");
        for (const char* f : {"keyfilebl", "keyfile"}) {
            if (s.has_option(kSecurity, f)) set_key_path(h, s, f, f);
        }
    }
    // These four are read even when absent: each missing one logs the reader's line and stores the
    // empty path.
    for (const char* f : {"privkeyfilebl", "pubkeyfilebl", "privkeyfile", "pubkeyfile"}) set_key_path(h, s, f, f);
}

// A present "burnaddr" of `section`, read as `kind` (decimal or
// hexadecimal). `value` holds the address only when it reads as written:
// not negative and within 32 bits, nothing folded. `readable` tells whether
// the reader's kind reads the text at all; `text` is the value as read, or
// as written when it cannot be read.
struct BurnAddress {
    std::optional<uint32_t> value;
    bool readable = false;
    std::string text;
};

BurnAddress burn_address(Store& s, const std::string& section, Kind kind) {
    BurnAddress a;
    const std::optional<std::string> text = s.get(section, "burnaddr");
    // The reader failed (missing or not interpolable), so the raw text is kept only for messages;
    // readable stays false and there is no value.
    if (!text) {
        a.text = s.get_raw(section, "burnaddr").value_or(std::string());
        return a;
    }
    a.text = *text;
    // readability and the range check are kept apart, so load_flex can tell a text the reader
    // cannot take from an address out of range.
    a.readable = convert(*text, kind).has_value();
    a.value = parse_address(*text, kind);
    return a;
}

// The line for a burn address that does not read as written: the image
// would land at another address than the operator wrote.
void burn_address_refused(Host& h, const std::string& section, const BurnAddress& a, Kind kind) {
    const char* what = kind == Kind::Hex ? "a hexadecimal number from 0 to 0xffffffff"
                                         : "a decimal number from 0 to 4294967295";
    h.own(Level::Error, format("invalid config, [%s] burnaddr = %s: the burn address is %s", c(section), c(a.text), what));
}

// Head file of the bootloader or system image: taken only in a secure
// configuration, else reported when given and left empty.
std::string head_path(Host& h, Store& s, bool secure, const char* section, const char* warn_fmt) {
    // In a secure configuration headpath is read even when absent (logging the reader's line,
    // giving the empty path). Otherwise a given headpath only draws a warning.
    if (secure) return image_abs_file(s, read_path(h, s, section, "headpath"));
    if (s.has_option(section, "headpath")) {
        h.own(Level::Warn, format(warn_fmt, c(read_text(h, s, section, "headpath"))));
    }
    return std::string();
}

// Sections "agentboot", "bootloader" and "system". FileCheckErr on a
// system burn address that does not read as written: falling back to 0
// would burn the system image over the bootloader.
int64_t load_images(Host& h, Store& s) {
    // The field is cleared before resolving, so if resolution throws, no path from an earlier load
    // remains.
    s.set_path(Rec::Agimg, "ag", std::string());
    std::string ag = image_abs_file(s, s.has_option("agentboot", "agpath") ? read_path(h, s, "agentboot", "agpath") : "");
    // An empty or missing agpath falls back to agentboot.bin next to the program, not next to the
    // configuration.
    if (ag.empty()) ag = default_abs_file(s, "agentboot.bin");
    s.set_path(Rec::Agimg, "ag", ag);
    s.set_field(Rec::Agimg, "agskip", opt_or(h, s, "agentboot", "agloadskip", int64_t{0}, int64_t{0}, Kind::Bool));

    // Secure means only that a security section exists, even an empty one.
    const bool secure = s.has_section(kSecurity);
    s.set_path(Rec::Blimg, "blhead",
               head_path(h, s, secure, "bootloader", "secure is not configured, bootloader headpath %s will be ignored "));
    // blpath and blskip are read whether present or not: a missing one logs the reader's line and
    // gives the empty path or 0.
    s.set_path(Rec::Blimg, "bl", image_abs_file(s, read_path(h, s, "bootloader", "blpath")));
    s.set_field(Rec::Blimg, "blskip", cfg_get_opt(h, s, "bootloader", "blloadskip", int64_t{0}, Kind::Bool));

    s.set_path(Rec::Sysimg, "syshead",
               head_path(h, s, secure, "system", "secure is not configured, system  headpath %s will be ignored "));
    s.set_path(Rec::Sysimg, "sys", image_abs_file(s, read_path(h, s, "system", "syspath")));
    s.set_field(Rec::Sysimg, "sysskip", cfg_get_opt(h, s, "system", "sysloadskip", int64_t{0}, Kind::Bool));
    int64_t burnaddr = 0;
    if (s.has_option("system", "burnaddr")) {
        const BurnAddress a = burn_address(s, "system", Kind::Int);
        // A refused system address stops the load before the control and flex sections are read.
        if (!a.value) {
            burn_address_refused(h, "system", a, Kind::Int);
            return h.code("FileCheckErr");
        }
        burnaddr = *a.value;
    }
    // With no burnaddr option, the system image's address is 0.
    s.set_field(Rec::Sysimg, "burnaddr", burnaddr);
    return 0;
}

// A bounded control option: the bounds are allowed values; the too-large
// case of some options falls back to another value than the bound.
void set_bounded(Host& h, Store& s, const char* option, int64_t absent, int64_t lo, int64_t hi, int64_t hi_store) {
    // For max_preamble_cnt (absent 16, range 8..16), a value of 4 stores 8 and 20 stores 16, each
    // with an error line. An unreadable value reads as 0 and so becomes lo.
    if (!s.has_option(kControl, option)) {
        s.set_field(Rec::Control, option, absent);
        return;
    }
    int64_t v = int_or(cfg_get_opt(h, s, kControl, option, int64_t{0}, Kind::Int), 0);
    if (v < lo) {
        h.own(Level::Error, format("%s too small %lld, set to %lld", option, static_cast<long long>(v), static_cast<long long>(lo)));
        v = lo;
    } else if (v > hi) {
        // hi_store can differ from hi: prempt_detect_time accepts up to 60, but a larger value
        // falls back to 6.
        h.own(Level::Error, format("%s too large %lld, set to %lld", option, static_cast<long long>(v), static_cast<long long>(hi_store)));
        v = hi_store;
    }
    s.set_field(Rec::Control, option, v);
}

void set_int(Host& h, Store& s, const char* section, const char* option, int64_t absent, int64_t deflt, Kind kind = Kind::Int) {
    s.set_field(Rec::Control, option, opt_or(h, s, section, option, absent, deflt, kind));
}

void load_control(Host& h, Store& s) {
    set_int(h, s, kControl, "detect", 0, 0);
    // detect must be stored before reset, because reset's absent value depends on it: 0 when
    // detect is 0, else 2.
    const int64_t reset_absent = equals_int(s.field(Rec::Control, "detect"), 0) ? 0 : 2;
    set_int(h, s, kControl, "reset", reset_absent, 0);
    set_int(h, s, kControl, "premptest", -1, 0);
    if (s.has_option(kControl, "prmptime")) {
        const int64_t v = int_or(cfg_get_opt(h, s, kControl, "prmptime", int64_t{0}, Kind::Int), 0);
        // prmptime has a floor of 10 (5 stores 10) and no ceiling; an absent one is -1.
        s.set_field(Rec::Control, "prmptime", std::max<int64_t>(v, 10));
    } else {
        s.set_field(Rec::Control, "prmptime", int64_t{-1});
    }
    // trace is kept as text, "0" whether absent or unreadable.
    s.set_field(Rec::Control, "trace", opt_or(h, s, kControl, "trace", std::string("0"), std::string("0"), Kind::Str));
    set_int(h, s, kControl, "genhead", 0, 0);
    s.set_field(Rec::Control, "externreset", opt_or(h, s, kControl, "externreset", std::string(), std::string(), Kind::Str));
    if (s.has_option(kControl, "atreset")) {
        const std::string text = read_text(h, s, kControl, "atreset");
        // An invalid atreset is logged but still stored, as the empty text the rule returns.
        const AtReset at = at_reset_rule(text);
        if (!at.valid) {
            h.own(Level::Error, format("invalid config, atreset:%s , should config like at+kwzrst=delay,200", c(text)));
        }
        s.set_field(Rec::Control, "atreset", at.stored);
    } else {
        s.set_field(Rec::Control, "atreset", std::string());
    }
    set_int(h, s, kControl, "atbaud", 9600, 9600);
    set_int(h, s, kControl, "detcnt", 3, 3);

    // test_protocol comes from section "test" but is stored in the control record.
    s.set_field(Rec::Control, "test_protocol", opt_or(h, s, "test", "test_protocol", std::string(), std::string(), Kind::Str));
    set_bounded(h, s, "max_preamble_cnt", 16, 8, 16, 16);
    set_bounded(h, s, "msg_waittime", 5, 2, 5, 5);
    set_int(h, s, kControl, "qrv_recover_en", 0, 0);
    set_bounded(h, s, "prempt_detect_time", 6, 6, 60, 6);
    set_int(h, s, kControl, "pullup_qspi", 0, 0, Kind::Bool);
}

void load_flex(Host& h, Store& s) {
    s.flex_new_list();
    // The candidate sections are flexfile0 up to one below the host's gMaxDldFileNum code, and a
    // section without filepath is skipped silently.
    for (int64_t idx = 0; idx < h.code("gMaxDldFileNum"); ++idx) {
        const std::string name = format("flexfile%lld", static_cast<long long>(idx));
        if (!s.has_option(name, "filepath")) continue;
        const std::string path = image_abs_file(s, read_path(h, s, c(name), "filepath"));
        // An address that is not read, or not as written, is 0: the entry is
        // dropped.
        int64_t addr = 0;
        if (s.has_option(name, "burnaddr")) {
            const BurnAddress a = burn_address(s, name, Kind::Hex);
            if (a.value) {
                addr = *a.value;
            } else if (!a.readable) {
                reader_failed(h, name, "burnaddr");
            } else {
                burn_address_refused(h, name, a, Kind::Hex);
            }
        }
        // flex_add keeps the image only if its burnaddr is non-zero and its file exists, so an
        // address of 0 always lands in the error branch.
        if (s.flex_add(name, path, addr)) {
            h.own(Level::Debug, format("flexflist.append(%s)", c(name)));
        } else {
            h.own(Level::Error, format("invalid config, filepath:%s, burnaddr 0x%llx", c(path), static_cast<unsigned long long>(addr)));
        }
    }
}

}  // namespace

// ---- paths ----

std::string pkg_cfg_dir(Store& s) {
    const auto top = s.top_cfg_file();
    // NoTopCfgFile carries the empty name here, and the requested file name in image_abs_file.
    if (!top) throw NoTopCfgFile("");
    return dirname(*top);
}

std::string image_abs_file(Store& s, const std::string& fname) {
    // Absolute and empty names pass through unchanged. A relative one needs a top configuration
    // file: "img/a.bin" with top /cfg/main.ini gives /cfg/img/a.bin, and with no top file it
    // throws.
    if (is_abs(fname) || fname.empty()) return fname;
    const auto top = s.top_cfg_file();
    if (!top) throw NoTopCfgFile(fname);
    return join(dirname(*top), fname);
}

std::string default_abs_file(Store& s, const std::string& fname) {
    if (is_abs(fname) || fname.empty()) return fname;
    // Unlike image_abs_file, this never throws: relative names resolve against the program
    // directory.
    return join(s.program_dir(), fname);
}

std::string default_cfg_file(Store& s) { return default_abs_file(s, "config.ini"); }

int64_t set_top_cfg_file(Host& h, Store& s, const std::optional<std::string>& cfgfile) {
    if (!cfgfile || cfgfile->empty()) {
        h.own(Level::Error, "SetTopCfgFile failed, cfgfile is empty' or None");
        return h.code("FileNotExistErr");
    }
    if (!exists(h, *cfgfile)) {
        h.own(Level::Error, fill("SetTopCfgFile failed, cfgfile(%s) %s", {*cfgfile, absent_text(*cfgfile)}));
        return h.code("FileNotExistErr");
    }
    // The stored path is absolute, so later relative lookups do not depend on the working
    // directory.
    s.store_top_cfg_file(abspath(*cfgfile));
    return 0;
}

// ---- option reader ----

std::optional<Value> cfg_get_opt_value(Host& h, Store& s, const std::string& section, const std::string& option, Kind kind) {
    // A missing section or option, a failed interpolation, or a text that does not convert to
    // `kind` all log one Info line and give no value.
    if (const auto text = s.get(section, option)) {
        if (auto v = convert(*text, kind)) return v;
    }
    reader_failed(h, section, option);
    return std::nullopt;
}

Value cfg_get_opt(Host& h, Store& s, const std::string& section, const std::string& option, const Value& deflt, Kind kind) {
    if (auto v = cfg_get_opt_value(h, s, section, option, kind)) return *v;
    return deflt;
}

// ---- digest file ----

const Bytes kDigestPlaceholder = {'1', '2', '3', '4', '5', '6', '7', '8'};

std::string trans(const Bytes& s) { return flashcore::bytes_escaped(s.data(), s.size()); }

std::optional<Bytes> get_his_digest(Host& h, Store& s) {
    // The digest file lives next to the program, under the name the Store gives.
    const std::string path = default_abs_file(s, s.digest_name());
    if (!exists(h, path)) return std::nullopt;
    std::optional<Bytes> data;
    h.blocking([&] { data = read_whole(path); });
    // A missing file returns no digest silently; only a file that exists but cannot be read is
    // logged.
    if (!data) h.own(Level::Info, format("GetHisDigest failed, file :%s", c(path)));
    return data;
}

Bytes get_cur_digest(Host& h, const std::string& cfgfile) {
    std::optional<Bytes> result;
    if (exists(h, cfgfile)) {
        h.blocking([&] {
            if (const auto data = read_whole(cfgfile)) {
                const auto d = flashcore::sha256(data->data(), data->size());
                result = Bytes(d.begin(), d.end());
            }
        });
    }
    // A real SHA-256 digest is 32 bytes, so the 8-byte placeholder for a missing or unreadable
    // file never matches one.
    return result ? *result : kDigestPlaceholder;
}

void update_new_digest(Host& h, Store& s, const Bytes& digest) {
    const std::string path = default_abs_file(s, s.digest_name());
    bool ok = false;
    // A failed write is only logged at Info; the caller gets no result.
    h.blocking([&] { ok = write_whole(path, digest); });
    if (ok) {
        h.own(Level::Info, format("update digest file :%s, digest:%s ", c(path), c(trans(digest))));
    } else {
        h.own(Level::Info, format("UpdateNewDigest fail,  file :%s", c(path)));
    }
}

// ---- AT reset ----

AtReset at_reset_rule(const std::string& text) {
    // Each of "at", "kwzrst" and "delay" must occur exactly once. For example,
    // "at+kwzrst=delay,200" passes, while a text repeating "at" fails and stores the empty text.
    if (count_of(text, "at") != 1 || count_of(text, "kwzrst") != 1 || count_of(text, "delay") != 1) {
        return {false, std::string()};
    }
    if (count_of(text, "\r\n") == 1) return {true, text};
    // Without exactly one CRLF, the command is stored twice, each copy followed by CRLF: "X"
    // becomes "X\r\nX\r\n".
    return {true, text + "\r\n" + text + "\r\n"};
}

// ---- the load ----

int64_t load_para(Host& h, Store& s, const std::optional<std::string>& cfgfile) {
    h.own(Level::Info, format("exe path: %s", c(s.program_dir())));
    const int64_t not_exist = h.code("FileNotExistErr");

    std::string path;
    // A given file is used as it is and does not become the top configuration file. Relative image
    // paths then resolve against whatever top file was set earlier, and throw if none was.
    if (cfgfile && !cfgfile->empty()) {
        if (!exists(h, *cfgfile)) {
            h.own(Level::Error, fill("LoadPara failed, cfgfile(%s) %s", {*cfgfile, absent_text(*cfgfile)}));
            return not_exist;
        }
        path = *cfgfile;
    } else {
        path = default_cfg_file(s);
        // The default config.ini becomes the top configuration file before it is read; a failure
        // returns set_top_cfg_file's code.
        if (const int64_t ret = set_top_cfg_file(h, s, path)) return ret;
    }
    if (!exists(h, path)) {
        h.own(Level::Error, fill("LoadPara failed, cfgfile(%s) %s", {path, absent_text(path)}));
        return not_exist;
    }
    std::string why;
    // Unreadable and Invalid both return FileNotExistErr, but only Invalid logs at Info; the other
    // logs an error with the reason.
    switch (s.ini_read(path, why)) {
        case IniRead::Ok:
            break;
        case IniRead::Unreadable:
            // Something that exists but cannot be read (a directory, a FIFO,
            // a device, no permission, text that does not decode) is no empty
            // configuration; nothing is read from what is no regular file.
            h.own(Level::Error, fill("LoadPara failed, cfgfile(%s) cannot be read: %s", {path, why}));
            return not_exist;
        case IniRead::Invalid:
            h.own(Level::Info, format("ConfigParser read error from cfgfile(%s), please check it", c(path)));
            return not_exist;
    }

    // The digest step runs before the sections, so the log setting it chooses already applies to
    // every line the sections write.
    digest_step(h, s, path);
    h.own(Level::Info, format("LoadPara from cfgfile(%s) ", c(path)));

    // Any non-zero code from the config or images step ends the load: the sections after it keep
    // their earlier values, and load_done is not called.
    if (const int64_t ret = load_config(h, s)) return ret;
    load_security(h, s);
    if (const int64_t ret = load_images(h, s)) return ret;
    load_control(h, s);
    load_flex(h, s);
    // load_done runs only after all five sections are loaded.
    s.load_done();
    return 0;
}

// ---- copy into the argument record ----

AgbaudMap map_agbaud(int64_t v) {
    // 4000000 becomes 3200000 with a message, 0 becomes 1500000, and 9600 or any negative value
    // becomes 115200. 2000000 is kept as it is.
    if (v > 3200000) return {3200000, format("agbaud too big %lld, set to 3200000", static_cast<long long>(v))};
    if (v == 0) return {1500000, std::nullopt};
    if (v < 115200) return {115200, std::nullopt};
    return {v, std::nullopt};
}

const std::vector<CopyRow>& copy_table() {
    // Each row gives the argument attribute to set, the rule for its value, and for Plain, Ghash
    // and Agbaud rows the record and field to read. Rows with other rules ignore rec and src.
    static const std::vector<CopyRow> rows = {
        {"lineconfig", CopyRule::LineConfig, Rec::LineConfig, ""},
        {"baud", CopyRule::Plain, Rec::Config, "baud"},
        {"agbaud", CopyRule::Agbaud, Rec::Config, "agbaud"},
        {"ghash", CopyRule::Ghash, Rec::Security, "ghash"},
        {"oxbpkg", CopyRule::Plain, Rec::Security, "oxbpkg"},
        {"use_key_union", CopyRule::Plain, Rec::Security, "use_key_union"},
        {"keyfile", CopyRule::Plain, Rec::Security, "keyfile"},
        {"keyfilebl", CopyRule::Plain, Rec::Security, "keyfilebl"},
        {"privkeyfile", CopyRule::Plain, Rec::Security, "privkeyfile"},
        {"pubkeyfile", CopyRule::Plain, Rec::Security, "pubkeyfile"},
        {"privkeyfilebl", CopyRule::Plain, Rec::Security, "privkeyfilebl"},
        {"pubkeyfilebl", CopyRule::Plain, Rec::Security, "pubkeyfilebl"},
        {"ag_biname", CopyRule::Plain, Rec::Agimg, "ag"},
        {"agskip", CopyRule::Plain, Rec::Agimg, "agskip"},
        {"blhead_biname", CopyRule::Plain, Rec::Blimg, "blhead"},
        {"bl_biname", CopyRule::Plain, Rec::Blimg, "bl"},
        {"blskip", CopyRule::Plain, Rec::Blimg, "blskip"},
        {"syshead_biname", CopyRule::Plain, Rec::Sysimg, "syshead"},
        {"sys_biname", CopyRule::Plain, Rec::Sysimg, "sys"},
        {"sysskip", CopyRule::Plain, Rec::Sysimg, "sysskip"},
        {"sysburnaddr", CopyRule::Plain, Rec::Sysimg, "burnaddr"},
        {"reset", CopyRule::Plain, Rec::Control, "reset"},
        {"detect", CopyRule::Plain, Rec::Control, "detect"},
        {"premptest", CopyRule::Plain, Rec::Control, "premptest"},
        {"prmptime", CopyRule::Plain, Rec::Control, "prmptime"},
        {"externreset", CopyRule::Plain, Rec::Control, "externreset"},
        {"atreset", CopyRule::Plain, Rec::Control, "atreset"},
        {"atbaud", CopyRule::Plain, Rec::Control, "atbaud"},
        {"detcnt", CopyRule::Plain, Rec::Control, "detcnt"},
        {"trace", CopyRule::Plain, Rec::Control, "trace"},
        {"genhead", CopyRule::Plain, Rec::Control, "genhead"},
        {"max_preamble_cnt", CopyRule::Plain, Rec::Control, "max_preamble_cnt"},
        {"msg_waittime", CopyRule::Plain, Rec::Control, "msg_waittime"},
        {"qrv_recover_en", CopyRule::Plain, Rec::Control, "qrv_recover_en"},
        {"prempt_detect_time", CopyRule::Plain, Rec::Control, "prempt_detect_time"},
        {"pullup_qspi", CopyRule::Plain, Rec::Control, "pullup_qspi"},
        {"test_protocol", CopyRule::Plain, Rec::Control, "test_protocol"},
        {"burnonetype", CopyRule::BurnOneType, Rec::Control, ""},
        {"burnoneddr", CopyRule::BurnOneAddr, Rec::Control, ""},
        {"flexlist", CopyRule::FlexList, Rec::Control, ""},
    };
    return rows;
}

std::vector<std::string> dump_args_lines(const std::function<Value(const char*)>& field,
                                         const std::vector<Value>& ports, const std::vector<FlexView>& flex) {
    std::vector<std::string> out;
    // `field` reads the argument record by its destination name, as set from copy_table, not by
    // record field.
    auto dec = [&](const char* fmt, const char* name) { out.push_back(format(fmt, c(render_dec(field(name))))); };
    auto str = [&](const char* fmt, const char* name) { out.push_back(format(fmt, c(render_str(field(name))))); };

    for (size_t i = 0; i < ports.size(); ++i) {
        out.push_back(format("args->linelist[%zu]: com:%s", i, c(render_str(ports[i]))));
    }
    dec("args->baud:  \t\t%s", "baud");
    dec("args->agbaud: \t\t%s", "agbaud");
    dec("args->agskip: \t\t%s", "agskip");
    dec("args->blskip: \t\t%s", "blskip");
    dec("args->sysskip:\t\t%s", "sysskip");
    dec("args->ghash: \t\t%s", "ghash");
    if (!is_text(field("externreset"), "")) str("args->externreset:\t\t%s", "externreset");
    if (!equals_int(field("detect"), 0)) dec("args->detect:\t\t%s", "detect");
    if (!equals_int(field("genhead"), 0)) dec("args->genhead:\t\t%s", "genhead");
    // These print only when they differ from the absent values load_control stores (16, 5, 6).
    if (!equals_int(field("max_preamble_cnt"), 16)) dec("args->max_preamble_cnt:\t%s", "max_preamble_cnt");
    if (!equals_int(field("msg_waittime"), 5)) dec("args->msg_waittime:\t%s", "msg_waittime");
    if (!equals_int(field("prempt_detect_time"), 6)) dec("args->prempt_detect_time:\t%s", "prempt_detect_time");
    // Only one key-file group is printed, chosen by use_key_union; the other group's fields are
    // not shown.
    if (equals_int(field("use_key_union"), 1)) {
        str("args->keyfilebl:\t%s", "keyfilebl");
        str("args->keyfile:   \t%s", "keyfile");
    } else {
        str("args->pubkeyfilebl:\t%s", "pubkeyfilebl");
        str("args->privkeyfilebl:\t%s", "privkeyfilebl");
        str("args->pubkeyfile:   \t%s", "pubkeyfile");
        str("args->privkeyfile:   \t%s", "privkeyfile");
    }
    str("args->ag_biname: \t%s", "ag_biname");
    if (!is_text(field("blhead_biname"), "")) str("args->blhead_biname:\t%s", "blhead_biname");
    str("args->bl_biname:\t%s", "bl_biname");
    if (!is_text(field("syshead_biname"), "")) str("args->syshead_biname:\t%s", "syshead_biname");
    str("args->sys_biname:\t%s", "sys_biname");
    // Flex addresses are printed in hexadecimal after a literal 0x.
    for (const FlexView& f : flex) {
        out.push_back(format("flexname:%s, filepath:%s, burnaddr:0x%s", c(render_str(f.name)), c(render_str(f.path)),
                             c(render_hex(f.addr))));
    }
    return out;
}

}  // namespace tundrel
