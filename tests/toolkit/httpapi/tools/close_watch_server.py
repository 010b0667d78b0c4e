#!/usr/bin/python3
"""Accepts connections on 127.0.0.1 and appends one line "closed" to
LOGFILE whenever a client closes its end. Usage: close_watch_server.py
PORTFILE LOGFILE. Stops by itself after 120 s."""
import os
import socket
import sys
import threading


def watch(conn, log, lock):
    with conn:
        try:
            while conn.recv(4096):
                pass
        except OSError:
            pass
    with lock, open(log, 'a') as f:
        f.write('closed\n')


def main():
    port_file, log = sys.argv[1], sys.argv[2]
    srv = socket.socket()
    srv.bind(('127.0.0.1', 0))
    srv.listen(16)
    srv.settimeout(120)
    with open(port_file + '.tmp', 'w') as f:
        f.write(str(srv.getsockname()[1]) + '\n')
    os.rename(port_file + '.tmp', port_file)
    threading.Timer(120, lambda: os._exit(0)).start()
    lock = threading.Lock()
    while True:
        try:
            conn, _ = srv.accept()
        except socket.timeout:
            return
        threading.Thread(target=watch, args=(conn, log, lock), daemon=True).start()


if __name__ == '__main__':
    main()
