"""Two HTTPS feeds for the Windows fetch's tests, outside Wine: "trusted", whose certificate the
machine's CAs sign, and "stranger", whose CA nobody trusts. Each records the request lines it
heard (in FOLDER/heard) and the trusted one answers a gzip body that names the server name the
client asked for. Writes "TRUSTED_PORT STRANGER_PORT" to FOLDER/ports once both listen."""

import gzip
import os
import socket
import ssl
import sys
import threading

folder = sys.argv[1]
lock = threading.Lock()


def record(line):
    with lock, open(f"{folder}/heard", "a", encoding="ascii", errors="replace") as heard:
        heard.write(line + "\n")


def serve(name, listener, context):
    while True:
        client, _ = listener.accept()
        threading.Thread(target=answer, args=(name, client, context), daemon=True).start()


def answer(name, client, context):
    asked = []
    context.sni_callback = lambda _tls, server_name, _context: asked.append(server_name)
    try:
        client.settimeout(10)
        with context.wrap_socket(client, server_side=True) as tls:
            head = b""
            while b"\r\n\r\n" not in head and len(head) < 65536:
                piece = tls.recv(4096)
                if not piece:
                    break
                head += piece
            if head:
                line = head.split(b"\r\n", 1)[0].decode("ascii", "replace")
                record(f"{name} {line}")
            body = gzip.compress(f"sni={asked[0] if asked else ''}".encode())
            tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Encoding: gzip\r\n"
                        b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)
    except (OSError, ssl.SSLError) as error:
        record(f"{name} refused: {error}")


ports = []
for name in ("trusted", "stranger"):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(f"{folder}/{name}.crt", f"{folder}/{name}.key")
    listener = socket.create_server(("127.0.0.1", 0))
    ports.append(str(listener.getsockname()[1]))
    threading.Thread(target=serve, args=(name, listener, context), daemon=True).start()
with open(f"{folder}/ports.new", "w", encoding="ascii") as out:
    out.write(" ".join(ports))
# The ports appear whole, at once.
os.rename(f"{folder}/ports.new", f"{folder}/ports")
threading.Event().wait()
