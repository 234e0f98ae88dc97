"""--smoke: the short run of a harness that the test suite makes, so that a harness cannot rot
unseen: a tiny option set, then an exit code that says whether its figures show the station did
what the harness measures at all (never how fast: that is the figures' business)."""
import os
import sys


def machine_cpus():
    """The cores this process may run on, as taskset names them."""
    return ",".join(str(c) for c in sorted(os.sched_getaffinity(0)))


def parse(parser, **smoke):
    """The parser's options; with --smoke, `smoke` (option name: value) replaces those given."""
    shown = " ".join(f"--{name.replace('_', '-')} {value}" for name, value in smoke.items())
    parser.add_argument("--smoke", action="store_true", help=f"a short run for the test suite ({shown})")
    args = parser.parse_args()
    if args.smoke:
        for name, value in smoke.items():
            setattr(args, name, value)
    return args


def verdict(args, ok, what):
    """With --smoke, exit 1 naming `what` unless `ok`."""
    if args.smoke and not ok:
        print(f"smoke run failed: {what}", file=sys.stderr)
        sys.exit(1)
