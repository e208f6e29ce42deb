#!/usr/bin/env python3
"""Ports on 127.0.0.1 that can be bound now, one per line, all distinct.

    scripts/free-ports.py [port...]    each port given, when it can be bound now, else a free one
                                       (0: any free port)
    scripts/free-ports.py -n COUNT     COUNT free ports

Every port stays bound until all are chosen, so none is handed out twice. A port can still be
taken by another program before its server binds it: callers that chose it freely try again.
"""
import socket
import sys


def bind(port):
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", port))
    except OSError:
        s.close()
        return None
    return s


def main(args):
    if args[:1] == ["-n"]:
        wanted = [0] * int(args[1])
    else:
        wanted = [int(a) for a in args] or [0]
    held = []
    for port in wanted:
        s = (bind(port) if port else None) or bind(0)
        if s is None:
            sys.exit("no free port on 127.0.0.1")
        held.append(s)
    print("\n".join(str(s.getsockname()[1]) for s in held))


if __name__ == "__main__":
    main(sys.argv[1:])
