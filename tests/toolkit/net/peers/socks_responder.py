# A SOCKS4/SOCKS5 responder for the client's tests. Listens on 127.0.0.1 on
# a port of the system's choosing (written to argv[1]), and for every
# connection reads the behaviour from argv[2] (key=value lines: mode,
# method, auth, reply as hex, cut = bytes of the reply to send before
# closing, -1 for all), answers, and appends the hex of every byte it got to
# argv[3], one line per connection.
import socketserver, sys, binascii

port_file, config_file, record_file = sys.argv[1:4]

def config():
    c = {}
    with open(config_file) as f:
        for line in f:
            if '=' in line:
                k, v = line.strip().split('=', 1)
                c[k] = v
    return c

class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        c = config()
        got = bytearray()
        sock = self.request
        def read(n):
            data = bytearray()
            while len(data) < n:
                chunk = sock.recv(n - len(data))
                if not chunk:
                    raise EOFError
                data += chunk
            got.extend(data)
            return bytes(data)
        reply = binascii.unhexlify(c.get('reply', ''))
        cut = int(c.get('cut', '-1'))
        try:
            if c['mode'] == 'socks4':
                read(8)
                while read(1) != b'\0':
                    pass
            else:
                n = read(2)[1]
                read(n)
                method = int(c.get('method', '0'))
                sock.sendall(bytes([5, method]))
                if method == 2:
                    read(1)
                    read(read(1)[0])
                    read(read(1)[0])
                    sock.sendall(bytes([1, int(c.get('auth', '0'))]))
                    if int(c.get('auth', '0')) != 0:
                        raise EOFError
                elif method != 0:
                    raise EOFError
                head = read(4)
                if head[3] == 1:
                    read(4 + 2)
                elif head[3] == 3:
                    read(read(1)[0] + 2)
                elif head[3] == 4:
                    read(16 + 2)
            sock.sendall(reply if cut < 0 else reply[:cut])
            if cut < 0:
                sock.sendall(c.get('after', '').encode())
                while sock.recv(4096):
                    pass
        except (EOFError, ConnectionError):
            pass
        finally:
            with open(record_file, 'a') as f:
                f.write(binascii.hexlify(bytes(got)).decode() + '\n')

class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True

with Server(('127.0.0.1', 0), Handler) as server:
    with open(port_file + '.tmp', 'w') as f:
        f.write(str(server.server_address[1]))
    import os
    os.rename(port_file + '.tmp', port_file)
    server.serve_forever()
