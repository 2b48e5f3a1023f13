#!/usr/bin/env python3
"""Simulated phones and hall screens polling counsel-hall while the counters work.

Each viewer asks once every PERIOD seconds (starting at a random moment of the first period):
every other request a board's JSON (boards in turn), the others its own candidate's page with
his KESTO Id. and date of birth. While the service answers that it is still looking him up
(202, state "pending"), the viewer asks again after a second, as the page does. Runs until
SIGTERM or SIGINT, then prints the figures, with the p99 time from a viewer's first look-up to
its answer.
  hallviewers.py BASE_URL VIEWERS PERIOD PAIRS_FILE
PAIRS_FILE holds "id<TAB>dd/mm/yyyy" lines, one per viewer (fewer are reused in turn).
Each viewer names its own phone's address in X-Forwarded-For, as the university's reverse proxy
does (the service believes it from hall/proxy only), so that the attempt limit counts each phone.
"""
import http.client
import random
import signal
import sys
import threading
import time
import urllib.parse

BOARDS = [5, 6, 7, 8, 4, 1, 0]


def main():
    base, viewers, period, pairs_file = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
    url = urllib.parse.urlsplit(base)
    with open(pairs_file, encoding="utf-8") as f:
        pairs = [line.rstrip("\n").split("\t") for line in f if "\t" in line]
    if not pairs:
        pairs = [["NONE", "01/01/2000"]]
    stop = threading.Event()
    lock = threading.Lock()
    latencies = []
    errors = [0]
    refused = [0]
    pending = [0]
    first_answers = []

    def viewer(n):
        ident, dob = pairs[n % len(pairs)]
        body = urllib.parse.urlencode({"id": ident, "dob": dob})
        phone = {"X-Forwarded-For": "10.%d.%d.%d" % (n >> 16 & 255, n >> 8 & 255, n & 255)}
        turn = n
        asked_at = None
        answered = False
        if stop.wait(random.uniform(0, period)):
            return
        while not stop.is_set():
            started = time.monotonic()
            wait = period
            try:
                conn = http.client.HTTPConnection(url.hostname, url.port, timeout=30)
                if turn % 2 == 0:
                    conn.request("GET", "/board/%d.json" % BOARDS[(turn // 2) % len(BOARDS)], headers=phone)
                else:
                    conn.request("POST", "/candidate.json", body,
                                 dict(phone, **{"Content-Type": "application/x-www-form-urlencoded"}))
                response = conn.getresponse()
                response.read()
                conn.close()
                took = time.monotonic() - started
                looked_up = turn % 2 == 1
                with lock:
                    latencies.append(took)
                    if response.status == 429:
                        refused[0] += 1
                    elif response.status == 202 and looked_up:
                        pending[0] += 1
                    elif response.status not in (200, 404):
                        errors[0] += 1
                if looked_up and response.status == 202:
                    # Still looking him up: the same look-up again shortly, as the page asks.
                    if asked_at is None:
                        asked_at = started
                    wait = 1.0
                    turn -= 1
                elif looked_up and asked_at is not None and not answered:
                    with lock:
                        first_answers.append(time.monotonic() - asked_at)
                if looked_up and response.status != 202:
                    answered = True
            except OSError:
                with lock:
                    errors[0] += 1
            turn += 1
            stop.wait(max(0.0, wait - (time.monotonic() - started)))

    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    began = time.monotonic()
    threads = [threading.Thread(target=viewer, args=(n,), daemon=True) for n in range(viewers)]
    for t in threads:
        t.start()
    while not stop.is_set():
        stop.wait(0.5)
    for t in threads:
        t.join(35)
    elapsed = max(time.monotonic() - began, 0.001)
    ordered = sorted(latencies)
    p99 = ordered[min(len(ordered) - 1, int(len(ordered) * 0.99))] * 1000 if ordered else 0.0
    print("hall viewers: %d, requests: %d, requests/s: %.1f, p99: %.1f ms, errors: %d, refused (429): %d"
          % (viewers, len(ordered), len(ordered) / elapsed, p99, errors[0], refused[0]))
    answered = sorted(first_answers)
    if answered or pending[0]:
        first_p99 = answered[min(len(answered) - 1, int(len(answered) * 0.99))] if answered else 0.0
        print("hall first look-ups: answered after waiting: %d, pending answers: %d, p99 time to the answer: %.1f s"
              % (len(answered), pending[0], first_p99))


if __name__ == "__main__":
    main()
