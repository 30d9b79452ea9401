#!/usr/bin/env python3
"""An independent MRC reader and writer (mrcfile) for the interop tests.

  mrcPeer.py read PATH
      prints, as JSON, what mrcfile finds in PATH: shape, mode, byte order, voxel size,
      the extended header bytes (hex) and every pixel value in file order.
  mrcPeer.py titles PATH
      prints, as JSON, the header's text labels (as many as it says it holds), trailing blanks
      and NULs removed.
  mrcPeer.py write PATH MODE ORDER NZ NY NX
      writes a patterned file with mrcfile (ORDER "little" or "big"; NZ 0 for a single 2-D
      image) with two integers and three floats per section in its extended header, and
      prints, as JSON, what it wrote.

Mode 0 pixels are reported as unsigned bytes, the meaning they have in these files.
"""
import json
import math
import struct
import sys
import warnings

import mrcfile
import numpy as np

DTYPES = {0: np.int8, 1: np.int16, 2: np.float32, 4: np.complex64, 6: np.uint16}


def pixel_values(data):
    flat = np.asarray(data).ravel()
    if flat.dtype.kind == 'c':
        return [[float(v.real), float(v.imag)] for v in flat]
    return [v.item() for v in flat]


def is_big(dtype):
    order = dtype.byteorder
    return order == '>' or (order in '=|' and sys.byteorder == 'big')


def finite(value):
    value = float(value)
    return value if math.isfinite(value) else None


def read(path):
    with warnings.catch_warnings():
        # Files of this family carry no 'MAP ' tag and no machine stamp: mrcfile warns and
        # works the byte order out from the mode.
        warnings.simplefilter('ignore')
        with mrcfile.open(path, permissive=True) as mrc:
            mode = int(mrc.header.mode)
            data = mrc.data.view(np.uint8) if mode == 0 else mrc.data
            voxel = mrc.voxel_size
            ext = mrc.extended_header
            return {
                'shape': list(data.shape),
                'mode': mode,
                'big': is_big(mrc.header.mode.dtype),
                # JSON has no NaN: a file without a pixel size (a response map) gives nulls.
                'voxel': [finite(voxel.x), finite(voxel.y), finite(voxel.z)],
                'ext': bytes(ext).hex() if ext is not None else '',
                'values': pixel_values(data),
            }


def titles(path):
    with warnings.catch_warnings():
        warnings.simplefilter('ignore')
        with mrcfile.open(path, permissive=True, header_only=True) as mrc:
            count = int(mrc.header.nlabl)
            return {'titles': [bytes(label).rstrip(b'\0 ').decode('ascii') for label in mrc.header.label[:count]]}


def pattern(mode, count):
    i = np.arange(count)
    if mode == 0:
        return (i * 7 % 256).astype(np.uint8).view(np.int8)
    if mode == 1:
        return (i * 37 - 3000).astype(np.int16)
    if mode == 2:
        return (i * 0.25 - 3.5).astype(np.float32)
    if mode == 4:
        return (i - 0.25j * i).astype(np.complex64)
    return (i * 523 % 65536).astype(np.uint16)


def write(path, mode, order, nz, ny, nx):
    shape = (ny, nx) if nz == 0 else (nz, ny, nx)
    sections = max(nz, 1)
    bo = '>' if order == 'big' else '<'
    data = pattern(mode, int(np.prod(shape))).reshape(shape)
    data = data.astype(data.dtype.newbyteorder(bo))
    ints = np.array([[s + 1, -(s + 1) * 100] for s in range(sections)], dtype=bo + 'i4')
    floats = np.array([[s * 0.5, -1.25, 1e6 + s] for s in range(sections)], dtype=bo + 'f4')
    records = b''.join(ints[s].tobytes() + floats[s].tobytes() for s in range(sections))
    with mrcfile.new(path, overwrite=True) as mrc:
        mrc.set_data(data)
        header = mrc.header
        if is_big(header.mode.dtype) != (bo == '>'):
            # Single bytes carry no order, so mrcfile keeps its own for mode 0: swap the header.
            header.byteswap(True)
            header.dtype = header.dtype.newbyteorder(bo)
            header.machst = mrcfile.utils.machine_stamp_from_byte_order(bo)
        mrc.voxel_size = (0.125, 0.25, 0.5)
        mrc.set_extended_header(np.frombuffer(records, dtype='V1'))
        cella = mrc.header.cella
        cell = [float(cella.x), float(cella.y), float(cella.z)]
    # NumIntegers and NumFloats live where mrcfile keeps free space.
    with open(path, 'r+b') as f:
        f.seek(128)
        f.write(struct.pack(bo + 'hh', 2, 3))
    return {
        'shape': list(shape),
        'cella': cell,
        'ints': ints.tolist(),
        'floats': [[float(v) for v in row] for row in floats],
        'values': pixel_values(data.view(np.uint8) if mode == 0 else data),
    }


def main(argv):
    if len(argv) == 3 and argv[1] == 'read':
        result = read(argv[2])
    elif len(argv) == 3 and argv[1] == 'titles':
        result = titles(argv[2])
    elif len(argv) == 8 and argv[1] == 'write':
        result = write(argv[2], int(argv[3]), argv[4], int(argv[5]), int(argv[6]), int(argv[7]))
    else:
        sys.stderr.write(__doc__)
        return 2
    json.dump(result, sys.stdout)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
