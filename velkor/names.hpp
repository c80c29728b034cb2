// Every attribute name the top module reaches by text, written once: the
// module's own values, classes and functions, each class's fields,
// components and methods, the fields of the argument record, the codes of
// the constants module, and the attributes of the other modules' objects
// and of the port object that the top module reads. The objects stay plain
// Python objects (a host reaches their attributes by name); the code names
// them through these constants only, so that a misspelt name does not
// compile.
//
// A constant's identifier is its text (VELKOR_NAME), except for the few
// texts that are no free C++ identifier (dunder and underscore names). Where
// one object reads the same attribute as another (the log module name that
// every logging object carries, a function that hands on to a method of the
// same name, the fields a command record copies into the argument record),
// the later namespace takes the earlier constant with a using-declaration.
//
// Plain C++: the decisions of velkor/core read their tables from here too.
#pragma once

namespace velkor::names {

// The name of an attribute. Converts to the text that the binding calls
// take; the module's own look-ups (velkor::attr, flashop::call, ...) take
// only a Name, so that a text cannot stand in for one.
struct Name {
    const char* text;
    constexpr operator const char*() const { return text; }
};

// The name of a code of the constants module (velkor::code takes only this).
struct Code {
    const char* text;
};

#define VELKOR_NAME(id) inline constexpr Name id{#id}
#define VELKOR_CODE(id) inline constexpr Code id{#id}

// ---- the modules the tool imports, by module name ----
namespace Modules {
VELKOR_NAME(Image);
VELKOR_NAME(Download);
VELKOR_NAME(Tessil);
VELKOR_NAME(Tundrel);
// The host's platform modules (or the stand-ins).
VELKOR_NAME(Sendral);
VELKOR_NAME(Travim);
VELKOR_NAME(Kovask);
VELKOR_NAME(Ostrel);
VELKOR_NAME(Drevin);
}  // namespace Modules

// ---- the interpreter's own names that the module reads in more than one place ----
namespace Python {
inline constexpr Name dunder_init{"__init__"};
inline constexpr Name dunder_new{"__new__"};
inline constexpr Name dunder_getitem{"__getitem__"};
VELKOR_NAME(append);      // of a list
VELKOR_NAME(parse_args);  // of an argparse parser
}  // namespace Python

// ---- Sendral: the codes the module reads ----
namespace Sendral {
VELKOR_CODE(ComOpenFailErr);
VELKOR_CODE(FileNotExistErr);
VELKOR_CODE(UnknownImageError);
VELKOR_CODE(UnknownExceptError);
VELKOR_CODE(AgentBootSyncErr);
VELKOR_CODE(AgNotSyncInvRstErr);
VELKOR_CODE(LineBusyError);
VELKOR_CODE(LineNoNumError);
VELKOR_CODE(LineNotExistError);
VELKOR_CODE(LineExceptError);
VELKOR_CODE(CreateLineFailError);
VELKOR_CODE(CmdParaError);
}  // namespace Sendral

// ---- Velkor: the module's own attributes ----
namespace Velkor {
// The modules it uses (each under its own name) and what it takes of them.
using Modules::Download;
using Modules::Image;
using Modules::Kovask;
using Modules::Ostrel;
using Modules::Sendral;
using Modules::Tessil;
using Modules::Tundrel;
VELKOR_NAME(LogMgr);    // Travim's log manager class
VELKOR_NAME(EFuseGen);  // Drevin's efuse tool
// Values.
inline constexpr Name dunder_version{"__version__"};
VELKOR_NAME(DEFAULT_BAUD);
VELKOR_NAME(DEFAULT_PORT);
VELKOR_NAME(TopCfgFile);
VELKOR_NAME(tLogMgr);
VELKOR_NAME(ModName);  // the log module name, carried by every object that logs
VELKOR_NAME(tGlobalLock);
VELKOR_NAME(plist);
VELKOR_NAME(tProductLine);
VELKOR_NAME(BoardStatusNotReset);
VELKOR_NAME(BoardStatusReset);
VELKOR_NAME(AgNotDownloadStatus);
VELKOR_NAME(AgDownloadStatus);
VELKOR_NAME(ExternResetTimeout);
VELKOR_NAME(imgidx_ag);
VELKOR_NAME(imgidx_bl);
VELKOR_NAME(imgidx_sys);
VELKOR_NAME(imglist);
VELKOR_NAME(fleximglist);
// Classes.
VELKOR_NAME(Mutex);
VELKOR_NAME(FatalError);
VELKOR_NAME(TopThreadMsg);
VELKOR_NAME(LineControl);
VELKOR_NAME(FlashOperation);
VELKOR_NAME(FlashLineOne);
VELKOR_NAME(ProductLine);
// Functions.
VELKOR_NAME(version);
VELKOR_NAME(arg_auto_int);
VELKOR_NAME(StringToInt);
VELKOR_NAME(TestLog);
VELKOR_NAME(InitLoadImgInfo);
VELKOR_NAME(InitDldImgInfo);
VELKOR_NAME(AddImgInfo);
VELKOR_NAME(GetImgInfoByIdx);
VELKOR_NAME(GetFlexImgInfoByIdx);
VELKOR_NAME(GetImgInfoByType);
VELKOR_NAME(GetFlexImgInfoByType);
VELKOR_NAME(GetGLImgInfoByType);
VELKOR_NAME(GetIdxByImgInfo);
VELKOR_NAME(GetFlexIdxByImgInfo);
VELKOR_NAME(SetTopCfgFile);
VELKOR_NAME(LoadParaToArgs);
VELKOR_NAME(GetCopyFromPLArgs);
VELKOR_NAME(GetCopyFromCmdArgs);
VELKOR_NAME(do_init);
VELKOR_NAME(do_LoadParaToArg);
VELKOR_NAME(genkey);
VELKOR_NAME(genkeycsrc);
VELKOR_NAME(genimghd);
VELKOR_NAME(efusegen);
VELKOR_NAME(cfgtoxml);
VELKOR_NAME(list_com);
VELKOR_NAME(FindCom);
VELKOR_NAME(GetProductLine);
VELKOR_NAME(GetLineDldStat);
VELKOR_NAME(GetLineDldErrV);
VELKOR_NAME(GetDLDProcSize);
VELKOR_NAME(GetDLDTotalSize);
VELKOR_NAME(GetLineDetStat);
VELKOR_NAME(GetLineATResetRsp);
VELKOR_NAME(do_main);
VELKOR_NAME(main);
inline constexpr Name main_and_exit{"_main"};
}  // namespace Velkor

// ---- the port object (the port library's Serial) ----
namespace Serial {
VELKOR_NAME(port);  // the device name
VELKOR_NAME(name);
VELKOR_NAME(dtr);
VELKOR_NAME(rts);
VELKOR_NAME(is_open);
VELKOR_NAME(in_waiting);
VELKOR_NAME(open);
VELKOR_NAME(close);
VELKOR_NAME(flush);
VELKOR_NAME(flushInput);
VELKOR_NAME(read);
VELKOR_NAME(write);
}  // namespace Serial

// ---- the argument record ----
// The fields of the loaded configuration, the working fields the commands
// set on it, and the fields of a host's command record (a command copies
// these into its argument record under the same names).
namespace Args {
// The configuration.
VELKOR_NAME(lineconfig);
VELKOR_NAME(cfgfile);
VELKOR_NAME(baud);
VELKOR_NAME(agbaud);
VELKOR_NAME(atbaud);
VELKOR_NAME(atreset);
VELKOR_NAME(msg_waittime);
VELKOR_NAME(detect);
VELKOR_NAME(detcnt);
VELKOR_NAME(reset);
VELKOR_NAME(externreset);
VELKOR_NAME(skipconnect);
VELKOR_NAME(blskip);
VELKOR_NAME(sysskip);
VELKOR_NAME(oxbpkg);
VELKOR_NAME(qrv_recover_en);
VELKOR_NAME(use_key_union);
VELKOR_NAME(keyfilebl);     // the key files that "cfgtoxml" hands to the efuse tool
VELKOR_NAME(pubkeyfilebl);
VELKOR_NAME(ag_biname);
VELKOR_NAME(bl_biname);
VELKOR_NAME(blhead_biname);
VELKOR_NAME(sys_biname);
VELKOR_NAME(syshead_biname);
VELKOR_NAME(sysburnaddr);
VELKOR_NAME(flexlist);
// Working fields.
VELKOR_NAME(ser);
using Serial::port;
VELKOR_NAME(LineId);
VELKOR_NAME(imgid);
VELKOR_NAME(burnaddr);
VELKOR_NAME(headpath);
VELKOR_NAME(bodypath);
VELKOR_NAME(agskip);
VELKOR_NAME(reset_detect_mod_stay_opened);
VELKOR_NAME(gkeyfile);
VELKOR_NAME(gprivkeyfile);
VELKOR_NAME(gpubkeyfile);
// A command record's fields.
VELKOR_NAME(operation);  // the subcommand of the command line
VELKOR_NAME(verbose);
VELKOR_NAME(lineid);
VELKOR_NAME(cli_flag);
VELKOR_NAME(cli_port);
VELKOR_NAME(erasetype);
VELKOR_NAME(imgtype);
VELKOR_NAME(imginfo);  // the image record "getimginfo" gives back
VELKOR_NAME(efusebin);
VELKOR_NAME(efuserbf);
VELKOR_NAME(memaddr);
VELKOR_NAME(memlen);
VELKOR_NAME(memrbf);
VELKOR_NAME(wrdata);
VELKOR_NAME(memwrf);
VELKOR_NAME(flhstep64k);
VELKOR_NAME(privkeyfile);
VELKOR_NAME(pubkeyfile);
VELKOR_NAME(input);
VELKOR_NAME(output);
VELKOR_NAME(xsdfile);
VELKOR_NAME(xmlfile);
VELKOR_NAME(outfile);

// The fields of a command record that replace the configured ones.
inline constexpr Name command_overrides[] = {reset, cli_port, cli_flag, skipconnect, erasetype};
}  // namespace Args

// args.lineconfig: the configured lines, each with its port.
namespace LineConfig {
VELKOR_NAME(tLineList);
VELKOR_NAME(linenum);
using Serial::port;
}  // namespace LineConfig

// An entry of args.flexlist.
namespace FlexEntry {
VELKOR_NAME(valid);
VELKOR_NAME(filepath);
VELKOR_NAME(flexname);
using Args::burnaddr;
}  // namespace FlexEntry

// ---- the other modules and their objects ----
namespace Image {
VELKOR_NAME(ImageInfo);
VELKOR_NAME(OBMIDENTIFIER);
VELKOR_NAME(DKBIDENTIFIER);
}  // namespace Image

// An image record (Image.ImageInfo): the fields it takes from the argument
// record, its head, and its steps.
namespace ImageInfo {
using Args::bodypath;
using Args::burnaddr;
using Args::headpath;
using Args::imgid;
using Args::imgtype;
VELKOR_NAME(imghd);
VELKOR_NAME(imgbody);  // of imghd: its burnaddr and GetIdentifier()
VELKOR_NAME(GetIdentifier);
VELKOR_NAME(InitInfo);
VELKOR_NAME(SetBurnAddr);
VELKOR_NAME(ResetDLD);
VELKOR_NAME(GetGenImgHdFlag);
VELKOR_NAME(GenAgImghd);
VELKOR_NAME(GenImghd);
VELKOR_NAME(GenImghdForce);
VELKOR_NAME(GetLoadImgFlag);
VELKOR_NAME(LoadImage);
VELKOR_NAME(GetTotalSize);
}  // namespace ImageInfo

namespace Download {
VELKOR_NAME(DLDManage);
VELKOR_NAME(SetTraceInfo);
}  // namespace Download

// A line's download manager (Download.DLDManage), its resynchronisation
// record and its per-image status records.
namespace DLDManage {
VELKOR_NAME(SetDLDPara);
VELKOR_NAME(DLDStatReset);
VELKOR_NAME(DLDStatInit);
VELKOR_NAME(SetDLDSkip);
VELKOR_NAME(SetDLDFail);
VELKOR_NAME(DLDPreSync);
VELKOR_NAME(TryDownload);
VELKOR_NAME(TryDownloadForm);
VELKOR_NAME(DetectTrySync);
VELKOR_NAME(SetDLDSynDetStepStart);
VELKOR_NAME(SetDLDSynDetSuc);
VELKOR_NAME(SetDLDSynDetFail);
VELKOR_NAME(GetDLDStat);
using Velkor::GetDLDProcSize;
VELKOR_NAME(tReSyncInfo);
VELKOR_NAME(IsSyncDetMatch);   // of tReSyncInfo
VELKOR_NAME(step_sync_doing);  // of tReSyncInfo
VELKOR_NAME(dldstate);         // of a status record
VELKOR_NAME(dlderrval);        // of a status record
}  // namespace DLDManage

namespace Tessil {
VELKOR_NAME(QRVManage);
using Download::SetTraceInfo;
}  // namespace Tessil

// A line's agent protocol manager (Tessil.QRVManage).
namespace QRVManage {
VELKOR_NAME(GetSyncStat);
VELKOR_NAME(ResetSyncStat);
VELKOR_NAME(QRVSyncProcess);
VELKOR_NAME(QRVBurnOneTrig);
VELKOR_NAME(QRVGetBurnStat);
VELKOR_NAME(QRVSysReset);
VELKOR_NAME(QRVEFuseRead);
VELKOR_NAME(QRVEFuseBurn);
VELKOR_NAME(QRVEFuseDumpFile);
VELKOR_NAME(QRVMemRd);
VELKOR_NAME(QRVMemWr);
VELKOR_NAME(QRVFlashErase);
}  // namespace QRVManage

namespace Ostrel {
VELKOR_NAME(OstrelMgr);
}  // namespace Ostrel

// A line's boot detection manager (Ostrel.OstrelMgr).
namespace OstrelMgr {
VELKOR_NAME(BootDetClearStat);
VELKOR_NAME(BootDetMarkStat);
VELKOR_NAME(BootDetMgrMain);
VELKOR_NAME(BootDetGetStat);
VELKOR_NAME(tDetFailStat);
VELKOR_NAME(tDetSuccessStat);
}  // namespace OstrelMgr

namespace Tundrel {
VELKOR_NAME(GetTopCfgFile);
using Velkor::LoadParaToArgs;
using Velkor::SetTopCfgFile;
}  // namespace Tundrel

namespace Travim {
using Velkor::LogMgr;
}  // namespace Travim

// The log manager class and its object (Velkor.tLogMgr).
namespace LogMgr {
VELKOR_NAME(loadconfig);
VELKOR_NAME(SetEmbedExeFormat);
VELKOR_NAME(AddMod);
}  // namespace LogMgr

namespace Kovask {
VELKOR_NAME(GenKeyUnion);
VELKOR_NAME(GenKeyPair);
VELKOR_NAME(GenKeyCSrcFile);
}  // namespace Kovask

namespace Drevin {
using Velkor::EFuseGen;
}  // namespace Drevin

namespace EFuseGen {
VELKOR_NAME(Generate);
VELKOR_NAME(CfgToXml);
}  // namespace EFuseGen

// ---- the module's classes ----

namespace FatalError {
VELKOR_NAME(WithResult);
}  // namespace FatalError

// A log writer for one line and thread.
namespace TopThreadMsg {
using Velkor::ModName;
VELKOR_NAME(strid);
VELKOR_NAME(log);
VELKOR_NAME(logError);
VELKOR_NAME(logDebug);
VELKOR_NAME(logWarn);
}  // namespace TopThreadMsg

namespace LineControl {
// Fields.
VELKOR_NAME(BoardStatusVar);
using Velkor::ModName;
VELKOR_NAME(tLineParent);
// Methods.
VELKOR_NAME(SetDTRSignal);
VELKOR_NAME(SetRTSSignal);
VELKOR_NAME(SetRstPinLow);
VELKOR_NAME(SetRstPinHigh);
VELKOR_NAME(SetBootPinLow);
VELKOR_NAME(SetBootPinHigh);
VELKOR_NAME(ResetBoardExcuteNormalMod);
VELKOR_NAME(ResetBoardExcuteDetectMod);
VELKOR_NAME(ResetBoardForce);
VELKOR_NAME(ResetBoard);
VELKOR_NAME(ResetBoardExtern);
VELKOR_NAME(OpenSer);
VELKOR_NAME(CloseSer);
VELKOR_NAME(GetBoardStatus);
VELKOR_NAME(SetBoardStatus);
VELKOR_NAME(ConfigAgentBaud);
VELKOR_NAME(ReCfgPortByCli);
}  // namespace LineControl

namespace FlashOperation {
// Fields.
VELKOR_NAME(AgDownloadStatusVar);
VELKOR_NAME(ATResetRspStr);
VELKOR_NAME(StatePort);
// Components.
VELKOR_NAME(tLineControl);
VELKOR_NAME(tBootDetMgr);
VELKOR_NAME(tDLDMgr);
VELKOR_NAME(tQRVMgr);
// What the line object supplies.
using Velkor::ModName;
VELKOR_NAME(GetDetectPara);
VELKOR_NAME(ImageLock);
VELKOR_NAME(ImageUnLock);
VELKOR_NAME(LineOpSnap);
// Methods: state and hooks.
VELKOR_NAME(CallChildImageLock);
VELKOR_NAME(CallChildImageUnLock);
VELKOR_NAME(CallChildOpSnap);
VELKOR_NAME(ResetDldStat);
VELKOR_NAME(SetAgDownloadStatus);
VELKOR_NAME(GetAgDownloadStatus);
VELKOR_NAME(UpdateStatAfterReset);
VELKOR_NAME(FlashOpResetBoard);
VELKOR_NAME(GetQRVTryRecover);
VELKOR_NAME(GetCliFlag);
VELKOR_NAME(GetCliSkipConnect);
// Agent.
VELKOR_NAME(DownloadAgent);
VELKOR_NAME(QRVSyncDetect);
VELKOR_NAME(TryAgDldOrSync);
// Burns.
VELKOR_NAME(DownloadBurn);
VELKOR_NAME(DownloadBurnOne);
VELKOR_NAME(Burn);
VELKOR_NAME(BurnOne);
VELKOR_NAME(BurnAg);
// Detection.
using DLDManage::DetectTrySync;
VELKOR_NAME(BootATResetCfgBaudOpen);
VELKOR_NAME(BootATResetResponseCheck);
VELKOR_NAME(BootATResetCfgBaudClose);
VELKOR_NAME(BootDetATResetSel);
VELKOR_NAME(BootSyncDetLoop);
VELKOR_NAME(BootSyncDetSelProc);
VELKOR_NAME(IdleSyncDetect);
// Agent service commands.
VELKOR_NAME(TryConnect);
VELKOR_NAME(EfuseRead);
VELKOR_NAME(EfuseBurn);
VELKOR_NAME(MemRead);
VELKOR_NAME(MemWrite);
VELKOR_NAME(FlashErase);
VELKOR_NAME(SysReset);
VELKOR_NAME(EfuseDump);
}  // namespace FlashOperation

// The line object; it derives from FlashOperation.
namespace FlashLineOne {
// Fields.
using Velkor::tProductLine;
using Args::LineId;
using Velkor::ModName;
VELKOR_NAME(StatTypeEnd);
VELKOR_NAME(StatTypeStart);
VELKOR_NAME(Stat);
VELKOR_NAME(TotalSize);
// Methods.
VELKOR_NAME(SetStatStart);
VELKOR_NAME(SetStatEnd);
VELKOR_NAME(GetStat);
VELKOR_NAME(IsBusy);
using FlashOperation::GetDetectPara;
using FlashOperation::ImageLock;
using FlashOperation::ImageUnLock;
using FlashOperation::LineOpSnap;
VELKOR_NAME(UpdateDldSnap);
}  // namespace FlashLineOne

namespace ProductLine {
// Of the class: its one instance.
inline constexpr Name instance{"_INSTANCE"};
// Fields.
VELKOR_NAME(FlashLineList);
VELKOR_NAME(tImageLock);
VELKOR_NAME(tPLLock);
using FlashLineOne::Stat;
using Velkor::ModName;
VELKOR_NAME(args);  // the master argument record
// Methods.
VELKOR_NAME(IsLineExist);
VELKOR_NAME(CreateOneLine);
VELKOR_NAME(FindLineById);
VELKOR_NAME(GetLineById);
VELKOR_NAME(SetLineStart);
VELKOR_NAME(SetLineEnd);
VELKOR_NAME(GetLineStat);
VELKOR_NAME(IsLineBusy);
using FlashOperation::ImageLock;
using FlashOperation::ImageUnLock;
VELKOR_NAME(PLLock);
VELKOR_NAME(PLUnLock);
VELKOR_NAME(TryLockLineFunc);
VELKOR_NAME(UnLockLineFunc);
VELKOR_NAME(TryLockLine);
VELKOR_NAME(UnLockLine);
VELKOR_NAME(GetPLStat);
using FlashOperation::ResetDldStat;
// Status reads (the module's functions of the same kind hand on to these).
using Velkor::GetLineATResetRsp;
using Velkor::GetLineDetStat;
using Velkor::GetLineDldErrV;
using Velkor::GetLineDldStat;
VELKOR_NAME(GetLineDldProcSize);
VELKOR_NAME(GetLineDldTotalSize);
}  // namespace ProductLine

#undef VELKOR_NAME
#undef VELKOR_CODE

}  // namespace velkor::names
