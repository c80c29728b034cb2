// Files and paths of the cores: every file-system access of a core goes
// through here. A path is the name as the system takes it: on POSIX the
// bytes of the file name, whatever they are (not necessarily UTF-8: the
// bindings hand over the interpreter's os.fsencode of a text); on Windows
// UTF-8, which is what the interpreter's file-system encoding gives there.
//
// A path with a NUL byte in it names no file (nameable), and neither does
// the empty path: nothing is opened for them. The empty path is taken for
// no file at all; a path with a NUL byte is refused as one that is no
// regular file (entry_kind), since whatever opened it would open the part
// before the NUL, another file.
//
// Only a regular file is read (read_file): a directory, a FIFO, a device or
// a socket is refused at once, with the reason, and nothing is read from
// it. The type is looked at before opening (entry_kind), so that nothing
// else is opened at all (opening a device or a FIFO can act on it), and
// again on the opened file, which is the one read; the open itself never
// waits (POSIX: O_NONBLOCK), so a FIFO put in place in between cannot hold
// it. A path that is handed by name to another module, which opens it
// itself, takes the same look first. What no open can help is a file system
// that does not answer (a hung network mount): a call on it waits as long
// as the system makes it wait.
//
// Opening is reported as a result; a failure after a file was opened (its
// size, a read, a write, the close) throws FileError, which a binding turns
// into the host's OSError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "flashcore/bytes.hpp"

namespace flashcore {

struct FileError : std::runtime_error {
    FileError(std::error_code ec, std::string path_, const std::string& what)
        : std::runtime_error(what), code(ec), path(std::move(path_)) {}
    std::error_code code;
    std::string path;
};

// A name with a NUL byte in it cannot name a file: the system would see
// only the part before the NUL, which is another file.
inline bool nameable(const std::string& name) { return name.find('\0') == std::string::npos; }
// The reason given for refusing such a name.
inline constexpr const char kNulInName[] = "its name holds a NUL byte";
// The reason given for a FIFO to write that no one reads.
inline constexpr const char kFifoUnread[] = "is a FIFO that no one reads";
// What follows a line that takes `name` for no file, to say why when it has
// a NUL byte (": its name holds a NUL byte"); nothing otherwise.
inline std::string nul_note(const std::string& name) {
    return nameable(name) ? std::string() : std::string(": ") + kNulInName;
}

// Something exists at the path (a directory counts; a dangling link does not).
bool path_exists(const std::string& path);
bool path_is_dir(const std::string& path);
// What a file to read must be, by entry_kind: anything but a directory that
// is there, and a name with a NUL byte (counted, so that the read refuses
// it with its reason instead of taking it for no file).
bool is_file_entry(const std::string& path);
// The size the file system reports for the entry (for a directory too);
// FileError when there is none.
uint64_t entry_size(const std::string& path);

// What a path to be read names, looked at without opening anything (a
// symbolic link is followed):
enum class Entry {
    Absent,      // nothing that can be looked at: no such entry, a folder on
                 // the way that cannot be searched, an empty name
    Regular,     // a regular file
    NotRegular,  // a directory, a FIFO, a device, a socket, or a name with a
                 // NUL byte, which names no file: never to be read
};
// The one look that decides whether a file may be read: read_file takes it
// before it opens anything, and a caller that hands the path on by name
// (to a module that opens it itself) takes it before the hand-over. `why`,
// when given, receives the reason: for NotRegular "is a directory", "is not
// a regular file (a FIFO)" (a character device, a block device, a socket)
// or "its name holds a NUL byte" (kNulInName); for Absent the system's text
// ("No such file or directory") or "the name is empty".
Entry entry_kind(const std::string& path, std::string* why = nullptr);

// How much of a file a whole-file read takes: at most the size the file
// system reported when it was opened (a file that shrank gives fewer bytes),
// or everything up to its end.
enum class ReadTo { Size, End };

// Opens `path` to read raw bytes; false when it cannot be opened (absent, no
// permission, an empty or unnameable path) or is no regular file (a
// directory, a FIFO, a device, a socket). Then hands the bytes to `sink`
// piece by piece. `size`, when given, receives the size of the opened file.
// `why`, when given, receives the reason of a refusal for a log line: the
// system's text ("No such file or directory", "Permission denied"), "is a
// directory", "is not a regular file (a FIFO)" (a character device, a block
// device, a socket), or "its name holds a NUL byte".
bool read_file(const std::string& path, ReadTo to, const std::function<void(const uint8_t*, size_t)>& sink,
               uint64_t* size = nullptr, std::string* why = nullptr);
// The same into one buffer; nothing when the file cannot be opened.
std::optional<Bytes> read_file(const std::string& path, ReadTo to = ReadTo::Size, uint64_t* size = nullptr,
                               std::string* why = nullptr);

// Creates or empties `path` and writes `data`; false when it cannot be
// opened.
bool write_file(const std::string& path, const uint8_t* data, size_t len);
inline bool write_file(const std::string& path, const Bytes& data) {
    return write_file(path, data.data(), data.size());
}

// A file written piece by piece: created or emptied by open(), every append
// reaches the file at once, close() ends it. A writer that is not closed
// closes its file when destroyed, without reporting.
class FileWriter {
public:
    FileWriter() = default;
    FileWriter(FileWriter&& other) noexcept;
    FileWriter& operator=(FileWriter&& other) noexcept;
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;
    ~FileWriter();

    // A writer on `path`, not open when it cannot be opened: an empty or
    // unnameable path, a directory, no permission, or (POSIX) a FIFO that no
    // one reads, which is refused at once instead of waiting for a reader.
    // `why` then receives the reason.
    static FileWriter open(const std::string& path, std::string* why = nullptr);
    bool is_open() const { return file_ != nullptr; }
    void append(const uint8_t* data, size_t len);
    void append(const Bytes& data) { append(data.data(), data.size()); }
    void close();

private:
    void* file_ = nullptr;  // std::FILE*
    std::string path_;
};

// A file that another module writes by name, opening it itself. Such an
// open of a FIFO that no one reads waits for a reader for good; so a FIFO
// there is opened for writing first, without waiting (POSIX), and refused
// when no one reads it. A FIFO that someone reads stays open here until the
// hold ends, after the module has written and closed it, so that its reader
// sees no end of file in between. A name with a NUL byte is refused. Anything
// else is left to the module.
class WriteHold {
public:
    WriteHold() = default;
    WriteHold(WriteHold&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    WriteHold& operator=(WriteHold&&) = delete;
    WriteHold(const WriteHold&) = delete;
    WriteHold& operator=(const WriteHold&) = delete;
    ~WriteHold();

    // False, with the reason in `why`, for a FIFO that no one reads and
    // for a name with a NUL byte (the module would write the part before
    // the NUL, another file).
    bool take(const std::string& path, std::string* why = nullptr);

private:
    int fd_ = -1;
};

// The process's working directory; empty when it cannot be had.
std::string current_dir();

}  // namespace flashcore
