# Echo peer for the socket tests: listens on 127.0.0.1, port chosen by the
# system, writes the port to the file named by its one argument, and sends
# back every byte it receives, one thread per connection.
import socketserver
import sys


class Echo(socketserver.BaseRequestHandler):
    def handle(self):
        while True:
            data = self.request.recv(1 << 16)
            if not data:
                return
            self.request.sendall(data)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = False
    # Room for the load tests' connections arriving at once: a full
    # backlog drops their handshakes and resets them later.
    request_queue_size = 256


with Server(("127.0.0.1", 0), Echo) as server:
    port_file = sys.argv[1]
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    import os
    os.rename(port_file + ".tmp", port_file)
    server.serve_forever()
