"""zindelo.Picture: one picture of a FLIC file's playback, as
zindelo.pictures() yields them."""

from typing import TYPE_CHECKING, Any, Tuple

if TYPE_CHECKING:  # pragma: no cover - for type checkers only
    import numpy
    from PIL import Image

__all__ = ["Picture"]

RGB = Tuple[int, int, int]


class Picture:
    """One picture as the player showed it.

    width, height: its size in pixels (320 x 200 or 320 x 400 for the files
    the player shows).
    pixels: width * height palette indices, row after row (bytes).
    palette: the 256 colours as (r, g, b) triples of 0..255, the window's
    and the captures' colours (each 6-bit level v as (v << 2) | (v >> 4)).
    duration_ms: how long it stayed on screen, in milliseconds of the
    player's clock.
    index: 0, 1, 2, ... in the order of the playback.
    """

    __slots__ = ("width", "height", "pixels", "_palette", "duration_ms", "index")

    def __init__(self, width: int, height: int, pixels: bytes, palette: bytes, duration_ms: int,
                 index: int) -> None:
        if len(pixels) != width * height:
            raise ValueError("pixels holds %d bytes, not width * height = %d" % (len(pixels), width * height))
        if len(palette) != 768:
            raise ValueError("palette holds %d bytes, not 256 x (r, g, b) = 768" % len(palette))
        self.width = width
        self.height = height
        self.pixels = bytes(pixels)
        self._palette = bytes(palette)
        self.duration_ms = duration_ms
        self.index = index

    @property
    def palette(self) -> Tuple[RGB, ...]:
        """The 256 colours, (r, g, b) each."""
        p = self._palette
        return tuple((p[i], p[i + 1], p[i + 2]) for i in range(0, 768, 3))

    @property
    def palette_bytes(self) -> bytes:
        """The palette as 768 bytes, r, g, b after one another."""
        return self._palette

    def to_image(self) -> "Image.Image":
        """The picture as a Pillow image in mode P with its palette.  Needs
        Pillow (ImportError without it)."""
        try:
            from PIL import Image
        except ImportError as e:
            raise ImportError("Picture.to_image() needs Pillow (pip install pillow, or python3-pil)") from e
        im = Image.frombytes("P", (self.width, self.height), self.pixels)
        im.putpalette(self._palette)
        return im

    def to_numpy(self, rgb: bool = False) -> "numpy.ndarray":
        """The picture as a numpy array: (height, width) palette indices of
        type uint8, or with rgb=True (height, width, 3) colours.  Needs numpy
        (ImportError without it)."""
        try:
            import numpy
        except ImportError as e:
            raise ImportError("Picture.to_numpy() needs numpy (pip install numpy, or python3-numpy)") from e
        indices = numpy.frombuffer(self.pixels, dtype=numpy.uint8).reshape(self.height, self.width)
        if not rgb:
            return indices.copy()
        return numpy.frombuffer(self._palette, dtype=numpy.uint8).reshape(256, 3)[indices]

    def __eq__(self, other: Any) -> bool:
        if not isinstance(other, Picture):
            return NotImplemented
        return (self.width, self.height, self.pixels, self._palette, self.duration_ms, self.index) == \
            (other.width, other.height, other.pixels, other._palette, other.duration_ms, other.index)

    __hash__ = None  # type: ignore[assignment]

    def __repr__(self) -> str:
        return "<zindelo.Picture %d: %dx%d, %d ms>" % (self.index, self.width, self.height, self.duration_ms)
