"""The progress line on the terminal: handsets done out of the total, the outcomes so far and the
time left. Redrawn in place on a terminal; without one, a plain line now and then."""
import sys
import time


class Progress:
    def __init__(self, total, stream=sys.stderr):
        self.total, self.stream = total, stream
        self.tty = stream.isatty()
        self.began = time.monotonic()
        self.last_plain = 0.0

    def show(self, done, counts, running, final=False):
        elapsed = time.monotonic() - self.began
        left = ""
        if 0 < done < self.total:
            left = f", about {_clock(elapsed / done * (self.total - done))} left"
        outcomes = " ".join(f"{k} {v}" for k, v in sorted(counts.items())) or "none yet"
        if self.tty:
            width = 24
            filled = width * done // max(self.total, 1)
            bar = "#" * filled + "." * (width - filled)
            line = f"\r[{bar}] {done}/{self.total}  {outcomes}  ({running} running, {_clock(elapsed)}{left})"
            self.stream.write(line[:200] + "\x1b[K" + ("\n" if final else ""))
            self.stream.flush()
        elif final or time.monotonic() - self.last_plain >= 10:
            self.last_plain = time.monotonic()
            self.stream.write(f"{done}/{self.total} handsets done: {outcomes} ({_clock(elapsed)}{left})\n")
            self.stream.flush()


def _clock(seconds):
    seconds = int(seconds + 0.5)
    return f"{seconds // 60}:{seconds % 60:02d}"
