#pragma once

// The constant scene: a cube from -1 to +1 on every axis with one normal per face, and the
// shader pair that lights it. The tables are uploaded to the GPU exactly as they stand.

#include <cstdint>

// Faces in the order +Z, +X, +Y, -X, -Y, -Z; face k owns vertices 4k..4k+3, so every vertex
// carries the normal of its own face and each face shades flat. Three floats per vertex.
inline constexpr float cubePositions[] = {
    1.0f,  1.0f,  1.0f,  -1.0f, 1.0f,  1.0f,  -1.0f, -1.0f, 1.0f,  1.0f,  -1.0f, 1.0f,  // +Z
    1.0f,  1.0f,  1.0f,  1.0f,  -1.0f, 1.0f,  1.0f,  -1.0f, -1.0f, 1.0f,  1.0f,  -1.0f, // +X
    1.0f,  1.0f,  1.0f,  1.0f,  1.0f,  -1.0f, -1.0f, 1.0f,  -1.0f, -1.0f, 1.0f,  1.0f,  // +Y
    -1.0f, 1.0f,  1.0f,  -1.0f, 1.0f,  -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, 1.0f,  // -X
    -1.0f, -1.0f, -1.0f, 1.0f,  -1.0f, -1.0f, 1.0f,  -1.0f, 1.0f,  -1.0f, -1.0f, 1.0f,  // -Y
    1.0f,  -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, 1.0f,  -1.0f, 1.0f,  1.0f,  -1.0f, // -Z
};

inline constexpr float cubeNormals[] = {
    0.0f,  0.0f,  1.0f,  0.0f,  0.0f,  1.0f,  0.0f,  0.0f,  1.0f,  0.0f,  0.0f,  1.0f,  // +Z
    1.0f,  0.0f,  0.0f,  1.0f,  0.0f,  0.0f,  1.0f,  0.0f,  0.0f,  1.0f,  0.0f,  0.0f,  // +X
    0.0f,  1.0f,  0.0f,  0.0f,  1.0f,  0.0f,  0.0f,  1.0f,  0.0f,  0.0f,  1.0f,  0.0f,  // +Y
    -1.0f, 0.0f,  0.0f,  -1.0f, 0.0f,  0.0f,  -1.0f, 0.0f,  0.0f,  -1.0f, 0.0f,  0.0f,  // -X
    0.0f,  -1.0f, 0.0f,  0.0f,  -1.0f, 0.0f,  0.0f,  -1.0f, 0.0f,  0.0f,  -1.0f, 0.0f,  // -Y
    0.0f,  0.0f,  -1.0f, 0.0f,  0.0f,  -1.0f, 0.0f,  0.0f,  -1.0f, 0.0f,  0.0f,  -1.0f, // -Z
};

// Two counter-clockwise triangles per face (seen from outside): (4k, 4k+1, 4k+2), (4k, 4k+2, 4k+3).
inline constexpr std::uint32_t cubeIndices[] = {
    0,  1,  2,  0,  2,  3,  //
    4,  5,  6,  4,  6,  7,  //
    8,  9,  10, 8,  10, 11, //
    12, 13, 14, 12, 14, 15, //
    16, 17, 18, 16, 18, 19, //
    20, 21, 22, 20, 22, 23, //
};

// Per-vertex diffuse lighting under one directional light fixed in world space: the normal matrix
// carries the model transform only. An ambient 0.1 is added to every channel after the diffuse
// term. aNormal is declared vec4 but fed three floats, so its w takes OpenGL's default of 1.0.
inline constexpr char vertexShaderSource[] =
    "attribute vec3 aPosition;"
    "attribute vec4 aNormal;"
    "uniform mat4 uMvpMatrix;"
    "uniform mat4 uNormalMatrix;"
    "varying vec4 vColor;"
    "void main()"
    "{"
    "    gl_Position = uMvpMatrix * vec4(aPosition, 1.0);"
    "    vec3 lightDirection = normalize(vec3(0.0, 0.5, 0.7));"
    "    vec4 color = vec4(1.0, 0.4, 0.0, 1.0);"
    "    vec3 normal = normalize((uNormalMatrix * aNormal).xyz);"
    "    float nDotL = max(dot(normal, lightDirection), 0.0);"
    "    vColor = vec4(color.rgb * nDotL + vec3(0.1), color.a);"
    "}";

inline constexpr char fragmentShaderSource[] = "varying vec4 vColor;"
                                               "void main()"
                                               "{"
                                               "    gl_FragColor = vColor;"
                                               "}";
