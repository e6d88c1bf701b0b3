// The constant scene data: mesh tables that are uploaded unchanged, and the shader pair.

#include "cubescene.h"
#include "verify.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QVector3D>
#include <QtTest>

#include <cstring>
#include <iterator>

namespace {
// Vertex n owns elements 3n to 3n + 2 of the flat table, so vertex 5 reads 15, 16 and 17. There is
// no range check: callers must pass a number below 24.
QVector3D position(std::uint32_t vertex)
{
    return {cubePositions[3 * vertex], cubePositions[3 * vertex + 1],
            cubePositions[3 * vertex + 2]};
}
// Same stride as position(), so one vertex number picks a matching corner and normal.
QVector3D normal(std::uint32_t vertex)
{
    return {cubeNormals[3 * vertex], cubeNormals[3 * vertex + 1], cubeNormals[3 * vertex + 2]};
}
} // namespace

// Qt Test runs each private slot as a test of its own. The table checks read only the constant
// arrays; the last test alone needs an OpenGL context.
class TestCubeScene : public QObject
{
    Q_OBJECT

private slots:
    void tablesHaveTheUploadedLayout()
    {
        // The GPU reads these as tightly packed 32-bit floats and 32-bit unsigned indices.
        QCOMPARE(sizeof(cubePositions), std::size_t(288));
        QCOMPARE(sizeof(cubeNormals), std::size_t(288));
        // 36 indices of 4 bytes make 144; the float tables hold 72 values of 4 bytes, hence 288.
        QCOMPARE(sizeof(cubeIndices), std::size_t(144));
        QCOMPARE(std::size(cubePositions), std::size_t(24 * 3));
        QCOMPARE(std::size(cubeIndices), std::size_t(36));
    }

    void indicesUseEveryVertexAndNoOther()
    {
        // One counter per vertex. The range check comes before the increment because the index is
        // used as a subscript here.
        QVector<int> uses(24, 0);
        for (std::uint32_t index : cubeIndices) {
            CUBE_VERIFY2(index < 24,
                         qPrintable(QStringLiteral("index %1 past the last vertex").arg(index)));
            ++uses[int(index)];
        }
        for (int vertex = 0; vertex < 24; ++vertex)
            CUBE_VERIFY2(uses[vertex] > 0,
                         qPrintable(QStringLiteral("vertex %1 unused").arg(vertex)));
    }

    void normalsAreUnitAndOnTheirFace()
    {
        for (std::uint32_t vertex = 0; vertex < 24; ++vertex) {
            const QVector3D n = normal(vertex);
            CUBE_VERIFY2(qFuzzyCompare(n.lengthSquared(), 1.0f),
                         qPrintable(QString::number(vertex)));
            // A corner of the -1..+1 cube lies on the face plane its normal names.
            QCOMPARE(QVector3D::dotProduct(position(vertex), n), 1.0f);
            // The dot product fixes only the coordinate along the normal. This also holds the
            // other two to -1 or +1, so a point in the middle of a face fails.
            for (int axis = 0; axis < 3; ++axis)
                QCOMPARE(std::abs(position(vertex)[axis]), 1.0f);
        }
    }

    void trianglesWindCounterClockwiseFromOutside()
    {
        // The geometric normal (b - a) x (c - a) must point along the normal every vertex carries.
        for (int t = 0; t < 12; ++t) {
            const std::uint32_t a = cubeIndices[3 * t], b = cubeIndices[3 * t + 1],
                                c = cubeIndices[3 * t + 2];
            // Two edge vectors of a half-face triangle give a cross product of length 4 (twice its
            // area of 2), so it is normalized before being compared with a unit normal.
            const QVector3D geometric =
                QVector3D::crossProduct(position(b) - position(a), position(c) - position(a))
                    .normalized();
            // Unit vectors have a dot product of 1 only when they point the same way; swapping two
            // indices of a triangle would give -1.
            for (std::uint32_t vertex : {a, b, c})
                CUBE_VERIFY2(
                    qFuzzyCompare(QVector3D::dotProduct(geometric, normal(vertex)), 1.0f),
                    qPrintable(QStringLiteral("triangle %1, vertex %2").arg(t).arg(vertex)));
        }
    }

    void eachFaceHasItsOwnFourVerticesAndTwoTriangles()
    {
        // Six faces, each of four distinct corners sharing one normal, covered by two triangles.
        QSet<QString> faces;
        for (std::uint32_t face = 0; face < 6; ++face) {
            QSet<QString> corners;
            for (std::uint32_t vertex = 4 * face; vertex < 4 * face + 4; ++vertex) {
                QCOMPARE(normal(vertex), normal(4 * face));
                const QVector3D p = position(vertex);
                // QSet needs a hashable key, so the coordinates are turned into text. Equal
                // corners collapse into one entry, which makes a size of 4 prove that they differ.
                corners.insert(QStringLiteral("%1,%2,%3").arg(p.x()).arg(p.y()).arg(p.z()));
            }
            QCOMPARE(corners.size(), 4);
            // Integer division maps an index to its face: face 2 owns vertices 8 to 11, and both 8
            // / 4 and 11 / 4 give 2.
            for (int i = 0; i < 6; ++i)
                QCOMPARE(cubeIndices[6 * face + i] / 4, face);
            const QVector3D n = normal(4 * face);
            faces.insert(QStringLiteral("%1,%2,%3").arg(n.x()).arg(n.y()).arg(n.z()));
        }
        QCOMPARE(faces.size(), 6);
    }

    void shaderTextsAreSingleLinesOfTheRightLength_data()
    {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<int>("length");
        // Lengths are in bytes, without the terminating null.
        QTest::newRow("vertex") << QByteArray(vertexShaderSource) << 456;
        QTest::newRow("fragment") << QByteArray(fragmentShaderSource) << 59;
    }
    void shaderTextsAreSingleLinesOfTheRightLength()
    {
        QFETCH(QByteArray, source);
        QFETCH(int, length);
        QCOMPARE(source.size(), length);
        QVERIFY(!source.contains('\n'));
        // Plain GLSL 1.10: no version directive, no precision statement.
        QVERIFY(!source.contains("#version"));
        QVERIFY(!source.contains("precision"));
    }

    void shadersCompileAndLinkInARealContext()
    {
        // The surface must exist before makeCurrent(), and the context must be current before the
        // program compiles anything.
        QOffscreenSurface surface;
        surface.create();
        QOpenGLContext context;
        QVERIFY(context.create());
        QVERIFY(context.makeCurrent(&surface));

        QOpenGLShaderProgram program;
        CUBE_VERIFY2(program.addShaderFromSourceCode(QOpenGLShader::Vertex, vertexShaderSource),
                     qPrintable(program.log()));
        CUBE_VERIFY2(program.addShaderFromSourceCode(QOpenGLShader::Fragment, fragmentShaderSource),
                     qPrintable(program.log()));
        CUBE_VERIFY2(program.link(), qPrintable(program.log()));

        // The interface the widget binds and sets by name.
        QVERIFY(program.attributeLocation("aPosition") >= 0);
        QVERIFY(program.attributeLocation("aNormal") >= 0);
        // A location is -1 for a name the linked program does not actively use, so declaring the
        // uniform without using it is not enough.
        QVERIFY(program.uniformLocation("uMvpMatrix") >= 0);
        QVERIFY(program.uniformLocation("uNormalMatrix") >= 0);

        QOpenGLFunctions *gl = context.functions();
        QHash<QByteArray, GLenum> attributeTypes;
        GLint count = 0;
        gl->glGetProgramiv(program.programId(), GL_ACTIVE_ATTRIBUTES, &count);
        for (GLint i = 0; i < count; ++i) {
            char name[64] = {};
            GLint size = 0;
            GLenum type = 0;
            gl->glGetActiveAttrib(program.programId(), GLuint(i), sizeof(name), nullptr, &size,
                                  &type, name);
            // Keyed by name because the linker chooses the order of active attributes.
            attributeTypes.insert(name, type);
        }
        QCOMPARE(attributeTypes.value("aPosition"), GLenum(GL_FLOAT_VEC3));
        // A missing name yields 0 from value() and fails too. The shader takes four components
        // although the table stores three; OpenGL fills an absent fourth with 1.
        QCOMPARE(attributeTypes.value("aNormal"), GLenum(GL_FLOAT_VEC4));
        context.doneCurrent();
    }
};

// Creates a GUI application object, which the offscreen surface and context require.
QTEST_MAIN(TestCubeScene)
#include "tst_cubescene.moc"
