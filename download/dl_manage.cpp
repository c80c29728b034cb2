/*
 * Keeps the download status of each image on one line in a table keyed by image type, drives the
 * synchronisation detection that can turn one image's failure into a synchronising state, and
 * renders progress lines. The table is replaced as a whole (copy, change, atomic store), while the
 * status setters only change fields of an existing record. Each setter looks its record up by type
 * and logs a mismatch when there is none. Detection moves through the idle, doing and finish
 * steps, entered by SetDLDSynDetStepStart, DLDStatInit and the outcome calls.
 */
#include "download/dl_manage.hpp"

#include "flashcore/hex.hpp"

namespace dl {

using flashcore::format;

// ---- status records ----

void Manager::DLDStatReset() { std::atomic_store(&stats_, std::make_shared<const StatMap>()); }

void Manager::DLDStatInit(const ImageKey& img, std::shared_ptr<DLDStat> rec) {
    // Copy the current table, put the record in under its type (a second init of the same type
    // replaces the first), then publish the new table.
    auto next = std::make_shared<StatMap>(*stats());
    (*next)[img.type] = std::move(rec);
    std::atomic_store(&stats_, std::shared_ptr<const StatMap>(std::move(next)));
    SyncDetInfo& s = *tReSyncInfo;
    // Only the first image initialised after SetDLDSynDetStepStart matches the idle step. Moving
    // to doing here stops any later image from becoming the one under detection.
    if (s.IsSyncDetMatch(SyncDetInfo::step_sync_idle)) {
        s.set_image(img.handle);
        s.SynDetStep = SyncDetInfo::step_sync_doing;
    }
}

std::shared_ptr<DLDStat> Manager::GetDLDStat(const std::string& type) const {
    auto map = stats();
    auto it = map->find(type);
    return it == map->end() ? nullptr : it->second;
}

std::shared_ptr<DLDStat> Manager::find(const ImageKey& img, const char* what) {
    auto rec = GetDLDStat(img.type);
    if (!rec) log(LogLevel::Error, format("ImageInfo %s mismatch when %s ", img.type.c_str(), what));
    return rec;
}

void Manager::set(const ImageKey& img, const char* what, int64_t state, bool clear_err) {
    // An unknown type changes nothing beyond the mismatch log line.
    if (auto rec = find(img, what)) {
        rec->dldstate = state;
        if (clear_err) rec->dlderrval = 0;
    }
}

void Manager::SetDLDState(const ImageKey& img, int64_t stat) { set(img, "SetDLDState", stat, false); }
void Manager::SetDLDStart(const ImageKey& img) { set(img, "SetDLDStart", h_.code("gdldstart"), true); }
void Manager::SetDLDSuccess(const ImageKey& img) { set(img, "SetDLDSuccess", h_.code("gdldsuccess"), true); }
void Manager::SetDLDIdle(const ImageKey& img) { set(img, "SetDLDIdle", h_.code("gdldidle"), true); }
void Manager::SetDLDSkip(const ImageKey& img) { set(img, "SetDLDSkip", h_.code("gdldskip"), true); }

void Manager::SetDLDFail(const ImageKey& img, int64_t err) {
    auto rec = find(img, "SetDLDFail");
    if (!rec) return;
    // While this image is the one under detection at the doing step, its failure is recorded as
    // synchronising with error 0, and err is dropped.
    if (tReSyncInfo->IsSyncDetMatch(SyncDetInfo::step_sync_doing, img.handle)) {
        SetDLDSynDeting(img);
        return;
    }
    rec->dldstate = h_.code("gdldfail");
    rec->dlderrval = err;
    log(LogLevel::Debug, format("ImageInfo %s SetDLDFail", img.type.c_str()));
}

void Manager::SetDLDProcSize(const ImageKey& img, int64_t size) {
    if (auto rec = find(img, "SetDLDProcSize")) rec->processize = size;
}

int64_t Manager::GetDLDProcSize() const {
    int64_t sum = 0;
    for (const auto& kv : *stats()) {
        // Example: processed sizes of 100 for boot, 50 for agentboot and 300 for system give 400.
        if (kv.first != "agentboot") sum += kv.second->processize;
    }
    return sum;
}

// ---- synchronisation detection ----

void Manager::SetDLDSynDetStepStart() {
    // This enables detection and arms it at idle, so the next DLDStatInit picks its image.
    tReSyncInfo->SynDetStep = SyncDetInfo::step_sync_idle;
    tReSyncInfo->SynDetEn = 1;
}

void Manager::SetDLDSynDetStepEnd() {
    tReSyncInfo->SynDetStep = SyncDetInfo::step_sync_none;
    tReSyncInfo->SynDetEn = 0;
}

void Manager::SetDLDSynDeting(const ImageKey& img) {
    auto rec = find(img, "SetDLDSynDetingl");
    if (!rec) return;
    rec->dldstate = h_.code("gdldfailsyning");
    rec->dlderrval = 0;
    log(LogLevel::Debug, format("ImageInfo %s SetDLDSynDeting", img.type.c_str()));
    tReSyncInfo->SynDetStep = SyncDetInfo::step_sync_doing;
}

// Outcome of the synchronisation for the image under detection.
void Manager::sync_outcome(const ImageKey& img, const char* what, const char* state, int64_t err) {
    auto rec = find(img, what);
    if (!rec) return;
    // The outcome is taken only during the doing step and only for the image under detection; any
    // other call logs a warning and changes nothing.
    if (!tReSyncInfo->IsSyncDetMatch(SyncDetInfo::step_sync_doing, img.handle)) {
        log(LogLevel::Warn, format("ImageInfo %s %s sync step not match", img.type.c_str(), what));
        return;
    }
    rec->dldstate = h_.code(state);
    rec->dlderrval = err;
    // Finish ends the detection, so later failures of this image no longer match doing and are
    // recorded as ordinary failures.
    tReSyncInfo->SynDetStep = SyncDetInfo::step_sync_finish;
    log(LogLevel::Debug, format("ImageInfo %s %s", img.type.c_str(), what));
}

void Manager::SetDLDSynDetSuc(const ImageKey& img) { sync_outcome(img, "SetDLDSynDetSuc", "gdldfailsynsuc", 0); }

void Manager::SetDLDSynDetFail(const ImageKey& img, int64_t err) {
    sync_outcome(img, "SetDLDSynDetFail", "gdldfailsynfail", err);
}

// ---- transfers ----

void Manager::ShowDldImgPer(const std::string& name, int64_t total, int64_t remain) {
    // done is clamped at 0 when remain exceeds total, and a total that is not positive shows
    // nothing, so the division never sees zero. Example: a total of 3000 with 1000 remaining gives
    // done 2000 and 66 percent, since the fraction is cut off.
    int64_t done = total - remain;
    if (done < 0) done = 0;
    if (total <= 0) return;
    const auto pct = static_cast<long long>(static_cast<double>(done * 100) / static_cast<double>(total));
    log(LogLevel::Info, format("{%s-percent files transferred   %lld%%}", name.c_str(), pct));
    log(LogLevel::Info, "");
}

}  // namespace dl
