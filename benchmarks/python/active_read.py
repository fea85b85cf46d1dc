#!/usr/bin/env python3
"""obj.Active through the quibauto proxy, beside the same read made by a hand-written
ctypes call of IDispatch::Invoke with a prepared DISPPARAMS (the floor for a
ctypes-based client). Both run in one process, in alternating rounds; the best
round of each is reported.

    benchmarks/python/active_read.py [--reads N] [--rounds R] [--smoke] [--build DIR]

Exit codes: 0 done (and, outside --smoke, within 3 us per read and 2x the floor),
1 a limit is missed, 2 usage.
"""

import argparse
import ctypes
import os
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
LIMIT_US, LIMIT_RATIO = 3.0, 2.0


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--reads", type=int, default=100_000, help="reads per round (default 100000)")
    parser.add_argument("--rounds", type=int, default=5, help="rounds of each kind (default 5)")
    parser.add_argument("--smoke", action="store_true", help="a short run that checks no limit")
    parser.add_argument("--build", type=Path, default=ROOT / "build" / "default", help="the build folder")
    args = parser.parse_args()
    if args.smoke:
        args.reads, args.rounds = 1000, 1
    if args.reads < 1 or args.rounds < 1:
        parser.error("--reads and --rounds must be positive")

    os.environ.setdefault("QUIB_REGISTRY", ":memory:")
    os.environ.setdefault("QUIB_LIBRARY_DIR", str(args.build / "standins"))
    sys.path.insert(0, str(ROOT / "python"))
    import quibauto
    from quibauto import _native as n
    from quibauto.registration import register, unregister

    server = os.environ.get("QUIB_SERVER_LIBRARY", str(args.build / "libquibvoicerec.so"))
    register(server)
    recorder = quibauto.Dispatch("QuibVoiceRec.quibVoiceRec")

    def proxy_round(reads: int) -> float:
        obj = recorder
        start = time.perf_counter()
        for _ in range(reads):
            obj.Active
        return time.perf_counter() - start

    # The floor: the Invoke slot called through ctypes with everything prepared.
    pointer = recorder._ptr
    table = ctypes.cast(pointer, ctypes.POINTER(ctypes.POINTER(ctypes.c_void_p)))[0]
    invoke = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.c_int32, ctypes.POINTER(n.GUID),
                              ctypes.c_uint32, ctypes.c_uint16, ctypes.POINTER(n.DISPPARAMS),
                              ctypes.POINTER(n.VARIANT), ctypes.POINTER(n.EXCEPINFO),
                              ctypes.POINTER(ctypes.c_uint32))(table[6])
    name = ctypes.create_string_buffer(n.wide("Active"), 16)
    names = (ctypes.c_void_p * 1)(ctypes.addressof(name))
    dispid = ctypes.c_int32()
    iid_null = n.GUID()
    params, result, excep, argerr = n.DISPPARAMS(None, None, 0, 0), n.VARIANT(), n.EXCEPINFO(), ctypes.c_uint32()
    get_ids = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.POINTER(n.GUID), ctypes.c_void_p,
                               ctypes.c_uint32, ctypes.c_uint32, ctypes.POINTER(ctypes.c_int32))(table[5])
    if get_ids(pointer, ctypes.byref(iid_null), names, 1, 0x400, ctypes.byref(dispid)) != 0:
        raise RuntimeError("GetIDsOfNames failed for Active")

    def floor_round(reads: int) -> float:
        byref = ctypes.byref
        iid, p, r, e, a, member = byref(iid_null), byref(params), byref(result), byref(excep), byref(argerr), dispid.value
        start = time.perf_counter()
        for _ in range(reads):
            if invoke(pointer, member, iid, 0x400, 2, p, r, e, a) < 0:
                raise RuntimeError("Invoke failed")
            result.lVal
        return time.perf_counter() - start

    if recorder.Active != 0:
        raise RuntimeError("Active should read 0 before Init")
    proxy_best = floor_best = float("inf")
    for _ in range(args.rounds):
        proxy_best = min(proxy_best, proxy_round(args.reads))
        floor_best = min(floor_best, floor_round(args.reads))
    recorder.release()
    unregister(server)

    proxy_us = proxy_best / args.reads * 1e6
    floor_us = floor_best / args.reads * 1e6
    ratio = proxy_us / floor_us
    print(f"{args.reads} reads of obj.Active, best of {args.rounds} round(s), Python "
          f"{sys.version.split()[0]}")
    print(f"  quibauto proxy           {proxy_us:7.3f} us per read")
    print(f"  ctypes Invoke (floor)    {floor_us:7.3f} us per read")
    print(f"  ratio                    {ratio:7.2f}x (limits: {LIMIT_US} us, {LIMIT_RATIO}x)")
    if args.smoke:
        return 0
    return 0 if proxy_us <= LIMIT_US and ratio <= LIMIT_RATIO else 1


if __name__ == "__main__":
    sys.exit(main())
