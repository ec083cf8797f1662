"""A Pillow plugin for FLIC files, decoded by the Zindelo library.

    import zindelo.pillow
    from PIL import Image
    with Image.open("crusher.flc") as im:
        for k in range(im.n_frames):
            im.seek(k)
            im.save("frame%03d.png" % k)

Importing it registers an opener for .fli and .flc files (and the MIME type
video/x-flic), tried before Pillow's own FLI plugin.  An opened file is in
mode P with each picture's palette; n_frames is the number of pictures of
one pass with one picture per frame (zplay --timing frames: frames that
change nothing add their time to the picture before), seek(k) goes to any
of them in any order, info["duration"] is how long picture k stays on
screen in milliseconds, and info["loop"] is 0 (the animation plays for
ever).  Files the system refuses but zplay shows (other sizes, a prefix
chunk) open in their own size and colours, as zplay shows them.  The whole pass is decoded when the
file is opened.  A file the library cannot show raises OSError with the
library's message.
"""

import io
import os
import stat
import tempfile
from typing import IO, List, Optional

from PIL import Image, ImageFile, ImagePalette

from . import Error, pictures
from .picture import Picture

__all__ = ["FlicImageFile", "FORMAT", "MIME"]

FORMAT = "ZINDELO"
MIME = "video/x-flic"


def _accept(prefix: bytes) -> bool:
    # The header's magic: a little-endian word at offset 4.
    return prefix[4:6] in (b"\x11\xaf", b"\x12\xaf")


def _decode(fp: IO[bytes], filename: Optional[str]) -> List[Picture]:
    """Every picture of one pass of the file `fp` holds."""
    try:
        fd = fp.fileno()
        regular = stat.S_ISREG(os.fstat(fd).st_mode)
    except (AttributeError, OSError, io.UnsupportedOperation):
        regular = False
    if regular:
        # The library opens the file again: by its name when that is still
        # this file (the messages name it), else by the descriptor's.
        name = "/proc/self/fd/%d" % fd
        if isinstance(filename, str) and filename:
            try:
                if os.path.samestat(os.stat(filename), os.fstat(fd)):
                    name = filename
            except OSError:
                pass
        return list(pictures(name, timing="frames"))
    fp.seek(0)
    with tempfile.NamedTemporaryFile(suffix=".flc") as t:
        t.write(fp.read())
        t.flush()
        return list(pictures(t.name, timing="frames"))


class FlicImageFile(ImageFile.ImageFile):
    """A FLIC file opened by Image.open (mode P, one frame per picture)."""

    format = FORMAT
    format_description = "FLIC animation (Zindelo)"
    _close_exclusive_fp_after_loading = False

    def _open(self) -> None:
        try:
            self._pictures = _decode(self.fp, getattr(self, "filename", None))
        except Error as e:
            raise OSError(str(e)) from e
        if not self._pictures:
            raise OSError("%s: the file shows no picture" % (getattr(self, "filename", "") or "FLIC"))
        first = self._pictures[0]
        self._size = (first.width, first.height)
        self.mode = "P"
        self.n_frames = len(self._pictures)
        self.is_animated = self.n_frames > 1
        self.info["loop"] = 0
        self.tile = []
        self._loaded = -1
        self._at = 0
        self._select(0)

    def _select(self, frame: int) -> None:
        pic = self._pictures[frame]
        self._at = frame
        self.info["duration"] = pic.duration_ms
        self.palette = ImagePalette.raw("RGB", pic.palette_bytes)

    def seek(self, frame: int) -> None:
        if not 0 <= frame < self.n_frames:
            raise EOFError("no frame %d: the file has %d" % (frame, self.n_frames))
        self._select(frame)

    def tell(self) -> int:
        return self._at

    def load(self):  # type: ignore[no-untyped-def]
        if self._loaded != self._at:
            pic = self._pictures[self._at]
            self.im = Image.core.new("P", self.size)
            self.frombytes(pic.pixels)
            self.palette = ImagePalette.raw("RGB", pic.palette_bytes)
            self._loaded = self._at
        return Image.Image.load(self)


def _register() -> None:
    Image.register_open(FORMAT, FlicImageFile, _accept)
    Image.register_extensions(FORMAT, [".fli", ".flc"])
    Image.register_mime(FORMAT, MIME)
    # Ahead of Pillow's own FLI plugin, whichever was registered first: every
    # plugin is loaded now, and this one goes to the front.
    Image.init()
    Image.ID.remove(FORMAT)
    Image.ID.insert(0, FORMAT)


_register()
