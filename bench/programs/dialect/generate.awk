# What the generator scripts beside this file share: a fixed pseudo-random
# sequence from state, code that moves the pointer from at, and code that
# prints cells as letters.
function rnd(n) { state = (state * 1103515245 + 12345) % 2147483648; return int(state / 65536) % n }
function rep(s, n,    r) { r = ""; while (n-- > 0) r = r s; return r }
function moveto(to) { if (to > at) code = code rep(">", to - at); else code = code rep("<", at - to); at = to }
function line() { body = body "  " code "\n"; code = "" }
# Prints cells first to last - 1 as letter pairs A to P, the high half and
# the low half of each, from cell 1 on: each is copied into cells 48 and 49
# by way of cell 0, and its halves are printed from there.
function printCells(first, last,    k) {
    at = 1; code = ""
    for (k = first; k < last; k++) {
        moveto(k); code = code "@"; moveto(48)
        code = code "=////" rep("+", 65) ".[-]" rep("+", 15) ">=<&" rep("+", 65) ".[-]<[-]"
        at = 48; print code; code = ""
    }
    print ">>(10)<."
}
