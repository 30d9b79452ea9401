"""A timing board that plays a prepared action table and calls its client back when done.

Options (separated by ";"):
  triggers=2@cam1,3@cam2  a rising edge on digital line 2 calls lab_trigger() of the object
                          named cam1 served by this process (labBase.OBJECTS), and so on;
  scale=F                 plays F times as fast as the table says (default 1: real time).

PrepareActions(actions, repeats) takes what the driver sends: a list of (float ms, (word,
[levels])) pairs, word an int or None, levels a list of numbers or None; repeats an int.
RunActions() plays it on a thread of its own and then calls the client's receiveData("done").
"""
import threading
import time

import Pyro4

import labBase
from labBase import LabObject, check_type, is_float, is_int


def parse_options(options):
    out = {}
    for item in filter(None, options.split(";")):
        key, _, value = item.partition("=")
        out[key.strip()] = value.strip()
    return out


class Board(LabObject):
    """What the remote boards share: digital word, analogue levels, the client to call back, and
    a run played on a thread that Abort stops."""

    DONE = "done"

    def __init__(self, name, options):
        super().__init__(name)
        opts = parse_options(options)
        self.scale = float(opts.get("scale", "1"))
        self.triggers = {}  # line -> object name
        for item in filter(None, opts.get("triggers", "").split(",")):
            line, _, target = item.partition("@")
            self.triggers[int(line)] = target
        self.word = 0
        self.levels = {}
        self._abort = threading.Event()
        self._thread = None
        self._hold = False
        self._runs = 0
        self._played = []  # (repeat, ms, word) of the last run

    # ---- immediate control ----
    @Pyro4.expose
    def Abort(self):
        self._enter("Abort")
        self._abort.set()

    @Pyro4.expose
    def ReadDigital(self):
        self._enter("ReadDigital")
        return self.word

    @Pyro4.expose
    def WriteDigital(self, word):
        self._enter("WriteDigital", word)
        check_type("WriteDigital word", word, "int")
        self._output(int(word))

    # ---- playing ----
    def _output(self, word):
        rising = word & ~self.word
        self.word = word
        for line, target in sorted(self.triggers.items()):
            if rising & (1 << line):
                labBase.OBJECTS[target].lab_trigger()

    def _start(self, steps, repeats):
        """steps: (ms, word or None) in time order, played `repeats` times."""
        if self._thread is not None and self._thread.is_alive():
            raise RuntimeError("%s is already running" % self.name)
        self._abort.clear()
        self._played = []
        thread = threading.Thread(target=self._play, args=(steps, repeats), daemon=True)
        thread.start()
        self._thread = thread

    def _play(self, steps, repeats):
        origin = time.monotonic()
        rep_start = 0.0
        length = steps[-1][0] - steps[0][0] if steps else 0.0
        for rep in range(repeats):
            for ms, word in steps:
                due = origin + (rep_start + ms) / 1000.0 / self.scale
                if self._abort.wait(max(0.0, due - time.monotonic())):
                    return
                if word is not None:
                    self._output(word)
                self._played.append((rep, ms, self.word))
            rep_start += length
        self._runs += 1
        if not self._hold:
            self.call_client(self.DONE)

    # ---- for the tests ----
    @Pyro4.expose
    def lab_hold(self, hold):
        """While held, runs play but never call back (a board whose completion is lost)."""
        self._hold = bool(hold)

    @Pyro4.expose
    def lab_runs(self):
        """Runs played to the end, and (repeat, ms, word) of each step of the last run."""
        thread = self._thread
        if thread is not None:
            thread.join(30)
        return self._runs, list(self._played)


class Executor(Board):
    def __init__(self, name, options):
        super().__init__(name, options)
        self._prepared = None

    @Pyro4.expose
    def ReadPosition(self, line):
        self._enter("ReadPosition", line)
        check_type("ReadPosition line", line, "int")
        return float(self.levels.get(line, 0.0))

    @Pyro4.expose
    def MoveAbsolute(self, line, level):
        self._enter("MoveAbsolute", line, level)
        check_type("MoveAbsolute line", line, "int")
        check_type("MoveAbsolute level", level, "float")
        self.levels[line] = level

    @Pyro4.expose
    def PrepareActions(self, actions, repeats):
        self._enter("PrepareActions", actions, repeats)
        if type(actions) is not list or not actions:
            raise TypeError("PrepareActions: actions must be a non-empty list, got %r" % (actions,))
        steps = []
        last = 0.0
        for i, action in enumerate(actions):
            if type(action) is not tuple or len(action) != 2:
                raise TypeError("PrepareActions: action %d must be a (ms, state) pair, got %r" % (i, action))
            ms, state = action
            if type(ms) is not float:
                raise TypeError("PrepareActions: action %d: time must be a float, got %r" % (i, ms))
            if ms < last:
                raise ValueError("PrepareActions: action %d at %r ms comes before %r ms" % (i, ms, last))
            last = ms
            if type(state) is not tuple or len(state) != 2:
                raise TypeError("PrepareActions: action %d: state must be (word, levels), got %r" % (i, state))
            word, levels = state
            if word is not None and not is_int(word):
                raise TypeError("PrepareActions: action %d: word must be an int, got %r" % (i, word))
            if levels is not None and (type(levels) is not list or not all(is_float(v) for v in levels)):
                raise TypeError("PrepareActions: action %d: levels must be a list of numbers, got %r" % (i, levels))
            steps.append((ms, word))
        if actions[0][0] != 0.0:
            raise ValueError("PrepareActions: the first action must be at 0 ms")
        check_type("PrepareActions repeats", repeats, "int")
        if repeats < 1:
            raise ValueError("PrepareActions: repeats must be at least 1")
        self._prepared = (steps, repeats)

    @Pyro4.expose
    def RunActions(self):
        self._enter("RunActions")
        if self._prepared is None:
            raise RuntimeError("RunActions: nothing prepared")
        self._start(*self._prepared)


def make(name, options):
    return Executor(name, options)
