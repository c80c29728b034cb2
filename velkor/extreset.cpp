// The external reset program: the one place that runs a program of the host.
// The shell's quoting and the killing of a process group differ between the
// platforms; both are chosen here, at run time, from the interpreter's own
// platform name.
#include "velkor/extreset.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "velkor/core/linepolicy.hpp"

namespace py = pybind11;

namespace velkor::extreset {

namespace {

constexpr double kDefaultTimeLimit = 60.0;
constexpr double kLongestTimeLimit = 365.0 * 24 * 3600;

py::module_ os() { return py::module_::import("os"); }

bool on_windows() { return py::object(os().attr("name")).equal(py::str("nt")); }

// Kills the program and everything it started, then collects its status.
void kill_group(const py::object& proc) {
    py::module_ subprocess = py::module_::import("subprocess");
    const py::object pid = proc.attr("pid");
    if (on_windows()) {
        const py::object devnull = subprocess.attr("DEVNULL");
        subprocess.attr("run")(py::make_tuple("taskkill", "/F", "/T", "/PID", py::str(pid)),
                               py::arg("stdout") = devnull, py::arg("stderr") = devnull);
    } else {
        try {
            os().attr("killpg")(pid, py::module_::import("signal").attr("SIGKILL"));
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_ProcessLookupError)) throw;  // the group has ended meanwhile
        }
    }
    try {
        proc.attr("kill")();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;
    }
    proc.attr("wait")();
}

}  // namespace

void define(py::module_& m) { m.attr(names::Velkor::ExternResetTimeout) = kDefaultTimeLimit; }

std::string shell_quote(const py::handle& text) {
    // A path that is not UTF-8 (the configuration file's) keeps its bytes
    // (flashbind::text_of) and gets them back in run().
    if (on_windows()) return windows_quote(flashbind::text_of(py::str(text)));
    return flashbind::text_of(py::module_::import("shlex").attr("quote")(text));
}

int64_t run(const py::handle& owner, const std::string& command) {
    using clock = std::chrono::steady_clock;
    py::module_ subprocess = py::module_::import("subprocess");
    const py::object limit = attr(names::Velkor::ExternResetTimeout);
    // A limit past a year (or not finite) waits a year: the deadline must
    // stay within the clock's range.
    double seconds = limit.cast<double>();
    if (!(seconds <= kLongestTimeLimit)) seconds = kLongestTimeLimit;
    const auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(
                                             std::chrono::duration<double>(std::max(seconds, 0.0)));
    py::dict group;
    if (on_windows()) {
        group["creationflags"] = subprocess.attr("CREATE_NEW_PROCESS_GROUP");
    } else {
        group["start_new_session"] = true;
    }
    py::object proc = subprocess.attr("Popen")(flashbind::text_to_py(command), py::arg("shell") = true, **group);

    // Polled, not waited for through the interpreter's wait with a time-out,
    // which paces itself with time.sleep: the pauses here are real ones.
    auto step = std::chrono::milliseconds(1);
    while (proc.attr("poll")().is_none()) {
        const auto now = clock::now();
        if (now >= deadline) {
            kill_group(proc);
            say(owner, LogLevel::Error,
                pyfmt("ResetBoardExtern: no end after %s s, program stopped", limit));
            return kExternTimedOutStatus;
        }
        const auto pause = std::min<clock::duration>(step, deadline - now);
        flashbind::nogil([pause] { std::this_thread::sleep_for(pause); });
        step = std::min(step * 2, std::chrono::milliseconds(50));
        if (PyErr_CheckSignals() != 0) {
            py::error_already_set interrupt;  // taken off the interpreter, raised again below
            kill_group(proc);
            throw interrupt;
        }
    }
    return proc.attr("returncode").cast<int64_t>();
}

}  // namespace velkor::extreset
