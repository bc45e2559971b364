#!/usr/bin/env python3
"""Makes the hostile inputs the reference host is measured against, each with a scene that uses it.

    tools/hostile_inputs/make_hostile_inputs.py DIRECTORY

Writes into DIRECTORY one scene file per kind (KIND.json) and the files they name. The files are made
here, never kept in the repository: some are 64 MiB. tools/hostile_inputs/measure runs kavelmor-host
on each and prints its peak memory and time. Standard library only.
"""
import json
import math
import os
import struct
import sys
import zlib

MIB = 1 << 20


def write(directory, name, data):
    with open(os.path.join(directory, name), "wb") as file:
        file.write(data)


def scene_text(**parts):
    scene = {"surfaces": {"S": {}}, "objects": []}
    scene.update(parts)
    return json.dumps(scene).encode()


def backdrop_scene(image_file):
    return scene_text(images={"i": {"file": image_file}}, backdrop={"image": "i"})


def mesh_scene(mesh_file):
    return scene_text(objects=[{"shape": "mesh", "file": mesh_file, "surface": "S"}])


# ---- PNG whose image data inflates far past what its header needs.

def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def zeros_zlib_stream(total_bytes):
    """A zlib stream of `total_bytes` zero bytes, made from one compressed megabyte repeated: after a
    full flush, each further megabyte of zeros compresses to the same bytes."""
    compressor = zlib.compressobj(9)
    head = compressor.compress(bytes(MIB)) + compressor.flush(zlib.Z_FULL_FLUSH)
    step = compressor.compress(bytes(MIB)) + compressor.flush(zlib.Z_FULL_FLUSH)
    repeats = total_bytes // MIB - 1
    adler = (total_bytes % 65521) << 16 | 1  # Adler-32 of zero bytes: a stays 1, b counts them
    return head + step * repeats + b"\x03\x00" + struct.pack(">I", adler)


def png_bomb(file_bytes):
    # 64 x 64 RGB needs 64 * (1 + 192) bytes of filtered rows; the data holds thousands of times that.
    header = struct.pack(">IIBBBBB", 64, 64, 8, 2, 0, 0, 0)
    step_bytes = len(zeros_zlib_stream(2 * MIB)) - len(zeros_zlib_stream(MIB))
    inflated = max(2, (file_bytes // step_bytes)) * MIB
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + png_chunk(b"IDAT", zeros_zlib_stream(inflated)) +
            png_chunk(b"IEND", b"")), inflated


# ---- Progressive JPEG of many small scans.

def marker(code, payload):
    return bytes([0xFF, code]) + struct.pack(">H", len(payload) + 2) + payload


class Bits:
    def __init__(self):
        self.out = bytearray()
        self.byte = 0
        self.count = 0

    def put(self, value, length):
        for shift in range(length - 1, -1, -1):
            self.byte = self.byte << 1 | (value >> shift & 1)
            self.count += 1
            if self.count == 8:
                self.out.append(self.byte)
                if self.byte == 0xFF:
                    self.out.append(0)  # byte stuffing
                self.byte = self.count = 0

    def finish(self):
        while self.count:
            self.put(1, 1)  # pad with ones
        return bytes(self.out)


def progressive_jpeg(side, scans, valid_progression):
    """A grey progressive JPEG `side` x `side` whose every block is zero: one DC scan, then AC scans
    that each cover every block with end-of-band runs of 2^14. With `valid_progression` the scans
    follow a legal successive-approximation order (band by band, 14 scans each, at most 63 * 14);
    otherwise the same full-band first scan is repeated `scans` times."""
    blocks = (side // 8) ** 2
    assert blocks % 16384 == 0
    out = bytearray(b"\xFF\xD8")
    out += marker(0xDB, b"\x00" + bytes([1] * 64))
    out += marker(0xC2, struct.pack(">BHHB", 8, side, side, 1) + b"\x01\x11\x00")
    # DC table 0 and AC table 0, each one code of length 1: DC symbol 0 (no difference); AC symbol
    # 0xE0 (a run of 2^14 + 14 bits' worth of empty bands).
    one_code = bytes([1] + [0] * 15)
    out += marker(0xC4, b"\x00" + one_code + b"\x00" + b"\x10" + one_code + b"\xE0")
    dc = Bits()
    for _ in range(blocks):
        dc.put(0, 1)
    out += marker(0xDA, b"\x01\x01\x00\x00\x00\x00") + dc.finish()
    ac = Bits()
    for _ in range(blocks // 16384):
        ac.put(0, 1)
        ac.put(0, 14)
    ac_data = ac.finish()
    if valid_progression:
        order = []
        for band in range(1, 64):
            order.append((band, 0, 13))
            order += [(band, high, high - 1) for high in range(13, 0, -1)]
        order = order[:scans]
    else:
        order = [(0, 0, 0)] * scans
    for band, high, low in order:
        start, end = (1, 63) if band == 0 else (band, band)
        out += marker(0xDA, bytes([1, 1, 0x00, start, end, high << 4 | low])) + ac_data
    out += b"\xFF\xD9"
    return bytes(out)


def jpeg_of_size(file_bytes, side):
    one = len(progressive_jpeg(side, 1, False))
    two = len(progressive_jpeg(side, 2, False))
    return progressive_jpeg(side, max(1, (file_bytes - one) // (two - one) + 1), False)


# ---- OpenEXR header whose attribute claims 2 GB.

def exr_big_attribute():
    out = b"\x76\x2f\x31\x01" + struct.pack("<I", 2)
    out += b"comments\x00string\x00" + struct.pack("<i", 0x7FFFFFFF) + b"a few bytes"
    return out


# ---- Keys.

def camera_keys(count):
    keys = [{"time": i, "position": [0, 1, 5 + i * 1e-3]} for i in range(count)]
    return scene_text(camera={"look_at": [0, 0, 0], "keys": keys})


def camera_keys_of_size(file_bytes):
    per_key = len(camera_keys(2000)) / 2000
    count = int(file_bytes / per_key)
    text = camera_keys(count)
    while len(text) > file_bytes:
        count -= max(1, (len(text) - file_bytes) // int(per_key) + 1)
        text = camera_keys(count)
    return text, count


# ---- OBJ.

def polygon_obj(corners):
    lines = ["v %.9f %.9f 0" % (math.cos(2 * math.pi * i / corners), math.sin(2 * math.pi * i / corners))
             for i in range(corners)]
    lines.append("f " + " ".join(str(i + 1) for i in range(corners)))
    return ("\n".join(lines) + "\n").encode()


def polygon_obj_of_size(file_bytes):
    # Three vertices and one polygon that goes round them again and again.
    head = b"v 0 0 0\nv 1 0 0\nv 0 1 0\nf"
    corners = (file_bytes - len(head) - 1) // 2
    return head + b" 1" * corners + b"\n", corners


def triangles_obj_of_size(file_bytes):
    head = b"v 0 0 0\nv 1 0 0\nv 0 1 0\n"
    count = (file_bytes - len(head)) // len(b"f 1 2 3\n")
    return head + b"f 1 2 3\n" * count, count


def main():
    if len(sys.argv) != 2 or sys.argv[1].startswith("-"):
        sys.stderr.write(__doc__)
        sys.exit(2)
    directory = sys.argv[1]
    os.makedirs(directory, exist_ok=True)
    kinds = []

    def kind(name, how, scene):
        write(directory, name + ".json", scene)
        kinds.append((name, how))

    images = {"sky%d" % i: {"builtin": "sky"} for i in range(300)}
    kind("sky-300-entries", "300 image entries naming the built-in sky, one used as the backdrop",
         scene_text(images=images, backdrop={"image": "sky0"}))

    for name, size in (("png-bomb-2mb", 2 * MIB), ("png-bomb-64mib", 64 * MIB)):
        data, inflated = png_bomb(size)
        write(directory, name + ".png", data)
        kind(name, "a 64 x 64 PNG of %d bytes whose data inflates to %d MiB" % (len(data), inflated // MIB),
             backdrop_scene(name + ".png"))

    for name, size in (("jpeg-scans-101kb", 101 * 1024), ("jpeg-scans-1mb", MIB), ("jpeg-scans-64mib", 64 * MIB)):
        data = jpeg_of_size(size, 2048)
        write(directory, name + ".jpg", data)
        kind(name, "a 2048 x 2048 progressive JPEG of %d bytes: one scan repeated over every block" % len(data),
             backdrop_scene(name + ".jpg"))
    data = progressive_jpeg(8192, 63 * 14, True)
    write(directory, "jpeg-valid-progression.jpg", data)
    kind("jpeg-valid-progression", "an 8192 x 8192 progressive JPEG of %d bytes in %d legal scans" %
         (len(data), 63 * 14 + 1), backdrop_scene("jpeg-valid-progression.jpg"))

    write(directory, "exr-attribute-2gb.exr", exr_big_attribute())
    kind("exr-attribute-2gb", "an OpenEXR header of 40 bytes whose string attribute claims 2 GiB",
         backdrop_scene("exr-attribute-2gb.exr"))

    for count in (32000, 128000):
        text = camera_keys(count)
        kind("camera-keys-%d" % count, "%d camera keys, %d bytes" % (count, len(text)), text)
    text, count = camera_keys_of_size(64 * MIB)
    kind("scene-keys-64mib", "a 64 MiB scene of %d camera keys" % count, text)
    nested = b'{"objects": [' + b"[]," * ((64 * MIB - 20) // 3) + b"[]]}"
    kind("scene-empty-arrays-64mib", "a 64 MiB scene whose objects are %d empty arrays" % ((64 * MIB - 20) // 3 + 1),
         nested)
    # The JSON reader holds the bytes from the start of one text or number to the next whole.
    kind("scene-one-text-64mib", "a 64 MiB scene of one text", b'{"objects": [], "x": "' + b"a" * (64 * MIB - 24) + b'"}')
    kind("scene-blanks-64mib", "a 64 MiB scene of blanks", b'{"objects": []' + b" " * (64 * MIB - 15) + b"}")

    write(directory, "polygon-64000.obj", polygon_obj(64000))
    kind("obj-polygon-64000", "one convex OBJ polygon of 64000 corners", mesh_scene("polygon-64000.obj"))
    data, corners = polygon_obj_of_size(64 * MIB)
    write(directory, "polygon-64mib.obj", data)
    kind("obj-polygon-64mib", "a 64 MiB OBJ: one polygon of %d corners" % corners, mesh_scene("polygon-64mib.obj"))
    data, count = triangles_obj_of_size(64 * MIB)
    write(directory, "triangles-64mib.obj", data)
    kind("obj-triangles-64mib", "a 64 MiB OBJ of %d triangles" % count, mesh_scene("triangles-64mib.obj"))
    count = (64 * MIB - len(b"f 1 2 3\n")) // len(b"v 0 0 0\n")
    write(directory, "vertices-64mib.obj", b"v 0 0 0\n" * count + b"f 1 2 3\n")
    kind("obj-vertices-64mib", "a 64 MiB OBJ of %d vertices and one triangle" % count, mesh_scene("vertices-64mib.obj"))
    head = b"v 0 0 0\nv 1 0 0\nv 0 1 "
    write(directory, "long-number-64mib.obj", head + b"1" * (64 * MIB - len(head) - 9) + b"\nf 1 2 3\n")
    kind("obj-long-number-64mib", "a 64 MiB OBJ whose third vertex has a number of 64 MiB",
         mesh_scene("long-number-64mib.obj"))

    with open(os.path.join(directory, "kinds.txt"), "w") as listing:
        for name, how in kinds:
            listing.write("%s\t%s\n" % (name, how))
    for name, how in kinds:
        print("%-26s %s" % (name, how))


if __name__ == "__main__":
    main()
