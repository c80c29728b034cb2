// Host command entry (do_main): the configuration load, the ten commands
// that run one flash operation on a claimed line, and the offline commands.
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "velkor/flashop.hpp"
#include "velkor/frontend.hpp"

namespace py = pybind11;
using namespace velkor::names;

namespace velkor {

flashcore::Mutex& reload_gate() {
    // Never destroyed: a thread parked at interpreter shutdown may hold it
    // while others wait for it.
    static flashcore::Mutex& gate = *new flashcore::Mutex;
    return gate;
}

py::object reload_and_build_table(const py::object& args) {
    flashbind::MutexGuard gate(reload_gate());
    py::object ret = attr(Velkor::LoadParaToArgs)(args);
    if (!truthy(ret)) attr(Velkor::InitLoadImgInfo)(args);
    return ret;
}

namespace {

// The line number of a command record without one.
constexpr int64_t kNoLine = 4294967295;

py::object copy_of_master() { return attr(Velkor::GetCopyFromPLArgs)(); }

// `args.field = cmdargs.field`; a field the command record lacks raises.
void take(const py::object& args, const py::object& cmdargs, Name field) {
    args.attr(field) = cmdargs.attr(field);
}

void take_overrides(const py::object& args, const py::object& cmdargs) {
    attr(Velkor::GetCopyFromCmdArgs)(args, cmdargs);
}

void log_start(const char* cmd) { top_log(LogLevel::Info, std::string("do_main: cmd ") + cmd); }

// Logs "<what> failed, ret=0x%08x" on the top log module when `ret` is a
// failure; gives `ret`.
py::object report(const py::object& ret, const char* what) {
    if (truthy(ret)) top_log(LogLevel::Error, ret_text(what, "failed", flashbind::to_int64(ret)));
    return ret;
}

// ---- configuration load ----

py::object load_para(const py::object& cmdargs) {
    log_start("loadpara");
    py::object args = new_record();
    py::object ret = reload_and_build_table(args);
    if (truthy(ret)) return ret;
    cmdargs.attr(Args::lineconfig) = deep_copy(args.attr(Args::lineconfig));
    cmdargs.attr(Args::detect) = args.attr(Args::detect);
    return py::int_(0);
}

// ---- line commands ----

class LineRun {
public:
    LineRun(const LineCommand& c, py::object msg, py::object cmdargs)
        : c_(c), msg_(std::move(msg)), cmdargs_(std::move(cmdargs)) {}

    py::object run() {
        msg_.attr(TopThreadMsg::log)(std::string("do_main: cmd ") + c_.name);
        {
            // From the copy of the master record to the claim: no reload in
            // between, and none after the claim (refused while a line runs).
            flashbind::MutexGuard gate(reload_gate());
            prepare();
            if (!flashbind::has(args_, Args::lineconfig)) {
                // The master record of a failed load: it holds no configuration.
                PyErr_SetString(attr(Velkor::FatalError).ptr(),
                                "no line configuration: the last configuration load failed");
                throw py::error_already_set();
            }
            if (!line_number_ok(flashbind::to_int64(cmdargs_.attr(Args::lineid)),
                                flashbind::to_int64(args_.attr(Args::lineconfig).attr(LineConfig::linenum)))) {
                return refuse(Sendral::LineNoNumError);
            }
            if (const char* field = negative_memory_number()) {
                // No memory lies below address 0: refused before the line
                // is claimed, so that nothing reaches the board.
                msg_.attr(TopThreadMsg::logError)(
                    pyfmt("%s: %s %s is negative", c_.report, field, args_.attr(field)));
                return refuse(Sendral::CmdParaError);
            }
            pl_ = product_line();
            line_ = pl_.attr(ProductLine::GetLineById)(args_.attr(Args::LineId));
            if (line_.is_none()) return refuse(Sendral::LineNotExistError);
            if (truthy(pl_.attr(ProductLine::TryLockLine)(line_))) return refuse(Sendral::LineBusyError);
        }
        py::object ret;
        try {
            ret = operate();
        } FLASHBIND_PASS_THREAD_EXIT catch (...) {
            end();
            throw;
        }
        end();
        return ret;
    }

private:
    void prepare() {
        args_ = copy_of_master();
        for (Name field : c_.fields) {
            if (field) take(args_, cmdargs_, field);
        }
        args_.attr(Args::LineId) = cmdargs_.attr(Args::lineid);
        if (std::string(c_.name) == "memread" && flashbind::has(cmdargs_, Args::flhstep64k))
            take(args_, cmdargs_, Args::flhstep64k);
        take_overrides(args_, cmdargs_);
    }

    // The memory address or length of the command (memaddr, memlen) that is
    // a negative number, or nullptr. A value of another type is left to the
    // operation.
    const char* negative_memory_number() const {
        for (Name field : c_.fields) {
            const std::string_view name = field ? field.text : "";
            if (name != Args::memaddr.text && name != Args::memlen.text) continue;
            py::object value = args_.attr(field);
            if (py::isinstance<py::int_>(value) && value < py::int_(0)) return field;
        }
        return nullptr;
    }

    py::object fail(const char* how, int64_t code_value) {
        msg_.attr(TopThreadMsg::logError)(ret_text(c_.report, how, code_value));
        return py::int_(code_value);
    }

    py::object refuse(Code name) { return fail("failed", code(name)); }

    // The line's operation; whatever it raises ends as LineExceptError. The
    // line then assumes nothing of its board (the port may have vanished
    // mid-transfer, the board died): the next command resets it and
    // downloads the agent again.
    py::object operate() {
        try {
            py::object ret = line_.attr(c_.method)(args_);
            if (truthy(ret)) {
                fail("failed", flashbind::to_int64(ret));
            } else if (c_.success) {
                msg_.attr(TopThreadMsg::log)(c_.success);
            }
            return ret;
        } catch (py::error_already_set& e) {
            flashop::mark_agent_lost(line_);
            if (c_.own_handlers && e.matches(PyExc_ValueError)) {
                py::print(e.value());
            } else if (c_.own_handlers && e.matches(attr(Velkor::FatalError))) {
                top_log(LogLevel::Critical, pyfmt("\n A fatal error occurred: %s", e.value()));
            } else {
                return fail("except", code(Sendral::LineExceptError));
            }
        } catch (const std::exception&) {
            flashop::mark_agent_lost(line_);
            return fail("except", code(Sendral::LineExceptError));
        }
        return py::int_(code(Sendral::LineExceptError));
    }

    // The command's port ends with its record: a port that fails to close is
    // logged and dropped, and the command's result stands.
    void close_port() {
        py::object ser = flashbind::field_or_none(args_, Args::ser);
        if (ser.is_none()) return;
        try {
            ser.attr(Serial::close)();
        } catch (py::error_already_set& e) {
            report_unclosed(ser, e);
        }
    }

    // "<cmd>: port <name> not closed: <error>". The report never costs the
    // command its result: a name or error whose text cannot be made is named
    // by its type, and a line that cannot be written at all goes to the
    // interpreter's report of unraisable errors. A host interrupt passes.
    void report_unclosed(const py::object& ser, py::error_already_set& failure) {
        try {
            py::object port = py::none();
            try {
                port = flashbind::field_or_none(ser, Serial::port);
            } catch (py::error_already_set& e) {
                if (!e.matches(PyExc_Exception)) throw;
                port = py::str("<unknown>");
            }
            msg_.attr(TopThreadMsg::logError)(flashbind::text_to_py(
                pyfmt("%s: port %s not closed: %s", c_.report, log_text(port), log_text(failure.value()))));
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            e.discard_as_unraisable(ser);
        }
    }

    // str(value); for a value whose str() fails, its type's name.
    static py::object log_text(const py::handle& value) {
        try {
            return py::str(value);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            return py::str(std::string("<") + Py_TYPE(value.ptr())->tp_name + ": str() failed>");
        }
    }

    // The command's port ends with the command, before the line is given
    // back; the release runs on every way out.
    void end() {
        try {
            close_port();
        } FLASHBIND_PASS_THREAD_EXIT catch (...) {
            pl_.attr(ProductLine::UnLockLine)(line_);
            throw;
        }
        pl_.attr(ProductLine::UnLockLine)(line_);
    }

    const LineCommand& c_;
    py::object msg_;
    py::object cmdargs_;
    py::object args_;
    py::object pl_;
    py::object line_;
};

// ---- offline commands ----

py::object efuse_dump(const py::object& msg, const py::object& cmdargs) {
    log_start("efusedump");
    py::object args = copy_of_master();
    take(args, cmdargs, Args::efusebin);
    args.attr(Args::LineId) = cmdargs.attr(Args::lineid);
    py::object line = product_line().attr(ProductLine::GetLineById)(args.attr(Args::LineId));
    if (line.is_none()) {
        const int64_t missing = code(Sendral::LineNotExistError);
        msg.attr(TopThreadMsg::logError)(ret_text("efusedump", "failed", missing));
        return py::int_(missing);
    }
    return report(line.attr(FlashOperation::EfuseDump)(args), "efusedump");
}

// The key files are named after the loaded key mode: one combined key file,
// or the pair.
py::object gen_key(const py::object& cmdargs) {
    log_start("genkey");
    py::object args = copy_of_master();
    if (flashbind::equals(args.attr(Args::use_key_union), 1)) {
        args.attr(Args::gkeyfile) = cmdargs.attr(Args::privkeyfile);
    } else {
        args.attr(Args::gpubkeyfile) = cmdargs.attr(Args::pubkeyfile);
        args.attr(Args::gprivkeyfile) = cmdargs.attr(Args::privkeyfile);
    }
    return report(attr(Velkor::genkey)(args), "genkey");
}

// The record of an offline command that names the host's line: the copied
// master record with the line number, the host's overrides and `fields`.
py::object line_record(const py::object& cmdargs, std::initializer_list<Name> fields) {
    py::object args = copy_of_master();
    args.attr(Args::LineId) = cmdargs.attr(Args::lineid);
    take_overrides(args, cmdargs);
    for (Name field : fields) take(args, cmdargs, field);
    return args;
}

py::object gen_key_csrc(const py::object& cmdargs) {
    log_start("genkeycsrc");
    py::object ret = attr(Velkor::genkeycsrc)(line_record(cmdargs, {Args::input, Args::output}));
    if (truthy(ret)) py::print(ret_text("genkeycsrc", "failed", flashbind::to_int64(ret)));
    return ret;
}

// "genimghd" and "getimginfo" work on an image record that the lines share:
// the record of the table that goes with the copied master record (both
// taken while no reload runs), under the image lock (genimghd takes it
// itself).
py::object image_command_args(const py::object& cmdargs) {
    py::object args = copy_of_master();
    take(args, cmdargs, Args::imgtype);
    take_overrides(args, cmdargs);
    return args;
}

py::object gen_imghd(const py::object& cmdargs) {
    log_start("genimghd");
    flashbind::MutexGuard gate(reload_gate());
    return report(attr(Velkor::genimghd)(image_command_args(cmdargs)), "genimghd");
}

py::object get_imginfo(const py::object& cmdargs) {
    log_start("getimginfo");
    flashbind::MutexGuard gate(reload_gate());
    py::object args = image_command_args(cmdargs);
    py::object img = attr(Velkor::GetGLImgInfoByType)(args.attr(Args::imgtype));
    if (img.is_none()) {
        top_log(LogLevel::Error, pyfmt("genimghd: GetGLImgInfoByType fail, args.imgtype=%s", args.attr(Args::imgtype)));
        return py::int_(code(Sendral::UnknownImageError));
    }
    {
        LockCalls image_lock(product_line(), ProductLine::ImageLock, ProductLine::ImageUnLock);
        top_log(LogLevel::Info, pyfmt("imginfo.imghd.burnaddr %x",
                                      img.attr(ImageInfo::imghd).attr(ImageInfo::imgbody).attr(ImageInfo::burnaddr)));
        top_log(LogLevel::Info, pyfmt("imginfo.burnaddr %x", img.attr(ImageInfo::burnaddr)));
        image_lock.release();
    }
    cmdargs.attr(Args::imginfo) = img;
    return py::int_(0);
}

py::object efuse_gen(const py::object& cmdargs) {
    log_start("efusegen");
    py::object args = new_record();
    for (Name field : {Args::xsdfile, Args::xmlfile, Args::outfile}) take(args, cmdargs, field);
    return report(attr(Velkor::efusegen)(args), "efusegen");
}

py::object set_cfg_file(const py::object& cmdargs) {
    log_start("setcfgfile");
    py::object ret = attr(Velkor::SetTopCfgFile)(cmdargs.attr(Args::cfgfile));
    return truthy(ret) ? ret : py::int_(0);
}

// Gives the efuse tool's failure code, so that a failed conversion is no
// success: a non-zero whole number (not a truth value). Anything else the
// tool gives is no code and reads as 0.
py::object cfg_to_xml(const py::object& msg, const py::object& cmdargs) {
    msg.attr(TopThreadMsg::log)("do_main: cmd cfgtoxml");
    py::object ret = attr(Velkor::cfgtoxml)(line_record(cmdargs, {Args::xsdfile, Args::xmlfile}));
    const bool failure_code = py::isinstance<py::int_>(ret) && !py::isinstance<py::bool_>(ret) && truthy(ret);
    return failure_code ? py::int_(ret) : py::int_(0);
}

py::object do_main(const py::object& cmd, const py::object& cmdargs) {
    if (!flashbind::has(cmdargs, Args::lineid)) cmdargs.attr(Args::lineid) = py::int_(kNoLine);
    py::object msg = attr(Velkor::TopThreadMsg)(attr(Velkor::ModName), cmdargs.attr(Args::lineid));
    if (!py::isinstance<py::str>(cmd)) return py::int_(0);
    const std::string name = cmd.cast<std::string>();
    switch (command_kind(name)) {
        case Command::LoadPara: return load_para(cmdargs);
        case Command::Line: return LineRun(*find_line_command(name), msg, cmdargs).run();
        case Command::EfuseDump: return efuse_dump(msg, cmdargs);
        case Command::GenKey: return gen_key(cmdargs);
        case Command::GenKeyCSrc: return gen_key_csrc(cmdargs);
        case Command::GenImgHd: return gen_imghd(cmdargs);
        case Command::EfuseGen: return efuse_gen(cmdargs);
        case Command::GetImgInfo: return get_imginfo(cmdargs);
        case Command::SetCfgFile: return set_cfg_file(cmdargs);
        case Command::CfgToXml: return cfg_to_xml(msg, cmdargs);
        case Command::Unknown: break;
    }
    return py::int_(0);
}

}  // namespace
}  // namespace velkor

void define_command(py::module_& m) {
    m.def(Velkor::do_main, &velkor::do_main, py::arg("cmd"), py::arg("cmdargs"),
          "Runs one host command (loadpara, a line command or an offline command); gives its result code.");
}
