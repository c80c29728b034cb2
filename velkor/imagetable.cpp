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
using namespace velkor::names;

namespace {

py::object table(Name name) { return velkor::attr(name); }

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
        if (py::object(rec.attr(ImageInfo::imgtype)).equal(imgtype)) return i;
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
    args.attr(Args::headpath) = headpath;
    args.attr(Args::bodypath) = bodypath;
    py::object rec = velkor::attr(Velkor::Image).attr(Image::ImageInfo)();
    rec.attr(ImageInfo::InitInfo)(args, imgtype);
    return rec;
}

}  // namespace

void define_imagetable(py::module_& m) {
    m.attr(Velkor::imgidx_ag) = 0;
    m.attr(Velkor::imgidx_bl) = 1;
    m.attr(Velkor::imgidx_sys) = 2;
    m.attr(Velkor::imglist) = py::list();
    m.attr(Velkor::fleximglist) = py::list();

    m.def(Velkor::InitLoadImgInfo, [](py::object args) {
        const py::str none("");
        py::list fixed;
        fixed.append(new_record(args, none, args.attr(Args::ag_biname), py::str("agentboot")));
        fixed.append(
            new_record(args, args.attr(Args::blhead_biname), args.attr(Args::bl_biname), py::str("bootloader")));
        py::object system =
            new_record(args, args.attr(Args::syshead_biname), args.attr(Args::sys_biname), py::str("system"));
        system.attr(ImageInfo::SetBurnAddr)(args.attr(Args::sysburnaddr));
        fixed.append(system);
        py::list flex;
        for (py::handle entry : args.attr(Args::flexlist)) {
            // Checked again: an entry whose file has gone since the load is left out.
            if (!py::bool_(entry.attr(FlexEntry::valid)())) continue;
            py::object rec = new_record(args, none, entry.attr(FlexEntry::filepath), entry.attr(FlexEntry::flexname));
            rec.attr(ImageInfo::SetBurnAddr)(entry.attr(FlexEntry::burnaddr));
            flex.append(rec);
        }
        // The old lists live until both new ones are in place: nothing is
        // freed, and so no other code runs, between the two.
        py::object old_fixed = table(Velkor::imglist), old_flex = table(Velkor::fleximglist);
        velkor::module().attr(Velkor::imglist) = fixed;
        velkor::module().attr(Velkor::fleximglist) = flex;
    }, py::arg("args"));

    m.def(Velkor::InitDldImgInfo, [](py::object /*args*/) {
        for (Name name : {Velkor::imglist, Velkor::fleximglist})
            for (py::handle rec : table(name)) rec.attr(ImageInfo::ResetDLD)();
    }, py::arg("args"));

    m.def(Velkor::AddImgInfo, [](py::object info) { table(Velkor::imglist).attr(Python::append)(info); },
          py::arg("info"));

    m.def(Velkor::GetImgInfoByIdx, [](py::object idx) { return at(table(Velkor::imglist), idx); }, py::arg("idx"));
    m.def(Velkor::GetFlexImgInfoByIdx, [](py::object idx) { return at(table(Velkor::fleximglist), idx); },
          py::arg("idx"));
    m.def(Velkor::GetImgInfoByType, [](py::object imgtype) { return record_of_type(table(Velkor::imglist), imgtype); },
          py::arg("imgtype"));
    m.def(Velkor::GetFlexImgInfoByType, [](py::object imgtype) {
        return record_of_type(table(Velkor::fleximglist), imgtype);
    }, py::arg("imgtype"));
    m.def(Velkor::GetGLImgInfoByType, [](py::object imgtype) {
        py::object rec = record_of_type(table(Velkor::imglist), imgtype);
        return rec.is_none() ? record_of_type(table(Velkor::fleximglist), imgtype) : rec;
    }, py::arg("imgtype"));
    m.def(Velkor::GetIdxByImgInfo, [](py::object imginfo) {
        return index_of_type(table(Velkor::imglist), imginfo.attr(ImageInfo::imgtype));
    }, py::arg("imginfo"));
    m.def(Velkor::GetFlexIdxByImgInfo, [](py::object imginfo) {
        return index_of_type(table(Velkor::fleximglist), imginfo.attr(ImageInfo::imgtype));
    }, py::arg("imginfo"));
}
