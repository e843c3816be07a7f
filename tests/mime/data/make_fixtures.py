#!/usr/bin/env python3
"""Writes flight.bin and the same bytes in every transfer encoding the reader decodes.

The encoders here are Python's own (base64, binascii) plus small ones for xxencode and
BinHex 4.0, so the stored texts do not come from the decoders under test.
Run from this folder: python3 make_fixtures.py (make_eml.py imports its encoders)
"""
import base64
import binascii

# Every byte value, an IGC-like record with CR LF, runs that BinHex compresses, and the
# BinHex run marker 0x90 alone, doubled and in a run.
DATA = (bytes(range(256)) + b"HFDTE150726\r\nB1101355206343N00006198WA0058700558\r\n"
        + b"A" * 10 + b"\x90" + b"\x90\x90" + b"\x90" * 7 + b"\x00" * 5 + b"end")


def write(name, text):
    with open(name, "wb") as f:
        f.write(text)


def uuencode(data, name, fill=b"`"):
    lines = [b"begin 644 " + name]
    for i in range(0, len(data), 45):
        lines.append(binascii.b2a_uu(data[i:i + 45], backtick=True).rstrip(b"\n"))
    lines += [fill, b"end"]
    return b"\r\n".join(lines) + b"\r\n"


XX = b"+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"


def xxencode(data, name):
    lines = [b"begin 644 " + name]
    for i in range(0, len(data), 45):
        uu = binascii.b2a_uu(data[i:i + 45], backtick=True).rstrip(b"\n")
        lines.append(bytes(XX[(c - 32) & 63] for c in uu))
    lines += [b"+", b"end"]
    return b"\r\n".join(lines) + b"\r\n"


HQX = b"!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr"


def rle(data):
    out = bytearray()
    i = 0
    while i < len(data):
        b = data[i]
        n = 1
        while i + n < len(data) and data[i + n] == b and n < 255:
            n += 1
        out += b"\x90\x00" if b == 0x90 else bytes([b])
        if n > 2:
            out += bytes([0x90, n])
        elif n == 2:
            out += b"\x90\x00" if b == 0x90 else bytes([b])
        i += n
    return bytes(out)


def binhex(data, name):
    def crc(b):
        return binascii.crc_hqx(b, 0).to_bytes(2, "big")

    header = (bytes([len(name)]) + name + b"\0" + b"TEXT" + b"????" + b"\0\0"
              + len(data).to_bytes(4, "big") + (0).to_bytes(4, "big"))
    stream = header + crc(header) + data + crc(data) + crc(b"")
    packed = rle(stream)
    packed += b"\0" * (-len(packed) % 3)
    chars = bytearray()
    for i in range(0, len(packed), 3):
        v = int.from_bytes(packed[i:i + 3], "big")
        chars += bytes(HQX[(v >> s) & 63] for s in (18, 12, 6, 0))
    body = b":" + bytes(chars) + b":"
    lines = [body[i:i + 64] for i in range(0, len(body), 64)]
    return b"(This file must be converted with BinHex 4.0)\r\n" + b"\r\n".join(lines) + b"\r\n"


def main():
    write("flight.bin", DATA)
    write("flight.b64", base64.encodebytes(DATA).replace(b"\n", b"\r\n"))
    # Each line is decoded with its line break, so the last line ends in a soft break to
    # keep the data's own end.
    write("flight.qp", (binascii.b2a_qp(DATA, istext=False) + b"=\n").replace(b"\n", b"\r\n"))
    write("flight.uue", uuencode(DATA, b"flight.bin"))
    write("flight.xxe", xxencode(DATA, b"flight.bin"))
    write("flight.hqx", binhex(DATA, b"flight.bin"))


if __name__ == "__main__":
    main()
