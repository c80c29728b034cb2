"""Stand-in for the patch-package module.

`OxbTest()` returns the patch package that bootloader heads may carry: the
bytes held in `package`, empty (no package) unless a host or a test sets it.
"""

package = b""


def OxbTest():
    return bytes(package)
