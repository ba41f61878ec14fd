#pragma once
// The rounded mean of each F x F block of a block row of 32-bit pixels
// (RGB32: each byte the mean of the same byte of the block's pixels, the
// fourth 0xff), for F = 4 and 8, out of line: the thumbnails and the
// benchmark that holds them against a box filter run the same machine code.

#include <QtGlobal>

#ifdef __SSE2__
// rows: the block row's F rows; writes the means of the first blocks of
// the w in line, four at a time, and returns how many it wrote (the last
// fewer than four are the caller's).
template <int F> int blockRowMeans(const uchar *const *rows, quint32 *line, int w);
extern template int blockRowMeans<4>(const uchar *const *rows, quint32 *line, int w);
extern template int blockRowMeans<8>(const uchar *const *rows, quint32 *line, int w);
#endif
