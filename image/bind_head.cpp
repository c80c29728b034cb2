// Image's head records: CtlInfo, ReservedArea, VersionInfo,
// ImageHeadReserve0, ImagebodyInfo and ImageHead, each with its wire form.
#include <memory>

#include "image/bind_image.hpp"

namespace py = pybind11;

namespace image::bind {
namespace {

// Exposes a Bytes member as a Python property. Reading goes through pybytes; assigning converts
// any object with vec and replaces the whole member.
template <typename Cls, typename R>
void bytes_field(Cls& cls, const char* name, Bytes R::*member) {
    cls.def_property(
        name, [member](const R& c) { return pybytes(c.*member); },
        [member](R& c, const py::object& v) { c.*member = vec(v); });
}

// A head record class: made empty, and its wire form (to_bytes,
// from_bytes); the caller adds the fields.
template <typename T, typename... Options>
py::class_<T, Options...> record_class(py::module_& m, const char* name) {
    // Every record class gets a default constructor and to_bytes/from_bytes. Options lets
    // ImageHead add its shared_ptr holder. The class is returned so the caller can add its fields.
    py::class_<T, Options...> cls(m, name);
    cls.def(py::init<>())
        .def("to_bytes", [](T& rec) { return pybytes(rec.to_bytes()); })
        .def(
            "from_bytes",
            [](T& rec, const py::object& data) {
                // The converted bytes are held in a local, so the view handed to from_bytes stays
                // valid for the whole call.
                const Bytes b = vec(data);
                rec.from_bytes(view(b));
            },
            py::arg("data"));
    return cls;
}

}  // namespace

void define_heads(py::module_& m) {
    using flashbind::readwrite;
    auto ctl = record_class<CtlInfo>(m, "CtlInfo");
    // readwrite takes any number of name and member pairs and returns the class, so a def can be
    // chained after it.
    readwrite(ctl, "hashtype", &CtlInfo::hashtype, "loadtype", &CtlInfo::loadtype,
              "baudratectrl", &CtlInfo::baudratectrl);

    auto area = record_class<ReservedArea>(m, "ReservedArea");
    readwrite(area, "ReservedAreaId", &ReservedArea::ReservedAreaId,
              "ReservedAreaSize", &ReservedArea::ReservedAreaSize, "Reserved0_1", &ReservedArea::Reserved0_1)
        .def("lenth", &ReservedArea::lenth);

    auto ver = record_class<VersionInfo>(m, "VersionInfo");
    readwrite(ver, "version", &VersionInfo::version, "identifier", &VersionInfo::identifier,
              "date", &VersionInfo::date, "oemreserve", &VersionInfo::oemreserve)
        .def("lenth", &VersionInfo::lenth);

    auto res = record_class<ImageHeadReserve0>(m, "ImageHeadReserve0");
    readwrite(res, "byte0_bit0_pullup_qspi", &ImageHeadReserve0::byte0_bit0_pullup_qspi,
              "byte0_bit7_2", &ImageHeadReserve0::byte0_bit7_2, "byte0", &ImageHeadReserve0::byte0,
              "byte1", &ImageHeadReserve0::byte1, "byte2", &ImageHeadReserve0::byte2,
              "byte3", &ImageHeadReserve0::byte3, "reserved0", &ImageHeadReserve0::reserved0)
        .def("set_pullup_qspi", &ImageHeadReserve0::set_pullup_qspi, py::arg("val"));

    auto body = record_class<ImagebodyInfo>(m, "ImagebodyInfo");
    readwrite(body, "imageid", &ImagebodyInfo::imageid, "burnaddr", &ImagebodyInfo::burnaddr,
              "loadaddr", &ImagebodyInfo::loadaddr, "imagesize", &ImagebodyInfo::imagesize);
    bytes_field(body, "reserve0_3", &ImagebodyInfo::reserve0_3);
    bytes_field(body, "hashv", &ImagebodyInfo::hashv);
    bytes_field(body, "ecdsasign", &ImagebodyInfo::ecdsasign);
    bytes_field(body, "pubkey", &ImagebodyInfo::pubkey);
    // These setters write the same members as the hashv, ecdsasign, pubkey, imageid and burnaddr
    // attributes. The byte setters accept any object vec accepts.
    body.def("lenth", &ImagebodyInfo::lenth)
        .def("SetHashValue", [](ImagebodyInfo& b, const py::object& v) { b.hashv = vec(v); }, py::arg("hashv"))
        .def("SetSign", [](ImagebodyInfo& b, const py::object& v) { b.ecdsasign = vec(v); }, py::arg("sign"))
        .def("SetPubkey", [](ImagebodyInfo& b, const py::object& v) { b.pubkey = vec(v); }, py::arg("pubkey"))
        .def("SetIdentifier", [](ImagebodyInfo& b, int64_t id) { b.imageid = id; }, py::arg("id"))
        .def("GetIdentifier", [](const ImagebodyInfo& b) { return b.imageid; })
        .def("SetBurnAddr", [](ImagebodyInfo& b, int64_t addr) { b.burnaddr = addr; }, py::arg("addr"));

    // The records of a head are its own for its whole life: the attributes
    // give the head's records themselves, never copies.
    const auto internal = py::return_value_policy::reference_internal;
    // Held by shared_ptr; the nested records handed out below keep their head alive through
    // reference_internal.
    auto head = record_class<ImageHead, std::shared_ptr<ImageHead>>(m, "ImageHead");
    // The nested records are read-only attributes: head.verinfo cannot be replaced, but assigning
    // to a field of head.verinfo changes the head itself. uctlpos, imgnum and reserved1 are plain
    // read-write fields.
    head.def_readwrite("uctlpos", &ImageHead::uctlpos)
        .def_property_readonly("verinfo", [](ImageHead& h) -> VersionInfo& { return h.verinfo; }, internal)
        .def_readwrite("imgnum", &ImageHead::imgnum)
        .def_property_readonly("ctlinfo", [](ImageHead& h) -> CtlInfo& { return h.ctlinfo; }, internal)
        .def_property_readonly("reserved0", [](ImageHead& h) -> ImageHeadReserve0& { return h.reserved0; }, internal)
        .def_readwrite("reserved1", &ImageHead::reserved1);
    bytes_field(head, "hashih", &ImageHead::hashih);
    // oxbpkg is optional, so it goes through opt_bytes_field rather than bytes_field.
    flashbind::opt_bytes_field(head, "oxbpkg", &ImageHead::oxbpkg);
    // imgbody and reservearea follow the same reference rule. The methods after them reach
    // set_baud, get_baud and update_oxb as free functions with the module's host. UpdateHashIH
    // converts its argument with hash_kind first.
    head.def_property_readonly("imgbody", [](ImageHead& h) -> ImagebodyInfo& { return h.imgbody; }, internal)
        .def_property_readonly("reservearea", [](ImageHead& h) -> ReservedArea& { return h.reservearea; },
                               internal)
        .def("lenth", &ImageHead::lenth)
        .def("SetBaud", [](ImageHead& h, int64_t agbaud) { set_baud(host(), h, agbaud); }, py::arg("agbaud"))
        .def("GetBaud", [](const ImageHead& h) { return get_baud(host(), h); })
        .def("UpdateOxb", [](ImageHead& h) {
            // The keys object lives only for this one call.
            PyKeys keys;
            update_oxb(host(), h, keys);
        })
        .def("UpdateHashIH", [](ImageHead& h, const py::object& t) { h.update_hash(hash_kind(t)); }, py::arg("hashtype"));
}

}  // namespace image::bind
