#!/usr/bin/env python3
"""Writes the whole-message fixtures of the reader tests.

Each NAME.eml is one message exactly as a POP3 server sends it before dot-stuffing (CR LF
line ends). NAME.N.bin holds the bytes that the N-th attachment (from 1, in message order)
must decode to. The encoded texts come from Python's own encoders (base64, binascii) and
small ones below, never from the decoders under test.
Run from this folder: python3 make_eml.py
"""
import base64
import binascii
import os
import quopri
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data"))
from make_fixtures import HQX, uuencode, xxencode  # noqa: E402

FLIGHT = open("../data/flight.bin", "rb").read()


def crlf(text):
    """Lines given with LF become CR LF lines; bytes are kept."""
    return text.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def b64(data):
    return base64.encodebytes(data).replace(b"\n", b"\r\n")


def write(name, message, attachments=()):
    with open(name + ".eml", "wb") as f:
        f.write(message)
    for i, data in enumerate(attachments, 1):
        with open("%s.%d.bin" % (name, i), "wb") as f:
            f.write(data)


def binhex(data_fork, resource_fork, name, data_crc_of=None, cut=0):
    """BinHex 4.0 without run-length coding (every 0x90 escaped as 0x90 0x00).

    Damage for the tests: data_crc_of gives the bytes whose CRC follows the data fork, and
    cut drops that many bytes from the end of the stream."""
    def crc(b):
        return binascii.crc_hqx(b, 0).to_bytes(2, "big")

    header = (bytes([len(name)]) + name + b"\0" + b"TEXT" + b"????" + b"\0\0"
              + len(data_fork).to_bytes(4, "big") + len(resource_fork).to_bytes(4, "big"))
    data_crc = crc(data_fork if data_crc_of is None else data_crc_of)
    stream = (header + crc(header) + data_fork + data_crc + resource_fork
              + crc(resource_fork))
    stream = stream[:len(stream) - cut]
    packed = stream.replace(b"\x90", b"\x90\x00")
    packed += b"\0" * (-len(packed) % 3)
    chars = bytearray()
    for i in range(0, len(packed), 3):
        v = int.from_bytes(packed[i:i + 3], "big")
        chars += bytes(HQX[(v >> s) & 63] for s in (18, 12, 6, 0))
    body = b":" + bytes(chars) + b":"
    lines = [body[i:i + 64] for i in range(0, len(body), 64)]
    return b"(This file must be converted with BinHex 4.0)\r\n" + b"\r\n".join(lines) + b"\r\n"


HEAD = crlf(b"From: Pilot <pilot@example.org>\n"
            b"To: logs@example.org\n"
            b"Subject: Flight\n"
            b"Date: Wed, 15 Jul 2026 18:04:11 +0200\n")


def multipart(boundary, subtype=b"mixed"):
    return HEAD + crlf(b"MIME-Version: 1.0\n"
                       b"Content-Type: multipart/" + subtype + b";\n"
                       b"\tboundary=\"" + boundary + b"\"\n\n")


# multipart/mixed: preamble, a text part, a base64 flight log, the closing line, an epilogue.
write("mixed_base64",
      multipart(b"=_b1") + crlf(b"This is a multi-part message in MIME format.\n"
                                b"\n"
                                b"--=_b1\n"
                                b"Content-Type: text/plain; charset=us-ascii\n"
                                b"Content-Transfer-Encoding: 7bit\n"
                                b"\n"
                                b"Flight of today.\n"
                                b".signature line\n"
                                b"\n"
                                b"--=_B1\n"
                                b"Content-Type: application/octet-stream; name=\"other.bin\"\n"
                                b"Content-Transfer-Encoding: BASE64\n"
                                b"Content-Disposition: attachment;\n"
                                b" filename=\"flight.igc\"\n"
                                b"X-Club: Alpine\n"
                                b"\n") + b64(FLIGHT) + crlf(b"--=_b1--\n"
                                                            b"Epilogue line\n"
                                                            b"\n"),
      [FLIGHT])

# multipart/alternative inside multipart/mixed, then an attachment on the outer level.
write("nested_alternative",
      multipart(b"outer") + crlf(b"--outer\n"
                                 b"Content-Type: multipart/alternative; boundary=inner\n"
                                 b"\n"
                                 b"Nested preamble\n"
                                 b"--inner\n"
                                 b"Content-Type: text/plain\n"
                                 b"\n"
                                 b"Plain words\n"
                                 b"--inner\n"
                                 b"Content-Type: text/html\n"
                                 b"\n"
                                 b"<p>Html words</p>\n"
                                 b"--inner--\n"
                                 b"Between the levels\n"
                                 b"--outer\n"
                                 b"Content-Type: application/octet-stream\n"
                                 b"Content-Disposition: attachment; filename=flight.igc\n"
                                 b"Content-Transfer-Encoding: base64\n"
                                 b"\n") + b64(FLIGHT) + crlf(b"--outer--\n"),
      [FLIGHT])

# Quoted-printable text (soft breaks, an 8-bit charset) and a quoted-printable flight log.
write("quoted_printable",
      multipart(b"qp") + crlf(b"--qp\n"
                              b"Content-Type: text/plain; charset=iso-8859-1\n"
                              b"Content-Transfer-Encoding: quoted-printable\n"
                              b"\n"
                              b"Sch=F6ner Flug, lange Zeile mit weichem=\n"
                              b" Umbruch.\n"
                              b"Zweite Zeile=3D gleich\n"
                              b"--qp\n"
                              b"Content-Type: application/octet-stream\n"
                              b"Content-Disposition: attachment; filename=\"flight.igc\"\n"
                              b"Content-Transfer-Encoding: quoted-printable\n"
                              b"\n")
      + (binascii.b2a_qp(FLIGHT, istext=False) + b"=\n").replace(b"\n", b"\r\n")
      + crlf(b"--qp--\n"),
      [FLIGHT])

# 7bit with bytes above 127, 8bit and binary parts that must all arrive byte for byte (a
# "7bit" label on 8-bit data is as common as it is wrong): lone CR and LF, NUL, high
# bytes, a line that starts with "." and no line break after the last line.
SEVEN = b"IGC \xe9t\xe9\r\nsecond \xff line"
RAW = bytes(range(256)) + b"\r\n.dot line\r\n\r\nlast\rline\n end"
write("eight_bit",
      multipart(b"raw") + crlf(b"--raw\n"
                               b"Content-Type: application/octet-stream\n"
                               b"Content-Disposition: attachment; filename=seven.igc\n"
                               b"Content-Transfer-Encoding: 7bit\n"
                               b"\n") + SEVEN + b"\r\n"
      + crlf(b"--raw\n"
             b"Content-Type: application/octet-stream\n"
             b"Content-Disposition: attachment; filename=eight.igc\n"
             b"Content-Transfer-Encoding: 8bit\n"
             b"\n") + RAW + b"\r\n"
      + crlf(b"--raw\n"
             b"Content-Type: application/octet-stream\n"
             b"Content-Disposition: attachment; filename=binary.igc\n"
             b"Content-Transfer-Encoding: binary\n"
             b"\n") + RAW + b"\r\n" + crlf(b"--raw--\n"),
      [SEVEN, RAW, RAW])

# The whole message is the flight log.
write("single_part_octet",
      HEAD + crlf(b"MIME-Version: 1.0\n"
                  b"Content-Type: application/octet-stream; name=\"flight.igc\"\n"
                  b"Content-Transfer-Encoding: base64\n"
                  b"\n") + b64(FLIGHT),
      [FLIGHT])

# The whole message is the flight, sent as text as phones and scripts do: typed text/plain
# with a file name (read as that file, not as the message's body), or an octet stream
# without any transfer encoding; either keeps its last line break, which the end of the
# message does not take.
IGC_TEXT = b"AXCS001\r\nHFDTE150726\r\nB1101355206343N00006198WA0058700558\r\n"
write("single_part_text_file",
      HEAD + crlf(b"MIME-Version: 1.0\n"
                  b"Content-Type: text/plain; charset=us-ascii; name=\"phone.igc\"\n"
                  b"Content-Transfer-Encoding: 7bit\n"
                  b"\n") + IGC_TEXT,
      [IGC_TEXT])

write("single_part_octet_plain",
      HEAD + crlf(b"MIME-Version: 1.0\n"
                  b"Content-Type: application/octet-stream; name=\"script.igc\"\n"
                  b"\n") + IGC_TEXT,
      [IGC_TEXT])

# RFC 6532 lets a header carry raw UTF-8, and Apple Mail names files so, without quotes.
write("raw_utf8_name",
      HEAD + b"MIME-Version: 1.0\r\n"
      b"Content-Type: application/octet-stream; name=Fl\xc3\xbcge.igc\r\n"
      b"Content-Transfer-Encoding: base64\r\n\r\n" + b64(FLIGHT),
      [FLIGHT])

write("single_part_qp_text",
      HEAD + crlf(b"MIME-Version: 1.0\n"
                  b"Content-Type: text/plain; charset=utf-8\n"
                  b"Content-Transfer-Encoding: quoted-printable\n"
                  b"\n"
                  b"Gr=C3=BC=C3=9Fe vom Flugplatz=\n"
                  b", bis bald.\n"
                  b"Zweite Zeile\n"))

# No MIME: text around a uuencoded and an xxencoded flight log.
write("plain_uue",
      HEAD + crlf(b"\nHello,\nthe log follows.\n\n")
      + uuencode(FLIGHT, b"flight.igc") + crlf(b"Regards\n"),
      [FLIGHT])
# The mode written with four octal digits, as many encoders do.
write("uue_four_digit_mode",
      HEAD + crlf(b"\nLog:\n")
      + uuencode(FLIGHT, b"flight.igc").replace(b"begin 644 ", b"begin 0644 ", 1)
      + crlf(b"Bye\n"),
      [FLIGHT])
write("plain_xxe",
      HEAD + crlf(b"\nLog:\n") + xxencode(FLIGHT, b"../logs/flight.igc") + crlf(b"Bye\n"),
      [FLIGHT])

# "begin" lines that must not start a block, and lines that need dot-stuffing.
write("begin_lines",
      HEAD + crlf(b"\n"
                  b"begin 000 zero.igc\n"
                  b"begin 44 short.igc\n"
                  b"begin 06440 long.igc\n"
                  b"Begin at 10 o'clock\n"
                  b"begin abc none.igc\n"
                  b".\n"
                  b"..two\n"
                  b"end\n"))

# BinHex: one part with a data fork, one with only a resource fork.
RESOURCE = b"resource fork bytes \x90\x90 and more"
write("binhex",
      multipart(b"hqx") + crlf(b"--hqx\n"
                               b"Content-Type: application/mac-binhex40; name=\"flight.igc\"\n"
                               b"\n") + binhex(FLIGHT, b"", b"flight.igc")
      + crlf(b"--hqx\n"
             b"Content-Type: application/mac-binhex40; name=\"res.igc\"\n"
             b"\n") + binhex(b"", RESOURCE, b"res.igc") + crlf(b"--hqx--\n"),
      [FLIGHT, RESOURCE])

# The message ends inside its header block.
write("header_only", HEAD + crlf(b"X-Last: yes\n"))

# An RFC 2047 file name with characters that a file name cannot hold.
write("encoded_name",
      multipart(b"n") + crlf(b"--n\n"
                             b"Content-Type: application/octet-stream\n"
                             b"Content-Disposition: attachment;\n"
                             b" filename=\"=?UTF-8?B?" + base64.b64encode("Flug: Tag 1 ü?.igc".encode())
                             + b"?=\"\n"
                             b"Content-Transfer-Encoding: base64\n"
                             b"\n") + b64(FLIGHT) + crlf(b"--n--\n"),
      [FLIGHT])

# File names given only in the extended form (RFC 2231), as Python and many mailers write
# long or non-ASCII names: one whole, one in numbered pieces on the content type.
write("extended_names",
      multipart(b"x") + crlf(b"--x\n"
                             b"Content-Type: application/octet-stream\n"
                             b"Content-Disposition: attachment; filename*=utf-8''Flug%20%C3%BCber%20Tag%201.igc\n"
                             b"Content-Transfer-Encoding: base64\n"
                             b"\n") + b64(FLIGHT) + crlf(b"--x\n"
                             b"Content-Type: application/octet-stream;\n"
                             b" name*0*=iso-8859-1'de'Wettbewerb%20; name*1=\"Segelflug \";\n"
                             b" name*2*=%FCbung.igc\n"
                             b"Content-Transfer-Encoding: base64\n"
                             b"\n") + b64(FLIGHT[::-1]) + crlf(b"--x--\n"),
      [FLIGHT, FLIGHT[::-1]])

# The closing boundary line never comes: the part ends at the message's end.
write("missing_close",
      multipart(b"m") + crlf(b"--m\n"
                             b"Content-Type: application/octet-stream; name=flight.igc\n"
                             b"Content-Transfer-Encoding: base64\n"
                             b"\n") + b64(FLIGHT),
      [FLIGHT])

# A transfer encoding with blanks around it still selects its decoder.
write("padded_encoding",
      multipart(b"p") + crlf(b"--p\n"
                             b"Content-Type: application/octet-stream; name=flight.igc\n"
                             b"Content-Transfer-Encoding:  base64 \t\n"
                             b"\n") + b64(FLIGHT) + crlf(b"--p--\n"),
      [FLIGHT])

# Boundary lines padded with blanks and TABs by transport, and an IGC file typed text/plain
# and sent "7bit" as mailers do, with UTF-8 in it and a line break at its end: the line
# break before each boundary line is the boundary's, so the file keeps exactly its own.
PILOT_IGC = b"AXCS001\r\nHFPLTPILOT:M\xc3\xbcller\r\nB1101355206343N00006198WA0058700558\r\n"
write("padded_boundary",
      multipart(b"pb") + b"--pb \t\r\n"
      + crlf(b"Content-Type: text/plain; charset=utf-8; name=\"pilot.igc\"\n"
             b"Content-Disposition: attachment; filename=\"pilot.igc\"\n"
             b"Content-Transfer-Encoding: 7bit\n"
             b"\n") + PILOT_IGC + b"\r\n--pb  \r\n"
      + crlf(b"Content-Type: application/octet-stream; name=flight.igc\n"
             b"Content-Transfer-Encoding: base64\n"
             b"\n") + b64(FLIGHT) + b"--pb--\t \r\n",
      [PILOT_IGC, FLIGHT])

# Parts in the never registered x-uuencode (Eudora and others) and its kin: the file named
# in the part's header, or only on its "begin" line; text before the block and after its
# "end" line is no part of the file.
write("x_uuencode",
      multipart(b"u") + crlf(b"--u\n"
                             b"Content-Type: application/octet-stream; name=\"flight.igc\"\n"
                             b"Content-Transfer-Encoding: x-uuencode\n"
                             b"\n") + uuencode(FLIGHT, b"flight.igc")
      + crlf(b"--u\n"
             b"Content-Type: text/plain\n"
             b"Content-Transfer-Encoding: uuencode\n"
             b"\n"
             b"A line before the block\n") + xxencode(FLIGHT[:100], b"second.igc")
      + crlf(b"and one after it\n--u--\n"),
      [FLIGHT, FLIGHT[:100]])

# An upload script that puts a whole file's base64 on one line: far longer than any line
# limit, it is decoded as it comes.
LONG_FLIGHT = FLIGHT * 64
write("long_base64_line",
      multipart(b"l") + crlf(b"--l\n"
                             b"Content-Type: application/octet-stream; name=flight.igc\n"
                             b"Content-Transfer-Encoding: base64\n"
                             b"\n") + base64.b64encode(LONG_FLIGHT) + crlf(b"\n--l--\n"),
      [LONG_FLIGHT])

# Mail stored with CR LF line ends and served by a server that adds a CR before every LF
# (Courier, solid-pop3d and popa3d do): every line arrives ending in CR CR LF.
write("cr_cr_lf",
      (multipart(b"c") + crlf(b"--c\n"
                              b"Content-Type: text/plain; name=\"pilot.igc\"\n"
                              b"Content-Disposition: attachment; filename=\"pilot.igc\"\n"
                              b"\n") + PILOT_IGC + crlf(b"\n--c\n"
                              b"Content-Type: application/octet-stream; name=flight.igc\n"
                              b"Content-Transfer-Encoding: base64\n"
                              b"\n") + b64(FLIGHT) + crlf(b"--c--\n")).replace(b"\r\n", b"\r\r\n"),
      [PILOT_IGC, FLIGHT])

# A mailer that puts the uuencoded file into the text part of a multipart: the block is a
# file of its own; a line that only looks like a block's start is text.
write("uue_in_text_part",
      multipart(b"t") + crlf(b"--t\n"
                             b"Content-Type: text/plain; charset=us-ascii\n"
                             b"\n"
                             b"Today's flight:\n"
                             b"begin 644 not a block\n") + uuencode(FLIGHT, b"flight.igc")
      + crlf(b"Regards\n--t--\n"),
      [FLIGHT])

# File names written raw into part headers: UTF-8 without quotes (Apple Mail) and with
# them, and an old mailer's Latin-1.
write("raw_8bit_part_names",
      multipart(b"r") + b"--r\r\n"
      b"Content-Type: application/octet-stream\r\n"
      b"Content-Disposition: attachment; filename=Fl\xc3\xbcge.igc\r\n"
      b"Content-Transfer-Encoding: base64\r\n\r\n" + b64(FLIGHT) + b"--r\r\n"
      b"Content-Type: application/octet-stream; name=\"Fl\xc3\xbcge 2.igc\"\r\n"
      b"Content-Transfer-Encoding: base64\r\n\r\n" + b64(FLIGHT[:10]) + b"--r\r\n"
      b"Content-Type: application/octet-stream\r\n"
      b"Content-Disposition: attachment; filename=\"M\xfcller.igc\"\r\n"
      b"Content-Transfer-Encoding: base64\r\n\r\n" + b64(FLIGHT[:20]) + b"--r--\r\n",
      [FLIGHT, FLIGHT[:10], FLIGHT[:20]])

# A forwarded message (message/rfc822) holding a flight log; the forwarded text has a line
# that starts with a full stop.
INNER = crlf(b"From: Anna <anna@example.org>\n"
             b"Subject: Flight of Anna\n"
             b"MIME-Version: 1.0\n"
             b"Content-Type: multipart/mixed; boundary=inner\n"
             b"\n"
             b"--inner\n"
             b"Content-Type: text/plain\n"
             b"\n"
             b".dot line\n"
             b"--inner\n"
             b"Content-Type: application/octet-stream; name=flight.igc\n"
             b"Content-Transfer-Encoding: base64\n"
             b"\n") + b64(FLIGHT) + crlf(b"--inner--\n")
write("forwarded",
      multipart(b"fwd") + crlf(b"--fwd\n"
                               b"Content-Type: text/plain\n"
                               b"\n"
                               b"See the forwarded flight.\n"
                               b"--fwd\n"
                               b"Content-Type: message/rfc822\n"
                               b"Content-Disposition: inline\n"
                               b"\n") + INNER + crlf(b"--fwd--\n"),
      [FLIGHT])

# A forward of a forward, the outer one in base64, the inner message one base64 part.
DEEP = crlf(b"Subject: deep\n"
            b"MIME-Version: 1.0\n"
            b"Content-Type: application/octet-stream; name=deep.igc\n"
            b"Content-Transfer-Encoding: base64\n"
            b"\n") + b64(FLIGHT[::-1])
MIDDLE = crlf(b"Subject: middle\n"
              b"MIME-Version: 1.0\n"
              b"Content-Type: multipart/mixed; boundary=mid\n"
              b"\n"
              b"--mid\n"
              b"Content-Type: message/rfc822\n"
              b"\n") + DEEP + crlf(b"--mid--\n")
write("forwarded_twice",
      multipart(b"o") + crlf(b"--o\n"
                             b"Content-Type: message/rfc822\n"
                             b"Content-Transfer-Encoding: base64\n"
                             b"\n") + b64(MIDDLE) + crlf(b"--o--\n"),
      [FLIGHT[::-1]])


def python_reads(message):
    """(file name, decoded bytes) of every leaf part that names a file, as Python's own
    email package reads the message: the fixtures below must agree with it."""
    import email
    return [(part.get_filename(), part.get_payload(decode=True))
            for part in email.message_from_bytes(message).walk()
            if not part.is_multipart() and part.get_filename() is not None]


# Base64 whose "=" padding an upload script stripped: the last group of the first file has
# two characters, of the second three; both still hold whole bytes.
assert len(FLIGHT) % 3 == 1
UNPADDED = (multipart(b"u") + crlf(b"--u\n"
                                    b"Content-Type: application/octet-stream; name=flight.igc\n"
                                    b"Content-Transfer-Encoding: base64\n"
                                    b"\n") + b64(FLIGHT).replace(b"=", b"")
            + crlf(b"--u\n"
                   b"Content-Type: application/octet-stream; name=short.igc\n"
                   b"Content-Transfer-Encoding: base64\n"
                   b"\n") + b64(FLIGHT[:-2]).replace(b"=", b"") + crlf(b"--u--\n"))
assert python_reads(UNPADDED) == [("flight.igc", FLIGHT), ("short.igc", FLIGHT[:-2])]
write("unpadded_base64", UNPADDED, [FLIGHT, FLIGHT[:-2]])

# BinHex whole, with a data fork changed after its CRC was taken, and with the stream cut
# inside the data fork's CRC (the data itself all there). Only the first is whole.
DAMAGED = FLIGHT[:100] + b"X" + FLIGHT[101:]
write("binhex_damaged",
      multipart(b"d") + crlf(b"--d\n"
                             b"Content-Type: application/mac-binhex40; name=\"whole.igc\"\n"
                             b"\n") + binhex(FLIGHT, b"", b"whole.igc")
      + crlf(b"--d\n"
             b"Content-Type: application/mac-binhex40; name=\"damaged.igc\"\n"
             b"\n") + binhex(DAMAGED, b"", b"damaged.igc", data_crc_of=FLIGHT)
      + crlf(b"--d\n"
             b"Content-Type: application/mac-binhex40; name=\"cut.igc\"\n"
             b"\n") + binhex(FLIGHT, b"", b"cut.igc", cut=3) + crlf(b"--d--\n"),
      [FLIGHT, DAMAGED, FLIGHT])

# Part headers without the empty line after them: the first line that cannot be a header
# line starts the body (base64, and 8-bit bytes that must stay as they are); a boundary
# line ends a part with an empty body and still counts, the closing one too.
EIGHT = b"\xe9t\xe9 sans ligne vide\r\nB1101355206343N"
NO_BLANK = (multipart(b"n") + crlf(b"--n\n"
                                   b"Content-Type: application/octet-stream;\n"
                                   b" name=\"x.igc\"\n"
                                   b"Content-Transfer-Encoding: base64\n") + b64(FLIGHT)
            + crlf(b"--n\n"
                   b"Content-Type: application/octet-stream; name=\"empty.igc\"\n"
                   b"Content-Transfer-Encoding: base64\n"
                   b"--n\n"
                   b"Content-Type: application/octet-stream; name=\"eight.igc\"\n"
                   b"Content-Transfer-Encoding: 8bit\n") + EIGHT
            + crlf(b"\n"
                   b"--n\n"
                   b"Content-Type: application/octet-stream; name=\"last.igc\"\n"
                   b"--n--\n"
                   b"Epilogue line\n"))
assert python_reads(NO_BLANK) == [("x.igc", FLIGHT), ("empty.igc", b""), ("eight.igc", EIGHT),
                                  ("last.igc", b"")]
write("no_blank_line", NO_BLANK, [FLIGHT, b"", EIGHT, b""])


# Every line ended by a lone CR, as old Mac mailers stored mail: a server sends such a
# message as one long line. CR alone is a line end, as Python's parser takes it, so the
# boundaries are found and each file keeps its own bytes, the CRs of an inline IGC file
# among them; the ".." line after a CR was never dot-stuffed and stays. The base64 file
# makes the message longer than one line may be.
def lone_cr(text):
    return text.replace(b"\r\n", b"\n").replace(b"\n", b"\r")


MAC_IGC = b"AXCS001\rHFPLTPILOT:M\xfcller\r..\rB1101355206343N00006198WA0058700558\r"
MAC_FLIGHT = FLIGHT * 60
LONE_CR = (lone_cr(multipart(b"mac") + b"--mac\n"
                   b"Content-Type: text/plain; charset=iso-8859-1; name=\"pilot.igc\"\n"
                   b"Content-Transfer-Encoding: 8bit\n\n") + MAC_IGC
           + lone_cr(b"\n--mac\n"
                     b"Content-Type: application/octet-stream; name=flight.igc\n"
                     b"Content-Transfer-Encoding: base64\n\n" + b64(MAC_FLIGHT)
                     + b"--mac--\n"))
assert b"\n" not in LONE_CR and len(LONE_CR) > 16384
assert python_reads(LONE_CR) == [("pilot.igc", MAC_IGC), ("flight.igc", MAC_FLIGHT)]
write("lone_cr", LONE_CR, [MAC_IGC, MAC_FLIGHT])

# Lines far longer than the connection's line limit, in every way a part's bytes come
# unencoded or quoted-printable: an IGC file typed text/plain with one record of 20,000
# characters, the same in 8bit, and a flight in quoted-printable as one line of escapes
# that the limit cuts between an "=" and its digits.
LONG_RECORD = b"AXCS001\r\nLXCS" + b"0123456789" * 2000 + b"\xc3\xbc\r\nB1101355206343N\r\n"
LONG_LINES = (multipart(b"ll") + crlf(b"--ll\n"
                                      b"Content-Type: text/plain; charset=utf-8; name=\"long.igc\"\n"
                                      b"Content-Transfer-Encoding: 7bit\n"
                                      b"\n") + LONG_RECORD
              + crlf(b"\n--ll\n"
                     b"Content-Type: application/octet-stream; name=\"long8.igc\"\n"
                     b"Content-Transfer-Encoding: 8bit\n"
                     b"\n") + LONG_RECORD[:-2]
              + crlf(b"\n--ll\n"
                     b"Content-Type: application/octet-stream; name=\"flight.igc\"\n"
                     b"Content-Transfer-Encoding: quoted-printable\n"
                     b"\n") + b"".join(b"=%02X" % c for c in FLIGHT * 20) + b"\r\n"
              + crlf(b"--ll--\n"))
assert python_reads(LONG_LINES) == [("long.igc", LONG_RECORD), ("long8.igc", LONG_RECORD[:-2]),
                                    ("flight.igc", FLIGHT * 20)]
write("long_lines", LONG_LINES, [LONG_RECORD, LONG_RECORD[:-2], FLIGHT * 20])

# File names written raw in a code page: read in the part's charset, or in the message's
# when the part names none (a single-part message's is its own).
write("code_page_names",
      multipart(b"cp") + b"--cp\r\n"
      b"Content-Type: text/plain; charset=windows-1252\r\n"
      b"Content-Disposition: attachment; filename=\"Z\x9fge \x80.igc\"\r\n\r\n"
      + IGC_TEXT + b"\r\n--cp--\r\n",
      [IGC_TEXT])
write("code_page_single_part",
      HEAD + b"MIME-Version: 1.0\r\n"
      b"Content-Type: application/octet-stream; charset=koi8-r;\r\n"
      b" name=\"\xf0\xc9\xcc\xcf\xd4.igc\"\r\n"
      b"Content-Transfer-Encoding: base64\r\n\r\n" + b64(FLIGHT),
      [FLIGHT])

# A quoted-printable part whose header has no empty line after it, and whose first body
# line carries raw UTF-8: its bytes are the sender's, not text.
QP_NO_BLANK = (multipart(b"q") + b"--q\r\n"
               b"Content-Type: application/octet-stream; name=\"q.igc\"\r\n"
               b"Content-Transfer-Encoding: quoted-printable\r\n"
               b"B1101355206343N M\xc3\xbcller=0D=0A\r\n--q--\r\n")
assert python_reads(QP_NO_BLANK) == [("q.igc", b"B1101355206343N M\xc3\xbcller\r\n")]
write("qp_no_blank_line", QP_NO_BLANK, [b"B1101355206343N M\xc3\xbcller\r\n"])

# Header and body lines outside the parts that are longer than the connection's line
# limit: an unfolded References field of a long thread, a preamble written as one line,
# and a part header line as long. Each is read whole, and the flight comes out.
REFERENCES = b" ".join(b"<thread-%d@example.org>" % i for i in range(1000))
PREAMBLE = b"x" * 20000
LONG_HEADERS = (HEAD + b"References: " + REFERENCES + b"\r\n"
                + multipart(b"lh")[len(HEAD):] + PREAMBLE + b"\r\n"
                + crlf(b"--lh\n"
                       b"Content-Type: application/octet-stream; name=\"flight.igc\"\n"
                       b"X-Note: ") + b"y" * 20000 + b"\r\n"
                + crlf(b"Content-Transfer-Encoding: base64\n\n") + b64(FLIGHT)
                + crlf(b"--lh--\n"))
assert len(REFERENCES) > 16384
assert python_reads(LONG_HEADERS) == [("flight.igc", FLIGHT)]
write("long_header_lines", LONG_HEADERS, [FLIGHT])
