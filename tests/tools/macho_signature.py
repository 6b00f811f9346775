#!/usr/bin/env python3
"""Checks the code signature of a Mach-O program's slice, as macOS does before it starts it.

    macho_signature.py PROGRAM [ARCH]    ARCH: arm64 (the default) or x86_64

A thin program or the named slice of a universal one must carry a code signature whose code
directory is ad hoc or not, whose hashes cover every byte of the slice before the signature,
and whose page hashes and special-slot hashes match the bytes they stand for. Apple silicon
refuses to start an arm64 program that fails this. Exits 0 and says what it checked, or 1 and
says what does not match.
"""
import hashlib
import struct
import sys

CPU_TYPES = {"x86_64": 0x01000007, "arm64": 0x0100000C}
LC_CODE_SIGNATURE = 0x1D
CODE_DIRECTORY_SLOT = 0
CODE_DIRECTORY_MAGIC = 0xFADE0C02
SUPER_BLOB_MAGIC = 0xFADE0CC0
CS_ADHOC = 0x2
HASHES = {1: hashlib.sha1, 2: hashlib.sha256}


def fail(message):
    print(f"macho_signature: {message}", file=sys.stderr)
    sys.exit(1)


def slice_of(data, arch):
    magic = struct.unpack_from(">I", data)[0]
    if magic in (0xCAFEBABE, 0xCAFEBABF):
        wide = magic == 0xCAFEBABF
        count = struct.unpack_from(">I", data, 4)[0]
        for index in range(count):
            if wide:
                cpu, _, offset, size = struct.unpack_from(">iiQQ", data, 8 + index * 32)
            else:
                cpu, _, offset, size = struct.unpack_from(">iiII", data, 8 + index * 20)
            if cpu == CPU_TYPES[arch]:
                return data[offset:offset + size]
        fail(f"no {arch} slice")
    if struct.unpack_from("<I", data)[0] != 0xFEEDFACF:
        fail("not a 64-bit Mach-O program")
    if struct.unpack_from("<i", data, 4)[0] != CPU_TYPES[arch]:
        fail(f"not an {arch} program")
    return data


def main():
    if len(sys.argv) not in (2, 3):
        fail("usage: macho_signature.py PROGRAM [arm64|x86_64]")
    arch = sys.argv[2] if len(sys.argv) == 3 else "arm64"
    with open(sys.argv[1], "rb") as program:
        macho = slice_of(program.read(), arch)

    ncmds = struct.unpack_from("<I", macho, 16)[0]
    offset = 32
    signature = None
    for _ in range(ncmds):
        cmd, size = struct.unpack_from("<II", macho, offset)
        if cmd == LC_CODE_SIGNATURE:
            signature = struct.unpack_from("<II", macho, offset + 8)
        offset += size
    if signature is None:
        fail(f"the {arch} slice carries no code signature")
    dataoff, datasize = signature
    blob = macho[dataoff:dataoff + datasize]
    magic, _, count = struct.unpack_from(">III", blob)
    if magic != SUPER_BLOB_MAGIC:
        fail("the signature is not a code-signing super blob")
    blobs = {}
    for index in range(count):
        kind, at = struct.unpack_from(">II", blob, 12 + index * 8)
        length = struct.unpack_from(">I", blob, at + 4)[0]
        blobs[kind] = blob[at:at + length]
    directory = blobs.get(CODE_DIRECTORY_SLOT)
    if directory is None or struct.unpack_from(">I", directory)[0] != CODE_DIRECTORY_MAGIC:
        fail("the signature has no code directory")

    (_, _, _, flags, hash_offset, ident_offset, special_slots, code_slots, code_limit,
     hash_size, hash_type, _, page_shift) = struct.unpack_from(">IIIIIIIIIBBBB", directory)
    if hash_type not in HASHES or HASHES[hash_type]().digest_size != hash_size:
        fail(f"unknown hash type {hash_type}")
    if code_limit != dataoff:
        fail(f"the signature covers {code_limit} bytes, the slice {dataoff} before it")
    page = 1 << page_shift if page_shift else code_limit
    if code_slots != (code_limit + page - 1) // page:
        fail(f"{code_slots} page hashes for {code_limit} bytes in pages of {page}")
    digest = HASHES[hash_type]
    for index in range(code_slots):
        start = index * page
        want = directory[hash_offset + index * hash_size:hash_offset + (index + 1) * hash_size]
        if digest(macho[start:min(start + page, code_limit)]).digest() != want:
            fail(f"page {index} (bytes {start} to {min(start + page, code_limit)}) does not match "
                 "its hash: the slice was changed after it was signed")
    for slot in range(1, special_slots + 1):
        want = directory[hash_offset - slot * hash_size:hash_offset - (slot - 1) * hash_size]
        if want == bytes(hash_size):
            continue
        if slot not in blobs or digest(blobs[slot]).digest() != want:
            fail(f"special slot {slot} does not match its hash")
    identifier = directory[ident_offset:directory.index(b"\0", ident_offset)].decode()
    kind = "ad-hoc" if flags & CS_ADHOC else "certificate"
    print(f"{sys.argv[1]} ({arch}): {kind} signature of \"{identifier}\", {code_slots} pages of "
          f"{page} bytes, every hash matches")


if __name__ == "__main__":
    main()
