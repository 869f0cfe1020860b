#!/usr/bin/env python3
"""backend_tunnel.py --target HOST:PORT --cert CERT --key KEY --backend BACKEND_PORT --port-file FILE --log FILE

The club backend's address for a program built with the production origin: an HTTP proxy on
127.0.0.1 (the program's https_proxy) that answers a CONNECT to HOST:PORT itself, completes TLS with
CERT (signed by the test CA) and relays the decrypted stream to the plain-HTTP club simulator on
127.0.0.1:BACKEND_PORT. Any other target is refused with 403. Writes its port to FILE once it accepts
connections, and lines for each connection to the log: "CONNECT target", then "tls failed: reason"
or "tls ok" and, once it ends, "closed after N bytes from the client". Schannel completes the
handshake before Qt checks the certificate, so a refused certificate shows as a close after 0 bytes.
"""

import argparse
import os
import socket
import ssl
import threading


def log_line(log, lock, text):
    with lock, open(log, "a", encoding="utf-8") as out:
        out.write(text + "\n")


def pump(source, target):
    """Relays until either side ends; returns the number of bytes relayed."""
    count = 0
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            target.sendall(data)
            count += len(data)
    except OSError:
        pass
    finally:
        for sock in (source, target):
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
    return count


def serve(client, options, context, lock):
    with client:
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = client.recv(4096)
            if not chunk or len(head) > 16384:
                return
            head += chunk
        request_line = head.split(b"\r\n", 1)[0].decode("latin-1")
        log_line(options.log, lock, request_line.rsplit(" ", 1)[0])
        parts = request_line.split(" ")
        if len(parts) != 3 or parts[0] != "CONNECT" or parts[1] != options.target:
            client.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        try:
            secure = context.wrap_socket(client, server_side=True)
        except (ssl.SSLError, OSError) as error:
            log_line(options.log, lock, f"tls failed: {error}")
            return
        log_line(options.log, lock, "tls ok")
        with secure, socket.create_connection(("127.0.0.1", options.backend)) as backend:
            back = threading.Thread(target=pump, args=(backend, secure), daemon=True)
            back.start()
            sent = pump(secure, backend)
            back.join()
        log_line(options.log, lock, f"closed after {sent} bytes from the client")


def main():
    parser = argparse.ArgumentParser()
    for name in ("--target", "--cert", "--key", "--port-file", "--log"):
        parser.add_argument(name, required=True)
    parser.add_argument("--backend", type=int, required=True)
    options = parser.parse_args()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(options.cert, options.key)
    lock = threading.Lock()
    listener = socket.create_server(("127.0.0.1", 0))
    port_file = options.port_file
    with open(port_file + ".tmp", "w", encoding="utf-8") as out:
        out.write(f"{listener.getsockname()[1]}\n")
    os.replace(port_file + ".tmp", port_file)
    while True:
        client, _ = listener.accept()
        threading.Thread(target=serve, args=(client, options, context, lock), daemon=True).start()


if __name__ == "__main__":
    main()
