/*
 * Implements the lock as a flag `held_`, guarded by the std::mutex `m_`; waiting threads sleep on
 * `freed_` until the flag clears. Ownership is only that flag, never a thread, so any thread may
 * unlock. MutexLock relies on this pair: a try_lock first, and lock only as its blocking fallback.
 */
#include "flashcore/mutex.hpp"

#include <chrono>
#include <stdexcept>

namespace flashcore {

bool Mutex::try_lock() {
    std::lock_guard<std::mutex> g(m_);
    if (held_) return false;
    held_ = true;
    return true;
}

void Mutex::lock() {
    std::unique_lock<std::mutex> g(m_);
    freed_.wait(g, [this] { return !held_; });
    held_ = true;
}

bool Mutex::try_lock_for(double seconds) {
    // `!(seconds >= 0)` is also true for NaN, so a NaN limit waits without limit, as a negative
    // one does.
    if (!(seconds >= 0) || seconds > 1e9) {
        lock();
        return true;
    }
    std::unique_lock<std::mutex> g(m_);
    const auto limit = std::chrono::duration<double>(seconds);
    if (!freed_.wait_for(g, limit, [this] { return !held_; })) return false;
    held_ = true;
    return true;
}

void Mutex::unlock() {
    {
        std::lock_guard<std::mutex> g(m_);
        if (!held_) throw std::logic_error("release unlocked lock");
        held_ = false;
    }
    freed_.notify_one();
}

bool Mutex::locked() const {
    std::lock_guard<std::mutex> g(m_);
    return held_;
}

}  // namespace flashcore
