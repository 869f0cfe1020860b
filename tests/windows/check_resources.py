#!/usr/bin/env python3
"""check_resources.py EXE VERSION

Reads the resources of a Windows program back with wrestool (icoutils) and checks what Explorer, the
taskbar and Windows itself take from them: one icon group holding every size from 16 to 256 pixels,
each image present; the version information, fixed and as text, equal to VERSION; and one application
manifest (a second one, such as a linker's default, would make the program fail to start) with
per-monitor DPI awareness, Windows 10/11 as a supported system, Common Controls 6 and asInvoker.
Exits 1 with every fault found.
"""
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

ICON_SIZES = [16, 24, 32, 48, 64, 128, 256]
WINDOWS_10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
SETTINGS_2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"

exe, version = sys.argv[1], sys.argv[2]
faults = []


def wrestool(*arguments):
    return subprocess.run(["wrestool", *arguments, exe], capture_output=True, check=True).stdout


def names(kind):
    listing = wrestool("-l", f"--type={kind}").decode()
    return [part.split("=")[1] for part in listing.split() if part.startswith("--name=")]


def raw(kind, name):
    return wrestool("-x", "--raw", f"--type={kind}", f"--name={name}")


def only(kind, what):
    """The name and data of the one resource of a kind, or None (a fault) when there are more or none."""
    entries = names(kind)
    if len(entries) != 1:
        faults.append(f"{len(entries)} {what} instead of one")
        return None
    return entries[0], raw(kind, entries[0])


def check_icon():
    group = only(RT_GROUP_ICON, "icon groups")
    if group is None:
        return
    data = group[1]
    _, kind, count = struct.unpack_from("<HHH", data)
    sizes = []
    images = set(names(RT_ICON))
    for index in range(count):
        width, height, _, _, _, bits, length, image = struct.unpack_from("<BBBBHHIH", data, 6 + 14 * index)
        width, height = width or 256, height or 256
        sizes.append(width)
        if width != height or bits != 32:
            faults.append(f"icon image {index}: {width} x {height} at {bits} bits, not square 32-bit")
        if str(image) not in images or len(raw(RT_ICON, image)) != length:
            faults.append(f"icon image {index} ({width} pixels): its data is missing or of another length")
    if kind != 1 or sorted(sizes) != ICON_SIZES:
        faults.append(f"icon group sizes {sorted(sizes)}, expected {ICON_SIZES}")


def version_nodes(data, offset, end):
    """(key, value bytes, children) of each VS_VERSIONINFO-style node between offset and end."""
    nodes = []
    while offset + 6 <= end:
        length, value_length, text = struct.unpack_from("<HHH", data, offset)
        if length == 0:
            break
        key_end = offset + 6
        while data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = data[offset + 6:key_end].decode("utf-16-le")
        value_at = (key_end + 2 + 3) & ~3
        value_size = value_length * 2 if text else value_length
        value = data[value_at:value_at + value_size]
        children_at = (value_at + value_size + 3) & ~3
        nodes.append((key, value, version_nodes(data, children_at, offset + length)))
        offset = (offset + length + 3) & ~3
    return nodes


def check_version():
    resource = only(RT_VERSION, "version resources")
    if resource is None:
        return
    data = resource[1]
    [(key, fixed, children)] = version_nodes(data, 0, len(data))
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIIIII", fixed)
    numbers = [int(part) for part in version.split(".")] + [0]
    expected = ((numbers[0] << 16 | numbers[1]), (numbers[2] << 16 | numbers[3]))
    if key != "VS_VERSION_INFO" or signature != 0xFEEF04BD:
        faults.append("the version resource is not a VS_VERSION_INFO")
    if (file_ms, file_ls) != expected or (product_ms, product_ls) != expected:
        faults.append(f"fixed file or product version is not {version}.0")
    strings = {}
    for block, _, tables in children:
        if block == "StringFileInfo":
            for _, _, values in tables:
                for name, value, _ in values:
                    strings[name] = value.decode("utf-16-le").rstrip("\0")
    wanted = {"FileVersion": f"{version}.0", "ProductVersion": version, "ProductName": "Lumarest",
              "OriginalFilename": "lumarest.exe"}
    for name, value in wanted.items():
        if strings.get(name) != value:
            faults.append(f"version string {name} is {strings.get(name)!r}, expected {value!r}")
    for name in ("CompanyName", "FileDescription", "LegalCopyright"):
        if not strings.get(name):
            faults.append(f"version string {name} is missing or empty")


def check_manifest():
    manifest = only(RT_MANIFEST, "manifests")
    if manifest is None:
        return
    if manifest[0] != "1":
        faults.append(f"the manifest is resource {manifest[0]}, not 1, which Windows reads at start")
    root = ET.fromstring(manifest[1])
    settings = root.find(f"{ASM_V3}application/{ASM_V3}windowsSettings")
    found = {
        "dpiAwareness PerMonitorV2": settings is not None
        and (settings.findtext(f"{SETTINGS_2016}dpiAwareness") or "").strip() == "PerMonitorV2",
        "dpiAware true/pm": settings is not None
        and (settings.findtext(f"{SETTINGS_2005}dpiAware") or "").strip() == "true/pm",
        "supportedOS Windows 10/11": any(
            element.get("Id", "").lower() == WINDOWS_10
            for element in root.iterfind(f"{COMPATIBILITY}compatibility/{COMPATIBILITY}application/{COMPATIBILITY}supportedOS")),
        "Common Controls 6": any(
            identity.get("name") == "Microsoft.Windows.Common-Controls" and identity.get("version", "").startswith("6.")
            for identity in root.iterfind(f"{ASM_V1}dependency/{ASM_V1}dependentAssembly/{ASM_V1}assemblyIdentity")),
        "asInvoker": any(
            level.get("level") == "asInvoker" for level in root.iter(f"{ASM_V3}requestedExecutionLevel")),
    }
    faults.extend(f"the manifest lacks {what}" for what, present in found.items() if not present)


check_icon()
check_version()
check_manifest()
for fault in faults:
    print(f"{exe}: {fault}", file=sys.stderr)
sys.exit(1 if faults else 0)
