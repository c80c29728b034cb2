// A field of a host record as a core receives it: converted by the binding
// before the core runs, yet failing where the core reads it. A field the
// record lacks, or whose value does not convert, holds what reading it
// raised, and get() raises that very error at the point where the core needs
// the field; a field the core never reads never fails.
#pragma once

#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

namespace flashcore {

template <typename T>
class ConvertedField {
public:
    // A field the record does not have, for fields a core tests for
    // presence first (present() is false).
    ConvertedField() = default;
    ConvertedField(T value) : value_(std::move(value)) {}  // NOLINT: a value converts implicitly
    static ConvertedField failed(std::exception_ptr error) {
        ConvertedField f;
        f.error_ = std::move(error);
        return f;
    }

    bool present() const { return value_.has_value() || error_ != nullptr; }
    const T& get() const {
        if (error_) std::rethrow_exception(error_);
        if (!value_) throw std::logic_error("a field that is not there was read");
        return *value_;
    }

private:
    std::optional<T> value_;
    std::exception_ptr error_;
};

}  // namespace flashcore
