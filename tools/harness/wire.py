"""What the station's three servers are sent: station-protocol messages, HTTP requests and their
Basic login, RTSP requests and their Digest answers."""
import base64
import hashlib
import socket
import struct

LOGIN, LOGIN_OK, LOGIN_FAILED, START, STARTED, BUSY, PTZ = 32, 34, 36, 44, 46, 48, 64


def station_message(command, payload):
    return b"VSMX" + b"\0" * 4 + struct.pack("<H", len(payload) + 1) + bytes([command]) + payload


def login_payload(user, password):
    return bytes([len(user)]) + user.encode() + bytes([len(password)]) + password.encode() + b"\x02xy\x01\x02\x03\x04"


def station_login(user, password):
    return station_message(LOGIN, login_payload(user, password))


def station_reply_command(data):
    return data[10] if len(data) > 10 and data[:4] == b"VSMX" else None


def basic(user, password):
    return "Authorization: Basic " + base64.b64encode(f"{user}:{password}".encode()).decode() + "\r\n"


def rtsp_request(method, url, cseq, extra=""):
    return f"{method} {url} RTSP/1.0\r\nCSeq: {cseq}\r\n{extra}\r\n".encode()


def digest(user, password, realm, nonce, method, uri):
    ha1 = hashlib.md5(f"{user}:{realm}:{password}".encode()).hexdigest()
    ha2 = hashlib.md5(f"{method}:{uri}".encode()).hexdigest()
    response = hashlib.md5(f"{ha1}:{nonce}:{ha2}".encode()).hexdigest()
    return (f'Authorization: Digest username="{user}", realm="{realm}", nonce="{nonce}", uri="{uri}", '
            f'response="{response}"\r\n')


def challenge(head):
    """(realm, nonce) of a Digest challenge in a reply head, or None."""
    try:
        text = head.decode("latin-1")
        return text.split('realm="', 1)[1].split('"', 1)[0], text.split('nonce="', 1)[1].split('"', 1)[0]
    except IndexError:
        return None


def connect(port, source="127.0.0.1", wait=5.0):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((source, 0))
    s.settimeout(wait)
    s.connect(("127.0.0.1", port))
    return s


def read_some(s, wait=5.0):
    s.settimeout(wait)
    try:
        return s.recv(65536)
    except OSError:
        return b""


def http(port, path, user=None, password=None, source="127.0.0.1", method="GET"):
    """(status, body bytes) of one request on a fresh connection; (0, b"") when none came."""
    head = f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
    if user is not None:
        head += basic(user, password)
    try:
        s = connect(port, source)
        s.sendall((head + "\r\n").encode())
        data = b""
        s.settimeout(20)
        while len(data) < 4 << 20:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
        s.close()
    except OSError:
        return 0, b""
    try:
        status = int(data.split(b" ", 2)[1])
    except (IndexError, ValueError):
        return 0, data
    return status, data.split(b"\r\n\r\n", 1)[1] if b"\r\n\r\n" in data else b""
