// What the protocol layers need of a line's serial port and of the log
// manager, as plain C++ interfaces; the binding files implement them over
// the host's objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "flashcore/bytes.hpp"
#include "flashcore/loglevel.hpp"

namespace flashcore {

// Something that undoes a change when it goes out of scope.
struct Restorer {
    virtual ~Restorer() = default;
};

class Port {
public:
    virtual ~Port() = default;
    virtual void write(const Bytes& data) = 0;
    // Up to n bytes; fewer when the read time-out passes first.
    virtual Bytes read(size_t n) = 0;
    // Received bytes not yet read.
    virtual size_t in_waiting() = 0;
    // Wait until written output has been transmitted.
    virtual void flush() = 0;
    // Discard all pending input.
    virtual void flush_input() = 0;
    // Read time-out in seconds; empty when reads wait without limit.
    virtual std::optional<double> timeout() = 0;
    virtual void set_timeout(double seconds) = 0;
    // Keeps the current read time-out and puts it back, exactly as it was,
    // when the returned object is destroyed (on every way out of a scope).
    virtual std::unique_ptr<Restorer> keep_timeout() = 0;
};

}  // namespace flashcore
