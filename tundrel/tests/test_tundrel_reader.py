import configparser
import math

import pytest

FAIL = object()


def conf(text):
    c = configparser.ConfigParser()
    c.read_string(text)
    return c


CASES = [
    # kind, value text, result
    ("int", "921600", 921600),
    ("int", "0x1C200", FAIL),
    ("int", "-1", 4294967295),
    ("int", "4294967297", 1),
    ("int", "+7", 7),
    ("int", "007", 7),
    ("int", "1_000", 1000),
    ("int", "1__000", FAIL),
    ("int", "_1", FAIL),
    ("int", "1_", FAIL),
    ("int", "12.5", FAIL),
    ("int", "", FAIL),
    ("int", "- 1", FAIL),
    ("hex", "0x10000", 65536),
    ("hex", "0X10000", 65536),
    ("hex", "10000", 65536),
    ("hex", "aBcD", 0xABCD),
    ("hex", "-1", 4294967295),
    ("hex", "0x1_0", 16),
    ("hex", "0x1ffffffff", 0xFFFFFFFF),
    ("hex", "0x", FAIL),
    ("hex", "g1", FAIL),
    ("bool", "1", 1),
    ("bool", "01", 1),
    ("bool", "+1", 1),
    ("bool", "0", 0),
    ("bool", "2", 0),
    ("bool", "-1", 0),
    ("bool", "4294967297", 0),
    ("bool", "true", FAIL),
    ("bool", "yes", FAIL),
    ("float", "1.5", 1.5),
    ("float", "-2e3", -2000.0),
    ("float", "1.", 1.0),
    ("float", ".5", 0.5),
    ("float", "1_0.5", 10.5),
    ("float", "1e999", math.inf),
    ("float", "-Infinity", -math.inf),
    ("float", "abc", FAIL),
    ("float", "1e", FAIL),
    ("str", "0x10", "0x10"),
    ("other", "  text with blanks", "text with blanks"),
]


@pytest.mark.parametrize("kind,text,want", CASES)
def test_kinds(tundrel, logcap, kind, text, want):
    c = conf("[config]\nv = %s\n" % text)
    sentinel = object()
    got = tundrel.CfgGetOpt(c, "config", "v", sentinel, kind)
    fails = logcap.texts(module="Para")
    if want is FAIL:
        assert got is sentinel
        assert fails == ["CfgGetOpt except:section[config] and option[v]"]
        assert logcap.texts(module="Para", level="info") == fails
    else:
        assert got == want and type(got) is type(want)
        assert fails == []


def test_nan_reads(tundrel):
    assert math.isnan(tundrel.CfgGetOpt(conf("[s]\nv = NaN\n"), "s", "v", 0, "float"))


@pytest.mark.parametrize("section,option", [
    ("nosuch", "v"),          # missing section
    ("config", "nosuch"),     # missing option
    ("config", "pct"),        # a lone percent sign: interpolation fails
])
def test_read_failures_give_default(tundrel, logcap, section, option):
    c = conf("[config]\nv = 1\npct = 50%\n")
    assert tundrel.CfgGetOpt(c, section, option, "dflt", "int") == "dflt"
    assert logcap.texts(module="Para") == ["CfgGetOpt except:section[%s] and option[%s]" % (section, option)]


def test_reader_features(tundrel, logcap):
    c = conf("[DEFAULT]\nbase = 7\n[config]\nBaud = 115200\nref = %(base)s0\n")
    assert tundrel.CfgGetOpt(c, "config", "base", 0, "int") == 7       # default section serves
    assert tundrel.CfgGetOpt(c, "config", "baud", 0, "int") == 115200  # option names folded
    assert tundrel.CfgGetOpt(c, "config", "ref", 0, "int") == 70       # interpolation applied
    assert tundrel.CfgGetOpt(c, "Config", "baud", 0, "int") == 0       # sections as written
    # A default of another type comes back untouched; a non-text kind reads text.
    assert tundrel.CfgGetOpt(c, "config", "nosuch", "off", "bool") == "off"
    assert tundrel.CfgGetOpt(c, "config", "baud", 0, 5) == "115200"
    assert tundrel.CfgGetOpt(c, "config", "baud", 0, "INT") == "115200"


@pytest.mark.parametrize("text", [
    "1e-400", "-1e-400", "0." + "0" * 400 + "1", "1" + "0" * 400, "-1" + "0" * 400 + ".5",
    "1e-310", "4e-324", "0.001e-321", "1000e305", "0.0001e312",
])
def test_floats_at_the_ends_of_the_range_read_as_the_host_reads_them(tundrel, text):
    got = tundrel.CfgGetOpt(conf("[s]\nv = %s\n" % text), "s", "v", None, "float")
    want = float(text)
    assert got == want and math.copysign(1, got) == math.copysign(1, want)
