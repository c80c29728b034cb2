"""The files of production lines on simulated boards: image bodies and the INI
configuration that names them. The top module's tests (`line_setup`), the
first-run example and the benchmark write their lines with it. Nothing here
depends on pytest or on the tool's modules."""

import pathlib
import types

SIZES = dict(agentboot=3000, bootloader=5000, system=0x10000 + 700)   # bytes; other images 4000
SYSTEM_ADDR = 0x80000


def body(seed, size):
    """Image body bytes, different for every seed."""
    pattern = bytes((i * (2 * seed + 1) + seed) & 0xFF for i in range(256))
    return (pattern * (size // 256 + 1))[:size]


def write_lines(folder, devices, flex=(), sizes=None, baud=115200, agbaud=921600, **control):
    """Writes into `folder` the bodies of the agent, bootloader and system
    images (and of the flex images numbered in `flex`) and "line.ini", the
    configuration of one line per device in `devices`; `control` gives
    options of its [control] section. Returns a namespace: `cfgfile` (text),
    `dir` (a pathlib.Path, as are the paths in `files`), `files` and `bodies`
    (image type -> path, bytes), `burnaddr` (image type -> burn address,
    where the configuration gives one)."""
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    size = dict(SIZES, **(sizes or {}))
    bodies, burnaddr, files = {}, {"system": SYSTEM_ADDR}, {}
    for seed, imgtype in enumerate(["agentboot", "bootloader", "system"] + ["flexfile%d" % n for n in flex]):
        bodies[imgtype] = body(seed + 1, size.get(imgtype, 4000))
        files[imgtype] = folder / (imgtype + ".bin")
        files[imgtype].write_bytes(bodies[imgtype])
    text = ["[config]", "linenum = %d" % len(devices), "baud = %d" % baud, "agbaud = %d" % agbaud]
    text += ["line_%d_com = %s" % (i, device) for i, device in enumerate(devices)]
    text += ["[agentboot]", "agpath = %s" % files["agentboot"],
             "[bootloader]", "blpath = %s" % files["bootloader"],
             "[system]", "syspath = %s" % files["system"], "burnaddr = %d" % burnaddr["system"],
             "[control]"]
    text += ["%s = %s" % kv for kv in control.items()]
    for n in flex:
        name = "flexfile%d" % n
        burnaddr[name] = 0x200000 + 0x40000 * n
        text += ["[%s]" % name, "filepath = %s" % files[name], "burnaddr = 0x%x" % burnaddr[name]]
    cfgfile = folder / "line.ini"
    cfgfile.write_text("\n".join(text) + "\n")
    return types.SimpleNamespace(cfgfile=str(cfgfile), dir=folder, files=files, bodies=bodies, burnaddr=burnaddr)
