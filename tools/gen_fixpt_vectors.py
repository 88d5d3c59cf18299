#!/usr/bin/env python3
"""Writes the arithmetic test vectors of Velmar::FixPt.

Run once; the output (Velmar/Support/Core/testdata/fixpt_vectors.txt) is
committed and read by FixPt_test.cpp.  Every expected value comes from
Python's decimal module (and fractions for exact floors), with FixPt's own
rules rather than Python's defaults:

  * a value of precision P holds P + 2 decimal places (2 guard places);
  * add / subtract are exact; the result's precision is the larger of the
    operands' (subtract also keeps the result's own earlier precision);
  * multiply truncates the exact product at max(Pr, Pa, Pb) + 2 places;
  * divide rounds half away from zero at Pr + 2 places (Pr: the result's
    precision before the call);
  * div is the floored quotient, mod the remainder a - div * b (sign of the
    divisor, x mod 0 = x);
  * round / truncate at n places (negative n: tens, hundreds...), half away
    from zero / toward zero;
  * floor / ceiling, with "g" when the guard places are first rounded away
    (at P places, half away from zero).

Line format (whitespace separated):
  op Pa Pb Pr n a b expected expectedPrecision code
where unused fields are "-" and an invalid result is "?".
"""
import decimal
import fractions
import math
import os
import random
import sys

from decimal import Decimal, ROUND_HALF_UP, ROUND_DOWN, ROUND_FLOOR, ROUND_CEILING

CTX = decimal.Context(prec=5000, rounding=ROUND_DOWN, Emax=999999, Emin=-999999)
decimal.setcontext(CTX)

OUT = os.path.join(os.path.dirname(__file__), "..", "Velmar", "Support", "Core",
                   "testdata", "fixpt_vectors.txt")


def text(d):
    s = format(d, "f")
    if "." in s:
        s = s.rstrip("0").rstrip(".")
    if s in ("-0", ""):
        s = "0"
    return s


def q(d, places, rounding):
    return d.quantize(Decimal(1).scaleb(-places), rounding=rounding)


def rand_value(rng, prec, max_int_digits=30, allow_zero=True):
    kind = rng.random()
    ni = rng.choice([0, 0, 1, 1, 2, 5, 9, 10, 12, 18, 19, 27, rng.randint(0, max_int_digits)])
    ni = min(ni, max_int_digits)
    nf = rng.choice([0, 1, 2, 5, 9, 10, prec, rng.randint(0, prec)])
    nf = min(nf, prec)
    digits_i = "".join(rng.choice("0123456789") for _ in range(ni)) or "0"
    digits_f = "".join(rng.choice("0123456789") for _ in range(nf))
    if kind < 0.1:  # runs of nines and zeros catch carry faults
        digits_i = "9" * ni or "0"
        digits_f = "9" * nf
    elif kind < 0.15:
        digits_f = "0" * max(nf - 1, 0) + ("1" if nf else "")
    s = digits_i + ("." + digits_f if digits_f else "")
    d = Decimal(s)
    if not allow_zero and d == 0:
        d = Decimal("7")
    if rng.random() < 0.5:
        d = -d
    return d


def special_divisor(rng, prec):
    # Divisors aimed at each division path.
    c = rng.randrange(6)
    if c == 0:   # one limb
        return Decimal(rng.randint(1, 999999999))
    if c == 1:   # one fraction limb
        return Decimal(rng.randint(1, 999999999)).scaleb(-9 * rng.randint(1, max(1, (prec + 2) // 9)))
    if c == 2:   # two limbs that fold into one word, e.g. 1.5, 12.25
        return Decimal(rng.randint(1, 9999)) / Decimal(10) ** rng.randint(1, 4)
    if c == 3:   # two limbs that do not fold
        return Decimal("%d.%09d" % (rng.randint(100000000, 999999999), rng.randint(1, 999999999)))
    if c == 4:   # three or more limbs: long division
        return Decimal("1.000000000000000001")
    return rand_value(rng, prec, 40, allow_zero=False)


def main():
    rng = random.Random(20261217)
    lines = []
    precisions = [16, 17, 20, 27, 40, 100]

    def emit(op, pa, pb, pr, n, a, b, exp, eprec, code=0):
        lines.append(" ".join(str(x) for x in (
            op, pa, pb, pr, n, text(a) if isinstance(a, Decimal) else a,
            text(b) if isinstance(b, Decimal) else b,
            text(exp) if isinstance(exp, Decimal) else exp, eprec, code)))

    for _ in range(900):
        pa = rng.choice(precisions)
        pb = pa if rng.random() < 0.7 else rng.choice(precisions)
        pr = pa if rng.random() < 0.7 else rng.choice(precisions)
        a = rand_value(rng, pa)
        b = rand_value(rng, pb)
        op = rng.choice(["add", "sub", "mul", "div", "div", "mod", "idiv"])
        if op in ("div", "mod", "idiv") and rng.random() < 0.6:
            b = special_divisor(rng, pb)
            if rng.random() < 0.5:
                b = -b
            # keep the divisor within its precision
            b = q(b, pb, ROUND_DOWN) if -b.as_tuple().exponent > pb else b
            if b == 0:
                b = Decimal(3)
        if op == "add":
            emit(op, pa, pb, pr, "-", a, b, a + b, max(pa, pb))
        elif op == "sub":
            emit(op, pa, pb, pr, "-", a, b, a - b, max(pa, pb, pr))
        elif op == "mul":
            p = max(pa, pb, pr)
            emit(op, pa, pb, pr, "-", a, b, q(a * b, p + 2, ROUND_DOWN), p)
        elif op == "div":
            if b == 0:
                emit(op, pa, pb, pr, "-", a, b, "?", pr, 15)
            else:
                emit(op, pa, pb, pr, "-", a, b, q(a / b, pr + 2, ROUND_HALF_UP), pr)
        elif op in ("mod", "idiv"):
            if b == 0:
                if op == "mod":
                    emit(op, pa, pb, pr, "-", a, b, a, pa)
                else:
                    emit(op, pa, pb, pr, "-", a, b, "?", pr, 15)
                continue
            fq = math.floor(fractions.Fraction(a) / fractions.Fraction(b))
            if op == "idiv":
                emit(op, pa, pb, pr, "-", a, b, Decimal(fq), pr)
            else:
                emit(op, pa, pb, pr, "-", a, b, a - Decimal(fq) * b, "-")

    for _ in range(350):
        p = rng.choice(precisions)
        a = rand_value(rng, p)
        op = rng.choice(["round", "trunc", "floor", "floorg", "ceil", "ceilg"])
        if op in ("round", "trunc"):
            n = rng.choice([-20, -10, -9, -3, -2, -1, 0, 1, 2, 5, 8, 9, 10, 17, p, p + 2])
            mode = ROUND_HALF_UP if op == "round" else ROUND_DOWN
            exp = a.quantize(Decimal(1).scaleb(-n), rounding=mode)
            emit(op, p, "-", "-", n, a, "-", exp, p)
        else:
            v = a
            if op.endswith("g"):
                v = q(a, p, ROUND_HALF_UP)
            mode = ROUND_FLOOR if op.startswith("floor") else ROUND_CEILING
            emit(op, p, "-", "-", "-", a, "-", v.to_integral_value(rounding=mode), p)

    # Values just below an integer catch a floored quotient that the rounding
    # of the division carried up.
    for pr in (16, 20):
        b = Decimal(10) ** 21
        a = b - 1
        emit("idiv", 16, 16, pr, "-", a, b, Decimal(0), pr)
        emit("mod", 16, 16, pr, "-", a, b, a, "-")
        emit("idiv", 16, 16, pr, "-", -a - 2, b, Decimal(-2), pr)

    write_division_shapes(emit)

    write_function_vectors(rng)

    with open(OUT, "w") as f:
        f.write("# Generated by tools/gen_fixpt_vectors.py; do not edit.\n")
        f.write("\n".join(lines) + "\n")
    print("wrote", len(lines), "vectors to", os.path.normpath(OUT))


def places_of(d):
    return max(-d.as_tuple().exponent, 0)


def digits_value(rng, int_digits, frac_digits):
    i = "".join(rng.choice("0123456789") for _ in range(int_digits)) or "0"
    f = "".join(rng.choice("0123456789") for _ in range(frac_digits))
    return Decimal(i + ("." + f if f else ""))


def write_division_shapes(emit):
    """Division, Div and Mod where the quotient's size or its last digits are
    hard: divisors far below 1 (a large reciprocal), divisors of hundreds of
    digits, exact and near ties of the rounding, the top precisions, and
    quotients of 90 or more integer limbs; every sign combination.  A seeded
    generator of its own, so the vectors above stay as they are."""
    rng = random.Random(20261218)
    # Operands keep to what text gives a value: at most 800 integer digits
    # and 800 decimal places.
    top = [790, 792, 793, 795, 799, 800]

    def operand_precision(d, p):
        return min(max(p, places_of(d)), 800)

    def signed(d):
        return -d if rng.random() < 0.5 else d

    def emit_all(ops, pa, pb, pr, a, b):
        pa, pb = operand_precision(a, pa), operand_precision(b, pb)
        for op in ops:
            if op == "div":
                emit(op, pa, pb, pr, "-", a, b, q(a / b, pr + 2, ROUND_HALF_UP), pr)
                continue
            fq = math.floor(fractions.Fraction(a) / fractions.Fraction(b))
            if op == "idiv":
                emit(op, pa, pb, pr, "-", a, b, Decimal(fq), pr)
            elif len(str(abs(fq))) <= 9 * 89:
                # (a quotient of 90 limbs or more makes the product q b, and
                # so the remainder, invalid)
                emit(op, pa, pb, pr, "-", a, b, a - Decimal(fq) * b, "-")

    # The shapes as first found.
    for pa, pb, pr, a, b in (
            (16, 61, 16, "1", "0.0000000000000000000000000000000000000001000000000000000000000003"),
            (16, 16, 16, "999999999999999999", "0.000000001000000007"),
            (30, 30, 19, "2.000000000000000000003000000000000000000001", "2.000000000000000000002"),
            (16, 16, 800, "2", "3"),
            (16, 16, 800, "1", "5.58596693"),
            (16, 16, 16, "1" + "0" * 799, "-0.000000000001")):
        emit_all(("div", "idiv", "mod"), pa, pb, pr, Decimal(a), Decimal(b))
    # Long divisions where a quotient limb estimated from the top limbs is
    # one too large even after the check against the divisor's second limb
    # (the divisor is added back), as integers and as fractions.
    for a, b in (("604336786856985985139562030326662208", "668835602384974575274281998"),
                 ("583320152837070029991950589422939754", "700113704999999999990338920"),
                 ("80339653588727487704133758436217461", "267716823999999999014081254"),
                 ("146604206310052755149000378850998988", "983918345000000000999999999")):
        for scale in (0, 9, 20):
            emit_all(("div", "idiv", "mod"), 16, 16, 16,
                     signed(Decimal(a).scaleb(-scale)), signed(Decimal(b).scaleb(-scale)))

    for _ in range(60):  # divisors far below 1, spanning one to many limbs
        pb = rng.choice([16, 30, 61, 100, 250, 800])
        lead = rng.randint(9, pb - 1)
        sig = rng.randint(1, min(60, pb + 2 - lead))
        b = signed(digits_value(rng, 0, sig).scaleb(-lead) + Decimal(1).scaleb(-lead - 1))
        b = q(b, min(pb + 2, 800), ROUND_DOWN)
        pa = rng.choice([16, 20, 40])
        a = signed(digits_value(rng, rng.randint(0, 25), rng.randint(0, pa)))
        if a == 0:
            a = Decimal(1)
        pr = rng.choice([16, 16, 20, 40, 100] + top)
        emit_all(("div", "idiv", "mod"), pa, pb, pr, a, b)

    for _ in range(30):  # divisors of many integer digits
        nb = rng.randint(19, 800)
        b = signed(Decimal(rng.randint(10 ** (nb - 1), 10 ** nb - 1)) +
                   digits_value(rng, 0, rng.randint(0, 20)))
        a = signed(digits_value(rng, rng.randint(0, 800), rng.randint(0, 40)))
        if a == 0:
            a = Decimal(7)
        pr = rng.choice([16, 40, 100] + top)
        emit_all(("div", "idiv", "mod"), 40, 20, pr, a, b)

    def divisor_any(pb):
        c = rng.randrange(4)
        if c == 0:    # one limb
            return Decimal(rng.randint(1, 999999999)).scaleb(-9 * rng.randint(0, 3))
        if c == 1:    # two limbs folded into one word
            return Decimal(rng.randint(1, 99999)) / Decimal(10) ** rng.randint(1, 4)
        if c == 2:    # two limbs that do not fold
            return Decimal("%d.%09d" % (rng.randint(1, 999999999), rng.randint(1, 999999999)))
        return digits_value(rng, rng.randint(1, 20), rng.randint(10, pb))

    for _ in range(80):  # exact ties and near ties of the rounding
        pr = rng.choice([16, 16, 17, 19, 20, 27, 30, 45, 100, 300] + top)
        b = signed(divisor_any(20))
        # q is half a unit of the last place held, or just beside it
        base = digits_value(rng, rng.randint(0, 12), pr + 2)
        half = Decimal(5).scaleb(-(pr + 3))
        nudge = rng.choice([0, 0, 1, -1]) * Decimal(1).scaleb(-(pr + 3 + rng.randint(1, 12)))
        qv = signed(base + half + nudge)
        a = qv * b
        if places_of(a) > 800:
            continue
        emit_all(("div", "idiv"), 16, 16, pr, a, b)
    for pr in [16, 20, 100] + top:  # an odd number over 2^(places + 1): a tie
        b = signed(Decimal(2) ** (pr + 3))
        a = signed(Decimal(2 * rng.randint(0, 10 ** 20) + 1))
        emit_all(("div",), 16, 16, pr, a, b)

    for _ in range(40):  # the top precisions on every path
        pr = rng.choice(top)
        b = signed(divisor_any(rng.choice([20, 100, 800])))
        a = signed(digits_value(rng, rng.randint(0, 30), rng.randint(0, 40)))
        if a == 0:
            a = Decimal(2)
        emit_all(("div",), 16, 16, pr, a, b)

    for _ in range(40):  # quotients of 90 or more integer limbs
        a = signed(digits_value(rng, rng.randint(700, 800), rng.randint(0, 10)))
        if a == 0:
            a = Decimal(10) ** 799
        b = signed(rng.choice([
            Decimal(1).scaleb(-rng.randint(9, 100)),
            digits_value(rng, 0, rng.randint(10, 60)).scaleb(-rng.randint(0, 60)) + Decimal("1E-70"),
            Decimal(rng.randint(1, 99999)) / Decimal(10) ** rng.randint(5, 30),
            Decimal("0.%s" % ("9" * rng.randint(10, 50)))]))
        pr = rng.choice([16, 20, 100, 800])
        emit_all(("div", "idiv", "mod"), 16, 16, pr, a, b)


FUNC_OUT = os.path.join(os.path.dirname(OUT), "fixpt_function_vectors.txt")


def write_function_vectors(rng):
    """exp, ln, log, lg and pow at several precisions.  The expected value
    is given with 12 places beyond the value's places; the test accepts one
    unit in the last place held (the functions round once at the end of an
    approximation carried a few places further)."""
    ctx = decimal.Context(prec=400, rounding=decimal.ROUND_HALF_EVEN, Emax=999999, Emin=-999999)
    ctx_hi = decimal.Context(prec=1000, rounding=decimal.ROUND_HALF_EVEN, Emax=999999, Emin=-999999)
    lines = []
    ln2 = ctx.ln(Decimal(2))
    for _ in range(160):
        p = rng.choice([16, 16, 20, 30, 60, 100])
        fn = rng.choice(["exp", "ln", "log", "lg", "pow", "pow"])
        keep = p + 2 + 12
        if fn == "exp":
            x = Decimal(rng.choice(["%d" % rng.randint(-300, 300),
                                    "%d.%d" % (rng.randint(-50, 50), rng.randint(0, 10 ** 8))]))
            exp = ctx.exp(x)
            y = "-"
        elif fn in ("ln", "log", "lg"):
            x = abs(rand_value(rng, p, 40, allow_zero=False))
            if x == 0:
                x = Decimal("0.5")
            l = ctx.ln(x)
            exp = l if fn == "ln" else (ctx.log10(x) if fn == "log" else ctx.divide(l, ln2))
            y = "-"
        else:
            x = Decimal("%d.%d" % (rng.randint(0, 30), rng.randint(0, 999)))
            if rng.random() < 0.3:
                x = -Decimal(rng.randint(1, 20))
                yv = Decimal(rng.randint(-30, 30))
            else:
                yv = Decimal(rng.choice(["%d" % rng.randint(-40, 40),
                                         "%d.%d" % (rng.randint(-5, 5), rng.randint(1, 99))]))
            if x == 0 and yv < 0:
                continue
            exp = ctx.power(x, yv)
            y = text(yv)
        exp = exp.quantize(Decimal(1).scaleb(-keep), rounding=ROUND_HALF_UP, context=ctx)
        lines.append("%s %d %s %s %s" % (fn, p, text(x), y, text(exp)))
    # The largest precision, where the working places cannot be raised, at
    # the edges of the logarithm's reduced interval (the slowest series).
    for fn, x in (("ln", "0.61"), ("ln", "1.39"), ("exp", "1.5"), ("log", "7")):
        d = Decimal(x)
        exp = ctx_hi.ln(d) if fn == "ln" else (ctx_hi.exp(d) if fn == "exp" else ctx_hi.log10(d))
        # (text with more than 800 decimal places does not parse)
        exp = exp.quantize(Decimal(1).scaleb(-800), rounding=ROUND_HALF_UP, context=ctx_hi)
        lines.append("%s 800 %s - %s" % (fn, x, text(exp)))
    with open(FUNC_OUT, "w") as f:
        f.write("# Generated by tools/gen_fixpt_vectors.py; do not edit.\n")
        f.write("# fn precision x y expected (12 places beyond the value's places)\n")
        f.write("\n".join(lines) + "\n")
    print("wrote", len(lines), "function vectors")


if __name__ == "__main__":
    main()
