"""Stand-in for the shared constants module: error codes, download states,
limits and the protocol test-mode text.

Error codes are distinct integers, never 0 (success), never 1 (the NACK
status of the reply checks) and never 0x70 (the download module's own
preamble code).
"""

# Lines and the production line
LineBusyError = 0x20
LineNoNumError = 0x21
LineNotExistError = 0x22
CreateLineFailError = 0x23
LineExceptError = 0x24
AgNotSyncInvRstErr = 0x25
AgentBootSyncErr = 0x26
ComOpenFailErr = 0x27
UnknownExceptError = 0x28

# Files and images
UnknownImageError = 0x30
FileNotExistErr = 0x31
FileCheckErr = 0x32
ImageSizeErr = 0x33
InvalidBodyKeyHashError = 0x34

# Serial exchanges. CrcCheckError, CommandIDError and LenCrcCheckError are
# also the codes the agent puts into its NACK replies.
CmdParaError = 0x40
UartReadWriteTimeOutErr = 0x41
CrcCheckError = 0x42
CommandMissMatchErr = 0x43
SequenceCheckError = 0x44
CommandIDError = 0x45
LenCrcCheckError = 0x46
RspDataLenErr = 0x47
MsgMaxCntErr = 0x48
PreambleNoRspErr = 0x49
DownloadBreakError = 0x4A

# Download states
gdldidle = 0
gdldstart = 1
gdldsuccess = 2
gdldfail = 3
gdldskip = 4
gdldfailsyning = 5
gdldfailsynsuc = 6
gdldfailsynfail = 7

# Limits
gMaxLineNum = 16
gMaxDldFileNum = 10

# Protocol test mode is on while the configured test_protocol equals this.
TestProtocolMagic = "ProtocolRobustnessTest"
