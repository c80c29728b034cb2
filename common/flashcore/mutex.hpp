// A plain (not recursive) mutex that C++ and the host share, and the scope
// guard that takes it without holding the host's interpreter while waiting.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>

#include "flashcore/host.hpp"

namespace flashcore {

// Held or free; any thread may give it back (as with the host's own locks).
class Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // Takes it when free; never waits.
    bool try_lock();
    // Waits until it is free, then takes it.
    void lock();
    // Waits at most `seconds` (negative, or more than 1e9: without limit);
    // true when taken.
    bool try_lock_for(double seconds);
    // Gives it back; std::logic_error when it is not held.
    void unlock();
    bool locked() const;

private:
    mutable std::mutex m_;
    std::condition_variable freed_;
    bool held_ = false;
};

// Holds a Mutex for a scope and gives it back on every way out. When another
// holds it, the wait runs as blocking work: through the host
// (Host::blocking), or through `blocking`, called with the wait.
class MutexLock {
public:
    MutexLock(Host& host, Mutex& m)
        : MutexLock(m, [&host](const std::function<void()>& wait) { host.blocking(wait); }) {}
    template <typename Blocking>
    MutexLock(Mutex& m, Blocking&& blocking) : m_(m) {
        if (!m.try_lock()) blocking(std::function<void()>([&m] { m.lock(); }));
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;
    ~MutexLock() {
        try {
            m_.unlock();
        } catch (const std::logic_error&) {
            // given back by someone else meanwhile: nothing left to give back
        }
    }

private:
    Mutex& m_;
};

}  // namespace flashcore
