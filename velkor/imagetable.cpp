// The module-wide image table: the fixed images in their slots of imglist
// (agent boot image, bootloader, system), the valid flex images in
// fleximglist, and the look-ups, which hand out the shared records
// themselves. A rebuild makes both lists anew and puts them in place
// together, so that a reader sees the old table or the new one, never a
// table under construction.
#include <cstdint>
#include <optional>

#include "velkor/velkor.hpp"

namespace py = pybind11;

namespace {

py::object table(const char* name) { return velkor::attr(name); }

// The record at `idx`, or None outside the list.
py::object at(const py::object& list, const py::object& idx) {
    const int64_t i = flashbind::to_int64(idx);
    if (i < 0 || i >= static_cast<int64_t>(py::len(list))) return py::none();
    return list[py::int_(i)];
}

// Position of the first record of the type, from the front.
std::optional<size_t> find_type(const py::object& list, const py::object& imgtype) {
    size_t i = 0;
    for (py::handle rec : list) {
        if (py::object(rec.attr("imgtype")).equal(imgtype)) return i;
        ++i;
    }
    return std::nullopt;
}

py::object record_of_type(const py::object& list, const py::object& imgtype) {
    auto i = find_type(list, imgtype);
    return i ? py::object(list[py::int_(*i)]) : py::object(py::none());
}

py::object index_of_type(const py::object& list, const py::object& imgtype) {
    auto i = find_type(list, imgtype);
    return i ? py::object(py::int_(*i)) : py::object(py::none());
}

// A new image record, initialised through the record's working fields.
py::object new_record(const py::object& args, const py::object& headpath, const py::object& bodypath,
                      const py::object& imgtype) {
    args.attr("headpath") = headpath;
    args.attr("bodypath") = bodypath;
    py::object rec = velkor::attr("Image").attr("ImageInfo")();
    rec.attr("InitInfo")(args, imgtype);
    return rec;
}

}  // namespace

void define_imagetable(py::module_& m) {
    m.attr("imgidx_ag") = 0;
    m.attr("imgidx_bl") = 1;
    m.attr("imgidx_sys") = 2;
    m.attr("imglist") = py::list();
    m.attr("fleximglist") = py::list();

    m.def("InitLoadImgInfo", [](py::object args) {
        const py::str none("");
        py::list fixed;
        fixed.append(new_record(args, none, args.attr("ag_biname"), py::str("agentboot")));
        fixed.append(new_record(args, args.attr("blhead_biname"), args.attr("bl_biname"), py::str("bootloader")));
        py::object system = new_record(args, args.attr("syshead_biname"), args.attr("sys_biname"), py::str("system"));
        system.attr("SetBurnAddr")(args.attr("sysburnaddr"));
        fixed.append(system);
        py::list flex;
        for (py::handle entry : args.attr("flexlist")) {
            // Checked again: an entry whose file has gone since the load is left out.
            if (!py::bool_(entry.attr("valid")())) continue;
            py::object rec = new_record(args, none, entry.attr("filepath"), entry.attr("flexname"));
            rec.attr("SetBurnAddr")(entry.attr("burnaddr"));
            flex.append(rec);
        }
        // The old lists live until both new ones are in place: nothing is
        // freed, and so no other code runs, between the two.
        py::object old_fixed = table("imglist"), old_flex = table("fleximglist");
        velkor::module().attr("imglist") = fixed;
        velkor::module().attr("fleximglist") = flex;
    }, py::arg("args"));

    m.def("InitDldImgInfo", [](py::object /*args*/) {
        for (const char* name : {"imglist", "fleximglist"})
            for (py::handle rec : table(name)) rec.attr("ResetDLD")();
    }, py::arg("args"));

    m.def("AddImgInfo", [](py::object info) { table("imglist").attr("append")(info); }, py::arg("info"));

    m.def("GetImgInfoByIdx", [](py::object idx) { return at(table("imglist"), idx); }, py::arg("idx"));
    m.def("GetFlexImgInfoByIdx", [](py::object idx) { return at(table("fleximglist"), idx); }, py::arg("idx"));
    m.def("GetImgInfoByType", [](py::object imgtype) { return record_of_type(table("imglist"), imgtype); },
          py::arg("imgtype"));
    m.def("GetFlexImgInfoByType", [](py::object imgtype) { return record_of_type(table("fleximglist"), imgtype); },
          py::arg("imgtype"));
    m.def("GetGLImgInfoByType", [](py::object imgtype) {
        py::object rec = record_of_type(table("imglist"), imgtype);
        return rec.is_none() ? record_of_type(table("fleximglist"), imgtype) : rec;
    }, py::arg("imgtype"));
    m.def("GetIdxByImgInfo", [](py::object imginfo) {
        return index_of_type(table("imglist"), imginfo.attr("imgtype"));
    }, py::arg("imginfo"));
    m.def("GetFlexIdxByImgInfo", [](py::object imginfo) {
        return index_of_type(table("fleximglist"), imginfo.attr("imgtype"));
    }, py::arg("imginfo"));
}
