// flashcore::Port over a host serial port object (pyserial or anything with
// the same calls). Reads and writes are calls on that object, which release
// the GIL themselves. Every call passes a host interrupt on as
// flashcore::Interrupted.
#pragma once

#include <cmath>
#include <memory>
#include <optional>
#include <utility>

#include "flashcore/port.hpp"
#include "pybind/flashbind.hpp"
#include "pybind/runtime.hpp"

namespace flashbind {

// `Base` is flashcore::Port or an interface derived from it that adds what
// a module keeps on the port object (see Download's link).
template <typename Base = flashcore::Port>
class PyPortOf : public Base {
public:
    explicit PyPortOf(py::object ser) : ser_(std::move(ser)) {}

    void write(const flashcore::Bytes& data) override {
        host_call([&] { ser_.attr("write")(to_bytes(data)); });
    }
    flashcore::Bytes read(size_t n) override {
        return host_call([&] { return to_vec(ser_.attr("read")(n)); });
    }
    size_t in_waiting() override {
        return host_call([&] { return ser_.attr("in_waiting").template cast<size_t>(); });
    }
    void flush() override {
        host_call([&] { ser_.attr("flush")(); });
    }
    void flush_input() override {
        host_call([&] { ser_.attr("flushInput")(); });
    }
    std::optional<double> timeout() override {
        return host_call([&]() -> std::optional<double> {
            py::object t = ser_.attr("timeout");
            if (t.is_none()) return std::nullopt;
            return t.cast<double>();
        });
    }
    void set_timeout(double seconds) override {
        host_call([&] { ser_.attr("timeout") = number(seconds); });
    }
    std::unique_ptr<flashcore::Restorer> keep_timeout() override {
        return host_call([&] { return std::make_unique<Keep>(ser_); });
    }

    const py::object& object() const { return ser_; }

private:
    struct Keep final : flashcore::Restorer {
        explicit Keep(const py::object& ser) : guard(ser) {}
        TimeoutGuard guard;
    };

    // Whole seconds go to the port as an int, like a host would set them.
    static py::object number(double v) {
        if (std::floor(v) == v && std::fabs(v) < 1e15) return py::int_(static_cast<long long>(v));
        return py::float_(v);
    }

    py::object ser_;
};

using PyPort = PyPortOf<>;

}  // namespace flashbind
