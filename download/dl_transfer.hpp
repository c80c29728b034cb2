// Download transfers of one line: the preamble handshakes, the establish
// sequence from the version query to Done, the two transfer entries and the
// image flows that send an image as head and body transfers.
#pragma once

#include <string>

#include "download/dl_core.hpp"

namespace dl {

// Bytes the caller keeps alive for the whole call (an image's loaded data,
// shared by all lines: it is read in place, never copied whole).
struct Span {
    const uint8_t* p = nullptr;
    size_t n = 0;
};

// What an image flow needs of the image and of its status record.
class FlowImage {
public:
    virtual ~FlowImage() = default;
    virtual int64_t size() = 0;      // loaded length: head and body
    virtual int64_t hdsize() = 0;    // head length
    virtual Span data() = 0;         // asked once per flow
    virtual void set_start() = 0;
    virtual void set_fail(int64_t err) = 0;
    virtual void set_proc_size(int64_t n) = 0;
    virtual void set_success() = 0;
    virtual int64_t boot_vague_estimate() = 0;  // recomputed from the line's detection mode
    virtual void show_progress(int64_t remain) = 0;
};

class Transfer {
public:
    Transfer(Host& h, std::string mod, int64_t max_preamble_cnt)
        : h_(h), mod_(std::move(mod)), max_preamble_cnt_(max_preamble_cnt) {}

    int64_t DLDIdleProcess(Link& ser);
    int64_t DLDPreSync(Link& ser);
    int64_t DetectTrySync(Link& ser);
    int64_t DLDEstablishProcess(Link& ser, Span data, uint32_t image_id);
    int64_t DLDEstablishExceptProcess(Link& ser);
    int64_t Download(Link& ser, Span data, uint32_t image_id);
    int64_t DownloadVagueEst(Link& ser, Span data, uint32_t image_id);
    int64_t TryDownload(Link& ser, FlowImage& img);
    int64_t TryDownloadForm(Link& ser, FlowImage& img, uint32_t image_id);

private:
    struct PreambleTexts;
    int64_t preamble(Link& ser, const uint8_t* pre, int64_t limit, bool to_stdout, const PreambleTexts& t);
    void log(LogLevel lv, const std::string& text) { h_.log(mod_, lv, text); }
    int64_t check_loaded(FlowImage& img, Span all, int64_t size);

    Host& h_;
    std::string mod_;
    int64_t max_preamble_cnt_;
};

}  // namespace dl
