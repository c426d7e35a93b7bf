#pragma once
// Doubles as text: the shortest decimal digits that read back as the same double, in the two
// notations the tree writes, and the fixed notation of the script language's str::fmt. The one
// place where a double becomes text; the JSON layer and the script language's std::print and
// str::fmt all write through it.
//
//  * Plain: always positional, never an exponent, no fraction on a whole number (2, 21.5,
//    0.0000001, 1e23 as 100000000000000000000000, -0); NaN, inf and -inf.
//  * Short: positional while the decimal exponent lies in -5..20, with ".0" after a whole number
//    (5.0, 0.00001, 100000000000000000000.0); otherwise d.ddde-N / d.dddeN, never a "+" (1e21,
//    1.5e-7); NaN, inf and -inf.
//  * Fixed: the exact value rounded to six digits after the point, as "%f" in the "C" locale
//    (2.500000, -0.000000, 0.000000 for 1e-7, 1e23 as 99999999999999991611392.000000); nan,
//    -nan, inf and -inf.

#include <string>

namespace base::number {

void append_plain(std::string& out, double v);
void append_short(std::string& out, double v);
void append_fixed(std::string& out, double v);
std::string plain(double v);

}  // namespace base::number
