#pragma once

// An independent model of the picture the program must show, worked out here from the camera
// constants alone (eye, centre, up, 50 degree vertical field of view, cube scaled by 7): where the
// visible faces land in a frame of a given size, and which colour each must have.

#include <QColor>
#include <QImage>
#include <QPolygonF>
#include <QString>
#include <QVector>

namespace cubeframe {

struct Face
{
    const char *name;
    QPolygonF outline; // in image pixels, origin at the top-left corner
    QColor colour;
};

// The colours the frame may contain: background and the three lit faces the camera sees.
QColor backgroundColour();

// The faces turned towards the eye, projected into an image of `size` pixels.
QVector<Face> visibleFaces(QSize size);

// Every pixel of a frame checked against the model: a pixel whose centre lies more than
// `edgeMargin` pixels from any face edge must have its face's colour (or the background), and every
// pixel, edges included, must be one of the four colours (no blending, no scaled-up blur).
struct Result
{
    int checked = 0;
    int wrong = 0;
    QString firstWrong; // description of the first wrong pixel
    bool ok() const { return checked > 0 && wrong == 0; }
    QString summary() const;
};
Result compare(const QImage &frame, double tolerance = 2.0 / 255.0, double edgeMargin = 1.0);

// Where a point of the cube's object space (-1..+1) lands in an image of `size` pixels.
QPointF project(double x, double y, double z, QSize size);

} // namespace cubeframe
