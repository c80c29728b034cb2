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

using namespace names;

// How an argument's text is converted: kept as text, by the interpreter's
// int, or by one of the module's converters (HexInt: a memory address or
// length, see memory_number).
enum class Conv { Text, Int, HexInt, AutoInt };

// One option ("--<field>", with its short form if any) or positional
// argument; the parser keeps its value in the record's field `field`.
struct Arg {
    bool option;
    Name field;
    const char* short_name;  // or nullptr
    const char* help;
    const char* default_text;  // or nullptr: none given to the parser
    Conv conv;
};

constexpr bool kOption = true;
constexpr bool kPositional = false;

// A subcommand: a line command (run on a claimed line through the host
// command entry) or the module function of the same name.
struct Sub {
    const char* name;
    const char* help;
    std::vector<Arg> args;
};

const std::vector<Sub>& subcommands() {
    static const std::vector<Sub> subs = {
        {Velkor::list_com, "list all useful com ports.", {}},
        {"flasherase",
         "erase flash data by specify erase addr and size",
         {{kPositional, Args::memaddr, nullptr, "mem erase address", nullptr, Conv::HexInt},
          {kPositional, Args::memlen, nullptr, "mem erase len", nullptr, Conv::HexInt}}},
        {"burn", "burn the binary file \"bootloader\" and \"system\" to flash memory", {}},
        {"burnone",
         "burn one binary file \"flexfile\" to flash memory",
         {{kPositional, Args::imgtype, nullptr, "burn type of image", nullptr, Conv::Text}}},
        {"burnag", "download the agentboot file to sram", {}},
        {Velkor::genkey,
         "gen security key file ",
         {{kPositional, Args::gprivkeyfile, nullptr, "Generate security private key for image sign ", nullptr,
           Conv::Text},
          {kPositional, Args::gpubkeyfile, nullptr, "Generate security public key for image verify", nullptr,
           Conv::Text}}},
        {Velkor::efusegen,
         "efuse config file check and generate bin",
         {{kOption, Args::xsdfile, "-s", "input xsdfile for schema check", "efuse_config.xsd", Conv::Text},
          {kOption, Args::xmlfile, "-m", "input xsdfile to be checked and gen bin data ", "efuse_config.xml",
           Conv::Text},
          {kOption, Args::outfile, "-o", "outgenerated bin data from xmlfile", "efuse_config.bin", Conv::Text}}},
        {"efuseburn",
         "burn the efuse bits",
         {{kPositional, Args::efusebin, nullptr, "efuse bin file", nullptr, Conv::Text}}},
        {"efuseread",
         "read the efuse bits",
         {{kOption, Args::efuserbf, nullptr, "efuse bin file readback", "efuse_rbf.bin", Conv::Text}}},
        {Velkor::genimghd,
         "generate image head bin file from bootloader.bin or system.bin",
         {{kPositional, Args::imgtype, nullptr, "type of image uesd to generate image head", nullptr, Conv::Text}}},
        {Velkor::genkeycsrc,
         "generate key c source file from keyfile",
         {{kOption, Args::input, nullptr, "input security key pem file", "", Conv::Text},
          {kOption, Args::output, nullptr, "output key c source file", "VerifyKeyFile.c", Conv::Text}}},
    };
    return subs;
}

// The converter of a memory address or length: StringToInt, which also
// refuses a negative value by the same value error, so that the parser
// reports it as it reports a text that does not convert ("invalid
// StringToInt value: '-10'") before anything is loaded.
py::object memory_number() {
    py::object string_to_int = attr(Velkor::StringToInt);
    return py::cpp_function(
        [string_to_int](py::object text) {
            py::object value = string_to_int(text);
            if (value < py::int_(0)) throw py::value_error(pyfmt("%s is negative", text));
            return value;
        },
        py::name(Velkor::StringToInt));
}

py::object converter(Conv conv) {
    switch (conv) {
        case Conv::Int: return py::module_::import("builtins").attr("int");
        case Conv::HexInt: return memory_number();
        case Conv::AutoInt: return attr(Velkor::arg_auto_int);
        case Conv::Text: break;
    }
    return py::none();
}

void add_arg(py::object& parser, const Arg& a, const py::object& default_value = py::none()) {
    py::list flags;
    flags.append(a.option ? "--" + std::string(a.field) : std::string(a.field));
    if (a.short_name) flags.append(a.short_name);
    py::dict kw;
    kw["help"] = a.help;
    if (!default_value.is_none()) {
        kw["default"] = default_value;
    } else if (a.default_text) {
        kw["default"] = a.default_text;
    }
    if (a.conv != Conv::Text) kw["type"] = converter(a.conv);
    parser.attr("add_argument")(*flags, **kw);
}

const Arg kLineId = {kOption, Args::lineid, nullptr, "specify line number to download", nullptr, Conv::Int};

py::object build_parser() {
    py::object parser = argument_parser("Velkor", "Velkor");
    // --port has no default for the parser, so that a port given on the
    // command line can be told from the default (DEFAULT_PORT, filled in
    // after the parse).
    add_arg(parser, {kOption, Args::port, "-p", "Serial port device", nullptr, Conv::Text});
    add_arg(parser,
            {kOption, Args::baud, "-b", "Serial port baud rate used when flashing/reading", nullptr, Conv::AutoInt},
            attr(Velkor::DEFAULT_BAUD));
    add_arg(parser, {kOption, Args::verbose, "-v", "verbose mode", nullptr, Conv::Int}, py::int_(0));
    add_arg(parser, {kOption, Args::cfgfile, nullptr, "the file set as cfg file", "", Conv::Text});
    add_arg(parser,
            {kOption, Args::skipconnect, nullptr, "skip agentboot download, forward to command", nullptr, Conv::Int},
            py::int_(0));
    add_arg(parser, kLineId, py::int_(0));

    py::object subs = parser.attr("add_subparsers")(py::arg("dest") = Args::operation.text,
                                                    py::arg("help") = "Run flash -h for additional help");
    for (const Sub& s : subcommands()) {
        py::object sub = subs.attr("add_parser")(s.name, py::arg("help") = s.help);
        for (const Arg& a : s.args) add_arg(sub, a);
        // A line subcommand also takes the line after its name ("burn
        // --lineid 2"); when it is not given there, the global one stays.
        if (find_line_command(s.name)) add_arg(sub, kLineId, py::module_::import("argparse").attr("SUPPRESS"));
    }
    return parser;
}

// A line subcommand runs through the host command entry on the line
// --lineid, with the subcommand's own fields; a port given on the command
// line replaces that line's configured port.
py::object line_subcommand(const LineCommand& c, bool port_given) {
    const std::string name = c.name;
    return py::cpp_function([&c, name, port_given](py::object args) {
        py::object cmd = new_record();
        cmd.attr(Args::lineid) = args.attr(Args::lineid);
        for (Name field : c.fields) {
            if (field) cmd.attr(field) = args.attr(field);
        }
        if (port_given) {
            cmd.attr(Args::cli_flag) = 1;
            cmd.attr(Args::cli_port) = args.attr(Args::port);
        }
        return attr(Velkor::do_main)(name, cmd);
    });
}

// With a combined key file configured (use_key_union 1), "genkey" writes it
// to the private key file named on the command line. The key generator
// reports a failure by its exception, which becomes the fatal error that
// _main turns into one line and exit status 2.
py::object genkey_subcommand(py::object genkey) {
    return py::cpp_function([genkey](py::object args) {
        if (flashbind::equals(args.attr(Args::use_key_union), 1))
            args.attr(Args::gkeyfile) = args.attr(Args::gprivkeyfile);
        try {
            return genkey(args);
        } catch (py::error_already_set& e) {
            py::object fatal = attr(Velkor::FatalError);
            if (!e.matches(PyExc_Exception) || e.matches(fatal)) throw;
            py::raise_from(e, fatal.ptr(), pyfmt("genkey: %s", e.value()).c_str());
            throw py::error_already_set();
        }
    });
}

// The function that runs the subcommand `op` with the loaded record: for
// one that is no line command, the module function of its name.
py::object command_function(const std::string& op, bool port_given) {
    if (const LineCommand* c = find_line_command(op)) return line_subcommand(*c, port_given);
    py::object f = module().attr(op.c_str());
    return op == Velkor::genkey.text ? genkey_subcommand(f) : f;
}

[[noreturn]] void exit_process(int status) {
    py::module_::import("sys").attr("exit")(status);
    throw std::logic_error("sys.exit returned");  // not reached: it raises SystemExit
}

py::object cli_main() {
    py::object parser = build_parser();
    py::object args = parser.attr(Python::parse_args)();
    if (args.attr(Args::operation).is_none()) {
        parser.attr("print_help")();
        exit_process(1);
    }
    const bool port_given = !args.attr(Args::port).is_none();
    if (!port_given) args.attr(Args::port) = attr(Velkor::DEFAULT_PORT);
    py::object run = command_function(args.attr(Args::operation).cast<std::string>(), port_given);

    if (!py::str("").equal(args.attr(Args::cfgfile))) {
        py::object ret = attr(Velkor::SetTopCfgFile)(args.attr(Args::cfgfile));
        if (truthy(ret)) return ret;
    }
    attr(Velkor::LogMgr).attr(LogMgr::SetEmbedExeFormat)(args);
    py::object ret = reload_and_build_table(args);
    if (truthy(ret)) return ret;
    if (!flashbind::equals(args.attr(Args::skipconnect), 0)) args.attr(Args::agskip) = args.attr(Args::skipconnect);
    return run(args);
}

// Runs the command line; a fatal error ends the process with status 2, a
// failed subcommand with a non-zero status (its code when it fits).
void cli_entry() {
    py::object ret;
    try {
        ret = attr(Velkor::main)();
    } catch (py::error_already_set& e) {
        if (!e.matches(attr(Velkor::FatalError))) throw;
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
    m.def(velkor::names::Velkor::main, &velkor::cli_main,
          "The command line: parses the process's arguments, loads the configuration "
          "and runs the subcommand; gives its result.");
    m.def(velkor::names::Velkor::main_and_exit, &velkor::cli_entry,
          "Runs the command line and ends the process with its status.");
}
