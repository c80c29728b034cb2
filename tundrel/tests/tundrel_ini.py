"""Configuration texts shared by the tests of this folder."""

# Every section and option of the configuration, each with a value that
# is taken as it stands.
FULL = """
[config]
linenum = 3
line_0_com = COM3
line_2_com = COM5
baud = 921600
agbaud = 921600
[security]
hashtype = 1
generate_package = 1
use_key_union = 0
privkeyfile = k/priv.pem
pubkeyfile = k/pub.pem
privkeyfilebl = k/privbl.pem
pubkeyfilebl = k/pubbl.pem
[agentboot]
agpath = ag.bin
agloadskip = 1
[bootloader]
headpath = blh.bin
blpath = bl.bin
blloadskip = 1
[system]
headpath = sysh.bin
syspath = sys.bin
sysloadskip = 0
burnaddr = 65536
[control]
detect = 2
reset = 1
premptest = 1
prmptime = 20
trace = 0x3
genhead = 1
externreset = rst --x
atreset = at+kwzrst=delay,200
atbaud = 115200
detcnt = 5
max_preamble_cnt = 10
msg_waittime = 3
qrv_recover_en = 1
prempt_detect_time = 30
pullup_qspi = 1
[test]
test_protocol = key
[flexfile1]
filepath = f1.bin
burnaddr = 0x80000
"""
