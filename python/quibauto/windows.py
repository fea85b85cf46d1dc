"""Windows of the platform, for clients that must name a parent window (``Init``)."""

from __future__ import annotations

from typing import Any

from . import _native as n

WS_VISIBLE = 0x10000000


class Window:
    """A top-level window owned by the calling thread; destroyed by :meth:`destroy`,
    a ``with`` block or garbage collection. ``int(window)`` is its 32-bit handle."""

    def __init__(self, width: int = 240, height: int = 320, visible: bool = True) -> None:
        self.handle = n.libs().CreateWindowWithProc(None, WS_VISIBLE if visible else 0, 0, 0, width, height, 0, 0)
        if not self.handle:
            raise OSError("cannot create a window")

    def __int__(self) -> int:
        return self.handle

    def __index__(self) -> int:
        return self.handle

    def destroy(self) -> None:
        """Destroys the window (and its children). Idempotent."""
        handle, self.handle = self.handle, 0
        if handle:
            n.libs().DestroyWindow(handle)

    def __enter__(self) -> "Window":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.destroy()

    def __del__(self) -> None:
        try:
            self.destroy()
        except Exception:
            pass
