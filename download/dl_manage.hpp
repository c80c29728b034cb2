// The download manager of one line: the download status of each image on
// the line, the synchronisation detection that a failed transfer can start,
// and the line's transfers. Plain C++: an image record stays with the host;
// here it is known by its type text (the key of the status table) and by an
// opaque handle, equal for the same record, that only the binding reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "download/dl_core.hpp"
#include "download/dl_transfer.hpp"

namespace dl {

struct ImageKey {
    std::string type;
    const void* handle;
};

// One image's download status. Written by the line's command thread, read by
// host threads: each field is one indivisible store. The binding's record
// also holds the image record.
struct DLDStat {
    DLDStat(int64_t body, int64_t loaded, int64_t idle) : bodysize(body), size(loaded), dldstate(idle) {}
    virtual ~DLDStat() = default;
    DLDStat(const DLDStat&) = delete;
    DLDStat& operator=(const DLDStat&) = delete;

    const int64_t bodysize;
    const int64_t size;
    std::atomic<int64_t> dldstate;
    std::atomic<int64_t> dlderrval{0};
    std::atomic<int64_t> processize{0};
};

// The synchronisation detection of a line: while enabled, the first image
// whose status is made after the start is the one under detection, and its
// failure becomes "synchronising" instead of a failure. The binding keeps
// the image record itself.
class SyncDetInfo {
public:
    static constexpr int64_t step_sync_none = 0;
    static constexpr int64_t step_sync_idle = 1;
    static constexpr int64_t step_sync_doing = 2;
    static constexpr int64_t step_sync_finish = 3;

    virtual ~SyncDetInfo() = default;

    int64_t SynDetEn = 0;
    int64_t SynDetStep = step_sync_idle;

    // 1 while detection is on at `step` and `img` (nullptr: any image) is
    // the image under detection.
    int64_t IsSyncDetMatch(int64_t step, const void* img = nullptr) const {
        if (img != nullptr && !is_image(img)) return 0;
        return (SynDetEn == 1 && SynDetStep == step) ? 1 : 0;
    }

    virtual void set_image(const void* img) = 0;
    virtual bool is_image(const void* img) const = 0;
};

class Manager {
public:
    using StatMap = std::map<std::string, std::shared_ptr<DLDStat>>;

    Manager(Host& h, std::string mod, std::shared_ptr<SyncDetInfo> sync)
        : ModName(std::move(mod)), tReSyncInfo(std::move(sync)), h_(h), stats_(std::make_shared<const StatMap>()) {}

    std::string ModName;
    const std::shared_ptr<SyncDetInfo> tReSyncInfo;
    int64_t BootVagEst = 0;
    int64_t max_preamble_cnt = 16;

    // ---- status records ----
    // The table is replaced as a whole, never changed in place, so a reader
    // always holds a complete one.
    std::shared_ptr<const StatMap> stats() const { return std::atomic_load(&stats_); }
    void DLDStatReset();
    // `rec` becomes the record of `img`; the first image after the start of
    // a detection is the one under detection.
    void DLDStatInit(const ImageKey& img, std::shared_ptr<DLDStat> rec);
    std::shared_ptr<DLDStat> GetDLDStat(const std::string& type) const;

    void SetDLDState(const ImageKey& img, int64_t stat);
    void SetDLDStart(const ImageKey& img);
    void SetDLDSuccess(const ImageKey& img);
    void SetDLDIdle(const ImageKey& img);
    void SetDLDSkip(const ImageKey& img);
    void SetDLDFail(const ImageKey& img, int64_t err);
    void SetDLDProcSize(const ImageKey& img, int64_t size);
    // Bytes sent of every image but the agent's.
    int64_t GetDLDProcSize() const;

    // ---- synchronisation detection ----
    void SetDLDSynDetStepStart();
    void SetDLDSynDetStepEnd();
    void SetDLDSynDeting(const ImageKey& img);
    void SetDLDSynDetSuc(const ImageKey& img);
    void SetDLDSynDetFail(const ImageKey& img, int64_t err);

    // ---- transfers ----
    // The lines of the progress of `name`: `total` bytes, `remain` left.
    void ShowDldImgPer(const std::string& name, int64_t total, int64_t remain);
    Transfer transfer() { return Transfer(h_, ModName, max_preamble_cnt); }

private:
    void log(LogLevel lv, const std::string& text) { h_.log(ModName, lv, text); }
    // The record of `img`, or the mismatch line of `what` and nothing.
    std::shared_ptr<DLDStat> find(const ImageKey& img, const char* what);
    void set(const ImageKey& img, const char* what, int64_t state, bool clear_err);
    void sync_outcome(const ImageKey& img, const char* what, const char* state, int64_t err);

    Host& h_;
    std::shared_ptr<const StatMap> stats_;
};

}  // namespace dl
