#!/usr/bin/env python3
"""Independent model of orbitsim, used to work out the known-answer lines.

Python floats are IEEE 754 doubles, each +, -, *, / and math.sqrt is
correctly rounded on its own, and "%.9f" rounds exactly like the C
library's printf, so this model's lines must equal the program's byte for
byte.  It shares no code with the program.

Usage: known_answers_model.py [--bits] STEPS...
Prints, for every STEPS given, the two lines the program prints for it;
with --bits, the lines of orbitsim-bits: those two, then the bit patterns of
the two energies, then one per body with the bit patterns of x y z vx vy
vz mass, each pattern in 16 lowercase hexadecimal digits.
Each STEPS is read as the C library's atoi reads it, so "012" is 12 steps
and "0x10" none.  The steps of one run are cumulative, so one pass to the
largest count serves every smaller one.
"""
import math
import struct
import sys

CENTRAL_MASS = 39.47841760435743
TIME_STEP = 0.01

# x, y, z, vx, vy, vz, mass
BODIES = [
    [0.0, 0.0, 0.0, 0.0, 0.0, 0.0, CENTRAL_MASS],
    [4.841431442464721, -1.1603200440274284, -0.10362204447112311,
     0.606326392995832, 2.81198684491626, -0.02521836165988763,
     0.03769367487038949],
    [8.34336671824458, 4.124798564124305, -0.4035234171143214,
     -1.0107743461787924, 1.8256623712304119, 0.008415761376584154,
     0.011286326131968767],
    [12.894369562139131, -15.111151401698631, -0.22330757889265573,
     1.0827910064415354, 0.8687130181696082, -0.010832637401363636,
     0.0017237240570597112],
    [15.379697114850917, -25.919314609987964, 0.17925877295037118,
     0.979090732243898, 0.5946989986476762, -0.034755955504078104,
     0.0020336868699246304],
]


def bits(value):
    return struct.unpack("<Q", struct.pack("<d", value))[0]


def atoi(text):
    """glibc's atoi on i386: white space, a sign, decimal digits; saturated."""
    i = 0
    while i < len(text) and text[i] in " \t\n\v\f\r":
        i += 1
    sign = 1
    if i < len(text) and text[i] in "+-":
        sign = -1 if text[i] == "-" else 1
        i += 1
    digits = ""
    while i < len(text) and text[i] in "0123456789":
        digits += text[i]
        i += 1
    value = sign * int(digits or "0")
    return max(-2**31, min(2**31 - 1, value))


def offset_momentum(bodies):
    px = py = pz = 0.0
    for x, y, z, vx, vy, vz, m in bodies:
        px = px + vx * m
        py = py + vy * m
        pz = pz + vz * m
    bodies[0][3] = (-px) / CENTRAL_MASS
    bodies[0][4] = (-py) / CENTRAL_MASS
    bodies[0][5] = (-pz) / CENTRAL_MASS


def energy(bodies):
    e = 0.0
    n = len(bodies)
    for i in range(n):
        bi = bodies[i]
        e = e + (bi[6] * 0.5) * ((bi[3] * bi[3] + bi[4] * bi[4]) + bi[5] * bi[5])
        for j in range(i + 1, n):
            bj = bodies[j]
            dx = bi[0] - bj[0]
            dy = bi[1] - bj[1]
            dz = bi[2] - bj[2]
            distance = math.sqrt((dx * dx + dy * dy) + dz * dz)
            e = e - (bi[6] * bj[6]) / distance
    return e


def advance(bodies, dt):
    n = len(bodies)
    for i in range(n):
        bi = bodies[i]
        for j in range(i + 1, n):
            bj = bodies[j]
            dx = bi[0] - bj[0]
            dy = bi[1] - bj[1]
            dz = bi[2] - bj[2]
            d = math.sqrt((dx * dx + dy * dy) + dz * dz)
            mag = dt / ((d * d) * d)
            bi[3] = bi[3] - (bj[6] * dx) * mag
            bi[4] = bi[4] - (bj[6] * dy) * mag
            bi[5] = bi[5] - (bj[6] * dz) * mag
            bj[3] = bj[3] + (bi[6] * dx) * mag
            bj[4] = bj[4] + (bi[6] * dy) * mag
            bj[5] = bj[5] + (bi[6] * dz) * mag
    for b in bodies:
        b[0] = b[0] + b[3] * dt
        b[1] = b[1] + b[4] * dt
        b[2] = b[2] + b[5] * dt


def main(arguments, with_bits):
    counts = {}
    for text in arguments:
        counts.setdefault(max(atoi(text), 0), []).append(text)
    assert bits(CENTRAL_MASS) == 0x4043BD3CC9BE45DE
    assert bits(TIME_STEP) == 0x3F847AE147AE147B
    bodies = [list(b) for b in BODIES]
    offset_momentum(bodies)
    before = energy(bodies)
    done = 0
    for count in sorted(counts):
        while done < count:
            advance(bodies, TIME_STEP)
            done += 1
        print("steps %d (%s)" % (count, ", ".join(repr(t) for t in counts[count])))
        after = energy(bodies)
        print("%.9f" % before)
        print("%.9f" % after)
        if with_bits:
            print("%016x %016x" % (bits(before), bits(after)))
            for b in bodies:
                print(" ".join("%016x" % bits(field) for field in b))
        sys.stdout.flush()


if __name__ == "__main__":
    arguments = sys.argv[1:]
    with_bits = arguments[:1] == ["--bits"]
    main(arguments[1:] if with_bits else arguments, with_bits)
