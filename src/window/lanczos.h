#pragma once

#include <QImage>

// Scales an image with a Lanczos-3 filter, sharper than Qt::SmoothTransformation when a large
// picture is shown much smaller (the header logo). Filtering happens on premultiplied colour, so
// transparent edges gain no dark fringe. The result is in QImage::Format_ARGB32_Premultiplied;
// a null source or a width or height below 1 gives a null image.
QImage resample_lanczos3(const QImage& source, int width, int height);
