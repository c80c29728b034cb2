// Port listing: the ports found at start-up (plist), each probed by opening
// it, and whether a port is present now.
#include "velkor/velkor.hpp"

namespace py = pybind11;
using namespace velkor::names;

namespace {

void say(const std::string& text) { velkor::top_log(flashcore::LogLevel::Info, text); }

py::object device_of(const py::handle& entry) { return entry[py::int_(0)]; }

// A probe port on the device: opened at once by the port class.
py::object probe(const py::object& device) {
    return velkor::port_class()(py::arg("port") = device, py::arg("baudrate") = 115200, py::arg("timeout") = 60);
}

}  // namespace

void define_ports(py::module_& m) {
    m.def(Velkor::list_com, [](py::object /*args*/) {
        say("----- useful serial port list ------------------------");
        py::object plist = velkor::attr(Velkor::plist);
        if (py::len(plist) == 0) say("No useful port!");
        for (py::handle entry : plist) {
            py::object device = device_of(entry);
            py::object port;
            try {
                port = probe(device);
            } catch (py::error_already_set& e) {
                if (!e.matches(PyExc_Exception)) throw;  // an interrupt ends the listing
                say(velkor::pyfmt("- Port : %s, busy", device));
                continue;
            }
            say(velkor::pyfmt("- Port : %s", port.attr(Serial::name)));
            port.attr(Serial::close)();
        }
        say("");
    }, py::arg("args"));

    m.def(Velkor::FindCom, [](py::object args) {
        py::object ports = velkor::present_ports();
        if (py::len(ports) == 0) {
            say("No useful port!");
            return 0;
        }
        py::object wanted = args.attr(Args::port);
        for (py::handle entry : ports)
            if (device_of(entry).equal(wanted)) return 1;
        return 0;
    }, py::arg("args"));
}
