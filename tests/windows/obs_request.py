#!/usr/bin/env python3
"""obs_request.py PORT PASSWORD REQUEST_TYPE [REQUEST_DATA_JSON]

One obs-websocket 5 request from the host, outside the program under test: connects to OBS on
127.0.0.1:PORT, identifies with PASSWORD, sends the request and prints its responseData as JSON.
Exits with 1 when OBS refuses the request (its code and comment on stderr). Standard library only,
so the Windows tests need nothing from the Linux build to look into OBS.
"""

import base64
import hashlib
import json
import os
import socket
import struct
import sys
import uuid

TIMEOUT_SECONDS = 10


def receive_exactly(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            raise ConnectionError("OBS closed the connection")
        data += chunk
    return data


def send_text(sock, text):
    payload = text.encode("utf-8")
    mask = os.urandom(4)
    head = bytes([0x81])
    if len(payload) < 126:
        head += bytes([0x80 | len(payload)])
    elif len(payload) < 65536:
        head += bytes([0x80 | 126]) + struct.pack(">H", len(payload))
    else:
        head += bytes([0x80 | 127]) + struct.pack(">Q", len(payload))
    sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))


def receive_message(sock):
    """The next text message, from its fragments; pings are answered, a close ends the session."""
    message = b""
    while True:
        first, second = receive_exactly(sock, 2)
        length = second & 0x7F
        if length == 126:
            length = struct.unpack(">H", receive_exactly(sock, 2))[0]
        elif length == 127:
            length = struct.unpack(">Q", receive_exactly(sock, 8))[0]
        payload = receive_exactly(sock, length)
        opcode = first & 0x0F
        if opcode == 0x8:
            code = struct.unpack(">H", payload[:2])[0] if len(payload) >= 2 else 0
            raise ConnectionError(f"OBS closed the session with {code} {payload[2:].decode(errors='replace')}")
        if opcode == 0x9:
            sock.sendall(bytes([0x8A, 0x80 | len(payload)]) + b"\0\0\0\0" + payload)
            continue
        if opcode in (0x0, 0x1):
            message += payload
            if first & 0x80:
                return json.loads(message.decode("utf-8"))


def open_session(port, password):
    sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT_SECONDS)
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall((f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n"
                  "Sec-WebSocket-Protocol: obswebsocket.json\r\n\r\n").encode())
    head = b""
    while b"\r\n\r\n" not in head:
        head += receive_exactly(sock, 1)
    if not head.startswith(b"HTTP/1.1 101"):
        raise ConnectionError("no websocket upgrade: " + head.decode(errors="replace").splitlines()[0])
    hello = receive_message(sock)["d"]
    identify = {"rpcVersion": 1, "eventSubscriptions": 0}
    if "authentication" in hello:
        auth = hello["authentication"]
        secret = base64.b64encode(hashlib.sha256((password + auth["salt"]).encode()).digest()).decode()
        identify["authentication"] = base64.b64encode(
            hashlib.sha256((secret + auth["challenge"]).encode()).digest()).decode()
    send_text(sock, json.dumps({"op": 1, "d": identify}))
    if receive_message(sock)["op"] != 2:
        raise ConnectionError("OBS did not confirm the identification")
    return sock


def main():
    port, password, request_type = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    data = json.loads(sys.argv[4]) if len(sys.argv) > 4 else {}
    sock = open_session(port, password)
    request_id = uuid.uuid4().hex
    send_text(sock, json.dumps({"op": 6, "d": {"requestType": request_type, "requestId": request_id,
                                               "requestData": data}}))
    while True:
        message = receive_message(sock)
        if message["op"] == 7 and message["d"]["requestId"] == request_id:
            break
    sock.close()
    status = message["d"]["requestStatus"]
    if not status["result"]:
        print(f"{request_type}: {status['code']} {status.get('comment', '')}", file=sys.stderr)
        sys.exit(1)
    print(json.dumps(message["d"].get("responseData", {}), ensure_ascii=False))


if __name__ == "__main__":
    main()
