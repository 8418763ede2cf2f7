#!/usr/bin/env python3
"""Writes the seed corpora of the file reader fuzz targets into
fuzz/corpus/<format>_reader_fuzzer/: small valid files of every flavour and
broken ones (truncated, bad headers, binary data in text). Deterministic;
run it again after changing the formats.

    python3 fuzz/make_reader_corpus.py
"""
import os
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def ply(fmt, header, body=b""):
    return b"ply\nformat " + fmt.encode() + b" 1.0\n" + header.encode() + b"end_header\n" + body


VERTEX_FLOAT = "element vertex 2\nproperty float x\nproperty float y\nproperty float z\n"
NORMALS = "property float nx\nproperty float ny\nproperty float nz\n"
FACE = "element face 1\nproperty list uchar int vertex_indices\n"


def ply_seeds():
    le, be = "<", ">"
    seeds = {
        "ascii": ply("ascii", VERTEX_FLOAT, b"0.1 0.2 0.3\n1 2 3\n"),
        "ascii_crlf": ply("ascii", VERTEX_FLOAT, b"0.1 0.2 0.3\r\n1 2 3\r\n").replace(b"\n", b"\r\n"),
        "ascii_face": ply("ascii", VERTEX_FLOAT.replace("2", "3") + FACE, b"0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n"),
        "little_normals_colour": ply(
            "binary_little_endian",
            VERTEX_FLOAT + NORMALS + "property uchar red\n" + FACE,
            struct.pack(le + "6fB", 0.1, 0.2, 0.3, 0, 0, 1, 255) + struct.pack(le + "6fB", 1, 2, 3, 0, 1, 0, 7)
            + struct.pack(le + "B3i", 3, 0, 1, 1)),
        "big_double_lists": ply(
            "binary_big_endian",
            "element camera 1\nproperty list uchar float view\n"
            "element vertex 2\nproperty double x\nproperty int i\nproperty double y\nproperty double z\n"
            "element face 1\nproperty list int uint vertex_indices\n",
            struct.pack(be + "B2f", 2, 1, 2) + struct.pack(be + "did", 0.1, 7, 1e-300) + struct.pack(be + "d", 5)
            + struct.pack(be + "did", 2, 8, 3) + struct.pack(be + "d", 4) + struct.pack(be + "i3I", 3, 0, 1, 1)),
        "integer_types": ply("binary_little_endian",
                             "element vertex 1\nproperty short x\nproperty uchar y\nproperty char z\n"
                             "property ushort a\nproperty uint b\n",
                             struct.pack("<hBbHI", -300, 200, -5, 1, 2)),
        "truncated": ply("binary_little_endian", VERTEX_FLOAT.replace("2", "5"), struct.pack("<4f", 1, 2, 3, 4)),
        "unknown_format": b"ply\nformat binary_middle_endian 1.0\nend_header\n",
        "no_end_header": b"ply\nformat ascii 1.0\nelement vertex 1\n",
        "negative_list": ply("binary_little_endian", "element face 1\nproperty list char int vertex_indices\n"
                             + VERTEX_FLOAT, b"\xff"),
        "ascii_face_confidence": ply(
            "ascii", VERTEX_FLOAT.replace("2", "4") + FACE.replace("1", "2") + "property float confidence\n",
            b"0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2 3 0.25\n3 0 2 1 1\n"),
        "big_confidence_first": ply(
            "binary_big_endian",
            VERTEX_FLOAT.replace("2", "3") + "element face 2\nproperty double confidence\n"
            "property list uchar int vertex_indices\nproperty float quality\n",
            struct.pack(be + "9f", 0, 0, 0, 1, 0, 0, 0, 1, 0)
            + struct.pack(be + "dB3if", 0.125, 3, 0, 1, 2, 7) + struct.pack(be + "dB3if", 0.75, 3, 0, 2, 1, 8)),
        "huge_count": ply("binary_little_endian", VERTEX_FLOAT.replace("2", "4000000000"), b"\0" * 24),
    }
    return seeds


def text_seeds():
    return {
        "xyz": {
            "plain": b"1 2 3\n4 5 6\n",
            "normals_commas": b"# c\n0.1, 0.2, 0.3, 0, 0, 1\n\n1e3\t-2\t+3 0 1 0 # t\r\n",
            "nan_inf": b"nan 1 2\ninf -inf 1e999\n1 2 3\n1 2 3\n",
            "two_numbers": b"1 2 3\n7 8\n",
            "mixed": b"1 2 3 0 0 1\n4 5 6\n",
            "binary": b"1 2 3\n\x01\x02\x03",
        },
        "obj": {
            "vertices_normals": b"# c\nmtllib a.mtl\nv 0.1 0.2 0.3 1\nv 1 2 3\nvt 0 1\nvn 0 0 1\nvn 1 0 0\nf 1/1/1 2//2 -1\n",
            "short_vertex": b"v 1 2 3\nv 1 2\n",
            "faces": b"v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\nf -1 -2 -3\n",
        },
        "off": {
            "plain": b"OFF\n# c\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n",
            "noff": b"NOFF 1 0 0\n1 2 3 0 0 -1\n",
            "coff": b"COFF\n2 0\n1 2 3 255 0 0 255\n4 5 6 0 255 0 255\n",
            "truncated": b"OFF\n3 0 0\n1 2 3\n",
            "quad": b"OFF\n4 1 4\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2 3 255 0 0\n",
        },
        "point_file": {
            "plain": b"2\n-1 -1 -1 1 1 1\n0.1 0.2 0.3\n-0.5 0.5 1\n",
            "one_line_box": b"1 0 0 0 1 1 1\n0.1 0.2 0.3 0.4\n0.5 0.6\n",
            "truncated": b"5\n0 0 0 1 1 1\n0.5 0.5 0.5\n",
            "negative": b"-5\n0 0 0 1 1 1\n",
            "short_box": b"5\n0 0\n",
            "inverted_box": b"1\n0 0 2 1 1 1\n0 0 0\n",
            "partial_point": b"2\n0 0 0 1 1 1\n0 0 0\n1 1\n",
        },
    }


def stl_seeds():
    tri = struct.pack("<12fH", 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0)
    tri2 = struct.pack("<12fH", 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0)
    return {
        "stl_binary": b"binary".ljust(80, b"\0") + struct.pack("<I", 2) + tri + tri2,
        "stl_binary_solid_header": b"solid but binary".ljust(80, b" ") + struct.pack("<I", 1) + tri,
        "stl_ascii": b"solid q\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 1 1 0\n"
                     b"endloop\nendfacet\nfacet normal 0 0 1\nouter loop\nvertex -0 0 0\nvertex 1 1 0\n"
                     b"vertex 0 1 0\nendloop\nendfacet\nendsolid q\n",
        "stl_short": b"binary".ljust(80, b"\0") + struct.pack("<I", 2) + tri,
        "stl_facet_of_two": b"solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nendloop\n"
                            b"endfacet\nendsolid\n",
    }


def write(target, seeds):
    directory = os.path.join(ROOT, target)
    os.makedirs(directory, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)


def main():
    plys = ply_seeds()
    texts = text_seeds()
    write("ply_reader_fuzzer", plys)
    for fmt, seeds in texts.items():
        write(fmt + "_reader_fuzzer", seeds)
    everything = {}
    everything.update({"ply_" + k: v for k, v in plys.items()})
    for fmt, seeds in texts.items():
        everything.update({fmt + "_" + k: v for k, v in seeds.items()})
    everything["empty"] = b""
    write("detected_reader_fuzzer", everything)
    meshes = {k: v for k, v in everything.items() if not k.startswith(("xyz", "point_file"))}
    meshes.update(stl_seeds())
    write("mesh_reader_fuzzer", meshes)


if __name__ == "__main__":
    main()
