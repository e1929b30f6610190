#!/usr/bin/env python3
"""A plain scanner for comparison: requests with urllib3's Retry, 20 threads, one session.

Usage: peer_scan.py ORIGIN CA_FILE [PASSES]
Prints the CPU time of one pass (all threads of this process), after one pass to warm up.
"""
import json
import sys
import time
from concurrent.futures import ThreadPoolExecutor

import requests
from requests.adapters import HTTPAdapter
from urllib3.util.retry import Retry

origin, ca = sys.argv[1], sys.argv[2]
passes = int(sys.argv[3]) if len(sys.argv) > 3 else 10

session = requests.Session()
adapter = HTTPAdapter(pool_connections=50, pool_maxsize=50,
                      max_retries=Retry(total=3, backoff_factor=0.1, status_forcelist=[500, 502, 503, 504]))
session.mount("https://", adapter)
session.verify = ca
session.trust_env = False  # the CA given here, whatever the environment says


def field(value):
    return json.loads(value) if isinstance(value, str) else value


def best(token):
    try:
        answer = session.get(origin + "/public/api/v1/book", params={"token_id": token}, timeout=5)
        book = answer.json() if answer.status_code == 200 else {}
        bids, asks = book.get("bids", []), book.get("asks", [])
        return (float(bids[-1]["price"]) if bids else 0.0, float(asks[-1]["price"]) if asks else 0.0)
    except Exception:
        return (0.0, 0.0)


def scan(pool):
    answer = session.get(origin + "/public/api/v1/markets/",
                         params={"active": "true", "closed": "false", "limit": 100}, timeout=10)
    tokens = [t for m in answer.json().get("markets", []) for t in field(m.get("clobTokenIds", []))]
    prices = list(pool.map(best, tokens))
    ranked = sorted((ask - bid, t) for t, (bid, ask) in zip(tokens, prices) if bid > 0 and ask > 0)
    return len(tokens), ranked


with ThreadPoolExecutor(max_workers=20) as pool:
    scan(pool)
    cpu, wall = time.process_time(), time.monotonic()
    for _ in range(passes):
        tokens, _ = scan(pool)
    cpu, wall = time.process_time() - cpu, time.monotonic() - wall
print(f"peer: tokens={tokens} wall_ms_per_pass={1000 * wall / passes:.1f} cpu_ms_per_pass={1000 * cpu / passes:.1f}")
