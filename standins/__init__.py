"""Stand-ins for the platform modules a host normally provides, installed as
this package so that they never shadow a host's own modules.

`platform_module(name)` gives the host's own module `name` when there is
one, else the stand-in of this package. The extension modules find their
platform modules through it, and the stand-ins find each other through it.
"""

import importlib


def platform_module(name):
    try:
        return importlib.import_module(name)
    except ModuleNotFoundError as exc:
        if exc.name != name:
            raise  # the host's module is there but lacks something it needs
    return importlib.import_module(__name__ + "." + name)
