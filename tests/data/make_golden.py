#!/usr/bin/env python3
"""Writes the reference files that tests/app compares molvar's output with.

The records are packed here with Python's struct module and the reports are formatted with
Python's own %-formatting, independently of the C++ code under test. The two stores built here
must match the fixtures in tests/app/fixtures.cpp field for field; every byte not named is 0.
Run from this directory after a deliberate change of a fixture, and say why in the commit.
"""
import struct

NAME_SIZE = 16
ROUTE_POINTS = 100
TRACK_POINTS = 2000
HOUR_TIME = 0x159EC7AD  # 2005/06/15 12:30:45


def name_bytes(name):
    raw = name if isinstance(name, bytes) else name.encode("cp1251")
    assert len(raw) <= NAME_SIZE
    return raw + b"\0" * (NAME_SIZE - len(raw))


def waypoint(name="", lat=0.0, lon=0.0, alt=0.0, symbol=0, time=0, index=0, visible=0, tree=0):
    return dict(name=name, lat=lat, lon=lon, alt=alt, symbol=symbol, time=time, index=index, visible=visible,
                tree=tree)


def pack_waypoint(w):
    return name_bytes(w["name"]) + struct.pack("<ddfiIiiI", w["lat"], w["lon"], w["alt"], w["symbol"], w["time"],
                                               w["index"], w["visible"], w["tree"])


def pack_route(r):
    head = name_bytes(r["name"]) + struct.pack("<iiiIii", r["count"], r["reserved1"], r["index"], r["tree"],
                                               r["visible"], r["reserved2"])
    slots = [waypoint()] * ROUTE_POINTS
    for i, p in r["points"].items():
        slots[i] = p
    return head + b"".join(pack_waypoint(p) for p in slots)


def pack_track(t):
    head = name_bytes(t["name"]) + struct.pack("<IIddii", t["start"], t["end"], t["distance"], t["max_speed"],
                                               t["count"], t["index"])
    slots = [(0.0, 0.0, 0.0, 0, 0)] * TRACK_POINTS
    for i, p in t["points"].items():
        slots[i] = p
    body = b"".join(struct.pack("<dddIi", *p) for p in slots)
    return head + body + struct.pack("<iI", t["visible"], t["tree"])


def pack_file(store):
    wps, routes, tracks = store
    data = b"MRTF" + struct.pack("<iiii", 1, len(wps), len(routes), len(tracks))
    data += b"".join(pack_waypoint(w) for w in wps)
    data += b"".join(pack_route(r) for r in routes)
    data += b"".join(pack_track(t) for t in tracks)
    return data


def route(name, points, count=None, reserved1=0, index=0, tree=0, visible=0, reserved2=0, extra=None):
    slots = dict(enumerate(points))
    slots.update(extra or {})
    return dict(name=name, count=len(points) if count is None else count, reserved1=reserved1, index=index,
                tree=tree, visible=visible, reserved2=reserved2, points=slots)


def track(name, points, start=0, end=0, distance=0.0, max_speed=0.0, index=0, visible=0, tree=0, extra=None):
    slots = dict(enumerate(points))
    slots.update(extra or {})
    return dict(name=name, start=start, end=end, distance=distance, max_speed=max_speed, count=len(points),
                index=index, visible=visible, tree=tree, points=slots)


# 2 waypoints, 1 route, 1 track: the data file's reference case.
SAMPLE = (
    [
        waypoint("P1", 55.75, 37.6, 150.0, 3, 0, 0, 1, 101),
        waypoint("Дом", -33.9, 18.4, 12.5, 27, HOUR_TIME, 1, 0, 102),
    ],
    [
        route("R1", [waypoint("A", 10.5, 20.25, 1.0, 0, HOUR_TIME, 0, 0, 211),
                     waypoint("B", -10.5, -20.25, 2.0, 16, HOUR_TIME + 1, 1, 0, 212)],
              reserved1=0x11111111, index=4, tree=201, visible=1, reserved2=0x22222222,
              extra={99: waypoint("Z", 1.0, 2.0)}),
    ],
    [
        track("T1", [(-33.9, 18.4, 1.5, HOUR_TIME, 1), (-33.95, 18.45, 2.25, HOUR_TIME + 3, 1)],
              start=HOUR_TIME, end=HOUR_TIME + 3, distance=1234.5, max_speed=5.25, index=3, visible=1, tree=301,
              extra={1999: (1.0, 2.0, 3.0, 4, 1)}),
    ],
)

# The export cases: symbols at both ends of the table and outside it, a name that fills all
# 15 characters, a route and a track without points, route points with times of their own.
EXPORT = (
    [
        waypoint("P1", 55.75, 37.6, 150.0, 3),
        waypoint("Дом", -33.9, 18.4, 12.5, 27, HOUR_TIME),
        waypoint("Sym0", 0.0, -0.5, 0.0, 0),
        waypoint("Sym35", -89.5, -179.999999, -7.25, 35),
        waypoint("Sym36", 1.0, 2.0, 1.5, 36),
        waypoint("SymNeg", 3.0, 4.0, 2.5, -1),
        waypoint("ABCDEFGHIJKLMNO", 12.345678, 98.7654321, 1234.5, 10),
    ],
    [
        route("R1", [waypoint("A", 10.5, 20.25, 1.0, 16, HOUR_TIME),
                     waypoint("B", -10.5, -20.25, 2.0, 17, HOUR_TIME + 1),
                     waypoint("C", 0.125, -0.125, 3.75, 21, 0xFFFFFFFF)]),
        route("Empty", []),
    ],
    [
        track("T1", [(-33.9, 18.4, 1.5, HOUR_TIME, 1), (-33.95, 18.45, 2.25, HOUR_TIME + 3, 1)],
              start=HOUR_TIME, end=HOUR_TIME + 3, distance=1234.5, max_speed=5.25),
        track("NoPts", []),
    ],
)

SYMBOLS = ["Shopping"] * 36
SYMBOLS[10], SYMBOLS[16], SYMBOLS[17], SYMBOLS[18] = "Campground", "Rock", "Marina", "Hospital"
SYMBOLS[21], SYMBOLS[25], SYMBOLS[27] = "Danger", "Bridge", "Airport"


def as_float(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def date_time(t):
    if t == 0:
        return "0000/00/00 00:00:00"
    sec, t = t & 0x3F, t >> 6
    minute, t = t & 0x3F, t >> 6
    hour, t = t & 0x1F, t >> 5
    day, t = t & 0x1F, t >> 5
    month, t = t & 0xF, t >> 4
    return "%04d/%02d/%02d %02d:%02d:%02d" % (t + 2000, month, day, hour, minute, sec)


def name_text(name):
    raw = name if isinstance(name, bytes) else name.encode("cp1251")
    return raw.split(b"\0")[0].decode("latin-1")  # bytes pass through unchanged


def text_report(store):
    wps, routes, tracks = store
    out = ["System data as follows:", "Waypoint properties:"]
    for w in wps:
        out.append("%s,%f,%f,%.2f,%d,%s" % (name_text(w["name"]), w["lon"], w["lat"], as_float(w["alt"]),
                                             w["symbol"], date_time(w["time"])))
    out.append("Route properties:")
    for r in routes:
        out.append(name_text(r["name"]))
        for j in range(r["count"]):
            p = r["points"][j]
            out.append("%d := %s,%f,%f,%.2f,%d,%s" % (j + 1, name_text(p["name"]), p["lon"], p["lat"],
                                                       as_float(p["alt"]), p["symbol"], date_time(p["time"])))
    out.append("Track properties:")
    for t in tracks:
        out.append("%s,%s,%s,%f,%f" % (name_text(t["name"]), date_time(t["start"]), date_time(t["end"]),
                                       t["distance"], t["max_speed"]))
        for j in range(t["count"]):
            lat, lon, speed, time, _ = t["points"][j]
            out.append("%d := %f,%f,%s,%.2f" % (j + 1, lon, lat, date_time(time), speed))
    return "".join(line + "\r\n" for line in out).encode("latin-1")


def global_mapper(store):
    wps, routes, tracks = store
    out = ""
    for w in wps:
        sym = SYMBOLS[w["symbol"]] if 0 <= w["symbol"] < 36 else "Shopping"
        alt = as_float(w["alt"])
        out += "DESCRIPTION=%s\r\nNAME=%s\r\nPOINT_SYMBOL=%s\r\nELEVATION=%.0f\r\n%f,%f,%f\r\n\r\n" % (
            sym, name_text(w["name"]), sym, alt, w["lon"], w["lat"], alt)
    for r in routes:
        out += ("\r\nDESCRIPTION=Measurement\r\nNAME=%s\r\nLINE_WIDTH=5\r\nLINE_COLOR=RGB(0,0,255)\r\n"
                "LINE_STYLE=Striped\r\n" % name_text(r["name"]))
        for j in range(r["count"]):
            p = r["points"][j]
            out += "%f,%f,%f\r\n" % (p["lon"], p["lat"], as_float(p["alt"]))
    for t in tracks:
        out += ("\r\nDESCRIPTION=Measurement\r\nNAME=%s\r\nLINE_WIDTH=5\r\nLINE_COLOR=RGB(255,0,0)\r\n"
                "LINE_STYLE=Striped\r\n" % name_text(t["name"]))
        for j in range(t["count"]):
            lat, lon = t["points"][j][:2]
            out += "%f,%f,0.0\r\n" % (lon, lat)
    return out.encode("latin-1")


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


write("empty.mrtf", pack_file(([], [], [])))
write("sample.mrtf", pack_file(SAMPLE))
write("export_sample.mrtf", pack_file(EXPORT))
write("export_sample.txt", text_report(EXPORT))
write("export_sample.xyz", global_mapper(EXPORT))
