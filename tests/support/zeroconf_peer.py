"""An independent mDNS peer (Debian's python3-zeroconf), on the interface with the address given alone.

  zeroconf_peer.py announce ADDRESS   announces a HiSLIP server on port 4999 and a raw socket on port
                                      5025 at ADDRESS, prints "ready" once its names are its own, and
                                      answers until it is ended
  zeroconf_peer.py resolve ADDRESS    resolves the emulator's three services as a multicast querier and
                                      prints, for each, "TYPE PORT ADDRESS HOST MODEL" (or "TYPE none")
"""
import socket
import sys
import time

from zeroconf import ServiceInfo, Zeroconf

mode, address = sys.argv[1], sys.argv[2]
zc = Zeroconf(interfaces=[address])
if mode == "announce":
    for kind, port in (("_hislip._tcp.local.", 4999), ("_scpi-raw._tcp.local.", 5025)):
        zc.register_service(ServiceInfo(kind, "Peer Instrument." + kind, addresses=[socket.inet_aton(address)],
                                        port=port, properties={"Model": "PEER"}, server="peer-host.local."))
    print("ready", flush=True)
    time.sleep(60)
else:
    for kind in ("_vxi-11._tcp.local.", "_hislip._tcp.local.", "_scpi-raw._tcp.local."):
        info = zc.get_service_info(kind, "KT5810 EMU00001." + kind, timeout=3000)
        if info is None or not info.addresses:
            print(kind, "none", flush=True)
            continue
        model = info.properties.get(b"Model", b"").decode()
        print(kind, info.port, socket.inet_ntoa(info.addresses[0]), info.server, model, flush=True)
    zc.close()
