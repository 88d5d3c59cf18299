#!/usr/bin/env python3
"""Writes the test vectors of the built-in calculation functions.

Run once; the output (Velmar/DBEngine/Calc/testdata/calc_function_vectors.txt)
is committed and read by DBCalcFunctions_test.cpp.  Every expected value
comes from Python's own libraries, not from the engine's rules restated:

  * decimal (ROUND_HALF_UP is half away from zero, ROUND_DOWN toward zero)
    for rounding, truncation, floors, integer division and remainders,
    roots, exponentials, logarithms and the financial functions;
  * math for factorials and combinations;
  * datetime for dates (date.toordinal() counts 1 January of year 1 as
    day 1), weekdays, days of the year and ISO weeks;
  * statistics for variances and standard deviations;
  * base64, binascii, hashlib and hmac for the encodings and digests
    (calc_encoding_vectors.txt: kind|input bytes in hex|parameter|expected).

Line format, fields separated by "|":
  function|argument 1|argument 2|argument 3|expected|tolerance
Unused arguments are empty; an expected "?" is the invalid number, "E<n>"
an error code n; the tolerance is "exact" or the number of decimal places
that must agree (relative to the magnitude for values above 1).
"""
import base64
import datetime
import decimal
import hashlib
import hmac
import math
import os
import random
import statistics

D = decimal.Decimal
CTX = decimal.Context(prec=80, rounding=decimal.ROUND_HALF_EVEN)
decimal.setcontext(CTX)

rng = random.Random(20261217)
lines = []


def emit(fn, args, expected, tol="exact"):
    args = list(args) + [""] * (3 - len(args))
    lines.append("|".join([fn] + [str(a) for a in args] + [str(expected), str(tol)]))


def plain(d):
    d = D(d)
    if d == d.to_integral_value():
        return str(d.quantize(D(1)))
    return format(d.normalize(), "f")


def rand_number(int_digits=6, frac_digits=6):
    sign = -1 if rng.random() < 0.4 else 1
    i = rng.randrange(10 ** rng.randint(0, int_digits))
    f = rng.randrange(10 ** frac_digits)
    return D(sign * i) + D(sign * f) / D(10 ** frac_digits)


def quantize_places(x, places, rounding):
    return x.quantize(D(1).scaleb(-places), rounding=rounding) if places >= 0 else \
        (x.scaleb(places).quantize(D(1), rounding=rounding)).scaleb(-places)


# Rounding and truncation, including the halves and negative places.
halves = [D("2.5"), D("-2.5"), D("0.5"), D("-0.5"), D("1.005"), D("-1234.5"), D("1234"), D("99.95")]
for x in halves:
    for p in (-2, -1, 0, 1, 2):
        emit("Round", [plain(x), p], plain(quantize_places(x, p, decimal.ROUND_HALF_UP)))
        emit("Truncate", [plain(x), p], plain(quantize_places(x, p, decimal.ROUND_DOWN)))
for _ in range(60):
    x = rand_number()
    p = rng.randint(-4, 5)
    emit("Round", [plain(x), p], plain(quantize_places(x, p, decimal.ROUND_HALF_UP)))
    emit("Truncate", [plain(x), p], plain(quantize_places(x, p, decimal.ROUND_DOWN)))
    emit("Int", [plain(x)], plain(x.to_integral_value(rounding=decimal.ROUND_DOWN)))
    emit("Floor", [plain(x)], plain(x.to_integral_value(rounding=decimal.ROUND_FLOOR)))
    c = x.to_integral_value(rounding=decimal.ROUND_CEILING)
    emit("Ceiling", [plain(x)], plain(abs(c) if c == 0 else c))

# Integer division and remainder: floor division, the sign of the divisor.
for a, b in [(-7, 3), (7, -3), (-7, 2), (7, 2), (5, 0), (D("7.5"), 2), (D("-7.5"), D("0.4"))]:
    a, b = D(a), D(b)
    if b == 0:
        emit("Mod", [plain(a), plain(b)], plain(a))
        emit("Div", [plain(a), plain(b)], "E15")
        continue
    q = (a / b).to_integral_value(rounding=decimal.ROUND_FLOOR)
    emit("Div", [plain(a), plain(b)], plain(q))
    emit("Mod", [plain(a), plain(b)], plain(a - b * q))
for _ in range(40):
    a = rand_number(5, 3)
    b = rand_number(3, 2)
    if b == 0:
        continue
    q = (a / b).to_integral_value(rounding=decimal.ROUND_FLOOR)
    emit("Div", [plain(a), plain(b)], plain(q))
    emit("Mod", [plain(a), plain(b)], plain(a - b * q))

# Roots, exponentials and logarithms, to 14 places.
for _ in range(25):
    x = abs(rand_number(4, 4)) + D("0.001")
    emit("Sqrt", [plain(x)], plain(x.sqrt()), 14)
    emit("Ln", [plain(x)], plain(x.ln()), 14)
    emit("Log", [plain(x)], plain(x.log10()), 14)
    emit("Lg", [plain(x)], plain(x.ln() / D(2).ln()), 14)
    e = rand_number(2, 4)
    emit("Exp", [plain(e)], plain(e.exp()), 14)
emit("Sqrt", ["-4"], "E14")
emit("Ln", ["0"], "E14")
emit("Log", ["-1"], "E14")
emit("Exp", ["-6000"], "0")
emit("Exp", ["5001"], "E14")

# Factorials and combinations.
for n in range(0, 30, 3):
    emit("Factorial", [n], math.factorial(n))
    for k in (0, 1, 2, n):
        if k <= n:
            emit("Factorial", [n, k], math.perm(n, k))
            emit("Combination", [n, k], math.comb(n, k))
emit("Factorial", ["-1"], "E14")
emit("Factorial", ["2.5"], "E14")
emit("Factorial", ["5", "6"], "E14")
emit("Combination", ["2", "5"], "E14")

# Financial functions at decimal precision.
for _ in range(15):
    p = abs(rand_number(4, 2)) + 1
    r = D(rng.randrange(1, 2000)) / D(10000)
    n = D(rng.randrange(1, 360))
    c = (1 + r) ** n
    f = (1 - (1 + r) ** (-n)) / r
    emit("FV", [plain(p), plain(r), plain(n)], plain(p * (c - 1) / r), 12)
    emit("PMT", [plain(p), plain(r), plain(n)], plain(p / f), 12)
    emit("PV", [plain(p), plain(r), plain(n)], plain(p * f), 12)
emit("FV", ["100", "0", "12"], "1200")
emit("PV", ["100", "0", "12"], "1200")
emit("PMT", ["1200", "0", "12"], "100")


# Dates: the normalised month, day and year of Date as a day number.
def normalized_date(m, d, y):
    total = y * 12 + (m - 1)
    year, month = divmod(total, 12)
    if year < 1 or year > 4000:
        return None
    try:
        base = datetime.date(year, month + 1, 1).toordinal()
    except ValueError:
        return None
    ordinal = base + d - 1
    if ordinal < 1:
        return None
    day = datetime.date.fromordinal(ordinal)
    if day.year > 4000:
        return None
    return ordinal


for m, d, y in [(13, 1, 2023), (1, 0, 2024), (0, 15, 2024), (2, 29, 2023), (2, 30, 2024), (1, 1, 1),
                (12, 31, 4000), (1, 1, 4001), (-5, 400, 1999), (25, -100, 2010), (1, 1, 0)]:
    o = normalized_date(m, d, y)
    emit("Date", [m, d, y], o if o else "E500")
for _ in range(60):
    m, d, y = rng.randint(-30, 40), rng.randint(-400, 400), rng.randint(1, 4000)
    o = normalized_date(m, d, y)
    emit("Date", [m, d, y], o if o else "E500")

# Extractors on day numbers, and the fiscal week for every starting day.
def fiscal_week(day, s):
    # Weeks start on weekday s (1 Sunday .. 7 Saturday); week 1 is the week
    # that holds 4 January.
    def week1_start(year):
        jan4 = datetime.date(year, 1, 4)
        weekday = jan4.isoweekday() % 7 + 1
        return jan4 - datetime.timedelta(days=(weekday - s) % 7)
    year = day.year
    if day >= week1_start(year + 1):
        return 1
    start = week1_start(year)
    if day < start:
        start = week1_start(year - 1)
    return (day - start).days // 7 + 1


dates = [datetime.date(2023, 1, 1), datetime.date(2024, 1, 1), datetime.date(2021, 1, 1),
         datetime.date(2025, 12, 29), datetime.date(2000, 12, 31), datetime.date(1, 1, 1),
         datetime.date(4000, 12, 31), datetime.date(1972, 12, 31)]
for _ in range(60):
    dates.append(datetime.date.fromordinal(rng.randint(366 * 2, datetime.date(3999, 12, 1).toordinal())))
for day in dates:
    o = day.toordinal()
    emit("Day", [o], day.day)
    emit("Month", [o], day.month)
    emit("Year", [o], day.year)
    emit("DayOfWeek", [o], day.isoweekday() % 7 + 1)
    emit("DayOfYear", [o], day.timetuple().tm_yday)
    if day.year > 1:
        emit("WeekOfYearFiscal", [o, 2], day.isocalendar()[1])
        for s in range(1, 8):
            emit("WeekOfYearFiscal", [o, s], fiscal_week(day, s))

# Variances and standard deviations.
for values in [[2, 4, 4, 4, 5, 5, 7, 9], [1, 2], [D("1.5"), D("-2.25"), D("3.125")]]:
    vs = [D(v) for v in values]
    args = ";".join(plain(v) for v in vs)
    emit("Variance", [args], plain(statistics.variance(vs)), 14)
    emit("VarianceP", [args], plain(statistics.pvariance(vs)), 14)
    emit("StDev", [args], plain(statistics.stdev(vs)), 14)
    emit("StDevP", [args], plain(statistics.pstdev(vs)), 14)
for _ in range(10):
    vs = [rand_number(4, 3) for _ in range(rng.randint(2, 12))]
    args = ";".join(plain(v) for v in vs)
    emit("Variance", [args], plain(statistics.variance(vs)), 12)
    emit("VarianceP", [args], plain(statistics.pvariance(vs)), 12)
    emit("StDev", [args], plain(statistics.stdev(vs)), 12)
    emit("StDevP", [args], plain(statistics.pstdev(vs)), 12)
    emit("Sum", [args], plain(sum(vs)))
    emit("Average", [args], plain(sum(vs) / len(vs)), 14)

here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(here, "..", "Velmar", "DBEngine", "Calc", "testdata", "calc_function_vectors.txt")
os.makedirs(os.path.dirname(out), exist_ok=True)
with open(out, "w") as f:
    f.write("# Generated by tools/gen_calc_function_vectors.py; do not edit.\n")
    f.write("# function|argument 1|argument 2|argument 3|expected|tolerance\n")
    for line in lines:
        f.write(line + "\n")
print(len(lines), "vectors")


# Encodings and digests: kind|input hex|parameter|expected.
enc = []
inputs = [b"", b"f", b"fo", b"foo", b"foob", b"fooba", b"foobar", bytes(range(256)),
          bytes(rng.randrange(256) for _ in range(1000))]
for data in inputs:
    h = data.hex()
    enc.append("hex|%s||%s" % (h, data.hex().upper()))
    enc.append("base64|%s|0|%s" % (h, base64.b64encode(data).decode()))
    for mode, width in ((1421, 64), (2045, 76)):
        b = base64.b64encode(data).decode()
        lines = [b[i:i + width] for i in range(0, len(b), width)] if b else [""]
        enc.append("base64|%s|%d|%s" % (h, mode, "".join(l + "\\r\\n" for l in lines)))
    for name in ("MD5", "SHA1", "SHA224", "SHA256", "SHA384", "SHA512"):
        enc.append("digest|%s|%s|%s" % (h, name, hashlib.new(name.lower().replace("sha", "sha"), data).hexdigest()))
        enc.append("hmac|%s|%s|%s" % (h, name, hmac.new(b"key bytes", data, name.lower()).hexdigest()))
out2 = os.path.join(here, "..", "Velmar", "DBEngine", "Calc", "testdata", "calc_encoding_vectors.txt")
with open(out2, "w") as f:
    f.write("# Generated by tools/gen_calc_function_vectors.py; do not edit.\n")
    f.write("# kind|input bytes in hex|parameter|expected (line breaks written as \\\\r\\\\n)\n")
    for line in enc:
        f.write(line + "\n")
print(len(enc), "encoding vectors")
