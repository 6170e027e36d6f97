"""An independent mDNS responder (python3-zeroconf) for our VISA's discovery: announces a HiSLIP server
on port 4999 and a raw socket on port 5025 at the address given, on the interface with that address
alone, prints "ready" once its names are its own, and answers until it is ended."""
import socket
import sys
import time

from zeroconf import ServiceInfo, Zeroconf

address = sys.argv[1]
zc = Zeroconf(interfaces=[address])
for kind, port in (("_hislip._tcp.local.", 4999), ("_scpi-raw._tcp.local.", 5025)):
    zc.register_service(ServiceInfo(kind, "Peer Instrument." + kind, addresses=[socket.inet_aton(address)],
                                    port=port, properties={"Model": "PEER"}, server="peer-host.local."))
print("ready", flush=True)
time.sleep(60)
