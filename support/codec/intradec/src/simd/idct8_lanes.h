// The 8-point inverse transform of clause 8.5.13 across eight registers, one
// block column or row per lane, for any vector width: O supplies the type V
// and 32-bit add, sub and arithmetic shift (sra). The same operations as the
// portable transform, so the results are equal.
#pragma once

template <class O> inline void idct8Lanes(typename O::V* s)
{
  using V = typename O::V;
  const V a0 = O::add(s[0], s[4]), a4 = O::sub(s[0], s[4]);
  const V a2 = O::sub(O::sra(s[2], 1), s[6]), a6 = O::add(s[2], O::sra(s[6], 1));
  const V b0 = O::add(a0, a6), b2 = O::add(a4, a2), b4 = O::sub(a4, a2), b6 = O::sub(a0, a6);
  const V a1 = O::sub(O::sub(O::sub(s[5], s[3]), s[7]), O::sra(s[7], 1));
  const V a3 = O::sub(O::sub(O::add(s[1], s[7]), s[3]), O::sra(s[3], 1));
  const V a5 = O::add(O::add(O::sub(s[7], s[1]), s[5]), O::sra(s[5], 1));
  const V a7 = O::add(O::add(O::add(s[3], s[5]), s[1]), O::sra(s[1], 1));
  const V b1 = O::add(a1, O::sra(a7, 2)), b7 = O::sub(a7, O::sra(a1, 2));
  const V b3 = O::add(a3, O::sra(a5, 2)), b5 = O::sub(O::sra(a3, 2), a5);
  s[0] = O::add(b0, b7);
  s[1] = O::add(b2, b5);
  s[2] = O::add(b4, b3);
  s[3] = O::add(b6, b1);
  s[4] = O::sub(b6, b1);
  s[5] = O::sub(b4, b3);
  s[6] = O::sub(b2, b5);
  s[7] = O::sub(b0, b7);
}
