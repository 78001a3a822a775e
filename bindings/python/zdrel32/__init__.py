"""zdrel32 for Python: the shared user profile of a group of desktop programs.

    import zdrel32
    zdrel32.register_product("Planner")
    zdrel32.set_specific_string("Planner", "City", "Lisbon")
    zdrel32.get_newest_string("City")        # ('Lisbon', 'Planner')

Every function takes names and texts as str (encoded in the profile's code
page) or as bytes (passed as they are). Setters return True when the value
was stored; getters return the value, or None when there is none. Texts come
back as str, every byte decoded, so that a name read back names the same
product when it is passed in again; the *_bytes forms give the bytes
themselves.

What the library cannot be handed is refused with ValueError before it is
called: a text holding a zero byte (C would end it there and name another
product or key), a number outside its C type's range (it would wrap).

The library is ZDREL32.dll on Windows (of the interpreter's bitness: one
put into this package's directory, else one beside python.exe or in the
system's directories) and libzdrel32.so.1 elsewhere; the environment
variable ZDREL32_LIBRARY names another file, by its full path. Without the
library the import fails with LibraryNotFoundError (an ImportError), whose
message says how to install the library or where to point the variable.
"""
import codecs
import ctypes
import encodings.cp1252
import operator
import os
import sys
from ctypes import POINTER, byref, c_char_p, c_double, c_int32, c_uint32

# The version of the library this package was made with (the release's).
__version__ = "1.3.4"

__all__ = [
    "__version__", "CODE_PAGE", "LIBRARY_VARIABLE", "LibraryNotFoundError", "library", "wep", "register_product", "unregister_product",
    "set_specific_string", "get_specific_string", "get_specific_bytes",
    "set_specific_double", "get_specific_double", "set_specific_date", "get_specific_date",
    "get_newest_string", "get_newest_bytes", "get_newest_double", "get_newest_date",
    "timestamp_is_newer",
]

# BEGIN GENERATED from src/interface/signatures.list by bindings/generate.py
_SIGNATURES = {
    'WEP': (c_int32,),
    'UP_RegisterProduct': (c_char_p,),
    'UP_SetSpecificString': (c_char_p, c_char_p, c_char_p,),
    'UP_GetSpecificString': (c_char_p, c_char_p, c_char_p, c_int32, POINTER(c_uint32),),
    'UP_UnRegisterProduct': (c_char_p,),
    'UP_GetNewestString': (c_char_p, c_char_p, c_int32, c_char_p, c_int32,),
    'UP_GetNewestDate': (c_char_p, POINTER(c_int32), POINTER(c_int32), POINTER(c_int32), c_char_p, c_int32,),
    'UP_GetNewestDouble': (c_char_p, POINTER(c_double), c_char_p, c_int32,),
    'UP_GetSpecificDate': (c_char_p, c_char_p, POINTER(c_int32), POINTER(c_int32), POINTER(c_int32), POINTER(c_uint32),),
    'UP_GetSpecificDouble': (c_char_p, c_char_p, POINTER(c_double), POINTER(c_uint32),),
    'UP_SetSpecificDate': (c_char_p, c_char_p, c_uint32, c_uint32, c_uint32,),
    'UP_SetSpecificDouble': (c_char_p, c_char_p, c_double,),
    'UP_TimestampIsNewer': (c_uint32, c_uint32,),
}
# END GENERATED

# Windows converts the profile's text with the system's ANSI code page; the
# library's own file layer elsewhere reads and writes Windows-1252.
CODE_PAGE = "mbcs" if sys.platform == "win32" else "cp1252"

# Any product may have written any byte. Windows-1252 leaves 0x81, 0x8D,
# 0x8F, 0x90 and 0x9D undefined, and Python's codec refuses them; Windows'
# own conversion reads each as the code point of its number (U+0081...) and
# writes it back the same way, and so does ours. On Windows a byte the ANSI
# code page does not convert (a stray byte of a double-byte code page) reads
# as a lone surrogate and is written back as the byte it was.
if sys.platform == "win32":
    def _to_bytes(text):
        return text.encode(CODE_PAGE, "surrogateescape")

    def _to_text(data):
        return data.decode(CODE_PAGE, "surrogateescape")
else:
    _DECODING_TABLE = "".join(chr(byte) if character == "\ufffe" else character
                              for byte, character in enumerate(encodings.cp1252.decoding_table))
    _ENCODING_TABLE = codecs.charmap_build(_DECODING_TABLE)

    def _to_bytes(text):
        return codecs.charmap_encode(text, "strict", _ENCODING_TABLE)[0]

    def _to_text(data):
        return codecs.charmap_decode(data, "strict", _DECODING_TABLE)[0]

# A value the library stores is at most 240 bytes (its entry of 255 also
# holds "~~", a lead character and the time of writing; one written by hand
# may have 255), so the first buffer nearly always fits; a product name may
# be of any length.
_FIRST_BUFFER_SIZE = 256
# The length the call takes is a 32-bit signed number.
_LARGEST_BUFFER_SIZE = 2**31 - 1


# The variable that names the library's file when it is not where the
# system's loader looks.
LIBRARY_VARIABLE = "ZDREL32_LIBRARY"


class LibraryNotFoundError(ImportError):
    """The shared library could not be loaded; the message says how to get it."""


def _not_loaded(name, error):
    if LIBRARY_VARIABLE in os.environ:
        where = f"{LIBRARY_VARIABLE} names {os.environ[LIBRARY_VARIABLE]!r}, which did not load"
        fix = f"set {LIBRARY_VARIABLE} to the full path of the library's file, or unset it"
    elif sys.platform == "win32":
        bits = 64 if sys.maxsize > 2**32 else 32
        where = f"no ZDREL32.dll of this interpreter's bitness ({bits}-bit) was found"
        fix = (f"copy {'x64' if bits == 64 else 'x86'}\\ZDREL32.dll of the Windows kit into "
               f"{os.path.dirname(os.path.abspath(__file__))} or beside python.exe, "
               f"or set {LIBRARY_VARIABLE} to its full path")
    else:
        where = f"{name} was not found"
        fix = (f"install it from the zdrel32-{__version__}.tar.gz of the zdrel32 releases (its "
               f"packaging/build-debian-packages makes the Debian package libzdrel32-1; or cmake --install), "
               f"or set {LIBRARY_VARIABLE} to the full path of a libzdrel32.so.1")
    return LibraryNotFoundError(f"zdrel32 needs the zdrel32 library: {where} ({error}); {fix}")


def _load():
    if sys.platform == "win32":
        # Python finds a module beside python.exe or in the system's
        # directories, not on the PATH: a ZDREL32.dll put into this package
        # is taken first. WinDLL: __stdcall, the 32-bit module's convention
        # (one and the same on x64).
        beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ZDREL32.dll")
        default = beside if os.path.exists(beside) else "ZDREL32.dll"
        load = ctypes.WinDLL
    else:
        default = "libzdrel32.so.1"
        load = ctypes.CDLL
    file_name = os.environ.get(LIBRARY_VARIABLE, default)
    try:
        loaded = load(file_name)
    except OSError as error:
        # A bare OSError from ctypes names a file but not what to do; the
        # import fails with the remedy instead.
        raise _not_loaded(file_name, error) from None
    for name, argument_types in _SIGNATURES.items():
        function = getattr(loaded, name)
        function.argtypes = argument_types
        function.restype = c_int32
    return loaded


library = _load()
"""The loaded library, each of its functions declared as the header has it."""


def _encoded(text):
    if isinstance(text, bytes):
        encoded = text
    elif isinstance(text, str):
        encoded = _to_bytes(text)
    else:
        raise TypeError(f"a name or text must be str or bytes, not {type(text).__name__}")
    if b"\0" in encoded:
        raise ValueError("a name or text holds a zero byte, where the library would end it")
    return encoded


def _in_range(number, low, high, what):
    number = operator.index(number)
    if not low <= number <= high:
        raise ValueError(f"{what} {number} is outside {low}..{high}")
    return number


def _uint32(number):
    return _in_range(number, 0, 2**32 - 1, "the unsigned 32-bit number")


def _int32(number):
    return _in_range(number, -2**31, 2**31 - 1, "the 32-bit number")


def _unsigned(component):
    # The header declares the date components int32_t, but they are stored
    # and read as unsigned decimals: the same 32 bits, read as unsigned.
    return component.value & 0xFFFFFFFF


def _is_full(buffer):
    # The library copies at most length - 1 bytes: a full buffer may hold a cut text.
    return buffer.raw[-2] != 0


def _call_growing(call):
    """Calls call(text_buffer, product_buffer), again with the full one
    doubled while either is full; (text, product) as bytes, or None when the
    call returns 0. A text that fills even the largest buffer is refused,
    never returned cut."""
    sizes = [_FIRST_BUFFER_SIZE, _FIRST_BUFFER_SIZE]
    while True:
        text, product = (ctypes.create_string_buffer(size) for size in sizes)
        if call(text, product) != 1:
            return None
        full = [_is_full(text), _is_full(product)]
        if not any(full):
            return text.value, product.value
        for index, buffer in enumerate([text, product]):
            if full[index]:
                if len(buffer) >= _LARGEST_BUFFER_SIZE:
                    raise OverflowError("the text is longer than the largest buffer the library can fill")
                sizes[index] = min(2 * len(buffer), _LARGEST_BUFFER_SIZE)


def wep(exit_code=0):
    """The exit procedure; always 1."""
    return library.WEP(_int32(exit_code))


def register_product(product):
    return library.UP_RegisterProduct(_encoded(product)) == 1


def unregister_product(product):
    """False when the product was not enrolled."""
    return library.UP_UnRegisterProduct(_encoded(product)) == 1


def set_specific_string(product, key, value):
    return library.UP_SetSpecificString(_encoded(product), _encoded(key), _encoded(value)) == 1


def get_specific_bytes(product, key):
    """(value, timestamp) with the value as bytes, or None."""
    timestamp = c_uint32()
    found = _call_growing(lambda text, _: library.UP_GetSpecificString(
        _encoded(product), _encoded(key), text, len(text), byref(timestamp)))
    return None if found is None else (found[0], timestamp.value)


def get_specific_string(product, key):
    """(value, timestamp), or None when the product is not enrolled or the
    entry is missing or empty. The timestamp counts seconds since 1970 (UTC)."""
    found = get_specific_bytes(product, key)
    return None if found is None else (_to_text(found[0]), found[1])


def set_specific_double(product, key, number):
    return library.UP_SetSpecificDouble(_encoded(product), _encoded(key), number) == 1


def get_specific_double(product, key):
    """(number, timestamp), or None; a text that is no number reads as 0.0."""
    number, timestamp = c_double(), c_uint32()
    if library.UP_GetSpecificDouble(_encoded(product), _encoded(key), byref(number), byref(timestamp)) != 1:
        return None
    return number.value, timestamp.value


def set_specific_date(product, key, date):
    """date: three numbers from 0 to 2**32 - 1, stored as "first/second/third"."""
    first, second, third = (_uint32(component) for component in date)
    return library.UP_SetSpecificDate(_encoded(product), _encoded(key), first, second, third) == 1


def get_specific_date(product, key):
    """((first, second, third), timestamp), or None when the entry holds no date."""
    first, second, third, timestamp = c_int32(), c_int32(), c_int32(), c_uint32()
    if library.UP_GetSpecificDate(_encoded(product), _encoded(key), byref(first), byref(second),
                                  byref(third), byref(timestamp)) != 1:
        return None
    return (_unsigned(first), _unsigned(second), _unsigned(third)), timestamp.value


def get_newest_bytes(key):
    """(value, product) as bytes for the newest value among enrolled products, or None."""
    return _call_growing(lambda text, product: library.UP_GetNewestString(
        _encoded(key), text, len(text), product, len(product)))


def get_newest_string(key):
    """(value, product) for the newest value among enrolled products, or None."""
    found = get_newest_bytes(key)
    return None if found is None else (_to_text(found[0]), _to_text(found[1]))


def get_newest_double(key):
    """(number, product), or None."""
    number = c_double()
    found = _call_growing(lambda _, product: library.UP_GetNewestDouble(
        _encoded(key), byref(number), product, len(product)))
    return None if found is None else (number.value, _to_text(found[1]))


def get_newest_date(key):
    """((first, second, third), product), or None."""
    first, second, third = c_int32(), c_int32(), c_int32()
    found = _call_growing(lambda _, product: library.UP_GetNewestDate(
        _encoded(key), byref(first), byref(second), byref(third), product, len(product)))
    return None if found is None else ((_unsigned(first), _unsigned(second), _unsigned(third)),
                                       _to_text(found[1]))


def timestamp_is_newer(a, b):
    return library.UP_TimestampIsNewer(_uint32(a), _uint32(b)) == 1
