#!/usr/bin/env python3
"""A stand-in for the club backend: pairing, a live Mafia game and the public pictures, on 127.0.0.1.

Plain HTTP on the loopback interface only. See README.md beside this file for the commands.
"""

import argparse
import hashlib
import http.server
import json
import os
import random
import re
import secrets
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

CLUB_ID = 17
CLUB_UUID = "3f6c1b2e-8a4d-4e5f-9b7a-2c1d0e9f8a7b"
FIRST_GAME_ID = 5001
HEARTBEAT_SECONDS = 2.0
PAIRING_LIFETIME_SECONDS = 600.0
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
COVERS_PREFIX = "/assets/broadcast-covers/"
# Every cover is also served here, so that a redirect points at a picture that would pass.
MIRROR_PREFIX = "/assets/cover-mirror/"
# The largest club picture that the program accepts, in bytes.
PICTURE_LIMIT = 8388608

PLAYERS = [
    "Марина Лисицына",
    "Кирилл «Барон» Орлов",
    "Ёлка",
    "Дмитрий Соколов",
    "Анастасия Белова",
    "Профессор",
    "Игорь Жуков",
    "Светлана Ким",
    "Артём Ильин",
    "Юлия Чернова-Вишневская",
]
AVATAR_COLOURS = ["#c0392b", "#2980b9", "#27ae60", "#8e44ad", "#d35400",
                  "#16a085", "#2c3e50", "#f39c12", "#7f8c8d", "#e84393"]
# Seat 6 plays without a picture, as some club members do.
NO_AVATAR_SEATS = {6}
ROLES = ["civilian"] * 6 + ["mafia", "mafia", "don", "sheriff"]

HELP = """commands (type and press Enter; or POST the same text to /_sim/command):
  approve              approve the waiting pairing code now (Enter alone does the same)
  ok                   clear every fault
  stall                connection-state and pairing requests hang without an answer
  503 [SECONDS]        answer 503 with Retry-After (default 30)
  429 [SECONDS]        answer 429 with Retry-After (default 30)
  500                  answer 500
  401 | 403            refuse the device (authenticated requests only)
  garbage              answer a body that is not JSON
  unusable             answer an envelope with an unknown status
  missing              active game whose record lacks broadcastVersion
  unavailable          state_unavailable with the game record
  unavailable-nogame   state_unavailable without a game
  older                keep answering one record with a lower version than the last one
  stale                the judge's phone goes quiet: acceptedAtMs stops moving
  close                every answer says "Connection: close"
  revoke               forget every device token (the program must pair again)
  next                 move the game to its next step now
  end                  end the game now and wait for the next one
  newgame              start the next game now
  nightmode open|closed
  roles                toggle rolesVisible
  design               change the club's accent colour (presentationRevision + 1)
  covers MODE          how the club's pictures answer: ok, wrong-digest, not-jpeg, oversized, limit,
                       redirect, stall, png, jpeg-params (see README.md)
  status               print the simulator's state
  help"""

HTTP_FAULTS = {"stall", "503", "429", "500", "garbage", "close"}
AUTH_FAULTS = {"401", "403"}
CONTENT_FAULTS = {"unusable", "missing", "unavailable", "unavailable-nogame", "older"}

# Cover modes that name other pictures in the design: each variant is served under its own digest,
# so that only its signature or its size is wrong.
COVER_VARIANTS = {
    "not-jpeg": lambda data: b"\x89PNG\r\n\x1a\n" + data[3:],
    "oversized": lambda data: data + bytes(PICTURE_LIMIT + 1 - len(data)),
    "limit": lambda data: data + bytes(PICTURE_LIMIT - len(data)),
}
# Cover modes that change how the named pictures answer.
COVER_ANSWERS = {"ok", "wrong-digest", "redirect", "stall", "png", "jpeg-params"}
COVER_TYPES = {"png": "image/png", "jpeg-params": "Image/JPEG; charset=binary"}


def now_ms():
    return int(time.time() * 1000)


def log(message):
    print(time.strftime("%H:%M:%S ") + message, file=sys.stderr, flush=True)


def sha256_hex(data):
    return hashlib.sha256(data).hexdigest()


def cover_path(data):
    """Covers are immutable: their address ends in their own digest."""
    return "%s%s/%s.jpg" % (COVERS_PREFIX, CLUB_UUID, sha256_hex(data))


class Assets:
    """JPEG covers and avatars, drawn with ImageMagick into a private folder at start-up."""

    def __init__(self, folder):
        self.folder = folder
        self.files = {}  # URL path -> bytes
        if not shutil.which("convert"):
            sys.exit("club-simulator: ImageMagick's convert is needed to draw the pictures (apt-get install imagemagick)")
        font = ["-font", FONT] if os.path.exists(FONT) else []
        jobs = []
        covers = {}

        def draw(name, arguments):
            target = os.path.join(folder, name)
            jobs.append((name, target, subprocess.Popen(
                ["convert"] + arguments + ["-strip", "-quality", "85", "jpg:" + target],
                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)))

        draw("standby.jpg", ["-size", "1280x720", "gradient:#1d3a5f-#0b1320"] + font + [
            "-fill", "#80edc3", "-gravity", "center", "-pointsize", "72", "-annotate", "+0-60", "Клуб «Полночь»",
            "-fill", "white", "-pointsize", "40", "-annotate", "+0+50", "Скоро начнём"])
        draw("night.jpg", ["-size", "1280x720", "gradient:#0b1320-#000000",
                           "-fill", "#f4f1c9", "-draw", "circle 1000,170 1000,250",
                           "-fill", "#0b1320", "-draw", "circle 1040,150 1040,230"] + font + [
            "-fill", "#9fb3c8", "-gravity", "center", "-pointsize", "96", "-annotate", "+0+40", "Ночь"])
        for seat, name in enumerate(PLAYERS, start=1):
            if seat in NO_AVATAR_SEATS:
                continue
            initials = "".join(part[0] for part in re.sub("«[^»]*»", "", name).split()[:2]).upper()
            draw("avatar-%d.jpg" % seat, ["-size", "256x256", "xc:" + AVATAR_COLOURS[seat - 1]] + font + [
                "-fill", "white", "-gravity", "center", "-pointsize", "96", "-annotate", "+0+0", initials])
        for name, target, process in jobs:
            _, error = process.communicate()
            if process.returncode != 0:
                sys.exit("club-simulator: convert failed for %s: %s" % (name, error.decode(errors="replace")))
            with open(target, "rb") as f:
                data = f.read()
            if not data.startswith(b"\xff\xd8\xff"):
                sys.exit("club-simulator: convert did not write a JPEG for " + name)
            if name.startswith("avatar-"):
                path = "/assets/avatars/%s" % name[len("avatar-"):]
            else:
                path = cover_path(data)
                covers[name[:-len(".jpg")]] = path
            self.files[path] = data
        self.covers = covers  # "standby", "night" -> URL path
        self.variants = {}  # (cover, mode) -> URL path

    def cover(self, name, mode):
        """The address of the standby or night cover that the design names in a cover mode."""
        make = COVER_VARIANTS.get(mode)
        if make is None:
            return self.covers[name]
        if (name, mode) not in self.variants:
            data = make(self.files[self.covers[name]])
            path = cover_path(data)
            self.files[path] = data
            self.variants[(name, mode)] = path
        return self.variants[(name, mode)]

    def other_cover(self, path):
        """A real JPEG that is not the one at `path`: served there, its digest is wrong."""
        night = self.covers["night"]
        return self.files[self.covers["standby"] if path == night else night]

    def avatar_path(self, seat):
        return None if seat in NO_AVATAR_SEATS else "/assets/avatars/%d.jpg" % seat


class Game:
    """One club game, advanced by a script of steps; every change raises broadcastVersion."""

    def __init__(self, club, game_id, rng):
        self.club = club
        self.game_id = game_id
        self.rng = rng
        self.version = 1
        self.phase = "Setup"
        self.roles_visible = False
        self.accepted_at = now_ms()
        self.players = [{
            "seatNumber": seat,
            "snapshotPlayerId": "p-%d-%02d" % (game_id, seat),
            "displayName": name,
            "avatarUrl": club.assets.avatar_path(seat),
            "role": None,
            "isAlive": True,
            "fouls": 0,
            "isSpeaking": False,
            "isNominated": False,
            "nominatedBy": [],
            "nominatedSeat": None,
            "exitReason": None,
        } for seat, name in enumerate(PLAYERS, start=1)]
        self.winner = None
        self.steps = self.script()

    def touch(self):
        self.version += 1
        self.accepted_at = now_ms()

    def set_phase(self, phase):
        self.phase = phase
        self.touch()
        log("game %d: %s (version %d)" % (self.game_id, phase, self.version))

    def alive(self):
        return [p for p in self.players if p["isAlive"]]

    def speaker(self, player):
        for p in self.players:
            p["isSpeaking"] = p is player
        self.touch()

    def clear_nominations(self):
        for p in self.players:
            p["isNominated"] = False
            p["nominatedBy"] = []
            p["nominatedSeat"] = None
        self.touch()

    def leave(self, player, reason):
        player["isAlive"] = False
        player["exitReason"] = reason
        player["isSpeaking"] = False
        player["isNominated"] = False
        player["nominatedBy"] = []
        self.touch()
        log("game %d: seat %d (%s) leaves: %s" % (self.game_id, player["seatNumber"], player["displayName"], reason))

    def finished(self):
        mafia = sum(1 for p in self.alive() if p["role"] in ("mafia", "don"))
        town = len(self.alive()) - mafia
        if mafia == 0:
            self.winner = "civilians"
        elif mafia >= town:
            self.winner = "mafia"
        return self.winner is not None

    def foul(self, player):
        player["fouls"] += 1
        self.touch()
        if player["fouls"] >= 4 and player["isAlive"]:
            self.leave(player, "removed")

    def script(self):
        """Yields the seconds to wait before the next step."""
        yield 8
        roles = ROLES[:]
        self.rng.shuffle(roles)
        for p, role in zip(self.players, roles):
            p["role"] = role
        self.set_phase("RoleAssignment")
        yield 5
        self.roles_visible = self.club.roles_visible
        self.touch()
        yield 5
        self.set_phase("Agreement")
        yield 8
        day = 1
        while True:
            self.set_phase("DayDiscussion")
            alive = self.alive()
            start = (day - 1) % len(alive)
            for p in alive[start:] + alive[:start]:
                if not p["isAlive"]:
                    continue
                self.speaker(p)
                yield 2.5
                candidates = [c for c in self.alive() if c is not p and not c["isNominated"]]
                if candidates and p["nominatedSeat"] is None and self.rng.random() < 0.5:
                    target = self.rng.choice(candidates)
                    target["isNominated"] = True
                    target["nominatedBy"].append(p["displayName"])
                    p["nominatedSeat"] = target["seatNumber"]
                    self.touch()
                if self.rng.random() < 0.15:
                    self.foul(self.rng.choice(self.alive()))
                yield 2.5
            self.speaker(None)
            nominees = [p for p in self.alive() if p["isNominated"]]
            if nominees:
                self.set_phase("Voting")
                yield 6
                # The town reads the mafia now and then; otherwise the table is split.
                suspects = [p for p in nominees if p["role"] in ("mafia", "don")]
                out = self.rng.choice(suspects if suspects and self.rng.random() < 0.5 else nominees)
                self.clear_nominations()
                self.leave(out, "vote")
                yield 2
                self.set_phase("ProtocolPhase")
                self.speaker(out)
                yield 4
                self.speaker(None)
            else:
                self.clear_nominations()
            if self.finished():
                break
            self.set_phase("Night")
            yield 10
            town = [p for p in self.alive() if p["role"] not in ("mafia", "don")]
            # A fifth of the nights the mafia miss and nobody dies.
            if town and self.rng.random() >= 0.2:
                self.leave(self.rng.choice(town), "killed")
            if self.finished():
                break
            day += 1
        self.speaker(None)
        self.roles_visible = True
        self.set_phase("Result")
        log("game %d: %s win" % (self.game_id, self.winner))
        yield 12

    def record(self, design, revision, night_mode):
        return {
            "gameId": self.game_id,
            "clubId": CLUB_ID,
            "broadcastVersion": self.version,
            "presentationRevision": revision,
            "serverNowMs": now_ms(),
            "acceptedAtMs": self.accepted_at,
            "phase": self.phase,
            "nightMode": night_mode,
            "rolesVisible": self.roles_visible,
            "design": design,
            "players": json.loads(json.dumps(self.players)),
        }


class Club:
    def __init__(self, args, assets):
        self.args = args
        self.assets = assets
        self.lock = threading.Condition()
        self.rng = random.Random(args.seed)
        self.speed = args.speed
        self.night_mode = args.night_mode
        self.roles_visible = not args.hide_roles
        self.accent_index = 0
        self.revision = 0
        self.fault = None  # (name, argument)
        self.judge_quiet = False
        self.older_record = None
        self.cover_mode = "ok"
        self.cover_requests = []  # path, Accept and Authorization of each cover request, in order
        self.pairings = {}  # pairingId -> dict
        self.tokens = {}  # sha256 of a device token -> {"clubId": ..., "gameId": ...}
        self.finished_games = {}  # gameId -> final record
        self.game_counter = FIRST_GAME_ID
        self.game = None
        self.waiting_until = 0.0
        self.next_step_at = 0.0
        self.next_heartbeat = 0.0
        self.stopping = threading.Event()
        self.load_state()
        if args.start == "waiting":
            self.waiting_until = time.monotonic() + args.waiting / self.speed
        else:
            self.start_game()

    # Device tokens survive a restart only as their digests, and only with --state.
    def load_state(self):
        if self.args.state and os.path.exists(self.args.state):
            with open(self.args.state, encoding="utf-8") as f:
                self.tokens = json.load(f).get("tokens", {})

    def save_state(self):
        if not self.args.state:
            return
        temp = self.args.state + ".tmp"
        with open(temp, "w", encoding="utf-8") as f:
            json.dump({"tokens": self.tokens}, f)
        os.replace(temp, self.args.state)

    def design(self, waiting=False):
        accents = ["#80edc3", "#F5B041", "#5dade2"]
        design = {
            "accent": accents[self.accent_index % len(accents)],
            "cardBackground": "#101b2b",
            "title": "Клуб «Полночь» · вечерняя серия" if waiting else "Клуб «Полночь» · игра %d" % self.game_counter,
            "roleColors": {"civilian": "#e74c3c", "mafia": "#2c3e50", "don": "#000000", "sheriff": "#f1c40f"},
            "showRoleIcons": True,
            "standbyImageUrl": self.assets.cover("standby", self.cover_mode),
            "nightImageUrl": self.assets.cover("night", self.cover_mode),
        }
        return design

    def start_game(self):
        self.game = Game(self, self.game_counter, self.rng)
        self.next_step_at = time.monotonic()
        self.advance()
        log("game %d starts" % self.game.game_id)

    def advance(self):
        try:
            delay = next(self.game.steps)
            self.next_step_at = time.monotonic() + delay / self.speed
        except StopIteration:
            self.end_game()

    def end_game(self):
        if self.game is None:
            return
        self.finished_games[self.game.game_id] = self.game.record(self.design(), self.revision, self.night_mode)
        log("game %d over; waiting %.0f s for the next one" % (self.game.game_id, self.args.waiting / self.speed))
        self.game = None
        self.game_counter += 1
        self.waiting_until = time.monotonic() + self.args.waiting / self.speed

    def run(self):
        """The club's clock: game steps, the judge's heartbeat and timed approvals."""
        while not self.stopping.wait(0.05):
            with self.lock:
                now = time.monotonic()
                if self.game is None:
                    if now >= self.waiting_until:
                        self.start_game()
                elif now >= self.next_step_at:
                    self.advance()
                if self.game is not None and not self.judge_quiet and now >= self.next_heartbeat:
                    self.game.accepted_at = now_ms()
                    self.next_heartbeat = now + HEARTBEAT_SECONDS
                if not self.args.manual_approve:
                    for pairing in self.pairings.values():
                        if not pairing["approved"] and now >= pairing["created"] + self.args.approve_after:
                            self.approve(pairing)
                self.lock.notify_all()

    def approve(self, pairing):
        token = self.args.device_token or secrets.token_urlsafe(32)
        pairing["approved"] = True
        pairing["deviceToken"] = token
        grant = {"gameId": self.game_counter} if self.args.pair_to == "game" else {"clubId": CLUB_ID}
        self.tokens[sha256_hex(token.encode())] = grant
        self.save_state()
        log("pairing %s approved for the %s" % (pairing["code"], self.args.pair_to))

    # --- commands -------------------------------------------------------------------------------------------

    def command(self, line):
        words = line.strip().split()
        if not words:
            words = ["approve"]
        name, rest = words[0].lower(), words[1:]
        with self.lock:
            if name == "help":
                return HELP
            if name == "status":
                return json.dumps(self.status(), ensure_ascii=False, indent=2)
            if name == "approve":
                waiting = [p for p in self.pairings.values() if not p["approved"]]
                for pairing in waiting:
                    self.approve(pairing)
                return "approved %d pairing(s)" % len(waiting)
            if name == "ok":
                self.fault = None
                self.older_record = None
                self.judge_quiet = False
                self.lock.notify_all()
                return "faults cleared"
            if name in ("503", "429"):
                seconds = rest[0] if rest else "30"
                self.fault = (name, seconds)
                return "answering %s with Retry-After: %s" % (name, seconds)
            if name in HTTP_FAULTS | AUTH_FAULTS | CONTENT_FAULTS:
                if name == "older":
                    if self.game is None:
                        return "older needs a running game"
                    record = self.game.record(self.design(), self.revision, self.night_mode)
                    record["broadcastVersion"] = max(0, self.game.version - 1)
                    self.older_record = record
                self.fault = (name, None)
                return "fault: " + name
            if name == "stale":
                self.judge_quiet = True
                return "the judge's phone is quiet; states turn stale 15 s after the last acceptance"
            if name == "revoke":
                self.tokens.clear()
                self.save_state()
                return "every device token forgotten"
            if name == "next":
                if self.game is None:
                    self.start_game()
                else:
                    self.advance()
                return "stepped"
            if name == "end":
                self.end_game()
                return "game ended"
            if name == "newgame":
                self.end_game()
                self.start_game()
                return "game %d started" % self.game.game_id
            if name == "nightmode" and rest and rest[0] in ("open", "closed"):
                self.night_mode = rest[0]
                if self.game:
                    self.game.touch()
                return "night mode " + self.night_mode
            if name == "roles":
                self.roles_visible = not self.roles_visible
                if self.game and self.game.phase != "Setup":
                    self.game.roles_visible = self.roles_visible
                    self.game.touch()
                return "roles visible: %s" % self.roles_visible
            if name == "design":
                self.accent_index += 1
                self.revision += 1
                return "design changed; presentationRevision %d" % self.revision
            if name == "covers" and rest and (rest[0] in COVER_ANSWERS or rest[0] in COVER_VARIANTS):
                self.cover_mode = rest[0]
                self.lock.notify_all()
                return "covers: %s (standby %s)" % (self.cover_mode, self.assets.cover("standby", self.cover_mode))
        return "unknown command; type help"

    def status(self):
        return {
            "origin": "http://127.0.0.1:%d" % self.args.port,
            "fault": " ".join(x for x in self.fault if x) if self.fault else None,
            "judgeQuiet": self.judge_quiet,
            "game": None if self.game is None else {
                "gameId": self.game.game_id, "phase": self.game.phase, "broadcastVersion": self.game.version,
                "alive": len(self.game.alive())},
            "waitingSeconds": None if self.game else round(max(0.0, self.waiting_until - time.monotonic()), 1),
            "pendingCodes": [p["code"] for p in self.pairings.values() if not p["approved"]],
            "pairedDevices": len(self.tokens),
            "nightMode": self.night_mode,
            "presentationRevision": self.revision,
            "covers": {"mode": self.cover_mode, "standby": self.assets.cover("standby", self.cover_mode),
                       "night": self.assets.cover("night", self.cover_mode)},
            "coverRequests": list(self.cover_requests),
        }

    # --- answers ---------------------------------------------------------------------------------------------

    def create_pairing(self):
        with self.lock:
            pairing = {
                "code": secrets.token_hex(5).upper(),
                "pairingId": "pr_" + secrets.token_hex(8),
                "pollToken": secrets.token_urlsafe(24),
                "created": time.monotonic(),
                "approved": False,
                "deviceToken": None,
            }
            self.pairings[pairing["pairingId"]] = pairing
        log("pairing code %s issued%s" % (pairing["code"], "; type approve (or press Enter) to approve it"
                                           if self.args.manual_approve else
                                           "; approved in %.0f s" % self.args.approve_after))
        return {"code": pairing["code"], "pairingId": pairing["pairingId"], "pollToken": pairing["pollToken"],
                "expiresInSeconds": int(PAIRING_LIFETIME_SECONDS)}

    def poll_pairing(self, body):
        with self.lock:
            pairing = self.pairings.get(body.get("pairingId")) if isinstance(body, dict) else None
            if (pairing is None or not secrets.compare_digest(str(body.get("pollToken", "")), pairing["pollToken"])
                    or time.monotonic() > pairing["created"] + PAIRING_LIFETIME_SECONDS):
                return 404, {"error": "pairing_not_found"}
            if not pairing["approved"]:
                return 200, {"approved": False}
            grant = self.tokens.get(sha256_hex(pairing["deviceToken"].encode()), {})
            answer = {"approved": True, "deviceToken": pairing["deviceToken"]}
            answer.update(grant)
            # A pairing hands its token out once.
            del self.pairings[pairing["pairingId"]]
            return 200, answer

    def grant_of(self, authorization):
        if not authorization or not authorization.startswith("Bearer "):
            return None
        return self.tokens.get(sha256_hex(authorization[len("Bearer "):].encode()))

    def connection_state(self, kind, identifier, authorization):
        with self.lock:
            grant = self.grant_of(authorization)
            if grant is None:
                return 401, {"error": "device_not_authorized"}
            if self.fault and self.fault[0] in AUTH_FAULTS:
                return int(self.fault[0]), {"error": "device_refused"}
            if kind == "clubs":
                if identifier != str(CLUB_ID):
                    return 404, {"error": "club_not_found"}
                if grant.get("clubId") != CLUB_ID:
                    return 403, {"error": "device_paired_to_a_game"}
                record = self.game.record(self.design(), self.revision, self.night_mode) if self.game else None
            else:
                if not identifier.isdigit():
                    return 404, {"error": "game_not_found"}
                game_id = int(identifier)
                if self.game is not None and self.game.game_id == game_id:
                    record = self.game.record(self.design(), self.revision, self.night_mode)
                elif game_id in self.finished_games:
                    record = dict(self.finished_games[game_id], serverNowMs=now_ms())
                elif self.game is None and game_id == self.game_counter:
                    record = None  # the game that the club starts next
                else:
                    return 404, {"error": "game_not_found"}
            fault = self.fault[0] if self.fault else None
            if fault == "unusable":
                return 200, {"status": "maintenance"}
            if fault == "unavailable-nogame":
                return 200, {"status": "state_unavailable"}
            if fault == "older" and self.older_record is not None:
                return 200, {"status": "active_game", "game": dict(self.older_record, serverNowMs=now_ms())}
            if record is None:
                return 200, {"status": "waiting_for_game", "serverNowMs": now_ms(),
                             "waitingDesign": self.design(waiting=True),
                             "nextGameInSeconds": round(max(0.0, self.waiting_until - time.monotonic()), 1)}
            if fault == "unavailable":
                return 200, {"status": "state_unavailable", "game": record}
            if fault == "missing":
                del record["broadcastVersion"]
            return 200, {"status": "active_game", "game": record}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "club-simulator"
    sys_version = ""
    club = None  # set before serving

    def log_message(self, format, *args):
        if self.club.args.verbose:
            log("%s %s" % (self.command, format % args))

    def send_json(self, status, value, extra_headers=()):
        self.send_bytes(status, json.dumps(value, ensure_ascii=False).encode("utf-8"),
                        "application/json; charset=utf-8", extra_headers)

    def send_bytes(self, status, body, content_type, extra_headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for name, value in extra_headers:
            self.send_header(name, value)
        fault = self.club.fault[0] if self.club.fault else None
        if fault == "close" and self.path.startswith("/v1/"):
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length > 65536:
            raise ValueError("body too large")
        return self.rfile.read(length) if length else b""

    def http_fault(self):
        """Answers the request with the switched-on HTTP fault; true when it did."""
        club = self.club
        with club.lock:
            while club.fault and club.fault[0] == "stall" and not club.stopping.is_set():
                club.lock.wait(0.5)
            fault = club.fault
        if not fault or fault[0] not in HTTP_FAULTS - {"stall", "close"}:
            return False
        name, argument = fault
        if name == "garbage":
            self.send_bytes(200, b"<html>Bad gateway</html>", "text/html")
        elif name in ("503", "429"):
            self.send_json(int(name), {"error": "try_later"}, [("Retry-After", argument)])
        else:
            self.send_json(500, {"error": "internal"})
        return True

    def do_GET(self):
        self.handle_request()

    def do_POST(self):
        self.handle_request()

    def handle_request(self):
        try:
            raw = self.read_body()
        except (ValueError, OSError):
            self.send_json(400, {"error": "bad_request"})
            return
        path = urllib.parse.urlsplit(self.path).path
        try:
            self.route(path, raw)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def send_cover(self, path):
        """A club picture, answered as the cover mode says."""
        club = self.club
        with club.lock:
            club.cover_requests.append({"path": path, "accept": self.headers.get("Accept"),
                                        "authorization": self.headers.get("Authorization")})
            while club.cover_mode == "stall" and not club.stopping.is_set():
                club.lock.wait(0.5)
            mode = club.cover_mode
        data = club.assets.files.get(path)
        if data is None:
            self.send_json(404, {"error": "not_found"})
            return
        if mode == "redirect":
            target = "http://127.0.0.1:%d%s%s" % (club.args.port, MIRROR_PREFIX, path[len(COVERS_PREFIX):])
            self.send_bytes(302, b"", "text/plain", [("Location", target)])
            return
        if mode == "wrong-digest":
            data = club.assets.other_cover(path)
        self.send_bytes(200, data, COVER_TYPES.get(mode, "image/jpeg"),
                        [("Cache-Control", "public, max-age=31536000, immutable")])

    def route(self, path, raw):
        club = self.club
        if path.startswith(COVERS_PREFIX) and self.command == "GET":
            self.send_cover(path)
            return
        if path.startswith(MIRROR_PREFIX):
            path = COVERS_PREFIX + path[len(MIRROR_PREFIX):]
        if path.startswith("/assets/") and self.command == "GET":
            data = club.assets.files.get(path)
            if data is None:
                self.send_json(404, {"error": "not_found"})
            else:
                self.send_bytes(200, data, "image/jpeg", [("Cache-Control", "public, max-age=31536000, immutable")])
            return
        if path == "/_sim/status" and self.command == "GET":
            with club.lock:
                self.send_json(200, club.status())
            return
        if path == "/_sim/command" and self.command == "POST":
            reply = club.command(raw.decode("utf-8", errors="replace"))
            log("command %r: %s" % (raw.decode("utf-8", errors="replace").strip(), reply.splitlines()[0]))
            self.send_bytes(200, (reply + "\n").encode("utf-8"), "text/plain; charset=utf-8")
            return
        if not path.startswith("/v1/broadcast/"):
            self.send_json(404, {"error": "not_found"})
            return
        if self.http_fault():
            return
        if path == "/v1/broadcast/pairings" and self.command == "POST":
            self.send_json(200, club.create_pairing())
            return
        if path == "/v1/broadcast/pairings/poll" and self.command == "POST":
            try:
                body = json.loads(raw.decode("utf-8"))
            except ValueError:
                self.send_json(400, {"error": "bad_request"})
                return
            status, answer = club.poll_pairing(body)
            self.send_json(status, answer)
            return
        match = re.fullmatch(r"/v1/broadcast/(clubs|games)/([^/]+)/connection-state", path)
        if match and self.command == "GET":
            status, answer = club.connection_state(match.group(1), match.group(2), self.headers.get("Authorization"))
            self.report(path, status, answer)
            self.send_json(status, answer)
            return
        self.send_json(404, {"error": "not_found"})

    def report(self, path, status, answer):
        """Logs a line whenever what the program is shown changes."""
        game = answer.get("game") or {}
        summary = (status, answer.get("status"), game.get("phase"))
        if summary != getattr(self.server, "last_summary", None):
            self.server.last_summary = summary
            log("%s -> %d %s %s" % (path, status, answer.get("status", answer.get("error")), game.get("phase") or ""))


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # A client that gave up on a stalled answer is no error of the simulator's.
        if not isinstance(sys.exc_info()[1], (BrokenPipeError, ConnectionResetError)):
            super().handle_error(request, client_address)


def read_commands(club):
    for line in sys.stdin:
        reply = club.command(line)
        print(reply, flush=True)


def main():
    parser = argparse.ArgumentParser(description="Club backend simulator for Lumarest (plain HTTP on 127.0.0.1).")
    parser.add_argument("--port", type=int, default=8787, help="port on 127.0.0.1 (0: any free one; default 8787)")
    parser.add_argument("--port-file", help="write the port here once the simulator answers")
    parser.add_argument("--approve-after", type=float, default=5.0, help="seconds until a code is approved")
    parser.add_argument("--manual-approve", action="store_true", help="approve codes only by the approve command")
    parser.add_argument("--pair-to", choices=("club", "game"), default="club",
                        help="approve pairings for the club (default) or for the current game (older form)")
    parser.add_argument("--device-token", help="grant this device token instead of a random one")
    parser.add_argument("--speed", type=float, default=1.0, help="game clock speed factor (2: twice as fast)")
    parser.add_argument("--waiting", type=float, default=20.0, help="seconds between games")
    parser.add_argument("--start", choices=("game", "waiting"), default="game", help="begin with a game or a wait")
    parser.add_argument("--night-mode", choices=("closed", "open"), default="closed")
    parser.add_argument("--hide-roles", action="store_true", help="keep rolesVisible false until the result")
    parser.add_argument("--fault", help="a fault command to switch on at start, e.g. \"503 10\"")
    parser.add_argument("--seed", type=int, help="seed of the game's random choices")
    parser.add_argument("--state", help="file that keeps the digests of granted device tokens across restarts")
    parser.add_argument("--no-stdin", action="store_true", help="do not read commands from standard input")
    parser.add_argument("-v", "--verbose", action="store_true", help="log every request")
    args = parser.parse_args()
    if args.speed <= 0:
        parser.error("--speed must be positive")

    folder = tempfile.mkdtemp(prefix="club-simulator-")
    try:
        assets = Assets(folder)
        server = Server(("127.0.0.1", args.port), Handler)
        args.port = server.server_address[1]
        club = Club(args, assets)
        Handler.club = club
        if args.fault:
            print(club.command(args.fault), file=sys.stderr)
        threading.Thread(target=club.run, name="club-clock", daemon=True).start()

        def stop(signum, frame):
            club.stopping.set()
            threading.Thread(target=server.shutdown, daemon=True).start()

        signal.signal(signal.SIGTERM, stop)
        signal.signal(signal.SIGINT, stop)
        if args.port_file:
            temp = args.port_file + ".tmp"
            with open(temp, "w") as f:
                f.write("%d\n" % args.port)
            os.replace(temp, args.port_file)
        print("club-simulator: http://127.0.0.1:%d  (club %d; type help for commands)" % (args.port, CLUB_ID),
              flush=True)
        if not args.no_stdin and sys.stdin is not None and not sys.stdin.closed:
            threading.Thread(target=read_commands, args=(club,), name="commands", daemon=True).start()
        server.serve_forever(poll_interval=0.2)
        server.server_close()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
