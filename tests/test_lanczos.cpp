/*
 * Checks resample_lanczos3 purely through the QImage it returns: flat colours, size and format,
 * sample positions, averaging on reduction, overshoot at edges, alpha handling and refused
 * requests. The sources are painted in code, so no picture files are needed. Qt Test calls a slot
 * ending in _data first, then runs the slot of the same name once per row, which picks up its
 * columns by name and type with QFETCH. Colours are compared either as stored premultiplied values
 * or as the green extremes of a grey image, with small tolerances for rounding.
 */
#include "window/lanczos.h"

#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <utility>

namespace {

// The image holds straight alpha, so a half transparent colour has to be premultiplied before it
// can be compared with a stored result pixel.
QImage filled(QSize size, QRgb colour)
{
    QImage image(size, QImage::Format_ARGB32);
    // A new QImage of a given size starts with undefined pixels; the fill gives each one a value.
    image.fill(colour);
    return image;
}

// A grey step from dark to light at column `edge`: a filter with negative lobes swings past both
// levels beside the edge, while any all-positive filter (bilinear, box) stays between them. Mid
// greys keep the swing visible instead of clamped away at 0 or 255.
QImage grey_step(QSize size, int edge, int dark, int light)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            // Column `edge` itself is already light: with edge 202, columns 0 to 201 are dark.
            const int level = x < edge ? dark : light;
            image.setPixel(x, y, qRgb(level, level, level));
        }
    return image;
}

// The stored premultiplied value: QImage::pixel() would convert it to straight alpha.
QRgb raw_pixel(const QImage& image, int x, int y)
{
    // The cast holds only for formats with 32 bits per pixel, and x is not range-checked.
    return reinterpret_cast<const QRgb*>(image.constScanLine(y))[x];
}

// The qRed family returns int, so a negative difference survives until std::abs. Taking the
// largest channel keeps an error in one channel from being averaged away by the other three.
int largest_channel_difference(QRgb a, QRgb b)
{
    return std::max({std::abs(qAlpha(a) - qAlpha(b)), std::abs(qRed(a) - qRed(b)),
                     std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

QString hex(QRgb value)
{
    // Pads to eight digits in the order alpha, red, green, blue: qRgb(1, 2, 3) prints as ff010203.
    return QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0'));
}

// Reading one channel is enough for the grey images passed in, where red, green and blue are
// equal.
std::pair<int, int> green_range(const QImage& image)
{
    // The limits start reversed so that the first pixel sets both. An image without pixels returns
    // {255, 0}, low above high.
    int low = 255;
    int high = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            low = std::min(low, qGreen(image.pixel(x, y)));
            high = std::max(high, qGreen(image.pixel(x, y)));
        }
    return {low, high};
}

} // namespace

// Qt Test finds the tests through the meta-object, so a private slot added here runs as a test of
// its own unless its name ends in _data or is one of Qt Test's reserved names.
class TestLanczos : public QObject {
    Q_OBJECT

private slots:
    void uniform_colour_is_kept_data();
    void uniform_colour_is_kept();
    void output_has_the_asked_size_data();
    void output_has_the_asked_size();
    void same_size_keeps_every_pixel();
    void mirrored_source_gives_mirrored_result();
    void fine_detail_averages_out_when_reduced_data();
    void fine_detail_averages_out_when_reduced();
    void step_edge_rings_past_both_levels_data();
    void step_edge_rings_past_both_levels();
    void transparent_surroundings_leave_no_dark_fringe();
    void invalid_request_gives_null_image_data();
    void invalid_request_gives_null_image();
};

void TestLanczos::uniform_colour_is_kept_data()
{
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QSize>("target");
    QTest::addColumn<QRgb>("colour");

    QTest::newRow("reduce by 4") << QSize(200, 120) << QSize(50, 30) << qRgb(200, 30, 60);
    QTest::newRow("reduce by 8, header logo") << QSize(440, 440) << QSize(55, 55) << qRgb(12, 240, 99);
    // Neither 97 / 13 (about 7.46) nor 61 / 29 (about 2.1) is whole, so the kernel lands
    // differently on the source pixels from one target pixel to the next.
    QTest::newRow("reduce by an odd factor") << QSize(97, 61) << QSize(13, 29) << qRgb(255, 255, 255);
    QTest::newRow("enlarge by 3") << QSize(20, 10) << QSize(60, 30) << qRgb(0, 0, 0);
    QTest::newRow("enlarge by an odd factor") << QSize(7, 5) << QSize(40, 33) << qRgb(128, 64, 250);
    // With a single source pixel, all kernel positions beyond it lie outside the image, and the
    // weights still have to add up to one.
    QTest::newRow("one pixel to many") << QSize(1, 1) << QSize(9, 4) << qRgb(77, 88, 99);
    QTest::newRow("stretch one way, squeeze the other") << QSize(30, 300) << QSize(90, 20) << qRgb(1, 254, 3);
    // Premultiplying by 128 / 255 makes the expected value about (120, 50, 10) at alpha 128.
    QTest::newRow("half transparent") << QSize(64, 64) << QSize(23, 41) << qRgba(240, 100, 20, 128);
}

// A flat colour comes through unchanged only if the weights behind each target pixel sum to one,
// at the borders as well as inside.
void TestLanczos::uniform_colour_is_kept()
{
    QFETCH(QSize, source);
    QFETCH(QSize, target);
    QFETCH(QRgb, colour);

    const QImage result = resample_lanczos3(filled(source, colour), target.width(), target.height());
    // Compared before the loops, because a null result would give them nothing to visit and the
    // pixel checks would pass unseen.
    QCOMPARE(result.size(), target);
    const QRgb expected = qPremultiply(colour);
    for (int y = 0; y < result.height(); ++y)
        for (int x = 0; x < result.width(); ++x) {
            const QRgb got = raw_pixel(result, x, y);
            QVERIFY2(largest_channel_difference(got, expected) <= 1,
                     qPrintable(QStringLiteral("pixel (%1, %2) is %3, expected %4")
                                    .arg(x)
                                    .arg(y)
                                    .arg(hex(got), hex(expected))));
        }
}

void TestLanczos::output_has_the_asked_size_data()
{
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QSize>("target");

    // In exact proportion the width would be 460 * 55 / 100 = 253. At 252 the two axes have
    // slightly different scales, and the target still has to be met as given.
    QTest::newRow("wide mark to header height") << QSize(460, 100) << QSize(252, 55);
    QTest::newRow("square to header height") << QSize(440, 440) << QSize(55, 55);
    // A three-lobed kernel widened by 500 would reach 1500 rows each way, far past the 500 that
    // exist.
    QTest::newRow("to a single pixel") << QSize(3, 500) << QSize(1, 1);
    QTest::newRow("single pixel enlarged") << QSize(1, 1) << QSize(7, 3);
    QTest::newRow("unchanged") << QSize(100, 100) << QSize(100, 100);
}

void TestLanczos::output_has_the_asked_size()
{
    QFETCH(QSize, source);
    QFETCH(QSize, target);

    const QImage result = resample_lanczos3(filled(source, qRgb(9, 9, 9)), target.width(), target.height());
    QCOMPARE(result.size(), target);
    // The source is straight ARGB32, yet the result is premultiplied. The raw pixel comparisons in
    // this class depend on that format.
    QCOMPARE(result.format(), QImage::Format_ARGB32_Premultiplied);
}

void TestLanczos::same_size_keeps_every_pixel()
{
    // At scale 1 every kernel crosses zero on the neighbouring pixels; any half-pixel slip in the
    // sample positions would blur this pattern.
    QImage source(37, 23, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x) {
            // Steps of 53 and 29 make neighbouring pixels differ strongly, so blurring would show
            // at once.
            const int alpha = (x * 53 + y * 29) % 256;
            // A premultiplied colour may not exceed its alpha, hence the modulo by alpha + 1,
            // which also avoids dividing by zero at alpha 0. At x 3, y 2 alpha is 217, red 213,
            // green 26 and blue 108.
            source.setPixel(x, y, qRgba((x * 71) % (alpha + 1), (y * 13) % (alpha + 1), alpha / 2, alpha));
        }

    const QImage result = resample_lanczos3(source, source.width(), source.height());
    QCOMPARE(result.size(), source.size());
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x) {
            const QRgb want = raw_pixel(source, x, y);
            const QRgb got = raw_pixel(result, x, y);
            QVERIFY2(
                largest_channel_difference(got, want) <= 1,
                qPrintable(
                    QStringLiteral("pixel (%1, %2) is %3, was %4").arg(x).arg(y).arg(hex(got), hex(want))));
        }
}

void TestLanczos::mirrored_source_gives_mirrored_result()
{
    // Reducing by a non-integer factor shows whether sample centres sit where they should: a shift
    // towards one side breaks the symmetry.
    QImage source(203, 61, QImage::Format_RGB32);
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x) {
            // Bands nine columns wide are counted from the nearer side: columns 0 to 8 and 194 to
            // 202 are black, the next nine inwards on each side white. Column 101 is its own
            // mirror image.
            const int from_edge = std::min(x, source.width() - 1 - x);
            source.setPixel(x, y, (from_edge / 9) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
        }

    // The factors are about 4.32 across and 4.36 down.
    const QImage result = resample_lanczos3(source, 47, 14);
    for (int y = 0; y < result.height(); ++y)
        for (int x = 0; x < result.width(); ++x) {
            // The source is the same in every row, so this comparison tests horizontal positions
            // only.
            const int left = qGreen(result.pixel(x, y));
            const int right = qGreen(result.pixel(result.width() - 1 - x, y));
            QVERIFY2(std::abs(left - right) <= 1,
                     qPrintable(QStringLiteral("column %1: %2 against %3").arg(x).arg(left).arg(right)));
        }
}

void TestLanczos::fine_detail_averages_out_when_reduced_data()
{
    QTest::addColumn<QSize>("target");

    QTest::newRow("by 4 both ways") << QSize(60, 40);
    QTest::newRow("by 3 across, 5 down") << QSize(80, 32);
    QTest::newRow("by 7.5 across, 2.5 down") << QSize(32, 64);
}

void TestLanczos::fine_detail_averages_out_when_reduced()
{
    // A one-pixel checkerboard is finer than any reduced grid can hold; a kernel that is not widened
    // by the reduction factor samples it instead of averaging it, and the result turns to moire.
    QImage board(240, 160, QImage::Format_RGB32);
    for (int y = 0; y < board.height(); ++y)
        for (int x = 0; x < board.width(); ++x)
            board.setPixel(x, y, (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    QFETCH(QSize, target);

    const auto [low, high] = green_range(resample_lanczos3(board, target.width(), target.height()));
    // Half the board is 0 and half 255, a mean of 127.5; the limits allow about 7 levels either
    // way.
    QVERIFY2(low >= 120 && high <= 135, qPrintable(QStringLiteral("grey from %1 to %2").arg(low).arg(high)));
}

void TestLanczos::step_edge_rings_past_both_levels_data()
{
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QSize>("target");
    QTest::addColumn<int>("edge");

    // Each edge runs near the middle of a target pixel, where the swings are largest (about 7% of
    // the step on either side); on a pixel boundary they shrink to about 2%.
    QTest::newRow("reduce by 4") << QSize(400, 8) << QSize(100, 2) << 202;
    // 126 / 2.5 puts the edge at 50.4, close to the middle of target pixel 50.
    QTest::newRow("reduce by 2.5") << QSize(250, 10) << QSize(100, 4) << 126;
    // 220 / 8 is 27.5, exactly the middle of target pixel 27.
    QTest::newRow("reduce by 8") << QSize(440, 16) << QSize(55, 2) << 220;
    QTest::newRow("enlarge by 3") << QSize(40, 4) << QSize(120, 12) << 20;
}

void TestLanczos::step_edge_rings_past_both_levels()
{
    QFETCH(QSize, source);
    QFETCH(QSize, target);
    QFETCH(int, edge);
    constexpr int dark = 64;
    constexpr int light = 192;
    // The step is 128 levels, so a swing of 7% is about 9 levels and clears the margin, while 2%
    // is under 3 and would not.
    constexpr int margin = 4;
    const QImage step = grey_step(source, edge, dark, light);

    // A control on the same source: Qt's smooth scaling has to stay between the levels, which
    // shows that the overshoot found below comes from the Lanczos filter and not from the picture.
    const auto [smooth_low, smooth_high] =
        green_range(step.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    QVERIFY(smooth_low >= dark - 1);
    QVERIFY(smooth_high <= light + 1);

    const auto [low, high] = green_range(resample_lanczos3(step, target.width(), target.height()));
    QVERIFY2(low <= dark - margin, qPrintable(QStringLiteral("darkest %1").arg(low)));
    QVERIFY2(high >= light + margin, qPrintable(QStringLiteral("lightest %1").arg(high)));
}

void TestLanczos::transparent_surroundings_leave_no_dark_fringe()
{
    // Transparent black around an opaque red square: filtering straight alpha would blend the
    // black into the square's rim.
    QImage source = filled(QSize(100, 100), qRgba(0, 0, 0, 0));
    for (int y = 30; y < 70; ++y)
        for (int x = 30; x < 70; ++x)
            source.setPixel(x, y, qRgba(255, 0, 0, 255));

    // The square's sides land at 6.9 and 16.1 in the result, inside target pixels, which yields
    // partly covered rim pixels. Converting to straight alpha divides the colour by alpha, so a
    // clean rim pixel stored as red 100 at alpha 100 reads as 255.
    const QImage result = resample_lanczos3(source, 23, 23).convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(qAlpha(result.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(result.pixel(22, 22)), 0);
    int rim_pixels = 0;
    for (int y = 0; y < result.height(); ++y)
        for (int x = 0; x < result.width(); ++x) {
            const QRgb pixel = result.pixel(x, y);
            // At very low alpha the conversion is too coarse to judge: at alpha 5 one stored level
            // becomes 51.
            if (qAlpha(pixel) < 16)
                continue;
            if (qAlpha(pixel) < 240)
                ++rim_pixels;
            QVERIFY2(qRed(pixel) >= 245 && qGreen(pixel) <= 10 && qBlue(pixel) <= 10,
                     qPrintable(QStringLiteral("pixel (%1, %2) is %3").arg(x).arg(y).arg(hex(pixel))));
        }
    // Without a partly covered pixel the colour check above would have met only solid red and
    // proved nothing about the rim.
    QVERIFY(rim_pixels > 0);
}

void TestLanczos::invalid_request_gives_null_image_data()
{
    QTest::addColumn<QImage>("source");
    QTest::addColumn<QSize>("target");

    // A valid source, so that in the next four rows the target size is the only thing wrong.
    const QImage image = filled(QSize(10, 10), qRgb(1, 2, 3));
    QTest::newRow("zero width") << image << QSize(0, 10);
    QTest::newRow("zero height") << image << QSize(10, 0);
    QTest::newRow("negative width") << image << QSize(-5, 10);
    QTest::newRow("negative height") << image << QSize(10, -1);
    QTest::newRow("null source") << QImage() << QSize(10, 10);
}

void TestLanczos::invalid_request_gives_null_image()
{
    QFETCH(QImage, source);
    QFETCH(QSize, target);

    QVERIFY(resample_lanczos3(source, target.width(), target.height()).isNull());
}

// A QCoreApplication is enough, since QImage works without a display or a GUI application.
QTEST_GUILESS_MAIN(TestLanczos)
#include "test_lanczos.moc"
