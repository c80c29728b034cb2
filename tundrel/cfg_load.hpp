// The configuration load: file choice, digest step, every section with its
// defaults, bounds and messages, and the copy into the argument record.
// The host (log channel, constants, blocking work) is reached through
// flashcore::Host, the INI reader, the records and the module's settings
// through `Store`.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "flashcore/host.hpp"
#include "tundrel/cfg_paths.hpp"
#include "tundrel/cfg_value.hpp"

namespace tundrel {

using Level = flashcore::LogLevel;
using Host = flashcore::Host;

// The module-wide configuration records.
enum class Rec { Config, Security, Agimg, Blimg, Sysimg, Control, LineConfig };

// Raised when a relative path is to be resolved while no top configuration
// file is set: it would otherwise land on whatever the working directory is.
struct NoTopCfgFile : std::runtime_error {
    explicit NoTopCfgFile(const std::string& fname)
        : std::runtime_error(fname.empty() ? std::string("no top configuration file is set")
                                           : "no top configuration file is set to resolve " + fname + " against") {}
};

// Outcome of reading the configuration file into the INI reader.
enum class IniRead {
    Ok,
    Unreadable,  // the file cannot be opened, is no regular file, or its text cannot be decoded
    Invalid,     // the reader refused the text
};

// What the load reaches of the module beside the host: its settings, the
// INI reader and the configuration records. The module's log channel, the
// constants module and blocking work are the host's (flashcore::Host).
class Store {
public:
    virtual ~Store() = default;

    // Module settings.
    virtual std::string program_dir() = 0;
    virtual std::optional<std::string> top_cfg_file() = 0;
    virtual void store_top_cfg_file(const std::string& path) = 0;
    virtual std::string digest_name() = 0;
    virtual bool digest_marker_set() = 0;
    virtual void set_digest_marker(const Bytes& digest) = 0;

    // The parsed INI document of this load. The file is read only when it
    // is a regular file, and never waited for (flashcore::read_file); when
    // it is Unreadable, `why` receives the reason for the log.
    virtual IniRead ini_read(const std::string& path, std::string& why) = 0;
    virtual bool has_section(const std::string& section) = 0;
    virtual bool has_option(const std::string& section, const std::string& option) = 0;
    virtual std::vector<std::string> options(const std::string& section) = 0;
    // The option's value text; no value on any failure of the read.
    virtual std::optional<std::string> get(const std::string& section, const std::string& option) = 0;
    // The option's text as written, before interpolation; no value when
    // the option is absent.
    virtual std::optional<std::string> get_raw(const std::string& section, const std::string& option) = 0;
    // The option's value as a path (flashcore/files.hpp: the name as the
    // system takes it); no value on any failure of the read, or when the
    // text can be no file name of the system.
    virtual std::optional<std::string> get_path(const std::string& section, const std::string& option) = 0;

    // The records. A path field is set with set_path, which keeps the name
    // as the system takes it.
    virtual void set_field(Rec rec, const char* field, const Value& v) = 0;
    virtual void set_path(Rec rec, const char* field, const std::string& path) = 0;
    virtual Value field(Rec rec, const char* field) = 0;
    virtual void lines_reset() = 0;
    virtual bool lines_port_exists(const std::string& port) = 0;
    virtual void lines_add(const std::string& port, int64_t idx) = 0;
    virtual void flex_new_list() = 0;
    // Makes a flex image record and appends it when it is valid; tells
    // whether it did.
    virtual bool flex_add(const std::string& name, const std::string& path, int64_t addr) = 0;

    // The module's hook at the end of every complete load.
    virtual void load_done() {}
};

// Paths next to the program and to the top configuration file.
std::string pkg_cfg_dir(Store& s);  // throws NoTopCfgFile while none is set
std::string image_abs_file(Store& s, const std::string& fname);
std::string default_abs_file(Store& s, const std::string& fname);
std::string default_cfg_file(Store& s);
// 0, or FileNotExistErr for no path or a path where nothing exists.
int64_t set_top_cfg_file(Host& h, Store& s, const std::optional<std::string>& cfgfile);

// The option reader: the converted value, or no value after one log line;
// `cfg_get_opt` gives `deflt` in place of no value.
std::optional<Value> cfg_get_opt_value(Host& h, Store& s, const std::string& section, const std::string& option, Kind kind);
Value cfg_get_opt(Host& h, Store& s, const std::string& section, const std::string& option,
                  const Value& deflt, Kind kind);

// The digest file.
extern const Bytes kDigestPlaceholder;  // "12345678"
std::string trans(const Bytes& s);
std::optional<Bytes> get_his_digest(Host& h, Store& s);
Bytes get_cur_digest(Host& h, const std::string& cfgfile);
void update_new_digest(Host& h, Store& s, const Bytes& digest);

// The AT reset text as stored: refused (empty), kept, or doubled.
struct AtReset {
    bool valid;
    std::string stored;
};
AtReset at_reset_rule(const std::string& text);

// The load. 0, FileNotExistErr or FileCheckErr.
int64_t load_para(Host& h, Store& s, const std::optional<std::string>& cfgfile);

// Agent baud rate of the argument record from the configured value.
struct AgbaudMap {
    int64_t value;
    std::optional<std::string> message;  // error-level line, when any
};
AgbaudMap map_agbaud(int64_t configured);

// The configuration fields of the argument record, in the order the copy
// sets them.
enum class CopyRule { Plain, LineConfig, Agbaud, Ghash, BurnOneType, BurnOneAddr, FlexList };
struct CopyRow {
    const char* dst;
    CopyRule rule;
    Rec rec;
    const char* src;
};
const std::vector<CopyRow>& copy_table();

// Debug dump of an argument record: `field` gives a field's value, `ports`
// the ports of its line list, `flex` (name, path, address) per flex image.
struct FlexView {
    Value name, path, addr;
};
std::vector<std::string> dump_args_lines(const std::function<Value(const char*)>& field,
                                         const std::vector<Value>& ports,
                                         const std::vector<FlexView>& flex);

}  // namespace tundrel
