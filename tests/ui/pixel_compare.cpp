/*
 * Renders widgets into images and compares images with stored PNG references, pixel by pixel.
 * renderWidget makes the picture; matchesReference then either saves it as the new reference or
 * counts the pixels that lie too far off. The verdict is a gtest AssertionResult, so a failed
 * EXPECT_TRUE prints the reason and the path meant for the actual picture.
 */
#include "pixel_compare.h"

#include <QDir>
#include <QLayout>
#include <QWidget>
#include <cstdlib>

namespace {

QString referencePath(const QString& name)
{
    return QStringLiteral(ORLINDE_UI_REFERENCE_DIR "/%1.png").arg(name);
}

} // namespace

::testing::AssertionResult matchesReference(
    const QImage& rendered, const QString& name, int channelTolerance, double maxMismatchFraction)
{
    // Both pictures are brought to unpremultiplied ARGB32, because the loop below reads their scan
    // lines as QRgb and renderWidget delivers premultiplied pixels.
    const QImage actual = rendered.convertToFormat(QImage::Format_ARGB32);
    if (qEnvironmentVariableIntValue("ORLINDE_UPDATE_REFERENCES") == 1) {
        QDir().mkpath(QStringLiteral(ORLINDE_UI_REFERENCE_DIR));
        if (!actual.save(referencePath(name)))
            return ::testing::AssertionFailure()
                << "cannot write " << referencePath(name).toStdString();
        return ::testing::AssertionSuccess();
    }
    const QImage expected = QImage(referencePath(name)).convertToFormat(QImage::Format_ARGB32);
    auto fail = [&](const std::string& why) {
        const QString out = QStringLiteral(ORLINDE_UI_OUTPUT_DIR "/ui-actual-%1.png").arg(name);
        actual.save(out);
        return ::testing::AssertionFailure() << name.toStdString() << ": " << why
                                             << " (actual picture: " << out.toStdString() << ")";
    };
    if (expected.isNull())
        return fail("no reference; run with ORLINDE_UPDATE_REFERENCES=1 to write it");
    if (expected.size() != actual.size())
        return fail("size differs");
    qsizetype mismatches = 0;
    int worst = 0;
    for (int y = 0; y < actual.height(); ++y) {
        const QRgb* a = reinterpret_cast<const QRgb*>(actual.constScanLine(y));
        const QRgb* e = reinterpret_cast<const QRgb*>(expected.constScanLine(y));
        for (int x = 0; x < actual.width(); ++x) {
            const int diff = std::max(
                {std::abs(qRed(a[x]) - qRed(e[x])), std::abs(qGreen(a[x]) - qGreen(e[x])),
                    std::abs(qBlue(a[x]) - qBlue(e[x])), std::abs(qAlpha(a[x]) - qAlpha(e[x]))});
            worst = std::max(worst, diff);
            // A difference equal to the tolerance still passes: with the default, 24 is accepted
            // and 25 counts.
            if (diff > channelTolerance)
                ++mismatches;
        }
    }
    // The cast rounds down: at 0.01, a 102 x 38 picture has 38.76 as its share and allows 38
    // pixels, and a picture of fewer than 100 pixels allows none.
    const qsizetype allowed
        = static_cast<qsizetype>(maxMismatchFraction * actual.width() * actual.height());
    if (mismatches > allowed)
        return fail(std::to_string(mismatches) + " pixels differ (worst channel difference "
            + std::to_string(worst) + ")");
    return ::testing::AssertionSuccess();
}

QImage renderWidget(QWidget* widget, const QColor& background)
{
    widget->ensurePolished();
    // The widget may never have been shown, so its layout is run here to place the children before
    // they are drawn.
    if (widget->layout())
        widget->layout()->activate();
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(1.0);
    image.fill(background);
    // DrawChildren without DrawWindowBackground leaves out the widget's own background, so the
    // fill above stays visible between the children.
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}
