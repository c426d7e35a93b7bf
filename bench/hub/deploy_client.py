#!/usr/bin/env python3
"""The four requests of a deployment made with Python's standard library alone: http.client over
one ssl connection with the development identity (testing/pki), against the hub at HOST:PORT.

    deploy_client.py HOST PORT ACCESS_TOKEN CONFIG_FILE PROGRAM_FILE PKI_DIR NEW_EACH

Each line "go" on the standard input makes one deployment and answers "ok" (or "failed: ...") on
the standard output; NEW_EACH 1 opens a new connection for every deployment, 0 keeps one.
bench_hub_client drives it, alternating with the studio's own client.
"""

import http.client
import socket
import ssl
import sys

HUB_NAME = "hub.halvane.invalid"


class HubConnection(http.client.HTTPSConnection):
    """Dials the address, checks the certificate against the hub certificate name; otherwise
    http.client's own connect (TCP_NODELAY as it sets it)."""

    def connect(self):
        raw = socket.create_connection((self.host, self.port), self.timeout)
        raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.sock = self._context.wrap_socket(raw, server_hostname=HUB_NAME)


def main():
    host, port, token, config_file, program_file, pki, new_each = sys.argv[1:8]
    with open(config_file, "rb") as f:
        config = f.read()
    with open(program_file, "rb") as f:
        program = f.read()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_verify_locations(f"{pki}/ca.pem")
    context.load_cert_chain(f"{pki}/client.pem", f"{pki}/client.key")
    base = {"Authorization": "Bearer " + token, "User-Agent": "HalvaneStudio/0.5.5"}
    connection = None

    def request(method, path, body=None, headers=None):
        connection.request(method, path, body=body, headers={**base, **(headers or {})})
        reply = connection.getresponse()
        reply.read()
        if reply.status != 204:
            raise RuntimeError(f"{method} {path}: {reply.status}")
        return reply

    for line in sys.stdin:
        if line.strip() != "go":
            break
        try:
            if connection is None or new_each == "1":
                if connection is not None:
                    connection.close()
                connection = HubConnection(host, int(port), context=context)
            tx = request("POST", "/v1/config/deploy/start").getheader("Hlvn-Tx-Id")
            request("POST", "/v1/config/deploy/blocks", config, {"Hlvn-Tx-Id": tx})
            request("PUT", "/v1/config/deploy/program", program,
                    {"Hlvn-Tx-Id": tx, "Content-Type": "application/json"})
            request("POST", "/v1/config/deploy/end", None, {"Hlvn-Tx-Id": tx})
            print("ok", flush=True)
        except Exception as e:  # the benchmark reports it and stops
            print(f"failed: {e}", flush=True)
            connection = None


if __name__ == "__main__":
    main()
