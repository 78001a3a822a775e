#!/usr/bin/env python3
"""The file work of a release that the shell cannot do reproducibly.

  release_files.py zip DIR ARCHIVE EPOCH     DIR's files into ARCHIVE
  release_files.py sums DIR                  SHA256SUMS of DIR's files
  release_files.py same-sections MODULE OTHER
      exit 1 unless OTHER loads exactly the sections of MODULE

A zip made twice from the same files is the same bytes: the entries in
sorted order, every time the commit's (EPOCH, in UTC, as the zip format
keeps no time zone), fixed permissions (rw-r--r--, rwxr-xr-x for
directories), no extra fields, a fixed compression level.
"""
import hashlib
import os
import sys
import time
import zipfile


def files_under(root):
    found = []
    for directory, subdirectories, names in os.walk(root):
        subdirectories.sort()
        for name in names:
            found.append(os.path.relpath(os.path.join(directory, name), root).replace(os.sep, "/"))
    return sorted(found)


def entry(name, epoch, mode):
    info = zipfile.ZipInfo(name, date_time=time.gmtime(epoch)[:6])
    info.create_system = 3  # Unix, so that the permissions below are read
    info.external_attr = mode << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    return info


def make_zip(root, archive, epoch):
    names = files_under(root)
    directories = sorted({parent + "/" for name in names for parent in parents(name)})
    with zipfile.ZipFile(archive, "w", compresslevel=9) as kit:
        for name in sorted(directories + names):
            if name.endswith("/"):
                info = entry(name, epoch, 0o40755)
                info.compress_type = zipfile.ZIP_STORED
                kit.writestr(info, b"")
            else:
                with open(os.path.join(root, name), "rb") as source:
                    kit.writestr(entry(name, epoch, 0o100644), source.read())


def parents(name):
    parts = name.split("/")[:-1]
    return ["/".join(parts[:count]) for count in range(1, len(parts) + 1)]


def sums(root):
    lines = []
    for name in files_under(root):
        if name == "SHA256SUMS":
            continue
        with open(os.path.join(root, name), "rb") as source:
            lines.append(f"{hashlib.sha256(source.read()).hexdigest()}  {name}\n")
    with open(os.path.join(root, "SHA256SUMS"), "w", newline="\n") as out:
        out.writelines(lines)


def loaded_sections(path):
    import pefile  # python3-pefile, which the Windows tests need too
    module = pefile.PE(path, fast_load=True)
    header = module.OPTIONAL_HEADER
    sections = {section.VirtualAddress: section.get_data()[:section.Misc_VirtualSize]
                for section in module.sections}
    return header.ImageBase, header.AddressOfEntryPoint, sections


def same_sections(module_path, other_path):
    # The other file may carry sections more (its debugging information);
    # each section of the module must be there at its address with its bytes.
    base, entry_point, sections = loaded_sections(module_path)
    other_base, other_entry_point, other_sections = loaded_sections(other_path)
    differing = [hex(address) for address, data in sections.items() if other_sections.get(address) != data]
    if base != other_base or entry_point != other_entry_point or differing:
        print(f"{other_path} does not load as {module_path}: image base {other_base:#x} for {base:#x}, "
              f"entry {other_entry_point:#x} for {entry_point:#x}, sections differing at {differing}",
              file=sys.stderr)
        return 1
    return 0


def main(arguments):
    if len(arguments) == 4 and arguments[0] == "zip":
        make_zip(arguments[1], arguments[2], int(arguments[3]))
    elif len(arguments) == 2 and arguments[0] == "sums":
        sums(arguments[1])
    elif len(arguments) == 3 and arguments[0] == "same-sections":
        return same_sections(arguments[1], arguments[2])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
