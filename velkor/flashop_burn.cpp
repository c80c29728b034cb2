// Image burn steps and the burn sequences of a line: "burn" (bootloader and
// system image), "burnone" (one image of any type) and "burnag" (the agent
// alone). Each image is armed on the agent by the burn trigger, sent with the
// download protocol and confirmed by the agent's burn status.
#include <optional>

#include "velkor/flashop.hpp"

namespace velkor {
namespace flashop {

using namespace names;

namespace {

// Text of a host value through its str(), so an image type is handed to the plan functions as text
// whatever host type it has.
std::string text_of(const py::handle& value) { return py::str(value).cast<std::string>(); }

// The skip state for a fixed image the command leaves out.
void skip_image(const py::handle& self, const py::handle& img) {
    // The status record is initialised before the skip mark is set, as burn_image initialises it
    // before any outcome is recorded.
    say(self, LogLevel::Info,
        pyfmt("TryDownload skip:headpath=%s, bodypath=%s", img.attr(ImageInfo::headpath),
              img.attr(ImageInfo::bodypath)));
    py::object dld = part(self, FlashOperation::tDLDMgr);
    dld.attr(DLDManage::DLDStatInit)(img);
    dld.attr(DLDManage::SetDLDSkip)(img);
}

// One image through the agent: head and data ready, a fresh status record,
// burn trigger, pre-synchronisation, transfer and burn status. `one` is the
// single-image burn, which sends the identifier its head carries; the burn of
// the fixed images sends the one already in args.imgid.
int64_t burn_image(const py::handle& self, const py::handle& args, const py::handle& img, bool one) {
    py::object dld = part(self, FlashOperation::tDLDMgr);
    py::object qrv = part(self, FlashOperation::tQRVMgr);
    // A failed ready step returns before any status record is touched, so the image's download
    // state stays as it was.
    int64_t ret = ready_image(self, args, img, false);
    if (ret != 0) return ret;
    if (one) {
        say(self, LogLevel::Info, pyfmt("TryDownload %s start", img.attr(ImageInfo::bodypath)));
        dld.attr(DLDManage::DLDStatInit)(img);
        // The identifier from the image head replaces the one download_burn_one copied from the
        // table record into args.imgid, so the head's value is what TryDownloadForm sends.
        args.attr(Args::imgid) = img.attr(ImageInfo::imghd).attr(ImageInfo::imgbody).attr(ImageInfo::GetIdentifier)();
    } else {
        dld.attr(DLDManage::DLDStatInit)(img);
        say(self, LogLevel::Info,
            pyfmt("TryDownload:headpath=%s, bodypath=%s", img.attr(ImageInfo::headpath),
                  img.attr(ImageInfo::bodypath)));
    }
    // Each failing step logs its code, records it as the image's failure and hands it back, so
    // every early return below leaves the image marked failed.
    auto failed = [&](const char* fmt, int64_t code) {
        say(self, LogLevel::Error, pyfmt(fmt, code));
        dld.attr(DLDManage::SetDLDFail)(img, code);
        return code;
    };

    // Trigger, pre-synchronisation, transfer and burn status run in that order, and the first
    // nonzero code stops the rest.
    ret = as_code(qrv.attr(QRVManage::QRVBurnOneTrig)(args));
    if (ret != 0) return failed("QRVBurnOneTrig failed(0x%x)", ret);
    say(self, LogLevel::Info, "QRVBurnOneTrig success");
    ret = as_code(dld.attr(DLDManage::DLDPreSync)(args.attr(Args::ser)));
    if (ret != 0) return failed("DLDPreSync failed(0x%x)", ret);
    // The transfer sends whatever args.imgid holds at this point: the fixed identifier set by
    // download_burn, or the head identifier set above.
    ret = as_code(dld.attr(DLDManage::TryDownloadForm)(args.attr(Args::ser), img, args.attr(Args::imgid)));
    if (ret != 0) return failed("TryDownload failed(0x%x)", ret);
    if (!one) say(self, LogLevel::Info, "TryDownload finish");

    // After a complete transfer, the agent's burn status decides the result.
    ret = as_code(qrv.attr(QRVManage::QRVGetBurnStat)(args));
    if (ret != 0) {
        // The single-image burn reports a bad burn status under the transfer message; the
        // fixed-image path records the failure first and then logs its own QRVGetBurnStat message.
        if (one) return failed("TryDownload failed(0x%x)", ret);
        dld.attr(DLDManage::SetDLDFail)(img, ret);
        say(self, LogLevel::Error, pyfmt("TryDownload QRVGetBurnStat failed(0x%x)", ret));
        return ret;
    }
    if (one) {
        say(self, LogLevel::Info, "TryDownload success");
    } else {
        say(self, LogLevel::Info,
            pyfmt("TryDownload success:headpath=%s, bodypath=%s", img.attr(ImageInfo::headpath),
                  img.attr(ImageInfo::bodypath)));
    }
    // 0 only when all four agent steps returned 0.
    return 0;
}

// One fixed image: its slot in imglist, the args flag that skips it, the failure format given to
// slot_image and the name of its identifier on Velkor.Image.
struct FixedImage {
    Name slot;
    Name skip;
    const char* fail;
    Name ident;
};

int64_t download_burn(py::object self, py::object args) {
    // The bootloader comes first, so a bootloader failure stops the burn before the system image
    // is tried.
    static const FixedImage images[] = {
        {Velkor::imgidx_bl, Args::blskip, "TryDownload bl failed(0x%x)", Image::OBMIDENTIFIER},
        {Velkor::imgidx_sys, Args::sysskip, "TryDownload sys failed(0x%x)", Image::DKBIDENTIFIER},
    };
    for (const FixedImage& fixed : images) {
        // A missing slot record ends the whole burn with FileNotExistErr, even when that image's
        // skip flag is set, because this check comes before the skip check.
        py::object img = slot_image(self, fixed.slot, fixed.fail);
        if (img.is_none()) return code(Sendral::FileNotExistErr);
        // Any skip value not equal to 0 (for example 1) takes the skip state; only 0 burns the
        // image.
        if (!py::object(args.attr(fixed.skip)).equal(py::int_(0))) {
            skip_image(self, img);
            continue;
        }
        // The fixed path of burn_image sends args.imgid as it stands, so the image's identifier
        // must be set before the call.
        args.attr(Args::imgid) = attr(Velkor::Image).attr(fixed.ident);
        const int64_t ret = burn_image(self, args, img, false);
        if (ret != 0) return ret;
    }
    return 0;
}

int64_t download_burn_one(py::object self, py::object args) {
    say(self, LogLevel::Info, pyfmt("DownloadBurnOne imgtype(%s)", args.attr(Args::imgtype)));
    // Looked up in the fixed images first and then in the flex images, so a type present in both
    // gives the fixed record.
    py::object img = attr(Velkor::GetGLImgInfoByType)(args.attr(Args::imgtype));
    if (img.is_none()) {
        say(self, LogLevel::Error,
            pyfmt("DownloadBurnOne: GetGLImgInfoByType fail, args.imgtype=%s", args.attr(Args::imgtype)));
        return code(Sendral::UnknownImageError);
    }
    // The burn address and identifier go into args before the burn, since the agent steps read
    // them from args.
    args.attr(Args::burnaddr) = img.attr(ImageInfo::burnaddr);
    args.attr(Args::imgid) = img.attr(ImageInfo::imgid);
    say(self, LogLevel::Info,
        pyfmt("DownloadBurnOne imgtype(%s), burnaddr(0x%x), imgid(0x%x)", args.attr(Args::imgtype),
              args.attr(Args::burnaddr), args.attr(Args::imgid)));
    say(self, LogLevel::Info, pyfmt("DownloadBurnOne file %s ", img.attr(ImageInfo::bodypath)));
    return burn_image(self, args, img, true);
}

// "burnone" of a fixed image the configuration skips: the skip state, and
// nothing else. Nothing: the command goes on.
std::optional<int64_t> early_skip(const py::handle& self, const py::handle& args) {
    // fp::early_skip chooses from the image type text and the two skip fields whether a fixed
    // image is skipped, and which one.
    const fp::EarlySkip which =
        fp::early_skip(text_of(args.attr(Args::imgtype)), field(args, Args::blskip), field(args, Args::sysskip));
    if (which == fp::EarlySkip::None) return std::nullopt;
    // Any result other than None and Bootloader is taken as the system image.
    const bool bl = which == fp::EarlySkip::Bootloader;
    py::object img = slot_image(self, bl ? Velkor::imgidx_bl : Velkor::imgidx_sys,
                                bl ? "TryDownload bl failed(0x%x)" : "TryDownload sys failed(0x%x)");
    // The code is returned as a value, so run_sequence ends the command with it.
    if (img.is_none()) return code(Sendral::FileNotExistErr);
    skip_image(self, img);
    say(self, LogLevel::Info, "TryDownload skip");
    // 0 ends the command as a success with nothing sent to the board.
    return 0;
}

int64_t run_sequence(const py::handle& self, const py::handle& args, fp::Sequence seq) {
    // Port setup comes first; on failure nothing else of the sequence runs.
    int64_t ret = setup_line_port(self, args, "Burn Failed(0x%x)");
    if (ret != 0) return ret;
    // Burn and BurnOne always plan with detection off; BurnAg does so only in detect mode 0.
    const bool detect_off = seq != fp::Sequence::BurnAg || detect_mode(args) == 0;
    const fp::SequencePlan plan = fp::sequence_plan(seq, detect_off);
    py::object lc = part(self, FlashOperation::tLineControl);

    // The first snapshot is taken only when the plan names one, and it is taken before the burnone
    // skip check.
    if (plan.snapshot) call_hook(self, FlashOperation::LineOpSnap, "CallChildOpSnap fail", plan.snapshot);
    if (seq == fp::Sequence::BurnOne) {
        // A skipped fixed image ends burnone here, before the reset, so the board is not touched.
        if (auto skipped = early_skip(self, args)) return *skipped;
    }

    // The stay-open flag has to be in args before the reset, which reads it.
    if (plan.stay_open_reset) args.attr(Args::reset_detect_mod_stay_opened) = 1;
    ret = reset_for_command(self, args, plan.way, "Burn Failed(0x%x)", plan.close_on_reset_fail);
    if (ret != 0) return ret;
    // The detection after a forced reset needs the port open. The detect-mode
    // reset leaves it open, but an external reset program (or a reset that
    // could not open the port) does not: then it is opened here as well.
    if (plan.open_port || !py::bool_(args.attr(Args::ser).attr(Serial::is_open))) {
        ret = as_code(lc.attr(LineControl::OpenSer)(args));
        if (ret != 0) return ret;
    }

    // A zero result leads to agent step 0, then step 1 when the plan asks for it; a nonzero result
    // leads to the optional recovery check and step 1.
    const int64_t found = as_code(call(self, FlashOperation::BootSyncDetSelProc, args));
    // Traces are set after detection on both branches.
    set_traces(args);
    if (found == 0) {
        ret = as_code(call(self, FlashOperation::TryAgDldOrSync, args, 0));
        if (ret != 0) return ret;
        if (plan.sync_after_download) {
            ret = as_code(call(self, FlashOperation::TryAgDldOrSync, args, 1));
            if (ret != 0) return ret;
        }
    } else {
        // When the recovery check gives 0, the port is closed and the command ends with
        // detection's nonzero code.
        if (plan.recovery_gate && as_code(call(self, FlashOperation::GetQRVTryRecover, args)) == 0) {
            close_port(self, args);
            return found;
        }
        ret = as_code(call(self, FlashOperation::TryAgDldOrSync, args, 1));
        if (ret != 0) return ret;
    }

    // BurnAg ends after the agent steps, without any image burn.
    if (seq != fp::Sequence::BurnAg) {
        ret = as_code(call(
            self, seq == fp::Sequence::Burn ? FlashOperation::DownloadBurn : FlashOperation::DownloadBurnOne, args));
        // An image burn failure is logged and the port closed before its code is returned.
        if (ret != 0) {
            say(self, LogLevel::Error, pyfmt("Burn Failed(0x%x)", ret));
            close_port(self, args);
            return ret;
        }
    }
    // The result of this status call is not used.
    if (seq == fp::Sequence::Burn) call(self, FlashOperation::GetAgDownloadStatus);
    // fp::second_snapshot decides from the image type, the bootloader skip flag and oxbpkg whether
    // burnone takes a snapshot again after burning, with the same operation as the first.
    if (seq == fp::Sequence::BurnOne &&
        fp::second_snapshot(text_of(args.attr(Args::imgtype)), field(args, Args::blskip), field(args, Args::oxbpkg)))
        call_hook(self, FlashOperation::LineOpSnap, "CallChildOpSnap fail", plan.snapshot);
    // The success path closes the port before reporting the burn.
    close_port(self, args);
    say(self, LogLevel::Info, "Burn OK!");
    return 0;
}

}  // namespace

// The three commands share run_sequence and differ only in the sequence passed in; the two image
// burns are bound as methods that run_sequence reaches through call.
void define_burn(py::object& cls) {
    flashbind::method(cls, FlashOperation::DownloadBurn, &download_burn);
    flashbind::method(cls, FlashOperation::DownloadBurnOne, &download_burn_one);
    flashbind::method(cls, FlashOperation::Burn, [](py::object self, py::object args) {
        return run_sequence(self, args, fp::Sequence::Burn);
    });
    flashbind::method(cls, FlashOperation::BurnOne, [](py::object self, py::object args) {
        return run_sequence(self, args, fp::Sequence::BurnOne);
    });
    flashbind::method(cls, FlashOperation::BurnAg, [](py::object self, py::object args) {
        return run_sequence(self, args, fp::Sequence::BurnAg);
    });
}

}  // namespace flashop
}  // namespace velkor
