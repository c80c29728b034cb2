// Tessil's agent manager of a line: the agent operations over the line's
// port, with the host's argument records read into requests and the efuse
// cells made by the efuse payload module.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "tessil/agent.hpp"
#include "tessil/bind_tessil.hpp"

namespace py = pybind11;

namespace tessil::bind {
namespace {

using flashbind::has;
using flashbind::to_int64;
using flashbind::to_vec;

// Any text, a file name that is not UTF-8 included (flashbind::text_of).
std::string text_of(const py::handle& o) { return flashbind::text_of(o); }
// A file name as the system takes it (flashbind::to_path); any other value
// as its text.
std::string file_name_of(const py::handle& o) { return flashbind::to_path(o).value_or(text_of(o)); }

// The port wraps the record's `ser` field, so every operation below that takes an argument record
// reaches the line's serial object through it.
flashbind::PyPort port_of(const py::handle& args) { return flashbind::PyPort(args.attr("ser")); }

// The line's first sequence number when the caller fixes it (tests do);
// otherwise none, and the manager draws it.
std::optional<uint8_t> first_sequence_of(const py::object& v) {
    // None leaves the choice to the manager, which then draws the line's first sequence number
    // itself.
    if (v.is_none()) return std::nullopt;
    const int64_t n = to_int64(v);
    // The range is checked before the cast: 256 would otherwise wrap to 0 and -1 to 255, silently
    // fixing a different first number than the caller asked for.
    if (n < 0 || n > 0xFF) throw py::value_error("first_sequence is a number from 0 to 255");
    return static_cast<uint8_t>(n);
}

// The agent manager of one line, as the host sees it.
struct PyManage {
    PyManage(py::object parent, const py::object& first_sequence)
        : tLineParent(std::move(parent)), core(host(), efuse_reply(), first_sequence_of(first_sequence)) {
        // The name is copied once, at construction; only the `ModName` property changes it
        // afterwards, not a later change on the parent.
        core.ModName = mod_name_of(tLineParent);
    }
    py::object tLineParent;
    Manager core;
};

// Efuse cells of the outside efuse module; value cells are made with the
// line's manager object.
class CalvexValueCell final : public EfuseValueCell {
public:
    explicit CalvexValueCell(py::object cell) : cell_(std::move(cell)) {}
    void from_bytes(const Bytes& data) override { cell_.attr("from_bytes")(flashbind::to_bytes(data)); }
    // Gives the header's contract for the host: any error derived from Python's `Exception` means
    // the bytes were refused and yields false, while `KeyboardInterrupt` and `SystemExit`, which
    // derive only from `BaseException`, are rethrown so Ctrl-C still ends the operation.
    bool try_from_bytes(const Bytes& data) override {
        try {
            from_bytes(data);
            return true;
        } catch (py::error_already_set& e) {
            if (e.matches(PyExc_Exception)) return false;
            throw;
        }
    }
    void dump_value() override { cell_.attr("DumpValue")(); }
    Bytes to_bytes() override { return to_vec(cell_.attr("to_bytes")()); }

private:
    py::object cell_;
};

class CalvexCells final : public EfuseCells {
public:
    // Holds the host-side manager object (the `QRVManage` itself) so that each value cell is made
    // with it.
    explicit CalvexCells(py::object manager) : manager_(std::move(manager)) {}
    // A fresh read cell is made and serialised on each call; nothing is kept between requests.
    Bytes read_request() override { return to_vec(calvex().attr("QRVEFuseReadCell")().attr("to_bytes")()); }
    std::unique_ptr<EfuseValueCell> value_cell() override {
        return std::make_unique<CalvexValueCell>(calvex().attr("QRVEFuseRWCell")(manager_));
    }

private:
    py::object manager_;
};

// Field reads throw on a missing attribute, so `memaddr`, `memlen` and `LineId` must be present,
// while `memrbf` may be absent or None and then gives an empty name.
ReadReq read_req(const py::handle& args) {
    ReadReq r;
    r.addr = to_int64(args.attr("memaddr"));
    r.len = to_int64(args.attr("memlen"));
    py::object rbf = flashbind::field_or_none(args, "memrbf");
    r.memrbf = rbf.is_none() ? std::string() : file_name_of(rbf);
    r.line_id = text_of(args.attr("LineId"));
    // Block mode needs the field present and equal to 1; absent, 0 or any other value keeps the
    // plain read.
    r.block = has(args, "flhstep64k") && flashbind::equals(args.attr("flhstep64k"), 1);
    // `agbaud` is read only in block mode, so a record without it is accepted for plain reads.
    if (r.block) r.agbaud = to_int64(args.attr("agbaud"));
    return r;
}

// A read (`with_line`) takes the line id and a result file name; a burn or dump takes the efuse
// binary. The fields of the other kind stay at their defaults.
EfuseReq efuse_req(const py::handle& args, bool with_line) {
    EfuseReq r;
    if (with_line) {
        r.line_id = text_of(args.attr("LineId"));
        py::object rbf = flashbind::field_or_none(args, "efuserbf");
        // Only a text value gives a file name; None or any other type leaves `efuserbf` empty.
        if (py::isinstance<py::str>(rbf)) r.efuserbf = file_name_of(rbf);
    } else {
        py::object bin = flashbind::field_or_none(args, "efusebin");
        // `efusebin` stays empty when the field is not a path, while its text is still kept for
        // the log.
        r.efusebin = flashbind::to_path(bin);
        r.efusebin_text = text_of(bin);
    }
    return r;
}

// An efuse operation of the manager over the line's port: the efuse cells
// are made with the manager object itself, the request read from the
// argument record (with the line's fields for a read).
auto efuse_on_port(int (Manager::*op)(Port&, EfuseCells&, const EfuseReq&), bool with_line) {
    // `self` comes in as the host object rather than as `PyManage&`, so the same object can be
    // cast for the manager and also handed to the cells as the manager that value cells are made
    // with.
    return [op, with_line](py::object self, const py::object& args) {
        PyManage& q = self.cast<PyManage&>();
        CalvexCells cells(self);
        // The request is read before the port is built, so a bad field throws before the record's
        // `ser` field is touched.
        EfuseReq r = efuse_req(args, with_line);
        flashbind::PyPort port = port_of(args);
        return (q.core.*op)(port, cells, r);
    };
}

}  // namespace

void define_manager(py::module_& m) {
    py::class_<PyManage>(m, "QRVManage", flashbind::holds_python_object<PyManage, &PyManage::tLineParent>())
        .def(py::init<py::object, const py::object&>(), py::arg("parent"), py::kw_only(),
             py::arg("first_sequence") = py::none())
        .def_readwrite("tLineParent", &PyManage::tLineParent)
        .def_property(
            "ModName", [](const PyManage& q) { return q.core.ModName; },
            [](PyManage& q, const std::string& v) { q.core.ModName = v; })
        .def_property(
            "SyncStat", [](const PyManage& q) { return q.core.SyncStat; },
            [](PyManage& q, int v) { q.core.SyncStat = v; })
        .def_property(
            "max_preamble_cnt", [](const PyManage& q) { return q.core.max_preamble_cnt; },
            [](PyManage& q, const py::object& v) { q.core.max_preamble_cnt = to_int64(v); })
        .def("SetQRVPara", [](PyManage& q, const py::object& args) {
            // An absent field gives no value, so `set_para` is told nothing was asked rather than
            // given a number.
            q.core.set_para(flashbind::opt_int64(args, "max_preamble_cnt"));
        })
        .def("ResetSyncStat", [](PyManage& q) { q.core.reset_sync_stat(); })
        .def("SetSyncStat", [](PyManage& q, int stat) { q.core.set_sync_stat(stat); })
        .def("GetSyncStat", [](const PyManage& q) { return q.core.get_sync_stat(); })
        .def("GetDetectMode", [](const PyManage& q) { return flashbind::detect_mode_vague(q.tLineParent) ? 1 : 0; })
        .def("MsgProcess", [](PyManage& q, const py::object& ser, Cmd& cmd, Rsp& rsp, Info& info) {
            // Unlike the other operations, this one takes the serial object itself and not an
            // argument record.
            flashbind::PyPort port(ser);
            return q.core.msg_process(port, cmd, rsp, info);
        })
        .def("QRVSyncProcess", [](PyManage& q, const py::object& args) {
            // Ctrl-C while synchronising breaks the synchronisation off; the
            // handler has put the read time-out back by then.
            return flashbind::on_interrupt(
                [&] {
                    // Both reads sit inside the guarded callback, so an interrupt during them is
                    // handled like one during the synchronisation.
                    auto max_cnt = flashbind::opt_int64(args, "max_preamble_cnt");
                    flashbind::PyPort port = port_of(args);
                    return q.core.sync_process(port, max_cnt);
                },
                [&] { return q.core.sync_interrupted(); });
        })
        .def("QRVSyncProcessHandler", [](PyManage& q, const py::object& ser) {
            flashbind::PyPort port(ser);
            return q.core.sync_handler(port);
        })
        .def("QRVFlashErase", [](PyManage& q, const py::object& args) {
            EraseReq r;
            r.addr = to_int64(args.attr("memaddr"));
            r.len = to_int64(args.attr("memlen"));
            // No `erasetype` field leaves the type `Absent`. A value equal to 1 means a chip
            // erase; by Python equality this includes True and 1.0. Every other value, 0 and text
            // included, means a stepped erase.
            if (has(args, "erasetype"))
                r.type = py::object(args.attr("erasetype")).equal(py::int_(1)) ? EraseType::Chip
                                                                   : EraseType::Stepped;
            flashbind::PyPort port = port_of(args);
            return q.core.flash_erase(port, r);
        })
        .def("QRVFlashEraseStep", [](PyManage& q, const py::object& args, const MemEraseCell& step) {
            flashbind::PyPort port = port_of(args);
            // The step's range comes from the erase cell and not from the record; the record gives
            // only the port.
            return q.core.flash_erase_step(port, step.EraseAddr, step.EraseLen);
        })
        .def("QRVMemRd", [](PyManage& q, const py::object& args) {
            ReadReq r = read_req(args);
            flashbind::PyPort port = port_of(args);
            return q.core.mem_rd(port, r);
        })
        .def("QRVFlhBlk64KRd", [](PyManage& q, const py::object& args) {
            ReadReq r = read_req(args);
            flashbind::PyPort port = port_of(args);
            return q.core.flh_blk_64k_rd(port, r);
        })
        .def("QRVMemRdFlashTest", [](PyManage& q, const py::object& args) {
            ReadReq r = read_req(args);
            flashbind::PyPort port = port_of(args);
            return q.core.mem_rd_flash_test(port, r);
        })
        .def("QRVMemWr", [](PyManage& q, const py::object& args) {
            // `memlen` is not read: the write's length comes from its data.
            WriteReq r;
            r.addr = to_int64(args.attr("memaddr"));
            py::object wrf = flashbind::field_or_none(args, "memwrf");
            r.file_text = text_of(wrf);
            // None or an empty string means no data file. Any other value becomes a file name: the
            // system path when it is one, else its text, as `file_name_of` does.
            if (!wrf.is_none() && !(py::isinstance<py::str>(wrf) && py::len(wrf) == 0)) {
                r.file = flashbind::to_path(wrf);
                if (!r.file) r.file = r.file_text;
            }
            // The record is captured, and `wrdata` is read only when the manager calls this. A
            // record used with a file therefore need not hold the data field until then.
            r.wrdata = [args]() { return to_vec(args.attr("wrdata")); };
            flashbind::PyPort port = port_of(args);
            return q.core.mem_wr(port, r);
        })
        .def("QRVEFuseRead", efuse_on_port(&Manager::efuse_read, true))
        .def("QRVEFuseBurn", efuse_on_port(&Manager::efuse_burn, false))
        .def("QRVEFuseDumpFile", [](py::object self, const py::object& args) {
            PyManage& q = self.cast<PyManage&>();
            CalvexCells cells(self);
            EfuseReq r = efuse_req(args, false);
            return q.core.efuse_dump_file(cells, r);
        })
        .def("QRVBurnOneTrig", [](PyManage& q, const py::object& args) {
            flashbind::PyPort port = port_of(args);
            // `imgid` is taken as a 64-bit number and passed through unchanged.
            const int64_t imgid = to_int64(args.attr("imgid"));
            return q.core.burn_one_trig(port, imgid);
        })
        .def("QRVGetBurnStat", [](PyManage& q, const py::object& args) {
            flashbind::PyPort port = port_of(args);
            // The result is 64 bits wide, so a full 32-bit status reaches the host with its value
            // intact next to the failure codes.
            return q.core.get_burn_stat(port);
        })
        .def("QRVSysReset", [](PyManage& q, const py::object& args) {
            flashbind::PyPort port = port_of(args);
            return q.core.sys_reset(port);
        });
}

}  // namespace tessil::bind
