#!/usr/bin/env python3
"""Turning "Let devices on this network follow" off and on, and moving it, under a paired phone's
pipelined requests, against the real orlinde-service process.

Starts build/bin/orlinde-service on a fresh data file, signs in as the program does (the
installation secret, a PKCE code, the ID token traded for a bearer token), turns network follow on
at 127.0.0.2 and pairs a phone there. Four clients on the listening address then pipeline 8
`GET /api/v1/user` with the phone's token every 20 ms, while the setting goes off and back on every
0.7 s, alternately at 127.0.0.2 and 127.0.0.3 (`/api/v1/user` is refused 403 to a token that only
follows: those are the routes' answers). After each time it comes back, the phone must be
answered 200 on the new address within 5 s, where it follows (`GET /api/v1/config/realtime`, as
the follow page asks before it opens its realtime socket). Every run starts a new service; it must stay up
through all its toggles.

    bench/follow_toggle_reproduction.py [--runs 20] [--toggles 100] [--service build/bin/...]

Prints, for each run, the toggles done, the replies the phones had, and how long the phone took
to follow again after the setting came back (median and most), and exits 1 when the service died
or a phone did not follow within 5 s. All traffic stays on 127.0.0.0/8.
"""

import argparse
import base64
import hashlib
import http.client
import json
import os
import secrets
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

ADDRESSES = ["127.0.0.2", "127.0.0.3"]
PHONE_FROM = "127.0.0.9"
FOLLOW_WITHIN_S = 5.0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def request(host, port, method, path, body=None, headers=None, source=None, timeout=10):
    connection = http.client.HTTPConnection(
        host, port, timeout=timeout, source_address=(source, 0) if source else None)
    try:
        payload = None
        headers = dict(headers or {})
        if body is not None:
            payload = body if isinstance(body, bytes) else json.dumps(body).encode()
            headers.setdefault("Content-Type", "application/json")
        connection.request(method, path, body=payload, headers=headers)
        reply = connection.getresponse()
        return reply.status, dict(reply.getheaders()), reply.read()
    finally:
        connection.close()


def sign_in(port, secret):
    verifier = base64.urlsafe_b64encode(secrets.token_bytes(48)).rstrip(b"=").decode()
    challenge = base64.urlsafe_b64encode(
        hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()
    redirect = "http://127.0.0.1:9/callback"
    query = urllib.parse.urlencode({
        "client_id": "orlinde-desktop", "redirect_uri": redirect, "response_type": "code",
        "code_challenge": challenge, "code_challenge_method": "S256", "state": "s",
        "audience": "orlinde-service"})
    status, headers, _ = request("127.0.0.1", port, "GET", "/oauth/authorize?" + query,
                                 headers={"X-Orlinde-Installation-Secret": secret})
    location = headers.get("Location", "")
    code = urllib.parse.parse_qs(urllib.parse.urlparse(location).query).get("code", [""])[0]
    if status != 302 or not code:
        raise RuntimeError(f"authorize: {status} {location}")
    form = urllib.parse.urlencode({
        "grant_type": "authorization_code", "code": code, "client_id": "orlinde-desktop",
        "redirect_uri": redirect, "code_verifier": verifier}).encode()
    status, _, body = request("127.0.0.1", port, "POST", "/oauth/token", body=form,
                              headers={"Content-Type": "application/x-www-form-urlencoded"})
    if status != 200:
        raise RuntimeError(f"token: {status} {body[:200]}")
    id_token = json.loads(body)["id_token"]
    status, _, body = request("127.0.0.1", port, "POST", "/api/v1/auth/google",
                              body={"id_token": id_token})
    if status not in (200, 201):
        raise RuntimeError(f"auth/google: {status} {body[:200]}")
    return json.loads(body)["token"]


def set_follow(port, token, enabled, address):
    status, _, body = request("127.0.0.1", port, "PUT", "/api/v1/follow/network",
                              body={"enabled": enabled, "listen_address": address},
                              headers={"Authorization": "Bearer " + token})
    if status != 200:
        raise RuntimeError(f"follow/network: {status} {body[:200]}")


def pair_phone(port, token, address):
    status, _, body = request("127.0.0.1", port, "POST", "/api/v1/follow/pairing-codes",
                              body={}, headers={"Authorization": "Bearer " + token})
    if status != 201:
        raise RuntimeError(f"pairing-codes: {status} {body[:200]}")
    code = json.loads(body)["code"]
    status, _, body = request(address, port, "POST", "/api/v1/follow/pair", body={"code": code},
                              source=PHONE_FROM)
    if status not in (200, 201):
        raise RuntimeError(f"pair: {status} {body[:200]}")
    return json.loads(body)["token"]


class Pipeliner(threading.Thread):
    """Pipelines 8 GET /api/v1/user every 20 ms on the address in force, reconnecting."""

    def __init__(self, port, token, where, stop, index):
        super().__init__(daemon=True)
        self.port, self.where, self.stop, self.index = port, where, stop, index
        self.batch = (f"GET /api/v1/user HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {token}"
                      "\r\n\r\n").encode() * 8
        self.replies = 0

    def run(self):
        sock = None
        address = None
        while not self.stop.is_set():
            try:
                if sock is None or address != self.where[0]:
                    if sock:
                        sock.close()
                    address = self.where[0]
                    sock = socket.socket()
                    sock.bind((f"127.0.0.{20 + self.index}", 0))
                    sock.settimeout(0.5)
                    sock.connect((address, self.port))
                    sock.setblocking(False)
                sock.sendall(self.batch)
                time.sleep(0.02)
                try:
                    while True:
                        data = sock.recv(65536)
                        if not data:
                            raise OSError("closed")
                        self.replies += data.count(b"HTTP/1.1 ")
                except BlockingIOError:
                    pass
            except OSError:
                if sock:
                    sock.close()
                sock = None
                time.sleep(0.02)
        if sock:
            sock.close()


def one_run(service, toggles, interval):
    folder = tempfile.mkdtemp(prefix="orlinde-toggle-")
    port = free_port()
    env = dict(os.environ, ORLINDE_SERVICE_DATA=os.path.join(folder, "service.db"),
               ORLINDE_SERVICE_PORT=str(port), ORLINDE_REALTIME_PORT=str(free_port()),
               ORLINDE_STT_PORT=str(free_port()), QT_QPA_PLATFORM="offscreen")
    log = open(os.path.join(folder, "service.log"), "wb")
    process = subprocess.Popen([service], env=env, stdout=log, stderr=subprocess.STDOUT)
    stop = threading.Event()
    clients = []
    follow_s = []
    statuses = {}
    try:
        deadline = time.monotonic() + 30
        while True:
            try:
                request("127.0.0.1", port, "GET", "/api/v1/notes", timeout=1)
                break
            except OSError:
                if process.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError("the service did not start")
                time.sleep(0.1)
        with open(os.path.join(folder, "installation-secret")) as f:
            secret = f.read().strip()
        token = sign_in(port, secret)
        set_follow(port, token, True, ADDRESSES[0])
        phone = pair_phone(port, token, ADDRESSES[0])
        where = [ADDRESSES[0]]
        clients = [Pipeliner(port, phone, where, stop, i) for i in range(4)]
        for client in clients:
            client.start()
        # A toggle is one change of the setting, off or on: 0.7 s apart.
        for toggle in range(toggles // 2):
            time.sleep(interval)
            set_follow(port, token, False, where[0])
            time.sleep(interval)
            address = ADDRESSES[(toggle + 1) % len(ADDRESSES)]
            set_follow(port, token, True, address)
            back = time.monotonic()
            where[0] = address
            while True:
                try:
                    status, _, _ = request(address, port, "GET", "/api/v1/config/realtime",
                                           timeout=1,
                                           headers={"Authorization": "Bearer " + phone},
                                           source=PHONE_FROM)
                    if status == 200:
                        break
                    statuses[status] = statuses.get(status, 0) + 1
                except OSError as error:
                    statuses[type(error).__name__] = statuses.get(type(error).__name__, 0) + 1
                if time.monotonic() - back > FOLLOW_WITHIN_S or process.poll() is not None:
                    break
                time.sleep(0.05)
            follow_s.append(time.monotonic() - back)
            if process.poll() is not None:
                break
        alive = process.poll() is None
        return {"alive": alive, "toggles": 2 * len(follow_s),
                "replies": sum(c.replies for c in clients),
                "follow_median_s": statistics.median(follow_s) if follow_s else None,
                "follow_max_s": max(follow_s) if follow_s else None,
                "late": sum(1 for s in follow_s if s > FOLLOW_WITHIN_S),
                "not_followed_answers": statuses, "exit": process.returncode, "log": log.name}
    finally:
        stop.set()
        for client in clients:
            client.join(2)
        if process.poll() is None:
            process.terminate()
            process.wait(10)
        log.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--toggles", type=int, default=100)
    parser.add_argument("--interval", type=float, default=0.7)
    parser.add_argument("--service", default="build/bin/orlinde-service")
    args = parser.parse_args()
    failed = False
    for run in range(args.runs):
        result = one_run(args.service, args.toggles, args.interval)
        print(f"run {run + 1}: " + json.dumps(result), flush=True)
        failed |= (not result["alive"] or result["late"] > 0
                   or result["toggles"] < args.toggles // 2 * 2)
    print("FAILED" if failed else "all runs: the service stayed up and the phone followed again "
          f"within {FOLLOW_WITHIN_S:g} s")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
