// Command line (main, _main): global options and one subcommand, parsed by
// the interpreter's argparse; the configuration is loaded into the parsed
// record, which becomes the master record, then the subcommand runs.
#include <stdexcept>
#include <string>
#include <vector>

#include "velkor/frontend.hpp"

namespace py = pybind11;

namespace velkor {
namespace {

// One option or positional argument (a name without a leading "-").
struct Arg {
    const char* name;
    const char* short_name;  // or nullptr
    const char* help;
    const char* default_text;  // or nullptr: none given to the parser
    const char* type;          // converter: nullptr text, "int", or a Velkor function
};

struct Sub {
    const char* name;
    const char* help;
    std::vector<Arg> args;
};

const std::vector<Sub>& subcommands() {
    static const std::vector<Sub> subs = {
        {"list_com", "list all useful com ports.", {}},
        {"flasherase",
         "erase flash data by specify erase addr and size",
         {{"memaddr", nullptr, "mem erase address", nullptr, "StringToInt"},
          {"memlen", nullptr, "mem erase len", nullptr, "StringToInt"}}},
        {"burn", "burn the binary file \"bootloader\" and \"system\" to flash memory", {}},
        {"burnone", "burn one binary file \"flexfile\" to flash memory", {{"imgtype", nullptr, "burn type of image", nullptr, nullptr}}},
        {"burnag", "download the agentboot file to sram", {}},
        {"genkey",
         "gen security key file ",
         {{"gprivkeyfile", nullptr, "Generate security private key for image sign ", nullptr, nullptr},
          {"gpubkeyfile", nullptr, "Generate security public key for image verify", nullptr, nullptr}}},
        {"efusegen",
         "efuse config file check and generate bin",
         {{"--xsdfile", "-s", "input xsdfile for schema check", "efuse_config.xsd", nullptr},
          {"--xmlfile", "-m", "input xsdfile to be checked and gen bin data ", "efuse_config.xml", nullptr},
          {"--outfile", "-o", "outgenerated bin data from xmlfile", "efuse_config.bin", nullptr}}},
        {"efuseburn", "burn the efuse bits", {{"efusebin", nullptr, "efuse bin file", nullptr, nullptr}}},
        {"efuseread", "read the efuse bits", {{"--efuserbf", nullptr, "efuse bin file readback", "efuse_rbf.bin", nullptr}}},
        {"genimghd",
         "generate image head bin file from bootloader.bin or system.bin",
         {{"imgtype", nullptr, "type of image uesd to generate image head", nullptr, nullptr}}},
        {"genkeycsrc",
         "generate key c source file from keyfile",
         {{"--input", nullptr, "input security key pem file", "", nullptr},
          {"--output", nullptr, "output key c source file", "VerifyKeyFile.c", nullptr}}},
    };
    return subs;
}

void add_arg(py::object& parser, const Arg& a, const py::object& default_value = py::none()) {
    py::list names;
    names.append(a.name);
    if (a.short_name) names.append(a.short_name);
    py::dict kw;
    kw["help"] = a.help;
    if (!default_value.is_none()) {
        kw["default"] = default_value;
    } else if (a.default_text) {
        kw["default"] = a.default_text;
    }
    if (a.type) {
        kw["type"] = std::string(a.type) == "int" ? py::module_::import("builtins").attr("int") : attr(a.type);
    }
    parser.attr("add_argument")(*names, **kw);
}

const Arg kLineId = {"--lineid", nullptr, "specify line number to download", nullptr, "int"};

py::object argparse() { return py::module_::import("argparse"); }

py::object build_parser() {
    py::object parser = argparse().attr("ArgumentParser")(py::arg("prog") = "Velkor", py::arg("description") = "Velkor");
    // --port has no default for the parser, so that a port given on the
    // command line can be told from the default (DEFAULT_PORT, filled in
    // after the parse).
    add_arg(parser, {"--port", "-p", "Serial port device", nullptr, nullptr});
    add_arg(parser, {"--baud", "-b", "Serial port baud rate used when flashing/reading", nullptr, "arg_auto_int"},
            attr("DEFAULT_BAUD"));
    add_arg(parser, {"--verbose", "-v", "verbose mode", nullptr, "int"}, py::int_(0));
    add_arg(parser, {"--cfgfile", nullptr, "the file set as cfg file", "", nullptr});
    add_arg(parser, {"--skipconnect", nullptr, "skip agentboot download, forward to command", nullptr, "int"}, py::int_(0));
    add_arg(parser, kLineId, py::int_(0));

    py::object subs = parser.attr("add_subparsers")(py::arg("dest") = "operation",
                                                    py::arg("help") = "Run flash -h for additional help");
    for (const Sub& s : subcommands()) {
        py::object sub = subs.attr("add_parser")(s.name, py::arg("help") = s.help);
        for (const Arg& a : s.args) add_arg(sub, a);
        // A line subcommand also takes the line after its name ("burn
        // --lineid 2"); when it is not given there, the global one stays.
        if (find_line_command(s.name)) add_arg(sub, kLineId, argparse().attr("SUPPRESS"));
    }
    return parser;
}

// A line subcommand runs through the host command entry on the line
// --lineid, with the subcommand's own fields; a port given on the command
// line replaces that line's configured port.
py::object line_subcommand(const LineCommand& c, bool port_given) {
    const std::string name = c.name;
    return py::cpp_function([&c, name, port_given](py::object args) {
        py::object cmd = py::module_::import("types").attr("SimpleNamespace")();
        cmd.attr("lineid") = args.attr("lineid");
        for (const char* field : c.fields) {
            if (field) cmd.attr(field) = args.attr(field);
        }
        if (port_given) {
            cmd.attr("cli_flag") = 1;
            cmd.attr("cli_port") = args.attr("port");
        }
        return attr("do_main")(name, cmd);
    });
}

// With a combined key file configured (use_key_union 1), "genkey" writes it
// to the private key file named on the command line. The key generator
// reports a failure by its exception, which becomes the fatal error that
// _main turns into one line and exit status 2.
py::object genkey_subcommand(py::object genkey) {
    return py::cpp_function([genkey](py::object args) {
        if (flashbind::equals(args.attr("use_key_union"), 1)) args.attr("gkeyfile") = args.attr("gprivkeyfile");
        try {
            return genkey(args);
        } catch (py::error_already_set& e) {
            py::object fatal = attr("FatalError");
            if (!e.matches(PyExc_Exception) || e.matches(fatal)) throw;
            py::raise_from(e, fatal.ptr(), pyfmt("genkey: %s", e.value()).c_str());
            throw py::error_already_set();
        }
    });
}

// The function that runs the subcommand `op` with the loaded record.
py::object command_function(const std::string& op, bool port_given) {
    if (const LineCommand* c = find_line_command(op)) return line_subcommand(*c, port_given);
    py::object f = attr(op.c_str());
    return op == "genkey" ? genkey_subcommand(f) : f;
}

[[noreturn]] void exit_process(int status) {
    py::module_::import("sys").attr("exit")(status);
    throw std::logic_error("sys.exit returned");  // not reached: it raises SystemExit
}

py::object cli_main() {
    py::object parser = build_parser();
    py::object args = parser.attr("parse_args")();
    if (args.attr("operation").is_none()) {
        parser.attr("print_help")();
        exit_process(1);
    }
    const bool port_given = !args.attr("port").is_none();
    if (!port_given) args.attr("port") = attr("DEFAULT_PORT");
    py::object run = command_function(args.attr("operation").cast<std::string>(), port_given);

    if (!py::str("").equal(args.attr("cfgfile"))) {
        py::object ret = attr("SetTopCfgFile")(args.attr("cfgfile"));
        if (truthy(ret)) return ret;
    }
    attr("LogMgr").attr("SetEmbedExeFormat")(args);
    py::object ret = reload_and_build_table(args);
    if (truthy(ret)) return ret;
    if (!flashbind::equals(args.attr("skipconnect"), 0)) args.attr("agskip") = args.attr("skipconnect");
    return run(args);
}

// Runs the command line; a fatal error ends the process with status 2, a
// failed subcommand with a non-zero status (its code when it fits).
void cli_entry() {
    py::object ret;
    try {
        ret = attr("main")();
    } catch (py::error_already_set& e) {
        if (!e.matches(attr("FatalError"))) throw;
        top_log(LogLevel::Critical, pyfmt("\n A fatal error occurred: %s", e.value()));
        exit_process(2);
    }
    if (ret.is_none()) return;
    const int status = exit_status(flashbind::to_int64(ret));
    if (status != 0) exit_process(status);
}

}  // namespace
}  // namespace velkor

void define_cli(py::module_& m) {
    m.def("main", &velkor::cli_main, "The command line: parses the process's arguments, loads the configuration "
                                     "and runs the subcommand; gives its result.");
    m.def("_main", &velkor::cli_entry, "Runs the command line and ends the process with its status.");
}
