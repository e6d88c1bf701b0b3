/*
 * Computes where the cube's faces fall in a frame and checks a grabbed image against that, pixel
 * by pixel. visibleFaces drops the faces turned away and projects the corners of the rest; compare
 * then tests each pixel centre against those outlines and counts mismatches in a Result.
 * Everything derives from the constants below and the frame's size, so a change to the program's
 * camera, scale, light or colours must be repeated here.
 */
#include "cubeframe.h"

#include <QtMath>

#include <algorithm>
#include <array>
#include <cmath>

namespace cubeframe {
namespace {

struct Vec
{
    double x, y, z;
};
Vec operator-(Vec a, Vec b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec operator+(Vec a, Vec b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
Vec operator*(double s, Vec a)
{
    return {s * a.x, s * a.y, s * a.z};
}
double dot(Vec a, Vec b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
Vec cross(Vec a, Vec b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// The vector must not be zero, as its length is the divisor.
Vec normalized(Vec a)
{
    return (1.0 / std::sqrt(dot(a, a))) * a;
}

// The program's camera and model, restated as plain numbers.
const Vec eye{20.0, 15.0, 30.0};
const Vec centre{0.0, 0.0, 0.0};
const Vec up{0.0, 1.0, 0.0};
constexpr double fieldOfViewDegrees = 50.0;
constexpr double modelScale = 7.0;

// Face colours for base orange (1, 0.4, 0) under light direction normalize(0, 0.5, 0.7) with an
// ambient 0.1 on every channel.
const QColor plusZColour = QColor::fromRgbF(0.9137, 0.4255, 0.1);
// Ambient plus base colour times normal · light. For +Y the light's y part is 0.5 / sqrt(0.74) =
// 0.5812, so red is 0.1 + 0.5812 = 0.6812 and green 0.1 + 0.4 × 0.5812 = 0.3325.
const QColor plusYColour = QColor::fromRgbF(0.6812, 0.3325, 0.1);
// +X is perpendicular to the light and gets no diffuse part; -Y and -Z face away from it, so their
// negative product counts as zero.
const QColor ambientColour = QColor::fromRgbF(0.1, 0.1, 0.1);

struct CubeFace
{
    const char *name;
    Vec normal, u, v; // u x v == normal, so u, v walk the outline counter-clockwise from outside
    QColor colour;
};
// Copies the colours above, so it must stay below them: initialisation follows file order.
const std::array<CubeFace, 6> cubeFaces{{
    {"+Z", {0, 0, 1}, {1, 0, 0}, {0, 1, 0}, plusZColour},
    {"+X", {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, ambientColour},
    {"+Y", {0, 1, 0}, {0, 0, 1}, {1, 0, 0}, plusYColour},
    {"-X", {-1, 0, 0}, {0, 0, 1}, {0, 1, 0}, ambientColour},
    {"-Y", {0, -1, 0}, {1, 0, 0}, {0, 0, 1}, ambientColour},
    {"-Z", {0, 0, -1}, {0, 1, 0}, {1, 0, 0}, ambientColour},
}};

// Perspective projection to pixels: offsets along the camera's side and up axes are divided by
// depth and by the half-angle tangent, giving -1..+1 across the image. The y axis is flipped
// because image rows grow downwards. The world origin, which the camera looks at, lands in the
// middle: (134, 134) in a 268 × 268 image. Depth must be positive; the cube's corners lie within
// 12.2 of the origin and the eye 39 away, so they qualify.
QPointF projectWorld(Vec p, QSize size)
{
    const Vec forward = normalized(centre - eye);
    const Vec side = normalized(cross(forward, up));
    const Vec cameraUp = cross(side, forward);
    const Vec d = p - eye;
    const double depth = dot(d, forward);
    const double tanHalf = std::tan(qDegreesToRadians(fieldOfViewDegrees) / 2.0);
    const double aspect = double(size.width()) / double(size.height());
    const double ndcX = dot(d, side) / (depth * tanHalf * aspect);
    const double ndcY = dot(d, cameraUp) / (depth * tanHalf);
    return {(ndcX + 1.0) / 2.0 * size.width(), (1.0 - ndcY) / 2.0 * size.height()};
}

double distanceToSegment(QPointF p, QPointF a, QPointF b)
{
    const QPointF ab = b - a;
    const double lengthSquared = QPointF::dotProduct(ab, ab);
    double t = lengthSquared > 0 ? QPointF::dotProduct(p - a, ab) / lengthSquared : 0.0;
    // Clamping makes points beyond an end measure to that end: for a (0, 0), b (10, 0) and p (13,
    // 4), t falls from 1.3 to 1 and the distance is 5.
    t = qBound(0.0, t, 1.0);
    const QPointF d = p - (a + t * ab);
    return std::sqrt(QPointF::dotProduct(d, d));
}

bool near(const QColor &actual, const QColor &expected, double tolerance)
{
    return std::abs(actual.redF() - expected.redF()) <= tolerance &&
           std::abs(actual.greenF() - expected.greenF()) <= tolerance &&
           std::abs(actual.blueF() - expected.blueF()) <= tolerance;
}

QString describe(const QColor &c)
{
    return QStringLiteral("(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue());
}

} // namespace

QColor backgroundColour()
{
    return QColor::fromRgbF(0.5, 0.8, 0.7);
}

QPointF project(double x, double y, double z, QSize size)
{
    return projectWorld(modelScale * Vec{x, y, z}, size);
}

QVector<Face> visibleFaces(QSize size)
{
    QVector<Face> faces;
    for (const CubeFace &face : cubeFaces) {
        const Vec faceCentre = modelScale * face.normal;
        // A face shows when the eye is on the outer side of its plane. For +X the product is 20 -
        // 7 = 13, for -X it is -20 - 7 = -27. The cube is convex, so the remaining faces never
        // hide one another and need no depth sorting.
        if (dot(face.normal, eye - faceCentre) <= 0.0)
            continue;
        QPolygonF outline;
        // Corners must follow the outline, since compare joins each point to the next and the last
        // to the first.
        for (const auto &[su, sv] : {std::pair{-1, -1}, {1, -1}, {1, 1}, {-1, 1}})
            outline << projectWorld(
                modelScale * (face.normal + double(su) * face.u + double(sv) * face.v), size);
        faces.append({face.name, outline, face.colour});
    }
    return faces;
}

QString Result::summary() const
{
    return QStringLiteral("%1 of %2 pixels wrong; first: %3")
        .arg(wrong)
        .arg(checked)
        .arg(firstWrong);
}

Result compare(const QImage &frame, double tolerance, double edgeMargin)
{
    Result result;
    const QImage image = frame.convertToFormat(QImage::Format_RGB32);
    const QVector<Face> faces = visibleFaces(image.size());
    QVector<QColor> palette{backgroundColour()};
    for (const Face &face : faces)
        palette.append(face.colour);

    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Sampled at the pixel's centre, hence the half.
            const QPointF centre(x + 0.5, y + 0.5);
            const QColor actual = QColor::fromRgb(image.pixel(x, y));
            ++result.checked;

            QString region = QStringLiteral("background");
            QColor expected = backgroundColour();
            bool nearEdge = false;
            for (const Face &face : faces) {
                // All faces are tested, because a background pixel just outside the cube is near
                // an edge too.
                for (int i = 0; i < 4; ++i)
                    nearEdge =
                        nearEdge || distanceToSegment(centre, face.outline[i],
                                                      face.outline[(i + 1) % 4]) < edgeMargin;
                if (face.outline.containsPoint(centre, Qt::OddEvenFill)) {
                    region = QString::fromLatin1(face.name);
                    expected = face.colour;
                }
            }

            bool good;
            if (nearEdge) {
                // Rounding may put an edge pixel on either side, so it may have any palette
                // colour; a blend of two still fails.
                good = std::any_of(palette.begin(), palette.end(),
                                   [&](const QColor &c) { return near(actual, c, tolerance); });
                region += QStringLiteral(" edge, any scene colour");
            } else {
                good = near(actual, expected, tolerance);
            }
            if (!good) {
                // Tested before the count goes up, so the text describes the first wrong pixel in
                // row order. At an edge, "expected" names just the colour the model gives the
                // pixel's centre.
                if (result.wrong == 0)
                    result.firstWrong = QStringLiteral("pixel (%1, %2) in %3 is %4, expected %5")
                                            .arg(x)
                                            .arg(y)
                                            .arg(region, describe(actual), describe(expected));
                ++result.wrong;
            }
        }
    }
    return result;
}

} // namespace cubeframe
