"""The Python package against the built library (ZDREL32_LIBRARY), each test
on a profile directory of its own."""
import ctypes
import importlib.metadata
import os
import subprocess
import sys

import pytest


@pytest.fixture
def zdrel32(tmp_path, monkeypatch):
    monkeypatch.setenv("ZDREL_PROFILE_DIR", str(tmp_path))
    import zdrel32 as module
    assert module.register_product("Ledger") and module.register_product("Planner")
    return module


def profile_bytes(tmp_path):
    return (tmp_path / "zandurel.ini").read_bytes()


def test_the_version_is_the_installed_distributions(zdrel32):
    assert zdrel32.__version__ == importlib.metadata.version("zdrel32")
    assert zdrel32.__version__.count(".") == 2


def test_enrolment(zdrel32):
    assert zdrel32.wep(7) == 1
    assert zdrel32.register_product("Gone") and zdrel32.unregister_product("Gone")
    assert not zdrel32.unregister_product("Gone")
    assert not zdrel32.set_specific_string("Gone", "City", "Oslo")


@pytest.mark.parametrize("product, key, value", [
    ("a=b", "City", "Oslo"),         # a refused product name
    ("Ledger", "[City", "Oslo"),     # a refused key name
    ("Ledger", "City", "two\nlines"),
    ("Unknown", "City", "Oslo"),     # not enrolled
])
def test_refused_writes_change_nothing(zdrel32, tmp_path, product, key, value):
    before = profile_bytes(tmp_path)
    assert not zdrel32.set_specific_string(product, key, value)
    assert profile_bytes(tmp_path) == before


def test_texts(zdrel32):
    assert zdrel32.set_specific_string("Ledger", "City", "Lisbon")
    value, timestamp = zdrel32.get_specific_string("Ledger", "City")
    assert value == "Lisbon" and timestamp > 0
    assert zdrel32.get_specific_string("Ledger", "Nothing") is None
    assert zdrel32.set_specific_string("Planner", "City", "Porto")
    assert zdrel32.get_newest_string("City") in [("Porto", "Planner"), ("Lisbon", "Ledger")]
    assert zdrel32.get_newest_string("Unknown") is None


def test_code_page_and_bytes(zdrel32):
    assert zdrel32.set_specific_string("Ledger", "Street", "Rua São Bento €")
    assert zdrel32.get_specific_string("Ledger", "Street")[0] == "Rua São Bento €"
    assert zdrel32.get_specific_bytes("Ledger", "Street")[0] == "Rua São Bento €".encode("cp1252")
    # 0x81 has no character in Windows-1252; it reads as U+0081.
    assert zdrel32.set_specific_string(b"Ledger", b"Raw", b"\x81\xff")
    assert zdrel32.get_specific_bytes("Ledger", "Raw")[0] == b"\x81\xff"
    assert zdrel32.get_newest_bytes("Raw") == (b"\x81\xff", b"Ledger")
    assert zdrel32.get_specific_string("Ledger", "Raw")[0] == "\x81\xff"
    with pytest.raises(UnicodeEncodeError):
        zdrel32.set_specific_string("Ledger", "Greek", "λ")
    with pytest.raises(TypeError):
        zdrel32.register_product(42)


def test_numbers_and_dates(zdrel32):
    assert zdrel32.set_specific_double("Ledger", "Income", 1234.5)
    number, timestamp = zdrel32.get_specific_double("Ledger", "Income")
    assert number == 1234.5 and timestamp > 0
    assert zdrel32.get_newest_double("Income") == (1234.5, "Ledger")
    assert zdrel32.get_specific_double("Ledger", "Nothing") is None

    assert zdrel32.set_specific_date("Planner", "Holiday", (24, 12, 2026))
    date, timestamp = zdrel32.get_specific_date("Planner", "Holiday")
    assert date == (24, 12, 2026) and timestamp > 0
    assert zdrel32.get_newest_date("Holiday") == ((24, 12, 2026), "Planner")
    assert zdrel32.set_specific_string("Ledger", "City", "Lisbon")
    assert zdrel32.get_specific_date("Ledger", "City") is None


def test_timestamps(zdrel32):
    assert zdrel32.timestamp_is_newer(2, 1)
    assert not zdrel32.timestamp_is_newer(1, 1)
    assert zdrel32.timestamp_is_newer(0xFFFFFFFF, 0)


def test_long_product_name_is_read_whole(zdrel32):
    name = "p" * 300
    assert zdrel32.register_product(name) and zdrel32.set_specific_string(name, "Only", "here")
    assert zdrel32.get_newest_string("Only") == ("here", name)


def test_raw_calls_cut_buffers_and_skip_optional_outputs(zdrel32):
    library = zdrel32.library
    assert zdrel32.set_specific_string("Ledger", "City", "Lisbon")
    buffer = ctypes.create_string_buffer(b"x" * 8, 8)
    assert library.UP_GetSpecificString(b"Ledger", b"City", buffer, 5, None) == 1
    assert buffer.raw == b"Lisb\0xxx"
    assert library.UP_GetSpecificString(b"Ledger", b"City", buffer, 0, None) == 0
    assert library.UP_GetSpecificString(None, b"City", buffer, 8, None) == 0
    assert library.UP_GetNewestString(b"City", buffer, 8, None, 0) == 1
    assert buffer.value == b"Lisbon"
    number = ctypes.c_double()
    assert library.UP_GetSpecificDouble(b"Ledger", b"City", ctypes.byref(number), None) == 1
    assert number.value == 0.0


# What the library cannot be handed as it is: a zero byte would end the C
# string early ("Led\0ger" names Led), a number outside the C type's range
# would wrap. Each is refused before the library is called; "Led" is enrolled
# and Ledger has a City, so that a cut name would find something to change.
@pytest.mark.parametrize("function, arguments", [
    pytest.param("register_product", ("Led\0ger",), id="product-enrolled"),
    pytest.param("set_specific_string", ("Led\0ger", "City", "Oslo"), id="product-set"),
    pytest.param("set_specific_string", ("Ledger", "City\0Old", "Oslo"), id="key-set"),
    pytest.param("set_specific_string", ("Ledger", "City", "Oslo\0Bergen"), id="value"),
    pytest.param("set_specific_string", (b"Led\0ger", b"City", b"Oslo"), id="product-bytes"),
    pytest.param("get_specific_string", ("Led\0ger", "City"), id="product-read"),
    pytest.param("get_newest_string", ("City\0Old",), id="key-newest"),
    pytest.param("set_specific_double", ("Ledger", "City\0Old", 1.5), id="key-number"),
    pytest.param("set_specific_date", ("Ledger", "Holiday", (-1, 2**32 + 5, 7)), id="date-wraps"),
    pytest.param("set_specific_date", ("Ledger", "Holiday", (1, 2, 2**32)), id="date-2**32"),
    pytest.param("timestamp_is_newer", (-1, 0), id="timestamp-negative"),
    pytest.param("timestamp_is_newer", (0, 2**32), id="timestamp-2**32"),
    pytest.param("wep", (2**31,), id="exit-code-2**31"),
])
def test_what_cannot_be_carried_is_refused(zdrel32, tmp_path, function, arguments):
    assert zdrel32.register_product("Led") and zdrel32.set_specific_string("Led", "City", "Oslo")
    assert zdrel32.set_specific_string("Ledger", "City", "Lisbon")
    before = profile_bytes(tmp_path)
    with pytest.raises(ValueError):
        getattr(zdrel32, function)(*arguments)
    assert profile_bytes(tmp_path) == before


def test_unsigned_date_components_read_back_unsigned(zdrel32):
    assert zdrel32.set_specific_date("Ledger", "Big", (3_000_000_000, 2**32 - 1, 0))
    assert zdrel32.get_specific_date("Ledger", "Big")[0] == (3_000_000_000, 2**32 - 1, 0)
    assert zdrel32.get_newest_date("Big") == ((3_000_000_000, 2**32 - 1, 0), "Ledger")


# Names another product may have written, as bytes: the five bytes
# Windows-1252 leaves undefined, and a name longer than any first guess of a
# buffer. Each comes back whole as str, and that str names the product again.
@pytest.mark.parametrize("name, value", [
    pytest.param(b"Caf\xe9\x81\x8d\x8f\x90\x9d", b"Rua\x81\x9d\xff", id="undefined-bytes"),
    pytest.param(b"p" * (2**20 + 1), b"here", id="over-1-MiB"),
])
def test_names_come_back_whole_and_name_the_product_again(zdrel32, name, value):
    assert zdrel32.register_product(name) and zdrel32.set_specific_string(name, b"Street", value)
    text, writer = zdrel32.get_newest_string("Street")
    assert (text, writer) == (value.decode("latin-1"), name.decode("latin-1"))
    assert zdrel32.set_specific_string(writer, "Street", text + "!")
    assert zdrel32.get_specific_bytes(name, "Street")[0] == value + b"!"


@pytest.mark.parametrize("library, said", [
    ("/nonexistent/libzdrel32.so.1", "ZDREL32_LIBRARY names '/nonexistent/libzdrel32.so.1'"),
    (None, "from the zdrel32-1.3.4.tar.gz of the zdrel32 releases"),
])
def test_import_without_the_library_says_what_to_do(tmp_path, library, said):
    environment = {k: v for k, v in os.environ.items() if k not in ("ZDREL32_LIBRARY", "LD_LIBRARY_PATH")}
    if library is not None:
        environment["ZDREL32_LIBRARY"] = library
    result = subprocess.run([sys.executable, "-c", "import zdrel32"], env=environment,
                            capture_output=True, text=True, cwd=tmp_path)
    if library is None and result.returncode == 0:
        pytest.skip("the library is installed on this machine, where the loader finds it")
    assert result.returncode != 0
    last_line = result.stderr.strip().splitlines()[-1]
    assert last_line.startswith("zdrel32.LibraryNotFoundError: zdrel32 needs the zdrel32 library")
    assert said in last_line and "ZDREL32_LIBRARY" in last_line
