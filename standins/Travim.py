"""Stand-in for the log manager.

`LogMgr` keeps one process-wide table of named log modules, each with an
on/off switch. Writers route their text through the interpreter's `logging`
under the logger "Travim" (a child logger per log module), so a host can
send it anywhere. Every record carries the attribute `travim_module` with the
log module's name, which lets tests capture (module, level, text).
"""

import logging
import sys
import threading

_ROOT = logging.getLogger("Travim")
_lock = threading.Lock()
_modules = {}  # name -> _Writer


def _logger_name(name):
    # The download module's log module has the empty name.
    return name if name else "_"


class _Writer:
    """Writer of one log module."""

    def __init__(self, name):
        self.name = name
        self._on = True
        self._logger = _ROOT.getChild(_logger_name(name))

    def _write(self, level, text):
        if self._on:
            self._logger.log(level, "%s", text, extra={"travim_module": self.name})

    def log(self, text):
        self._write(logging.INFO, text)

    def logDebug(self, text):
        self._write(logging.DEBUG, text)

    def logWarn(self, text):
        self._write(logging.WARNING, text)

    def logError(self, text):
        self._write(logging.ERROR, text)

    def logCritical(self, text):
        self._write(logging.CRITICAL, text)

    def setOn(self):
        self._on = True

    def setOff(self):
        self._on = False


def _writer(name):
    with _lock:
        w = _modules.get(name)
        if w is None:
            w = _modules[name] = _Writer(name)
        return w


class LogMgr:
    """Handle on the process-wide table of log modules."""

    _configured = False

    @classmethod
    def loadconfig(cls):
        """Put the default log set-up in force: everything from debug level
        on goes to standard error, unless the host configured handlers."""
        with _lock:
            if cls._configured:
                return
            cls._configured = True
            if not _ROOT.handlers:
                handler = logging.StreamHandler(sys.stderr)
                handler.setFormatter(logging.Formatter("%(asctime)s %(name)s %(levelname)s %(message)s"))
                _ROOT.addHandler(handler)
            _ROOT.setLevel(logging.DEBUG)

    @classmethod
    def SetEmbedExeFormat(cls, args):
        """Line layout for the command line: the plain message only."""
        with _lock:
            for handler in _ROOT.handlers:
                handler.setFormatter(logging.Formatter("%(message)s"))

    def AddMod(self, name):
        _writer(name)

    def ModLog(self, name):
        # An unregistered name is registered on first use.
        return _writer(name)
