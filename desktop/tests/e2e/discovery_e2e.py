#!/usr/bin/env python3
"""Drives the real studio executable with WebKitWebDriver under X inside a private network
namespace of its own (`unshare -rn`): the studio's discovery sends its query on one end of a veth
pair, a responder on the other end answers for two hubs (one twice, under two addresses) and later
a third hub announces itself; the page hears each hub once as "mdns" and get_servers lists them.

    discovery_e2e.py <halvane-studio executable>

No packet leaves the namespace. Exits 77 (skipped) where namespaces or veth pairs are not available.
"""

import os
import socket
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_e2e import (BUS_CALL, SIGN_IN_READY, click, drive, rerun_in_network_namespace, rerun_under_xvfb, sh,  # noqa: E402
                        start_session, wait_for)

GROUP = "224.0.0.251"
STUDIO_END, HUB_END = "10.231.0.1", "10.231.0.2"
QUERY = (b"\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00"
         b"\x08_halvane\x04_tcp\x05local\x00\x00\x0c\x00\x01")

LISTEN = """
const done = arguments[arguments.length - 1];
window.__mdns = [];
window.__HALVANE__.listen('mdns', (e) => window.__mdns.push(e.payload)).then(() => done(true), () => done(false));
"""


def make_network():
    """The veth pair hv0 (the studio's end) and hv1 (the hubs' end) in this namespace, once."""
    if sh("ip link show hv0"):
        return True
    ok = sh("ip link set lo up && ip link add hv0 type veth peer name hv1 && "
            "ip addr add %s/24 dev hv0 && ip addr add %s/24 dev hv1 && ip link set hv0 up && ip link set hv1 up"
            % (STUDIO_END, HUB_END))
    # Both ends are local addresses here: each must accept packets from the other.
    for dev in ("all", "hv0", "hv1"):
        for name, value in (("rp_filter", "0"), ("accept_local", "1")):
            with open("/proc/sys/net/ipv4/conf/%s/%s" % (dev, name), "w") as f:
                f.write(value)
    return ok and wait_for(lambda: sh("ip link show hv0 | grep -q 'state UP' && ip link show hv1 | grep -q 'state UP'"), 10)


def name(dotted):
    return b"".join(bytes([len(p)]) + p.encode() for p in dotted.split(".")) + b"\x00"


def rr(owner, rtype, data, cls=0x8001):
    return owner + struct.pack(">HHIH", rtype, cls, 120, len(data)) + data


def hub_answer(instance, host, port, address, txt):
    full = name(instance + "._halvane._tcp.local")
    additionals = [rr(full, 33, struct.pack(">HHH", 0, 0, port) + name(host)),
                   rr(full, 16, b"".join(bytes([len(t)]) + t.encode() for t in txt)),
                   rr(name(host), 1, socket.inet_aton(address))]
    return (struct.pack(">HHHHHH", 0, 0x8400, 0, 1, 0, len(additionals))
            + rr(name("_halvane._tcp.local"), 12, full, 1) + b"".join(additionals))


def responder():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, socket.inet_aton(GROUP) + socket.inet_aton(HUB_END))
    s.setsockopt(socket.IPPROTO_IP, 49, 0)  # IP_MULTICAST_ALL off: this interface's traffic only
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(HUB_END))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 0)
    s.bind((GROUP, 5353))
    return s


HUB1 = {"host": "hub-1.local", "port": 443, "address": "10.231.0.20", "txt": ["did=0A1B", "v=1"]}
HUB2 = {"host": "hub-2.local", "port": 8443, "address": "10.231.0.21", "txt": ["v=2", "did=0B2C"]}
HUB3 = {"host": "hub-3.local", "port": 443, "address": "10.231.0.22", "txt": ["did=0C3D"]}


def receive(sock, seconds):
    """The next datagram on the socket as (bytes, sender), or None after `seconds` without one
    (0: None unless one is already queued)."""
    sock.settimeout(seconds)
    try:
        return sock.recvfrom(9000)
    except (socket.timeout, BlockingIOError):
        return None


def inside(exe):
    hubs = responder()
    os.environ["HALVANE_STUDIO_TEST_MDNS_INTERFACES"] = "hv0"

    def offered(d):
        """The environments that the sign-in page's selector offers."""
        click(d, "css selector", '[data-testid="environment"] .p-select-dropdown')
        wait_for(lambda: d.script("return !!document.querySelector('.p-select-list')"), 5)
        labels = d.script("return Array.from(document.querySelectorAll('.p-select-option'), (e) => e.innerText.trim())")
        click(d, "css selector", "#product-name")
        wait_for(lambda: d.script("return !document.querySelector('.p-select-overlay')"), 5)
        return labels

    def checks(d, c):
        c.check("the studio starts on the sign-in page", start_session(d, exe) and wait_for(
            lambda: d.script(SIGN_IN_READY), 20))

        query, sender = receive(hubs, 20) or (None, None)
        c.check("the studio asked for the hubs' service at start-up, from the group port of its address",
                query == QUERY and sender == (STUDIO_END, 5353), (query, sender))
        r = d.async_script(BUS_CALL, "get_servers", {})
        c.check("before any answer get_servers lists no hub", r == {"ok": True, "value": []}, r)

        c.check("the page listens for discovered hubs", d.async_script(LISTEN) is True)
        for instance, hub in (("hub-1", HUB1), ("hub-1", dict(HUB1, address="10.231.0.30")), ("hub-2", HUB2)):
            hubs.sendto(hub_answer(instance, hub["host"], hub["port"], hub["address"], hub["txt"]), (GROUP, 5353))
        # The answers are taken in the order they were sent: once hub-2 reached the page, a second
        # event for hub-1 would have reached it before.
        wait_for(lambda: d.script("return window.__mdns.some((h) => h.host === arguments[0])", HUB2["host"]), 10)
        events = d.script("return window.__mdns")
        c.check("each hub reached the page once, the first answer of hub-1 kept", events == [HUB1, HUB2], events)
        r = d.async_script(BUS_CALL, "get_servers", {})
        c.check("get_servers lists the two hubs in discovery order", r == {"ok": True, "value": [HUB1, HUB2]}, r)

        hubs.sendto(hub_answer("hub-3", HUB3["host"], HUB3["port"], HUB3["address"], HUB3["txt"]), (GROUP, 5353))
        wait_for(lambda: d.script("return window.__mdns.length") >= 3, 10)
        events = d.script("return window.__mdns")
        c.check("a hub announcing itself later reaches the page", events == [HUB1, HUB2, HUB3], events)
        r = d.async_script(BUS_CALL, "get_servers", {})
        c.check("get_servers adds the hub announced later", r == {"ok": True, "value": [HUB1, HUB2, HUB3]}, r)
        addresses = [HUB1["address"], HUB2["address"], HUB3["address"]]
        shown = offered(d)
        c.check("the sign-in page offers each hub as it is discovered", shown == addresses, shown)
        d.s("POST", "/url", {"url": "halvane://localhost/"})
        wait_for(lambda: d.script(SIGN_IN_READY), 20)
        shown = offered(d)
        c.check("the sign-in page opened again offers the hubs discovered before", shown == addresses, shown)

        # A second query would have come with the start, a call or a page opened again: all done by now.
        again = receive(hubs, 0)
        c.check("the query was sent only once", again is None, again)

    return drive("halvane-e2e-discovery-", checks, stop=[hubs.close])


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    exe = os.path.abspath(sys.argv[1])
    rerun = rerun_in_network_namespace(
        [("ip link add t0 type veth peer name t1", "no veth pair can be made in a private network namespace")])
    if rerun is not None:
        return rerun
    if not make_network():
        print("the veth pair could not be set up")
        return 1
    rerun = rerun_under_xvfb()
    if rerun is not None:
        return rerun
    return inside(exe)


if __name__ == "__main__":
    sys.exit(main())
