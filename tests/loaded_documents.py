"""Profiles made by `zdrel load` from documents with awkward contents, for
the comparison of what the native library and the Windows module read of
them.

    loaded_documents.py TOOL SEED COUNT DIRECTORY

Writes DIRECTORY/0.ini, 1.ini, ... and prints how many. The documents are
those the tool's own dumps make of hand-edited profiles (as the load tests
make them), a few fixed ones (every byte a value may hold, names at their
length limit, text in several code pages, profiles with a byte-order mark),
and COUNT generated from SEED: long values and values at the limit, every
escape of the tool's text form and of JSON, dates, numbers, empty values,
keys and products that differ only in case, ties of timestamps, withdrawn
products, entries that do not decode, many products, and loads merged into
or restoring over the profile an earlier document made.

Every document is one the tool must take: a refused one fails the run, with
the document and the tool's message.
"""
import datetime
import json
import os
import pathlib
import random
import re
import subprocess
import sys

MAX_VALUE = 240  # the longest value a record with the widest timestamp holds
MAX_ENTRY = 255  # the longest entry text a read returns
MAX_KEY = 255

# Characters of a code page, one byte each in it, for documents loaded with
# --codepage (cp1252 is the tool's own choice).
CODE_PAGE_LETTERS = {
    "cp1252": "\u00e9\u00fc\u00c9\u00dc\u00df\u20ac\u0160\u017d\u0153\u00ff\u00e0\u00c0\u00f1\u00d1\u2019\u00a0",
    "cp1250": "\u0142\u0141\u0159\u0158\u010d\u010c\u00e1\u00c1\u0151\u0150\u20ac",
    "cp1251": "\u0436\u0416\u044f\u042f\u0451\u0401\u0440\u0420\u20ac",
    "cp1253": "\u03c9\u03a9\u03b1\u0391\u03ac\u0386\u20ac",
}

TIMESTAMPS = [1700000000, 1700000000, 1700000001, 1600000000, 1, 4294967295, 2147483647, 2147483648,
              946684800, 1234567890]
DATES = ["1/2/3", "31/12/1999", "4294967295/0/1", "4294967296/1/1", "-1/2/3", "1/2", "1//", "//",
         " 7/ 8/ 9", "12/25/2024 extra", "0x10/1/1", "+5/+6/+7", "1/2/3/4"]
NUMBERS = ["1234.5", "1234.500000", "-0", "0.1", "1e308", "1e309", "-1e-400", "inf", "-inf", "nan",
           "  42", "+5", "--5", "0x1p3", "1,5", ".5", "5.", "1e", "12abc", "4.9e-324", "-2.2250738585072014e-308",
           "1" + "0" * 239, "0." + "0" * 237 + "1"]
WORDS = ["Smith", "Paris", "a=b", "x ; not a comment", "[bracket]", "~~not stored", "~~", "\"in quotes\"",
         "'x'", "\"'x'\"", " b ", "  lead", "trail  ", "\"half", "half'", "''", "\"\"", "a\\\\b", "\\\\",
         "50%", "{curly}", "tab-less", "\u00e9t\u00e9", "M\u00fcnchen", "\u20ac 5", "\u0160koda"]
NAMES = ["Alpha", "Beta", "Word Pro", "Ledger", "Caf\u00e9", "M\u00fcnchen", "a;b", "x]y", "K\\\\ey",
         "Dot.Name", "\u00c9t\u00e9"]


class Document:
    """A document of the dump's form, built by the generator."""

    def __init__(self, rng, code_page="cp1252"):
        self.rng = rng
        self.code_page = code_page
        self.letters = CODE_PAGE_LETTERS[code_page]
        self.words = [word for word in WORDS if in_code_page(word, code_page)]
        self.names = [name for name in NAMES if in_code_page(name, code_page)]

    # One byte of the profile in the tool's text form: itself, an escape
    # of it, or a letter of the code page. A name's bytes leave out the
    # blank and what would end or begin a name ("=", "[", "]", ";").
    def byte(self, in_name=False):
        kind = self.rng.randrange(10)
        if kind < 4:
            return self.rng.choice("abcXYZ019-_.,:/@#$%&*+?!~()'\"{}|^`")
        if kind < 6:
            return self.rng.choice(self.letters)
        if kind == 6 and not in_name:
            return " "
        if kind == 7:
            return "\\\\"
        while True:
            code = self.rng.randrange(0x20, 0x100)
            if not in_name or code not in b" =[];":
                return "\\x%02X" % code

    def bytes_text(self, length):
        return "".join(self.byte() for _ in range(length))

    def name(self, product):
        rng = self.rng
        kind = rng.randrange(8)
        if kind < 4:
            name = rng.choice(self.names)
            if product:
                name = name.replace("]", ")")
        elif kind < 6:
            name = "".join(self.byte(in_name=True) for _ in range(rng.randrange(1, 12)))
        elif kind == 6:
            name = "".join(self.byte(in_name=True) for _ in range(300 if product else MAX_KEY))
        else:
            name = rng.choice(self.letters) + "x" + rng.choice(self.letters)
        name = self.case_variant(name)
        return "N" + name if name.lower() == "products" else name

    def case_variant(self, name):
        how = self.rng.randrange(4)
        if how == 1:
            return upper_outside_escapes(name)
        if how == 2:
            return lower_outside_escapes(name)
        return name

    def value(self):
        rng = self.rng
        kind = rng.randrange(12)
        if kind < 3:
            return rng.choice(self.words)
        if kind == 3:
            return rng.choice(DATES)
        if kind == 4:
            return rng.choice(NUMBERS)
        if kind == 5:
            return ""
        if kind == 6:
            return self.bytes_text(MAX_VALUE)
        if kind == 7:
            return self.bytes_text(rng.randrange(200, MAX_VALUE + 1))
        return self.bytes_text(rng.randrange(1, 20))

    def timestamp(self):
        rng = self.rng
        if rng.randrange(6) == 0:
            return None
        seconds = rng.choice(TIMESTAMPS)
        if rng.randrange(2):
            return seconds
        return datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")

    def raw(self):
        rng = self.rng
        kind = rng.randrange(5)
        if kind == 0:
            return rng.choice(["~~AAAA", "~~", "~~~", "~~~x", "plain", "a[1700000000]", "[1]", "~~\\x81\\xFF"])
        if kind == 1:
            return "~~" + self.bytes_text(rng.randrange(1, 60))
        if kind == 2:
            # The longest entry text: two bytes fewer when blanks at its
            # ends make the tool quote it.
            return "r" + self.bytes_text(MAX_ENTRY - 2) + "r"
        return self.bytes_text(rng.randrange(0, 30))

    def entry(self, keys_so_far):
        rng = self.rng
        if keys_so_far and rng.randrange(4) == 0:
            key = self.case_variant(rng.choice(keys_so_far))  # the same key again, in another case
        else:
            key = self.name(product=False)
        keys_so_far.append(key)
        if rng.randrange(7) == 0:
            return {"key": key, "decodes": False, "raw": self.raw()}
        return {"key": key, "decodes": True, "value": self.value(), "timestamp": self.timestamp()}

    def products(self):
        rng = self.rng
        many = rng.randrange(15) == 0
        count = rng.randrange(100, 160) if many else rng.choice([1, 1, 2, 3, 4, 6])
        products, names = [], []
        for _ in range(count):
            if names and rng.randrange(6) == 0:
                name = self.case_variant(rng.choice(names))
            else:
                name = self.name(product=True)
            names.append(name)
            keys = []
            entries = [self.entry(keys) for _ in range(rng.randrange(0, 3 if many else 7))]
            products.append({"product": name, "enrolled": rng.randrange(5) != 0, "entries": entries})
        return products

    # The document's JSON with each character in one of the forms JSON
    # allows: itself, \uXXXX, or a short escape.
    def json(self, products):
        text = json.dumps(products, ensure_ascii=False)
        out = []
        in_string = False
        escaped = False
        for c in text:
            if not in_string:
                in_string = c == '"'
                out.append(c)
                continue
            if escaped:
                escaped = False
                out.append(c)
                continue
            if c == "\\":
                escaped = True
                out.append(c)
                continue
            if c == '"':
                in_string = False
                out.append(c)
                continue
            pick = self.rng.randrange(10)
            if pick == 0:
                out.append("\\u%04x" % ord(c) if self.rng.randrange(2) else "\\u%04X" % ord(c))
            elif pick == 1 and c == "/":
                out.append("\\/")
            else:
                out.append(c)
        return "".join(out)


def in_code_page(text, code_page):
    try:
        text.encode(code_page)
        return True
    except UnicodeEncodeError:
        return False


def upper_outside_escapes(name):
    return transform_outside_escapes(name, str.upper)


def lower_outside_escapes(name):
    return transform_outside_escapes(name, str.lower)


def transform_outside_escapes(name, transform):
    """Changes the case of letters, leaving the tool's escapes as they are."""
    out, at = [], 0
    while at < len(name):
        if name.startswith("\\x", at):
            out.append(name[at:at + 4])
            at += 4
        elif name.startswith("\\\\", at):
            out.append("\\\\")
            at += 2
        else:
            changed = transform(name[at])
            out.append(changed if len(changed) == 1 else name[at])  # no "SS" for a sharp s
            at += 1
    return "".join(out)


class Loader:
    def __init__(self, tool, directory):
        self.tool = tool
        self.directory = pathlib.Path(directory)
        self.count = 0
        self.refused_values = 0
        self.refused_field = None
        self.environment = dict(os.environ, LC_ALL="C.UTF-8")
        self.environment.pop("ZDREL_CODEPAGE", None)

    def run(self, profile, *arguments, stdin=None):
        return subprocess.run([self.tool, "--profile", str(profile), *arguments], input=stdin,
                              capture_output=True, env=self.environment)

    def scratch(self, name):
        return self.directory / ("scratch-" + name)

    def next_profile(self, start=None):
        """The next profile to load into: empty, or holding start's bytes."""
        profile = self.directory / f"{self.count}.ini"
        self.count += 1
        if start is not None:
            profile.write_bytes(start)
        return profile

    def load(self, profile, document, *options, may_refuse_longest_value=False):
        """Loads the document; --replace is load's option, the rest the tool's.

        With may_refuse_longest_value, a value refused because its stored
        text cannot be held returns False with the field (refused_field).
        """
        tool_options = [option for option in options if option != "--replace"]
        load_options = [option for option in options if option == "--replace"]
        ran = self.run(profile, *tool_options, "load", *load_options, "-", stdin=document.encode())
        refused = re.match(r"zdrel: load: (\S+\.value): not an entry text the profile can hold", ran.stderr.decode())
        if ran.returncode == 1 and refused and may_refuse_longest_value:
            self.refused_field = refused.group(1)
            self.refused_values += 1
            return False
        if ran.returncode != 0:
            sys.stderr.write(f"the tool refused a document it must take ({' '.join(options)}):\n{document}\n"
                             f"{ran.stderr.decode(errors='replace')}")
            sys.exit(1)
        return True

    def dump(self, profile, *options):
        ran = self.run(profile, "--json", *options, "dump")
        if ran.returncode != 0:
            sys.stderr.write(f"dump of {profile} failed: {ran.stderr.decode(errors='replace')}")
            sys.exit(1)
        return ran.stdout.decode()


def utf16(text):
    return b"\xff\xfe" + text.encode("utf-16-le")


# Hand-edited profiles as the load tests make them: each dumped (with ISO
# times and with --raw seconds) and loaded into an empty profile, into one
# in the same encoding, and merged and restored over a changed one.
HAND_EDITED = [
    b"; by hand\n[Products]\nAlpha=1\nOld=0\nTyped=1\n[Alpha]\nCity = Paris[1700000000]\nBare=no stamp\n"
    b"Note=~~AAAA\nOdd=a\\b \xe9\x81[4000000000]\n[Old]\nCity=Lyon[1600000000]\n[Typed]\n",
    utf16("[Products]\r\nAlpha=1\r\n[Alpha]\r\nCity=Rome[1700000002]\r\n"),
    b"[Products]\nAlpha=1\nBeta=1\nOld=0\n[Alpha]\nBlank=\" b \"\nQuoted=\"'x'\"\nBare=plain\n[Old]\nk=v\n",
    b"\xef\xbb\xbf[Products]\r\nAlpha=1\r\n[Alpha]\r\nCity=M\xc3\xbcnchen[1700000003]\r\nSign=\xe2\x82\xac[1700000004]\r\n",
]


def load_dumps_of_hand_edited(loader):
    source = loader.scratch("source.ini")
    for hand_edited in HAND_EDITED:
        for raw in ([], ["--raw"]):
            source.write_bytes(hand_edited)
            document = loader.dump(source, *raw)
            loader.load(loader.next_profile(), document)
            for mark in (b"\xef\xbb\xbf", b"\xff\xfe"):
                if hand_edited.startswith(mark):
                    loader.load(loader.next_profile(mark), document)
            changed = loader.next_profile(hand_edited)
            for change in (["register", "Gamma"], ["unregister", "Alpha"], ["unset", "Alpha", "City"]):
                loader.run(changed, *change)
            loader.load(changed, document)
            restored = loader.next_profile(changed.read_bytes())
            loader.load(restored, document, "--replace")


def load_fixed_documents(loader):
    every_byte = "".join("\\x%02X" % b for b in range(0x20, 0x100))
    # Every byte from 0x20 to 0xFF in one value, each escaped and in
    # halves as itself, and in key names.
    halves = [every_byte[at:at + 4 * 112] for at in (0, 4 * 112)]
    entries = [{"key": "All", "decodes": True, "value": every_byte[:4 * MAX_VALUE], "timestamp": 1700000000}]
    entries += [{"key": f"Half{n}", "decodes": False, "raw": half} for n, half in enumerate(halves)]
    entries += [{"key": "K" + "\\x%02X" % b, "decodes": True, "value": "\\x%02X" % b, "timestamp": 1700000000 + b}
                for b in range(0x21, 0x100) if b != ord("=")]
    entries += [{"key": "Itself", "decodes": True, "value": bytes(range(0x20, 0x7f)).decode().replace("\\", "\\\\"),
                 "timestamp": None}]
    limits = [{"key": "L" * MAX_KEY, "decodes": True, "value": "v" * MAX_VALUE, "timestamp": 4294967295},
              {"key": "Longest raw", "decodes": False, "raw": "r" * MAX_ENTRY},
              {"key": "Quoted raw", "decodes": False, "raw": " " + "q" * (MAX_ENTRY - 4) + " "},
              {"key": "Longest plain", "decodes": True, "value": "p" * MAX_VALUE, "timestamp": None},
              {"key": "Empty", "decodes": True, "value": "", "timestamp": 1700000000},
              {"key": "Empty plain", "decodes": True, "value": "", "timestamp": None}]
    fixed = [
        [{"product": "Bytes", "enrolled": True, "entries": entries}],
        [{"product": "P" * 300, "enrolled": True, "entries": limits},
         {"product": "Tie", "enrolled": True, "entries": [{"key": "Empty", "decodes": True, "value": "tied",
                                                         "timestamp": 1700000000}]}],
    ]
    for document in fixed:
        for start in (b"", b"\xef\xbb\xbf", utf16("")):
            loader.load(loader.next_profile(start), json.dumps(document))
    rng = random.Random(0)
    for code_page in CODE_PAGE_LETTERS:
        generated = Document(rng, code_page)
        document = generated.json(generated.products())
        loader.load(loader.next_profile(), document, "--codepage", code_page)
    # With --bytes, text beyond ASCII is stored as its UTF-8 bytes.
    loader.load(loader.next_profile(), json.dumps([{"product": "Caf\u00e9", "enrolled": True, "entries": [
        {"key": "Stra\u00dfe", "decodes": True, "value": "\u20ac \u00e9 \u0416", "timestamp": 1700000000}]}]),
        "--bytes")


def load_generated_documents(loader, seed, count):
    rng = random.Random(seed)
    previous = None
    for _ in range(count):
        generated = Document(rng)
        products = generated.products()
        start = b""
        options = []
        if previous is not None and rng.randrange(4) == 0:
            start = previous.read_bytes()
            options = ["--replace"] if rng.randrange(2) else []
        elif rng.randrange(6) == 0:
            start = rng.choice([b"\xef\xbb\xbf", utf16(""), b"; kept\r\n[Other]\r\nk=v\r\n"])
        previous = loader.next_profile(start)
        while not loader.load(previous, generated.json(products), *options, may_refuse_longest_value=True):
            shorten_refused_value(products, loader.refused_field)


def shorten_refused_value(products, field):
    """Two bytes off the value whose stored text could not be written.

    A stored text ends in a blank only where the key makes every lead
    character end it so; the tool then quotes it, and the longest values no
    longer fit the entry.
    """
    product, entry = map(int, re.fullmatch(r"\[(\d+)\]\.entries\[(\d+)\]\.value", field).groups())
    value = products[product]["entries"][entry]["value"]
    units = re.findall(r"\\x[0-9A-Fa-f]{2}|\\\\|.", value, re.DOTALL)
    products[product]["entries"][entry]["value"] = "".join(units[:-2])


def main():
    tool, seed, count, directory = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    loader = Loader(tool, directory)
    load_dumps_of_hand_edited(loader)
    load_fixed_documents(loader)
    load_generated_documents(loader, seed, count)
    for scratch in loader.directory.glob("scratch-*"):
        scratch.unlink()
    for lock in loader.directory.glob("*.lock"):
        lock.unlink()
    if loader.refused_values:
        print(f"{loader.refused_values} values of the longest lengths refused, as their stored text ends in a blank,"
              " and loaded two bytes shorter", file=sys.stderr)
    print(loader.count)


if __name__ == "__main__":
    main()
