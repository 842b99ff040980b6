"""python3 -m korvex_platform --port 0 --url-file <path> [--token T] [--rate-limit R[:B]] [--verbose]"""

import argparse
import os
import signal
import sys
import threading

from .server import make_server


def main(argv=None):
    ap = argparse.ArgumentParser(prog="korvex_platform", description="Local korvex platform for tests")
    ap.add_argument("--host", default="127.0.0.1", help="loopback address to listen on")
    ap.add_argument("--port", type=int, default=0, help="port (0 = any free port)")
    ap.add_argument("--url-file", help="file to write the base URL to once listening")
    ap.add_argument("--token", help="the only API token accepted (default: any non-empty token)")
    ap.add_argument("--verbose", action="store_true", help="log every request line to stderr")
    ap.add_argument("--rate-limit", metavar="RATE[:BURST]",
                    help="limit the API to RATE requests a second, bursts of BURST (default 2 x RATE); off by default")
    args = ap.parse_args(argv)
    if args.host not in ("127.0.0.1", "::1", "localhost"):
        ap.error("the local platform listens on loopback only")

    try:
        server = make_server(host=args.host, port=args.port, token=args.token, verbose=args.verbose,
                             rate_limit=args.rate_limit)
    except Exception as exc:  # import errors in endpoint modules, port in use...
        print(f"korvex_platform: cannot start: {type(exc).__name__}: {exc}", file=sys.stderr)
        return 1
    host, port = server.server_address[:2]
    url = f"http://{host}:{port}"
    if args.url_file:
        tmp = args.url_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(url + "\n")
        os.replace(tmp, args.url_file)
    print(url, flush=True)

    def stop(signum, frame):
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    try:
        server.serve_forever(poll_interval=0.2)
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
