"""What the README hands to operators and host developers works as it
says: the sample efuse schema and description under examples/ go through
"efusegen", and the host snippet of the README burns a simulated board and
fails loudly when a line is not burned."""

import os
import re
import shlex
import struct
import sys
import threading
import types

import pytest

import Image
import Sendral
import testkit
import Velkor

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXAMPLES = os.path.join(ROOT, "examples")
XSD = os.path.join(EXAMPLES, "efuse_config.xsd")
XML = os.path.join(EXAMPLES, "efuse_config.xml")
SAMPLE_WORDS = [1, 0, 0, 0xA5A5, 0, 0, 0, 0x80000000]


def test_sample_efuse_files_make_a_binary_through_the_host_entry_and_the_command_line(tmp_path, monkeypatch):
    out = tmp_path / "host.bin"
    assert Velkor.do_main("efusegen", types.SimpleNamespace(xsdfile=XSD, xmlfile=XML, outfile=str(out))) == 0
    assert struct.unpack("<8I", out.read_bytes()) == tuple(SAMPLE_WORDS)

    # The README's command line, from the clone: it writes the binary
    # outside the clone (here into tmp_path in its place).
    (recipe,) = testkit.readme_block("sets words 0, 3 and 7:\n")
    argv = shlex.split(recipe)
    assert argv[0] == ".venv/bin/velkor"
    argv[0] = "velkor"
    outfile = argv.index("-o") + 1
    assert os.path.isabs(argv[outfile]) and not argv[outfile].startswith(ROOT + os.sep)
    monkeypatch.chdir(ROOT)
    cli = tmp_path / "cli.bin"
    argv[outfile] = str(cli)
    monkeypatch.setattr(sys, "argv", argv)
    assert Velkor.main() == 0
    assert cli.read_bytes() == out.read_bytes()

    # The sample schema is a real check: a word past the last is refused.
    bad = tmp_path / "bad.xml"
    bad.write_text('<efuse><word index="8">0x2</word></efuse>')
    args = types.SimpleNamespace(xsdfile=XSD, xmlfile=str(bad), outfile=str(tmp_path / "bad.bin"))
    assert Velkor.do_main("efusegen", args) == Sendral.FileCheckErr
    assert not (tmp_path / "bad.bin").exists()


def readme_host_snippet():
    """The indented code block of the README's Host entry section that
    burns the lines."""
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        text = f.read()
    section = text.split("\n## Host entry\n", 1)[1]
    block = re.search(r"\n\n((?:    .*\n|\n)+?)(?=\S)", section).group(1)
    assert "do_main(\"burn\"" in block
    return "\n".join(line[4:] for line in block.splitlines())


@pytest.mark.parametrize("fault, outcome", [
    ({}, None),
    ({"burn_status": {Image.DKBIDENTIFIER: 0x77}}, "lines not burned (line: result): {0: 119}"),
])
def test_readme_host_snippet_burns_and_reports_a_failed_line(line_setup, monkeypatch, fault, outcome):
    setup = line_setup()
    for name, value in fault.items():
        setattr(setup.boards[0], name, value)
    monkeypatch.chdir(setup.dir)
    errors = []
    monkeypatch.setattr(threading, "excepthook", lambda hook: errors.append(hook.exc_value))
    code = compile(readme_host_snippet(), "README.md host snippet", "exec")
    if outcome is None:
        exec(code, {})
        assert setup.boards[0].flash.read(setup.burnaddr["system"], len(setup.bodies["system"])) == \
            setup.bodies["system"]
    else:
        with pytest.raises(SystemExit, match=re.escape(outcome)):
            exec(code, {})
    assert errors == []


def test_readme_host_snippet_reports_a_failed_load(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)      # no line.ini here
    with pytest.raises(SystemExit, match="configuration not loaded: result 0x31"):
        exec(compile(readme_host_snippet(), "README.md host snippet", "exec"), {})
